#pragma once
#include "core/common/Result.h"
#include "core/store/SheetAutomation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ambrevo {

struct HistoryRow;

// How an export ended, for the history dialog. A failed export keeps the
// dialog open and shows status.error().userText (when not empty):
//   ErrorCode::Io         the CSV could not be created or written
//   ErrorCode::Busy       another connection held the database locked
//   ErrorCode::Database   reading the rows failed part-way; the partial CSV is deleted
//   ErrorCode::Cancelled  the user stopped it; a CSV cut short is deleted (a complete
//                         one is kept and `notice` says so)
//   any other code        the spreadsheet application failed after it started; the CSV stays
// A successful one closes the dialog: with noData it shows "Empty Data!".
struct ExportResult {
    Status status;
    bool noData = false; // nothing in the range (or no usable query): an empty CSV
    std::string notice;  // the user must be told something (warning icon), shown before anything else
    std::string csvPath; // the file written, relative to the working directory unless given absolute
    int64_t rows = 0;    // data lines written
    int rowCounter = 1;  // sheet row of the last data line (1 = header only)
    int step = 1;        // thinning step used

    // The classic boolean answer: true when rows were exported.
    bool Exported() const { return status.ok() && !noData; }
};

// Where an export has got to, for a progress display.
struct ExportProgress {
    enum class Stage { Counting, Rows, Workbook };
    Stage stage = Stage::Counting;
    int64_t rows = 0;         // data lines written so far
    int64_t expectedRows = 0; // about how many there will be (0 while counting)
};

struct ExportOptions {
    // How long the export's own connection waits for another connection's
    // lock before it reports the database as busy.
    int busyTimeoutMs = 2000;
    // Set from another thread to stop the export; null: it cannot be stopped.
    const CancelFlag* cancel = nullptr;
    // Called on the exporting thread: at the start of each stage and every
    // few thousand rows.
    std::function<void(const ExportProgress&)> progress;
    // Locates a relative CSV path for the spreadsheet application; empty
    // means the process's working directory.
    std::string workingDir;
    // An open descriptor (standard output, a pipe) the CSV goes to instead
    // of a new file at `path`: it is neither closed nor deleted, a failure
    // part-way leaves what was written, and no workbook is made from it.
    // -1: the file at `path`.
    int outputFd = -1;
};

// "data/YYYYMMDD-HHMMSS.csv" from the local time of `now`: the export file,
// relative to the working directory.
std::string ExportCsvPath(int64_t now);

// A path as the history code has always written it (".\\data\\x.csv") in
// this system's form ("data/x.csv"); other paths only get '/' separators.
std::string NormalizeExportPath(const std::string& path);

// The n-th name tried for an export file: the path itself for n = 1, else
// "-n" before ".csv" ("data/x.csv" -> "data/x-2.csv").
std::string NumberedExportPath(const std::string& path, int n);

// The CSV lines, without the line end. Exposed for the tests.
std::string CsvHeaderLine();
std::string CsvDataLine(const HistoryRow& row);

// The CSV of an export a line at a time, on a read-only connection of its own to `dbPath`: the file
// writer below and a download that is sent while it is made (the web dashboard's) take their bytes
// from here, so both are the same and neither holds the range in memory.
//
//   HistoryCsvRows rows(dbPath, options);
//   Result<int64_t> n = rows.Start(start, end); // as HistoryQuery::Start: Busy, or 0 for no data
//   rows.AppendHeader(out);                     // only when n > 0: an empty range is an empty file
//   while (rows.AppendRow(out)) ...             // false at the end or on a failed read
//   if (!rows.ReadStatus()) -> the rows read are not all rows of the range
class HistoryCsvRows {
public:
    HistoryCsvRows(const std::string& dbPath, const ExportOptions& options = {});
    ~HistoryCsvRows();
    HistoryCsvRows(const HistoryCsvRows&) = delete;
    HistoryCsvRows& operator=(const HistoryCsvRows&) = delete;

    Result<int64_t> Start(int64_t start, int64_t end);
    // The header line with its line end.
    void AppendHeader(std::string& out) const;
    // The next data line with its line end; false (nothing appended) at the end of the rows or on a
    // failed step.
    bool AppendRow(std::string& out);
    const Status& ReadStatus() const;
    int64_t Count() const; // samples in the range
    int Step() const;      // thinning step
    int RowCounter() const;

private:
    struct Source;
    std::unique_ptr<Source> source_;
};

// Writes the samples of [start, end] of the database at `dbPath`, read over a
// read-only connection of its own, to a new CSV file (its folder created when
// missing): `path`, or the first of its numbered names (see
// NumberedExportPath) at which neither the CSV nor its workbook exists. CR LF
// line ends, ASCII. A failure (Io, Busy, Database or Cancelled) other than
// Io at the create leaves no CSV behind.
ExportResult WriteHistoryCsv(const std::string& dbPath, int64_t start, int64_t end, const std::string& path,
                             const ExportOptions& options = {});

// The whole export: the CSV, then the workbook made from it by `automation`.
// Where no spreadsheet application can be started the CSV is the result: the
// export succeeds and `notice` tells the user where the CSV is. Safe to run
// off the user-interface thread: nothing here shows a window.
ExportResult ExportHistory(const std::string& dbPath, int64_t start, int64_t end, const std::string& path,
                           SheetAutomation& automation, const ExportOptions& options = {});

} // namespace ambrevo
