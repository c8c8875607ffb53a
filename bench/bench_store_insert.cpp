// Stores samples the way the dashboard does, one second after another, for
// counting what each stored second costs in system calls (run it under
// `strace -f -c`, see bench_store_syscalls.sh).
//
//   bench_store_insert <data.db> <seconds> [--autocommit]
//
// By default each second goes through the program's recorder: one
// transaction per second on the file as the store sets it up (WAL,
// synchronous=FULL). --autocommit stores each second with one autocommit
// INSERT on a plain sqlite3_open connection in the file's rollback-journal
// mode, as the program did before.
#include "core/store/SampleRecorder.h"
#include "core/store/SampleStore.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ambrevo;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <data.db> <seconds> [--autocommit]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const long long seconds = std::atoll(argv[2]);
    const bool autocommit = argc > 3 && std::strcmp(argv[3], "--autocommit") == 0;
    const int64_t t0 = 1735689600;
    auto sample = [&](long long i) { return LiveSample{t0 + i, 125, 180, 40, 240, 15, 320, 22}; };

    if (autocommit) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            return 1;
        sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER,"
                     " isolar INTEGER, vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
                     "CREATE INDEX IF NOT EXISTS NONAME_RealTime ON NONAME(RealTime);",
                     nullptr, nullptr, nullptr);
        for (long long i = 0; i < seconds; ++i)
            if (sqlite3_exec(db, SampleStore::InsertText(sample(i)).c_str(), nullptr, nullptr, nullptr) !=
                SQLITE_OK)
                return 1;
        sqlite3_close(db);
        return 0;
    }
    SampleStore store(path);
    SampleRecorder recorder(store);
    if (!recorder.Open(t0))
        return 1;
    for (long long i = 0; i < seconds; ++i) {
        recorder.Add(sample(i));
        recorder.Flush(t0 + i);
    }
    return recorder.Held() == 0 ? 0 : 1;
}
