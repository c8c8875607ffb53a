/*
 * Drives SimController with raw request bytes and checks the bytes it sends back, on a millisecond
 * clock that the test owns. Frames splits the answers the way a receiver would. SimFixture pairs
 * Receive with a drain of all output due within the next second. The tests cover the live and
 * settings blocks, maintenance commands, malformed and split input, the text fault commands and
 * the lamp faults. They steer the plant through Plant() overrides and AdvanceTo.
 */
#include "SimController.h"
#include "core/link/FrameCodec.h"
#include "core/monitor/LiveUpdate.h"
#include "core/params/ParamBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ambrevo;
using namespace ambrevo::sim;

namespace {

// One decoded frame. type and sub are the second and third bytes; the payload is everything
// between the length byte and the last two bytes.
struct Frame {
    uint8_t type = 0, sub = 0;
    std::vector<uint8_t> payload;
};

// Splits answer bytes into frames the way a receiver would, insisting on a good CRC.
std::vector<Frame> Frames(const std::vector<uint8_t>& bytes, size_t* skipped = nullptr) {
    std::vector<Frame> out;
    size_t pos = 0;
    if (skipped)
        *skipped = 0;
    while (pos < bytes.size()) {
        // A byte that is not the start byte, or a start with fewer than 6 bytes after it, is
        // passed over one byte at a time and counted in skipped. Noise before a frame is therefore
        // stepped over instead of stopping the split.
        if (bytes[pos] != kFrameStart || bytes.size() - pos < 6) {
            ++pos;
            if (skipped)
                ++*skipped;
            continue;
        }
        // The length byte counts three less than the whole frame. A 14-byte live payload travels
        // in 20 bytes with length byte 17, and the payload sits at offsets 4 to 17.
        const size_t total = bytes[pos + 3] + 3u;
        // A truncated or CRC-failing candidate moves the scan on by a single byte, so a real frame
        // that starts inside it is still found.
        if (bytes.size() - pos < total || !FrameCrcValid(&bytes[pos], static_cast<unsigned>(total))) {
            ++pos;
            if (skipped)
                ++*skipped;
            continue;
        }
        out.push_back({bytes[pos + 1], bytes[pos + 2],
                       std::vector<uint8_t>(bytes.begin() + pos + 4, bytes.begin() + pos + total - 2)});
        pos += total;
    }
    return out;
}

// Each test gets a fresh simulator with default options and seed 0. now is the simulated
// millisecond clock, and Exchange and Drain move it forward.
class SimFixture : public ::testing::Test {
protected:
    SimController sim{SimController::Options{}, 0};
    int64_t now = 0;

