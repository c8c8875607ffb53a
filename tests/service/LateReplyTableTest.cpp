// The request engine (ControllerExchange) against the simulator on a pseudo-terminal, through every
// front end that asks the controller with it (a ControllerAccess): the logger's ControllerRequests (the
// control socket and MQTT) and the DirectController of ambrevo-cli without a logger. A new front end
// joins by adding a row to kEngines. The cases: an acceptance or a refusal names only its block, so the
// late reply of a write that timed out must answer nothing after it, a reply of another block answers
// nothing, and a request whose time is up is never written; a settings answer that is lost is asked for
// again after 1,500 ms, a short one is no answer, and silence is a time-out.
#include "core/link/FrameCodec.h"
#include "core/link/MapPortResolver.h"
#include "headless/service/ControllerRequests.h"
#include "headless/service/DirectController.h"
#include "headless/service/HeadlessLink.h"
#include "service/SimLinkFixture.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <poll.h>

using namespace ambrevo;
using namespace ambrevo::service;
using namespace ambrevo::test;
using namespace std::chrono_literals;

namespace {

// --- the engines ---------------------------------------------------------------------------------

// The logger's engine, asked one request at a time and waited for on the loop, as a control socket
// client or the MQTT bridge waits for it.
class RequestsAccess final : public ControllerAccess, private LinkEvents {
public:
    RequestsAccess(EventLoop& loop, const PortResolver& resolver)
        : loop_(loop), link_(loop, resolver, *this), requests_(loop, link_) {}
    ~RequestsAccess() override { requests_.CancelAll(); }
    Status Open(int port) { return link_.Start(port); }

    Result<LiveFields> ReadLive(int timeoutMs) override {
        auto bytes = Ask<LiveBlockBytes>(timeoutMs, [&](auto done) { requests_.ReadLive(timeoutMs, done); });
        if (!bytes)
            return bytes.error();
        return DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(bytes.value()));
    }
    Result<SettingsBlocks> ReadSettings(int timeoutMs) override {
        return Ask<SettingsBlocks>(timeoutMs, [&](auto done) { requests_.ReadSettings(timeoutMs, done); });
    }
    Status WriteBlock(int block, std::span<const uint8_t> bytes, int timeoutMs) override {
        const std::vector<uint8_t> copy(bytes.begin(), bytes.end());
        auto r = Ask<bool>(timeoutMs, [&](auto done) { requests_.WriteBlock(block, copy, timeoutMs, done); });
        return r ? Status{} : Status(r.error());
    }
    Status SendCommand(uint8_t command, int timeoutMs) override {
        auto r = Ask<bool>(timeoutMs, [&](auto done) { requests_.SendCommand(command, timeoutMs, done); });
        return r ? Status{} : Status(r.error());
    }

private:
    template <class T, class Start> Result<T> Ask(int timeoutMs, Start start) {
        std::optional<Result<T>> answer;
        start([&](Result<T> a) { answer = std::move(a); });
        // The engine answers every request by its deadline; the margin only keeps a fault from hanging.
        if (!loop_.RunUntil([&] { return answer.has_value(); }, std::chrono::milliseconds(timeoutMs + 5000)))
            return Error{ErrorCode::Internal, 0, "the engine never answered", {}};
        return std::move(*answer);
    }
    void OnBlock(int blockType, int) override { requests_.OnBlock(blockType); }
    void OnReply(int type, int sub) override { requests_.OnReply(type, sub); }
    void OnLinkUp() override {}
    void OnLinkLost() override {}
    void OnPortFailure(const Error&) override {}

    EventLoop& loop_;
    HeadlessLink link_;
    ControllerRequests requests_;
};

struct Engine {
    const char* name;
    std::unique_ptr<ControllerAccess> (*open)(EventLoop&, const PortResolver&, int port);
};

const Engine kEngines[] = {
    {"ControllerRequests",
     [](EventLoop& loop, const PortResolver& resolver, int port) -> std::unique_ptr<ControllerAccess> {
         auto a = std::make_unique<RequestsAccess>(loop, resolver);
         return a->Open(port) ? std::move(a) : nullptr;
     }},
    {"DirectController",
     [](EventLoop& loop, const PortResolver& resolver, int port) -> std::unique_ptr<ControllerAccess> {
         auto a = std::make_unique<DirectController>(loop, resolver);
         return a->Open(port) ? std::move(a) : nullptr;
     }},
};

// --- the table -----------------------------------------------------------------------------------

constexpr int kBlockCommand = kSubCommand;
constexpr int kReadSettings = -1;

// One step: simulator commands first, then one request and the outcome it must have. A write puts
// `marker` into the block's first byte (the rest as the controller holds it), so the final check
// can tell which write the controller took.
struct Step {
    std::vector<std::string> sim;
    int block = 0; // 11..14 a write, kBlockCommand the Clear Total Power command, kReadSettings a read
    int marker = 0;
    int timeoutMs = 0;
    std::optional<ErrorCode> outcome; // none: accepted
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    // After the steps (and a "clear" of every fault): the first byte each named block holds; a marker of
    // -1 means the block as it was before the case.
    std::vector<std::pair<int, int>> holds;
};

