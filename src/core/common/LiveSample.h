#pragma once
#include <cstdint>

namespace ambrevo {

// One stored sample: the time and the seven raw readings of a live block, in
// raw device units (0.1 V, 0.1 A, r/min).
struct LiveSample {
    int64_t realTime = 0; // seconds since 1970-01-01 00:00:00 UTC
    int vbat = 0;
    int vsolar = 0;
    int isolar = 0;
    int vwind = 0;
    int iwind = 0;
    int nrotate = 0;
    int iout = 0;
};

} // namespace ambrevo
