#pragma once
#include "common/LiveSample.h"

#include <string>

struct sqlite3;

namespace ambrevo {

class MessageSink;

// The sample history: one SQLite connection to data.db, table NONAME, one row
// per stored second. The program makes one store at start-up and passes it to
// the live update's caller and to the history export; the connection stays
// open until the store is destroyed.
class SampleStore {
public:
    // path: the database file; the program uses the bare name "data.db", so it
    // lies in the working directory.
    explicit SampleStore(std::string path = "data.db");
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // Opens the database and makes sure it can hold samples: a file that is not
    // a database fails the open, and a missing NONAME table (fresh install) is
    // created together with an index on RealTime. False on any failure; the
    // reason is then in GetDbErrorText. Call once.
    bool OpenSampleDb();

    // The connection's last error text (sqlite3_errmsg). Always true.
    bool GetDbErrorText(std::string& text) const;

    // Appends one row; returns the SQLite result code (SQLITE_MISUSE when the
    // store is not open). Nothing is retried.
    int InsertSample(const LiveSample& sample);

    bool IsOpen() const { return open_; }
    // The connection for the history query; null before OpenSampleDb.
    sqlite3* Connection() const { return db_; }
    const std::string& Path() const { return path_; }

    // The statement text InsertSample runs.
    static std::string InsertText(const LiveSample& sample);

private:
    bool EnsureSchema();

    std::string path_;
    sqlite3* db_ = nullptr;
    bool open_ = false;
};

// The start-up open as the dashboard does it: on failure the SQLite error
// text, then "Database Failure!", and the run goes on without storing.
// Returns whether the store is open.
bool OpenSampleStoreOrReport(SampleStore& store, MessageSink& sink);

} // namespace ambrevo
