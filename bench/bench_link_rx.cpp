// Throughput of the link's receive path: valid 20-byte live frames back to back, one OnRxChar call
// per byte, CRC check and dispatch (block store copy and notifications) included.
#include "common/WindowMessages.h"
#include "link/FrameCodec.h"
#include "link/LinkEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace ambrevo;

namespace {

struct NullPort : LinkPort {
    bool Open(PortOwner*, int, int, char, int, int, int, int, uint32_t, int) override { return true; }
    bool StartWatcher() override { return true; }
    void QueueWrite(const uint8_t*, int) override {}
    void RequestShutdown() override {}
};
struct NullOwner : PortOwner {
    void OnPortMessage(int, unsigned, int) override {}
};
struct NullTimers : TimerService {
    void SetTimer(int, int) override {}
    void KillTimer(int) override {}
    long long NowMs() const override { return 0; }
};
struct NullSink : MessageSink {
    void ShowMessage(const std::string&, const std::string&, Icon) override {}
};
struct CountingNotifier : LinkNotifier {
    int64_t blocks = 0;
    void Notify(Receiver, int message, unsigned, int) override { blocks += message == WM_LINK_BLOCK; }
};

void BM_ReceiveLiveFrames(benchmark::State& state) {
    NullPort port;
    NullOwner owner;
    NullTimers timers;
    NullSink sink;
    CountingNotifier notifier;
    LinkEngine engine(port, owner, timers, sink, notifier);

    // 3200 distinct frames (64,000 bytes), so the CRC sees varied data.
    std::vector<uint8_t> stream;
    constexpr int kFrames = 3200;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> payload(14);
        for (int i = 0; i < 14; ++i)
            payload[i] = static_cast<uint8_t>(f * 31 + i * 7);
        const auto frame = BuildFrame(kTypeData, kBlockLive, payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    if (stream.size() != size_t(kFrames) * 20)
        state.SkipWithError("a live frame is not 20 bytes");

    for (auto _ : state) {
        for (uint8_t b : stream)
            engine.OnRxChar(b);
        benchmark::DoNotOptimize(engine.BlockSlot(kBlockLive).data());
    }
    if (notifier.blocks != int64_t(state.iterations()) * kFrames)
        state.SkipWithError("not every frame was stored");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiveLiveFrames);

} // namespace

BENCHMARK_MAIN();
