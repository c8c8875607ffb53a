#include "CliCommands.h"
#include "ProcessSheetAutomation.h"

#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace ambrevo::cli {

const char* const kExportUsage =
    "Usage: ambrevo-cli export --db PATH --from \"YYYY-MM-DD[ HH:MM[:SS]]\" --to \"...\"\n"
    "                          [--out FILE] [--xls]\n\n"
    "The samples from --from to --to (local time, both included) as the CSV that\n"
    "File > View History Data writes for the same bounds, with the same thinning and\n"
    "energies. A date alone is 00:00:00 of that day, as in the dialog with its time box\n"
    "unticked; HH:MM is second 00.\n"
    "--from must not be after --to.\n"
    "--out FILE    the CSV to write (default data/YYYYMMDD-HHMMSS.csv, its folder made when\n"
    "              missing); where it or its workbook exists, FILE-2.csv, FILE-3.csv ... is\n"
    "              used instead. The folder of FILE must exist. '-' is standard output.\n"
    "--xls         also make the .xls workbook beside it with the helper ambrevo-xls\n"
    "              (AMBREVO_XLS, else beside this program, else on PATH); not with --out -\n"
    "The path written is printed on standard output (nothing with --out -).\n";

namespace {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS", each part in its range.
std::optional<int64_t> ParseBound(const std::string& text) {
    return ParseRangeBound(text); // the core's parser, which the fuzz target and the tests check
}

// The database must open read-only and be read before the export makes its file: a wrong path or a
// file that is not a database is a database error, not an empty range. SQLite opens any file lazily,
// so the first page is read here.
Status DatabaseOpens(const std::string& path) {
    if (std::optional<Error> folder = FolderAsDatabase(path))
        return DatabaseError(folder->userText);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    Status opened;
    if (rc != SQLITE_OK)
        opened = DatabaseError("cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_close(db);
    return opened;
}

} // namespace

int RunExport(const Args& args, std::ostream& out, std::ostream& err) {
    std::string db, out_path, fromText, toText;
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
            (a == "--from" ? fromText : toText) = v;
        }
    }
    if (db.empty() || !from || !to)
        return usage("--db, --from and --to are needed");
    if (*from > *to)
        return usage("--from " + fromText + " is after --to " + toText);
    const bool toStdout = out_path == "-";
    if (toStdout && xls)
        return usage("--xls needs a file: it cannot go with --out -");
    // An explicit file goes into a folder that exists, as cp would have it: a mistyped folder is not
    // made. Only the default data/ folder is made when missing.
    if (!out_path.empty() && !toStdout) {
        const std::filesystem::path parent = std::filesystem::path(out_path).parent_path();
        std::error_code ec;
        if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
            return usage("--out: " + (std::filesystem::exists(parent, ec)
                                          ? parent.string() + " is not a folder"
                                          : "the folder " + parent.string() + " does not exist"));
    }
    if (Status opened = DatabaseOpens(db); !opened)
        return ReportError("export", opened.error(), err);
    if (out_path.empty())
        out_path = ExportCsvPath(static_cast<int64_t>(std::time(nullptr)));

    ProcessSheetAutomation automation;
    ExportOptions options;
    if (toStdout) {
        out.flush();
        options.outputFd = STDOUT_FILENO;
    }
    const ExportResult r = xls ? ExportHistory(db, *from, *to, out_path, automation, options)
                               : WriteHistoryCsv(db, *from, *to, out_path, options);
    if (!r.notice.empty())
        err << "ambrevo-cli export: " << OneLine(r.notice) << "\n";
    if (r.status.ok()) {
        if (r.noData)
            err << (toStdout ? "ambrevo-cli export: no samples in the range; nothing was written\n"
                             : "ambrevo-cli export: no samples in the range; the file is empty\n");
        if (!toStdout)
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
