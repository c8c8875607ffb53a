#include "SimHistory.h"

#include "SimPlant.h"
#include "core/params/SettingsHistory.h"
#include "core/common/SqliteError.h"
#include "core/store/SampleStore.h"

#include <sqlite3.h>

#include <cmath>
#include <ctime>

namespace ambrevo::sim {

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kDusk = 18 * 3600, kDawn = 6 * 3600;
constexpr int64_t kCloudsFrom = 17 * 3600 + 30 * 60; // cloudy dusks: the last half-hour of the day
constexpr int64_t kFlickerFrom = 22 * 3600, kFlickerPeriod = 120;
constexpr int64_t kOfflineFrom = 2 * 3600;

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The strength of sun that gives an open-circuit panel voltage of v (the plant's panel model, read
// backwards), so the clouds can hold the voltage where they need it.
double SunForVolts(double v) {
    return std::pow(v / 21.6, 4.0) / 20.0;
}

// Solar voltage of a cloudy dusk, s seconds after kCloudsFrom: three ten-minute rounds of lingering
// in the band between the light-control points (5.0 and 6.0 V by default), a minute below it and two
// above it, so the controller lights the lamp for 90 s and puts it out again each round.
double CloudyDuskVolts(int64_t s) {
    const int64_t r = s % 600;
    if (r < 240)
        return 5.5;
    if (r < 300)
        return 4.6;
    if (r < 330)
        return 5.5;
    if (r < 450)
        return 6.4;
    return 5.6;
}

void Apply(SettingsBlocks& s, const HistoryOptions::Schedule& schedule) {
    using F = SettingField;
    s.Set(F::Load1Mode, uint32_t(schedule.mode));
    s.Set(F::Load1Switch, 1);
    s.Set(F::Load1DelayOn, uint32_t(schedule.delayOnHours));
    s.Set(F::Load1DelayOff, uint32_t(schedule.delayOffHours));
    s.Set(F::Load2Switch, 0);
}

} // namespace

HistoryOptions::Schedule HistoryOptions::ScheduleOf(int night) const {
    if (auto it = nightSchedules.find(night); it != nightSchedules.end())
        return it->second;
    return schedule.value_or(Schedule{});
}

Result<std::vector<NightTruth>> WriteHistory(const std::string& path, const HistoryOptions& o) {
    SampleStore store(path);
    if (Status opened = store.OpenSampleDb(); !opened)
        return opened.error();
    sqlite3* db = store.Connection();
    sqlite3_stmt* st = nullptr;
    if (!Exec(db, "BEGIN") ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO NONAME(RealTime,vbat,vsolar,isolar,vwind,iwind,nrotate,iout)"
                           " VALUES(?,?,?,?,?,?,?,?)",
                           -1, &st, nullptr) != SQLITE_OK)
        return SqliteError(db, "writing history into " + path);

    std::vector<NightTruth> truth(o.days);
    for (int i = 0; i < o.days; ++i) {
        NightTruth& n = truth[i];
        n.dusk = o.startMidnight + i * kDay + kDusk;
        n.dawn = o.startMidnight + (i + 1) * kDay + kDawn;
        const std::pair<const std::set<int>*, HistoryFault> kinds[] = {
            {&o.lampFails, kFaultLampFail},     {&o.cutOffs, kFaultCutOff},  {&o.dayLamp, kFaultDayLamp},
            {&o.gaps, kFaultGap},               {&o.cloudyDusks, kFaultCloudyDusk},
            {&o.snowDays, kFaultSnowDay},       {&o.flickers, kFaultFlicker}, {&o.offline, kFaultOffline}};
        for (const auto& [nights, bit] : kinds)
            if (nights->count(i))
                n.faults |= bit;
        if (o.HasSchedule())
            n.schedule = o.ScheduleOf(i);
        if (n.faults & kFaultOffline) {
            n.offlineFrom = o.startMidnight + (i + 1) * kDay + kOfflineFrom;
            n.offlineUntil = n.offlineFrom + int64_t(o.offlineMinutes) * 60;
        }
        if (n.faults & kFaultFlicker)
            n.flickerSwitchOns = int(3600 / kFlickerPeriod) - 1;
    }
    // A snowed-over day joins its night to the one before.
    for (int i = o.days - 1; i >= 1; --i)
        if (truth[i].faults & kFaultSnowDay) {
            truth[i].hasDusk = false;
            truth[i - 1].dawn = truth[i].dawn;
        }