    // Feeds the whole request at the current time and then drains. On return, now may have moved
    // to the due time of the last output.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& request) {
        sim.Receive(request.data(), request.size(), now);
        return Drain();
    }
    // Everything the simulator sends within the next second of its clock.
    std::vector<uint8_t> Drain(int64_t window = 1000) {
        std::vector<uint8_t> out;
        const int64_t end = now + window;
        // Stops at the first output due after now + window. now jumps to each due time and never
        // goes back, so delayed or byte-by-byte output inside the window is collected in order.
        while (auto due = sim.NextOutputMs()) {
            if (*due > end)
                break;
            now = std::max(now, *due);
            auto part = sim.TakeOutput(now);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    // Expects exactly one answer frame. If none came, an empty Frame is returned so the caller can
    // carry on after the failed expectation.
    Frame Read(uint8_t sub) {
        auto frames = Frames(Exchange(BuildFrame(kTypeRead, sub)));
        EXPECT_EQ(frames.size(), 1u) << "block " << int(sub);
        return frames.empty() ? Frame{} : frames[0];
    }
    SettingsBlocks ReadSettings() {
        SettingsBlocks copy;
        // Walks the settings blocks by sub number from kBlockWind to kBlockBattery and stores each
        // answer's payload into its block.
        for (uint8_t sub = kBlockWind; sub <= kBlockBattery; ++sub) {
            const Frame f = Read(sub);
            copy.SetBlock(sub, f.payload.data(), f.payload.size());
        }
        return copy;
    }
};

} // namespace

// Each case sets sun, wind and state of charge, lets a simulated minute pass, and decodes the
// 14-byte live answer. Every field is then compared with the plant's own Live() values.
TEST_F(SimFixture, LiveAnswersDecodeBackToThePlantState) {
    // A few very different plant states: noon sun, a calm night, a near-empty battery.
    struct Case {
        const char* what;
        double sun, wind, soc;
    };
    for (const Case& c : {Case{"sunny and windy", 1.0, 9.0, 0.6}, Case{"calm night", 0.0, 0.0, 0.5},
                          Case{"empty battery", 0.0, 3.0, 0.02}}) {
        sim.Plant().sunOverride = c.sun;
        sim.Plant().windOverride = c.wind;
        sim.Plant().SetStateOfCharge(c.soc);
        now += 60'000; // let the plant settle a simulated minute
        sim.AdvanceTo(now);
        const Frame f = Read(kBlockLive);
        ASSERT_EQ(f.type, kTypeData) << c.what;
        ASSERT_EQ(f.sub, kBlockLive);
        ASSERT_EQ(f.payload.size(), 14u);
        const LiveFields d =
            DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize>(f.payload.data(), kLiveBlockSize));
        const LiveFields v = sim.Plant().Live();
        EXPECT_EQ(d.vbat, v.vbat) << c.what;
        EXPECT_EQ(d.vsolar, v.vsolar);
        EXPECT_EQ(d.vwind, v.vwind);
        EXPECT_EQ(d.isolar, v.isolar);
        EXPECT_EQ(d.iwind, v.iwind);
        EXPECT_EQ(d.iout, v.iout);
        EXPECT_EQ(d.nrotate, v.nrotate);
        EXPECT_EQ(d.batlevel, v.batlevel);
        EXPECT_EQ(d.statecode, v.statecode);
        EXPECT_EQ(d.out1code, v.out1code);
        EXPECT_EQ(d.out2code, v.out2code);
        EXPECT_EQ(d.boostcode, v.boostcode);
        EXPECT_EQ(d.dumpflag, v.dumpflag);
    }
}

TEST(SimLiveBlock, PacksEveryFieldAtItsBitsIncludingTheTopBits) {
    LiveFields v;
    // The values include field maxima and alternating-bit patterns, so a field placed one bit off
    // or cut short changes the packed bytes.
    v.vbat = 16383, v.out1code = 3, v.vsolar = 1, v.out2code = 2, v.vwind = 0x2AAA, v.boostcode = 1;
    v.iwind = 1023, v.iout = 0x155, v.nrotate = 4095, v.isolar = 0x2AA, v.batlevel = 127, v.statecode = 5,
    v.dumpflag = 1;
    const LiveBlockBytes b = EncodeLiveBlock(v);
    const std::array<uint8_t, 14> expected = {0xFF, 0xFF, 0x01, 0x80, 0xAA, 0x6A, 0xFF,
                                              0x57, 0xF5, 0xFF, 0xAA, 0x02, 0xF0, 0xAF};
    EXPECT_EQ(b, expected);
    const LiveFields d = DecodeLiveBlock(b);
    EXPECT_EQ(d.vwind, 0x2AAA);
    EXPECT_EQ(d.iout, 0x155);
    EXPECT_EQ(d.statecode, 5);
    EXPECT_EQ(d.dumpflag, 1);
}

