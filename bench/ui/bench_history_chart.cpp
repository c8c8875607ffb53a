// Times the history chart window on a sample database: from asking for the
// whole stored range to the finished picture, and single wheel zoom steps.
//
//   QT_QPA_PLATFORM=offscreen bench_history_chart DB
//
// With --shots it instead takes the README's pictures of both windows:
//   QT_QPA_PLATFORM=offscreen bench_history_chart DB --shots OUT-DIR FROM TO
#include "desktop/report/HistoryChartWnd.h"
#include "core/report/HistorySummary.h"
#include "desktop/report/NightReportWnd.h"
#include "desktop/report/QtChartCanvas.h"
#include "core/report/SqlUtil.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace ambrevo;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DB\n", argv[0]);
        return 2;
    }
    if (argc >= 6 && std::string(argv[2]) == "--shots") {
        report::LocalDate from, to;
        if (!report::ParseDate(argv[4], from) || !report::ParseDate(argv[5], to))
            return 2;
        report::SummaryService summaries(argv[1]);
        const int64_t end = report::LocalMidnight(report::AddDays(to, 1));
        const QString dir = QString::fromLocal8Bit(argv[3]);
        bool ok = true;
        // Each window filling a small laptop's screen and a full-HD one.
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            const QString tag = QString("-%1x%2.png").arg(size.width()).arg(size.height());
            report::HistoryChartWnd chart(summaries, [end] { return end; });
            chart.resize(size);
            chart.show();
            chart.ShowRange(report::LocalMidnight(from), end);
            // Where the cursor readout shows, as if the mouse rested on the chart.
            const QPointF at(size.width() * 0.55, size.height() * 0.45);
            QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(chart.Canvas(), &move);
            // The night report as it opens: the last 30 nights of the range.
            report::NightReportWnd nights(summaries, {}, [end] { return end; });
            nights.resize(size);
            nights.show();
            nights.Run();
            QApplication::processEvents();
            ok = chart.grab().save(dir + "/history-chart" + tag) &&
                 nights.grab().save(dir + "/night-report" + tag) && ok;
        }
        std::printf("%s\n",
                    ok ? "wrote history-chart-*.png and night-report-*.png" : "could not write the pictures");
        return ok ? 0 : 1;
    }
    const Result<sqlite3*> opened = report::OpenDatabase(argv[1], false);
    if (!opened || !report::ReadSummaryStatus(opened.value()).complete) {
        std::fprintf(stderr, "%s: no complete summaries (run bench_history build first) %s\n", argv[1],
                     opened ? "" : opened.error().userText.c_str());
        return 1;
    }
    sqlite3* db = opened.value();
    report::Statement st(db, "SELECT min(RealTime), max(RealTime) + 1 FROM NONAME");
    sqlite3_step(st.get());
    const int64_t t0 = sqlite3_column_int64(st.get(), 0), t1 = sqlite3_column_int64(st.get(), 1);
    st.reset();
    sqlite3_close(db);

    report::SummaryService summaries(argv[1]);
    report::HistoryChartWnd wnd(summaries, [t1] { return t1; });
    wnd.resize(1280, 760);
    wnd.show();
    QApplication::processEvents();
    report::QtChartCanvas* canvas = wnd.Canvas();

    auto ms = [](Clock::time_point a) {
        return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
    };
    std::vector<double> whole, query;
    for (int i = 0; i < 5; ++i) {
        const auto a = Clock::now();
        wnd.ShowRange(t0, t1);
        query.push_back(ms(a));
        const QImage picture = canvas->grab().toImage();
        whole.push_back(ms(a));
    }
    std::sort(query.begin(), query.end());
    std::vector<double> zoom;
    const QPointF at(report::QtChartCanvas::kLeftMargin + canvas->PlotWidth() * 0.6, 200);
    for (int i = 0; i < 30; ++i) {
        // In for 20 steps (a year down to about four days), then out again.
        const int delta = i < 20 ? 120 : -120;
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        const auto a = Clock::now();
        QCoreApplication::sendEvent(canvas, &wheel);
        const QImage picture = canvas->grab().toImage();
        zoom.push_back(ms(a));
    }
    std::sort(whole.begin(), whole.end());
    std::sort(zoom.begin(), zoom.end());
    std::printf("chart of the whole range (%.0f days), request to picture: median %.0f ms, worst %.0f ms\n",
                (t1 - t0) / 86400.0, whole[whole.size() / 2], whole.back());
    std::printf("  of which the query: median %.0f ms\n", query[query.size() / 2]);
    std::printf("zoom step: median %.1f ms, worst %.1f ms (%zu steps)\n", zoom[zoom.size() / 2], zoom.back(),
                zoom.size());
    return 0;
}
