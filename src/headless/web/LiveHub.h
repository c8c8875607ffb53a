#pragma once
// The live page's push: every sampled reading and every change of the link goes out to each connected
// browser as a Server-Sent Event, from a short ring of recent events. A browser that reads slowly skips
// to the oldest event still kept rather than holding memory, and nothing here ever waits on a browser:
// the logger's loop only appends and wakes.
#include "headless/web/HttpServer.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ambrevo::web {

class LiveHub {
public:
    static constexpr size_t kRing = 32;
    // wallMs: the clock the events' sent_ms is stamped with (ms since 1970).
    explicit LiveHub(size_t maxStreams = 32, std::function<int64_t()> wallMs = nullptr);
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    // Any thread. `readingJson` is one JSON object (the reading with answer_ms).
    void PublishReading(const std::string& readingJson);
    // Only a change goes out.
    void PublishLink(bool up);
    // A comment line to every stream, so that idle connections and the proxies between stay open.
    void Heartbeat();

    // {"link": {"up": bool}, "reading": {...} | null}
    std::string LiveJson() const;
    // A new stream, or nullptr when maxStreams are open already.
    std::unique_ptr<HttpStream> OpenStream();
    size_t Streams() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ambrevo::web
