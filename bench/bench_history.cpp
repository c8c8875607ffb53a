// Times the history summaries and the night report on a sample database
// (normally the one-year file bench_store_gen makes).
//
//   bench_history build DB              build the summaries (one-off) and time it
//   bench_history build-background DB   the same as the program does it: on a thread, reading
//                                       only in the part of each second the dashboard leaves free
//   bench_history insert-cost DB [N]    CPU cost of one stored sample with and without the summary trigger
//   bench_history chart DB [COLUMNS [DAYS]]  the chart's query of the whole stored range (or its last DAYS)
//   bench_history nights DB FROM TO     the night report of the dates FROM..TO
//   bench_history counters DB           the lamp's counters and the battery's figures over the whole file
//
// Prints one line "name: value unit" per figure.
#include "core/report/ChartData.h"
#include "core/report/HistorySummary.h"
#include "core/report/LampLife.h"
#include "core/report/NightReport.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace ambrevo;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long long Int(sqlite3* db, const char* sql) {
    report::Statement st(db, sql);
    return st && sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int64(st.get(), 0) : -1;
}

// Inserts n rows after the last one inside a transaction that is rolled back, so the file keeps its content.
double InsertSeconds(sqlite3* db, int n, bool withTrigger) {
    report::Exec(db, "BEGIN");
    if (!withTrigger)
        report::Exec(db, "DROP TRIGGER IF EXISTS NONAME_SUMMARIES");
    const long long last = Int(db, "SELECT max(RealTime) FROM NONAME");
    const auto t0 = Clock::now();
    for (int i = 1; i <= n; ++i) {
        // The statement text as the store builds it: one sqlite3_exec per sample.
        char sql[200];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout) "
                      "VALUES(%lld,%d,%d,%d,%d,%d,%d,%d);",
                      last + i, 125 + i % 7, 180, 40 + i % 5, 130, 12, 300, 0);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    const double s = Since(t0);
    report::Exec(db, "ROLLBACK");
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s build|insert-cost|chart|nights|counters DB [...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const Result<sqlite3*> opened = report::OpenDatabase(argv[2], mode == "build" || mode == "insert-cost");
    if (!opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[2], opened.error().userText.c_str());
        return 1;
    }
    sqlite3* db = opened.value();
    if (mode == "build-background") {
        sqlite3_close(db);
        const auto t0 = Clock::now();
        report::SummaryBuilder builder(argv[2]);
        while (!builder.Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (const Status outcome = builder.Outcome(); !outcome) {
            std::fprintf(stderr, "build failed: %s\n", outcome.error().userText.c_str());
            return 1;
        }
        std::printf("summary build in the background: %.1f s\n", Since(t0));
        return 0;
    }
    if (mode == "build") {
        const long long rows = Int(db, "SELECT count(*) FROM NONAME");
        const auto t0 = Clock::now();
        if (const Status built = report::BuildSummaries(db); !built) {
            std::fprintf(stderr, "build failed: %s\n", built.error().userText.c_str());
            return 1;
        }
        const double s = Since(t0);
        std::printf("summary build: %.1f s for %lld rows (%.2f us a row)\n", s, rows,
                    s * 1e6 / std::max(1LL, rows));
    } else if (mode == "insert-cost") {
        const int n = argc > 3 ? std::atoi(argv[3]) : 20000;
        if (!report::ReadSummaryStatus(db).present) {
            std::fprintf(stderr, "no summaries in this file: run 'build' first\n");
            return 1;
        }
        const double plain = InsertSeconds(db, n, false), summarised = InsertSeconds(db, n, true);
        std::printf("insert without trigger: %.1f us a sample\n", plain * 1e6 / n);
        std::printf("insert with summary trigger: %.1f us a sample (+%.1f us)\n", summarised * 1e6 / n,
                    (summarised - plain) * 1e6 / n);
    } else if (mode == "chart") {
        const int columns = argc > 3 ? std::atoi(argv[3]) : 1200;
        const long long t1 = Int(db, "SELECT max(RealTime) FROM NONAME") + 1;
        const long long t0 =
            argc > 4 ? t1 - std::atoll(argv[4]) * 86400 : Int(db, "SELECT min(RealTime) FROM NONAME");
        const std::vector<report::Quantity> qs = {report::Quantity::Vbat, report::Quantity::Psolar,
                                                  report::Quantity::Pwind, report::Quantity::Pload};
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            report::ChartData data;
            const auto start = Clock::now();
            const bool complete = report::ReadSummaryStatus(db).complete;
            const auto filled = report::QueryChart(db, t0, t1, columns, qs, complete, data);
            if (!filled || filled.value() != report::ChartFill::Filled) {
                std::fprintf(stderr, "chart query failed (summaries built?) %s\n",
                             filled ? "" : filled.error().userText.c_str());
                return 1;
            }
            times.push_back(Since(start));
        }
        std::sort(times.begin(), times.end());
        std::printf("chart query, %.0f days, %d columns: median %.1f ms, worst %.1f ms\n",
                    (t1 - t0) / 86400.0, columns, times[times.size() / 2] * 1e3, times.back() * 1e3);
    } else if (mode == "nights" && argc >= 5) {
        report::LocalDate from, to;
        if (!report::ParseDate(argv[3], from) || !report::ParseDate(argv[4], to)) {
            std::fprintf(stderr, "dates are YYYY-MM-DD\n");
            return 2;
        }
        std::vector<double> times;
        size_t count = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            const auto nights = report::ComputeNightReport(db, from, to, report::NightSettings{});
            if (!nights) {
                std::fprintf(stderr, "report failed: %s\n", nights.error().userText.c_str());
                return 1;
            }
            times.push_back(Since(start));
            count = nights.value().size();
        }
        std::sort(times.begin(), times.end());
        std::printf("night report, %zu nights: median %.0f ms, worst %.0f ms (summaries %s)\n", count,
                    times[1] * 1e3, times.back() * 1e3,
                    report::ReadSummaryStatus(db).complete ? "used" : "absent");
    } else if (mode == "counters") {
        std::vector<double> times;
        report::LampLife life;
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            Result<report::LampLife> computed = report::ComputeLampLife(db, {}, {});
            if (!computed) {
                std::fprintf(stderr, "counters failed: %s\n", computed.error().userText.c_str());
                return 1;
            }
            times.push_back(Since(start));
            life = computed.value();
        }
        std::sort(times.begin(), times.end());
        std::printf("counters and battery, %.0f days: median %.0f ms, worst %.0f ms (summaries %s)\n",
                    (life.counters.lastSample - life.counters.since[0]) / 86400.0, times[1] * 1e3,
                    times.back() * 1e3, report::ReadSummaryStatus(db).complete ? "used" : "absent");
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    sqlite3_close(db);
    return 0;
}
