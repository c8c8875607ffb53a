#pragma once
// The controller's five data blocks as they travel: their numbers, their sizes,
// what the program assumes of a block it has not read yet, and where each field
// sits. The live update, the parameters editor, the link's block store and the
// simulator all decode and encode through these tables, so a field that moves
// is moved here once.
#include "core/common/ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ambrevo {

// ---------------------------------------------------------------------------
// Blocks

enum BlockId : uint8_t {
    kBlockLive = 10, // the measurements, polled every 200 ms; read-only
    kBlockWind = 11,
    kBlockSolar = 12,
    kBlockLoad = 13,
    kBlockBattery = 14,
};
constexpr int kFirstBlock = kBlockLive;
constexpr int kFirstSettingsBlock = kBlockWind;
constexpr int kLastBlock = kBlockBattery;
constexpr int kBlockCount = kLastBlock - kFirstBlock + 1;

constexpr bool IsBlock(int id) {
    return id >= kFirstBlock && id <= kLastBlock;
}
constexpr bool IsSettingsBlock(int id) {
    return id >= kFirstSettingsBlock && id <= kLastBlock;
}

struct BlockFacts {
    BlockId id;
    int size; // payload bytes of its data answer and of its write request
};
inline constexpr std::array<BlockFacts, kBlockCount> kBlocks = {{
    {kBlockLive, 14},
    {kBlockWind, 10},
    {kBlockSolar, 3},
    {kBlockLoad, 4},
    {kBlockBattery, 16},
}};

// Payload size of a block, 0 for any other number.
constexpr int BlockSize(int block) {
    return IsBlock(block) ? kBlocks[static_cast<size_t>(block - kFirstBlock)].size : 0;
}
constexpr int kLiveBlockSize = BlockSize(kBlockLive);
constexpr int kMaxBlockSize = 16;

// The four settings blocks back to back in block order (the editor's copy, the
// simulator's own settings): where a block starts, -1 for other numbers.
constexpr int SettingsOffset(int block) {
    if (!IsSettingsBlock(block))
        return -1;
    int offset = 0;
    for (int b = kFirstSettingsBlock; b < block; ++b)
        offset += BlockSize(b);
    return offset;
}
constexpr int kSettingsSize = SettingsOffset(kLastBlock) + BlockSize(kLastBlock);

// ---------------------------------------------------------------------------
// Bit fields

// A field is bits first..first+width-1 of the little-endian word of `bytes`
// bytes at `offset`.
struct BitField {
    uint8_t offset;
    uint8_t bytes; // 1, 2 or 4
    uint8_t first;
    uint8_t width;
};

constexpr uint32_t FieldMask(const BitField& f) {
    return f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1;
}

constexpr uint32_t ReadBits(const uint8_t* block, const BitField& f) {
    return (ReadLE(block + f.offset, f.bytes) >> f.first) & FieldMask(f);
}

// Replaces the field with the low bits of value; every other bit of its word
// stays as it was, so bits the program does not know travel back unchanged.
constexpr void WriteBits(uint8_t* block, const BitField& f, uint32_t value) {
    const uint32_t mask = FieldMask(f) << f.first;
    const uint32_t word = ReadLE(block + f.offset, f.bytes);
    WriteLE(block + f.offset, f.bytes, (word & ~mask) | ((value << f.first) & mask));
}

// ---------------------------------------------------------------------------
// The live block

// Its fields in device units. Bits 10..19 and 30 of the word at offset 10 are
// not used.
struct LiveFields {
    int vbat = 0;      // 0.1 V
    int out1code = 0;  // load output 1 status, 0..3
    int vsolar = 0;    // 0.1 V
    int out2code = 0;  // load output 2 status, 0..3
    int vwind = 0;     // 0.1 V
    int boostcode = 0; // 1: the boost start voltage is not the operator's to set
    int iwind = 0;     // 0.1 A
    int iout = 0;      // 0.1 A
    int nrotate = 0;   // r/min
    int isolar = 0;    // 0.1 A
    int batlevel = 0;  // percent, 0..127 (the controller does not clamp it)
    int statecode = 0; // 0..7
    int dumpflag = 0;  // 1: the auto dump time applies
    bool operator==(const LiveFields&) const = default;
};

struct LiveFieldBits {
    int LiveFields::*member;
    BitField bits;
};
inline constexpr std::array<LiveFieldBits, 13> kLiveLayout = {{
    {&LiveFields::vbat, {0, 2, 0, 14}},
    {&LiveFields::out1code, {0, 2, 14, 2}},
    {&LiveFields::vsolar, {2, 2, 0, 14}},
    {&LiveFields::out2code, {2, 2, 14, 2}},
    {&LiveFields::vwind, {4, 2, 0, 14}},
    {&LiveFields::boostcode, {4, 2, 14, 2}},
    {&LiveFields::iwind, {6, 4, 0, 10}},
    {&LiveFields::iout, {6, 4, 10, 10}},
    {&LiveFields::nrotate, {6, 4, 20, 12}},
    {&LiveFields::isolar, {10, 4, 0, 10}},
    {&LiveFields::batlevel, {10, 4, 20, 7}},
    {&LiveFields::statecode, {10, 4, 27, 3}},
    {&LiveFields::dumpflag, {10, 4, 31, 1}},
}};

using LiveBlockBytes = std::array<uint8_t, kLiveBlockSize>;

LiveFields DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize> block);
// Values wider than their field keep only their low bits; unused bits are 0.
LiveBlockBytes EncodeLiveBlock(const LiveFields& fields);

