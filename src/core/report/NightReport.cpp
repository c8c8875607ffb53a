/*
 * Turns the stored samples into one record per night. Cells, each either a whole minute that lies
 * on one side of every threshold or a single second, come from the minute summary or straight from
 * the samples. DuskDawnWatch finds the dusks and dawns in those cells. FindNights sums each
 * night's lamp time, energy and battery voltages plus the preceding day's solar and wind energy,
 * then sets flags. ComputeNightReport ties these together over a range padded past the last date
 * with the stored schedule history, and NightsCsv and NightsJson render the result. Cells must
 * stay in time order, since FindNights binary-searches them by start.
 */
#include "core/report/NightReport.h"

#include "core/common/DeviceBlocks.h"
#include "core/common/SqliteError.h"
#include "core/reading/Fields.h"
#include "core/report/HistorySummary.h"
#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ambrevo::report {

namespace {

// A dusk or dawn holds for this long, so a passing shadow or a flash of
// headlights is no night and no morning.
constexpr int64_t kHoldSeconds = DuskDawnWatch::kHoldSeconds;
// Lamp light in the day shorter than this is what a controller does under a passing shadow.
constexpr int64_t kDaylightLampSeconds = 600;
// A night whose length minus its sample count exceeds this many seconds is flagged data_missing.
constexpr int64_t kMissingSeconds = 300;

struct RawRow {
    int64_t t;
    int vbat, vsolar, iout;
    int64_t psolar, pwind, pload;
};

// One sample as a one-second cell whose lamp state is that sample's own.
Cell RawCell(const RawRow& r) {
    Cell c;
    c.t = r.t;
    c.dur = 1;
    c.n = 1;
    c.vbatMin = c.vbatMax = r.vbat;
    c.vbatSum = r.vbat;
    c.vsolarMin = c.vsolarMax = r.vsolar;
    c.lampOn = r.iout >= kLampCurrent;
    c.psolarSum = r.psolar;
    c.pwindSum = r.pwind;
    c.ploadSum = r.pload;
    return c;
}

// Whether a minute with these extremes lies wholly on one side of every threshold.
bool Decides(const Limits& lim, int vsMin, int vsMax, int ioutMin, int ioutMax) {
    // Both extremes must give the same answer for Below and for Above, and the lamp must be lit or
    // dark at both current extremes; a minute whose solar voltage straddles either threshold, or
    // in which the lamp switched, is split into its samples.
    return lim.Below(vsMax) == lim.Below(vsMin) && lim.Above(vsMax) == lim.Above(vsMin) &&
           (ioutMin >= kLampCurrent) == (ioutMax >= kLampCurrent);
}

// The raw rows' counts, as the field table has them.
const char* RawSql() {
    // Built once; the column order must match the indices ReadRaw reads.
    static const std::string sql = "SELECT RealTime, " + SqlCount(Field::BatteryVoltage) + ", " +
                                   SqlCount(Field::SolarVoltage) + ", " + SqlCount(Field::LoadCurrent) + ", " +
                                   SqlCount(Field::SolarPower) + ", " + SqlCount(Field::WindPower) + ", " +
                                   SqlCount(Field::LoadPower) +
                                   " FROM NONAME WHERE RealTime >= ?1 AND RealTime < ?2 ORDER BY RealTime";
    return sql.c_str();
}

RawRow ReadRaw(sqlite3_stmt* st) {
    return {sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1),   sqlite3_column_int(st, 2),
            sqlite3_column_int(st, 3),   sqlite3_column_int64(st, 4), sqlite3_column_int64(st, 5),
            sqlite3_column_int64(st, 6)};
}

// Floors toward minus infinity, so negative times land in the right minute too: -1 gives -60.
int64_t MinuteOf(int64_t t) {
    return t - ((t % 60) + 60) % 60;
}