// Reads every settings block from a fresh simulator, decodes them with DecodeSettings, and checks
// a few values and list selections.
TEST_F(SimFixture, FactorySettingsDecodeToAPlausibleController) {
    SettingsBlocks copy = ReadSettings();
    EditorValues values;
    ListSelections lists = NoSelections();
    DecodeSettings(copy, values, lists);
    EXPECT_EQ(values.batteryCapacity, 200u);
    EXPECT_EQ(values.lowVoltage, Decimal::FromTenths(108));
    EXPECT_EQ(values.fullVoltage, Decimal::FromTenths(144));
    EXPECT_EQ(values.peakLimitRotate, 600u);
    EXPECT_EQ(values.magneticPoles, 6u);
    EXPECT_EQ(lists[static_cast<int>(ParamList::WindCharge)], 1);
    EXPECT_EQ(lists[static_cast<int>(ParamList::Load1Mode)], 0);
    EXPECT_EQ(lists[static_cast<int>(ParamList::Load2DelayOff)], 6);
}

TEST_F(SimFixture, SettingsWritesAreAcceptedAndReadBackIdentically) {
    SettingsBlocks copy = ReadSettings();
    EditorValues values;
    ListSelections lists = NoSelections();
    DecodeSettings(copy, values, lists);
    values.batteryCapacity = 200;
    values.lowVoltage = Decimal::FromTenths(115);
    values.lightControlOn = Decimal::FromTenths(42);
    values.peakLimitRotate = 650;
    lists[static_cast<int>(ParamList::Load2Mode)] = 6;
    EncodeSettings(values, lists, copy);
    // Reserved bits are the device's business too: they must come back as written.
    copy.Block(kBlockWind)[1] |= 0xF8;
    copy.Block(kBlockSolar)[2] |= 0xFE;
    copy.Block(kBlockLoad)[3] |= 0x80;

    // Each settings block is written in its own frame of BlockSize(sub) bytes. The accepted answer
    // echoes the sub and carries an empty payload.
    for (uint8_t sub = kBlockWind; sub <= kBlockBattery; ++sub) {
        const auto answer = Frames(Exchange(BuildFrame(kTypeWrite, sub, copy.Block(sub), BlockSize(sub))));
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].type, kTypeAccepted);
        EXPECT_EQ(answer[0].sub, sub);
        EXPECT_TRUE(answer[0].payload.empty());
    }
    // Reading everything back must reproduce the written copy byte for byte, reserved bits
    // included.
    EXPECT_EQ(ReadSettings(), copy);
}

TEST_F(SimFixture, MaintenanceCommandsClearTotalsAndRestoreFactorySettings) {
    // Ten simulated minutes of full sun make solarWh positive, so the clear-total command has
    // something to reset.
    sim.Plant().sunOverride = 1.0;
    now += 600'000;
    sim.AdvanceTo(now);
    ASSERT_GT(sim.Plant().solarWh, 0.0);

    auto answer = Frames(Exchange(BuildFrame(kTypeWrite, kSubCommand, {kCommandClearTotalPower})));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, kTypeAccepted);
    EXPECT_EQ(answer[0].sub, kSubCommand);
    EXPECT_EQ(sim.Plant().solarWh, 0.0);

    // Sixteen bytes of 0x11 are written to the battery block so that the restore below has to
    // change it. The read-back confirms the write.
    const std::vector<uint8_t> battery(16, 0x11);
    Exchange(BuildFrame(kTypeWrite, kBlockBattery, battery));
    ASSERT_EQ(Read(kBlockBattery).payload, battery);
    answer = Frames(Exchange(BuildFrame(kTypeWrite, kSubCommand, {kCommandOneKeyRecover})));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, kTypeAccepted);
    EXPECT_EQ(answer[0].sub, kSubCommand);
    // After the one-key recover command, the battery block must equal the factory block byte for
    // byte.
    const SettingsBlocks factory = FactorySettings();
    const uint8_t* factoryBattery = factory.Block(kBlockBattery);
    EXPECT_EQ(Read(kBlockBattery).payload,
              std::vector<uint8_t>(factoryBattery, factoryBattery + BlockSize(kBlockBattery)));
}