const Case kCases[] = {
    {"ALateAcceptanceIsNotTakenForTheNextWriteOfTheSameBlock",
     {
         {{"delay 3500"}, kBlockWind, 1, 2000, ErrorCode::Timeout},
         // The controller now refuses, but the first write's acceptance is still on its way: the
         // second write must get its own refusal, not that acceptance.
         {{"refuse on"}, kBlockWind, 2, 6000, ErrorCode::Refused},
     },
     {{kBlockWind, 1}}},
    {"ARefusalOfAnotherBlockIsNotTakenForThisWrite",
     {
         {{"delay 3500", "refuse 14"}, kBlockBattery, 3, 2000, ErrorCode::Timeout},
         // Block 14's late refusal comes while this write waits: it was applied and says so.
         {{}, kBlockWind, 4, 6000, std::nullopt},
     },
     {{kBlockWind, 4}, {kBlockBattery, -1}}},
    {"ALateCommandAcceptanceIsNotTakenForTheNextCommand",
     {
         {{"delay 3500"}, kBlockCommand, 0, 2000, ErrorCode::Timeout},
         {{"refuse 15"}, kBlockCommand, 0, 6000, ErrorCode::Refused},
     },
     {}},
    {"ARequestWhoseTimeIsUpIsNotWritten",
     {
         {{}, kBlockWind, 5, 0, ErrorCode::Timeout},
         {{}, kBlockCommand, 0, 0, ErrorCode::Timeout},
         // Answered in order: once this one is, the first would have been written long before.
         {{}, kBlockSolar, 6, 3000, std::nullopt},
     },
     {{kBlockWind, -1}, {kBlockSolar, 6}}},
    {"AReplyThatNeverComesHoldsTheNextWriteOnlyForItsWindow",
     {
         {{"silent on"}, kBlockWind, 7, 1000, ErrorCode::Timeout},
         // Its own acceptance is not swallowed in place of the lost one, nor is the one after it.
         {{"silent off"}, kBlockWind, 8, 4000, std::nullopt},
         {{}, kBlockWind, 9, 3000, std::nullopt},
     },
     {{kBlockWind, 9}}},
    {"ALostSettingsAnswerIsAskedForAgain",
     {
         {{"lose 1"}, kReadSettings, 0, 4000, std::nullopt},
         // Lost again and again: the read's own time runs out.
         {{"lose 1000"}, kReadSettings, 0, 3500, ErrorCode::Timeout},
     },
     {}},
    {"AShortSettingsBlockIsNoAnswer",
     {
         // Half a block leaves old bytes in the rest: no answer before the read is asked again.
         {{"cut 1"}, kReadSettings, 0, 1200, ErrorCode::Timeout},
         {{"cut 1"}, kReadSettings, 0, 4000, std::nullopt},
     },
     {}},
    {"SilenceIsATimeOutAndTheNextRequestIsAnsweredOnceItEnds",
     {
         {{"silent on"}, kReadSettings, 0, 2000, ErrorCode::Timeout},
         {{"silent off"}, kReadSettings, 0, 3000, std::nullopt},
         {{}, kBlockWind, 10, 3000, std::nullopt},
     },
     {{kBlockWind, 10}}},
};

struct LateAnswers : SimLinkFixture<::testing::TestWithParam<std::tuple<size_t, size_t>>> {
    void Sim(const std::string& command) {
        const auto reply = SimReply(command);
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->rfind("ok", 0), 0u) << command << ": " << *reply;
    }
};

TEST_P(LateAnswers, EveryReplyAnswersOnlyItsOwnRequest) {
    const Engine& engine = kEngines[std::get<0>(GetParam())];
    const Case& c = kCases[std::get<1>(GetParam())];
    auto access = engine.open(loop, *resolver, 7);
    ASSERT_NE(access, nullptr);
    const Result<SettingsBlocks> before = access->ReadSettings(3000);
    ASSERT_TRUE(before) << before.error().userText;

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        for (const std::string& command : s.sim)
            ASSERT_NO_FATAL_FAILURE(Sim(command));
        Status got;
        if (s.block == kReadSettings) {
            const Result<SettingsBlocks> read = access->ReadSettings(s.timeoutMs);
            got = read ? Status{} : Status(read.error());
        } else if (s.block == kBlockCommand) {
            got = access->SendCommand(kCommandClearTotalPower, s.timeoutMs);
        } else {
            std::vector<uint8_t> bytes(before.value().Block(s.block),
                                       before.value().Block(s.block) + BlockSize(s.block));
            ASSERT_NE(bytes[0], s.marker) << "a marker must differ from what the block holds";
            bytes[0] = static_cast<uint8_t>(s.marker);
            got = access->WriteBlock(s.block, bytes, s.timeoutMs);
        }
        if (s.outcome) {
            ASSERT_FALSE(got) << "accepted, expected error " << int(*s.outcome);
            EXPECT_EQ(got.error().code, *s.outcome) << got.error().userText;
        } else {
            EXPECT_TRUE(got) << got.error().userText;
        }
    }

    ASSERT_NO_FATAL_FAILURE(Sim("clear"));
    // Whatever late answers are still under way come before the read's (answers keep their order).
    const Result<SettingsBlocks> after = access->ReadSettings(8000);
    ASSERT_TRUE(after) << after.error().userText;
    for (const auto& [block, marker] : c.holds)
        EXPECT_EQ(after.value().Block(block)[0], marker < 0 ? before.value().Block(block)[0] : marker)
            << "block " << block;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, LateAnswers,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kEngines)), ::testing::Range<size_t>(0, std::size(kCases))),
    [](const ::testing::TestParamInfo<LateAnswers::ParamType>& info) {
        return std::string(kEngines[std::get<0>(info.param)].name) + "_" + kCases[std::get<1>(info.param)].name;
    });

} // namespace
