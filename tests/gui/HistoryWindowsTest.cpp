#include "GuiTestSupport.h"
#include "report/HistoryChartWnd.h"
#include "report/HistorySummary.h"
#include "report/NightReportWnd.h"
#include "report/QtChartCanvas.h"
#include "report/ReportTestSupport.h"
#include "resources/AppResources.h"

#include <QDateTimeEdit>
#include <QFile>
#include <QTest>
#include <QLineEdit>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::testing;
using namespace std::chrono_literals;

namespace {

constexpr long long kT0 = 1767225600; // 2026-01-01 00:00 UTC
constexpr long long kSpike = kT0 + 86400 + 4321;

// Three days: the sun from 06:00 to 18:00, the lamp at night except in the
// second night, and one second of 20.0 V on the battery.
void MakeDays(const std::string& path) {
    Db db(path);
    CreateNoname(db);
    InsertRows(db, kT0, kT0 + 3 * 86400, [](long long t) {
        const long long tod = (t - kT0) % 86400;
        const bool dark = tod < 6 * 3600 || tod >= 18 * 3600;
        const bool failed = t >= kT0 + 86400 + 12 * 3600 && t < kT0 + 2 * 86400 + 12 * 3600;
        Row r;
        r.vbat = t == kSpike ? 200 : 125;
        r.vsolar = dark ? 2 : 180;
        r.isolar = dark ? 0 : 40;
        r.iout = dark && !failed ? 25 : 0;
        return r;
    });
}

void Mouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(x, 200), w->mapToGlobal(QPointF(x, 200)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

class HistoryWindows : public ::testing::Test {
protected:
    void SetUp() override { MakeDays(path); }
    ScopedTimeZone zone{"UTC0"};
    TempDir dir;
    std::string path = dir.File("data.db");
    report::SummaryService summaries{path};
};

} // namespace

TEST(HistoryMenu, ChartAndReportFollowViewHistoryData) {
    const auto file = res::MainMenu()[0].items;
    ASSERT_GE(file.size(), 3u);
    EXPECT_STREQ(file[0].text, "View History Data");
    EXPECT_EQ(file[1].command, res::kCmdHistoryChart);
    EXPECT_EQ(file[2].command, res::kCmdNightReport);
    EXPECT_STRNE(res::CommandPrompt(res::kCmdHistoryChart), "");
}

TEST_F(HistoryWindows, ChartBuildsSummariesThenZoomsPansAndResets) {
    report::HistoryChartWnd wnd(summaries, [] { return kT0 + 2 * 86400; });
    wnd.resize(1000, 600);
    wnd.show();
    wnd.ApplyPreset(report::HistoryChartWnd::Last24Hours);
    // A day needs the summaries, which are built in the background first.
    report::QtChartCanvas* canvas = wnd.Canvas();
    ASSERT_TRUE(test::WaitFor([&] { return !canvas->Data().buckets.empty(); }, 30s))
        << wnd.StatusText().toStdString();
    EXPECT_NE(canvas->Data().source, report::ChartSource::Raw);
    double peak = 0;
    for (const report::Bucket& b : canvas->Data().buckets[0])
        peak = std::max(peak, b.max);
    EXPECT_DOUBLE_EQ(peak, 20.0); // one second in a day still shows

    const int64_t home0 = wnd.ViewStart(), home1 = wnd.ViewEnd();
    const int plotW = canvas->PlotWidth();
    const int mid = report::QtChartCanvas::kLeftMargin + plotW / 2;

    // Wheel up at the middle: 80 % of the span around the same moment.
    QWheelEvent wheel(QPointF(mid, 200), canvas->mapToGlobal(QPointF(mid, 200)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(canvas, &wheel);
    EXPECT_NEAR(double(wnd.ViewEnd() - wnd.ViewStart()), 0.8 * double(home1 - home0), 2.0);
    EXPECT_NEAR(double(wnd.ViewStart() + wnd.ViewEnd()) / 2, double(home0 + home1) / 2,
                0.01 * (home1 - home0));

    // A rectangle over a quarter of the plot shows that quarter.
    const int64_t s0 = wnd.ViewStart(), s1 = wnd.ViewEnd();
    const int x0 = report::QtChartCanvas::kLeftMargin + plotW / 4, x1 = x0 + plotW / 4;
    Mouse(canvas, QEvent::MouseButtonPress, x0, Qt::RightButton, Qt::RightButton);
    Mouse(canvas, QEvent::MouseMove, x1, Qt::NoButton, Qt::RightButton);
    Mouse(canvas, QEvent::MouseButtonRelease, x1, Qt::RightButton, Qt::NoButton);
    EXPECT_NEAR(double(wnd.ViewStart()), s0 + 0.25 * (s1 - s0), 0.01 * (s1 - s0));
    EXPECT_NEAR(double(wnd.ViewEnd()), s0 + 0.5 * (s1 - s0), 0.01 * (s1 - s0));

    // Dragging right by a tenth of the plot shows a tenth earlier.
    const int64_t p0 = wnd.ViewStart(), p1 = wnd.ViewEnd();
    Mouse(canvas, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseMove, mid + plotW / 10, Qt::NoButton, Qt::LeftButton);
    Mouse(canvas, QEvent::MouseButtonRelease, mid + plotW / 10, Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(double(wnd.ViewStart()), p0 - 0.1 * (p1 - p0), 0.01 * (p1 - p0));
    EXPECT_EQ(wnd.ViewEnd() - wnd.ViewStart(), p1 - p0);

    const QString readout = canvas->ReadoutAt(mid);
    EXPECT_TRUE(readout.startsWith("2026-01-02 ")) << readout.toStdString();
    EXPECT_TRUE(readout.contains("Battery voltage: 12.5 (12.5–12.5)")) << readout.toStdString();

    for (QPushButton* b : wnd.findChildren<QPushButton*>())
        if (b->text() == "Reset zoom")
            b->click();
    EXPECT_EQ(wnd.ViewStart(), home0);
    EXPECT_EQ(wnd.ViewEnd(), home1);

    const QString png = QString::fromStdString(dir.File("chart.png"));
    ASSERT_TRUE(wnd.SavePng(png));
    const QImage image(png);
    EXPECT_EQ(image.size(), canvas->size());
}

TEST_F(HistoryWindows, ShortRangeIsDrawnFromSamplesWithoutSummaries) {
    report::HistoryChartWnd wnd(summaries, [] { return kT0 + 3 * 86400; });
    wnd.resize(900, 500);
    wnd.ShowRange(kSpike - 1800, kSpike + 1800);
    EXPECT_EQ(wnd.Canvas()->Data().source, report::ChartSource::Raw);
    ASSERT_FALSE(wnd.Canvas()->Data().buckets.empty());
    EXPECT_TRUE(wnd.StatusText().contains("samples"));
}

TEST_F(HistoryWindows, NightReportFlagsFiltersAndExports) {
    report::NightSettings read;
    read.lightOn = 4.0;
    report::NightReportWnd wnd(
        summaries, [&] { return read; }, [] { return kT0 + 3 * 86400; });
    EXPECT_DOUBLE_EQ(wnd.Thresholds().lightOn, 4.0);
    wnd.SetDates({2026, 1, 1}, {2026, 1, 2});
    // "Report" works on a thread of its own and fills the table when done.
    for (QPushButton* b : wnd.findChildren<QPushButton*>())
        if (b->text() == "Report")
            b->click();
    EXPECT_TRUE(wnd.Running());
    ASSERT_TRUE(test::WaitFor([&] { return !wnd.Running(); }, 30s));
    ASSERT_EQ(wnd.Nights().size(), 2u);
    EXPECT_EQ(wnd.Table()->rowCount(), 2);
    EXPECT_EQ(wnd.Nights()[1].flags, unsigned(report::kNotLit));
    EXPECT_EQ(wnd.Table()->item(0, 11)->text(), "");
    EXPECT_EQ(wnd.Table()->item(1, 11)->text(), "not_lit");
    EXPECT_NE(wnd.Table()->item(1, 0)->background().color(), wnd.Table()->item(0, 0)->background().color());

    wnd.SetFilter(2); // lamp not lit
    ASSERT_EQ(wnd.Table()->rowCount(), 1);
    EXPECT_EQ(wnd.Table()->item(0, 0)->text(), "2026-01-02");
    const QString csv = QString::fromStdString(dir.File("nights.csv"));
    ASSERT_TRUE(wnd.ExportCsv(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("date,dusk,dawn,"));
    EXPECT_TRUE(
        lines[1].startsWith("2026-01-02,2026-01-02T18:00:00+00:00,2026-01-03T06:00:00+00:00,12.000,0.000,"));
    EXPECT_FALSE(wnd.ExportCsv(QString::fromStdString(dir.File("no/such/folder.csv"))));
}

TEST_F(HistoryWindows, DateTypedOverAPresetIsTheDateShown) {
    report::HistoryChartWnd wnd(summaries, [] { return kT0 + 2 * 86400; });
    wnd.show();
    wnd.ApplyPreset(report::HistoryChartWnd::Last365Days); // from 2025-01-03
    auto* from = wnd.findChild<QDateTimeEdit*>("from");
    ASSERT_TRUE(from);
    from->setFocus();
    QTest::keyClick(from, Qt::Key_A, Qt::ControlModifier);
    for (QChar c : QString("2026-11-30 12:00")) {
        QTest::keyClicks(from, QString(c));
        std::fprintf(stderr, "%c text=%s sel=%s\n", c.toLatin1(), from->text().toStdString().c_str(), from->findChild<QLineEdit*>()->selectedText().toStdString().c_str());
    }
    std::fprintf(stderr, "text=%s dt=%s\n", from->text().toStdString().c_str(), from->dateTime().toString(Qt::ISODate).toStdString().c_str());
    QTest::keyClick(from, Qt::Key_Return);
    std::fprintf(stderr, "text=%s dt=%s\n", from->text().toStdString().c_str(), from->dateTime().toString(Qt::ISODate).toStdString().c_str());
}
