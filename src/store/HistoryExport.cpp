/*
 * Writes the stored samples of a time range to a CSV file, then has the spreadsheet automation
 * build a workbook from that file. WriteHistoryCsv creates the file first, runs a HistoryQuery
 * over the range, formats each row into CsvFile's buffer and writes it out in 64 KiB chunks,
 * checking every write and the close. ExportHistory calls it and goes on only when the outcome is
 * Done, handing the CSV path and the query's row counter to a WorkbookPlan. An application that
 * cannot start leaves the outcome Done and shows a warning; a failed run turns it into
 * WorkbookError.
 */
#include "store/HistoryExport.h"

#include "common/MessageSink.h"
#include "store/HistoryQuery.h"
#include "store/SampleStore.h"
#include "store/SheetAutomation.h"
#include "store/WorkbookPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace ambrevo {

namespace {

namespace fs = std::filesystem;

// CSV lines end in CR LF on every platform: spreadsheet applications and the
// users' other tools expect the file exactly as it has always been written.
constexpr const char* kLineEnd = "\r\n";

// CsvHeaderLine puts a comma after every name, the last one included, so the header ends in a
// comma where data lines do not.
constexpr const char* kHeaderNames[16] = {
    "Date Time",
    "Battery Voltage(V)",
    "Total Charge Current(A)",
    "Total Charge Power(W)",
    "Solar Voltage(V)",
    "Solar Charge Current(A)",
    "Solar Charge Power(W)",
    "Wind Voltage(V)",
    "Wind Charge Current(A)",
    "Wind Charge Power(W)",
    "Wind Rotate Speed(RPM)",
    "Output Current(A)",
    "Output Power(W)",
    "Solar Energy(kWh)",
    "Wind Energy(kWh)",
    "Total Energy(kWh)",
};

// Writes only the last two decimal digits, zero-padded: 7 gives "07" and 123 gives "23".
void Put2(std::string& out, int v) {
    out += char('0' + v / 10 % 10);
    out += char('0' + v % 10);
}

// "%Y-%m-%d %H:%M:%S" of the local time.
void AppendLocalTime(std::string& out, int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char year[16];
    // A year with fewer than four digits is zero-padded below, so year 5 comes out as "0005".
    auto res = std::to_chars(year, year + sizeof year, tm.tm_year + 1900);
    const size_t len = size_t(res.ptr - year);
    for (size_t i = len; i < 4; ++i) // %Y pads to four digits
        out += '0';
    out.append(year, len);
    out += '-';
    Put2(out, tm.tm_mon + 1);
    out += '-';
    Put2(out, tm.tm_mday);
    out += ' ';
    Put2(out, tm.tm_hour);
    out += ':';
    Put2(out, tm.tm_min);
    out += ':';
    Put2(out, tm.tm_sec);
}

// "%.2f" in the C locale whatever locale the program runs in, so the decimal
// separator stays a point.
void AppendFixed2(std::string& out, double v) {
    // A fixed form with two decimals of the largest finite double needs about 313 characters, so
    // 400 holds any finite value; 3.5 gives "3.50".
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    out.append(buf, res.ptr);
}

// The date and time come first, then each of row.values followed by a comma, then the three
// energies; the line ends with no comma.
void AppendDataLine(std::string& out, const HistoryRow& row) {
    AppendLocalTime(out, row.time);
    out += ',';
    for (double v : row.values) {
        AppendFixed2(out, v);
        out += ',';
    }
    AppendFixed2(out, row.solarEnergy);
    out += ',';
    AppendFixed2(out, row.windEnergy);
    out += ',';
    AppendFixed2(out, row.totalEnergy);
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The CSV file: created or emptied at once, written through one buffer, with
// every write and the close checked (a full disk must not pass for success).
class CsvFile {
public:
    // A file still open here is closed without any report; only Close turns a failed flush or
    // close into an error.
    ~CsvFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Create(const std::string& path, std::string& error) {
        path_ = path;
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            fs::create_directories(parent, ec); // a fresh install has no data folder yet
            if (ec) {
                error = "Couldn't create the folder \"" + parent.string() + "\": " + ec.message() + ".";
                return false;
            }
        }
        // O_TRUNC empties an existing file, and the 0666 mode is narrowed by the process umask.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            error = "Couldn't create the file \"" + path + "\": " + ErrnoText(errno) + ".";
            return false;
        }
        // The spare room lets lines be appended past kFlushAt until the next MaybeFlush without
        // reallocating.
        buffer_.reserve(kFlushAt + 4096);
        return true;
    }

    std::string& Buffer() { return buffer_; }

    // Writes the buffer out once it is large enough.
    bool MaybeFlush(std::string& error) { return buffer_.size() < kFlushAt || Flush(error); }