// ---------------------------------------------------------------------------
// The settings blocks

enum class SettingField {
    // wind (11)
    MaxLimitVoltage,   // V
    WindCharge,        // on/off
    PeakLimitCurrent,  // 0.1 A
    ManualBrake,       // on/off
    PeakLimitRotate,   // 10 r/min
    Mppt,              // on/off
    BoostStartVoltage, // V
    AutoDumpTime,      // min
    MagneticPoles,
    // solar (12)
    LightControlOn,  // 0.1 V
    LightControlOff, // 0.1 V
    SolarCharge,     // on/off
    // load (13): mode 1..9, on/off, delays in hours
    Load1Mode,
    Load1Switch,
    Load1DelayOn,
    Load1DelayOff,
    Load2Mode,
    Load2Switch,
    Load2DelayOn,
    Load2DelayOff,
    // battery (14): capacity in Ah, then seven voltages in 0.1 V
    BatteryCapacity,
    LowVoltage,
    LowVoltageRecover,
    FullVoltage,
    FullVoltageRecover,
    FloatVoltage,
    OverloadProtect,
    OverloadProtectRecover,
};

struct SettingFieldFacts {
    SettingField field;
    BlockId block;
    BitField bits;
    uint32_t initial; // before the controller has sent the block
};

// In SettingField order.
inline constexpr std::array<SettingFieldFacts, 28> kSettingFields = {{
    {SettingField::MaxLimitVoltage, kBlockWind, {0, 2, 0, 10}, 0},
    {SettingField::WindCharge, kBlockWind, {0, 2, 10, 1}, 0},
    {SettingField::PeakLimitCurrent, kBlockWind, {2, 2, 0, 10}, 0},
    {SettingField::ManualBrake, kBlockWind, {2, 2, 10, 1}, 0},
    {SettingField::PeakLimitRotate, kBlockWind, {4, 2, 0, 10}, 0},
    {SettingField::Mppt, kBlockWind, {4, 2, 10, 1}, 0},
    {SettingField::BoostStartVoltage, kBlockWind, {6, 2, 0, 10}, 0},
    {SettingField::AutoDumpTime, kBlockWind, {8, 1, 0, 8}, 0},
    {SettingField::MagneticPoles, kBlockWind, {9, 1, 0, 8}, 1},
    {SettingField::LightControlOn, kBlockSolar, {0, 1, 0, 8}, 0},
    {SettingField::LightControlOff, kBlockSolar, {1, 1, 0, 8}, 0},
    {SettingField::SolarCharge, kBlockSolar, {2, 1, 0, 1}, 0},
    {SettingField::Load1Mode, kBlockLoad, {0, 2, 0, 4}, 1},
    {SettingField::Load1Switch, kBlockLoad, {0, 2, 4, 1}, 0},
    {SettingField::Load1DelayOn, kBlockLoad, {0, 2, 5, 5}, 0},
    {SettingField::Load1DelayOff, kBlockLoad, {0, 2, 10, 5}, 0},
    {SettingField::Load2Mode, kBlockLoad, {2, 2, 0, 4}, 1},
    {SettingField::Load2Switch, kBlockLoad, {2, 2, 4, 1}, 0},
    {SettingField::Load2DelayOn, kBlockLoad, {2, 2, 5, 5}, 0},
    {SettingField::Load2DelayOff, kBlockLoad, {2, 2, 10, 5}, 0},
    {SettingField::BatteryCapacity, kBlockBattery, {0, 2, 0, 16}, 0},
    {SettingField::LowVoltage, kBlockBattery, {2, 2, 0, 16}, 0},
    {SettingField::LowVoltageRecover, kBlockBattery, {4, 2, 0, 16}, 0},
    {SettingField::FullVoltage, kBlockBattery, {6, 2, 0, 16}, 0},
    {SettingField::FullVoltageRecover, kBlockBattery, {8, 2, 0, 16}, 0},
    {SettingField::FloatVoltage, kBlockBattery, {10, 2, 0, 16}, 0},
    {SettingField::OverloadProtect, kBlockBattery, {12, 2, 0, 16}, 0},
    {SettingField::OverloadProtectRecover, kBlockBattery, {14, 2, 0, 16}, 0},
}};

constexpr const SettingFieldFacts& FactsOf(SettingField field) {
    return kSettingFields[static_cast<size_t>(field)];
}

// A block as the program assumes it before the controller has sent it: the
// initial values of its fields, zeros elsewhere (and in the live block).
std::array<uint8_t, kMaxBlockSize> InitialBlock(int block);

// The four settings blocks back to back. The bytes of a block are exactly the
// payload of its write request.
class SettingsBlocks {
public:
    // Every field at its initial value.
    SettingsBlocks();

    // Replaces the start of a block with up to its size of the given bytes; a
    // short block leaves the remaining bytes as they were. Other numbers are ignored.
    void SetBlock(int block, const uint8_t* bytes, size_t n);
    // A block's BlockSize(block) bytes; nullptr for other numbers.
    const uint8_t* Block(int block) const;
    uint8_t* Block(int block);

    uint32_t Get(SettingField field) const;
    // Keeps the low bits that fit; the rest of the field's word is untouched.
    void Set(SettingField field, uint32_t value);

    const std::array<uint8_t, kSettingsSize>& Bytes() const { return bytes_; }
    std::array<uint8_t, kSettingsSize>& Bytes() { return bytes_; }

    friend bool operator==(const SettingsBlocks&, const SettingsBlocks&) = default;

private:
    std::array<uint8_t, kSettingsSize> bytes_{};
};

} // namespace ambrevo
