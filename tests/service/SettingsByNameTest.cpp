// Settings by name: parsing and range checks with the dialog's table, changes that touch only the
// named bits, and the read-change-write-read-back sequence against a scripted controller.
#include "headless/service/SettingsByName.h"
#include "core/link/FrameCodec.h"
#include "core/params/SettingRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace ambrevo;
using namespace ambrevo::service;

namespace {

// Blocks as a controller could send them: realistic values, and every bit no field covers set, so
// that a change that clears or moves bits it does not own shows.
SettingsBlocks Fixture() {
    SettingsBlocks b;
    // Set writes only a field's own bits, so after this fill every byte outside the fields stays
    // 0xFF in the fixture and in each copy the tests change.
    std::fill(b.Bytes().begin(), b.Bytes().end(), uint8_t{0xFF});
    // These are stored raw values, not shown ones. LowVoltage 108 shows as 10.8 and
    // PeakLimitRotate 60 as 600, as EveryShownValueSetsBackToTheSameBlocks checks. LightControlOn
    // 50 and LightControlOff 60 are 5 V and 6 V, which the dusk and dawn rule tests depend on.
    const std::pair<SettingField, uint32_t> values[] = {
        {SettingField::MaxLimitVoltage, 30},
        {SettingField::WindCharge, 1},
        {SettingField::PeakLimitCurrent, 200},
        {SettingField::ManualBrake, 0},
        {SettingField::PeakLimitRotate, 60},
        {SettingField::Mppt, 1},
        {SettingField::BoostStartVoltage, 8},
        {SettingField::AutoDumpTime, 10},
        {SettingField::MagneticPoles, 6},
        {SettingField::LightControlOn, 50},
        {SettingField::LightControlOff, 60},
        {SettingField::SolarCharge, 1},
        {SettingField::Load1Mode, 1},
        {SettingField::Load1Switch, 1},
        {SettingField::Load1DelayOn, 0},
        {SettingField::Load1DelayOff, 3},
        {SettingField::Load2Mode, 4},
        {SettingField::Load2Switch, 0},
        {SettingField::Load2DelayOn, 24},
        {SettingField::Load2DelayOff, 6},
        {SettingField::BatteryCapacity, 200},
        {SettingField::LowVoltage, 108},
        {SettingField::LowVoltageRecover, 123},
        {SettingField::FullVoltage, 144},
        {SettingField::FullVoltageRecover, 136},
        {SettingField::FloatVoltage, 138},
        {SettingField::OverloadProtect, 105},
        {SettingField::OverloadProtectRecover, 120},
    };
    for (const auto& [field, raw] : values)
        b.Set(field, raw);
    return b;
}

// Parses one NAME=VALUE. A refusal is recorded as a test failure with its message, and a default
// Assignment is returned so that later asserts fail instead of calling value() on an error.
Assignment Parsed(const std::string& text) {
    Result<Assignment> a = ParseAssignment(text);
    EXPECT_TRUE(a.ok()) << text << ": " << (a.ok() ? "" : a.error().userText);
    return a.ok() ? a.value() : Assignment{};
}

} // namespace

