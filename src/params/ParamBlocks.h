#pragma once
// The controller's four settings blocks (wind 11, solar 12, load 13, battery 14):
// the editor's copy of their bytes, the values the parameters dialog edits, and the
// two conversions between them. Everything here is pure data and pure functions.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrevo {

// ---------------------------------------------------------------------------
// Decimal editor values

// A decimal editor value kept exactly, in millionths. A value decoded from a raw
// count of tenths n therefore saves back as n whatever arithmetic touched it, and
// "whole tenths" is an exact truncation (12.2 -> 122, 12.25 -> 122, never 121).
class Decimal {
public:
    static constexpr int64_t kScale = 1'000'000;

    constexpr Decimal() = default;
    static constexpr Decimal FromMicros(int64_t micros) { return Decimal(micros); }
    static constexpr Decimal FromTenths(int64_t tenths) { return Decimal(tenths * (kScale / 10)); }

    constexpr int64_t Micros() const { return micros_; }
    // Number of complete tenths, truncated toward zero.
    constexpr int64_t WholeTenths() const { return micros_ / (kScale / 10); }
    // As an edit box shows it: at most six significant digits, no trailing zeros ("12.2", "50", "0").
    std::string Text() const;

    friend constexpr bool operator==(Decimal a, Decimal b) { return a.micros_ == b.micros_; }

private:
    constexpr explicit Decimal(int64_t micros) : micros_(micros) {}
    int64_t micros_ = 0;
};

// ---------------------------------------------------------------------------
// The range table: one row per edit box, in the dialog's data-exchange order

enum class FieldKind { Unsigned, Signed, Decimal };

enum class ParamField {
    MagneticPoles,
    MaxLimitVoltage,
    PeakLimitRotate,
    LightControlOn,
    LightControlOff,
    BatteryCapacity,
    PeakLimitCurrent,
    BoostStartVoltage,
    AutoDumpTime,
    LowVoltage,
    LowVoltageRecover,
    OverloadProtect,
    OverloadProtectRecover,
    FullVoltage,
    FloatVoltage,
    FullVoltageRecover,
};
constexpr int kFieldCount = 16;

struct FieldRange {
    ParamField field;
    FieldKind kind;
    double min;
    double max;
    int controlId;
    const char* label; // the text of the label beside the edit box
};

// Validation walks this table top to bottom and stops at the first failure, so
// the order is the order in which the dialog reports problems.
inline constexpr std::array<FieldRange, kFieldCount> kFieldRanges = {{
    {ParamField::MagneticPoles, FieldKind::Unsigned, 1, 100, 1068, "Magnetic Pole Number"},
    {ParamField::MaxLimitVoltage, FieldKind::Unsigned, 0, 500, 1070, "Max Limit Voltage (V)"},
    {ParamField::PeakLimitRotate, FieldKind::Unsigned, 0, 999, 1072, "Peak Limit Rotate (rpm)"},
    {ParamField::LightControlOn, FieldKind::Decimal, 0, 9.9, 1074, "Light- Control On (V)"},
    {ParamField::LightControlOff, FieldKind::Decimal, 0, 9.9, 1076, "Light- Control Off (V)"},
    {ParamField::BatteryCapacity, FieldKind::Unsigned, 0, 999, 1078, "Battery Rated Capacity(Ah)"},
    {ParamField::PeakLimitCurrent, FieldKind::Decimal, 0, 50, 1081, "Peak Limit Current (A)"},
    {ParamField::BoostStartVoltage, FieldKind::Signed, 0, 500, 1089, "Boost Start Voltage (V)"},
    {ParamField::AutoDumpTime, FieldKind::Signed, 0, 99, 1090, "Auto Dump Time (min)"},
    {ParamField::LowVoltage, FieldKind::Decimal, 0, 500, 1096, "Low.V Point(V)"},
    {ParamField::LowVoltageRecover, FieldKind::Decimal, 0, 500, 1095, "Low.V Recover Point(V)"},
    {ParamField::OverloadProtect, FieldKind::Decimal, 0, 500, 1091, "OverLoad Protect(V)"},
    {ParamField::OverloadProtectRecover, FieldKind::Decimal, 0, 500, 1098, "OverLoad Protect Recover(V)"},
    {ParamField::FullVoltage, FieldKind::Decimal, 0, 500, 1094, "Full.V Point(V)"},
    {ParamField::FloatVoltage, FieldKind::Decimal, 0, 500, 1092, "Float.V Point(V)"},
    {ParamField::FullVoltageRecover, FieldKind::Decimal, 0, 500, 1093, "Full.V Recover Point(V)"},
}};

