#include "headless/web/WebData.h"

#include "core/report/SqlUtil.h"
#include "core/store/HistoryExport.h"
#include "core/store/HistoryQuery.h"

#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <optional>

namespace ambrevo::web {

namespace {

// The export's rows as they are read: each Read makes only as many lines as fill its chunk, so a
// year's export never sits in memory, and the connection is the stream's own until it is dropped.
class ExportStream : public HttpStream {
public:
    explicit ExportStream(std::unique_ptr<HistoryCsvRows> rows) : rows_(std::move(rows)) {}

    Step Read(std::string& out, size_t max) override {
        out.clear();
        if (max == 0)
            return Step::Data;
        while (pending_.size() < max && !ended_) {
            if (!headerSent_) {
                rows_->AppendHeader(pending_);
                headerSent_ = true;
            } else if (!rows_->AppendRow(pending_)) {
                ended_ = true;
                // A read that failed part-way leaves what was sent, as the command does with its standard
                // output; closing the connection tells the client the file is not whole.
                failed_ = !rows_->ReadStatus().ok();
                rows_.reset(); // the connection goes as soon as the rows are read
            }
        }
        if (pending_.empty())
            return failed_ ? Step::Error : Step::End;
        const size_t n = std::min(max, pending_.size());
        out.assign(pending_, 0, n);
        pending_.erase(0, n);
        return Step::Data;
    }

private:
    std::unique_ptr<HistoryCsvRows> rows_;
    std::string pending_;
    bool headerSent_ = false, ended_ = false, failed_ = false;
};

// The empty export: an empty range makes an empty file, as `export --out -` writes nothing.
class EmptyStream : public HttpStream {
public:
    Step Read(std::string& out, size_t) override {
        out.clear();
        return Step::End;
    }
};

ExportStart Refused(int status, const std::string& text) {
    ExportStart s;
    s.error = ErrorResponse(status, text);
    return s;
}

} // namespace

ExportStart StartExport(const std::string& dbPath, const HttpRequest& request) {
    std::optional<int64_t> bounds[2];
    std::string texts[2];
    const char* names[2] = {"from", "to"};
    for (int i = 0; i < 2; ++i) {
        const auto it = request.query.find(names[i]);
        if (it == request.query.end())
            return Refused(400, std::string(names[i]) + " is missing");
        texts[i] = it->second;
        bounds[i] = ParseRangeBound(texts[i]);
        if (!bounds[i])
            return Refused(400,
                           std::string(names[i]) + ": '" + texts[i] + "' is not YYYY-MM-DD[ HH:MM[:SS]]");
    }
    if (*bounds[0] > *bounds[1])
        return Refused(400, "from " + texts[0] + " is after to " + texts[1]);
    // A file that does not open is an error, not an empty range (the export itself would read it as
    // no data).
    std::error_code ec;
    if (std::filesystem::is_directory(dbPath, ec))
        return Refused(500, dbPath + " is a folder, not a database file");
    const Result<sqlite3*> opened = report::OpenDatabase(dbPath, false);
    if (!opened)
        return Refused(HttpStatusFor(opened.error()),
                       "cannot open " + dbPath + ": " + opened.error().userText);
    sqlite3_close(opened.value());

    auto rows = std::make_unique<HistoryCsvRows>(dbPath);
    const Result<int64_t> count = rows->Start(*bounds[0], *bounds[1]);
    if (!count)
        return Refused(503, "The sample database is busy. Try again in a moment.");
    ExportStart s;
    // The name the command gives a file it makes now, without its folder.
    const std::string name =
        std::filesystem::path(ExportCsvPath(static_cast<int64_t>(std::time(nullptr)))).filename().string();
    s.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
    if (count.value() == 0)
        s.stream = std::make_unique<EmptyStream>();
    else
        s.stream = std::make_unique<ExportStream>(std::move(rows));
    return s;
}

} // namespace ambrevo::web
