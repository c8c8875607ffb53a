#include "CliCommands.h"
#include "ProcessSheetAutomation.h"

#include "store/HistoryExport.h"
#include "store/HistoryQuery.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

namespace ambrevo::cli {

const char* const kExportUsage =
    "Usage: ambrevo-cli export --db PATH --from \"YYYY-MM-DD[ HH:MM[:SS]]\" --to \"...\"\n"
    "                          [--out FILE] [--xls]\n\n"
    "The samples from --from to --to (local time, both included) as the CSV that\n"
    "File > View History Data writes for the same bounds, with the same thinning and\n"
    "energies. A date alone is 00:00:00 of that day, as in the dialog with its time box\n"
    "unticked; HH:MM is second 00.\n"
    "--out FILE    the CSV to write (default data/YYYYMMDD-HHMMSS.csv); where it or its\n"
    "              workbook exists, FILE-2.csv, FILE-3.csv ... is used instead\n"
    "--xls         also make the .xls workbook beside it with the helper ambrevo-xls\n"
    "              (AMBREVO_XLS, else beside this program, else on PATH)\n"
    "The path written is printed on standard output.\n";

namespace {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", each part in its range.
std::optional<int64_t> ParseBound(const std::string& text) {
    return ParseRangeBound(text); // the core's parser, which the fuzz target and the tests check
}

// The database must open read-only before the export makes its file: a wrong path is a database
// error, not an empty range.
bool DatabaseOpens(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK)
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

} // namespace

int RunExport(const Args& args, std::ostream& out, std::ostream& err) {
    std::string db, out_path;
    std::optional<int64_t> from, to;
    bool xls = false;
    auto usage = [&](const std::string& error) {
        err << "ambrevo-cli export: " << error << "\nTry 'ambrevo-cli export --help'.\n";
        return kExitUsage;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--xls") {
            xls = true;
            continue;
        }
        if (a != "--db" && a != "--from" && a != "--to" && a != "--out")
            return usage("unknown option '" + a + "'");
        if (i + 1 >= args.size())
            return usage(a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--db") {
            db = v;
        } else if (a == "--out") {
            out_path = v;
        } else {
            const std::optional<int64_t> bound = ParseBound(v);
            if (!bound)
                return usage(a + ": '" + v + "' is not YYYY-MM-DD[ HH:MM[:SS]]");
            (a == "--from" ? from : to) = bound;
        }
    }
    if (db.empty() || !from || !to)
        return usage("--db, --from and --to are needed");
    std::string error;
    if (!DatabaseOpens(db, error))
        return ReportError("export", DatabaseError("cannot open " + db + ": " + error), err);
    if (out_path.empty())
        out_path = ExportCsvPath(static_cast<int64_t>(std::time(nullptr)));

    ProcessSheetAutomation automation;
    const ExportResult r =
        xls ? ExportHistory(db, *from, *to, out_path, automation) : WriteHistoryCsv(db, *from, *to, out_path);
    if (!r.notice.empty())
        err << "ambrevo-cli export: " << OneLine(r.notice) << "\n";
    if (r.status.ok()) {
        if (r.noData)
            err << "ambrevo-cli export: no samples in the range; the file is empty\n";
        out << r.csvPath << "\n";
        return kExitOk;
    }
    const Error& e = r.status.error();
    if (e.code == ErrorCode::Busy || e.code == ErrorCode::Database)
        return ReportError("export", DatabaseError(e.userText), err);
    // The file could not be written or the workbook not made.
    err << "ambrevo-cli export: " << OneLine(e.userText.empty() ? e.detail : e.userText) << "\n";
    return kExitFailed;
}

} // namespace ambrevo::cli