// Row of the table for a field or an edit box id; nullptr for an unknown id.
const FieldRange& RangeOf(ParamField field);
const FieldRange* RangeForControl(int controlId);

// ---------------------------------------------------------------------------
// Drop-down lists

enum class ParamList {
    ManualBrake,
    WindCharge,
    Mppt,
    SolarCharge,
    Load1Mode,
    Load1Switch,
    Load1DelayOn,
    Load1DelayOff,
    Load2Mode,
    Load2Switch,
    Load2DelayOn,
    Load2DelayOff,
};
constexpr int kListCount = 12;
constexpr int kNoSelection = -1;

enum class ListKind { Switch, Mode, Delay };

struct ListInfo {
    ParamList list;
    ListKind kind;
    int controlId;
    const char* label;
};

inline constexpr std::array<ListInfo, kListCount> kLists = {{
    {ParamList::ManualBrake, ListKind::Switch, 1069, "Manual Brake (On/Off)"},
    {ParamList::WindCharge, ListKind::Switch, 1071, "Charge Switch (On/Off) "},
    {ParamList::Mppt, ListKind::Switch, 1073, "MPPT (On/Off)"},
    {ParamList::SolarCharge, ListKind::Switch, 1075, "Charge Switch (On/Off ) "},
    {ParamList::Load1Mode, ListKind::Mode, 1088, "Load 1 Output Mode "},
    {ParamList::Load1Switch, ListKind::Switch, 1086, "Load 1 Output (On/Off) "},
    {ParamList::Load1DelayOn, ListKind::Delay, 1087, "Load 1 Delay To Turn On (H)"},
    {ParamList::Load1DelayOff, ListKind::Delay, 1080, "Load 1 Delay To Turn Off (H)"},
    {ParamList::Load2Mode, ListKind::Mode, 1085, "Load 2 Output Mode"},
    {ParamList::Load2Switch, ListKind::Switch, 1082, "Load 2 Output (On/Off) "},
    {ParamList::Load2DelayOn, ListKind::Delay, 1083, "Load 2 Delay To Turn On (H)"},
    {ParamList::Load2DelayOff, ListKind::Delay, 1084, "Load 2 Delay To Turn Off (H)"},
}};

const ListInfo& InfoOf(ParamList list);
const ListInfo* ListForControl(int controlId);

// List entries, in list order: the index of an entry is what the block stores
// (a switch bit, mode - 1, hours).
inline constexpr std::array<const char*, 2> kSwitchTexts = {"OFF", "ON"};
inline constexpr std::array<const char*, 9> kModeTexts = {
    "1(L-On and L-Off)",   "2(L-On and T-Off)",   "3(T-On and T-Off)",
    "4(Constant On)",      "5(H-L-On and L-Off)", "6(H- L-On and T-Off)",
    "7(H-T-On and T-Off)", "8(H-Constant On)",    "9(Constant Off)",
};
constexpr int kDelayEntries = 25; // "0" to "24"
constexpr int kMaxDelayHours = 24;

// Entry count and entry text of a list kind.
int EntryCount(ListKind kind);
std::string EntryText(ListKind kind, int index);

// ---------------------------------------------------------------------------
// Dialog layout facts the adapter and the editor share

struct ParamGroup {
    const char* title;
    int block;      // 11..14
    int saveButton; // its "SAVE" button id
};
inline constexpr std::array<ParamGroup, 4> kGroups = {{
    {"Wind", 11, 1203},
    {"Load", 13, 1204},
    {"Battery", 14, 1205},
    {"Solar", 12, 1206},
}};

constexpr int kButtonSaveWind = 1203;
constexpr int kButtonSaveLoad = 1204;
constexpr int kButtonSaveBattery = 1205;
constexpr int kButtonSaveSolar = 1206;
constexpr int kButtonOneKeyRecover = 1207;
constexpr int kButtonClearTotalPower = 1208;
constexpr int kButtonAllSave = 1058;
constexpr int kButtonClose = 2;
constexpr int kControlBatteryGauge = 1079;
constexpr int kControlLevelLabel = 1077;

