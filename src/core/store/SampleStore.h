#pragma once
#include "core/common/LiveSample.h"
#include "core/common/Result.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

struct sqlite3;

namespace ambrevo {

class MessageSink;

// The sample history: one SQLite connection to data.db, table NONAME, one row
// per stored second. The program makes one store at start-up and passes it to
// the sample recorder (which decides when to open, write and reopen) and to the
// history export.
//
// The file is switched to WAL mode with synchronous=FULL: one fdatasync of the
// log per committed transaction, no journal file made and removed per commit,
// every committed second survives a power loss, and readers on their own
// connections do not block the writer. Every statement waits at most
// kBusyTimeoutMs for another process's lock, so a writer holding the file can
// never stall the window's thread for long.
class SampleStore {
public:
    static constexpr int kBusyTimeoutMs = 20;

    // path: the database file; the program uses the bare name "data.db", so it
    // lies in the working directory.
    explicit SampleStore(std::string path = "data.db");
    // Stops an index build that is still running and closes the connection.
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // Opens the file at the path (again, after Close) and runs Setup. Fails
    // only for what cannot work as things stand: no such folder, no access, a
    // file that is not a database, a table that cannot be made (disk full). A
    // file that another connection holds locked opens; Setup is then left for
    // later. On failure the store is closed; the error's userText is SQLite's text.
    Status OpenSampleDb();
    // Ends the connection (an index build keeps going on its own connection).
    void Close();

    // What the open needs from the file itself, each step done once per
    // connection: WAL mode (a file that cannot be switched stays in its mode),
    // the table (made when missing, with its RealTime index), and an index
    // build on a worker thread when the table has none: every write looks its
    // seconds up in that index.
    // Ok once everything is done; ErrorCode::Busy while another connection
    // holds the file or the index is being built (IndexBuilding); any other
    // error is a failure. systemCode is the SQLite result code.
    Status Setup();
    bool SetupDone() const { return setupDone_; }
    bool IndexBuilding() const;

    // The path now names another file than the open one, or none (deleted or
    // replaced while open), or the log or shared-memory index beside it is no
    // longer the one this connection uses (removed or made anew by another
    // program). A few stats.
    bool FileMoved() const;
    // The file is the one opened, but the log or index beside it changed:
    // what this connection committed since the last checkpoint went with the old log.
    bool SideFilesReplaced() const;

    // The last failure (open, setup or write); none before the first.
    const std::optional<Error>& LastError() const { return lastError_; }

    // Appends one row with one autocommit statement (SQLITE_MISUSE as the
    // error's systemCode when the store is not open).
    Status InsertSample(const LiveSample& sample);
    // Appends, in order and in one transaction, each row whose second is not
    // in the file yet (nor earlier in `rows`): whatever the clock did, a
    // second is stored once. All of them or, on any failure, none. Returns
    // how many rows were added.
    Result<size_t> InsertSamples(std::span<const LiveSample> rows);

    bool IsOpen() const { return db_ != nullptr; }
    // The connection for the history query; null while closed.
    sqlite3* Connection() const { return db_; }
    const std::string& Path() const { return path_; }

    // The statement text each insert runs.
    static std::string InsertText(const LiveSample& sample);

private:
    int SetupSteps();
    bool MainFileMoved() const;
    bool SideFilesChanged() const;
    void NoteSideFiles();
    Error Fail(int rc, const char* step);
    void StartIndexBuild();
    void StopIndexBuild();
    void BuildIndex();

    std::string path_;
    sqlite3* db_ = nullptr;
    std::optional<Error> lastError_;
    bool walTried_ = false;
    bool tableReady_ = false;
    bool setupDone_ = false;
    // The log and shared-memory index beside the file as this connection
    // found them once set up (device, inode; 0 when there was none). SQLite
    // shares a file's index among all connections of a process, so an index
    // another program removed and made anew would, while this connection
    // holds the old one, be handed to every new connection of the program.
    struct FileId {
        uint64_t dev = 0, ino = 0;
        bool operator==(const FileId&) const = default;
    };
    static FileId IdOf(const std::string& path);
    FileId walId_, shmId_;

    // The index build: its thread, its connection (so that it can be
    // interrupted) and whether it has ended.
    std::thread indexThread_;
    mutable std::mutex indexMutex_;
    sqlite3* indexDb_ = nullptr;
    std::atomic<bool> indexRunning_{false};
    std::atomic<bool> indexStop_{false};
};

// A failed start-up open as the user sees it: the SQLite error text, then
// "Database Failure!", each in its own box.
void ReportStoreOpenFailure(MessageSink& sink, const std::string& reason);

// Opens the store and reports a failure at once.
Status OpenSampleStoreOrReport(SampleStore& store, MessageSink& sink);

} // namespace ambrevo
