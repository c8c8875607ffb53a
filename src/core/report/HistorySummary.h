#pragma once
// Per-minute and per-hour summaries of the sample history, kept in data.db
// beside NONAME so that a chart of a year or a report of 365 nights reads a
// few hundred thousand summary rows instead of 31.5 million samples.
//
// Tables NONAME_MIN and NONAME_HOUR: one row per minute (hour) that holds at
// least one sample, keyed by its first second (t, seconds since the epoch,
// UTC), with the number of samples n and, for each quantity, its minimum,
// maximum and sum. The quantities are the seven stored columns and the three
// powers as raw products (vbat*isolar, vbat*iwind, vbat*iout): the extremes of
// a product are not the products of the extremes, so they get their own.
//
// AFTER INSERT triggers on NONAME keep both tables current whatever program
// writes the samples; rows stored before the triggers existed are added once
// by a build that runs on its own connection (SummaryBuilder). The table
// NONAME_SUMMARY_STATE records how far that build has come.
#include "core/common/Result.h"
#include "core/reading/Fields.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

struct sqlite3;

namespace ambrevo::report {

// The summarised quantities, in the order of their columns.
enum class Quantity { Vbat, Vsolar, Isolar, Vwind, Iwind, Nrotate, Iout, Psolar, Pwind, Pload };
inline constexpr int kQuantityCount = 10;
// Column stem ("vbat", "psolar", ...).
std::string_view QuantityColumn(Quantity q);
// Factor from the stored integer to volts, amperes, watts or r/min.
double QuantityScale(Quantity q);
// The field of the reading it summarises (its label and unit name the chart's lanes).
Field QuantityField(Quantity q);
// The SQL expression over NONAME's columns that gives the quantity.
std::string_view QuantityExpr(Quantity q);

enum class SummaryLevel { Minute = 60, Hour = 3600 };
const char* SummaryTable(SummaryLevel level);

// What a database holds: no summaries, summaries still being built (rows up
// to `builtRowid` of `targetRowid` counted), or complete ones.
struct SummaryStatus {
    bool present = false;
    bool complete = false;
    int64_t builtRowid = 0, targetRowid = 0;
};
SummaryStatus ReadSummaryStatus(sqlite3* db);
// The same on a read-only connection of its own to `path`, closed afterwards;
// a file that cannot be read shows as having no summaries.
SummaryStatus ReadSummaryStatus(const std::string& path);

// Creates the tables and triggers when missing and records which existing
// rows the build must add. Needs a writable connection; false on failure
// (error text from sqlite3_errmsg). Harmless when already done.
Status InstallSummaries(sqlite3* db);

// Adds the rows stored before the triggers existed, a chunk at a time, each
// chunk in one transaction together with its progress mark, so an interrupted
// build resumes where it stopped and no row is counted twice: a row inserted
// meanwhile is summarised by its trigger unless the build has yet to pass its
// rowid, and then by the build only.
class SummaryBuild {
public:
    explicit SummaryBuild(sqlite3* db, int64_t chunkRows = 500000) : db_(db), chunk_(chunkRows) {}
    // One chunk; SQLite's error on failure. Done() after the last.
    Status Step();
    bool Done() const { return done_; }
    void SetChunk(int64_t rows) { chunk_ = rows > 0 ? rows : 1; }
    // Fraction of the rows to add that are added, 0..1.
    double Progress() const;

private:
    bool StepRows();

    sqlite3* db_;
    int64_t chunk_;
    bool done_ = false;
    SummaryStatus status_{};
    bool started_ = false;
};

// Runs InstallSummaries and the whole build on a thread of its own with its
// own connection to `path`; the owner polls Progress/Finished. Destroying it
// stops the build after the current chunk (the next run resumes).
class SummaryBuilder {
public:
    explicit SummaryBuilder(std::string path);
    ~SummaryBuilder();
    SummaryBuilder(const SummaryBuilder&) = delete;
    SummaryBuilder& operator=(const SummaryBuilder&) = delete;

    double Progress() const { return progress_.load(); }
    bool Finished() const { return finished_.load(); }
    // Ok until the build has failed; then SQLite's error.
    Status Outcome() const;

private:
    void Run();
    std::string path_;
    std::atomic<double> progress_{0};
    std::atomic<bool> finished_{false}, stop_{false};
    Status outcome_; // written before finished_ is set
    std::thread thread_;
};

// The program's one summary build for its data.db: the first window that
// needs summaries starts it, and every window watches the same build.
class SummaryService {
public:
    explicit SummaryService(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    // Starts the build unless it ran already; the builder while one exists.
    const SummaryBuilder* Ensure() {
        if (!builder_)
            builder_ = std::make_unique<SummaryBuilder>(path_);
        return builder_.get();
    }
    const SummaryBuilder* Builder() const { return builder_.get(); }

private:
    std::string path_;
    std::unique_ptr<SummaryBuilder> builder_;
};

// Builds to the end on `db` (used by the command line and benchmarks).
Status BuildSummaries(sqlite3* db, const std::function<void(double)>& progress = {});

} // namespace ambrevo::report