// The rows of one minute as one cell when the minute decides every threshold, else one cell each.
void EmitMinute(const Limits& lim, const std::vector<RawRow>& rows, std::vector<Cell>& out) {
    // A minute cell spans 60 s even when fewer rows were stored; n counts the rows actually
    // present, which is what the missing-seconds figure relies on.
    if (rows.empty())
        return;
    Cell c;
    c.t = MinuteOf(rows.front().t);
    c.dur = 60;
    // The extremes start at the opposite limits so the first row sets them.
    int ioutMin = std::numeric_limits<int>::max(), ioutMax = std::numeric_limits<int>::min();
    c.vbatMin = c.vsolarMin = std::numeric_limits<int>::max();
    c.vbatMax = c.vsolarMax = std::numeric_limits<int>::min();
    for (const RawRow& r : rows) {
        ++c.n;
        c.vbatMin = std::min(c.vbatMin, r.vbat);
        c.vbatMax = std::max(c.vbatMax, r.vbat);
        c.vbatSum += r.vbat;
        c.vsolarMin = std::min(c.vsolarMin, r.vsolar);
        c.vsolarMax = std::max(c.vsolarMax, r.vsolar);
        ioutMin = std::min(ioutMin, r.iout);
        ioutMax = std::max(ioutMax, r.iout);
        c.psolarSum += r.psolar;
        c.pwindSum += r.pwind;
        c.ploadSum += r.pload;
    }
    if (Decides(lim, c.vsolarMin, c.vsolarMax, ioutMin, ioutMax)) {
        c.lampOn = ioutMin >= kLampCurrent;
        out.push_back(c);
    } else {
        for (const RawRow& r : rows)
            out.push_back(RawCell(r));
    }
}

// Rows arrive in time order, so a change of minute closes the group collected so far; the last
// group is emitted after the loop, even when the step ended in an error.
bool LoadRaw(sqlite3* db, int64_t t0, int64_t t1, const Limits& lim, std::vector<Cell>& out) {
    Statement st(db, RawSql());
    if (!st)
        return false;
    sqlite3_bind_int64(st.get(), 1, t0);
    sqlite3_bind_int64(st.get(), 2, t1);
    std::vector<RawRow> minute;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        const RawRow r = ReadRaw(st.get());
        if (!minute.empty() && MinuteOf(r.t) != MinuteOf(minute.front().t)) {
            EmitMinute(lim, minute, out);
            minute.clear();
        }
        minute.push_back(r);
    }
    EmitMinute(lim, minute, out);
    return rc == SQLITE_DONE;
}

// Decided summary minutes are taken whole; each undecided one is replaced by its own samples,
// re-read through a single raw statement that is reset and rebound for that minute.
bool LoadFromSummaries(sqlite3* db, int64_t t0, int64_t t1, const Limits& lim, std::vector<Cell>& out) {
    Statement st(db, "SELECT t, n, vbat_min, vbat_max, vbat_sum, vsolar_min, vsolar_max, iout_min, iout_max,"
                     " psolar_sum, pwind_sum, pload_sum FROM NONAME_MIN WHERE t >= ?1 AND t < ?2 ORDER BY t");
    Statement raw(db, RawSql());
    if (!st || !raw)
        return false;
    sqlite3_bind_int64(st.get(), 1, t0);
    sqlite3_bind_int64(st.get(), 2, t1);
    // A year is half a million minutes: growing the vector step by step would copy it over and over.
    out.reserve(out.size() + size_t(std::max<int64_t>(0, t1 - t0) / 60) + 4096);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = st.get();
        Cell c;
        c.t = sqlite3_column_int64(s, 0);
        c.dur = 60;
        c.n = sqlite3_column_int64(s, 1);
        c.vbatMin = sqlite3_column_int(s, 2);
        c.vbatMax = sqlite3_column_int(s, 3);
        c.vbatSum = sqlite3_column_int64(s, 4);
        c.vsolarMin = sqlite3_column_int(s, 5);
        c.vsolarMax = sqlite3_column_int(s, 6);
        const int ioutMin = sqlite3_column_int(s, 7), ioutMax = sqlite3_column_int(s, 8);
        c.psolarSum = sqlite3_column_int64(s, 9);
        c.pwindSum = sqlite3_column_int64(s, 10);
        c.ploadSum = sqlite3_column_int64(s, 11);
        // The lamp state of a decided minute follows from its minimum current, since both extremes
        // agree.
        if (Decides(lim, c.vsolarMin, c.vsolarMax, ioutMin, ioutMax)) {
            c.lampOn = ioutMin >= kLampCurrent;
            out.push_back(c);
            continue;
        }
        sqlite3_reset(raw.get());
        sqlite3_bind_int64(raw.get(), 1, c.t);
        sqlite3_bind_int64(raw.get(), 2, c.t + 60);
        int rrc;
        while ((rrc = sqlite3_step(raw.get())) == SQLITE_ROW)
            out.push_back(RawCell(ReadRaw(raw.get())));
        if (rrc != SQLITE_DONE)
            return false;
    }
    return rc == SQLITE_DONE;
}