// ---------------------------------------------------------------------------
// The settings copy

// The four blocks in block order, 10 + 3 + 4 + 16 = 33 bytes. The bytes of a block
// in the copy are exactly the payload of the write request for that block.
class SettingsCopy {
public:
    static constexpr size_t kSize = 33;

    // Same content as a device link that has not heard from the controller yet:
    // pole number 1, both load modes 1, everything else 0.
    SettingsCopy();

    // Offset of a settings block (11..14) in the copy, or -1.
    static constexpr int Offset(int block) {
        switch (block) {
        case 11:
            return 0;
        case 12:
            return 10;
        case 13:
            return 13;
        case 14:
            return 17;
        default:
            return -1;
        }
    }

    // Replaces the start of a block with up to its size of the given bytes; a
    // short block leaves the remaining bytes as they were. Unknown types are ignored.
    void SetBlock(int block, const uint8_t* bytes, size_t n);
    // Pointer to a block's bytes (its size is BlockSize(block)); nullptr for unknown types.
    const uint8_t* Block(int block) const;
    uint8_t* Block(int block);

    const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
    std::array<uint8_t, kSize>& Bytes() { return bytes_; }

    friend bool operator==(const SettingsCopy&, const SettingsCopy&) = default;

private:
    std::array<uint8_t, kSize> bytes_{};
};

// ---------------------------------------------------------------------------
// Editor values

struct EditorValues {
    // Before any block has been read the pole number is 1 and every other number 0.
    uint32_t magneticPoles = 1;
    uint32_t maxLimitVoltage = 0;  // V
    uint32_t peakLimitRotate = 0;  // rpm
    uint32_t batteryCapacity = 0;  // Ah
    int32_t boostStartVoltage = 0; // V
    int32_t autoDumpTime = 0;      // min
    Decimal peakLimitCurrent;      // A
    Decimal lightControlOn;        // V
    Decimal lightControlOff;       // V
    Decimal lowVoltage;            // V, the seven battery voltages in table order
    Decimal lowVoltageRecover;
    Decimal fullVoltage;
    Decimal fullVoltageRecover;
    Decimal floatVoltage;
    Decimal overloadProtect;
    Decimal overloadProtectRecover;

    friend bool operator==(const EditorValues&, const EditorValues&) = default;
};

// Any editor value as millionths (integers are scaled too), so validation can
// treat the sixteen fields uniformly through the range table.
Decimal GetField(const EditorValues& values, ParamField field);
// Stores a value that has passed the field's range test.
void SetField(EditorValues& values, ParamField field, Decimal value);

// The text an edit box shows for a field.
std::string FieldText(const EditorValues& values, ParamField field);

// List selections, indexed by ParamList; kNoSelection until a read sets them.
using ListSelections = std::array<int, kListCount>;
inline ListSelections NoSelections() {
    ListSelections s;
    s.fill(kNoSelection);
    return s;
}

// ---------------------------------------------------------------------------
// Conversions

// Blocks to editor, all four in one pass. Also normalises the copy: a load mode
// of 0 becomes 9 and a delay above 24 becomes 24. A load mode of 10..15 leaves
// that mode list's selection as it was.
void DecodeSettings(SettingsCopy& copy, EditorValues& values, ListSelections& lists);

// Editor to blocks, all four in one pass, replacing only the fields the editor
// shows. Rounds the rotation speed to what was stored (995 -> 990), which is why
// the values are not const. Relies on validated values and checks nothing itself.
// A list without a selection leaves its bits in the copy as they were.
void EncodeSettings(EditorValues& values, const ListSelections& lists, SettingsCopy& copy);

// ---------------------------------------------------------------------------
// Typed numbers

// Parses what a user types into an edit box (English locale): surrounding blanks,
// a sign only where the field is signed (Signed and Decimal kinds), digits, one
// decimal point for Decimal fields. Returns the value if it parses and lies in
// the field's range, else nullopt.
std::optional<Decimal> ParseField(const FieldRange& range, std::string_view text);

// The message shown when a field's text is refused: names the box, the kind of
// number expected and the allowed range.
std::string FieldMessage(const FieldRange& range);

} // namespace ambrevo
