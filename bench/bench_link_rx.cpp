// Throughput of the link's receive path: valid 20-byte live frames back to back, one OnRxChar call
// per byte, CRC check and dispatch (block store copy and notifications) included.
#include "core/link/FrameCodec.h"
#include "core/link/LinkEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace ambrevo;

namespace {

// Measures how fast LinkEngine takes in received bytes by feeding it a prebuilt stream one byte at
// a time. The port, owner and timer stubs do nothing, and the timer clock stays at zero, so the
// timed work is the engine's own parsing and dispatch. CountingEvents counts OnBlock calls, and
// the benchmark checks that count afterwards to catch dropped frames.
struct NullPort : LinkPort {
    Status Open(PortOwner&, int, const LineSettings&) override { return {}; }
    Status StartWatcher() override { return {}; }
    void QueueWrite(const uint8_t*, int) override {}
    void RequestShutdown() override {}
};
struct NullOwner : PortOwner {
    void OnPortBytes(const uint8_t*, int, int) override {}
    void OnPortFailure(const Error&) override {}
};
struct NullTimers : TimerService {
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
    long long NowMs() const override { return 0; }
};
// The count is kept across every iteration because the engine and this object outlive the timing
// loop; the check after the loop relies on that.
struct CountingEvents : LinkEvents {
    int64_t blocks = 0;
    void OnBlock(int, int) override { ++blocks; }
    void OnReply(int, int) override {}
    void OnLinkUp() override {}
    void OnLinkLost() override {}
    void OnPortFailure(const Error&) override {}
};

void BM_ReceiveLiveFrames(benchmark::State& state) {
    NullPort port;
    NullOwner owner;
    NullTimers timers;
    CountingEvents events;
    LinkEngine engine(port, owner, timers, events);

    // 3200 distinct frames (64,000 bytes), so the CRC sees varied data.
    std::vector<uint8_t> stream;
    constexpr int kFrames = 3200;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> payload(14);
        // Bytes wrap modulo 256; for example, frame 1, byte 2 gives 31 + 14 = 45.
        for (int i = 0; i < 14; ++i)
            payload[i] = static_cast<uint8_t>(f * 31 + i * 7);
        const auto frame = BuildFrame(kTypeData, kBlockLive, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Each 14-byte payload must come out as a 20-byte frame, or the byte and frame rates below
    // would be wrong.
    if (stream.size() != size_t(kFrames) * 20)
        state.SkipWithError("a live frame is not 20 bytes");

    for (auto _ : state) {
        for (uint8_t b : stream)
            engine.OnRxChar(b);
        // Keeps the compiler from discarding the stored block and the loop that fills it.
        benchmark::DoNotOptimize(engine.BlockSlot(kBlockLive).data());
    }
    if (events.blocks != int64_t(state.iterations()) * kFrames)
        state.SkipWithError("not every frame was stored");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    // kIsRate divides the total frame count by the elapsed time, giving frames per second.
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveLiveFrames);

} // namespace

BENCHMARK_MAIN();