// One night, from the start of its dusk to the start of its dawn.
struct Span {
    int64_t begin, end; // dusk and dawn
};

// The nights of a run of cells: each dusk with the dawn that ends it, and every dawn.
std::vector<Span> FindSpans(const std::vector<Cell>& cells, const NightSettings& s, std::vector<int64_t>& dawns) {
    // Only dawn events matter: a dawn that closes a dusk yields a span, and every dawn, including
    // one with no dusk before it, is kept to date the day before later nights. Dawns come out in
    // time order because the cells are in time order.
    DuskDawnWatch watch(s);
    std::vector<Span> spans;
    for (const Cell& c : cells) {
        const std::optional<DuskDawnWatch::Event> e = watch.Step(c);
        if (!e || e->kind != DuskDawnWatch::Event::Dawn)
            continue;
        if (e->dusk)
            spans.push_back({*e->dusk, e->at});
        dawns.push_back(e->at);
    }
    return spans;
}

// Rounds to the nearest multiple of `unit`, halves away from zero: Round(1.26, 0.1) gives 1.3.
double Round(double v, double unit) {
    return std::round(v / unit) * unit;
}

} // namespace

// Dusk: the solar voltage falls below the on voltage and stays there for the
// hold; dawn likewise above the off voltage. A run that starts with the data
// has no crossing to date it from, so it is not an event.
std::optional<DuskDawnWatch::Event> DuskDawnWatch::Step(const Cell& c) {
    // A cell lies wholly on one side of each threshold, so one extreme decides.
    if (lim_.Below(c.vsolarMax)) {
        // Entering a below run: its start is this cell, or kNone while every cell so far has been
        // below, so a run the data opens with cannot date a dusk.
        if (!inBelow_)
            belowStart_ = sawNotBelow_ ? c.t : kNone;
        inBelow_ = true;
    } else {
        inBelow_ = false;
        sawNotBelow_ = true;
    }
    if (lim_.Above(c.vsolarMin)) {
        if (!inAbove_)
            aboveStart_ = sawNotAbove_ ? c.t : kNone;
        inAbove_ = true;
    } else {
        inAbove_ = false;
        sawNotAbove_ = true;
    }
    // The hold is measured from the run's start to the end of the current cell; if hold_ were 600,
    // a run from 1000 fires on the first still-below cell ending at 1600 or later.
    const int64_t end = c.t + c.dur;
    // Before the first dawn a dusk also needs daylight before it: data that
    // starts in the night may dip and recover without any day in between.
    if (lim_.Above(c.vsolarMin))
        sawDay_ = true;
    // A dusk needs the state not already Night and either a dawn seen before or daylight since the
    // data began; it is dated back to the start of its below run, not to the cell that confirmed
    // it.
    if (state_ != State::Night && (state_ == State::Day || sawDay_) && inBelow_ && belowStart_ != kNone &&
        end - belowStart_ >= hold_) {
        state_ = State::Night;
        dusk_ = belowStart_;
        return Event{Event::Dusk, belowStart_, belowStart_};
    }
    // A dawn can fire from the starting state too, so the first dawn in the data arrives without a
    // dusk; a dusk is attached only when the watch was in Night.
    if (state_ != State::Day && inAbove_ && aboveStart_ != kNone && end - aboveStart_ >= hold_) {
        Event e{Event::Dawn, aboveStart_, std::nullopt};
        if (state_ == State::Night && dusk_ != kNone)
            e.dusk = dusk_;
        state_ = State::Day;
        dusk_ = kNone;
        return e;
    }
    return std::nullopt;
}

// Thresholds are stored in tenths of a volt: 120 becomes 12.0 V. If only one of on and off is
// zero, that one still becomes 0.0 V.
NightSettings SettingsFromBlocks(std::span<const uint8_t> solar, std::span<const uint8_t> battery) {
    SettingsBlocks blocks;
    blocks.SetBlock(kBlockSolar, solar.data(), solar.size());
    blocks.SetBlock(kBlockBattery, battery.data(), battery.size());
    // The link's copy of a block never read holds zeros: keep the defaults then.
    NightSettings s;
    const uint32_t on = blocks.Get(SettingField::LightControlOn);
    const uint32_t off = blocks.Get(SettingField::LightControlOff);
    if (on || off) {
        s.lightOn = on * 0.1;
        s.lightOff = off * 0.1;
    }
    if (const uint32_t low = blocks.Get(SettingField::LowVoltage))
        s.lowV = low * 0.1;
    return s;
}