TEST_F(SimFixture, MalformedRequestsGetNoAnswerAndDoNotBlockTheNextOne) {
    std::vector<uint8_t> badCrc = BuildFrame(kTypeRead, kBlockLive);
    badCrc.back() ^= 1;
    // Only the four header bytes of a frame whose length byte promises far more bytes than ever
    // arrive.
    std::vector<uint8_t> tooLong = {0xA5, 0x03, 0x0A, 101};
    const std::vector<std::vector<uint8_t>> cases = {
        badCrc,
        tooLong,
        {0xA5, 0x03, 0x0A, 0x02, 0x00},                               // length below 3
        BuildFrame(kTypeRead, kBlockLive, {0x00}),                    // read with a payload
        BuildFrame(kTypeRead, 9),                                     // unknown block
        BuildFrame(kTypeRead, kSubCommand),                           // commands cannot be read
        BuildFrame(kTypeWrite, kBlockLive, std::vector<uint8_t>(14)), // the live block is read-only
        BuildFrame(kTypeWrite, kBlockSolar, {1, 2}),                  // wrong length
        BuildFrame(kTypeWrite, kSubCommand, {3}),                     // unknown command
        BuildFrame(7, kBlockWind),                                    // unknown type
        BuildFrame(kTypeData, kBlockWind, std::vector<uint8_t>(10)),  // an answer, not a request
    };
    // Every case must go unanswered and leave the stored settings untouched.
    const auto before = sim.Plant().settings;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(Exchange(cases[i]).empty()) << "case " << i;
        // Waiting 100 ms after each case lets an incomplete frame be dropped, so it cannot absorb
        // the next case.
        now += 100; // lets a half frame time out
        sim.AdvanceTo(now);
    }
    EXPECT_EQ(sim.Plant().settings, before);

    // Noise, including a start byte, right before a good request.
    std::vector<uint8_t> noisy = {0x00, 0xA5, 0x13, 0xFF};
    const auto poll = BuildFrame(kTypeRead, kBlockLive);
    noisy.insert(noisy.end(), poll.begin(), poll.end());
    // The start byte inside the noise must not capture the poll that follows: exactly one live
    // answer comes back.
    const auto frames = Frames(Exchange(noisy));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sub, kBlockLive);
}

TEST_F(SimFixture, RequestsSplitAcrossReadsAreAssembledAndAStalledHalfIsDropped) {
    const auto poll = BuildFrame(kTypeRead, kBlockSolar);
    // The request arrives in two pieces 10 ms apart, the first three bytes and then the rest
    // through Exchange. The simulator joins them into one answered request.
    sim.Receive(poll.data(), 3, now);
    now += 10;
    const auto answer = Frames(Exchange(std::vector<uint8_t>(poll.begin() + 3, poll.end())));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].sub, kBlockSolar);

    // A start byte and a length of 100 would otherwise swallow the next requests.
    const std::vector<uint8_t> stall = {0xA5, 0x03, 0x0A, 100};
    sim.Receive(stall.data(), stall.size(), now);
    // After 200 ms with only the stalled header received, a full poll is answered, which shows the
    // half frame was discarded.
    now += 200;
    sim.AdvanceTo(now);
    EXPECT_EQ(Frames(Exchange(poll)).size(), 1u);
}

