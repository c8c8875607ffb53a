/*
 * Turns the dashboard's history and night-report requests into HTTP answers. For history,
 * ParseHistoryArgs checks from, to, width and an optional field list into a HistoryArgs.
 * HistoryResponse then refuses a folder path, runs QueryChart on read-only connections into a
 * ChartData, and HistoryJson writes it as one JSON object: column start times plus min, max and
 * mean series for each lane. NightsResponse parses two dates, runs the night report and answers
 * JSON or a CSV download. Every failure goes through ErrorResponse, with its status from
 * HttpStatusFor where the core reports an Error.
 */
#include "headless/web/WebData.h"

#include "core/common/JsonString.h"
#include "core/reading/Fields.h"
#include "core/report/BatteryLife.h"
#include "core/report/ChartData.h"
#include "core/report/HistorySummary.h"
#include "core/report/NightReport.h"
#include "core/report/SqlUtil.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ambrevo::web {

namespace {

using report::Quantity;

// A width outside 16..4096 columns is refused with a 400, not clamped.
constexpr int kMinWidth = 16, kMaxWidth = 4096;
// Twenty years of 365.25 days: wider than any history a logger keeps, narrow enough that a mistyped
// bound is answered as one instead of a scan of the whole file.
constexpr int64_t kMaxSpanSeconds = 20 * 36525 * 864;

// "from" given as digits (a leading minus allowed), nothing else.
std::optional<int64_t> WholeNumber(std::string_view text) {
    int64_t v = 0;
    // from_chars takes no leading plus sign or space, so "+5", " 5", "12x" and anything beyond the
    // int64 range (result_out_of_range) all give nullopt.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// An absent argument reads as an empty string, so callers that must tell missing from empty ask
// HasArg as well.
std::string ArgOf(const HttpRequest& request, const std::string& name) {
    const auto it = request.query.find(name);
    return it == request.query.end() ? std::string() : it->second;
}

bool HasArg(const HttpRequest& request, const std::string& name) {
    return request.query.count(name) != 0;
}

// `v` with `decimals` decimals, without trailing zeros ("12.5", "3", never "-0"), so a year of
// columns stays small.
void AppendNumber(std::string& out, double v, int decimals) {
    char buf[64];
    // Fixed notation rounds to `decimals` first: 12.50 with two decimals prints "12.50" and is cut
    // to "12.5"; 3.0 with one decimal prints "3.0" and becomes "3".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    std::string_view text(buf, size_t(res.ptr - buf));
    // Zeros are stripped only after a decimal point, so "100" printed with no decimals keeps its
    // zeros.
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0')
            text.remove_suffix(1);
        if (text.back() == '.')
            text.remove_suffix(1);
    }
    // A small negative value such as -0.04 with one decimal prints "-0.0", which trimming leaves
    // as "-0".
    if (text == "-0")
        text = "0";
    out += text;
}

// Any source other than Minute or Hour is named "raw".
const char* SourceName(report::ChartSource source) {
    switch (source) {
    case report::ChartSource::Minute:
        return "minute";
    case report::ChartSource::Hour:
        return "hour";
    default:
        return "raw";
    }
}

// Exact, case-sensitive match against each chart lane's field key; an unknown key gives nullopt.
std::optional<Quantity> LaneOfKey(std::string_view key) {
    for (const report::ChartLane& lane : report::kChartLanes)
        if (key == Spec(report::QuantityField(lane.q)).key)
            return lane.q;
    return std::nullopt;
}

// The arguments of a history request, or the 400 that says what is wrong with them.
struct HistoryArgs {
    // from and to in Unix seconds, width in columns; lanes in the order asked, without repeats.
    int64_t from = 0, to = 0;
    int width = 0;
    std::vector<Quantity> lanes;
};

// Checks run in a fixed order and the first failure is the answer: each of from, to and width
// present and whole, the width's range, to after from, the span, then the field keys. Example:
// from=100&to=100 passes the first checks and is refused as "to (100) must be after from (100)".
Result<HistoryArgs> ParseHistoryArgs(const HttpRequest& request) {
    auto bad = [](std::string text) {
        return Error{ErrorCode::BadInput, 0, std::move(text), "history request"};
    };
    HistoryArgs a;
    for (const char* name : {"from", "to", "width"}) {
        if (!HasArg(request, name))
            return bad(std::string(name) + " is missing");
        const std::string text = ArgOf(request, name);
        const std::optional<int64_t> v = WholeNumber(text);
        if (!v)
            return bad(std::string(name) + ": '" + text + "' is not a whole number");
        if (std::string_view(name) == "from")
            a.from = *v;
        else if (std::string_view(name) == "to")
            a.to = *v;
        else if (*v < kMinWidth || *v > kMaxWidth)
            return bad("width: " + text + " is not from " + std::to_string(kMinWidth) + " to " +
                       std::to_string(kMaxWidth) + " columns");
        else
            a.width = int(*v);
    }
    // Equal bounds are refused as well, so the span is at least one second.
    if (a.to <= a.from)
        return bad("to (" + std::to_string(a.to) + ") must be after from (" + std::to_string(a.from) + ")");
    // kMaxSpanSeconds is 20 × 36525 × 864 = 631,152,000 seconds, 20 × 365.25 days.
    if (a.to - a.from > kMaxSpanSeconds)
        return bad("the range is longer than 20 years");
    // Only an absent argument takes the default lanes; "fields=" that is present but empty goes
    // through the key parsing below.
    if (!HasArg(request, "fields")) {
        // The lanes the chart shows when it opens.
        for (const report::ChartLane& lane : report::kChartLanes)
            if (lane.shown)
                a.lanes.push_back(lane.q);
        return a;
    }
    const std::string fields = ArgOf(request, "fields");
    size_t start = 0;
    // Splits on commas; the piece after the last comma is the last key, and "a,,b" yields an empty
    // key that is checked like any other.
    for (;;) {
        const size_t comma = fields.find(',', start);
        const std::string key =
            fields.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<Quantity> q = LaneOfKey(key);
        // The refusal lists every lane key in kChartLanes order.
        if (!q) {
            std::string known;
            for (const report::ChartLane& lane : report::kChartLanes)
                known += std::string(known.empty() ? "" : ", ") + Spec(report::QuantityField(lane.q)).key;
            return bad("fields: '" + key + "' is no history field; the fields are " + known);
        }
        // A repeated key is dropped and the first position kept: "b,a,b" gives lanes b, a.
        if (std::find(a.lanes.begin(), a.lanes.end(), *q) == a.lanes.end())
            a.lanes.push_back(*q);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return a;
}

// The member pointer picks min, max or mean, so one loop writes all three arrays; a bucket with no
// samples (n == 0) is written as null rather than a number.
void AppendSeries(std::string& out, const std::vector<report::Bucket>& buckets, int decimals,
                  double report::Bucket::*member) {
    out += '[';
    for (size_t c = 0; c < buckets.size(); ++c) {
        if (c)
            out += ',';
        if (buckets[c].n == 0)
            out += "null";
        else
            AppendNumber(out, buckets[c].*member, decimals);
    }
    out += ']';
}

std::string HistoryJson(const report::ChartData& data) {
    std::string j;
    const int64_t span = data.t1 - data.t0;
    // Only a capacity hint: about 12 characters per time column and 24 per lane value per column,
    // plus 512 for the head.
    j.reserve(size_t(data.columns) * (12 + data.quantities.size() * 24) + 512);
    j += "{\"from\":" + std::to_string(data.t0) + ",\"to\":" + std::to_string(data.t1) +
         ",\"columns\":" + std::to_string(data.columns) + ",\"step\":";
    // The mean seconds per column to three decimals, e.g. a day of 86400 s over 1000 columns gives
    // 86.4.
    AppendNumber(j, double(span) / data.columns, 3);
    j += std::string(",\"source\":\"") + SourceName(data.source) + "\",\"lanes\":[";
    for (size_t q = 0; q < data.quantities.size(); ++q) {
        const FieldSpec& f = Spec(report::QuantityField(data.quantities[q]));
        j += std::string(q ? "," : "") + "{\"key\":" + JsonString(f.key) +
             ",\"label\":" + JsonString(f.label) + ",\"unit\":" + JsonString(f.unit) +
             ",\"decimals\":" + std::to_string(f.decimals) + "}";
    }
    // A column holds the seconds t with floor((t - t0) * columns / span) == c: its first is the
    // ceiling of t0 + c * span / columns.
    j += "],\"t\":[";
    for (int c = 0; c < data.columns; ++c) {
        if (c)
            j += ',';
        // (c·span + columns − 1) / columns is the integer ceiling of c·span / columns. With t0 =
        // 0, span = 10 and 4 columns, the starts are 0, 3, 5 and 8.
        j += std::to_string(data.t0 + (int64_t(c) * span + data.columns - 1) / data.columns);
    }
    j += "],\"series\":{";
    for (size_t q = 0; q < data.quantities.size(); ++q) {
        const FieldSpec& f = Spec(report::QuantityField(data.quantities[q]));
        // One object per lane, keyed by its field key, with min, max and mean arrays as long as
        // "t" and rounded to the field's decimals.
        j += std::string(q ? "," : "") + JsonString(f.key) + ":{\"min\":";
        AppendSeries(j, data.buckets[q], f.decimals, &report::Bucket::min);
        j += ",\"max\":";
        AppendSeries(j, data.buckets[q], f.decimals, &report::Bucket::max);
        j += ",\"mean\":";
        AppendSeries(j, data.buckets[q], f.decimals, &report::Bucket::mean);
        j += '}';
    }
    j += "}}";
    return j;
}

// A file named by the data.db path that is a folder: said as the command line says it.
std::optional<std::string> FolderText(const std::string& dbPath) {
    // The error_code overload does not throw: a missing or unreadable path counts as no folder,
    // and only an existing folder yields the text.
    std::error_code ec;
    if (!std::filesystem::is_directory(dbPath, ec))
        return std::nullopt;
    return dbPath + " is a folder, not a database file";
}

} // namespace

HttpResponse ErrorResponse(int status, const std::string& text) {
    HttpResponse r;
    r.status = status;
    // The text passes through JsonString, so quotes and control characters in it stay inside the
    // JSON string.
    r.body = "{\"error\": " + JsonString(text) + "}";
    return r;
}

int HttpStatusFor(const Error& error) {
    // Database and Internal fall out of the switch to 500, and so does any code not listed.
    switch (error.code) {
    case ErrorCode::BadInput:
        return 400;
    case ErrorCode::Busy: // a locked file, a link in use: try again
    case ErrorCode::Cancelled:
    case ErrorCode::NotFound: // the port or the file is not there (now)
    case ErrorCode::Permission:
    case ErrorCode::Config:
    case ErrorCode::Io:
        return 503;
    case ErrorCode::Timeout: // the controller did not answer
        return 504;
    case ErrorCode::Refused:  // the controller answered no
    case ErrorCode::Mismatch: // it holds other than what was written
        return 502;
    case ErrorCode::Database:
    case ErrorCode::Internal:
        break;
    }
    return 500;
}

HttpResponse HistoryResponse(const std::string& dbPath, const HttpRequest& request) {
    // Arguments are checked before the file is touched, so bad input is a 400 whatever state the
    // database is in.
    const Result<HistoryArgs> args = ParseHistoryArgs(request);
    if (!args)
        return ErrorResponse(400, args.error().userText);
    const HistoryArgs& a = args.value();
    // A folder path is answered with its own text and 500 before QueryChart opens anything.
    if (std::optional<std::string> folder = FolderText(dbPath))
        return ErrorResponse(500, *folder);
    report::ChartData data;
    const Result<report::ChartFill> filled =
        report::QueryChart(report::ReadOnlyConnections(dbPath), a.from, a.to, a.width, a.lanes, data);
    if (!filled)
        return ErrorResponse(HttpStatusFor(filled.error()), filled.error().userText);
    // A range that needs the minute and hour summaries while they are unfinished is a 503, a
    // status that asks for a retry, not a chart.
    if (filled.value() == report::ChartFill::NeedSummaries)
        return ErrorResponse(503,
                             "the minute and hour summaries of the history are still being built; a range "
                             "this long needs them: try again in a moment");
    HttpResponse r;
    r.body = HistoryJson(data);
    return r;
}

HttpResponse NightsResponse(const std::string& dbPath, const HttpRequest& request, bool csv) {
    report::NightReportRequest run;
    for (const char* name : {"from", "to"}) {
        // Both dates are checked in the order from, to, so a request missing both is told from is
        // missing.
        const std::string text = ArgOf(request, name);
        if (!HasArg(request, name))
            return ErrorResponse(400, std::string(name) + " is missing");
        if (!report::ParseDate(text, std::string_view(name) == "from" ? run.from : run.to))
            return ErrorResponse(400, std::string(name) + ": '" + text + "' is not a date YYYY-MM-DD");
    }
    // from equal to to is allowed: a report of one day.
    if (run.from > run.to)
        return ErrorResponse(400, "from " + report::FormatDate(run.from) + " is after to " +
                                      report::FormatDate(run.to));
    if (std::optional<std::string> folder = FolderText(dbPath))
        return ErrorResponse(500, *folder);
    const Result<report::NightReportOutcome> computed = report::RunNightReport(dbPath, run);
    if (!computed)
        return ErrorResponse(HttpStatusFor(computed.error()), computed.error().userText);
    HttpResponse r;
    // The CSV is named nights-FROM-TO.csv from the parsed dates. Both forms receive the same
    // nights and battery outcome.
    if (csv) {
        r.contentType = "text/csv; charset=utf-8";
        r.headers.push_back({"Content-Disposition", "attachment; filename=\"nights-" +
                                                        report::FormatDate(run.from) + "-" +
                                                        report::FormatDate(run.to) + ".csv\""});
        r.body = report::NightsCsv(computed.value().nights, &computed.value().battery);
    } else {
        r.body = report::NightsJson(computed.value().nights, &computed.value().battery);
    }
    return r;
}

} // namespace ambrevo::web