// Three outcomes: a read error, no settings stored for time t, or the settings decoded from that
// read's solar and battery blocks.
Result<std::optional<NightSettings>> NightSettingsAt(sqlite3* db, int64_t t) {
    auto read = SettingsReadAt(db, t);
    if (!read)
        return read.error();
    if (!read.value())
        return std::optional<NightSettings>{};
    const SettingsBlocks& b = read.value()->blocks;
    return std::optional<NightSettings>{SettingsFromBlocks({b.Block(kBlockSolar), size_t(BlockSize(kBlockSolar))},
                                                           {b.Block(kBlockBattery), size_t(BlockSize(kBlockBattery))})};
}

// Anything but one single known flag gives an empty name.
const char* FlagName(unsigned flag) {
    switch (flag) {
    case kNotLit:
        return "not_lit";
    case kCutOffEarly:
        return "cut_off_early";
    case kOnInDaylight:
        return "on_in_daylight";
    case kDataMissing:
        return "data_missing";
    default:
        return "";
    }
}

// Cells are appended to `out`, which is not cleared first.
Status LoadCells(sqlite3* db, int64_t t0, int64_t t1, const NightSettings& s, bool useSummaries,
                 std::vector<Cell>& out) {
    const Limits lim(s);
    const bool ok = useSummaries ? LoadFromSummaries(db, t0, t1, lim, out) : LoadRaw(db, t0, t1, lim, out);
    if (!ok)
        return SqliteError(db, "reading the night report's cells");
    return {};
}

