#pragma once
// The queue of alert deliveries that must reach a server (the webhook, the mail): kept in data.db so
// that a restart, a power cut or a server that is down for days loses nothing but what the bound lets
// go, sent in order, one at a time, on a thread of its own.
#include "core/common/Result.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace ambrevo::fleet {

struct OutboxItem {
    std::string key;  // the receiver's idempotency key
    std::string body; // what is sent, as it is sent
};

// What one send came to: accepted, refused for good (the server will never take it: dropped with a log
// line so it does not hold up the rest), or failed for now (tried again after a back-off).
struct DeliveryOutcome {
    enum class Kind : uint8_t { Accepted, Refused, Failed };
    Kind kind = Kind::Failed;
    std::string why; // for a refusal or a failure: the HTTP status, the SMTP answer or the transport error
};

// Sends one item; runs on the outbox's thread. `stop` turns true when the outbox is asked to end, and a
// long send should then give up.
using DeliverySender = std::function<DeliveryOutcome(const OutboxItem& item, const std::atomic<bool>& stop)>;

struct OutboxOptions {
    std::string dbPath;  // the logger's data.db: table alert_outbox
    std::string channel; // "webhook", "mail": each its own queue in the table
    std::string shown;   // the destination for log lines, never with a secret in it
    size_t limit = 1000; // items kept; beyond it the oldest are dropped, with a log line
    int firstBackoffMs = 5 * 1000;
    int maxBackoffMs = 5 * 60 * 1000;
};

struct OutboxStats {
    uint64_t sent = 0;
    uint64_t refused = 0; // refused for good by the server
    uint64_t dropped = 0; // let go because the queue was full
    size_t queued = 0;    // waiting, in memory and in the file
    bool failing = false;
};

// At least once, in order: an item leaves the table only after the server took it (a crash in between
// sends it again, with the same key). Add never waits for the file or the network: the item goes to a
// short list in memory that the thread moves into the file. While data.db cannot be opened or written,
// items wait in memory (bounded the same) and are sent from there, so an alert about the storage itself
// still goes out.
class AlertOutbox {
public:
    AlertOutbox(OutboxOptions options, DeliverySender send);
    ~AlertOutbox(); // Stop()
    AlertOutbox(const AlertOutbox&) = delete;
    AlertOutbox& operator=(const AlertOutbox&) = delete;

    void Start();
    // Ends the thread; a send under way is abandoned and goes again at the next start, unless the server
    // answered it first (taken or refused for good: then it is done with). Items that never
    // reached the file are lost (one log line says how many).
    void Stop();
    // Any thread; never blocks on the file or the network.
    void Add(OutboxItem item);
    OutboxStats Stats() const;

private:
    void Run();
    bool OpenDb();
    void CloseDb(const std::string& why);
    // Moves the items that came in into the file (or, without one, the memory list), dropping the oldest
    // beyond the limit.
    void TakeIncoming();
    bool Head(int64_t& seq, OutboxItem& item);
    void RemoveHead(int64_t seq);
    size_t CountQueued();
    bool Pause(int ms); // false once stopping

    OutboxOptions options_;
    DeliverySender send_;
    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_; // incoming_, stats_, stop_ with wake_
    std::condition_variable wake_;
    std::deque<OutboxItem> incoming_;
    std::deque<OutboxItem> memory_; // the thread's own: items while the file is out of reach
    OutboxStats stats_;
    size_t unsaidDrops_ = 0; // dropped by Add, not yet logged
    bool dbFailureSaid_ = false;
};

} // namespace ambrevo::fleet