// Each case traces shown text to its raw value. 10.8 V is stored as 108 tenths and 12.25 as 122.
// Peak current 20 is stored as 200. Rotation 995 becomes 99 but 999 becomes 100. A leading + and
// spaces around the value are accepted, and on/off ignores case.
TEST(SettingsByName, ValuesParseToWhatTheDialogStores) {
    const struct {
        const char* text;
        SettingField field;
        uint32_t raw;
    } cases[] = {
        {"low_voltage_point=10.8", SettingField::LowVoltage, 108},
        {"low_voltage_point=12.25", SettingField::LowVoltage, 122}, // tenths are truncated, as in the dialog
        {"light_control_on_voltage= 9.9 ", SettingField::LightControlOn, 99},
        {"peak_limit_current=20", SettingField::PeakLimitCurrent, 200},
        {"peak_limit_rotation_speed=995", SettingField::PeakLimitRotate, 99}, // stored in 10 r/min
        {"peak_limit_rotation_speed=999", SettingField::PeakLimitRotate, 100},
        {"boost_start_voltage=+12", SettingField::BoostStartVoltage, 12},
        {"magnetic_pole_number=100", SettingField::MagneticPoles, 100},
        {"mppt=OFF", SettingField::Mppt, 0},
        {"manual_brake=on", SettingField::ManualBrake, 1},
        {"load2_output_mode=9", SettingField::Load2Mode, 9},
        {"load1_delay_off=24", SettingField::Load1DelayOff, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Assignment a = Parsed(c.text);
        ASSERT_NE(a.setting, nullptr);
        EXPECT_EQ(a.setting->field, c.field);
        EXPECT_EQ(a.raw, c.raw);
    }
}

// Every refusal is BadInput, and its text names the allowed range or form. A whole-number field
// refuses 1.5 and 1.0, and an unsigned one refuses -1. An empty value counts as out of range. An
// unknown key and text with no '=' are refused too.
TEST(SettingsByName, RefusedValuesSayWhatIsAllowed) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"low_voltage_point=500.1", "Low.V Point(V): please enter a number from 0 to 500."},
        {"magnetic_pole_number=0",
         "Magnetic Pole Number: please enter a whole number without a sign from 1 to 100."},
        {"battery_rated_capacity=-1", "please enter a whole number without a sign"},
        {"auto_dump_time=1.5", "Auto Dump Time (min): please enter a whole number from 0 to 99."},
        {"light_control_off_voltage=", "from 0 to 9.9"},
        {"mppt=yes", "mppt: please enter on or off."},
        {"load1_output_mode=0", "from 1 to 9"},
        {"load2_output_mode=10", "from 1 to 9"},
        {"load1_delay_on=25", "from 0 to 24"},
        {"load1_delay_on=1.0", "from 0 to 24"},
        {"max_voltage=30", "unknown setting 'max_voltage'"},
        {"mppt", "is not NAME=VALUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<Assignment> a = ParseAssignment(c.text);
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error().code, ErrorCode::BadInput);
        EXPECT_NE(a.error().userText.find(c.message), std::string::npos) << a.error().userText;
    }
}

// What get prints is accepted by set and stores the same bits again, for every setting.
TEST(SettingsByName, EveryShownValueSetsBackToTheSameBlocks) {
    // For every named setting, the shown text is parsed back and applied to a copy. Applying it
    // must report no changed block and leave the bytes identical, so any display rounding that
    // does not survive a round trip fails here.
    const SettingsBlocks original = Fixture();
    for (const SettingName& name : kSettingNames) {
        SCOPED_TRACE(name.key);
        SettingsBlocks blocks = original;
        const std::string text = SettingText(blocks, name);
        EXPECT_TRUE(ApplyAssignments(blocks, {Parsed(std::string(name.key) + "=" + text)}).empty());
        EXPECT_EQ(blocks, original);
    }
    // Spot checks against the fixture's raw values: 108 shows as "10.8", rotation 60 as "600",
    // switch 1 as "on", and the delay 24 as it is.
    EXPECT_EQ(SettingText(original, *FindSetting("low_voltage_point")), "10.8");
    EXPECT_EQ(SettingText(original, *FindSetting("peak_limit_rotation_speed")), "600");
    EXPECT_EQ(SettingText(original, *FindSetting("wind_charge_switch")), "on");
    EXPECT_EQ(SettingText(original, *FindSetting("load2_output_mode")), "4");
    EXPECT_EQ(SettingText(original, *FindSetting("load2_delay_on")), "24");
}

