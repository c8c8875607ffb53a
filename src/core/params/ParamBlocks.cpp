/*
 * Converts between the raw words of the controller's settings blocks and the dialog's editor
 * values, and checks what the user types. DecodeSettings walks the range table and turns each raw
 * word into an editor value through FromRaw and SetField. It then walks the list table and turns
 * each list word into a selection. EncodeSettings walks the same two tables the other way, using
 * ToRaw and, for modes, selection + 1. ParseField turns typed text into a Decimal held in
 * millionths, checked against a range row, and FieldMessage gives the text shown when that check
 * refuses it.
 */
#include "core/params/ParamBlocks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ambrevo {
namespace {

// Returns a reference into the selections array, indexed by the ParamList value, so that callers
// can assign the selection through it.
int& Sel(ListSelections& lists, ParamList list) {
    return lists[static_cast<int>(list)];
}

// The block counts the rotation in 10 rpm; 100 or more (1000 rpm and up) is
// shown as the largest entry the box accepts, and saving 999 sends 100 back.
constexpr uint32_t kRotateUnit = 10;
constexpr uint32_t kRotateShownMax = 999;
constexpr uint32_t kRotateSavedForMax = 100;

// This is 9, so the controller's mode 9 maps to the last list index, 8.
constexpr uint32_t kModeCount = static_cast<uint32_t>(kModeTexts.size());

// For example, rotation raw 45 becomes 450 rpm, and raw 100 becomes 1000, which is shown as 999. A
// Decimal field's raw 122 becomes 12.2 (122 × 100000 micros), and any other field's raw word
// becomes that many whole units.
Decimal FromRaw(const FieldRange& r, uint32_t raw) {
    if (r.field == ParamField::PeakLimitRotate) {
        const uint32_t rpm = raw * kRotateUnit;
        return Decimal::FromWhole(rpm > kRotateShownMax ? kRotateShownMax : rpm);
    }
    return r.kind == FieldKind::Decimal ? Decimal::FromTenths(raw) : Decimal::FromWhole(raw);
}

// What the block stores for a field. Saving rounds the rotation down to what the
// block can hold and the editor shows the rounded value from then on.
uint32_t ToRaw(const FieldRange& r, EditorValues& v) {
    // Saving 999 sends exactly 100. Any other speed is cut to a multiple of 10 in the editor as
    // well: 995 becomes 990 and is sent as raw 99.
    if (r.field == ParamField::PeakLimitRotate) {
        if (v.peakLimitRotate == kRotateShownMax)
            return kRotateSavedForMax;
        v.peakLimitRotate -= v.peakLimitRotate % kRotateUnit;
        return v.peakLimitRotate / kRotateUnit;
    }
    const Decimal value = GetField(v, r.field);
    // Decimal fields are sent as whole tenths, truncated (12.25 becomes 122). Integer fields are
    // sent as their whole units, taken back out of millionths.
    const int64_t raw = r.kind == FieldKind::Decimal ? value.WholeTenths() : value.Micros() / Decimal::kScale;
    return static_cast<uint32_t>(raw);
}

// Rounds to the nearest millionth, so a table limit like 9.9 becomes exactly 9900000 even though
// the double is not exact.
int64_t ToMicros(double units) {
    return std::llround(units * static_cast<double>(Decimal::kScale));
}

// %g drops trailing zeros, so the limits read "9.9" and "500".
std::string FormatLimit(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

std::string Decimal::Text() const {
    char buf[32];
    // Six significant digits: 12.2 prints as "12.2" and 50 prints as "50".
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(micros_) / static_cast<double>(kScale));
    if (std::strcmp(buf, "-0") == 0)
        return "0";
    return buf;
}

// A linear search over the sixteen rows, falling back to the first row if no row matches.
const FieldRange& RangeOf(ParamField field) {
    for (const auto& r : kFieldRanges)
        if (r.field == field)
            return r;
    return kFieldRanges[0]; // unreachable: every field has a row
}

// Indexes kLists by the enum value, which works because the table's rows are listed in ParamList
// order.
const ListInfo& InfoOf(ParamList list) {
    return kLists[static_cast<int>(list)];
}

// A switch list has 2 entries, a mode list 9 and a delay list 25.
int EntryCount(ListKind kind) {
    switch (kind) {
    case ListKind::Switch:
        return static_cast<int>(kSwitchTexts.size());
    case ListKind::Mode:
        return static_cast<int>(kModeTexts.size());
    case ListKind::Delay:
        return kDelayEntries;
    }
    return 0;
}

// An index out of range, kNoSelection included, gives an empty string. A delay entry's text is its
// hour count, "0" to "24".
std::string EntryText(ListKind kind, int index) {
    if (index < 0 || index >= EntryCount(kind))
        return {};
    switch (kind) {
    case ListKind::Switch:
        return kSwitchTexts[index];
    case ListKind::Mode:
        return kModeTexts[index];
    case ListKind::Delay:
        return std::to_string(index);
    }
    return {};
}

// ---------------------------------------------------------------------------

Decimal GetField(const EditorValues& v, ParamField field) {
    // Integer fields are scaled to millionths: 450 rpm becomes 450000000 micros.
    const auto whole = [](int64_t n) { return Decimal::FromWhole(n); };
    switch (field) {
    case ParamField::MagneticPoles:
        return whole(v.magneticPoles);
    case ParamField::MaxLimitVoltage:
        return whole(v.maxLimitVoltage);
    case ParamField::PeakLimitRotate:
        return whole(v.peakLimitRotate);
    case ParamField::LightControlOn:
        return v.lightControlOn;
    case ParamField::LightControlOff:
        return v.lightControlOff;
    case ParamField::BatteryCapacity:
        return whole(v.batteryCapacity);
    case ParamField::PeakLimitCurrent:
        return v.peakLimitCurrent;
    case ParamField::BoostStartVoltage:
        return whole(v.boostStartVoltage);
    case ParamField::AutoDumpTime:
        return whole(v.autoDumpTime);
    case ParamField::LowVoltage:
        return v.lowVoltage;
    case ParamField::LowVoltageRecover:
        return v.lowVoltageRecover;
    case ParamField::OverloadProtect:
        return v.overloadProtect;
    case ParamField::OverloadProtectRecover:
        return v.overloadProtectRecover;
    case ParamField::FullVoltage:
        return v.fullVoltage;
    case ParamField::FloatVoltage:
        return v.floatVoltage;
    case ParamField::FullVoltageRecover:
        return v.fullVoltageRecover;
    }
    return {};
}

void SetField(EditorValues& v, ParamField field, Decimal value) {
    // The whole part is truncated toward zero. Integer fields never carry a fraction here, because
    // ParseField reads a decimal point only for Decimal fields.
    const int64_t whole = value.Micros() / Decimal::kScale;
    switch (field) {
    case ParamField::MagneticPoles:
        v.magneticPoles = static_cast<uint32_t>(whole);
        break;
    case ParamField::MaxLimitVoltage:
        v.maxLimitVoltage = static_cast<uint32_t>(whole);
        break;
    case ParamField::PeakLimitRotate:
        v.peakLimitRotate = static_cast<uint32_t>(whole);
        break;
    case ParamField::LightControlOn:
        v.lightControlOn = value;
        break;
    case ParamField::LightControlOff:
        v.lightControlOff = value;
        break;
    case ParamField::BatteryCapacity:
        v.batteryCapacity = static_cast<uint32_t>(whole);
        break;
    case ParamField::PeakLimitCurrent:
        v.peakLimitCurrent = value;
        break;
    case ParamField::BoostStartVoltage:
        v.boostStartVoltage = static_cast<int32_t>(whole);
        break;
    case ParamField::AutoDumpTime:
        v.autoDumpTime = static_cast<int32_t>(whole);
        break;
    case ParamField::LowVoltage:
        v.lowVoltage = value;
        break;
    case ParamField::LowVoltageRecover:
        v.lowVoltageRecover = value;
        break;
    case ParamField::OverloadProtect:
        v.overloadProtect = value;
        break;
    case ParamField::OverloadProtectRecover:
        v.overloadProtectRecover = value;
        break;
    case ParamField::FullVoltage:
        v.fullVoltage = value;
        break;
    case ParamField::FloatVoltage:
        v.floatVoltage = value;
        break;
    case ParamField::FullVoltageRecover:
        v.fullVoltageRecover = value;
        break;
    }
}

// Integer fields are printed straight from their stored integer. Decimal fields go through
// Decimal::Text.
std::string FieldText(const EditorValues& values, ParamField field) {
    switch (field) {
    case ParamField::MagneticPoles:
        return std::to_string(values.magneticPoles);
    case ParamField::MaxLimitVoltage:
        return std::to_string(values.maxLimitVoltage);
    case ParamField::PeakLimitRotate:
        return std::to_string(values.peakLimitRotate);
    case ParamField::BatteryCapacity:
        return std::to_string(values.batteryCapacity);
    case ParamField::BoostStartVoltage:
        return std::to_string(values.boostStartVoltage);
    case ParamField::AutoDumpTime:
        return std::to_string(values.autoDumpTime);
    default:
        return GetField(values, field).Text();
    }
}

// ---------------------------------------------------------------------------

void DecodeSettings(SettingsBlocks& copy, EditorValues& v, ListSelections& lists) {
    // The edit-box values are decoded first, then the lists.
    for (const FieldRange& r : kFieldRanges)
        SetField(v, r.field, FromRaw(r, copy.Get(r.setting)));
    for (const ListInfo& l : kLists) {
        uint32_t value = copy.Get(l.setting);
        switch (l.kind) {
        case ListKind::Switch:
            Sel(lists, l.list) = static_cast<int>(value);
            break;
        case ListKind::Delay:
            // The clamped hour is written back into the copy as well, so the next encode sends 24
            // rather than the controller's out-of-range value.
            if (value > kMaxDelayHours) {
                value = kMaxDelayHours;
                copy.Set(l.setting, value);
            }
            Sel(lists, l.list) = static_cast<int>(value);
            break;
        case ListKind::Mode:
            // Mode 0 is "constant off" to the controller; modes past 9 have no
            // entry and leave the selection as it was.
            if (value == 0) {
                // Mode 0 is stored back as 9, so it shows as "9(Constant Off)" (index 8) and saves
                // as 9.
                value = kModeCount;
                copy.Set(l.setting, value);
            }
            if (value <= kModeCount)
                Sel(lists, l.list) = static_cast<int>(value) - 1;
            break;
        }
    }
}

void EncodeSettings(EditorValues& v, const ListSelections& lists, SettingsBlocks& copy) {
    // Field values are written first, then list selections. A mode selection s is sent as s + 1,
    // so index 8 is sent as 9.
    for (const FieldRange& r : kFieldRanges)
        copy.Set(r.setting, ToRaw(r, v));
    // A list without a selection leaves its bits alone: before the first read, or
    // for a load mode the list cannot show, there is nothing the user chose to send.
    for (const ListInfo& l : kLists)
        if (const int s = lists[static_cast<int>(l.list)]; s != kNoSelection)
            copy.Set(l.setting, static_cast<uint32_t>(l.kind == ListKind::Mode ? s + 1 : s));
}

// ---------------------------------------------------------------------------

std::optional<Decimal> ParseField(const FieldRange& range, std::string_view text) {
    // Only spaces and tabs count as blanks to strip.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);

    size_t i = 0;
    bool negative = false;
    // For an Unsigned field a sign is not consumed: the digit loop then reads nothing, and the
    // text is refused.
    if (range.kind != FieldKind::Unsigned && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Every range ends below 10^6. A whole part that grows past that is refused
    // once the text has been read to its end, and it stops growing there: the
    // value never comes near what int64_t holds, however many digits are typed
    // (10^7 * kScale is 10^13), so no product or sum below can overflow.
    constexpr int64_t kTooLarge = 1'000'000;
    int64_t whole = 0;
    bool tooLarge = false;
    int digits = 0;
    // Digits are still counted after the cap is passed, but whole stops growing. For example
    // "1234567" stops at 1234567 and is refused.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        if (!tooLarge)
            whole = whole * 10 + (text[i] - '0');
        tooLarge = tooLarge || whole > kTooLarge;
    }
    int64_t fraction = 0; // millionths
    bool beyond = false;  // a non-zero digit past the sixth decimal
    // The first six decimals are added at 100000, 10000 and so on down to 1. After that place
    // reaches 0, and each non-zero digit only sets beyond.
    if (range.kind == FieldKind::Decimal && i < text.size() && text[i] == '.') {
        ++i;
        int64_t place = Decimal::kScale / 10;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (place > 0)
                fraction += (text[i] - '0') * place;
            else if (text[i] != '0')
                beyond = true;
            place /= 10;
        }
    }
    // This refuses empty text, a lone sign or point, trailing characters and oversized numbers.
    // Text such as "5." or ".5" in a Decimal field is accepted.
    if (digits == 0 || i != text.size() || tooLarge)
        return std::nullopt;

