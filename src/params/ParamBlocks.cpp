/*
 * Converts between the editor's 33-byte copy of the controller's settings blocks 11 to 14 and the
 * values and list selections the parameters dialog edits, and checks typed numbers against the
 * range table. DecodeSettings reads little-endian 16-bit words and bit fields into EditorValues
 * and ListSelections, and corrects out-of-range load bits in the copy as it goes. EncodeSettings
 * writes the values back with read-modify-write bit updates, so bits the editor does not show keep
 * the values last read. Decimal values are held in millionths, so a count of tenths round-trips
 * exactly. ParseField turns typed text into a Decimal within a row's limits, and GetField and
 * SetField let callers treat all sixteen fields as Decimals.
 */
#include "params/ParamBlocks.h"

#include "link/FrameCodec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ambrevo {
namespace {

// Reads the little-endian 16-bit word at offset, with block[offset] as the low byte, so bytes 0x34
// 0x12 give 0x1234; offset + 1 must lie inside the block.
uint16_t Word(const uint8_t* block, int offset) {
    return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}

// Inverse of Word: the low byte goes first.
void PutWord(uint8_t* block, int offset, uint16_t value) {
    block[offset] = static_cast<uint8_t>(value & 0xFF);
    block[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Extracts width bits starting at bit first; for example Bits(0x0C05, 10, 1) is 1 and Bits(0x0C05,
// 0, 10) is 5.
unsigned Bits(uint16_t word, int first, int width) {
    return (word >> first) & ((1u << width) - 1);
}

// Replaces bits first..first+width-1 of the word at offset with the low bits of
// value; every other bit of the word stays as it was read.
void PutBits(uint8_t* block, int offset, int first, int width, int64_t value) {
    // For first 5 and width 5 the mask is 0x03E0. The value is masked after shifting, so a value
    // wider than width, or a negative one, cannot spill into neighbouring fields.
    const unsigned mask = ((1u << width) - 1) << first;
    const unsigned bits = (static_cast<unsigned>(static_cast<uint64_t>(value)) << first) & mask;
    const uint16_t word = Word(block, offset);
    PutWord(block, offset, static_cast<uint16_t>((word & ~mask) | bits));
}

// A list without a selection leaves its bits alone: before the first read, or
// for a load mode the list cannot show, there is nothing the user chose to send.
void PutSelection(uint8_t* block, int offset, int first, int width, int selection, int add = 0) {
    // The add offset serves the mode lists, whose entry 0 is mode 1, so selection 3 with add 1
    // writes 4.
    if (selection != kNoSelection)
        PutBits(block, offset, first, width, selection + add);
}

// Selections are stored at the enumerator's integer value, 0 to kListCount - 1.
int& Sel(ListSelections& lists, ParamList list) {
    return lists[static_cast<int>(list)];
}
int Sel(const ListSelections& lists, ParamList list) {
    return lists[static_cast<int>(list)];
}

// The four lists of one load, in block 13 word order.
struct LoadLists {
    ParamList mode, output, delayOn, delayOff;
};
// Index 0 is load 1 at word offset 0 of block 13, and index 1 is load 2 at offset 2; both codec
// loops use i for both purposes.
constexpr LoadLists kLoadLists[2] = {
    {ParamList::Load1Mode, ParamList::Load1Switch, ParamList::Load1DelayOn, ParamList::Load1DelayOff},
    {ParamList::Load2Mode, ParamList::Load2Switch, ParamList::Load2DelayOn, ParamList::Load2DelayOff},
};

// Rounds a double limit to the nearest millionth, so 9.9, which a double holds only approximately,
// compares as exactly 9900000.
int64_t ToMicros(double units) {
    return std::llround(units * static_cast<double>(Decimal::kScale));
}

// %g drops trailing zeros, so limits print as 9.9, 500 or 0 in messages.
std::string FormatLimit(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

// Six significant digits: 12.2 prints as 12.2, and 123.456789 prints as 123.457.
std::string Decimal::Text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(micros_) / static_cast<double>(kScale));
    if (std::strcmp(buf, "-0") == 0)
        return "0";
    return buf;
}

// Walks kFieldRanges in order and returns the first row whose field matches.
const FieldRange& RangeOf(ParamField field) {
    for (const auto& r : kFieldRanges)
        if (r.field == field)
            return r;
    return kFieldRanges[0]; // unreachable: every field has a row
}

// Maps an edit box id to its row, for example 1081 to the peak limit current row; list and button
// ids give nullptr.
const FieldRange* RangeForControl(int controlId) {
    for (const auto& r : kFieldRanges)
        if (r.controlId == controlId)
            return &r;
    return nullptr;
}

// Indexes kLists directly by enumerator, so the table rows must stay in ParamList order.
const ListInfo& InfoOf(ParamList list) {
    return kLists[static_cast<int>(list)];
}

// Linear search by combo box id, for example 1088 gives the Load 1 mode row.
const ListInfo* ListForControl(int controlId) {
    for (const auto& l : kLists)
        if (l.controlId == controlId)
            return &l;
    return nullptr;
}

// Switch lists have 2 entries, mode lists 9 and delay lists 25.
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

// An out-of-range index, including kNoSelection, gives an empty string. A delay entry's text is
// its own hour count, so index 7 reads "7".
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

SettingsCopy::SettingsCopy() {
    // Block 13 words are little-endian, so bytes 0 and 2 are the low bytes that hold the two mode
    // nibbles.
    bytes_[Offset(11) + 9] = 1;    // magnetic pole number
    bytes_[Offset(13) + 0] = 0x01; // load 1 mode 1
    bytes_[Offset(13) + 2] = 0x01; // load 2 mode 1
}

// Copies min(n, block size) bytes, so an oversized payload cannot run into the next block; a null
// source or an unknown block changes nothing.
void SettingsCopy::SetBlock(int block, const uint8_t* bytes, size_t n) {
    uint8_t* dst = Block(block);
    if (!dst || !bytes)
        return;
    const size_t size = static_cast<size_t>(BlockSize(block));
    std::memcpy(dst, bytes, n < size ? n : size);
}

// Returns null for any block other than 11 to 14, because Offset gives -1 for those.
const uint8_t* SettingsCopy::Block(int block) const {
    const int off = Offset(block);
    return off < 0 ? nullptr : bytes_.data() + off;
}

uint8_t* SettingsCopy::Block(int block) {
    const int off = Offset(block);
    return off < 0 ? nullptr : bytes_.data() + off;
}

// ---------------------------------------------------------------------------

Decimal GetField(const EditorValues& v, ParamField field) {
    // Whole-number fields are scaled to millionths, so 48 poles becomes 48000000 and compares
    // against range limits the same way decimal fields do.
    const auto whole = [](int64_t n) { return Decimal::FromMicros(n * Decimal::kScale); };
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

// Integer fields keep only the whole part, with division truncating toward zero, so 12.7 stores
// 12. Callers pass range-checked values, so the casts stay within each member's type.
void SetField(EditorValues& v, ParamField field, Decimal value) {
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

// Integer fields print as plain integers; decimal fields go through Decimal::Text, so 12.20 shows
// as 12.2.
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

void DecodeSettings(SettingsCopy& copy, EditorValues& v, ListSelections& lists) {
    // Block 11 as read here: word 0 holds max voltage in bits 0-9 and the charge switch in bit 10;
    // word 2 holds peak current in tenths and the brake in bit 10; word 4 holds rotation in tens
    // of rpm and MPPT in bit 10; word 6 holds boost start voltage; byte 8 holds dump time and byte
    // 9 the pole count.
    const uint8_t* wind = copy.Block(11);
    const uint16_t w0 = Word(wind, 0), w2 = Word(wind, 2), w4 = Word(wind, 4), w6 = Word(wind, 6);

    v.magneticPoles = wind[9];
    Sel(lists, ParamList::ManualBrake) = static_cast<int>(Bits(w2, 10, 1));
    v.maxLimitVoltage = Bits(w0, 0, 10);
    Sel(lists, ParamList::WindCharge) = static_cast<int>(Bits(w0, 10, 1));
    // The block counts in 10 rpm; 100 or more (1000 rpm and up) is shown as the
    // largest entry the box accepts, and saving 999 sends 100 back.
    const uint32_t rpm = Bits(w4, 0, 10) * 10;
    // A raw value of 37 shows as 370 rpm.
    v.peakLimitRotate = rpm >= 1000 ? 999 : rpm;
    Sel(lists, ParamList::Mppt) = static_cast<int>(Bits(w4, 10, 1));
    v.boostStartVoltage = static_cast<int32_t>(Bits(w6, 0, 10));
    v.autoDumpTime = wind[8];
    // Peak current is stored in tenths of an ampere, so raw 125 decodes to 12.5.
    v.peakLimitCurrent = Decimal::FromTenths(Bits(w2, 0, 10));

    // Block 13 holds one word per load: mode in bits 0-3, output switch in bit 4, on-delay hours
    // in bits 5-9 and off-delay hours in bits 10-14. Corrections are written back to the copy, so
    // a later encode sends what the list shows.
    uint8_t* load = copy.Block(13);
    for (int i = 0; i < 2; ++i) {
        const int off = 2 * i;
        const LoadLists& l = kLoadLists[i];
        unsigned mode = Bits(Word(load, off), 0, 4);
        // Mode 0 has no list entry, so it is rewritten as 9, which is selection 8 ("Constant
        // Off").
        if (mode == 0) {
            mode = 9;
            PutBits(load, off, 0, 4, mode);
        }
        // If no earlier read set a selection for modes 10 to 15, it stays kNoSelection and
        // EncodeSettings leaves the raw mode as it is.
        if (mode <= 9)
            Sel(lists, l.mode) = static_cast<int>(mode) - 1;
        Sel(lists, l.output) = static_cast<int>(Bits(Word(load, off), 4, 1));
        unsigned on = Bits(Word(load, off), 5, 5);
        // Five bits allow up to 31 hours, but the list stops at 24, so a delay of 30 is clamped to
        // 24 in both the selection and the copy.
        if (on > kMaxDelayHours) {
            on = kMaxDelayHours;
            PutBits(load, off, 5, 5, on);
        }
        Sel(lists, l.delayOn) = static_cast<int>(on);
        unsigned offHours = Bits(Word(load, off), 10, 5);
        if (offHours > kMaxDelayHours) {
            offHours = kMaxDelayHours;
            PutBits(load, off, 10, 5, offHours);
        }
        Sel(lists, l.delayOff) = static_cast<int>(offHours);
    }

    // Block 14: word 0 is the capacity in Ah, followed by seven voltage words in tenths at offsets
    // 2 to 14, in the order of the array below, which differs from the range table's order.
    const uint8_t* battery = copy.Block(14);
    v.batteryCapacity = Word(battery, 0);
    Decimal* const voltages[7] = {
        &v.lowVoltage,   &v.lowVoltageRecover, &v.fullVoltage,           &v.fullVoltageRecover,
        &v.floatVoltage, &v.overloadProtect,   &v.overloadProtectRecover};
    for (int k = 0; k < 7; ++k)
        *voltages[k] = Decimal::FromTenths(Word(battery, 2 + 2 * k));

    // Block 12 is three bytes: the light-control on and off voltages in tenths (one byte each, so
    // at most 25.5 V) and the charge switch in bit 0 of byte 2.
    const uint8_t* solar = copy.Block(12);
    v.lightControlOn = Decimal::FromTenths(solar[0]);
    v.lightControlOff = Decimal::FromTenths(solar[1]);
    Sel(lists, ParamList::SolarCharge) = solar[2] & 1;
}

void EncodeSettings(EditorValues& v, const ListSelections& lists, SettingsCopy& copy) {
    // Writes go through PutBits, so bits between the edited fields, such as the top bits of each
    // wind word, keep the values last read.
    uint8_t* wind = copy.Block(11);
    // Only the low 8 bits are stored; the range table keeps the pole count within 1 to 100.
    wind[9] = static_cast<uint8_t>(v.magneticPoles & 0xFF);
    PutSelection(wind, 2, 10, 1, Sel(lists, ParamList::ManualBrake));
    PutBits(wind, 0, 0, 10, v.maxLimitVoltage);
    PutSelection(wind, 0, 10, 1, Sel(lists, ParamList::WindCharge));
    uint32_t rotation;
    // 999 is the display form of 1000 rpm and up, so it saves as raw 100. Any other value is
    // truncated to tens: 995 stores 99, and the editor value becomes 990 to show what was sent.
    if (v.peakLimitRotate == 999) {
        rotation = 100;
    } else {
        rotation = v.peakLimitRotate / 10;
        v.peakLimitRotate = rotation * 10;
    }
    PutBits(wind, 4, 0, 10, rotation);
    PutSelection(wind, 4, 10, 1, Sel(lists, ParamList::Mppt));
    // Peak current goes back as tenths in bits 0-9 of word 2; the range maximum of 50 A is 500,
    // which fits in 10 bits.
    PutBits(wind, 2, 0, 10, v.peakLimitCurrent.WholeTenths());
    // Boost start voltage is signed but limited to 0 to 500 by the range table, which fits in 10
    // bits.
    PutBits(wind, 6, 0, 10, v.boostStartVoltage);
    wind[8] = static_cast<uint8_t>(v.autoDumpTime & 0xFF);

    uint8_t* load = copy.Block(13);
    for (int i = 0; i < 2; ++i) {
        const int off = 2 * i;
        const LoadLists& l = kLoadLists[i];
        // Mode selection i writes i + 1, so entry 8 writes 9.
        PutSelection(load, off, 0, 4, Sel(lists, l.mode), 1);
        PutSelection(load, off, 4, 1, Sel(lists, l.output));
        PutSelection(load, off, 5, 5, Sel(lists, l.delayOn));
        PutSelection(load, off, 10, 5, Sel(lists, l.delayOff));
    }

    uint8_t* battery = copy.Block(14);
    PutWord(battery, 0, static_cast<uint16_t>(v.batteryCapacity & 0xFFFF));
    const Decimal voltages[7] = {
        v.lowVoltage,   v.lowVoltageRecover, v.fullVoltage,           v.fullVoltageRecover,
        v.floatVoltage, v.overloadProtect,   v.overloadProtectRecover};
    // The voltages go back in the same slot order that decoding used, truncated to whole tenths;
    // 500 V is 5000, which fits in a word.
    for (int k = 0; k < 7; ++k)
        PutWord(battery, 2 + 2 * k, static_cast<uint16_t>(voltages[k].WholeTenths() & 0xFFFF));

    uint8_t* solar = copy.Block(12);
    // Light-control voltages are limited to 9.9 V, which is 99 tenths and fits in a byte.
    solar[1] = static_cast<uint8_t>(v.lightControlOff.WholeTenths() & 0xFF);
    solar[0] = static_cast<uint8_t>(v.lightControlOn.WholeTenths() & 0xFF);
    // Only bit 0 of byte 2 is changed; the other seven bits keep their read values.
    if (const int s = Sel(lists, ParamList::SolarCharge); s != kNoSelection)
        solar[2] = static_cast<uint8_t>((solar[2] & ~1u) | (static_cast<unsigned>(s) & 1u));
}

// ---------------------------------------------------------------------------

std::optional<Decimal> ParseField(const FieldRange& range, std::string_view text) {
    // Only spaces and tabs count as blanks; any other character left over makes the parse fail.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);

    size_t i = 0;
    bool negative = false;
    // Unsigned fields take no sign, so "+5" fails there, because the digit loop stops at '+' with
    // no digits read.
    if (range.kind != FieldKind::Unsigned && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Anything past 10^12 is far outside every range; stop growing there so the
    // arithmetic cannot overflow however many digits are typed.
    constexpr int64_t kCap = 1'000'000'000'000;
    int64_t whole = 0;
    int digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        whole = whole >= kCap ? kCap : whole * 10 + (text[i] - '0');
    int64_t fraction = 0; // millionths
    bool beyond = false;  // a non-zero digit past the sixth decimal
    if (range.kind == FieldKind::Decimal && i < text.size() && text[i] == '.') {
        ++i;
        // place starts at 100000 millionths for the first decimal and drops tenfold with each
        // digit. After six decimals it is 0, and further digits only set beyond. For example,
        // "12.25" gives whole 12 and fraction 250000.
        int64_t place = Decimal::kScale / 10;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
            if (place > 0)
                fraction += (text[i] - '0') * place;
            else if (text[i] != '0')
                beyond = true;
            place /= 10;
        }
    }
    // Rejects text with no digits at all, such as "", "-" or ".", and any trailing character such
    // as a second point or a letter. "5." passes, with one digit.
    if (digits == 0 || i != text.size())
        return std::nullopt;

    const int64_t magnitude = whole * Decimal::kScale + fraction;
    const int64_t minM = ToMicros(range.min), maxM = ToMicros(range.max);
    // Compare the exact typed value, including digits past the sixth decimal,
    // with the limits: 9.9000001 is above 9.9 even though it is stored as 9.9.
    if (negative && (magnitude > 0 || beyond)) {
        // "-0" and "-0.000" skip this branch and return 0. With hidden digits the true value lies
        // below -magnitude, so reaching the minimum already fails: "-0.0000001" is refused against
        // a minimum of 0.
        if (beyond ? -magnitude <= minM : -magnitude < minM)
            return std::nullopt;
        return Decimal::FromMicros(-magnitude);
    }
    // On the positive side, beyond makes reaching the maximum fail, so "50.0000001" is refused for
    // peak current while "50" passes; "0" fails the poles minimum of 1.
    if (magnitude < minM || (beyond ? magnitude >= maxM : magnitude > maxM))
        return std::nullopt;
    return Decimal::FromMicros(magnitude);
}

// For the poles row this gives "Magnetic Pole Number: please enter a whole number without a sign
// from 1 to 100."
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
