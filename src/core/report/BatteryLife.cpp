/*
 * Derives battery figures from the sample database, one night at a time. For each night the night
 * report found, it gathers per-minute battery-voltage extremes and current sums for the day before
 * and for the night itself. These come from the NONAME_MIN summaries when they are complete,
 * otherwise from the raw NONAME rows. ComputeNightCharges turns those minutes into lamp Ah and
 * full-to-low Ah, and AutonomyAt and EstimateCapacityAt reduce a span of charges ending at a date
 * to the 90th-percentile autonomy and the median capacity. RunNightReport reads the battery
 * settings on one connection and closes it, then reads the nights and the battery columns on
 * read-only connections. Nights must come in date order, since each night's day starts at the
 * previous night's dawn and the capacity estimate walks the charges from the end.
 */
#include "core/report/BatteryLife.h"

#include "core/params/SettingsHistory.h"
#include "core/common/DeviceBlocks.h"
#include "core/common/SqliteError.h"
#include "core/report/HistorySummary.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ambrevo::report {

namespace {

// A stretch of samples within one minute: the battery voltage's extremes and
// the currents' sums, in the stored units (0.1 V, 0.1 A per sample).
struct Minute {
    // Start of the minute, floored to a multiple of 60 s.
    int64_t t = 0;
    // Number of samples folded into this minute.
    int64_t n = 0;
    int vbatMin = 0, vbatMax = 0;
    int64_t iout = 0, isolar = 0, iwind = 0;
};

// Floors toward minus infinity, negative t included: t = -5, p = 60 gives -5 - ((-5 + 60) % 60) =
// -60.
int64_t Floor(int64_t t, int64_t p) {
    return t - ((t % p) + p) % p;
}

// RawMinutes reads these columns by index, so the order RealTime, Vbat, Iout, Isolar, Iwind must
// stay.
std::string RawSql() {
    return "SELECT RealTime, " + std::string(QuantityExpr(Quantity::Vbat)) + ", " +
           std::string(QuantityExpr(Quantity::Iout)) + ", " + std::string(QuantityExpr(Quantity::Isolar)) +
           ", " + std::string(QuantityExpr(Quantity::Iwind)) +
           " FROM NONAME WHERE RealTime >= ?1 AND RealTime < ?2 ORDER BY RealTime";
}

// The samples of [t0, t1) folded into their minutes.
bool RawMinutes(sqlite3_stmt* raw, int64_t t0, int64_t t1, std::vector<Minute>& out) {
    // Reset and rebinding let LoadMinutes reuse one statement for every cut minute; rows are
    // appended to `out`, not replacing it.
    sqlite3_reset(raw);
    sqlite3_bind_int64(raw, 1, t0);
    sqlite3_bind_int64(raw, 2, t1);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const int64_t t = sqlite3_column_int64(raw, 0);
        const int vbat = sqlite3_column_int(raw, 1);
        // A new entry starts whenever the floored time changes, so ordered samples at 125, 130 and
        // 185 give minutes 120 (n 2) and 180 (n 1); the extremes start from the first sample's
        // voltage.
        if (out.empty() || out.back().t != Floor(t, 60))
            out.push_back({.t = Floor(t, 60), .n = 0, .vbatMin = vbat, .vbatMax = vbat});
        Minute& m = out.back();
        ++m.n;
        m.vbatMin = std::min(m.vbatMin, vbat);
        m.vbatMax = std::max(m.vbatMax, vbat);
        m.iout += sqlite3_column_int64(raw, 2);
        m.isolar += sqlite3_column_int64(raw, 3);
        m.iwind += sqlite3_column_int64(raw, 4);
    }
    // Only SQLITE_DONE counts as success; any step error ends the loop with false.
    return rc == SQLITE_DONE;
}

// The minutes of [t0, t1): whole ones from the minute summaries, the two cut
// by the range's ends (or all, without summaries) from the samples.
bool LoadMinutes(sqlite3* db, int64_t t0, int64_t t1, bool useSummaries, std::vector<Minute>& out) {
    Statement raw(db, RawSql());
    if (!raw)
        return false;
    // The raw statement is prepared even when summaries are used, because the minutes cut by the
    // range's ends need it.
    if (!useSummaries)
        return RawMinutes(raw.get(), t0, t1, out);
    Statement st(db, "SELECT t, n, vbat_min, vbat_max, iout_sum, isolar_sum, iwind_sum FROM NONAME_MIN"
                     " WHERE t >= ?1 AND t < ?2 ORDER BY t");
    if (!st)
        return false;
    // The lower bound is floored so that the minute holding t0 is returned and then cut: t0 = 130
    // binds 120, and the row t = 120 is rebuilt from the samples in [130, 180).
    sqlite3_bind_int64(st.get(), 1, Floor(t0, 60));
    sqlite3_bind_int64(st.get(), 2, t1);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = st.get();
        const int64_t t = sqlite3_column_int64(s, 0);
        // A summary minute that starts before t0 or ends after t1 covers samples outside the
        // range, so only its overlap is read from the samples.
        if (t < t0 || t + 60 > t1) {
            if (!RawMinutes(raw.get(), std::max(t, t0), std::min(t + 60, t1), out))
                return false;
            continue;
        }
        out.push_back({.t = t,
                       .n = sqlite3_column_int64(s, 1),
                       .vbatMin = sqlite3_column_int(s, 2),
                       .vbatMax = sqlite3_column_int(s, 3),
                       .iout = sqlite3_column_int64(s, 4),
                       .isolar = sqlite3_column_int64(s, 5),
                       .iwind = sqlite3_column_int64(s, 6)});
    }
    return rc == SQLITE_DONE;
}

