#include "core/store/HistoryExport.h"

#include "core/reading/Fields.h"

#include "core/common/Log.h"
#include "core/store/HistoryQuery.h"
#include "core/store/WorkbookPlan.h"

#include <fcntl.h>
#include <sqlite3.h>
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
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    out.append(buf, res.ptr);
}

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

Error FileError(int err, std::string text, std::string detail) {
    return Error{
        .code = ErrorCode::Io, .systemCode = err, .userText = std::move(text), .detail = std::move(detail)};
}

// The CSV file: created exclusively at a name no earlier export holds,
// written through one buffer, with every write and the close checked (a full
// disk must not pass for success).
class CsvFile {
public:
    ~CsvFile() {
        if (fd_ >= 0 && !adopted_)
            ::close(fd_);
    }

    // Tries `path`, then its numbered names. O_EXCL keeps a file that appears
    // between the check and the create (another export in the same second,
    // or the hour that repeats when daylight saving ends) from being replaced.
    Status Create(const std::string& path) {
        const fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            fs::create_directories(parent, ec); // a fresh install has no data folder yet
            if (ec)
                return FileError(ec.value(),
                                 "Couldn't create the folder \"" + parent.string() + "\": " + ec.message() +
                                     ".",
                                 "create_directories");
        }
        for (int n = 1; n <= kMaxNumbered; ++n) {
            const std::string candidate = NumberedExportPath(path, n);
            std::error_code ec;
            if (fs::exists(WorkbookPathOf(candidate), ec))
                continue; // the workbook beside it shares the name and must not be replaced either
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = candidate;
                buffer_.reserve(kFlushAt + 4096);
                return {};
            }
            if (errno != EEXIST)
                return FileError(errno,
                                 "Couldn't create the file \"" + candidate + "\": " + ErrnoText(errno) + ".",
                                 "open");
        }
        return FileError(EEXIST,
                         "Couldn't create the file \"" + path + "\": " + std::to_string(kMaxNumbered) +
                             " files of that name exist already.",
                         "numbered names");
    }

    // Writes to a descriptor the caller owns instead of a file of its own.
    void Adopt(int fd, std::string name) {
        fd_ = fd;
        adopted_ = true;
        path_ = std::move(name);
        buffer_.reserve(kFlushAt + 4096);
    }

    const std::string& Path() const { return path_; }
    std::string& Buffer() { return buffer_; }

    // Writes the buffer out once it is large enough.
    Status MaybeFlush() { return buffer_.size() < kFlushAt ? Status{} : Flush(); }

    Status Flush() {
        const char* p = buffer_.data();
        size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                return FileError(err, "Couldn't write the file \"" + path_ + "\": " + ErrnoText(err) + ".",
                                 "write");
            }
            p += n;
            left -= size_t(n);
        }
        buffer_.clear();
        return {};
    }

    Status Close() {
        if (Status flushed = Flush(); !flushed)
            return flushed;
        const int fd = fd_;
        fd_ = -1;
        if (adopted_)
            return {};
        if (::close(fd) != 0)
            return FileError(errno, "Couldn't write the file \"" + path_ + "\": " + ErrnoText(errno) + ".",
                             "close");
        return {};
    }

    // Closes and deletes the file: a CSV cut short must not look like an export.
    void Discard() {
        if (adopted_) {
            fd_ = -1;
            return;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!path_.empty() && ::unlink(path_.c_str()) != 0)
            Log(logcat::kStore, LogLevel::Warning,
                "export: the incomplete file " + path_ + " could not be deleted: " + ErrnoText(errno));
    }

private:
    static std::string WorkbookPathOf(const std::string& csv) {
        return fs::path(csv).replace_extension(".xls").string();
    }

    static constexpr size_t kFlushAt = 1 << 16;
    static constexpr int kMaxNumbered = 999;
    std::string path_;
    std::string buffer_;
    int fd_ = -1;
    bool adopted_ = false;
};

