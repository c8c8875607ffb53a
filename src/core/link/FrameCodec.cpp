/*
 * Builds outgoing frames, checks the CRC-16 that ends each one, and renders frames as hex text for
 * logs. BuildFrame writes start, type, sub and length, appends the payload, runs Crc16 from 0xFFFF
 * over those bytes and appends the result low byte first, so Crc16 over a whole intact frame
 * yields 0.
 */
#include "core/link/FrameCodec.h"

#include "core/common/ByteOrder.h"

#include <array>

namespace ambrevo {
namespace {

// Each entry is the CRC of one byte value after eight reflected shift-and-xor steps, computed at
// compile time.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0xA001) : static_cast<uint16_t>(v >> 1);
        table[i] = v;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1 && kCrcTable[7] == 0xC241);

} // namespace

uint16_t Crc16(const uint8_t* bytes, unsigned length, uint16_t initial) {
    uint16_t crc = initial;
    for (unsigned i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF]);
    return crc;
}

std::vector<uint8_t> BuildFrame(uint8_t type, uint8_t sub, const uint8_t* payload, size_t payloadLength) {
    std::vector<uint8_t> frame;
    frame.reserve(payloadLength + 6);
    frame.push_back(kFrameStart);
    frame.push_back(type);
    frame.push_back(sub);
    frame.push_back(static_cast<uint8_t>(payloadLength + 3));
    frame.insert(frame.end(), payload, payload + payloadLength);
    const uint16_t crc = Crc16(frame.data(), static_cast<unsigned>(frame.size()), 0xFFFF);
    frame.resize(frame.size() + 2);
    WriteLE(&frame[frame.size() - 2], 2, crc);
    return frame;
}

std::string FrameHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace ambrevo
