#pragma once
#include <cstdint>
#include <string>

namespace ambrevo {

class MessageSink;
class SampleStore;
class SheetAutomation;
struct HistoryRow;

// How an export ended, for the history dialog.
struct ExportResult {
    enum class Outcome {
        NoData,        // nothing in the range (or no usable query): an empty CSV; show "Empty Data!", close
        Done,          // the CSV holds the rows (and the workbook was made, or could not be started): close
        FileError,     // the CSV could not be created or written: show `error`, keep the dialog open
        WorkbookError, // the spreadsheet application failed after it started: show `error`, keep the dialog
                       // open
    };
    Outcome outcome = Outcome::NoData;
    std::string error;   // for FileError and WorkbookError
    std::string csvPath; // the file written, relative to the working directory unless given absolute
    int64_t rows = 0;    // data lines written
    int rowCounter = 1;  // sheet row of the last data line (1 = header only)
    int step = 1;        // thinning step used

    // The classic boolean answer: true when rows were exported.
    bool Exported() const { return outcome == Outcome::Done; }
};

// "data/YYYYMMDD-HHMMSS.csv" from the local time of `now`: the export file,
// relative to the working directory.
std::string ExportCsvPath(int64_t now);

// A path as the history code has always written it (".\\data\\x.csv") in
// this system's form ("data/x.csv"); other paths only get '/' separators.
std::string NormalizeExportPath(const std::string& path);

// The CSV lines, without the line end. Exposed for the tests.
std::string CsvHeaderLine();
std::string CsvDataLine(const HistoryRow& row);

// Writes the samples of [start, end] to the CSV file at `path` (created or
// emptied first, its folder created when missing), CR LF line ends, ASCII.
// Outcome NoData, Done or FileError.
ExportResult WriteHistoryCsv(SampleStore& store, int64_t start, int64_t end, const std::string& path);

// The whole export: the CSV, then the workbook made from it by `automation`.
// Where no spreadsheet application can be started the CSV is the result: the
// user is told so through `sink` (warning icon) and the outcome stays Done.
// `workingDir` locates a relative `path` for the spreadsheet application;
// empty means the process's working directory.
ExportResult ExportHistory(SampleStore& store, int64_t start, int64_t end, const std::string& path,
                           SheetAutomation& automation, MessageSink& sink,
                           const std::string& workingDir = {});

} // namespace ambrevo