    const int64_t magnitude = whole * Decimal::kScale + fraction;
    const int64_t minM = ToMicros(range.min), maxM = ToMicros(range.max);
    // Compare the exact typed value, including digits past the sixth decimal,
    // with the limits: 9.9000001 is above 9.9 even though it is stored as 9.9.
    if (negative && (magnitude > 0 || beyond)) {
        // With beyond, the true value lies below -magnitude, so reaching the minimum is enough to
        // refuse it. For example "-0.0000001" against a minimum of 0 gives 0 <= 0 and is refused.
        if (beyond ? -magnitude <= minM : -magnitude < minM)
            return std::nullopt;
        return Decimal::FromMicros(-magnitude);
    }
    // With beyond, the true value lies above magnitude, so equalling the maximum refuses it.
    // "9.9000001" gives 9900000 == maxM and is refused, while "9.9" passes. Digits past the sixth
    // decimal are dropped from the returned value.
    if (magnitude < minM || (beyond ? magnitude >= maxM : magnitude > maxM))
        return std::nullopt;
    return Decimal::FromMicros(magnitude);
}

// For example: "Auto Dump Time (min): please enter a whole number from 0 to 99."
std::string FieldMessage(const FieldRange& range) {
    std::string what;
    switch (range.kind) {
    case FieldKind::Unsigned:
        what = "a whole number without a sign";
        break;
    case FieldKind::Signed:
        what = "a whole number";
        break;
    case FieldKind::Decimal:
        what = "a number";
        break;
    }
    return std::string(range.label) + ": please enter " + what + " from " + FormatLimit(range.min) + " to " +
           FormatLimit(range.max) + ".";
}

} // namespace ambrevo
