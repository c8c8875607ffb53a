// Makes a sample database like one a controller fills over a long run: one
// row a second from a start time, solar charging by day, gusty wind, a
// battery that follows the charge, lamps at night.
//
//   bench_store_gen <data.db> <rows> [start-epoch-seconds] [seed]
//
// 31536000 rows is one year, 86400 one day. The table and its index are made
// by the program's own store, so the schema is the one users get; the rows go
// in through one prepared insert inside one transaction.
#include "core/store/SampleStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>

using namespace ambrevo;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <data.db> <rows> [start-epoch-seconds] [seed]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const long long rows = std::atoll(argv[2]);
    const long long start = argc > 3 ? std::atoll(argv[3]) : 1735689600LL; // 2025-01-01 00:00:00 UTC
    const unsigned seed = argc > 4 ? unsigned(std::atoi(argv[4])) : 1u;
    if (rows < 0) {
        std::fprintf(stderr, "rows must not be negative\n");
        return 2;
    }
    std::remove(path.c_str());

    SampleStore store(path);
    if (const Status opened = store.OpenSampleDb(); !opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), opened.error().userText.c_str());
        return 1;
    }
    sqlite3* db = store.Connection();
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;", nullptr,
                 nullptr, nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout) "
                           "VALUES(?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gust(0.0, 0.15);
    std::uniform_real_distribution<double> cloud(0.0, 1.0);
    double wind = 4.0;   // m/s, a slow random walk
    double clouds = 1.0; // share of sunshine, changes every few minutes
    double vbat = 125;   // 0.1 V
    for (long long i = 0; i < rows; ++i) {
        const long long t = start + i;
        const double hour = double((t + 8 * 3600) % 86400) / 3600.0; // controller in a UTC+8 site
        if (i % 300 == 0)
            clouds = 0.4 + 0.6 * cloud(rng);
        wind = std::clamp(wind + gust(rng) * 0.2 + (4.0 - wind) * 0.0005, 0.0, 20.0);
        const double sun =
            hour > 6 && hour < 18 ? std::sin((hour - 6) / 12 * std::numbers::pi) * clouds : 0.0;
        const int isolar = int(std::lround(sun * 80)); // up to 8 A
        const int vsolar = sun > 0 ? int(std::lround(170 + sun * 25)) : int(std::lround(hour < 6 ? 5 : 12));
        const int nrotate = int(std::lround(wind * 60));
        const int vwind = int(std::lround(wind * 9));
        const int iwind = wind > 3 ? int(std::lround((wind - 3) * 6)) : 0;
        const bool night = hour < 6 || hour >= 19;
        const int iout = night ? 22 : 0;
        vbat = std::clamp(vbat + (isolar + iwind - iout) * 0.0005 - 0.001, 110.0, 144.0);
        const long long values[8] = {t, std::lround(vbat), vsolar, isolar, vwind, iwind, nrotate, iout};
        for (int c = 0; c < 8; ++c)
            sqlite3_bind_int64(st, c + 1, values[c]);
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "insert failed at row %lld: %s\n", i, sqlite3_errmsg(db));
            return 1;
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "commit failed: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %lld rows from %lld to %lld in %.1f s\n", path.c_str(), rows, start, start + rows - 1,
                s);
    return 0;
}