    bool Flush(std::string& error) {
        const char* p = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            // A write interrupted by a signal is retried, and a partial write moves p on by the
            // bytes written, so the whole buffer always goes out.
            if (n < 0 && errno == EINTR)
                continue;
            // A write that returns 0 has no errno, so it is reported as EIO.
            if (n <= 0) {
                error = "Couldn't write the file \"" + path_ + "\": " + ErrnoText(n < 0 ? errno : EIO) + ".";
                return false;
            }
            p += n;
            left -= size_t(n);
        }
        buffer_.clear();
        return true;
    }

    bool Close(std::string& error) {
        if (!Flush(error))
            return false;
        // fd_ is cleared before close so the destructor never closes the descriptor a second time,
        // even when this close fails.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = "Couldn't write the file \"" + path_ + "\": " + ErrnoText(errno) + ".";
            return false;
        }
        return true;
    }

private:
    static constexpr size_t kFlushAt = 1 << 16;
    std::string path_;
    std::string buffer_;
    int fd_ = -1;
};

} // namespace

std::string ExportCsvPath(int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    // The pattern always yields a 24-character name, well within the 64-byte buffer.
    std::strftime(name, sizeof name, "data/%Y%m%d-%H%M%S.csv", &tm);
    return name;
}

std::string NormalizeExportPath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    // ".\\data\\x.csv" becomes "./data/x.csv" after the replace, then "data/x.csv"; a bare "./" is
    // kept because of the size check.
    while (p.size() > 2 && p.compare(0, 2, "./") == 0)
        p.erase(0, 2);
    return p;
}

std::string CsvHeaderLine() {
    std::string line;
    for (const char* name : kHeaderNames) {
        line += name;
        line += ',';
    }
    return line;
}

std::string CsvDataLine(const HistoryRow& row) {
    std::string line;
    AppendDataLine(line, row);
    return line;
}

ExportResult WriteHistoryCsv(SampleStore& store, int64_t start, int64_t end, const std::string& path) {
    ExportResult result;
    result.csvPath = NormalizeExportPath(path);
    CsvFile file;
    // The file is made before anything is counted: an empty range leaves an empty file.
    if (!file.Create(result.csvPath, result.error)) {
        result.outcome = ExportResult::Outcome::FileError;
        return result;
    }
    // A closed store hands the query a null connection.
    HistoryQuery query(store.IsOpen() ? store.Connection() : nullptr);
    if (!query.Start(start, end)) {
        // The outcome stays NoData, so the empty file stays in place, unless closing it fails.
        if (!file.Close(result.error))
            result.outcome = ExportResult::Outcome::FileError;
        return result; // NoData
    }
    result.step = query.Step();
    std::string& out = file.Buffer();
    out += CsvHeaderLine();
    out += kLineEnd;
    HistoryRow row;
    while (query.Next(row)) {
        AppendDataLine(out, row);
        out += kLineEnd;
        ++result.rows;
        // On a write error the file is left partial; the destructor closes it.
        if (!file.MaybeFlush(result.error)) {
            result.outcome = ExportResult::Outcome::FileError;
            return result;
        }
    }
    // The workbook plan uses this sheet row of the last data line to size its range.
    result.rowCounter = query.RowCounter();
    if (!file.Close(result.error)) {
        result.outcome = ExportResult::Outcome::FileError;
        return result;
    }
    result.outcome = ExportResult::Outcome::Done;
    return result;
}

ExportResult ExportHistory(SampleStore& store, int64_t start, int64_t end, const std::string& path,
                           SheetAutomation& automation, MessageSink& sink, const std::string& workingDir) {
    ExportResult result = WriteHistoryCsv(store, start, end, path);
    if (result.outcome != ExportResult::Outcome::Done)
        return result;

    // The CSV is complete; the workbook is made from it.
    std::string dir = workingDir;
    if (dir.empty()) {
        std::error_code ec;
        // If the working directory cannot be read, ec is set and dir becomes an empty string.
        dir = fs::current_path(ec).string();
    }
    const WorkbookPlan plan = BuildWorkbookPlan(dir, result.csvPath, result.rowCounter);
    std::string error;
    switch (automation.Run(plan, error)) {
    case SheetAutomation::Result::Done:
        break;
    case SheetAutomation::Result::NoApplication:
        // The CSV file is the result of the export.
        sink.ShowMessage("Couldn't start Excel and get Application object.", "Ambrevo",
                         MessageSink::Icon::Warning);
        break;
    case SheetAutomation::Result::Failed:
        result.outcome = ExportResult::Outcome::WorkbookError;
        // Automation without its own error text gets a generic message that names the CSV file.
        result.error =
            error.empty() ? "The workbook could not be made from \"" + result.csvPath + "\"." : error;
        break;
    }
    return result;
}

} // namespace ambrevo
