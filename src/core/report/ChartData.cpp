/*
 * Charts a time range column by column: it picks raw samples or a minute or hour summary table,
 * runs one query over it, and folds each row into the column its time falls in. Each column and
 * quantity keeps a minimum, maximum, sum and sample count, which become min, max and mean in
 * engineering units. The connection overload reads on a retried connection of its own, checking
 * there whether the summaries are complete.
 */
#include "core/report/ChartData.h"

#include "core/common/SqliteError.h"

#include "core/report/SqlUtil.h"

#include <sqlite3.h>

#include <algorithm>

namespace ambrevo::report {

ChartSource ChooseSource(int64_t t0, int64_t t1, int columns) {
    // Whole seconds per column: a year over 1000 columns is 31536 s (Hour), a day is 86 s
    // (Minute), an hour is 3 s (Raw).
    const int64_t perColumn = (t1 - t0) / std::max(1, columns);
    if (perColumn >= 3600)
        return ChartSource::Hour;
    if (perColumn >= 60)
        return ChartSource::Minute;
    return ChartSource::Raw;
}

Result<ChartFill> QueryChart(sqlite3* db, int64_t t0, int64_t t1, int columns,
                             const std::vector<Quantity>& quantities, bool summariesComplete,
                             ChartData& out) {
    out = ChartData{};
    out.t0 = t0;
    // Keeps the span at least one second, so the column division below never divides by zero.
    out.t1 = std::max(t1, t0 + 1);
    out.columns = std::max(1, columns);
    out.quantities = quantities;
    out.source = ChooseSource(out.t0, out.t1, out.columns);
    // Refused before any query; `out` still holds the range, columns and source.
    if (out.source != ChartSource::Raw && !summariesComplete)
        return ChartFill::NeedSummaries;

    const size_t nq = quantities.size();
    std::string sql;
    int64_t from = out.t0;
    if (out.source == ChartSource::Raw) {
        // A raw row is one sample, so n is the constant 1 and each expression is repeated as min,
        // max and sum, giving the same columns as a summary row.
        sql = "SELECT RealTime, 1";
        for (Quantity q : quantities) {
            const std::string e(QuantityExpr(q));
            sql += "," + e + "," + e + "," + e;
        }
        sql += " FROM NONAME WHERE RealTime >= ?1 AND RealTime < ?2";
    } else {
        const SummaryLevel level =
            out.source == ChartSource::Hour ? SummaryLevel::Hour : SummaryLevel::Minute;
        // Floors for times before 1970 too: t0 = -30 with a period of 60 gives from = -60.
        const int64_t period = static_cast<int64_t>(level);
        // The period that holds t0 starts before it.
        from = out.t0 - ((out.t0 % period) + period) % period;
        sql = "SELECT t, n";
        for (Quantity q : quantities) {
            const std::string c(QuantityColumn(q));
            sql += "," + c + "_min," + c + "_max," + c + "_sum";
        }
        sql += std::string(" FROM ") + SummaryTable(level) + " WHERE t >= ?1 AND t < ?2";
    }
    Statement st(db, sql);
    if (!st)
        return SqliteError(db, "preparing the chart query");
    sqlite3_bind_int64(st.get(), 1, from);
    sqlite3_bind_int64(st.get(), 2, out.t1);

    struct Acc {
        int64_t mn = 0, mx = 0, sum = 0, n = 0;
    };
    std::vector<Acc> acc(nq * out.columns);
    const double span = double(out.t1 - out.t0);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        // A summary period that starts before t0 is counted in the first column.
        const int64_t t = std::max<int64_t>(sqlite3_column_int64(st.get(), 0), out.t0);
        // With span 3600 and 100 columns, a time 1800 s in falls in column 50; the clamp absorbs
        // rounding at the ends.
        const int col = std::clamp(int(double(t - out.t0) * out.columns / span), 0, out.columns - 1);
        const int64_t n = sqlite3_column_int64(st.get(), 1);
        for (size_t q = 0; q < nq; ++q) {
            Acc& a = acc[q * out.columns + col];
            const int64_t mn = sqlite3_column_int64(st.get(), int(2 + 3 * q));
            const int64_t mx = sqlite3_column_int64(st.get(), int(3 + 3 * q));
            const int64_t sum = sqlite3_column_int64(st.get(), int(4 + 3 * q));
            if (a.n == 0 || mn < a.mn)
                a.mn = mn;
            if (a.n == 0 || mx > a.mx)
                a.mx = mx;
            // Sums and counts add up across rows, so the mean is weighted by samples, not by rows.
            a.sum += sum;
            a.n += n;
        }
    }
    if (rc != SQLITE_DONE)
        return SqliteError(db, rc, "reading the chart rows");
    out.buckets.assign(nq, std::vector<Bucket>(out.columns));
    for (size_t q = 0; q < nq; ++q) {
        const double scale = QuantityScale(quantities[q]);
        for (int c = 0; c < out.columns; ++c) {
            const Acc& a = acc[q * out.columns + c];
            // Columns that got no rows keep a default Bucket with n = 0.
            if (a.n)
                out.buckets[q][c] = {a.mn * scale, a.mx * scale, double(a.sum) / double(a.n) * scale, a.n};
        }
    }
    return ChartFill::Filled;
}

Result<ChartFill> QueryChart(const ConnectionSource& source, int64_t t0, int64_t t1, int columns,
                             const std::vector<Quantity>& quantities, ChartData& out) {
    return ReadWithRetry(source, "the chart's query", [&](sqlite3* db) {
        return QueryChart(db, t0, t1, columns, quantities, ReadSummaryStatus(db).complete, out);
    });
}

} // namespace ambrevo::report
