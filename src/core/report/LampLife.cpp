/*
 * Gathers the lamp counters and the battery's status into one LampLife and renders it as JSON or
 * as aligned text lines. ComputeLampLife reads the counters first. Only when they report a last
 * sample does it go on to read the battery status for that sample's local date. The
 * connection-source overloads run this inside ReadWithRetry, and the overrides variant first
 * resolves the battery settings and copies their low voltage into the night settings. Both
 * renderers walk kAllCounters in order and take each value and unit from ValueOf, so the two
 * outputs agree on rounding and units.
 */
#include "core/report/LampLife.h"

#include "core/common/JsonString.h"

#include <cstdio>

namespace ambrevo::report {

namespace {

// Fixed-point text with `decimals` digits, rounded by printf itself with no pre-rounding (unlike
// the night report's Num): Num(1.26, 1) gives "1.3".
std::string Num(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Quoted(const std::string& s) {
    return JsonString(s);
}

// The value of a counter in its unit, with its decimals.
struct Shown {
    std::string value;
    const char* unit;
};

// Burning time is shown in hours with two decimals (9000 s gives "2.50" h), the two counts as
// plain integers and the energy with one decimal; the final return only covers a value outside the
// enum.
Shown ValueOf(const CounterValues& v, Counter c) {
    switch (c) {
    case Counter::BurningHours:
        return {Num(double(v.burningSeconds) / 3600.0, 2), "h"};
    case Counter::Cycles:
        return {std::to_string(v.cycles), "count"};
    case Counter::SupplyLosses:
        return {std::to_string(v.supplyLosses), "count"};
    case Counter::LoadEnergy:
        return {Num(v.loadWh, 1), "Wh"};
    }
    return {"0", ""};
}

} // namespace

// The battery status stays empty when lastSample is 0, which ComputeCounters leaves so only with
// no stored sample; it is dated by the last sample's local date, so it describes the end of the
// data rather than today.
Result<LampLife> ComputeLampLife(sqlite3* db, const NightSettings& ns, const BatterySettings& b) {
    LampLife life;
    life.battery = b;
    Result<CounterValues> counters = ComputeCounters(db);
    if (!counters)
        return counters.error();
    life.counters = counters.value();
    if (life.counters.lastSample != 0) {
        Result<BatteryStatus> status = ComputeBatteryStatus(db, LocalDateOf(life.counters.lastSample), ns, b);
        if (!status)
            return status.error();
        life.status = status.value();
    }
    return life;
}

Result<LampLife> ComputeLampLife(const ConnectionSource& source, const NightSettings& ns,
                                 const BatterySettings& b) {
    return ReadWithRetry(source, "the counters", [&](sqlite3* db) { return ComputeLampLife(db, ns, b); });
}

Result<LampLife> ComputeLampLife(const ConnectionSource& source, NightSettings ns,
                                 const BatteryOverrides& given) {
    // `ns` is a copy so its low voltage can be replaced here; the lambda captures it by reference,
    // so a retried attempt overwrites it again from that attempt's own settings.
    return ReadWithRetry(source, "the counters", [&](sqlite3* db) -> Result<LampLife> {
        const Result<BatterySettings> b = BatterySettingsFor(db, given);
        if (!b)
            return b.error();
        ns.lowV = b.value().lowV;
        return ComputeLampLife(db, ns, b.value());
    });
}

// Each counter gets a leading ", " except index 0, which relies on kAllCounters starting with the
// counter numbered 0; "since" is null when it is 0, that is with no samples at all.
std::string LampLifeJson(const LampLife& life) {
    const CounterValues& v = life.counters;
    std::string out = "{\"counters\": {";
    for (Counter c : kAllCounters) {
        const int i = int(c);
        const Shown s = ValueOf(v, c);
        out += std::string(i ? ", " : "") + "\"" + CounterName(c) + "\": {\"value\": " + s.value +
               ", \"unit\": \"" + s.unit +
               "\", \"since\": " + (v.since[i] ? Quoted(IsoLocalTime(v.since[i])) : "null") +
               ", \"reset\": " + (v.reset[i] ? "true" : "false");
        if (c == Counter::SupplyLosses)
            out += ", \"seconds_without_samples\": " + std::to_string(v.supplyLossSeconds);
        out += "}";
    }
    out += "}, \"last_sample\": " + (v.lastSample ? Quoted(IsoLocalTime(v.lastSample)) : "null");
    const BatterySettings& b = life.battery;
    // usable_ah is derived, not stored: 100 Ah rated at a usable fraction of 0.80 prints 80.0.
    out += ", \"battery\": {\"rated_ah\": " + Num(b.ratedAh, 1) +
           ", \"usable_fraction\": " + Num(b.usableFraction, 2) +
           ", \"usable_ah\": " + Num(b.ratedAh * b.usableFraction, 1) + ", \"full_v\": " + Num(b.fullV, 1) +
           ", \"low_v\": " + Num(b.lowV, 1);
    // Without a status the same keys are still written, as nulls, 0 and an empty list, so a reader
    // always finds one shape; capacity_date is null whenever the capacity estimate is.
    if (life.status) {
        const BatteryStatus& s = *life.status;
        out += ", \"as_of\": " + Quoted(FormatDate(s.asOf)) +
               ", \"autonomy_nights\": " + (s.autonomy.value ? Num(*s.autonomy.value, 2) : "null") +
               ", \"lamp_ah_p90\": " + Num(s.autonomy.p90Ah, 2) +
               ", \"autonomy_from_nights\": " + std::to_string(s.autonomy.nights) +
               ", \"capacity_estimate_ah\": " + (s.capacity.ah ? Num(*s.capacity.ah, 1) : "null") +
               ", \"capacity_date\": " + (s.capacity.ah ? Quoted(FormatDate(s.capacity.date)) : "null") +
               ", \"capacity_nights\": [";
        for (size_t i = 0; i < s.capacity.nights.size(); ++i)
            out += (i ? ", " : "") + Quoted(FormatDate(s.capacity.nights[i]));
        out += "]";
    } else {
        out += ", \"as_of\": null, \"autonomy_nights\": null, \"lamp_ah_p90\": null, "
               "\"autonomy_from_nights\": 0,"
               " \"capacity_estimate_ah\": null, \"capacity_date\": null, \"capacity_nights\": []";
    }
    // Closes the battery object and then the outer one.
    return out + "}}\n";
}

// One line per counter: the name padded to 14, the value right-aligned in 12, and the unit in 5,
// with cycles and supply losses shown without their "count" unit. The tail says "(reset)" for a
// stored reset, "(first sample)" when counting from the data's start, and nothing when there are
// no samples.
std::string LampLifeText(const LampLife& life) {
    const CounterValues& v = life.counters;
    std::string out;
    for (Counter c : kAllCounters) {
        const int i = int(c);
        const Shown s = ValueOf(v, c);
        char line[256];
        std::snprintf(line, sizeof line, "%-14s %12s %-5s since %s%s\n", CounterName(c), s.value.c_str(),
                      c == Counter::Cycles || c == Counter::SupplyLosses ? "" : s.unit,
                      v.since[i] ? IsoLocalTime(v.since[i]).c_str() : "-",
                      v.reset[i]   ? " (reset)"
                      : v.since[i] ? " (first sample)"
                                   : "");
        out += line;
    }
    const BatterySettings& b = life.battery;
    // The rated capacity is shown without decimals here but with one in the JSON.
    out += "battery        " + Num(b.ratedAh, 0) + " Ah rated x " + Num(b.usableFraction, 2) +
           " usable = " + Num(b.ratedAh * b.usableFraction, 1) + " Ah\n";
    // A missing status means the history holds no sample, so neither autonomy nor capacity can be
    // shown.
    if (!life.status)
        return out + "               no samples\n";
    const BatteryStatus& s = *life.status;
    out += "autonomy       ";
    out += s.autonomy.value ? Num(*s.autonomy.value, 2) +
                                  " nights (90th percentile of the lamp's draw: " + Num(s.autonomy.p90Ah, 2) +
                                  " Ah over " + std::to_string(s.autonomy.nights) + " nights to " +
                                  FormatDate(s.asOf) + ")\n"
                            : std::string("unknown (no complete night with the lamp drawing in the 14 to ") +
                                  FormatDate(s.asOf) + ")\n";
    out += "capacity       ";
    if (s.capacity.ah) {
        out +=
            Num(*s.capacity.ah, 1) + " Ah on " + FormatDate(s.capacity.date) + " from the full-to-low nights";
        for (const LocalDate& d : s.capacity.nights)
            out += " " + FormatDate(d);
        out += "\n";
    } else {
        out += "unknown (no night from the full to the low point in the 90 days to " + FormatDate(s.asOf) +
               ")\n";
    }
    return out;
}

} // namespace ambrevo::report
