/*
 * Checks the translation between the four settings blocks held in a SettingsBlocks (11, 12, 13 and
 * 14, of 10, 3, 4 and 16 bytes) and the parameter editor's values and list selections.
 * DecodeSettings fills EditorValues and ListSelections from the blocks; EncodeSettings writes them
 * back into the same copy and keeps the bits it does not own. The tests pin down a hand-worked
 * byte image, the reserved bits, a round trip in which only the listed normalisations change
 * anything, and how ParseField turns typed text into a Decimal by field kind and range. They also
 * cover the refusal messages and which control id each range-table entry maps to.
 */
#include "core/params/ParamBlocks.h"
#include "desktop/resources/ParamDialogIds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace ambrevo;

namespace {

using Bytes = std::vector<uint8_t>;

// The byte vectors are expected to be exactly BlockSize long for their block, since Block reads
// that many bytes back.
SettingsBlocks MakeCopy(const Bytes& wind, const Bytes& solar, const Bytes& load, const Bytes& battery) {
    SettingsBlocks copy;
    copy.SetBlock(11, wind.data(), wind.size());
    copy.SetBlock(12, solar.data(), solar.size());
    copy.SetBlock(13, load.data(), load.size());
    copy.SetBlock(14, battery.data(), battery.size());
    return copy;
}

// Copies out exactly BlockSize(block) bytes from the block's start, so whole blocks can be
// compared with EXPECT_EQ.
Bytes BlockOf(const SettingsBlocks& copy, int block) {
    const uint8_t* p = copy.Block(block);
    return Bytes(p, p + BlockSize(block));
}

// One known set of values and the bytes they must give, worked out by hand from
// the block layout.
EditorValues KnownValues() {
    // Decimal fields are given in tenths: 255 is 25.5 and 5000 is 500.0. Rotation 570 is a
    // multiple of ten, so it survives being saved in tens.
    EditorValues v;
    v.magneticPoles = 4;
    v.maxLimitVoltage = 500;
    v.peakLimitRotate = 570;
    v.batteryCapacity = 200;
    v.boostStartVoltage = 300;
    v.autoDumpTime = 30;
    v.peakLimitCurrent = Decimal::FromTenths(255);
    v.lightControlOn = Decimal::FromTenths(50);
    v.lightControlOff = Decimal::FromTenths(99);
    v.lowVoltage = Decimal::FromTenths(105);
    v.lowVoltageRecover = Decimal::FromTenths(122);
    v.fullVoltage = Decimal::FromTenths(144);
    v.fullVoltageRecover = Decimal::FromTenths(136);
    v.floatVoltage = Decimal::FromTenths(138);
    v.overloadProtect = Decimal::FromTenths(5000);
    v.overloadProtectRecover = Decimal::FromTenths(7);
    return v;
}

ListSelections KnownLists() {
    // Every list is given a selection, so the comparison after a decode covers them all.
    ListSelections s{};
    s[int(ParamList::ManualBrake)] = 1;
    s[int(ParamList::WindCharge)] = 1;
    s[int(ParamList::Mppt)] = 0;
    s[int(ParamList::SolarCharge)] = 1;
    s[int(ParamList::Load1Mode)] = 3;
    s[int(ParamList::Load1Switch)] = 1;
    s[int(ParamList::Load1DelayOn)] = 5;
    s[int(ParamList::Load1DelayOff)] = 24;
    s[int(ParamList::Load2Mode)] = 8;
    s[int(ParamList::Load2Switch)] = 0;
    s[int(ParamList::Load2DelayOn)] = 0;
    s[int(ParamList::Load2DelayOff)] = 1;
    return s;
}

const Bytes kKnownWind = {0xF4, 0x05, 0xFF, 0x04, 0x39, 0x00, 0x2C, 0x01, 0x1E, 0x04};
const Bytes kKnownSolar = {0x32, 0x63, 0x01};
const Bytes kKnownLoad = {0xB4, 0x60, 0x09, 0x04};
const Bytes kKnownBattery = {0xC8, 0x00, 0x69, 0x00, 0x7A, 0x00, 0x90, 0x00,
                             0x88, 0x00, 0x8A, 0x00, 0x88, 0x13, 0x07, 0x00};

} // namespace