// Each fault is switched on through Command, checked against live polls and a 3-byte solar write,
// and switched off before the next one, so no two faults overlap.
TEST_F(SimFixture, EachFaultSwitchHasItsEffect) {
    const auto poll = BuildFrame(kTypeRead, kBlockLive);
    const auto write = BuildFrame(kTypeWrite, kBlockSolar, {10, 20, 0});

    // silent: nothing at all, and answers come back when switched off
    EXPECT_EQ(sim.Command("silent on", now), "ok silent on");
    EXPECT_TRUE(Exchange(poll).empty());
    EXPECT_TRUE(Exchange(write).empty());
    sim.Command("silent off", now);
    EXPECT_EQ(Frames(Exchange(poll)).size(), 1u);

    // refuse: type 2 with the sub echoed, nothing stored
    sim.Command("refuse on", now);
    const SettingsBlocks before = sim.Plant().settings;
    auto frames = Frames(Exchange(write));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kTypeRefused);
    EXPECT_EQ(frames[0].sub, kBlockSolar);
    EXPECT_EQ(sim.Plant().settings, before);
    // Maintenance commands are refused as well, with the command sub echoed.
    frames = Frames(Exchange(BuildFrame(kTypeWrite, kSubCommand, {kCommandOneKeyRecover})));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kTypeRefused);
    EXPECT_EQ(frames[0].sub, kSubCommand);
    EXPECT_EQ(Frames(Exchange(poll)).size(), 1u) << "reads still answered";
    sim.Command("refuse off", now);

    // refuse BLOCK: that block's writes only
    EXPECT_EQ(sim.Command("refuse 14", now), "ok refuse 14");
    EXPECT_EQ(Frames(Exchange(BuildFrame(kTypeWrite, kBlockBattery, std::vector<uint8_t>(16, 0)))).at(0).type,
              kTypeRefused);
    EXPECT_EQ(sim.Plant().settings, before);
    // Writes to other blocks still go through: the solar write is accepted and changes the
    // settings.
    EXPECT_EQ(Frames(Exchange(write)).at(0).type, kTypeAccepted);
    EXPECT_NE(sim.Plant().settings, before);
    // A refuse with block number 10 gets a reply starting with "error".
    EXPECT_EQ(sim.Command("refuse 10", now).rfind("error", 0), 0u);
    sim.Command("refuse off", now);

    // corrupt N: exactly the next N answers fail the CRC check
    sim.Command("corrupt 2", now);
    // Each corrupted answer keeps its full 20 bytes but fails the CRC check in Frames. The third
    // poll comes back whole again.
    for (int i = 0; i < 2; ++i) {
        const auto bytes = Exchange(poll);
        EXPECT_EQ(bytes.size(), 20u);
        EXPECT_TRUE(Frames(bytes).empty()) << i;
    }
    EXPECT_EQ(Frames(Exchange(poll)).size(), 1u);

    // garbage N: N bytes, never a start byte, before an intact answer
    sim.Command("garbage 5", now);
    auto bytes = Exchange(poll);
    // Five garbage bytes plus the 20-byte answer make 25 bytes, and Frames skips exactly those
    // five.
    ASSERT_EQ(bytes.size(), 25u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 5, kFrameStart), 0);
    size_t skipped = 0;
    EXPECT_EQ(Frames(bytes, &skipped).size(), 1u);
    EXPECT_EQ(skipped, 5u);
    sim.Command("garbage 0", now);

    // short N: a live answer with a 5-byte payload, the start of the real block
    sim.Command("short 5", now);
    sim.Plant().windOverride = 8.0;
    frames = Frames(Exchange(poll));
    ASSERT_EQ(frames.size(), 1u);
    // The short answer carries the first five bytes of the live block that sim.Block would give in
    // full.
    const auto full = sim.Block(kBlockLive);
    EXPECT_EQ(frames[0].payload, std::vector<uint8_t>(full.begin(), full.begin() + 5));
    EXPECT_EQ(Read(kBlockWind).payload.size(), 10u) << "settings answers stay whole";
    sim.Command("short 0", now);

    // delay: nothing before the time, everything at it
    sim.Command("delay 300", now);
    // Receive and TakeOutput are called directly here because Drain would move the clock to the
    // due time. Nothing is out at 299 ms, and the whole 20-byte answer is out at 300 ms.
    sim.Receive(poll.data(), poll.size(), now);
    EXPECT_TRUE(sim.TakeOutput(now + 299).empty());
    EXPECT_EQ(sim.TakeOutput(now + 300).size(), 20u);
    sim.Command("delay 0", now);

    // bytewise: one byte per take, spaced out in time, forming a valid frame
    sim.Command("bytewise on", now);
    sim.Receive(poll.data(), poll.size(), now);
    std::vector<uint8_t> assembled;
    std::vector<int64_t> times;
    // Each take returns a single byte at its own due time. The 20 bytes rejoin into one valid
    // frame, and the last byte is due later than the first.
    while (auto due = sim.NextOutputMs()) {
        const auto part = sim.TakeOutput(*due);
        ASSERT_EQ(part.size(), 1u);
        assembled.push_back(part[0]);
        times.push_back(*due);
    }
    EXPECT_EQ(Frames(assembled).size(), 1u);
    ASSERT_EQ(times.size(), 20u);
    EXPECT_GT(times.back(), times.front());

    // clear resets the line faults, bytewise included.
    EXPECT_EQ(sim.Command("clear", now), "ok faults cleared");
    EXPECT_FALSE(sim.faults.byteByByte);
}