// The export's own read-only connection to the database file: the store's
// connection stays with the live update, and with the store in WAL mode this
// reader does not hold up its inserts.
class ReadConnection {
public:
    ReadConnection(const std::string& dbPath, const ExportOptions& options) {
        if (sqlite3_open_v2(dbPath.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // Answered as no data, as it always has been; the log keeps why.
            Log(logcat::kStore, LogLevel::Warning,
                "export: cannot open " + dbPath +
                    " to read: " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
            sqlite3_close(db_);
            db_ = nullptr;
            return;
        }
        sqlite3_busy_timeout(db_, options.busyTimeoutMs);
        if (options.cancel) // lets a long count or row query stop between two rows
            sqlite3_progress_handler(db_, 4096, &ReadConnection::CancelRequested,
                                     const_cast<void*>(static_cast<const void*>(options.cancel)));
    }
    ~ReadConnection() { sqlite3_close(db_); }
    ReadConnection(const ReadConnection&) = delete;
    ReadConnection& operator=(const ReadConnection&) = delete;

    sqlite3* Get() const { return db_; }

private:
    static int CancelRequested(void* flag) { return static_cast<const CancelFlag*>(flag)->load() ? 1 : 0; }
    sqlite3* db_ = nullptr;
};

bool IsCancelled(const ExportOptions& options) {
    return options.cancel && options.cancel->load();
}

void Report(const ExportOptions& options, ExportProgress::Stage stage, int64_t rows, int64_t expected) {
    if (options.progress)
        options.progress(ExportProgress{stage, rows, expected});
}

constexpr const char* kBusyText = "The sample database is busy. Try again in a moment.";

Error BusyError(const Error& cause) {
    return Error{.code = ErrorCode::Busy,
                 .systemCode = cause.systemCode,
                 .userText = kBusyText,
                 .detail = cause.detail + ": " + cause.userText};
}

Error CancelledError() {
    return Error{.code = ErrorCode::Cancelled, .systemCode = 0, .userText = {}, .detail = "export stopped"};
}
constexpr int64_t kProgressEvery = 2048; // rows between two progress reports

} // namespace

std::string ExportCsvPath(int64_t now) {
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    std::strftime(name, sizeof name, "data/%Y%m%d-%H%M%S.csv", &tm);
    return name;
}

std::string NormalizeExportPath(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    while (p.size() > 2 && p.compare(0, 2, "./") == 0)
        p.erase(0, 2);
    return p;
}

std::string CsvHeaderLine() {
    std::string line = "Date Time,";
    for (const CsvColumn& c : kCsvColumns) {
        line += c.header;
        line += ',';
    }
    return line;
}

std::string CsvDataLine(const HistoryRow& row) {
    std::string line;
    AppendDataLine(line, row);
    return line;
}

std::string NumberedExportPath(const std::string& path, int n) {
    if (n <= 1)
        return path;
    const std::string suffix = "-" + std::to_string(n);
    const std::string ext = ".csv";
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path.substr(0, path.size() - ext.size()) + suffix + ext;
    return path + suffix;
}

struct HistoryCsvRows::Source {
    ReadConnection db;
    HistoryQuery query;
    HistoryRow row;
    Source(const std::string& dbPath, const ExportOptions& options) : db(dbPath, options), query(db.Get()) {}
};

HistoryCsvRows::HistoryCsvRows(const std::string& dbPath, const ExportOptions& options)
    : source_(std::make_unique<Source>(dbPath, options)) {}

HistoryCsvRows::~HistoryCsvRows() = default;

Result<int64_t> HistoryCsvRows::Start(int64_t start, int64_t end) {
    return source_->query.Start(start, end);
}

void HistoryCsvRows::AppendHeader(std::string& out) const {
    out += CsvHeaderLine();
    out += kLineEnd;
}

bool HistoryCsvRows::AppendRow(std::string& out) {
    if (!source_->query.Next(source_->row))
        return false;
    AppendDataLine(out, source_->row);
    out += kLineEnd;
    return true;
}

const Status& HistoryCsvRows::ReadStatus() const {
    return source_->query.ReadStatus();
}
int64_t HistoryCsvRows::Count() const {
    return source_->query.Count();
}
int HistoryCsvRows::Step() const {
    return source_->query.Step();
}
int HistoryCsvRows::RowCounter() const {
    return source_->query.RowCounter();
}

ExportResult WriteHistoryCsv(const std::string& dbPath, int64_t start, int64_t end, const std::string& path,
                             const ExportOptions& options) {
    ExportResult result;
    result.csvPath = NormalizeExportPath(path);
    CsvFile file;
    // The file is made before anything is counted: an empty range leaves an empty file.
    if (options.outputFd >= 0) {
        file.Adopt(options.outputFd, path);
    } else if (Status created = file.Create(result.csvPath); !created) {
        result.status = std::move(created);
        return result;
    }
    result.csvPath = file.Path();
    // Ends the export without a CSV: what is in the file is not the range.
    auto fail = [&](Error error) {
        file.Discard();
        result.status = std::move(error);
        return result;
    };

    Report(options, ExportProgress::Stage::Counting, 0, 0);
    HistoryCsvRows rows(dbPath, options);
    const Result<int64_t> started = rows.Start(start, end);
    if (IsCancelled(options))
        return fail(CancelledError());
    if (!started)
        return fail(BusyError(started.error()));
    if (started.value() == 0) {
        result.noData = true;
        result.status = file.Close();
        return result;
    }
    result.step = rows.Step();
    const int64_t expected = rows.Count() / result.step;
    Report(options, ExportProgress::Stage::Rows, 0, expected);
    std::string& out = file.Buffer();
    rows.AppendHeader(out);
    while (rows.AppendRow(out)) {
        ++result.rows;
        if (Status flushed = file.MaybeFlush(); !flushed)
            return fail(flushed.error());
        if (result.rows % kProgressEvery == 0) {
            if (IsCancelled(options))
                return fail(CancelledError());
            Report(options, ExportProgress::Stage::Rows, result.rows, expected);
        }
    }
    if (IsCancelled(options))
        return fail(CancelledError());
    if (const Status& read = rows.ReadStatus(); !read) {
        if (read.error().code == ErrorCode::Busy)
            return fail(BusyError(read.error()));
        Error error = read.error();
        error.userText = "Reading the sample database failed after " + std::to_string(result.rows) +
                         " rows: " + read.error().userText + ".\nThe incomplete file \"" + file.Path() +
                         "\" was deleted; nothing was exported.";
        return fail(std::move(error));
    }
    result.rowCounter = rows.RowCounter();
    if (Status closed = file.Close(); !closed)
        return fail(closed.error());
    Report(options, ExportProgress::Stage::Rows, result.rows, expected);
    return result;
}

ExportResult ExportHistory(const std::string& dbPath, int64_t start, int64_t end, const std::string& path,
                           SheetAutomation& automation, const ExportOptions& options) {
    ExportResult result = WriteHistoryCsv(dbPath, start, end, path, options);
    if (!result.Exported() || options.outputFd >= 0)
        return result;

    // The CSV is complete; the workbook is made from it.
    std::string dir = options.workingDir;
    if (dir.empty()) {
        std::error_code ec;
        dir = fs::current_path(ec).string();
    }
    const WorkbookPlan plan = BuildWorkbookPlan(dir, result.csvPath, result.rowCounter);
    Report(options, ExportProgress::Stage::Workbook, result.rows, result.rows);
    static const CancelFlag kNeverCancelled{false};
    const Status made = automation.Run(plan, options.cancel ? *options.cancel : kNeverCancelled);
    if (made)
        return result;
    switch (made.error().code) {
    case ErrorCode::NotFound:
        // The CSV file is the result of the export; the user learns where it
        // is, and the log why no application was started.
        LogError(logcat::kStore, LogLevel::Info, made.error());
        result.notice = "Couldn't start LibreOffice Calc, so no workbook was made.\nThe CSV file was kept: " +
                        plan.csvPath;
        break;
    case ErrorCode::Cancelled:
        // The CSV is complete and stays; only the workbook was given up.
        result.status = made;
        result.notice = "The workbook was not made. The CSV file was kept: " + plan.csvPath;
        break;
    default: {
        Error error = made.error();
        if (error.userText.empty())
            error.userText = "The workbook could not be made from \"" + result.csvPath + "\".";
        result.status = std::move(error);
        break;
    }
    }
    return result;
}

} // namespace ambrevo