TEST(ParamBlocks, EncodesKnownValuesIntoTheDocumentedBitPositions) {
    EditorValues v = KnownValues();
    // Encoding into zeroed blocks means every set bit in the result comes from the values and
    // lists.
    SettingsBlocks copy = MakeCopy(Bytes(10, 0), Bytes(3, 0), Bytes(4, 0), Bytes(16, 0));
    EncodeSettings(v, KnownLists(), copy);
    EXPECT_EQ(BlockOf(copy, 11), kKnownWind);
    EXPECT_EQ(BlockOf(copy, 12), kKnownSolar);
    EXPECT_EQ(BlockOf(copy, 13), kKnownLoad);
    EXPECT_EQ(BlockOf(copy, 14), kKnownBattery);
}

TEST(ParamBlocks, DecodesKnownBytesIntoTheEditorValuesAndLists) {
    SettingsBlocks copy = MakeCopy(kKnownWind, kKnownSolar, kKnownLoad, kKnownBattery);
    EditorValues v;
    ListSelections lists = NoSelections();
    DecodeSettings(copy, v, lists);
    // Decoding the hand-worked bytes must give back exactly the values and selections that encode
    // into them.
    EXPECT_EQ(v, KnownValues());
    EXPECT_EQ(lists, KnownLists());
    EXPECT_EQ(FieldText(v, ParamField::PeakLimitCurrent), "25.5");
    // A whole number of tenths shows with no decimal (5000 tenths is "500"); otherwise one decimal
    // is shown ("0.7").
    EXPECT_EQ(FieldText(v, ParamField::OverloadProtect), "500");
    EXPECT_EQ(FieldText(v, ParamField::OverloadProtectRecover), "0.7");
}

TEST(ParamBlocks, ReservedBitsTravelBackUnchangedWhateverTheEdits) {
    // Every reserved bit set, and separately every reserved bit clear, with every
    // editable field then changed: only the named bits may move.
    struct Reserved {
        int block, offset;
        uint16_t mask;
    };
    // For each block and byte offset, a mask of bits no field owns. In block 12 the entry is a
    // single byte.
    const Reserved reserved[] = {
        {11, 0, 0xF800}, {11, 2, 0xF800}, {11, 4, 0xF800}, {11, 6, 0xFC00},
        {12, 2, 0x00FE}, {13, 0, 0x8000}, {13, 2, 0x8000},
    };
    for (bool set : {true, false}) {
        // First pass: the reserved bits set and nearly everything else clear. Second pass: the
        // reserved bits clear and everything else set. Block 14 has no reserved bits and is all
        // zeros or all ones.
        SettingsBlocks copy =
            set ? MakeCopy({0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x00, 0xFC, 0, 1}, {0, 0, 0xFE},
                           {0x01, 0x80, 0x01, 0x80}, Bytes(16, 0))
                : MakeCopy(Bytes(10, 0xFF), {0xFF, 0xFF, 0x01}, {0xFF, 0x7F, 0xFF, 0x7F}, Bytes(16, 0xFF));
        const SettingsBlocks before = copy;
        EditorValues v;
        ListSelections lists = NoSelections();
        DecodeSettings(copy, v, lists);
        v = KnownValues();
        lists = KnownLists();
        // KnownLists has MPPT off, so switching it on here changes a flag that shares a word with
        // reserved bits.
        lists[int(ParamList::Mppt)] = 1;
        EncodeSettings(v, lists, copy);
        for (const auto& r : reserved) {
            const auto word = [&](const SettingsBlocks& c) {
                const uint8_t* b = c.Block(r.block);
                // Blocks 11 and 13 are read as little-endian 16-bit words; block 12 is read one
                // byte at a time.
                return r.block == 12 ? uint16_t(b[r.offset]) : uint16_t(b[r.offset] | b[r.offset + 1] << 8);
            };
            EXPECT_EQ(word(copy) & r.mask, word(before) & r.mask)
                << (set ? "set" : "clear") << " block " << r.block << " offset " << r.offset;
        }
    }
}

