#include "core/alerts/AlertReplay.h"

#include "core/report/HistorySummary.h"
#include "core/report/NightReport.h"

#include <map>

namespace ambrevo {

Result<std::vector<ReplayedNotice>> ReplayAlerts(sqlite3* db, const LocalDate& from, const LocalDate& to,
                                              const ReplayOptions& o) {
    std::vector<ReplayedNotice> notices;
    if (to < from)
        return notices;
    // From the day before: the dusk watch needs a day seen before it dates a dusk. To two days after
    // the last: its night's dawn and the hold after it.
    const int64_t t0 = LocalMidnight(AddDays(from, -1)), t1 = LocalMidnight(AddDays(to, 2));
    const int64_t shownFrom = LocalMidnight(from), shownTo = LocalMidnight(AddDays(to, 1));
    std::vector<report::Cell> cells;
    if (Status loaded = report::LoadCells(db, t0, t1, o.settings.night, report::ReadSummaryStatus(db).complete, cells);
        !loaded)
        return loaded.error();

    // The nights of autonomy as of each night, as the night report's battery column gives them: the
    // figure the logger's counters would have held at that dawn.
    std::map<std::string, std::optional<double>> autonomy;
    {
        const Result<report::BatterySettings> battery = report::BatterySettingsFor(db, o.battery);
        if (!battery)
            return battery.error();
        const LocalDate first = AddDays(from, -1), last = AddDays(to, 1);
        Result<std::vector<report::Night>> nights = report::ComputeNightReport(db, first, last, o.settings.night);
        if (!nights)
            return nights.error();
        const Result<std::vector<report::NightBattery>> columns =
            report::ComputeReportBattery(db, nights.value(), first, o.settings.night, battery.value());
        if (!columns)
            return columns.error();
        for (size_t i = 0; i < nights.value().size() && i < columns.value().size(); ++i)
            autonomy[FormatDate(nights.value()[i].date)] = columns.value()[i].autonomyNights;
    }

    std::map<int64_t, bool> shown; // by the raise's position: whether it is shown
    size_t raises = 0;
    std::map<AlertRule, size_t> openIndex;
    AlertEngine* self = nullptr;
    AlertEngine engine(o.settings, o.schedule, [&](const AlertNotice& n) {
        if (n.kind == AlertNotice::Kind::Raised) {
            const bool show = n.event.start >= shownFrom && n.event.start < shownTo;
            openIndex[n.event.rule] = raises;
            shown[int64_t(raises++)] = show;
            if (show)
                notices.push_back({n, self->Now()});
            return;
        }
        const auto it = openIndex.find(n.event.rule);
        if (it != openIndex.end() && shown[int64_t(it->second)])
            notices.push_back({n, self->Now()});
    });
    self = &engine;
    engine.SetAutonomySource([&autonomy](const std::string& night, int64_t) -> std::optional<double> {
        const auto it = autonomy.find(night);
        return it != autonomy.end() ? it->second : std::nullopt;
    });
    int64_t prevEnd = 0;
    bool havePrev = false;
    for (const report::Cell& c : cells) {
        if (havePrev && c.t - prevEnd >= o.offlineGapSeconds) {
            AlertObservation gap;
            gap.cell.t = prevEnd;
            // Decided once the gap is long enough, as the logger decides at its third silent poll;
            // the next row ends it.
            gap.cell.dur = int(o.offlineGapSeconds);
            gap.answered = false;
            engine.Feed(gap);
        }
        engine.Feed({c, true, false});
        prevEnd = c.t + c.dur;
        havePrev = true;
    }
    return notices;
}

std::vector<AlertEvent> EventsOf(const std::vector<ReplayedNotice>& notices) {
    std::vector<AlertEvent> events;
    std::map<AlertRule, size_t> open;
    for (const ReplayedNotice& r : notices) {
        const AlertNotice& n = r.notice;
        if (n.kind == AlertNotice::Kind::Raised) {
            open[n.event.rule] = events.size();
            events.push_back(n.event);
        } else if (const auto it = open.find(n.event.rule); it != open.end()) {
            events[it->second].end = n.event.end;
            open.erase(it);
        }
    }
    return events;
}

} // namespace ambrevo