std::vector<Night> FindNights(const std::vector<Cell>& cells, const NightSettings& s, const LocalDate& from,
                              const LocalDate& to, const ScheduleHistory* schedules) {
    std::vector<int64_t> dawns;
    const std::vector<Span> spans = FindSpans(cells, s, dawns);
    // The low voltage in stored tenths, with a tiny margin so that floating error in lowV * 10
    // cannot push a reading exactly at the limit above it.
    const double lowRaw = s.lowV * 10.0 + 1e-9;
    // The first cell starting at or after t; this needs the cells sorted by start.
    auto firstAt = [&](int64_t t) {
        return std::lower_bound(cells.begin(), cells.end(), t,
                                [](const Cell& c, int64_t v) { return c.t < v; });
    };

    std::vector<Night> nights;
    for (const Span& sp : spans) {
        Night n;
        // A night is dated by the local date of its dusk and kept only when that date lies within
        // [from, to].
        n.date = LocalDateOf(sp.begin);
        if (n.date < from || to < n.date)
            continue;
        n.dusk = sp.begin;
        n.dawn = sp.end;
        const int64_t length = sp.end - sp.begin;
        n.nightHours = length / 3600.0;

        // What the lamp was set to do this night; without stored settings, dusk to dawn.
        const NightPlan plan =
            PlanNight(schedules ? schedules->ForNight(sp.begin, sp.end) : LoadSchedule{}, sp.begin, sp.end);
        const bool judgeLight = plan.ExpectsLightAtAll();
        // A window plan is judged over its own on and off times, any other plan over the whole
        // dusk to dawn.
        const int64_t litFrom = plan.kind == NightPlan::Kind::Window ? plan.on : sp.begin;
        const int64_t litUntil = plan.kind == NightPlan::Kind::Window ? plan.off : sp.end;
        int64_t windowSamples = 0, windowLampSamples = 0;

        int64_t samples = 0, lampSamples = 0, loadSum = 0, vbatMin = std::numeric_limits<int64_t>::max();
        int64_t duskSum = 0, duskN = 0, dawnSum = 0, dawnN = 0;
        int64_t lastOnEnd = -1;
        int lastOnVbat = 0, afterOffVbat = std::numeric_limits<int>::max();
        bool offSinceLastOn = false;
        for (auto it = firstAt(sp.begin); it != cells.end() && it->t < sp.end; ++it) {
            const Cell& c = *it;
            samples += c.n;
            loadSum += c.ploadSum;
            vbatMin = std::min<int64_t>(vbatMin, c.vbatMin);
            // The dusk voltage averages the cells starting in the night's first minute, the dawn
            // voltage those ending in its last; vbatSum over n gives the mean in tenths.
            if (c.t < sp.begin + 60) {
                duskSum += c.vbatSum;
                duskN += c.n;
            }
            if (c.t + c.dur > sp.end - 60) {
                dawnSum += c.vbatSum;
                dawnN += c.n;
            }
            const bool inWindow = c.t >= litFrom && c.t < litUntil;
            if (inWindow) {
                windowSamples += c.n;
                if (c.lampOn)
                    windowLampSamples += c.n;
            }
            // lastOnEnd and lastOnVbat follow the latest lit cell; afterOffVbat takes the first
            // dark cell after each lit run and keeps it until a later run ends, so it can belong
            // to an earlier run if the lamp is lit at dawn.
            if (c.lampOn) {
                lampSamples += c.n;
                lastOnEnd = c.t + c.dur;
                lastOnVbat = c.vbatMin;
                offSinceLastOn = false;
            } else if (lastOnEnd >= 0 && !offSinceLastOn) {
                // The battery right after the lamp went off: the cut-off lets it recover a little.
                afterOffVbat = c.vbatMin;
                offSinceLastOn = true;
            }
        }
        // Each sample is one second, so 7200 lit samples make 2.0 h. Load power is summed in
        // hundredths of a watt per sample: 3600 samples of 1000 give 36,000 Ws, that is 10.0 Wh.
        // Battery voltage is in tenths, so a minimum of 125 reads 12.5 V.
        n.lampOnHours = lampSamples / 3600.0;
        n.loadWh = loadSum * 0.01 / 3600.0;
        n.vbatMin = samples ? vbatMin * 0.1 : 0.0;
        n.vbatDusk = duskN ? duskSum * 0.1 / duskN : 0.0;
        n.vbatDawn = dawnN ? dawnSum * 0.1 / dawnN : 0.0;
        n.missingSeconds = std::max<int64_t>(0, length - samples);

        // The day before: from that day's dawn, or its midnight when the dawn is not known.
        int64_t dayStart = LocalMidnight(n.date);
        auto d = std::lower_bound(dawns.begin(), dawns.end(), sp.begin);
        if (d != dawns.begin() && *(d - 1) > dayStart)
            dayStart = *(d - 1);
        // Lamp light in the day counts where the schedule wants the lamp dark: the night's, and the
        // one in force at the moment (a lamp set to "Constant On" until the settings changed at noon
        // was not on in daylight that morning).
        auto darkWanted = [&](int64_t t) {
            if (!plan.ExpectsOff(t))
                return false;
            const SettingsRead* then = schedules ? schedules->ReadAt(t) : nullptr;
            return !then || PlanNight(LoadScheduleFrom(then->blocks), sp.begin, sp.end).ExpectsOff(t);
        };
        int64_t solarSum = 0, windSum = 0, dayLamp = 0;
        for (auto it = firstAt(dayStart); it != cells.end() && it->t < sp.begin; ++it) {
            solarSum += it->psolarSum;
            windSum += it->pwindSum;
            if (it->lampOn && darkWanted(it->t))
                dayLamp += it->n;
        }
        n.solarWh = solarSum * 0.01 / 3600.0;
        n.windWh = windSum * 0.01 / 3600.0;

        // Not lit when the window held no samples or fewer than half of them lit: 1000 window
        // samples with 499 lit sets the flag.
        if (judgeLight && (windowSamples == 0 || windowLampSamples * 2 < windowSamples))
            n.flags |= kNotLit;
        // Cut off early when the lamp's last lit cell ended after the window opened, more than a
        // hold before it closed, and the battery at that moment or just after was at or below the
        // low voltage.
        if (judgeLight && lastOnEnd > litFrom && litUntil - lastOnEnd > kHoldSeconds &&
            std::min(lastOnVbat, afterOffVbat) <= lowRaw)
            n.flags |= kCutOffEarly;
        // Ten minutes of daylight lamp samples set the flag; shorter flickers are ignored.
        if (dayLamp >= kDaylightLampSeconds)
            n.flags |= kOnInDaylight;
        if (n.missingSeconds > kMissingSeconds)
            n.flags |= kDataMissing;
        nights.push_back(n);
    }
    return nights;
}