TEST(SettingsByName, AChangeTouchesOnlyItsOwnBitsAndBlocks) {
    const SettingsBlocks original = Fixture();
    SettingsBlocks blocks = original;
    // ApplyAssignments returns the blocks it changed. Three fields in two blocks give wind and
    // then battery, and the solar and load blocks must stay byte for byte as they were.
    const std::vector<int> changed = ApplyAssignments(
        blocks, {Parsed("max_limit_voltage=48"), Parsed("mppt=off"), Parsed("float_voltage_point=13.9")});
    EXPECT_EQ(changed, (std::vector<int>{kBlockWind, kBlockBattery}));
    // Wind word 0: bits 0..9 the voltage, bit 10 the charge switch, 11..15 nobody's and kept set.
    EXPECT_EQ(ReadLE(blocks.Block(kBlockWind), 2), 0xFC00u | 48u);
    // Wind word 2: bit 10 the MPPT switch cleared, the rest as it was.
    EXPECT_EQ(ReadLE(blocks.Block(kBlockWind) + 4, 2),
              ReadLE(original.Block(kBlockWind) + 4, 2) & ~(1u << 10));
    // 13.9 V is stored in tenths as 139.
    EXPECT_EQ(blocks.Get(SettingField::FloatVoltage), 139u);
    for (int b : {kBlockSolar, kBlockLoad})
        EXPECT_TRUE(std::equal(blocks.Block(b), blocks.Block(b) + BlockSize(b), original.Block(b)));
    // Only the named fields differ.
    for (const SettingName& name : kSettingNames)
        if (name.field != SettingField::MaxLimitVoltage && name.field != SettingField::Mppt &&
            name.field != SettingField::FloatVoltage)
            EXPECT_EQ(blocks.Get(name.field), original.Get(name.field)) << name.key;
}

// boost_start_voltage is accepted only while boostcode is 0, and auto_dump_time only while
// dumpflag is 1. Flipping both values refuses both. mppt depends on neither flag and passes either
// way.
TEST(SettingsByName, BoostAndDumpOnlyWhereTheLiveBlockOffersThem) {
    const std::vector<Assignment> boost{Parsed("boost_start_voltage=10")}, dump{Parsed("auto_dump_time=5")};
    LiveFields live;
    live.boostcode = 0;
    live.dumpflag = 1;
    EXPECT_TRUE(CheckOffered(boost, live).ok());
    EXPECT_TRUE(CheckOffered(dump, live).ok());
    live.boostcode = 1;
    live.dumpflag = 0;
    EXPECT_EQ(CheckOffered(boost, live).error().code, ErrorCode::BadInput);
    EXPECT_EQ(CheckOffered(dump, live).error().code, ErrorCode::BadInput);
    EXPECT_TRUE(CheckOffered({Parsed("mppt=on")}, live).ok());
}

// A controller that answers from a script: what it holds, how it answers writes.
class ScriptedController final : public ControllerAccess {
public:
    SettingsBlocks held = Fixture();
    // Internal serves as "no error" here. Any other code makes WriteBlock fail with that code
    // after the write is recorded and before anything is stored.
    ErrorCode writeAnswer = ErrorCode::Internal; // Internal: accepted
    // When false, the controller acknowledges a write but keeps its old bytes, so the read-back in
    // UpdateSettings finds a difference.
    bool storesWrites = true;
    std::vector<std::pair<int, std::vector<uint8_t>>> writes;
    int reads = 0;