    SimPlant plant(o.seed, 0.0);
    std::optional<HistoryOptions::Schedule> held;
    bool ok = true;
    // The controller takes a night's schedule at the noon before it (the first at the start); each
    // change is stored as the settings read a logger would have made of it.
    auto takeSchedule = [&](int night, int64_t t) {
        if (!o.HasSchedule())
            return;
        const HistoryOptions::Schedule s = o.ScheduleOf(night);
        if (held && *held == s)
            return;
        held = s;
        Apply(plant.settings, s);
        if (!StoreSettingsRead(db, t, plant.settings))
            ok = false;
    };
    takeSchedule(0, o.startMidnight);

    plant.faults.capacityAh = o.batteryAh;
    const int64_t total = int64_t(o.days) * kDay + 12 * 3600;
    const int64_t last = o.notAfter ? o.notAfter : static_cast<int64_t>(std::time(nullptr));
    bool failedNight = false;
    for (int64_t k = 0; k < total && ok && o.startMidnight + k <= last; ++k) {
        const int64_t day = k / kDay, tod = k % kDay;
        // The night that a moment belongs to for the faults: from noon to noon.
        const int night = static_cast<int>(tod >= 12 * 3600 ? day : day - 1);
        if (tod == 17 * 3600 && (!o.batteryAh || o.cutOffs.count(night))) {
            // A healthy battery every evening, so that only the planned nights go flat.
            // Under a schedule the one output draws half the factory pair's current: a flatter
            // battery brings the cut-off to about four hours after dusk all the same.
            plant.SetStateOfCharge(o.cutOffs.count(night) ? (o.HasSchedule() ? 0.17 : 0.30) : 0.8);
            plant.windOverride = o.cutOffs.count(night) ? std::optional<double>(0.0) : std::nullopt;
        }
        if (tod == 12 * 3600) {
            failedNight = o.lampFails.count(night) > 0;
            plant.windOverride.reset();
            takeSchedule(night, o.startMidnight + k);
        }
        // The flickering lamp is dark every other minute of its hour.
        const bool flickerDark = o.flickers.count(night) && tod >= kFlickerFrom &&
                                 tod < kFlickerFrom + 3600 && (tod - kFlickerFrom) % kFlickerPeriod >= 60;
        plant.faults.lampFailed = failedNight || flickerDark;
        plant.faults.lampStuckOn =
            o.dayLamp.count(static_cast<int>(day)) && tod >= 10 * 3600 && tod < 11 * 3600;
        // A passing shadow every afternoon: the controller lights the lamp for
        // three minutes, which is neither a night nor a fault.
        plant.sunOverride =
            tod >= 15 * 3600 && tod < 15 * 3600 + 180 ? std::optional<double>(0.0) : std::nullopt;
        // Snow on the panels: the night before goes on through the day.
        if (o.snowDays.count(static_cast<int>(day)) && tod >= kDawn && tod < kDusk)
            plant.sunOverride = 0.0;
        if (o.cloudyDusks.count(static_cast<int>(day)) && tod >= kCloudsFrom && tod < kDusk)
            plant.sunOverride = SunForVolts(CloudyDuskVolts(tod - kCloudsFrom));
        plant.Step(1.0);

        const int gapNight = static_cast<int>(day - 1);
        if (tod < 20 * 60 && day >= 1 && o.gaps.count(gapNight))
            continue;
        if (day >= 1 && o.offline.count(gapNight) && tod >= kOfflineFrom &&
            tod < kOfflineFrom + int64_t(o.offlineMinutes) * 60)
            continue;
        const LiveFields v = plant.Live();
        const int64_t t = o.startMidnight + k;
        const int values[7] = {v.vbat, v.vsolar, v.isolar, v.vwind, v.iwind, v.nrotate, v.iout};
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, t);
        for (int c = 0; c < 7; ++c)
            sqlite3_bind_int(st, c + 2, values[c]);
        ok = sqlite3_step(st) == SQLITE_DONE;
        if (v.iout >= 1)
            // A snowed-over day's night runs into the one before's span.
            for (int n : {night, night - 1})
                if (n >= 0 && n < o.days && truth[n].hasDusk && t >= truth[n].dusk && t < truth[n].dawn) {
                    ++truth[n].lampOnSeconds;
                    break;
                }
    }
    sqlite3_finalize(st);
    if (!ok || !Exec(db, "COMMIT")) {
        Error error = SqliteError(db, "writing history into " + path);
        Exec(db, "ROLLBACK");
        return error;
    }
    return truth;
}

} // namespace ambrevo::sim