// Ampere-hours of a sum of 0.1 A one-second samples.
double Ah(int64_t sum) {
    // Each unit is 0.1 A held for one second: a sum of 36000 gives 36000 × 0.1 / 3600 = 1 Ah.
    return double(sum) * 0.1 / 3600.0;
}

std::string Num(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// An absent value is JSON null.
std::string JsonNum(const std::optional<double>& v, int decimals) {
    return v ? Num(*v, decimals) : "null";
}

// An absent value is an empty CSV field.
std::string CsvNum(const std::optional<double>& v, int decimals) {
    return v ? Num(*v, decimals) : "";
}

} // namespace

// Wrapping the span in a SettingsBlocks lets the field accessors decode it; a zero field keeps the
// default, and voltages are in 0.1 V, so 144 becomes 14.4.
BatterySettings BatterySettingsFromBlock(std::span<const uint8_t> battery) {
    SettingsBlocks blocks;
    blocks.SetBlock(kBlockBattery, battery.data(), battery.size());
    BatterySettings b;
    if (const uint32_t ah = blocks.Get(SettingField::BatteryCapacity))
        b.ratedAh = ah;
    if (const uint32_t full = blocks.Get(SettingField::FullVoltage))
        b.fullV = full * 0.1;
    if (const uint32_t low = blocks.Get(SettingField::LowVoltage))
        b.lowV = low * 0.1;
    return b;
}

Result<BatterySettings> BatterySettingsFor(sqlite3* db, const BatteryOverrides& given) {
    // Asking at the largest time gives the latest kept read; an empty optional leaves every
    // default in place.
    Result<std::optional<SettingsRead>> latest = SettingsReadAt(db, std::numeric_limits<int64_t>::max());
    if (!latest)
        return latest.error();
    BatterySettings b;
    if (latest.value()) {
        const SettingsBlocks& blocks = latest.value()->blocks;
        b = BatterySettingsFromBlock(std::span<const uint8_t>(blocks.Block(kBlockBattery),
                                                              static_cast<size_t>(BlockSize(kBlockBattery))));
    }
    // Each override replaces only its own field, after the block has been decoded.
    b.ratedAh = given.ratedAh.value_or(b.ratedAh);
    b.usableFraction = given.usableFraction.value_or(b.usableFraction);
    b.fullV = given.fullV.value_or(b.fullV);
    b.lowV = given.lowV.value_or(b.lowV);
    return b;
}