TEST(ParamBlocks, DecodeThenEncodeWithoutEditsGivesTheBlocksBackExceptTheNormalisations) {
    // Random blocks; the expected result applies only the documented
    // normalisations: load mode 0 -> 9, delays above 24 -> 24, a rotation field
    // above 100 -> 100. Modes 10..15 with no previous selection keep their bits.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 2000; ++round) {
        SettingsBlocks copy;
        // Fills every byte of every block, reserved bits included, with random data.
        for (auto& b : copy.Bytes())
            b = static_cast<uint8_t>(rng());
        SettingsBlocks expected = copy;
        uint8_t* w = expected.Block(11);
        // The rotation field is bits 0-9 of the word at offset 4. A value above 100 becomes
        // exactly 100: low byte 100, bits 8-9 cleared, the rest of the high byte left alone.
        if (const unsigned rot = (w[4] | w[5] << 8) & 0x3FF; rot > 100) {
            w[4] = 100;
            w[5] = static_cast<uint8_t>(w[5] & ~0x03);
        }
        uint8_t* l = expected.Block(13);
        // Both load words hold a 4-bit mode and two 5-bit delays, at bits 5 and 10. Mode 0 becomes
        // 9 and a delay above 24 becomes 24; bit 4 and the top bit are left alone.
        for (int off : {0, 2}) {
            unsigned word = l[off] | l[off + 1] << 8;
            if ((word & 0xF) == 0)
                word |= 9;
            if (((word >> 5) & 0x1F) > 24)
                word = (word & ~(0x1Fu << 5)) | (24u << 5);
            if (((word >> 10) & 0x1F) > 24)
                word = (word & ~(0x1Fu << 10)) | (24u << 10);
            l[off] = static_cast<uint8_t>(word);
            l[off + 1] = static_cast<uint8_t>(word >> 8);
        }
        EditorValues v;
        ListSelections lists = NoSelections();
        DecodeSettings(copy, v, lists);
        EncodeSettings(v, lists, copy);
        // ASSERT stops at the first round that differs instead of reporting up to 2000 failures.
        ASSERT_EQ(copy, expected) << "round " << round;
    }
}

TEST(ParamBlocks, RotationIsShownInRpmCappedAt999AndSavedInTensRoundedDown) {
    struct Case {
        unsigned field; // raw bits 0-9 of word 4
        uint32_t shown; // decoded rpm
        uint32_t entry; // what the user then leaves or types
        unsigned saved; // raw field after encoding
        uint32_t shownAfter;
    };
    // Decode shows field*10 capped at 999, so fields 100, 101 and 1023 all show 999, and 999 saves
    // back as 100. Other entries are saved in tens rounded down: 995 saves as 99 and the editor
    // value becomes 990. An entry of 9 saves as 0.
    const Case cases[] = {
        {100, 999, 999, 100, 999}, {101, 999, 999, 100, 999}, {1023, 999, 999, 100, 999},
        {57, 570, 570, 57, 570},   {0, 0, 995, 99, 990},      {0, 0, 9, 0, 0},
    };
    for (const auto& c : cases) {
        SettingsBlocks copy;
        copy.Block(11)[4] = static_cast<uint8_t>(c.field & 0xFF);
        // Bit 10 of the word is the MPPT flag. It is ORed here with the field's upper two bits.
        copy.Block(11)[5] = static_cast<uint8_t>(0x04 | (c.field >> 8)); // MPPT on
        EditorValues v;
        ListSelections lists = NoSelections();
        DecodeSettings(copy, v, lists);
        EXPECT_EQ(v.peakLimitRotate, c.shown) << c.field;
        EXPECT_EQ(lists[int(ParamList::Mppt)], 1);
        v.peakLimitRotate = c.entry;
        EncodeSettings(v, lists, copy);
        EXPECT_EQ((copy.Block(11)[4] | copy.Block(11)[5] << 8) & 0x3FF, c.saved) << c.field << "/" << c.entry;
        EXPECT_EQ(v.peakLimitRotate, c.shownAfter) << c.entry;
    }
}

