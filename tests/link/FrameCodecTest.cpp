/*
 * Pins the CRC routine and the frame builder to fixed values: a known nine-byte input, empty
 * input, the first table entries, a catalogue of request frames compared byte for byte, and the
 * length byte of write frames. Every built frame must also pass FrameCrcValid.
 */
#include "core/link/FrameCodec.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ambrevo;

TEST(Crc16, MatchesTheStandardCheckValueAndKeepsTheInitialValueForNoBytes) {
    const char* digits = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(digits), 9, 0xFFFF), 0x4B37);
    // With a length of zero the result must be the initial value unchanged, even for a null
    // pointer; two different initial values show it is not a fixed constant.
    EXPECT_EQ(Crc16(nullptr, 0, 0xFFFF), 0xFFFF);
    EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(Crc16, TableStartsWithTheReflectedPolynomialEntries) {
    // A single byte b over initial 0 gives T[b] directly.
    const uint16_t expected[8] = {0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241};
    // The counter is a uint8_t so its own address serves as the one-byte input.
    for (uint8_t i = 0; i < 8; ++i)
        EXPECT_EQ(Crc16(&i, 1, 0), expected[i]) << int(i);
}

TEST(FrameCodec, BuildsEveryRequestOfTheCatalogue) {
    struct Case {
        uint8_t type, sub;
        std::vector<uint8_t> payload, expected;
    };
    // Layout shown by these bytes: 0xA5, type, sub, a length byte of payload size plus three, the
    // payload, then two CRC bytes; type 6, sub 15 with payload 0x01 gives length 4 and seven bytes
    // in all.
    const Case cases[] = {
        {.type = 3, .sub = 10, .payload = {}, .expected = {0xA5, 0x03, 0x0A, 0x03, 0x94, 0x49}},
        {.type = 3, .sub = 11, .payload = {}, .expected = {0xA5, 0x03, 0x0B, 0x03, 0x95, 0xD9}},
        {.type = 3, .sub = 12, .payload = {}, .expected = {0xA5, 0x03, 0x0C, 0x03, 0x97, 0xE9}},
        {.type = 3, .sub = 13, .payload = {}, .expected = {0xA5, 0x03, 0x0D, 0x03, 0x96, 0x79}},
        {.type = 3, .sub = 14, .payload = {}, .expected = {0xA5, 0x03, 0x0E, 0x03, 0x96, 0x89}},
        {.type = 6, .sub = 15, .payload = {0x01}, .expected = {0xA5, 0x06, 0x0F, 0x04, 0x01, 0x9B, 0x92}},
        {.type = 6, .sub = 15, .payload = {0x08}, .expected = {0xA5, 0x06, 0x0F, 0x04, 0x08, 0x5B, 0x94}},
    };
    for (const auto& c : cases) {
        const auto frame = BuildFrame(c.type, c.sub, c.payload);
        EXPECT_EQ(frame, c.expected) << "type " << int(c.type) << " sub " << int(c.sub);
        EXPECT_TRUE(FrameCrcValid(frame.data(), static_cast<unsigned>(frame.size())));
    }
}

TEST(FrameCodec, WriteRequestsCarryLengthPayloadPlusThree) {
    const struct {
        int sub;
        size_t size;
    } blocks[] = {{11, 10}, {12, 3}, {13, 4}, {14, 16}};
    for (const auto& b : blocks) {
        std::vector<uint8_t> payload(b.size, 0x5A);
        const auto frame = BuildFrame(kTypeWrite, static_cast<uint8_t>(b.sub), payload);
        ASSERT_EQ(frame.size(), b.size + 6);
        EXPECT_EQ(frame[3], b.size + 3);
        EXPECT_TRUE(FrameCrcValid(frame.data(), static_cast<unsigned>(frame.size())));
        auto broken = frame;
        // Index 4 is the first payload byte, so the CRC must catch a one-bit change in the data,
        // not just in the header.
        broken[4] ^= 0x01;
        EXPECT_FALSE(FrameCrcValid(broken.data(), static_cast<unsigned>(broken.size())));
    }
}
