// Any --from / --to pair as `export` and `report` read them: an accepted bound is exactly the documented
// text of the instant it stands for, both commands agree on which dates exist, and two bounds are in the
// order their texts are.
#include "FuzzSupport.h"

#include "core/common/IsoTime.h"
#include "core/report/NightReport.h"
#include "core/store/HistoryQuery.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace ambrevo;
using fuzz::Check;

namespace {

// "YYYY-MM-DD HH:MM:SS" of t in UTC.
std::string Utc(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The bound's text with the parts a shorter form leaves out, or empty when it is refused.
std::string Bound(const std::string& text, int64_t& at) {
    const std::optional<int64_t> bound = ParseRangeBound(text);
    int y = 0, m = 0, d = 0;
    const bool date = ParseIsoDate(text.substr(0, 10), y, m, d);
    report::LocalDate reportDate;
    // The report takes a date alone, by the same rule.
    Check(report::ParseDate(text, reportDate) == (date && text.size() == 10));
    if (!bound)
        return {};
    Check(date);
    at = *bound;
    const std::string full = text.size() == 10 ? text + " 00:00:00" : text.size() == 16 ? text + ":00" : text;
    Check(Utc(at) == full);
    return full;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In UTC every accepted text names exactly one instant, so it can be compared with the instant.
    setenv("TZ", "UTC0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> pieces = fuzz::Split(fuzz::Text(data, size), '\n');
    int64_t from = 0, to = 0;
    const std::string a = Bound(pieces[0], from);
    if (pieces.size() < 2)
        return 0;
    const std::string b = Bound(pieces[1], to);
    if (!a.empty() && !b.empty())
        Check((from < to) == (a < b) && (from == to) == (a == b));
    return 0;
}