Result<std::vector<NightCharge>> ComputeNightCharges(sqlite3* db, const std::vector<Night>& nights,
                                                     const BatterySettings& b) {
    std::vector<NightCharge> out;
    out.reserve(nights.size());
    // Raw samples are used unless the summaries are reported complete.
    const bool useSummaries = ReadSummaryStatus(db).complete;
    // The stored voltages are in 0.1 V; a point typed as 14.4 is 144 however the double rounds.
    const int64_t fullRaw = std::llround(b.fullV * 10.0), lowRaw = std::llround(b.lowV * 10.0);
    // Starting at the lowest value lets the max below pick local midnight for the first night's
    // day.
    int64_t previousDawn = std::numeric_limits<int64_t>::min();
    for (const Night& n : nights) {
        NightCharge c;
        c.date = n.date;
        c.complete = !(n.flags & kDataMissing);
        // A dusk-to-dawn span over 20 h marks two nights run together.
        c.joined = n.dawn - n.dusk > kLongestNightSeconds;
        // The day before: from its dawn, or its midnight when that dawn is not known (as the report's day).
        const int64_t dayStart = std::max(previousDawn, LocalMidnight(n.date));
        previousDawn = n.dawn;
        std::vector<Minute> day, night;
        // The day is skipped when its start is not before dusk; an empty day has no full point, so
        // the night cannot be full-to-low.
        if ((dayStart < n.dusk && !LoadMinutes(db, dayStart, n.dusk, useSummaries, day)) ||
            !LoadMinutes(db, n.dusk, n.dawn, useSummaries, night))
            return SqliteError(db, "reading the battery's nights");
        std::optional<size_t> full, low;
        // Each later match overwrites `full`, so it ends on the last day minute at or above the
        // full point.
        for (size_t i = 0; i < day.size(); ++i)
            if (day[i].vbatMax >= fullRaw)
                full = i;
        int64_t lamp = 0;
        for (size_t i = 0; i < night.size(); ++i) {
            lamp += night[i].iout;
            // Only the first night minute at or below the low point is kept.
            if (!low && night[i].vbatMin <= lowRaw)
                low = i;
        }
        c.lampAh = Ah(lamp);
        // Net draw is summed from the full minute to the end of the day, then from dusk through
        // the low minute. The two ranges meet at dusk, so none of the time between the two points
        // is skipped. A net sum of 180000 gives 5 Ah.
        if (full && low) {
            const auto net = [](const Minute& m) { return m.iout - m.isolar - m.iwind; };
            int64_t sum = 0;
            for (size_t i = *full; i < day.size(); ++i)
                sum += net(day[i]);
            for (size_t i = 0; i <= *low; ++i)
                sum += net(night[i]);
            c.fullAt = day[*full].t;
            c.lowAt = night[*low].t;
            c.fullToLowAh = Ah(sum);
        }
        out.push_back(c);
    }
    return out;
}

Autonomy AutonomyAt(std::span<const NightCharge> charges, const LocalDate& asOf, const BatterySettings& b) {
    Autonomy a;
    a.usableAh = b.ratedAh * b.usableFraction;
    // The first date is 13 days before asOf, so the window holds 14 dates inclusive, tested with
    // operator< only.
    const LocalDate first = AddDays(asOf, -(kAutonomyNights - 1));
    std::vector<double> ah;
    for (const NightCharge& c : charges)
        if (c.complete && !c.joined && !(c.date < first) && !(asOf < c.date))
            ah.push_back(c.lampAh);
    a.nights = int(ah.size());
    if (ah.empty())
        return a;
    std::sort(ah.begin(), ah.end());
    // Nearest rank: the smallest value with at least 90 % of the nights at or below it.
    const size_t rank = size_t(std::ceil(0.9 * double(ah.size())));
    a.p90Ah = ah[std::max<size_t>(rank, 1) - 1];
    // A p90 of zero leaves the value empty instead of dividing by zero.
    if (a.p90Ah > 0)
        a.value = a.usableAh / a.p90Ah;
    return a;
}

CapacityEstimate EstimateCapacityAt(std::span<const NightCharge> charges, const LocalDate& asOf) {
    CapacityEstimate e;
    const LocalDate first = AddDays(asOf, -(kCapacityLookbackDays - 1));
    std::vector<const NightCharge*> used;
    // The walk goes from the latest charge backward and stops once five qualifying nights are
    // found.
    for (auto it = charges.rbegin(); it != charges.rend() && used.size() < size_t(kCapacityNights); ++it)
        if (it->FullToLow() && !(it->date < first) && !(asOf < it->date))
            used.push_back(&*it);
    if (used.empty())
        return e;
    std::vector<double> ah;
    for (const NightCharge* c : used) {
        ah.push_back(c->fullToLowAh);
        e.nights.push_back(c->date);
    }
    // The nights were collected newest first; reversing them orders them oldest first and makes
    // back() the latest.
    std::reverse(e.nights.begin(), e.nights.end());
    e.date = e.nights.back();
    std::sort(ah.begin(), ah.end());
    const size_t mid = ah.size() / 2;
    // For an even count the two middle values are averaged: {4, 6, 8, 10} has mid 2 and gives (6 +
    // 8) / 2 = 7.
    e.ah = ah.size() % 2 ? ah[mid] : (ah[mid - 1] + ah[mid]) / 2.0;
    return e;
}

Result<BatteryStatus> ComputeBatteryStatus(sqlite3* db, const LocalDate& asOf, const NightSettings& ns,
                                           const BatterySettings& b) {
    // A 90-day span ending at asOf covers both the 14-night autonomy window and the capacity
    // lookback.
    const LocalDate from = AddDays(asOf, -(kCapacityLookbackDays - 1));
    Result<std::vector<Night>> nights = ComputeNightReport(db, from, asOf, ns);
    if (!nights)
        return nights.error();
    Result<std::vector<NightCharge>> charges = ComputeNightCharges(db, nights.value(), b);
    if (!charges)
        return charges.error();
    BatteryStatus s;
    s.asOf = asOf;
    s.autonomy = AutonomyAt(charges.value(), asOf, b);
    s.capacity = EstimateCapacityAt(charges.value(), asOf);
    return s;
}