    Result<LiveFields> ReadLive(int) override { return LiveFields{}; }
    Result<SettingsBlocks> ReadSettings(int) override {
        ++reads;
        return held;
    }
    // Every attempt is recorded first, so a refused write still counts. Then the write is
    // optionally checked against held with the current override flag, then answered, and only then
    // stored.
    Status WriteBlock(int block, std::span<const uint8_t> bytes, int) override {
        writes.emplace_back(block, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        if (checksWrites)
            if (Result<SettingsBlocks> checked = CheckBlockWrite(held, block, bytes, overrideRules); !checked)
                return checked.error();
        if (writeAnswer != ErrorCode::Internal)
            return Error{writeAnswer, 0, "no", {}};
        if (storesWrites)
            held.SetBlock(block, bytes.data(), bytes.size());
        return {};
    }
    Status SendCommand(uint8_t, int) override { return {}; }
    // Stores the flag that CheckBlockWrite receives when checksWrites is on. The ordering test
    // expects it to be false once an update is done.
    void OverrideRules(bool o) override { overrideRules = o; }
    bool checksWrites = false; // as the logger's control socket does
    bool overrideRules = false;
};

TEST(SettingsByName, UpdateWritesOnlyChangedBlocksAndReadsThemBack) {
    ScriptedController c;
    const SettingsBlocks before = c.held;
    // Changing one solar value writes only the solar block. The expected bytes are the held
    // block's first 3 bytes with byte 0 set to 55, which is 5.5 V in tenths. The returned frames
    // are those same bytes framed as a write.
    Result<SettingsUpdate> u = UpdateSettings(c, {Parsed("light_control_on_voltage=5.5")}, false, 1000);
    ASSERT_TRUE(u.ok()) << u.error().userText;
    ASSERT_EQ(c.writes.size(), 1u);
    EXPECT_EQ(c.writes[0].first, kBlockSolar);
    std::vector<uint8_t> expected(before.Block(kBlockSolar), before.Block(kBlockSolar) + 3);
    expected[0] = 55;
    EXPECT_EQ(c.writes[0].second, expected);
    EXPECT_EQ(u.value().frames,
              (std::vector<std::vector<uint8_t>>{BuildFrame(kTypeWrite, kBlockSolar, expected)}));
    EXPECT_EQ(c.reads, 2); // before and after

    // The same value again: nothing to write, nothing to read back.
    c.writes.clear();
    c.reads = 0;
    // The second call reads once, finds the held value already 55, writes nothing and skips the
    // read-back.
    ASSERT_TRUE(UpdateSettings(c, {Parsed("light_control_on_voltage=5.5")}, false, 1000).ok());
    EXPECT_TRUE(c.writes.empty());
    EXPECT_EQ(c.reads, 1);
}

TEST(SettingsByName, UpdateFailures) {
    // Capacity lives in the battery block and the output switch in the load block, so two blocks
    // change. changedBlocks lists load before battery.
    const std::vector<Assignment> change{Parsed("battery_rated_capacity=150"),
                                         Parsed("load1_output_switch=off")};
    {
        SCOPED_TRACE("dry run: the frames, no write");
        ScriptedController c;
        // A dry run still reads, checks and builds both frames, but it never calls WriteBlock.
        Result<SettingsUpdate> u = UpdateSettings(c, change, true, 1000);
        ASSERT_TRUE(u.ok());
        EXPECT_TRUE(c.writes.empty());
        EXPECT_EQ(u.value().changedBlocks, (std::vector<int>{kBlockLoad, kBlockBattery}));
        EXPECT_EQ(u.value().frames.size(), 2u);
    }
    {
        SCOPED_TRACE("refused: stops at the first block");
        ScriptedController c;
        // The first refused write ends the update, so only one write is ever attempted.
        c.writeAnswer = ErrorCode::Refused;
        Result<SettingsUpdate> u = UpdateSettings(c, change, false, 1000);
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error().code, ErrorCode::Refused);
        EXPECT_EQ(c.writes.size(), 1u);
    }
    {
        SCOPED_TRACE("accepted but not kept: read back differs");
        ScriptedController c;
        // Both writes are acknowledged but not kept. The read-back then differs, and the error
        // names the block by its number.
        c.storesWrites = false;
        Result<SettingsUpdate> u = UpdateSettings(c, change, false, 1000);
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error().code, ErrorCode::Mismatch);
        EXPECT_NE(u.error().userText.find("block 13"), std::string::npos);
    }
}