Result<std::vector<Night>> ComputeNightReport(sqlite3* db, const LocalDate& from, const LocalDate& to,
                                              const NightSettings& s) {
    // A reversed range gives no nights rather than an error.
    if (to < from)
        return std::vector<Night>{};
    // From the first date's midnight (its dawn starts the first day) to two
    // days after the last (its night's dawn and the hold after it).
    const int64_t t0 = LocalMidnight(from), t1 = LocalMidnight(AddDays(to, 2));
    std::vector<Cell> cells;
    if (Status loaded = LoadCells(db, t0, t1, s, ReadSummaryStatus(db).complete, cells); !loaded)
        return loaded.error();
    const Result<ScheduleHistory> schedules = ScheduleHistory::Load(db, t0, t1);
    if (!schedules)
        return schedules.error();
    return FindNights(cells, s, from, to, &schedules.value());
}

Result<std::vector<Night>> ComputeNightReport(const ConnectionSource& source, const LocalDate& from,
                                              const LocalDate& to, const NightSettings& s) {
    return ReadWithRetry(source, "the night report",
                         [&](sqlite3* db) { return ComputeNightReport(db, from, to, s); });
}

namespace {

// Flags are listed in kAllFlags order, whatever the bit order in `flags`.
std::string FlagList(unsigned flags, const char* sep, bool quoted) {
    std::string out;
    for (unsigned f : kAllFlags) {
        if (!(flags & f))
            continue;
        if (!out.empty())
            out += sep;
        out += quoted ? std::string("\"") + FlagName(f) + "\"" : FlagName(f);
    }
    return out;
}

// The value is rounded with Round first and only then printed, so output follows Round's
// halves-away-from-zero rule rather than printf's rounding.
std::string Num(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, Round(v, std::pow(10.0, -decimals)));
    return buf;
}

} // namespace

// Flags are joined with ";" so the field never holds a comma; the extra columns are looked up by
// the night's index and must line up with `nights`.
std::string NightsCsv(const std::vector<Night>& nights, const ExtraColumns* extra) {
    std::string out = "date,dusk,dawn,night_hours,lamp_on_hours,load_energy_wh,battery_v_dusk,battery_v_min,"
                      "battery_v_dawn,solar_wh,wind_wh,flags" +
                      (extra ? extra->csvHeader : std::string()) + "\n";
    for (size_t i = 0; i < nights.size(); ++i) {
        const Night& n = nights[i];
        out += FormatDate(n.date) + "," + IsoLocalTime(n.dusk) + "," + IsoLocalTime(n.dawn) + "," +
               Num(n.nightHours, 3) + "," + Num(n.lampOnHours, 3) + "," + Num(n.loadWh, 1) + "," +
               Num(n.vbatDusk, 2) + "," + Num(n.vbatMin, 2) + "," + Num(n.vbatDawn, 2) + "," +
               Num(n.solarWh, 1) + "," + Num(n.windWh, 1) + "," + FlagList(n.flags, ";", false) +
               (extra ? extra->csv(i) : std::string()) + "\n";
    }
    return out;
}

// Each night is one object on its own line; an empty list gives "[]" followed by a newline.
std::string NightsJson(const std::vector<Night>& nights, const ExtraColumns* extra) {
    std::string out = "[";
    for (size_t i = 0; i < nights.size(); ++i) {
        const Night& n = nights[i];
        out += i ? ",\n " : "\n ";
        out += "{\"date\": \"" + FormatDate(n.date) + "\", \"dusk\": \"" + IsoLocalTime(n.dusk) +
               "\", \"dawn\": \"" + IsoLocalTime(n.dawn) + "\", \"night_hours\": " + Num(n.nightHours, 3) +
               ", \"lamp_on_hours\": " + Num(n.lampOnHours, 3) + ", \"load_energy_wh\": " + Num(n.loadWh, 1) +
               ", \"battery_v_dusk\": " + Num(n.vbatDusk, 2) + ", \"battery_v_min\": " + Num(n.vbatMin, 2) +
               ", \"battery_v_dawn\": " + Num(n.vbatDawn, 2) + ", \"solar_wh\": " + Num(n.solarWh, 1) +
               ", \"wind_wh\": " + Num(n.windWh, 1) + ", \"flags\": [" + FlagList(n.flags, ", ", true) + "]" +
               (extra ? extra->json(i) : std::string()) + "}";
    }
    out += nights.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace ambrevo::report