Result<std::vector<NightBattery>> ComputeReportBattery(sqlite3* db, const std::vector<Night>& nights,
                                                       const LocalDate& from, const NightSettings& ns,
                                                       const BatterySettings& b) {
    // The nights before the report's first that its first rows look back on.
    std::vector<Night> all;
    // The 90 days before `from` give the first report row the same history as later rows; this is
    // skipped when there are no nights.
    if (!nights.empty()) {
        Result<std::vector<Night>> before =
            ComputeNightReport(db, AddDays(from, -kCapacityLookbackDays), AddDays(from, -1), ns);
        if (!before)
            return before.error();
        all = std::move(before.value());
    }
    // Charges before `offset` only feed the lookback and get no row of their own.
    const size_t offset = all.size();
    all.insert(all.end(), nights.begin(), nights.end());
    Result<std::vector<NightCharge>> charges = ComputeNightCharges(db, all, b);
    if (!charges)
        return charges.error();
    const std::vector<NightCharge>& c = charges.value();
    std::vector<NightBattery> out;
    for (size_t i = offset; i < c.size(); ++i) {
        // Each row sees only the charges up to and including its own night, so later nights never
        // change an earlier row's figures.
        const std::span<const NightCharge> upTo(c.data(), i + 1);
        NightBattery nb;
        nb.lampAh = c[i].lampAh;
        if (c[i].FullToLow())
            nb.fullToLowAh = c[i].fullToLowAh;
        nb.autonomyNights = AutonomyAt(upTo, c[i].date, b).value;
        nb.capacityAh = EstimateCapacityAt(upTo, c[i].date).ah;
        out.push_back(nb);
    }
    return out;
}

ExtraColumns BatteryColumns(const std::vector<NightBattery>& battery) {
    ExtraColumns x;
    x.csvHeader = ",lamp_ah,full_to_low_ah,autonomy_nights,capacity_estimate_ah";
    // Both lambdas capture `battery` by value, so the columns stay valid after the argument is
    // gone; the index must be below its size.
    x.csv = [battery](size_t i) {
        const NightBattery& b = battery[i];
        return "," + Num(b.lampAh, 2) + "," + CsvNum(b.fullToLowAh, 2) + "," + CsvNum(b.autonomyNights, 2) +
               "," + CsvNum(b.capacityAh, 1);
    };
    x.json = [battery](size_t i) {
        const NightBattery& b = battery[i];
        return ", \"lamp_ah\": " + Num(b.lampAh, 2) + ", \"full_to_low_ah\": " + JsonNum(b.fullToLowAh, 2) +
               ", \"autonomy_nights\": " + JsonNum(b.autonomyNights, 2) +
               ", \"capacity_estimate_ah\": " + JsonNum(b.capacityAh, 1);
    };
    return x;
}

Result<NightReportOutcome> RunNightReport(const std::string& path, const NightReportRequest& request) {
    // The file is opened writable only when summaries are to be built.
    const Result<sqlite3*> opened = OpenDatabase(path, request.buildSummaries);
    if (!opened) {
        Error e = opened.error();
        e.userText = "cannot open " + path + ": " + e.userText;
        return e;
    }
    sqlite3* db = opened.value();
    // When building fails, the settings read is skipped and the build error is carried on as
    // kept's error.
    const Status built = request.buildSummaries ? BuildSummaries(db) : Status{};
    // The battery as the controller last reported it, unless the request says otherwise; its low
    // point is the nights' cut-off level too.
    Result<BatterySettings> kept =
        built ? BatterySettingsFor(db, request.given) : Result<BatterySettings>(built.error());
    // The connection is closed before kept is checked, so it is closed on both paths.
    sqlite3_close(db);
    if (!kept)
        return kept.error();
    NightSettings night = request.night;
    // The battery's low point replaces whatever cut-off level the request carried.
    night.lowV = kept.value().lowV;
    // On a read-only connection of its own, tried once more on a new one when it fails.
    Result<std::vector<Night>> computed =
        ComputeNightReport(ReadOnlyConnections(path), request.from, request.to, night);
    if (!computed)
        return computed.error();
    // The battery columns stay empty unless the request asks for them.
    NightReportOutcome outcome{std::move(computed.value()), {}};
    if (request.batteryColumns) {
        const Result<std::vector<NightBattery>> figures =
            ReadWithRetry(ReadOnlyConnections(path), "the battery's figures", [&](sqlite3* db) {
                return ComputeReportBattery(db, outcome.nights, request.from, night, kept.value());
            });
        if (!figures)
            return figures.error();
        outcome.battery = BatteryColumns(figures.value());
    }
    return outcome;
}

} // namespace ambrevo::report