TEST(ParamBlocks, LoadModesAndDelaysAreNormalisedAsTheListsCanShowThem) {
    struct Case {
        uint16_t load1;
        int previousMode; // mode list selection before the decode
        int modeShown, delayOnShown, delayOffShown;
        uint16_t load1Saved;
    };
    const Case cases[] = {
        // mode 0 shows "9(Constant Off)" and goes back as 9
        {0x0010, kNoSelection, 8, 0, 0, 0x0019},
        // mode 12 leaves the list as it was; the shown mode is what goes back
        {0x000C, 2, 2, 0, 0, 0x0003},
        // ... and with nothing selected yet, the device's value is kept
        {0x000C, kNoSelection, kNoSelection, 0, 0, 0x000C},
        // delays of 31 show and save as 24, bit 15 stays
        {uint16_t(0x8000 | 31 << 10 | 31 << 5 | 5), kNoSelection, 4, 24, 24,
         uint16_t(0x8000 | 24 << 10 | 24 << 5 | 5)},
    };
    for (const auto& c : cases) {
        SettingsBlocks copy;
        copy.Block(13)[0] = static_cast<uint8_t>(c.load1);
        copy.Block(13)[1] = static_cast<uint8_t>(c.load1 >> 8);
        EditorValues v;
        ListSelections lists = NoSelections();
        lists[int(ParamList::Load1Mode)] = c.previousMode;
        DecodeSettings(copy, v, lists);
        EXPECT_EQ(lists[int(ParamList::Load1Mode)], c.modeShown) << std::hex << c.load1;
        EXPECT_EQ(lists[int(ParamList::Load1DelayOn)], c.delayOnShown) << std::hex << c.load1;
        EXPECT_EQ(lists[int(ParamList::Load1DelayOff)], c.delayOffShown) << std::hex << c.load1;
        EncodeSettings(v, lists, copy);
        EXPECT_EQ(copy.Block(13)[0] | copy.Block(13)[1] << 8, c.load1Saved) << std::hex << c.load1;
    }
    // The delay list has 25 entries, 0 to 24, which is why delays above 24 are capped.
    EXPECT_EQ(EntryText(ListKind::Mode, 8), "9(Constant Off)");
    EXPECT_EQ(EntryText(ListKind::Delay, 24), "24");
    EXPECT_EQ(EntryCount(ListKind::Delay), 25);
}

TEST(ParamBlocks, EveryDecimalFieldSavesWholeTenths) {
    struct Case {
        const char* typed;
        int64_t tenths;
    };
    // Digits after the tenths are dropped, not rounded: 12.25 and 12.29 both save as 122.
    const Case cases[] = {{"12.2", 122}, {"12.25", 122}, {"0.7", 7},     {"9.9", 99},
                          {"500", 5000}, {"0.1", 1},     {"12.29", 122}, {"3.3", 33}};
    for (const auto& r : kFieldRanges) {
        if (r.kind != FieldKind::Decimal)
            continue;
        for (const auto& c : cases) {
            if (c.tenths > static_cast<int64_t>(r.max * 10))
                continue; // 500 is not a light-control voltage
            const auto parsed = ParseField(r, c.typed);
            ASSERT_TRUE(parsed) << r.label << " " << c.typed;
            EditorValues v;
            // SetField stores the parsed Decimal. Encode saves it as whole tenths and decode turns
            // that count back into a Decimal.
            SetField(v, r.field, *parsed);
            SettingsBlocks copy;
            EncodeSettings(v, NoSelections(), copy);
            // Decode reads the raw count back as a decimal of that many tenths.
            EditorValues back;
            ListSelections lists = NoSelections();
            DecodeSettings(copy, back, lists);
            EXPECT_EQ(GetField(back, r.field), Decimal::FromTenths(c.tenths)) << r.label << " " << c.typed;
        }
    }
}