TEST(SettingsByName, ARepeatedNameIsRefusedAndARoundedValueSaysWhatIsStored) {
    // The key given twice is reported with both its values even though another key sits between
    // them. UpdateSettings refuses the same before any read, so reads stays 0.
    const Status twice = CheckDistinct({Parsed("load2_delay_off=5"), Parsed("mppt=on"), Parsed("load2_delay_off=6")});
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().code, ErrorCode::BadInput);
    EXPECT_EQ(twice.error().userText, "load2_delay_off is given twice (5 and 6); give it once");
    ScriptedController c;
    EXPECT_EQ(UpdateSettings(c, {Parsed("mppt=on"), Parsed("mppt=off")}, false, 1000).error().code,
              ErrorCode::BadInput);
    EXPECT_EQ(c.reads, 0);

    // RoundingNote is empty when the stored value shows back as the typed number. 600 stays 600,
    // 999 is stored as 100 and shows as 999, and " 12.20 " equals 12.2. 605, 12.25 and 12.2000001
    // lose digits, so the note says what is stored.
    const struct {
        const char* text;
        const char* note;
    } cases[] = {
        {"peak_limit_rotation_speed=605", "peak_limit_rotation_speed: 605 -> stored as 600"},
        {"peak_limit_rotation_speed=600", ""},
        {"peak_limit_rotation_speed=999", ""}, // stored as 100, shown as 999 again
        {"low_voltage_point=12.25", "low_voltage_point: 12.25 -> stored as 12.2"},
        {"low_voltage_point= 12.20 ", ""},
        {"low_voltage_point=12.2000001", "low_voltage_point: 12.2000001 -> stored as 12.2"},
        {"load1_delay_on=3", ""},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(RoundingNote(Parsed(cs.text)), cs.note) << cs.text;
}

TEST(SettingsByName, AChangeThatBreaksARuleIsRefusedUnlessForcedAndSaysWhatChanged) {
    {
        SCOPED_TRACE("dusk and dawn swapped by one value: refused, nothing written");
        ScriptedController c;
        // On at 8 V against the fixture's off at 6 V breaks the on < off rule. The update is
        // refused with a pointer to --force and nothing is written. The dry run is refused too, so
        // a preview never shows frames that a real update would refuse.
        Result<SettingsUpdate> u = UpdateSettings(c, {Parsed("light_control_on_voltage=8")}, false, 1000);
        ASSERT_FALSE(u.ok());
        EXPECT_EQ(u.error().code, ErrorCode::BadInput);
        EXPECT_NE(u.error().userText.find("light_control_on_voltage < light_control_off_voltage"), std::string::npos)
            << u.error().userText;
        EXPECT_NE(u.error().userText.find("--force"), std::string::npos);
        EXPECT_TRUE(c.writes.empty());
        EXPECT_FALSE(UpdateSettings(c, {Parsed("light_control_on_voltage=8")}, true, 1000).ok()) << "dry run too";
    }
    {
        SCOPED_TRACE("both moved together: allowed");
        ScriptedController c;
        // Moving both values keeps the rule in the end state, so nothing is overridden.
        // ChangeLines shows both with their units: 5 V to 7 V and 6 V to 8 V.
        Result<SettingsUpdate> u = UpdateSettings(
            c, {Parsed("light_control_on_voltage=7"), Parsed("light_control_off_voltage=8")}, false, 1000);
        ASSERT_TRUE(u.ok()) << u.error().userText;
        EXPECT_TRUE(u.value().overridden.empty());
        EXPECT_EQ(ChangeLines(u.value().before, u.value().after),
                  (std::vector<std::string>{"light_control_on_voltage: 5 V -> 7 V",
                                            "light_control_off_voltage: 6 V -> 8 V"}));
    }
    {
        SCOPED_TRACE("forced: written, the rule reported");
        ScriptedController c;
        // With the rule override on, a capacity of 0 breaks battery_rated_capacity > 0 and is
        // still written. The broken rule comes back in overridden.
        Result<SettingsUpdate> u =
            UpdateSettings(c, {Parsed("battery_rated_capacity=0")}, UpdateOptions{false, true, 1000});
        ASSERT_TRUE(u.ok()) << u.error().userText;
        ASSERT_EQ(u.value().overridden.size(), 1u);
        EXPECT_EQ(u.value().overridden[0].rfind("battery_rated_capacity > 0: ", 0), 0u) << u.value().overridden[0];
        EXPECT_EQ(c.held.Get(SettingField::BatteryCapacity), 0u);
    }
    // ChangeLines lists only fields whose values differ between the two block sets. Here two
    // fields were set, so two lines come back, with on/off and hours as units.
    EXPECT_EQ(ChangeLines(Fixture(), [] {
                  SettingsBlocks b = Fixture();
                  b.Set(SettingField::Load2DelayOff, 5);
                  b.Set(SettingField::Mppt, 0);
                  return b;
              }()),
              (std::vector<std::string>{"mppt: on -> off", "load2_delay_off: 6 h -> 5 h"}));
}

