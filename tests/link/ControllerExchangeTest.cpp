// The request engine on a clock and a line of the test's own: what it writes, when it asks again, and
// which answers it takes. The same cases against the real simulator, through every front end, are in
// tests/service/LateReplyTableTest.cpp.
#include "core/link/ControllerExchange.h"
#include "core/link/FrameCodec.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace ambrevo;

namespace {

struct FakeLine final : ExchangeLine {
    struct Queued {
        uint64_t ticket;
        std::vector<uint8_t> frame;
    };
    std::vector<Queued> queue;                 // not yet written
    std::vector<std::vector<uint8_t>> written; // in the order they went out
    std::map<int, std::vector<uint8_t>> slots;
    uint64_t nextTicket = 1;

    uint64_t QueueFrame(const std::vector<uint8_t>& frame) override {
        queue.push_back({nextTicket, frame});
        return nextTicket++;
    }
    bool Unqueue(uint64_t ticket) override {
        return std::erase_if(queue, [&](const Queued& q) { return q.ticket == ticket; }) > 0;
    }
    std::span<const uint8_t> BlockSlot(int block) const override { return slots.at(block); }
    void WriteAll() {
        for (Queued& q : queue)
            written.push_back(q.frame);
        queue.clear();
    }
};

struct FakeTimers final : TimerService {
    long long now = 1000;
    std::optional<long long> due;
    void SetTimer(int, int periodMs) override { due = now + periodMs; }
    void KillTimer(int) override { due.reset(); }
    long long NowMs() const override { return now; }
};

struct ExchangeFixture : ::testing::Test {
    FakeLine line;
    FakeTimers timers;
    ControllerExchange exchange{line, timers, 1, [](ErrorCode code, const std::string& what) {
                                    return Error{code, 0, what, what};
                                }};

    ExchangeFixture() {
        for (int b = kFirstBlock; b <= kLastBlock; ++b)
            line.slots[b] = std::vector<uint8_t>(BlockSize(b), uint8_t(b));
    }
    // Moves the clock on, firing the timer on the way whenever it falls due.
    void Advance(long long ms) {
        const long long until = timers.now + ms;
        while (timers.due && *timers.due <= until) {
            timers.now = *timers.due;
            timers.due.reset();
            exchange.OnTimer();
        }
        timers.now = until;
    }
    void AnswerBlock(int block, int length) { exchange.OnBlock(block, length); }
};

TEST_F(ExchangeFixture, AnUnansweredSettingsReadIsAskedAgainAndOnlyCompleteBlocksCount) {
    std::optional<Result<SettingsBlocks>> got;
    exchange.ReadSettings(10000, [&](Result<SettingsBlocks> r) { got = std::move(r); });
    line.WriteAll();
    ASSERT_EQ(line.written.size(), 1u);
    EXPECT_EQ(line.written[0], BuildFrame(kTypeRead, kFirstSettingsBlock));

    // A short answer, then a block nobody asked for: neither answers the read.
    AnswerBlock(kFirstSettingsBlock, BlockSize(kFirstSettingsBlock) - 1);
    AnswerBlock(kFirstSettingsBlock + 1, BlockSize(kFirstSettingsBlock + 1));
    Advance(ControllerExchange::kReadRepeatMs - 1);
    line.WriteAll();
    EXPECT_EQ(line.written.size(), 1u) << "asked again too early";
    Advance(1);
    line.WriteAll();
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.written[1], BuildFrame(kTypeRead, kFirstSettingsBlock));

    for (int b = kFirstSettingsBlock; b <= kLastBlock; ++b) {
        AnswerBlock(b, BlockSize(b));
        line.WriteAll();
    }
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(*got) << got->error().userText;
    EXPECT_EQ(got->value().Block(kLastBlock)[0], kLastBlock);
    EXPECT_EQ(line.written.size(), 2u + 3u); // the repeat, then one request for each further block
    EXPECT_FALSE(timers.due.has_value());
}

TEST_F(ExchangeFixture, AReadThatIsNeverAnsweredTimesOutNamingItsBlockAndTakesItsFrameBack) {
    std::optional<Result<SettingsBlocks>> got;
    exchange.ReadSettings(2000, [&](Result<SettingsBlocks> r) { got = std::move(r); });
    Advance(2000);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().code, ErrorCode::Timeout);
    EXPECT_EQ(got->error().userText, "settings block 11");
    EXPECT_TRUE(line.queue.empty());
}

TEST_F(ExchangeFixture, AReplyAnswersOnlyTheWriteOfItsBlockAndALateOneIsSwallowed) {
    const std::vector<uint8_t> wind(BlockSize(kBlockWind), 1);
    std::vector<Result<bool>> got;
    const auto keep = [&](Result<bool> r) { got.push_back(std::move(r)); };

    exchange.WriteBlock(kBlockWind, wind, 2000, keep);
    line.WriteAll();
    exchange.OnReply(kTypeAccepted, kBlockBattery); // another block's: answers nothing
    Advance(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].error().code, ErrorCode::Timeout);

    // The next write of the same block waits, unsent, for the late answer of the first.
    exchange.WriteBlock(kBlockWind, wind, 6000, keep);
    EXPECT_TRUE(line.queue.empty());
    exchange.OnReply(kTypeAccepted, kBlockWind); // the first one's, late
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(line.queue.size(), 1u);
    line.WriteAll();
    exchange.OnReply(kTypeRefused, kBlockWind);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].error().code, ErrorCode::Refused);
}

TEST_F(ExchangeFixture, ARequestWhoseTimeIsUpIsNeverWritten) {
    std::optional<Result<bool>> got;
    exchange.SendCommand(kCommandClearTotalPower, 0, [&](Result<bool> r) { got = std::move(r); });
    EXPECT_TRUE(line.queue.empty());
    Advance(1);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error().code, ErrorCode::Timeout);
    EXPECT_TRUE(line.queue.empty());
    EXPECT_TRUE(line.written.empty());
}

} // namespace
