/*
 * Fans out readings, link changes and keep-alive comments to every open live stream as Server-Sent
 * Events. Publishers append to a ring of the last kRing events in the shared State and wake the
 * streams parked in its waiting map. Each LiveStream keeps its own sequence cursor, copies the
 * events past it into a private buffer under the mutex, and hands that buffer out in chunks. State
 * is held by shared pointer, so a stream that outlives the hub still has it and ends once the hub
 * is closed.
 */
#include "headless/web/LiveHub.h"

#include <chrono>
#include <map>
#include <vector>

namespace ambrevo::web {

namespace {

int64_t SystemMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reading and Link events are framed as SSE events when formatted; a Comment's payload is sent
// exactly as stored.
enum class Kind { Reading, Link, Comment };

struct Event {
    uint64_t seq;
    Kind kind;
    std::string payload; // a reading without its closing brace (sent_ms is added per send), else as sent
};

} // namespace

// Every field is guarded by mutex; streams counts the slots OpenStream granted and each
// LiveStream's destructor gives back.
struct LiveHub::State {
    mutable std::mutex mutex;
    size_t maxStreams;
    std::function<int64_t()> wallMs;
    std::deque<Event> ring;
    uint64_t nextSeq = 1;
    std::string latestReading; // as kept in the ring
    bool linkKnown = false, linkUp = false;
    size_t streams = 0;
    uint64_t nextStreamId = 1;
    std::map<uint64_t, std::function<void()>> waiting; // streams parked until the next event
    bool closed = false;

    // The waiters are taken under the same lock that Read holds while it scans the ring and parks,
    // so an event appended between a Read's scan and its parking cannot be missed. Each waker
    // fires once; a stream parks again on its next empty Read.
    void Append(Kind kind, std::string payload) {
        std::vector<std::function<void()>> wake;
        {
            std::lock_guard lock(mutex);
            ring.push_back(Event{nextSeq++, kind, std::move(payload)});
            if (ring.size() > kRing)
                ring.pop_front();
            for (auto& [id, w] : waiting)
                wake.push_back(std::move(w));
            waiting.clear();
        }
        // Outside the lock: a waker may call back into the stream at once.
        for (auto& w : wake)
            w();
    }

    // A stored reading `{"t": 1` with wallMs() at 5000 becomes `event: reading\ndata: {"t": 1,
    // "sent_ms": 5000}\n\n`; the stamp is taken per call, so each stream gets the time it
    // formatted the event.
    std::string Format(const Event& e) const {
        switch (e.kind) {
        case Kind::Reading:
            return "event: reading\ndata: " + e.payload + ", \"sent_ms\": " + std::to_string(wallMs()) + "}\n\n";
        case Kind::Link:
            return "event: link\ndata: " + e.payload + "\n\n";
        case Kind::Comment:
            break;
        }
        return e.payload;
    }
};

namespace {

std::string LinkPayload(bool up) {
    return std::string("{\"up\": ") + (up ? "true" : "false") + "}";
}

class LiveStream final : public HttpStream {
public:
    // The slot was already counted by OpenStream; here the stream only takes an id. Starting next_
    // at nextSeq means events already in the ring are not replayed, only the snapshot built below.
    explicit LiveStream(std::shared_ptr<LiveHub::State> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        id_ = s_->nextStreamId++;
        // The page starts from what is known now, then follows the events after it.
        pending_ = "retry: 2000\n\n";
        if (s_->linkKnown)
            pending_ += "event: link\ndata: " + LinkPayload(s_->linkUp) + "\n\n";
        if (!s_->latestReading.empty())
            pending_ += s_->Format(Event{0, Kind::Reading, s_->latestReading});
        next_ = s_->nextSeq;
    }
    // Drops any parked waker of this stream and gives back the slot counted by OpenStream.
    ~LiveStream() override {
        std::lock_guard lock(s_->mutex);
        s_->waiting.erase(id_);
        --s_->streams;
    }

    void Start(std::function<void()> wake) override { wake_ = std::move(wake); }

