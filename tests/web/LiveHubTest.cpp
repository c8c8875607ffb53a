/*
 * Tests the hub that fans live state out to browser streams as server-sent-events text. A stream
 * from OpenStream is started with a wake callback, then read by Drain until it reports Wait or
 * End; the hub calls that callback when a parked stream has something new. The tests cover the
 * state replayed to a new stream, the ring that lets a slow reader skip old readings, the cap on
 * open streams, heartbeats, and the hub's destruction.
 */
#include "headless/web/LiveHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace ambrevo::test {
namespace {

using web::HttpStream;
using web::LiveHub;

// Everything a stream has to say now, and whether it then waits.
std::string Drain(HttpStream& s, bool* waits = nullptr) {
    std::string out;
    // At most 1000 reads, so a stream that kept returning Data cannot hang the test; any other
    // step ends the drain, and waits is set only when the caller passed it.
    for (int i = 0; i < 1000; ++i) {
        const HttpStream::Step step = s.Read(out, 100);
        if (step != HttpStream::Step::Data) {
            if (waits)
                *waits = step == HttpStream::Step::Wait;
            break;
        }
    }
    return out;
}

TEST(LiveHub, ANewPageGetsTheLinkAndTheLatestReadingThenEachNewOneStampedWhenSent) {
    // The clock always answers 1700000000123, so both readings carry that sent_ms, unlike their
    // answer_ms: the stamp comes from the hub's clock.
    LiveHub hub(32, [] { return int64_t(1700000000123); });
    hub.PublishLink(true);
    hub.PublishReading("{\"battery_voltage_v\": 12.5, \"answer_ms\": 1700000000000}");
    auto stream = hub.OpenStream();
    ASSERT_TRUE(stream);
    std::atomic<int> woken{0};
    stream->Start([&] { ++woken; });
    bool waits = false;
    const std::string first = Drain(*stream, &waits);
    EXPECT_EQ(first, "retry: 2000\n\n"
                     "event: link\ndata: {\"up\": true}\n\n"
                     "event: reading\ndata: {\"battery_voltage_v\": 12.5, \"answer_ms\": 1700000000000, "
                     "\"sent_ms\": 1700000000123}\n\n");
    EXPECT_TRUE(waits);

    hub.PublishReading("{\"battery_voltage_v\": 12.6, \"answer_ms\": 1700000001000}");
    hub.PublishLink(true); // no change: nothing sent
    hub.PublishLink(false);
    EXPECT_EQ(woken.load(), 1) << "a parked stream is woken once, by the first event after it parked";
    EXPECT_EQ(Drain(*stream),
              "event: reading\ndata: {\"battery_voltage_v\": 12.6, \"answer_ms\": 1700000001000, \"sent_ms\": 1700000000123}\n\n"
              "event: link\ndata: {\"up\": false}\n\n");
    EXPECT_EQ(hub.LiveJson(), "{\"link\": {\"up\": false}, \"reading\": {\"battery_voltage_v\": 12.6, \"answer_ms\": 1700000001000}}");
}

TEST(LiveHub, AReaderThatFallsBehindSkipsWhatIsGoneInsteadOfHoldingIt) {
    LiveHub hub;
    auto stream = hub.OpenStream();
    Drain(*stream);
    for (int i = 0; i < 1000; ++i)
        hub.PublishReading("{\"n\": " + std::to_string(i) + "}");
    const std::string out = Drain(*stream);
    // The comma matters: sent_ms follows each number, so a match must end at the number; the cut
    // falls between 967 and 968, keeping the 32 newest.
    EXPECT_EQ(out.find("{\"n\": 967,"), std::string::npos);
    EXPECT_NE(out.find("{\"n\": 968,"), std::string::npos) << "the ring's oldest is still sent";
    EXPECT_NE(out.find("{\"n\": 999,"), std::string::npos);
    hub.PublishReading("{\"n\": 1000}");
    EXPECT_NE(Drain(*stream).find("{\"n\": 1000,"), std::string::npos);
}

TEST(LiveHub, StreamsAreLimitedAndAClosedOneFreesItsPlace) {
    LiveHub hub(2);
    auto a = hub.OpenStream();
    auto b = hub.OpenStream();
    EXPECT_TRUE(a && b);
    EXPECT_FALSE(hub.OpenStream());
    EXPECT_EQ(hub.Streams(), 2u);
    a.reset();
    EXPECT_TRUE(hub.OpenStream());
}

TEST(LiveHub, HeartbeatsKeepIdleStreamsTalkingAndAGoneHubEndsThem) {
    auto hub = std::make_unique<LiveHub>();
    auto stream = hub->OpenStream();
    int woken = 0;
    stream->Start([&] { ++woken; });
    Drain(*stream);
    hub->Heartbeat();
    EXPECT_EQ(Drain(*stream), ": keep-alive\n\n");
    Drain(*stream);
    hub.reset();
    // Two wakes: one for the heartbeat, one for the hub's destruction.
    EXPECT_EQ(woken, 2);
    std::string out;
    EXPECT_EQ(stream->Read(out, 100), HttpStream::Step::End);
}

} // namespace
} // namespace ambrevo::test
