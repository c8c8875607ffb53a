#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambrevo {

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

enum BlockType : uint8_t {
    kBlockLive = 10,
    kBlockWind = 11,
    kBlockSolar = 12,
    kBlockLoad = 13,
    kBlockBattery = 14,
    kSubCommand = 15,
};

constexpr uint8_t kCommandClearTotalPower = 1;
constexpr uint8_t kCommandOneKeyRecover = 8;

// Payload size of each device block, 0 for anything else.
constexpr int BlockSize(int block) {
    switch (block) {
    case kBlockLive: return 14;
    case kBlockWind: return 10;
    case kBlockSolar: return 3;
    case kBlockLoad: return 4;
    case kBlockBattery: return 16;
    default: return 0;
    }
}

// CRC-16/MODBUS (reflected polynomial 0xA001, no final inversion), table driven.
uint16_t Crc16(const uint8_t* bytes, unsigned length, uint16_t initial);

// Builds a complete request frame: start, type, sub, len, payload, CRC low, CRC high.
std::vector<uint8_t> BuildFrame(uint8_t type, uint8_t sub, const uint8_t* payload, size_t payloadLength);
inline std::vector<uint8_t> BuildFrame(uint8_t type, uint8_t sub, const std::vector<uint8_t>& payload = {}) {
    return BuildFrame(type, sub, payload.data(), payload.size());
}

// A received frame is valid exactly when the CRC over all of it, its CRC included, is 0.
inline bool FrameCrcValid(const uint8_t* frame, unsigned length) { return Crc16(frame, length, 0xFFFF) == 0; }

} // namespace ambrevo
