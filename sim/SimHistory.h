#pragma once
// Writes days of simulated one-second samples straight into a data.db, as
// the dashboard would have stored them, without running in real time. Nights
// can be given faults so a report over the file has known answers.
#include "core/common/Result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambrevo::sim {

struct HistoryOptions {
    int64_t startMidnight = 0; // the first day's local midnight, seconds since the epoch
    int days = 30;             // nights 0..days-1; the samples run on to noon after the last
    // The last second written: never ahead of the moment the writer runs (0), so that a logger or the
    // dashboard started on the file afterwards finds no future seconds in it.
    int64_t notAfter = 0;
    uint64_t seed = 1;
    // Night numbers (0 = the evening of the first day) with a fault:
    std::set<int> lampFails; // the lamp draws nothing all night
    std::set<int> cutOffs;   // a flat battery, no wind: the controller cuts the lamp off hours before dawn
    std::set<int> dayLamp;   // the lamp is lit from 10:00 to 11:00 the day before
    std::set<int> gaps;      // no samples from 00:00 to 00:20 in that night
    // Heavy clouds at dusk: from 17:30 the solar voltage lingers between the light-control points and
    // three times dips below the on point for a minute and rises above the off point for two, so the
    // controller lights the lamp for 90 s each time; the night itself begins at 18:00 as on any day.
    std::set<int> cloudyDusks;
    // Snow over the panels the day before: solar near 0 V from 06:00 to 18:00, so the controller sees
    // no dawn and its lamp burns on through the day as the light control tells it to. That day's
    // night and the one before are one night to the controller (and to the report).
    std::set<int> snowDays;
    // The lamp flickers from 22:00 to 23:00: 60 s lit, 60 s dark, 30 times.
    std::set<int> flickers;
    // The controller does not answer: no samples for offlineMinutes from 02:00 in that night.
    std::set<int> offline;
    int offlineMinutes = 30;

    // Load output 1's mode and delays (output 2 switched off, so the lamp's one current is output 1's).
    struct Schedule {
        int mode = 1; // 1..9, as the parameters dialog lists them
        int delayOnHours = 0, delayOffHours = 0;
        friend bool operator==(const Schedule&, const Schedule&) = default;
    };
    // With either set, the controller holds the schedule of each night from the noon before it (the
    // first from the start), and every change is stored as a settings read (SETTINGS_READS) at that
    // moment, as a logger would have stored it. Without: the factory settings and no settings read.
    std::optional<Schedule> schedule;       // every night not in nightSchedules
    std::map<int, Schedule> nightSchedules; // night number -> its own schedule
    bool HasSchedule() const { return schedule || !nightSchedules.empty(); }
    Schedule ScheduleOf(int night) const;

    // A battery holding this many ampere-hours (as --weak-battery does live):
    // its charge then runs on from day to day instead of being set healthy
    // every evening, so it is full after a sunny day and the lamp runs it
    // down to the low point, which a capacity estimate can be checked against.
    std::optional<double> batteryAh;
};

// Faults of a night, as NightTruth::faults bits.
enum HistoryFault : unsigned {
    kFaultLampFail = 1,
    kFaultCutOff = 2,
    kFaultDayLamp = 4,
    kFaultGap = 8,
    kFaultCloudyDusk = 16,
    kFaultSnowDay = 32,
    kFaultFlicker = 64,
    kFaultOffline = 128,
};

// The model's own account of each night, for checking a report against.
struct NightTruth {
    // The sun sets at 18:00 and rises at 06:00 local time. After a night whose next day is snowed
    // over, dawn is the next night's dawn, and that next night has no dusk of its own (hasDusk false).
    int64_t dusk = 0, dawn = 0;
    bool hasDusk = true;
    int64_t lampOnSeconds = 0; // stored samples between dusk and dawn with load current >= 0.1 A
    unsigned faults = 0;       // HistoryFault bits injected into this night (or the day before it)
    // Output 1's schedule that night, when the history was written under one.
    std::optional<HistoryOptions::Schedule> schedule;
    int64_t offlineFrom = 0, offlineUntil = 0; // the offline spell, when there is one
    int flickerSwitchOns = 0;                  // times the flickering lamp came on again after going dark
};

// Appends the rows to NONAME (made when missing), and the settings reads of a schedule to
// SETTINGS_READS, in one transaction and returns each night's truth; on failure nothing is appended.
Result<std::vector<NightTruth>> WriteHistory(const std::string& path, const HistoryOptions& options);

} // namespace ambrevo::sim
