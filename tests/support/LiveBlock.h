#pragma once
// The live block of a test, packed by hand from the controller's wire layout
// and not through the program's own field table: a wrong entry in that table
// then fails the tests that decode this block instead of agreeing with itself.
#include "core/common/DeviceBlocks.h"

#include <cstdint>

namespace ambrevo::test {

// Field values must fit their fields. unusedBits lands in the second 32-bit
// word as it is (bits 10..19 and 30 are the ones the program must ignore).
inline LiveBlockBytes PackLive(const LiveFields& f, uint32_t unusedBits = 0) {
    const uint32_t words[5] = {
        uint32_t(f.vbat) | uint32_t(f.out1code) << 14,
        uint32_t(f.vsolar) | uint32_t(f.out2code) << 14,
        uint32_t(f.vwind) | uint32_t(f.boostcode) << 14,
        uint32_t(f.iwind) | uint32_t(f.iout) << 10 | uint32_t(f.nrotate) << 20,
        uint32_t(f.isolar) | uint32_t(f.batlevel) << 20 | uint32_t(f.statecode) << 27 |
            uint32_t(f.dumpflag) << 31 | unusedBits,
    };
    const int offsets[5] = {0, 2, 4, 6, 10}, widths[5] = {2, 2, 2, 4, 4};
    LiveBlockBytes b{};
    for (int w = 0; w < 5; ++w)
        for (int i = 0; i < widths[w]; ++i)
            b[size_t(offsets[w] + i)] = uint8_t(words[w] >> (8 * i));
    return b;
}

} // namespace ambrevo::test
