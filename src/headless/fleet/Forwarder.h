#pragma once
// Sends every stored row of data.db to VictoriaMetrics, in order, and remembers
// in data.db how far it got.
#include "core/common/Result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;

namespace ambrevo::fleet {

// What one batch upload came to.
struct SendOutcome {
    bool accepted = false; // the server answered 2xx
    std::string why;       // for a refusal or a failure: the HTTP status or the transport error
};

// One batch of line-protocol text to the server. Runs on the forwarder's thread; `stop` turns
// true when the forwarder is asked to end, and a long upload should then give up.
using BatchSender = std::function<SendOutcome(const std::string& body, const std::atomic<bool>& stop)>;

// The logger's VictoriaMetrics options as the command line gives them.
struct VmCommandLine {
    std::string url;          // --vm-url
    std::string user;         // --vm-user
    std::string passwordFile; // --vm-password-file
    bool Enabled() const { return !url.empty(); }
};

// Takes args[i] (and its value) when it is one of the VictoriaMetrics options: true and i moved past
// the value, false for another option, BadInput with the message for the user for a missing value.
Result<bool> TakeVmOption(const std::vector<std::string>& args, size_t& i, VmCommandLine& o);

// Where the rows go and how to log in. The password never comes from the address, which shows in the
// process list and would be kept in data.db: it comes from a file (a systemd credential in the
// service) or the environment.
struct VmLogin {
    std::string url; // http(s)://host[:port][/path], without user or password
    std::string user;
    std::string password;
};
// Checks the address (refusing a user or password in it) and reads the password from
// --vm-password-file (its first line), else $AMBREVO_VM_PASSWORD. BadInput for the user; no message
// repeats anything before an '@' of the address.
Result<VmLogin> VmLoginFrom(const VmCommandLine& o);

// The address without a user name and password in it (http://user:pw@host:8428 -> http://host:8428);
// anything after the host stays as it is.
std::string WithoutUserInfo(std::string_view url);

// Posts to <baseUrl>/write with libcurl, with HTTP basic authentication when a user is given.
BatchSender VictoriaMetricsSender(std::string baseUrl, std::string user = {}, std::string password = {});

struct ForwarderOptions {
    std::string dbPath;   // the logger's data.db
    std::string device;   // the device label, already a valid id
    // Names the cursor: one per destination, so a new server gets everything. Never holds a password:
    // a cursor kept by an older version under an address with one is moved to the address without.
    std::string target;
    int batchRows = 2000; // rows per upload: about half an hour of samples, ~500 kB
    int idleMs = 1000;    // how often to look for new rows when all were sent
    int firstBackoffMs = 1000;
    int maxBackoffMs = 60 * 1000;
};

struct ForwarderStats {
    int64_t rowsSent = 0;
    int64_t cursor = 0; // rowid of the last row the server accepted
    bool failing = false;
};

// At-least-once with a durable cursor: a batch is the rows after the cursor in rowid order, and
// the cursor (table forward_cursor in data.db) moves only after the server accepted the batch.
// A batch that is sent again after a crash between the upload and the cursor update lands on
// the same series and timestamps, which VictoriaMetrics keeps once, so the server ends up with
// exactly the stored rows. Runs on its own thread with its own connection; in WAL mode its
// reads never block the recorder, and its only write (the cursor) is one small row.
class Forwarder {
public:
    Forwarder(ForwarderOptions options, BatchSender send);
    ~Forwarder(); // Stop()
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    void Start();
    // Ends the thread; an upload under way is abandoned and its rows go again next time.
    void Stop();

    ForwarderStats Stats() const;

private:
    void Run();
    // One pass: true when a full batch went (more may be waiting), false when there was nothing more
    // to send; an error (its text for the log) when the database or the send failed.
    Result<bool> ForwardOnce();
    Status OpenDb();
    // The database's last failure as an error, the file closed so the next pass opens it afresh.
    Error DbFailure();
    // Rewrites cursors keyed by an address with a user name or password to the address without, and
    // wipes the old text from the file.
    void ForgetUserInfoInCursors();
    void CloseDb();
    // Waits up to ms or until Stop; false once stopping.
    bool Pause(int ms);

    ForwarderOptions options_;
    BatchSender send_;
    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::mutex statsMutex_;
    ForwarderStats stats_;
};

} // namespace ambrevo::fleet
