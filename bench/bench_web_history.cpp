// Times the web dashboard's history answer (the whole of it: the arguments, the chart's query on a
// connection of its own, the JSON) over one year of one sample a second, for the chart's presets at
// 1000 columns and for one zoom and pan step of a month's view.
//
//   bench_web_history [--db=PATH] [Google Benchmark flags]
//
// PATH (default /tmp/ambrevo-bench-year.db) is used as it is when it exists, else one year of
// samples is written there first with its summaries (a few minutes; kept for the next run). A file
// from bench_store_gen does as well once its summaries are built (bench_history build PATH).
#include "core/report/HistorySummary.h"
#include "core/report/SqlUtil.h"
#include "headless/web/WebData.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace ambrevo;

namespace {

constexpr long long kYear = 365LL * 86400;
constexpr long long kStart = 1735689600LL; // 2025-01-01 00:00 UTC
std::string g_db = "/tmp/ambrevo-bench-year.db";
long long g_last = 0; // the last second stored

bool Exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "%s: %s\n", sql, msg ? msg : "?");
    sqlite3_free(msg);
    return false;
}

// A year of a day's sun and a night's lamp, a battery that follows them and a wind that varies,
// with one second in the year when the load draws 30 A: the spike a year's view must still show.
bool WriteYear(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    bool ok = Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;"
                       "CREATE TABLE NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
                       " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
                       "CREATE INDEX NONAME_RealTime ON NONAME(RealTime); BEGIN");
    sqlite3_stmt* st = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO NONAME VALUES(?,?,?,?,?,?,?,?)", -1, &st, nullptr) == SQLITE_OK;
    for (long long i = 0; ok && i < kYear; ++i) {
        const long long t = kStart + i;
        const double hour = double(t % 86400) / 3600.0;
        const double sun = hour > 6 && hour < 18 ? std::sin((hour - 6) / 12 * M_PI) : 0.0;
        const double wind = 4 + 3 * std::sin(double(i) / 5000.0) + double((i * 7919) % 13) / 13.0;
        const bool night = hour < 6 || hour >= 19;
        const long long v[8] = {t,
                                120 + std::lround(sun * 20) - (night ? 5 : 0),
                                sun > 0 ? 170 + std::lround(sun * 25) : 5,
                                std::lround(sun * 80),
                                std::lround(wind * 9),
                                wind > 3 ? std::lround((wind - 3) * 6) : 0,
                                std::lround(wind * 60),
                                i == kYear / 2 + 777 ? 300
                                : night              ? 22
                                                     : 0};
        for (int c = 0; c < 8; ++c)
            sqlite3_bind_int64(st, c + 1, v[c]);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ok = ok && Exec(db, "COMMIT");
    ok = ok && report::BuildSummaries(db).ok();
    sqlite3_close(db);
    return ok;
}

void View(benchmark::State& state, long long span, long long endBeforeLast) {
    const long long to = g_last + 1 - endBeforeLast, from = to - span;
    web::HttpRequest request;
    request.query = {{"from", std::to_string(from)}, {"to", std::to_string(to)}, {"width", "1000"}};
    size_t bytes = 0;
    for (auto _ : state) {
        const web::HttpResponse r = web::HistoryResponse(g_db, request);
        if (r.status != 200) {
            state.SkipWithError(r.body.c_str());
            return;
        }
        bytes = r.body.size();
        benchmark::DoNotOptimize(r.body.data());
    }
    state.counters["body_bytes"] = double(bytes);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--db=", 5) == 0) {
            g_db = argv[i] + 5;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (!std::filesystem::exists(g_db)) {
        std::fprintf(stderr, "writing a year of samples and their summaries to %s ...\n", g_db.c_str());
        if (!WriteYear(g_db)) {
            std::filesystem::remove(g_db);
            std::fprintf(stderr, "could not write %s\n", g_db.c_str());
            return 1;
        }
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(g_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    report::Statement st(db, "SELECT max(RealTime) FROM NONAME");
    g_last = st && sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : 0;
    st.reset();
    const bool complete = report::ReadSummaryStatus(db).complete;
    sqlite3_close(db);
    if (!complete) {
        std::fprintf(stderr, "%s has no complete summaries: run bench_history build %s\n", g_db.c_str(),
                     g_db.c_str());
        return 1;
    }

    const long long day = 86400;
    benchmark::RegisterBenchmark("history/24h", View, day, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("history/7d", View, 7 * day, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("history/30d", View, 30 * day, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("history/365d", View, 365 * day, 0)->Unit(benchmark::kMillisecond);
    // The month's view zoomed in one step (half the span around its middle), and that panned by half.
    benchmark::RegisterBenchmark("history/30d_zoom_in", View, 15 * day, 7 * day + day / 2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("history/30d_zoom_in_pan", View, 15 * day, 15 * day)
        ->Unit(benchmark::kMillisecond);
    // A zoom to a few hours: raw rows.
    benchmark::RegisterBenchmark("history/4h", View, 4 * 3600, day / 2)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
