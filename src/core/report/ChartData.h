#pragma once
// The numbers behind the history chart: for each pixel column of a time
// range, the minimum, maximum and mean of each chosen quantity, so that a
// spike of one second still shows in a chart of a year.
#include "core/common/Result.h"
#include "core/report/HistorySummary.h"
#include "core/report/SqlUtil.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace ambrevo::report {

struct Bucket {
    double min = 0, max = 0, mean = 0;
    int64_t n = 0; // samples in the column; 0 = no data
};

// The lanes a history chart offers, in order, and whether each is shown when the chart opens: the
// desktop's chart window and the web dashboard's history page offer the same.
struct ChartLane {
    Quantity q;
    bool shown;
};
inline constexpr std::array<ChartLane, kQuantityCount> kChartLanes = {{
    {Quantity::Vbat, true},    {Quantity::Psolar, true}, {Quantity::Pwind, true},  {Quantity::Pload, true},
    {Quantity::Vsolar, false}, {Quantity::Isolar, false}, {Quantity::Vwind, false}, {Quantity::Iwind, false},
    {Quantity::Iout, false},   {Quantity::Nrotate, false},
}};

enum class ChartSource { Raw, Minute, Hour };

struct ChartData {
    int64_t t0 = 0, t1 = 0; // [t0, t1), seconds since the epoch
    int columns = 0;
    ChartSource source = ChartSource::Raw;
    std::vector<Quantity> quantities;
    std::vector<std::vector<Bucket>> buckets; // [quantity][column], in engineering units
};

// Which rows answer a range: raw rows when a column spans less than a minute,
// else the coarsest summary whose period fits in a column.
ChartSource ChooseSource(int64_t t0, int64_t t1, int columns);

enum class ChartFill { Filled, NeedSummaries };

// Fills `out` for [t0, t1) in `columns` columns. Summaries are read only when
// `summariesComplete`; without them a range that needs them is refused
// (NeedSummaries) rather than read from millions of rows. Fails with SQLite's error.
Result<ChartFill> QueryChart(sqlite3* db, int64_t t0, int64_t t1, int columns,
                             const std::vector<Quantity>& quantities, bool summariesComplete, ChartData& out);
// The same on a connection of its own from `source`, which also tells whether
// the summaries are complete; tried once more on a new connection when it
// fails (ReadWithRetry).
Result<ChartFill> QueryChart(const ConnectionSource& source, int64_t t0, int64_t t1, int columns,
                             const std::vector<Quantity>& quantities, ChartData& out);

} // namespace ambrevo::report
