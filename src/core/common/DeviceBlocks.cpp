#include "core/common/DeviceBlocks.h"

#include <cstring>

namespace ambrevo {

namespace {

constexpr bool BlocksInOrder() {
    for (size_t i = 0; i < kBlocks.size(); ++i)
        if (kBlocks[i].id != kFirstBlock + static_cast<int>(i) || kBlocks[i].size > kMaxBlockSize)
            return false;
    return true;
}
static_assert(BlocksInOrder(), "kBlocks is indexed by block number - 10");

constexpr bool SettingFieldsFit() {
    for (size_t i = 0; i < kSettingFields.size(); ++i) {
        const SettingFieldFacts& f = kSettingFields[i];
        if (static_cast<size_t>(f.field) != i || !IsSettingsBlock(f.block) ||
            f.bits.offset + f.bits.bytes > BlockSize(f.block) ||
            f.bits.first + f.bits.width > 8 * f.bits.bytes)
            return false;
    }
    return true;
}
static_assert(SettingFieldsFit(),
              "kSettingFields is indexed by SettingField and each field lies in its block");

constexpr bool LiveFieldsFit() {
    for (const LiveFieldBits& f : kLiveLayout)
        if (f.bits.offset + f.bits.bytes > kLiveBlockSize || f.bits.first + f.bits.width > 8 * f.bits.bytes)
            return false;
    return true;
}
static_assert(LiveFieldsFit(), "every live field lies in the live block");

} // namespace

LiveFields DecodeLiveBlock(std::span<const uint8_t, kLiveBlockSize> block) {
    LiveFields fields;
    for (const LiveFieldBits& f : kLiveLayout)
        fields.*f.member = static_cast<int>(ReadBits(block.data(), f.bits));
    return fields;
}

LiveBlockBytes EncodeLiveBlock(const LiveFields& fields) {
    LiveBlockBytes block{};
    for (const LiveFieldBits& f : kLiveLayout)
        WriteBits(block.data(), f.bits, static_cast<uint32_t>(fields.*f.member));
    return block;
}

std::array<uint8_t, kMaxBlockSize> InitialBlock(int block) {
    std::array<uint8_t, kMaxBlockSize> bytes{};
    for (const SettingFieldFacts& f : kSettingFields)
        if (f.block == block)
            WriteBits(bytes.data(), f.bits, f.initial);
    return bytes;
}

SettingsBlocks::SettingsBlocks() {
    for (int b = kFirstSettingsBlock; b <= kLastBlock; ++b)
        SetBlock(b, InitialBlock(b).data(), static_cast<size_t>(BlockSize(b)));
}

void SettingsBlocks::SetBlock(int block, const uint8_t* bytes, size_t n) {
    uint8_t* dst = Block(block);
    if (!dst || !bytes)
        return;
    const size_t size = static_cast<size_t>(BlockSize(block));
    std::memcpy(dst, bytes, n < size ? n : size);
}

const uint8_t* SettingsBlocks::Block(int block) const {
    const int offset = SettingsOffset(block);
    return offset < 0 ? nullptr : bytes_.data() + offset;
}

uint8_t* SettingsBlocks::Block(int block) {
    const int offset = SettingsOffset(block);
    return offset < 0 ? nullptr : bytes_.data() + offset;
}

uint32_t SettingsBlocks::Get(SettingField field) const {
    const SettingFieldFacts& f = FactsOf(field);
    return ReadBits(Block(f.block), f.bits);
}

void SettingsBlocks::Set(SettingField field, uint32_t value) {
    const SettingFieldFacts& f = FactsOf(field);
    WriteBits(Block(f.block), f.bits, value);
}

} // namespace ambrevo
