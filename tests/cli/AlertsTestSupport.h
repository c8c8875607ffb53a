#pragma once
// The alerts' command-line output as the tests read it: times of the tools run with TZ=UTC, and the
// events of `ambrevo-cli alerts --json` / `alerts replay --json`.
#include "fleet/JsonValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambrevo::testing {

inline constexpr int64_t kDay = 86400, kHour = 3600, kMin = 60;
inline const std::map<std::string, std::string> kUtc = {{"TZ", "UTC"}};

// "2026-11-05T18:00:00+00:00" (the tools run with TZ=UTC here) to seconds.
inline int64_t Utc(const std::string& iso) {
    std::tm tm{};
    if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm))
        return -1;
    return int64_t(timegm(&tm));
}

inline std::string Date(int64_t t) {
    char buf[16];
    std::tm tm{};
    const time_t tt = time_t(t);
    gmtime_r(&tt, &tm);
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

struct AlertEventSeen {
    std::string rule, night;
    int64_t start = 0;
    std::optional<int64_t> end;
    int64_t decided = -1; // when the rules raised it (a replay's text form, first column)
};

// The events of an --json array; each must carry its values as an object.
inline std::vector<AlertEventSeen> ParseEvents(const std::string& json) {
    std::vector<AlertEventSeen> out;
    const auto v = JsonReader::Parse(json);
    if (!v || v->type != JsonValue::Type::Array) {
        ADD_FAILURE() << json;
        return out;
    }
    for (const JsonValue& e : v->items) {
        AlertEventSeen ev;
        ev.rule = e["rule"].text;
        ev.start = Utc(e["start"].text);
        if (e["end"].type == JsonValue::Type::String)
            ev.end = Utc(e["end"].text);
        if (e["night"].type == JsonValue::Type::String)
            ev.night = e["night"].text;
        EXPECT_EQ(e["values"].type, JsonValue::Type::Object);
        out.push_back(ev);
    }
    return out;
}

} // namespace ambrevo::testing