// Every malformed line must get a reply starting with "error:", whether it has a bad value, an
// unknown word or an extra argument. The rejected "corrupt 1 2" must leave corruptNext at zero.
TEST(SimCommands, BadLinesAreRefusedWithAHint) {
    SimController sim(SimController::Options{}, 0);
    for (const char* line :
         {"silent maybe", "corrupt -1", "short 14", "delay x", "frobnicate", "sun 2", "corrupt 1 2"})
        EXPECT_EQ(sim.Command(line, 0).rfind("error:", 0), 0u) << line;
    EXPECT_EQ(sim.faults.corruptNext, 0);
    // help mentions bytewise, and status on a fresh simulator reports state NORMAL.
    EXPECT_NE(sim.Command("help", 0).find("bytewise"), std::string::npos);
    EXPECT_NE(sim.Command("status", 0).find("state NORMAL"), std::string::npos);
}

TEST(SimCommands, TheLampIsFailedAndMendedWhileRunningAndClearLeavesIt) {
    // At night with the load output on: the current follows the lamp command at once.
    SimController sim({.seed = 5, .startTimeOfDaySeconds = 20 * 3600.0}, 0);
    int64_t now = 60'000;
    sim.AdvanceTo(now);
    ASSERT_EQ(sim.Plant().Live().out1code, 2);
    EXPECT_GT(sim.Plant().Live().iout, 0);
    EXPECT_EQ(sim.Command("lamp failed", now), "ok lamp failed");
    now += 2'000;
    sim.AdvanceTo(now);
    EXPECT_EQ(sim.Plant().Live().out1code, 2) << "the output stays on";
    EXPECT_EQ(sim.Plant().Live().iout, 0);
    EXPECT_NE(sim.Command("status", now).find("lamp failed"), std::string::npos);
    // clear resets only the line faults. The lamp failure set by command stays until "lamp ok".
    EXPECT_EQ(sim.Command("clear", now), "ok faults cleared");
    EXPECT_TRUE(sim.Plant().faults.lampFailed) << "clear mends the line, not the lamp";
    EXPECT_EQ(sim.Command("lamp ok", now), "ok lamp ok");
    now += 2'000;
    sim.AdvanceTo(now);
    EXPECT_GT(sim.Plant().Live().iout, 0);
    // stuck-on replaces failed rather than being added to it.
    EXPECT_EQ(sim.Command("lamp stuck-on", now), "ok lamp stuck-on");
    EXPECT_TRUE(sim.Plant().faults.lampStuckOn);
    EXPECT_FALSE(sim.Plant().faults.lampFailed);
    // An unknown lamp word is refused and leaves the stuck-on fault in place.
    EXPECT_EQ(sim.Command("lamp broken", now).rfind("error:", 0), 0u);
    EXPECT_TRUE(sim.Plant().faults.lampStuckOn);
    EXPECT_NE(sim.Command("help", now).find("lamp ok|failed|stuck-on"), std::string::npos);
}
