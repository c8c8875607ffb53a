#pragma once
// The values the parameters dialog edits, the controls that show them (by name:
// the window maps them to its own control ids), and the two conversions between
// them and the controller's four settings blocks (whose layout is in
// DeviceBlocks.h). Everything here is pure data and pure functions.
#include "core/common/DeviceBlocks.h"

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
    static constexpr Decimal FromWhole(int64_t units) { return Decimal(units * kScale); }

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
    const char* label;    // the text of the label beside the edit box
    SettingField setting; // where the value lives: Decimal fields in tenths, the rotation in 10 rpm
};

// Validation walks this table top to bottom and stops at the first failure, so
// the order is the order in which the dialog reports problems.
inline constexpr std::array<FieldRange, kFieldCount> kFieldRanges = {{
    {ParamField::MagneticPoles, FieldKind::Unsigned, 1, 100, "Magnetic Pole Number",
     SettingField::MagneticPoles},
    {ParamField::MaxLimitVoltage, FieldKind::Unsigned, 0, 500, "Max Limit Voltage (V)",
     SettingField::MaxLimitVoltage},
    {ParamField::PeakLimitRotate, FieldKind::Unsigned, 0, 999, "Peak Limit Rotate (rpm)",
     SettingField::PeakLimitRotate},
    {ParamField::LightControlOn, FieldKind::Decimal, 0, 9.9, "Light- Control On (V)",
     SettingField::LightControlOn},
    {ParamField::LightControlOff, FieldKind::Decimal, 0, 9.9, "Light- Control Off (V)",
     SettingField::LightControlOff},
    {ParamField::BatteryCapacity, FieldKind::Unsigned, 0, 999, "Battery Rated Capacity(Ah)",
     SettingField::BatteryCapacity},
    {ParamField::PeakLimitCurrent, FieldKind::Decimal, 0, 50, "Peak Limit Current (A)",
     SettingField::PeakLimitCurrent},
    {ParamField::BoostStartVoltage, FieldKind::Signed, 0, 500, "Boost Start Voltage (V)",
     SettingField::BoostStartVoltage},
    {ParamField::AutoDumpTime, FieldKind::Signed, 0, 99, "Auto Dump Time (min)", SettingField::AutoDumpTime},
    {ParamField::LowVoltage, FieldKind::Decimal, 0, 500, "Low.V Point(V)", SettingField::LowVoltage},
    {ParamField::LowVoltageRecover, FieldKind::Decimal, 0, 500, "Low.V Recover Point(V)",
     SettingField::LowVoltageRecover},
    {ParamField::OverloadProtect, FieldKind::Decimal, 0, 500, "OverLoad Protect(V)",
     SettingField::OverloadProtect},
    {ParamField::OverloadProtectRecover, FieldKind::Decimal, 0, 500, "OverLoad Protect Recover(V)",
     SettingField::OverloadProtectRecover},
    {ParamField::FullVoltage, FieldKind::Decimal, 0, 500, "Full.V Point(V)", SettingField::FullVoltage},
    {ParamField::FloatVoltage, FieldKind::Decimal, 0, 500, "Float.V Point(V)", SettingField::FloatVoltage},
    {ParamField::FullVoltageRecover, FieldKind::Decimal, 0, 500, "Full.V Recover Point(V)",
     SettingField::FullVoltageRecover},
}};

// Row of the table for a field.
const FieldRange& RangeOf(ParamField field);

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
    const char* label;
    SettingField setting; // the entry index is the value, a mode's value is index + 1
};

inline constexpr std::array<ListInfo, kListCount> kLists = {{
    {ParamList::ManualBrake, ListKind::Switch, "Manual Brake (On/Off)", SettingField::ManualBrake},
    {ParamList::WindCharge, ListKind::Switch, "Charge Switch (On/Off) ", SettingField::WindCharge},
    {ParamList::Mppt, ListKind::Switch, "MPPT (On/Off)", SettingField::Mppt},
    {ParamList::SolarCharge, ListKind::Switch, "Charge Switch (On/Off ) ", SettingField::SolarCharge},
    {ParamList::Load1Mode, ListKind::Mode, "Load 1 Output Mode ", SettingField::Load1Mode},
    {ParamList::Load1Switch, ListKind::Switch, "Load 1 Output (On/Off) ", SettingField::Load1Switch},
    {ParamList::Load1DelayOn, ListKind::Delay, "Load 1 Delay To Turn On (H)", SettingField::Load1DelayOn},
    {ParamList::Load1DelayOff, ListKind::Delay, "Load 1 Delay To Turn Off (H)", SettingField::Load1DelayOff},
    {ParamList::Load2Mode, ListKind::Mode, "Load 2 Output Mode", SettingField::Load2Mode},
    {ParamList::Load2Switch, ListKind::Switch, "Load 2 Output (On/Off) ", SettingField::Load2Switch},
    {ParamList::Load2DelayOn, ListKind::Delay, "Load 2 Delay To Turn On (H)", SettingField::Load2DelayOn},
    {ParamList::Load2DelayOff, ListKind::Delay, "Load 2 Delay To Turn Off (H)", SettingField::Load2DelayOff},
}};

// The dialog's row for a setting: its edit box's range (nullptr for a list), its list (nullptr for an
// edit box).
inline const FieldRange* FindFieldRange(SettingField setting) {
    for (const FieldRange& r : kFieldRanges)
        if (r.setting == setting)
            return &r;
    return nullptr;
}
inline const ListInfo* FindListInfo(SettingField setting) {
    for (const ListInfo& l : kLists)
        if (l.setting == setting)
            return &l;
    return nullptr;
}

const ListInfo& InfoOf(ParamList list);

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
    BlockId block;
};
inline constexpr std::array<ParamGroup, 4> kGroups = {{
    {"Wind", kBlockWind},
    {"Load", kBlockLoad},
    {"Battery", kBlockBattery},
    {"Solar", kBlockSolar},
}};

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
void DecodeSettings(SettingsBlocks& copy, EditorValues& values, ListSelections& lists);

// Editor to blocks, all four in one pass, replacing only the fields the editor
// shows. Rounds the rotation speed to what was stored (995 -> 990), which is why
// the values are not const. Relies on validated values and checks nothing itself.
// A list without a selection leaves its bits in the copy as they were.
void EncodeSettings(EditorValues& values, const ListSelections& lists, SettingsBlocks& copy);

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