// The control socket's raw blocks pass the same decode, range and rule checks as named values.
TEST(SettingsByName, ARawBlockIsCheckedAsANamedChangeAndKeepsReservedBitsAsRead) {
    const SettingsBlocks current = Fixture(); // every reserved bit set
    // Every case is checked against the fixture, whose reserved bits are all set. force is passed
    // through as CheckBlockWrite's override flag.
    auto write = [&](int block, std::vector<uint8_t> bytes, bool force = false) {
        return CheckBlockWrite(current, block, bytes, force);
    };
    {
        SCOPED_TRACE("all ones: 6553.5 V and 65535 Ah");
        // Sixteen 0xFF bytes decode to values beyond every range. The error text names capacity
        // with its dialog label.
        Result<SettingsBlocks> r = write(kBlockBattery, std::vector<uint8_t>(16, 0xFF));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, ErrorCode::BadInput);
        EXPECT_NE(r.error().userText.find("battery_rated_capacity: Battery Rated Capacity(Ah): please enter"),
                  std::string::npos)
            << r.error().userText;
    }
    {
        SCOPED_TRACE("values no named change could store");
        SettingsBlocks b = current;
        b.Set(SettingField::PeakLimitRotate, 101); // shown as 999, stored back as 100
        // Raw 101 decodes but no named value can store it, because 999 is stored as 100. The error
        // therefore names the stored value.
        EXPECT_NE(write(kBlockWind, {b.Block(kBlockWind), b.Block(kBlockWind) + 10}).error().userText.find(
                      "peak_limit_rotation_speed: stored value 101"),
                  std::string::npos);
        b = current;
        // Load mode 0 lies below the allowed 1 to 9, so the raw load block is refused.
        b.Set(SettingField::Load1Mode, 0);
        EXPECT_FALSE(write(kBlockLoad, {b.Block(kBlockLoad), b.Block(kBlockLoad) + 4}).ok());
    }
    {
        SCOPED_TRACE("a rule: refused, unless overridden");
        SettingsBlocks b = current;
        // 80 is 8 V, above the 6 V off point. Without the override the block is refused; with it
        // the block is accepted, and the returned blocks carry 80.
        b.Set(SettingField::LightControlOn, 80);
        const std::vector<uint8_t> bytes(b.Block(kBlockSolar), b.Block(kBlockSolar) + 3);
        Result<SettingsBlocks> r = write(kBlockSolar, bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().userText.find("light_control_on_voltage < light_control_off_voltage"), std::string::npos);
        ASSERT_TRUE(write(kBlockSolar, bytes, true).ok());
        EXPECT_EQ(write(kBlockSolar, bytes, true).value().Get(SettingField::LightControlOn), 80u);
    }
    {
        SCOPED_TRACE("a good block with its reserved bits cleared: written with them as read");
        // b starts from a default SettingsBlocks and gets every named field copied in. The result
        // must equal the fixture with only the changed field differing, so reserved bits come from
        // what was read, not from the written bytes.
        SettingsBlocks b;
        for (const SettingName& n : kSettingNames)
            b.Set(n.field, current.Get(n.field));
        b.Set(SettingField::LowVoltage, 110);
        b.Set(SettingField::MaxLimitVoltage, 40);
        for (int block : {kBlockBattery, kBlockWind}) {
            Result<SettingsBlocks> r = write(block, {b.Block(block), b.Block(block) + BlockSize(block)});
            ASSERT_TRUE(r.ok()) << r.error().userText;
            SettingsBlocks expected = current;
            expected.Set(block == kBlockBattery ? SettingField::LowVoltage : SettingField::MaxLimitVoltage,
                         block == kBlockBattery ? 110 : 40);
            EXPECT_EQ(r.value(), expected);
        }
    }
}

