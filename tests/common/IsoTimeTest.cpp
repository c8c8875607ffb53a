/*
 * Checks that ParseDate accepts only real, fully written dates and that IsoLocalTime takes its UTC
 * offset from the zone ScopedTimeZone sets.
 */
#include "core/common/IsoTime.h"
#include "store/StoreTestSupport.h"

#include <gtest/gtest.h>

namespace ambrevo::testing {
namespace {

TEST(IsoTime, DatesAreCheckedAndOffsetsFollowTheZone) {
    // POSIX zone strings reverse the sign, so this zone is UTC+5:45, and the minutes of the offset
    // must show up in the output.
    ScopedTimeZone zone("NPT-5:45");
    LocalDate d;
    EXPECT_TRUE(ParseDate("2026-02-28", d));
    for (const char* bad :
         {"2026-02-30", "2026-13-01", "26-01-01", "2026-01-01x", "", "2026- 3- 1", "2026-+3-+1", "2026-3-01 ",
          "1-1-1 00:00", "0001-01-01", "1969-12-31", "2026-01-01 00:00"})
        EXPECT_FALSE(ParseDate(bad, d)) << bad;
    EXPECT_EQ(IsoLocalTime(LocalMidnight({2026, 1, 1})), "2026-01-01T00:00:00+05:45");
}

} // namespace
} // namespace ambrevo::testing
