#pragma once
#include "core/common/DeviceBlocks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrevo {

// Block numbers and sizes are in DeviceBlocks.h; a data frame's sub byte is the block.
// Frame layout on the wire: A5 type sub len payload... crc-lo crc-hi,
// where len = payload length + 3 and the CRC covers every byte before it.
constexpr uint8_t kFrameStart = 0xA5;
constexpr int kMaxFrameLen = 100; // largest accepted length byte

enum FrameType : uint8_t {
    kTypeAccepted = 1,
    kTypeRefused = 2,
    kTypeRead = 3,
    kTypeData = 4,
    kTypeWrite = 6,
};

// The sub byte of a maintenance command (its payload is the command byte).
constexpr uint8_t kSubCommand = 15;

constexpr uint8_t kCommandClearTotalPower = 1;
constexpr uint8_t kCommandOneKeyRecover = 8;

// CRC-16/MODBUS (reflected polynomial 0xA001, no final inversion), table driven.
uint16_t Crc16(const uint8_t* bytes, unsigned length, uint16_t initial);

// Builds a complete request frame: start, type, sub, len, payload, CRC low, CRC high.
std::vector<uint8_t> BuildFrame(uint8_t type, uint8_t sub, const uint8_t* payload, size_t payloadLength);
inline std::vector<uint8_t> BuildFrame(uint8_t type, uint8_t sub, const std::vector<uint8_t>& payload = {}) {
    return BuildFrame(type, sub, payload.data(), payload.size());
}

// Bytes as upper-case hex pairs separated by blanks ("A5 03 0B 06 ..."), as a person reads a frame.
std::string FrameHex(const std::vector<uint8_t>& bytes);

// A received frame is valid exactly when the CRC over all of it, its CRC included, is 0.
inline bool FrameCrcValid(const uint8_t* frame, unsigned length) {
    return Crc16(frame, length, 0xFFFF) == 0;
}

} // namespace ambrevo