    // Only an empty buffer leads to a look at the shared ring; otherwise the call just hands out
    // up to max more bytes. End is given only once the buffer is drained, so a stream still
    // delivers what it had already copied before the hub closed.
    Step Read(std::string& out, size_t max) override {
        if (pending_.empty()) {
            std::lock_guard lock(s_->mutex);
            if (s_->closed)
                return Step::End;
            for (const Event& e : s_->ring) {
                if (e.seq < next_)
                    continue;
                pending_ += s_->Format(e);
                next_ = e.seq + 1;
            }
            // A reader that fell behind the ring skips what is gone: the page needs the latest, not every one.
            if (!s_->ring.empty() && next_ < s_->ring.front().seq)
                next_ = s_->nextSeq;
            if (pending_.empty()) {
                // A stream that was never given a waker answers Wait without being parked.
                if (wake_)
                    s_->waiting[id_] = wake_;
                return Step::Wait;
            }
        }
        // With 100 bytes pending and max 64, 64 go out now and 36 stay for the next Read.
        const size_t n = std::min(max, pending_.size());
        out.append(pending_, 0, n);
        pending_.erase(0, n);
        return Step::Data;
    }

private:
    std::shared_ptr<LiveHub::State> s_;
    uint64_t id_ = 0;
    uint64_t next_ = 0;
    std::string pending_;
    std::function<void()> wake_;
};

} // namespace

LiveHub::LiveHub(size_t maxStreams, std::function<int64_t()> wallMs) : state_(std::make_shared<State>()) {
    state_->maxStreams = maxStreams;
    // A null clock falls back to the system clock in milliseconds since 1970.
    state_->wallMs = wallMs ? std::move(wallMs) : SystemMs;
}

// Marking closed makes OpenStream refuse and every later Read with an empty buffer answer End; the
// parked streams are woken outside the lock so they can read that End.
LiveHub::~LiveHub() {
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        for (auto& [id, w] : state_->waiting)
            wake.push_back(std::move(w));
        state_->waiting.clear();
    }
    for (auto& w : wake)
        w();
}

void LiveHub::PublishReading(const std::string& readingJson) {
    // Anything shorter than two characters or not ending in '}' is dropped. The closing brace is
    // cut so Format can put sent_ms inside the object.
    if (readingJson.size() < 2 || readingJson.back() != '}')
        return;
    std::string open = readingJson.substr(0, readingJson.size() - 1);
    {
        std::lock_guard lock(state_->mutex);
        state_->latestReading = open;
    }
    state_->Append(Kind::Reading, std::move(open));
}

void LiveHub::PublishLink(bool up) {
    {
        std::lock_guard lock(state_->mutex);
        // The first call always goes out; later ones only when the state flips.
        if (state_->linkKnown && state_->linkUp == up)
            return;
        state_->linkKnown = true;
        state_->linkUp = up;
    }
    state_->Append(Kind::Link, LinkPayload(up));
}

void LiveHub::Heartbeat() {
    state_->Append(Kind::Comment, ": keep-alive\n\n");
}

// The stored reading gets its closing brace back but no sent_ms; before any PublishLink the link
// reads as down.
std::string LiveHub::LiveJson() const {
    std::lock_guard lock(state_->mutex);
    return "{\"link\": {\"up\": " + std::string(state_->linkUp ? "true" : "false") +
           "}, \"reading\": " + (state_->latestReading.empty() ? std::string("null") : state_->latestReading + "}") +
           "}";
}

std::unique_ptr<HttpStream> LiveHub::OpenStream() {
    {
        std::lock_guard lock(state_->mutex);
        // The slot is counted here, before the stream exists, and LiveStream's destructor releases
        // it.
        if (state_->closed || state_->streams >= state_->maxStreams)
            return nullptr;
        ++state_->streams;
    }
    return std::make_unique<LiveStream>(state_);
}

size_t LiveHub::Streams() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams;
}

} // namespace ambrevo::web
