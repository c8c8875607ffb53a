#include "core/alerts/AlertReplay.h"

#include "core/report/HistorySummary.h"
#include "core/report/NightReport.h"

#include <map>

namespace ambrevo {

Result<std::vector<AlertNotice>> ReplayAlerts(sqlite3* db, const LocalDate& from, const LocalDate& to,
                                              const ReplayOptions& o) {
    std::vector<AlertNotice> notices;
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

    std::map<int64_t, bool> shown; // by the raise's position: whether it is shown
    size_t raises = 0;
    std::map<AlertRule, size_t> openIndex;
    AlertEngine engine(o.settings, o.schedule, [&](const AlertNotice& n) {
        if (n.kind == AlertNotice::Kind::Raised) {
            const bool show = n.event.start >= shownFrom && n.event.start < shownTo;
            openIndex[n.event.rule] = raises;
            shown[int64_t(raises++)] = show;
            if (show)
                notices.push_back(n);
            return;
        }
        const auto it = openIndex.find(n.event.rule);
        if (it != openIndex.end() && shown[int64_t(it->second)])
            notices.push_back(n);
    });
    int64_t prevEnd = 0;
    bool havePrev = false;
    for (const report::Cell& c : cells) {
        if (havePrev && c.t - prevEnd >= o.offlineGapSeconds) {
            AlertObservation gap;
            gap.cell.t = prevEnd;
            gap.cell.dur = int(c.t - prevEnd);
            gap.answered = false;
            engine.Feed(gap);
        }
        engine.Feed({c, true, false});
        prevEnd = c.t + c.dur;
        havePrev = true;
    }
    return notices;
}

std::vector<AlertEvent> EventsOf(const std::vector<AlertNotice>& notices) {
    std::vector<AlertEvent> events;
    std::map<AlertRule, size_t> open;
    for (const AlertNotice& n : notices) {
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