TEST(ParamBlocks, ValuesOutsideTheEditorRangeAreShownAsTheyCome) {
    SettingsBlocks copy;
    copy.Block(11)[0] = 0x20; // max limit voltage 800
    copy.Block(11)[1] = 0x03;
    copy.Block(11)[9] = 0;    // pole number 0
    copy.Block(14)[2] = 0xFF; // low voltage 6553.5
    copy.Block(14)[3] = 0xFF;
    EditorValues v;
    ListSelections lists = NoSelections();
    // Decode does no range test, so values the editor would refuse still show.
    DecodeSettings(copy, v, lists);
    EXPECT_EQ(FieldText(v, ParamField::MaxLimitVoltage), "800");
    EXPECT_EQ(FieldText(v, ParamField::MagneticPoles), "0");
    EXPECT_EQ(FieldText(v, ParamField::LowVoltage), "6553.5");
    // ... and the range test then refuses them as typed back.
    EXPECT_FALSE(ParseField(RangeOf(ParamField::MaxLimitVoltage), "800"));
    EXPECT_FALSE(ParseField(RangeOf(ParamField::MagneticPoles), "0"));
}

TEST(ParamBlocks, TypedNumbersFollowTheFieldKindAndRange) {
    struct Case {
        ParamField field;
        const char* text;
        std::optional<int64_t> micros;
    };
    // Micros are millionths: 12 is 12'000'000 and 9.9 is 9'900'000.
    const Case cases[] = {
        {ParamField::MagneticPoles, "12", 12'000'000},
        {ParamField::MagneticPoles, "  7\t", 7'000'000},
        {ParamField::MagneticPoles, "007", 7'000'000},
        {ParamField::MagneticPoles, "0", std::nullopt},   // below 1
        {ParamField::MagneticPoles, "101", std::nullopt}, // above 100
        {ParamField::MagneticPoles, "+5", std::nullopt},  // no sign on an unsigned field
        {ParamField::MagneticPoles, "-5", std::nullopt},
        {ParamField::MagneticPoles, "5.0", std::nullopt}, // whole numbers only
        {ParamField::MagneticPoles, "", std::nullopt},
        {ParamField::MagneticPoles, "   ", std::nullopt},
        {ParamField::MagneticPoles, "1 2", std::nullopt},
        {ParamField::MagneticPoles, "0x10", std::nullopt},
        {ParamField::MagneticPoles, "99999999999999999999999", std::nullopt},
        {ParamField::BoostStartVoltage, "+500", 500'000'000},
        {ParamField::BoostStartVoltage, "-0", 0},
        {ParamField::BoostStartVoltage, "-1", std::nullopt}, // parses, but below 0
        {ParamField::BoostStartVoltage, "501", std::nullopt},
        {ParamField::BoostStartVoltage, "1e2", std::nullopt},
        {ParamField::LightControlOn, "9.9", 9'900'000},
        {ParamField::LightControlOn, " .5 ", 500'000},
        {ParamField::LightControlOn, "5.", 5'000'000},
        {ParamField::LightControlOn, "9.91", std::nullopt},
        {ParamField::LightControlOn, "9.90000001", std::nullopt}, // beyond the sixth decimal still counts
        {ParamField::LightControlOn, "9.90000000", 9'900'000},
        {ParamField::LightControlOn, "-0.0", 0},
        {ParamField::LightControlOn, "-0.0000001", std::nullopt},
        {ParamField::LightControlOn, ".", std::nullopt},
        {ParamField::LightControlOn, "1.2.3", std::nullopt},
        {ParamField::LightControlOn, "1,5", std::nullopt},
        {ParamField::LowVoltage, "500", 500'000'000},
        {ParamField::LowVoltage, "600", std::nullopt},
        {ParamField::LowVoltage, "12.1999999", 12'199'999},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseField(RangeOf(c.field), c.text);
        ASSERT_EQ(parsed.has_value(), c.micros.has_value())
            << RangeOf(c.field).label << " '" << c.text << "'";
        if (parsed) {
            EXPECT_EQ(parsed->Micros(), *c.micros) << c.text;
        }
    }
    EXPECT_EQ(Decimal::FromMicros(12'199'999).WholeTenths(), 121);
}

// Text from outside (an edit box, a command line, an MQTT payload) that once overflowed the
// arithmetic or slipped a wrapped value past the range test: refused by every field, whatever its
// kind. Run under the sanitizer build, an overflow here is a failure of its own.
TEST(ParamBlocks, HugeSignedOrOddlyWrittenNumbersAreRefusedByEveryField) {
    const char* const texts[] = {
        "9999999999999",                   // 13 digits
        "10000000000000000000000000",      // past int64_t
        "-9999999999999.0000001",          // wrapped and negated once
        "-9999999999999",                  //
        "+9999999999999",                  //
        "  9999999999999  ",               //
        "\t-9223372036854775808",          // INT64_MIN as text
        "9223372036854775807",             // INT64_MAX as text
        "18446744073709551616",            // 2^64
        "1000001",                         // just past the growth cap
        "500.00000000000000000000000001",  // long fraction just above the top of a 0-500 range
        "999.0000000000000000000000000001", // ... and of a 0-999 range
        "-0.0000000000000000000001",       // the smallest negative
        "-1",                              //
        "1e3",                             // exponents
        "1E2",                             //
        "5e-1",                            //
        "++5",                             //
        "+-5",                             //
        "- 5",                             //
        "5 .5",                            //
        "0x1F4",                           //
        "nan",                             //
        "inf",                             //
        "",                                //
        " ",                               //
    };
    // Every field in the range table, whatever its kind, must refuse every one of these texts.
    for (const FieldRange& r : kFieldRanges)
        for (const char* text : texts)
            EXPECT_FALSE(ParseField(r, text)) << r.label << " '" << text << "'";
    // The same digits inside the range still parse: the cap refuses size, not form.
    EXPECT_EQ(ParseField(RangeOf(ParamField::LowVoltage), "0000000000000012.50000000000000")->Micros(), 12'500'000);
    EXPECT_EQ(ParseField(RangeOf(ParamField::BatteryCapacity), "000000000000999")->Micros(), 999'000'000);
}

TEST(ParamBlocks, RefusalMessagesNameTheBoxTheKindAndTheRange) {
    // An unsigned whole field says "without a sign"; a signed whole field leaves that out; a
    // decimal field asks for "a number".
    EXPECT_EQ(FieldMessage(RangeOf(ParamField::MagneticPoles)),
              "Magnetic Pole Number: please enter a whole number without a sign from 1 to 100.");
    EXPECT_EQ(FieldMessage(RangeOf(ParamField::AutoDumpTime)),
              "Auto Dump Time (min): please enter a whole number from 0 to 99.");
    EXPECT_EQ(FieldMessage(RangeOf(ParamField::LightControlOff)),
              "Light- Control Off (V): please enter a number from 0 to 9.9.");
}

TEST(ParamBlocks, RangeTableFollowsTheDataExchangeOrder) {
    // For each entry of kFieldRanges in table order, the expected control id in the editor's field
    // map.
    const int order[] = {1068, 1070, 1072, 1074, 1076, 1078, 1081, 1089,
                         1090, 1096, 1095, 1091, 1098, 1094, 1092, 1093};
    for (int i = 0; i < kFieldCount; ++i) {
        EXPECT_EQ(res::kParamEditorControls.fields[static_cast<int>(kFieldRanges[i].field)], order[i]);
        // RangeOf must return the table entry itself, not an equal copy, which is why addresses
        // are compared.
        EXPECT_EQ(&RangeOf(kFieldRanges[i].field), &kFieldRanges[i]);
    }
    // The lists have their own map, checked here through one entry.
    EXPECT_EQ(res::kParamEditorControls.lists[static_cast<int>(ParamList::Load1DelayOff)], 1080);
}