// A logger checks every block written through it on its own; a change whose end state keeps the
// rules is written in an order whose every step keeps them too.
TEST(SettingsByName, BlocksAreWrittenInAnOrderWhoseEveryStepKeepsTheRules) {
    ScriptedController c;
    // With checks on, the scripted controller refuses any single block whose write would leave the
    // held blocks breaking a rule. An update is then accepted only if each intermediate state
    // keeps the rules.
    c.checksWrites = true;
    const char* const battery24[] = {"max_limit_voltage=60",          "low_voltage_point=21.6",
                                     "low_voltage_recover_point=24.6", "full_voltage_point=28.8",
                                     "full_voltage_recover_point=27.2", "float_voltage_point=27.6",
                                     "overload_protect_voltage=21",    "overload_protect_recover_voltage=24"};
    std::vector<Assignment> to24;
    for (const char* t : battery24)
        to24.push_back(Parsed(t));
    // Raising to 24 V writes the wind block, which holds max_limit_voltage, and then the battery
    // block.
    Result<SettingsUpdate> up = UpdateSettings(c, to24, false, 1000);
    ASSERT_TRUE(up.ok()) << up.error().userText;
    EXPECT_EQ(up.value().changedBlocks, (std::vector<int>{kBlockWind, kBlockBattery}));

    // Back to 12 V: block 11 first would hold a 16 V limit under a 28.8 V full point.
    const SettingsBlocks twelve = Fixture();
    std::vector<Assignment> to12;
    for (const char* key : {"max_limit_voltage", "low_voltage_point", "low_voltage_recover_point", "full_voltage_point",
                            "full_voltage_recover_point", "float_voltage_point", "overload_protect_voltage",
                            "overload_protect_recover_voltage"}) {
        // Every value but the limit is the fixture's own shown text. The limit is set to 16
        // instead of the fixture's value, so both blocks change on the way down.
        const std::string value = key == std::string("max_limit_voltage") ? "16" : SettingText(twelve, *FindSetting(key));
        to12.push_back(Parsed(std::string(key) + "=" + value));
    }
    c.writes.clear();
    Result<SettingsUpdate> down = UpdateSettings(c, to12, false, 1000);
    ASSERT_TRUE(down.ok()) << down.error().userText;
    // On the way down the battery block goes first. overrideRules stays false, so no step needed
    // the override.
    EXPECT_EQ(down.value().changedBlocks, (std::vector<int>{kBlockBattery, kBlockWind}));
    ASSERT_EQ(c.writes.size(), 2u);
    EXPECT_EQ(c.writes[0].first, kBlockBattery);
    EXPECT_FALSE(c.overrideRules);
}

// The rules name settings as the command line and MQTT take them: every snake_case word of a rule's
// name is a setting's name, so a renamed setting cannot leave a rule's message pointing nowhere.
TEST(SettingsByName, TheRulesNameSettingsByTheirOwnNames) {
    // For each rule, the name is split on spaces. Every word containing an underscore must be a
    // known setting key, and those words are counted.
    for (const SettingRule& rule : kSettingRules) {
        const std::string name = rule.name;
        size_t words = 0;
        for (size_t at = 0; at < name.size();) {
            // find returns npos after the last space; taking the min with size makes the last word
            // run to the end of the name.
            const size_t end = std::min(name.find(' ', at), name.size());
            const std::string word = name.substr(at, end - at);
            if (word.find('_') != std::string::npos) {
                EXPECT_NE(FindSetting(word), nullptr) << rule.name;
                ++words;
            }
            // Skipping one past end steps over the space. After the last word, at goes past size
            // and the loop ends.
            at = end + 1;
        }
        // Only OneBattery rules may name no setting. Every other kind must name at least one.
        if (rule.kind != RuleKind::OneBattery)
            EXPECT_GE(words, 1u) << rule.name;
    }
}
