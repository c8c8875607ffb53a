#include "GuiTestSupport.h"
#include "desktop/report/HistoryChartWnd.h"
#include "core/report/HistorySummary.h"
#include "desktop/report/NightReportWnd.h"
#include "desktop/report/QtChartCanvas.h"
#include "desktop/report/QtSummaryProgress.h"
#include "report/ReportTestSupport.h"
#include "desktop/resources/AppResources.h"
#include "core/store/SampleRecorder.h"
#include "core/store/SampleStore.h"
#include "support/SimProcess.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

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
    // Words in the table, as in the "Show" filter; the file keeps the key.
    EXPECT_EQ(wnd.Table()->item(1, 11)->text(), "Lamp not lit");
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
    EXPECT_TRUE(lines[1].endsWith(",not_lit")) << lines[1].toStdString();
    EXPECT_FALSE(wnd.ExportCsv(QString::fromStdString(dir.File("no/such/folder.csv"))));
}

namespace {

// Selects the whole field and types `text` key by key, then Return.
void TypeOver(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

std::string CliExecutable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : (self.parent_path().parent_path() / "cli" / "ambrevo-cli").string();
}

} // namespace

TEST_F(HistoryWindows, DatesTypedOverAWholeFieldAreTakenAsTyped) {
    // Once the year stayed the preset's: "2026-01-01 12:00" typed after Ctrl+A gave 2025-01-01.
    report::HistoryChartWnd chart(summaries, [] { return kT0 + 2 * 86400; });
    chart.show();
    chart.ApplyPreset(report::HistoryChartWnd::Last7Days); // from 2025-12-27
    auto* from = chart.findChild<QDateTimeEdit*>("from");
    auto* to = chart.findChild<QDateTimeEdit*>("to");
    ASSERT_TRUE(from && to);
    TypeOver(to, "2026-01-02 06:30");
    TypeOver(from, "2026-01-01 12:00"); // Return shows the range typed
    EXPECT_EQ(from->text().toStdString(), "2026-01-01 12:00");
    EXPECT_EQ(chart.ViewStart(), kT0 + 12 * 3600);
    EXPECT_EQ(chart.ViewEnd(), kT0 + 86400 + 6 * 3600 + 1800);

    // Single digits, and a separator after a section the field has already left.
    TypeOver(from, "2026-1-2 7:05");
    EXPECT_EQ(chart.ViewStart(), kT0 + 86400 + 7 * 3600 + 300);

    report::NightReportWnd nights(summaries, {}, [] { return kT0 + 3 * 86400; });
    nights.show();
    auto* nightsFrom = nights.findChild<QDateTimeEdit*>("from");
    auto* nightsTo = nights.findChild<QDateTimeEdit*>("to");
    ASSERT_TRUE(nightsFrom && nightsTo);
    TypeOver(nightsFrom, "2026-01-02");
    TypeOver(nightsTo, "2026-01-02"); // Return reports
    ASSERT_TRUE(test::WaitFor([&] { return !nights.Running(); }, 30s));
    ASSERT_EQ(nights.Nights().size(), 1u);
    EXPECT_EQ(nights.Nights()[0].date, (report::LocalDate{2026, 1, 2}));
}

TEST_F(HistoryWindows, LaneTitlesHaveTheirOwnStripClearOfTheData) {
    report::HistoryChartWnd wnd(summaries, [] { return kT0 + 3 * 86400; });
    wnd.resize(1000, 600);
    wnd.show();
    // The spike fills its column to the top of the battery lane, right where the title was written.
    wnd.SetQuantities({report::Quantity::Vbat, report::Quantity::Pload});
    wnd.ShowRange(kSpike - 60, kSpike + 1200);
    report::QtChartCanvas* canvas = wnd.Canvas();
    ASSERT_EQ(canvas->Data().buckets.size(), 2u);
    const QImage img = canvas->grab().toImage();
    for (int lane = 0; lane < 2; ++lane) {
        const auto rects = canvas->LaneAt(lane);
        EXPECT_FALSE(rects.title.intersects(rects.plot));
        int ink = 0, coloured = 0;
        for (int y = rects.title.top(); y <= rects.title.bottom(); ++y)
            for (int x = rects.title.left(); x <= rects.title.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                ink += c.lightness() < 100;
                coloured += c.saturation() > 60; // the lanes' bands and lines are coloured, the title black
            }
        EXPECT_GT(ink, 20) << "lane " << lane << " has its title";
        EXPECT_EQ(coloured, 0) << "lane " << lane << " data drawn over its title";
    }
    // The spike's column does reach the top of its plot.
    const auto plot = canvas->LaneAt(0).plot;
    bool reached = false;
    for (int x = plot.left(); x <= plot.right() && !reached; ++x)
        reached = img.pixelColor(x, plot.top() + 1).saturation() > 60;
    EXPECT_TRUE(reached);
}

TEST_F(HistoryWindows, NightReportRunsAtOpenForTheLast30NightsWithWholeHeaders) {
    report::NightSettings read;
    report::NightReportWnd wnd(
        summaries, [&] { return read; }, [] { return kT0 + 3 * 86400; });
    wnd.resize(1366, 768);
    wnd.show();
    QTableWidget* table = wnd.Table();
    // Every header fits its column, before the rows arrive and after.
    auto headersWhole = [&] {
        for (int c = 0; c < table->columnCount(); ++c) {
            const QString text = table->horizontalHeaderItem(c)->text();
            const int need = table->horizontalHeader()->fontMetrics().horizontalAdvance(text);
            if (table->horizontalHeader()->sectionSize(c) < need)
                return ::testing::AssertionFailure() << text.toStdString() << " is cut";
        }
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(headersWhole());
    // No "Report" pressed: the window reports the 30 nights before today on its own.
    EXPECT_TRUE(wnd.Running());
    ASSERT_TRUE(test::WaitFor([&] { return !wnd.Running(); }, 30s));
    EXPECT_EQ(wnd.findChild<QDateTimeEdit*>("from")->date(), QDate(2025, 12, 5));
    EXPECT_EQ(wnd.findChild<QDateTimeEdit*>("to")->date(), QDate(2026, 1, 3));
    ASSERT_EQ(wnd.Nights().size(), 2u);
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_TRUE(wnd.StatusText().startsWith("2 nights, 1 flagged")) << wnd.StatusText().toStdString();
    EXPECT_TRUE(headersWhole());
    // The last column still takes the width left over.
    const QHeaderView* header = table->horizontalHeader();
    EXPECT_GE(header->sectionPosition(11) + header->sectionSize(11), table->viewport()->width() - 1);

    // Opened again with other thresholds read from the controller: the table follows them.
    read.lightOn = 4.0;
    wnd.ReloadSettings();
    EXPECT_TRUE(wnd.Running());
    ASSERT_TRUE(test::WaitFor([&] { return !wnd.Running(); }, 30s));
    EXPECT_EQ(wnd.Nights().size(), 2u);
}

TEST_F(HistoryWindows, DoubleClickOnANightShowsThatNightInTheChart) {
    std::unique_ptr<report::HistoryChartWnd> chart;
    int opened = 0;
    report::NightReportWnd wnd(summaries, {}, [] { return kT0 + 3 * 86400; });
    wnd.SetChartOpener([&] {
        ++opened;
        if (!chart)
            chart = std::make_unique<report::HistoryChartWnd>(summaries, [] { return kT0 + 3 * 86400; });
        chart->show();
        return chart.get();
    });
    wnd.resize(1200, 600);
    wnd.show();
    ASSERT_TRUE(test::WaitFor([&] { return !wnd.Running(); }, 30s));
    wnd.SetFilter(2); // lamp not lit: the second night, on the table's first row
    QTableWidget* table = wnd.Table();
    ASSERT_EQ(table->rowCount(), 1);
    const report::Night& night = wnd.Nights()[1];
    ASSERT_EQ(night.date, (report::LocalDate{2026, 1, 2}));
    const QPoint at = table->visualItemRect(table->item(0, 3)).center();
    // What a double click delivers: press, release, double click, release.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(opened, 0); // one click only selects
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(opened, 1);
    ASSERT_TRUE(chart && chart->isVisible());
    // From an hour before dusk to an hour after dawn.
    EXPECT_EQ(chart->ViewStart(), night.dusk - 3600);
    EXPECT_EQ(chart->ViewEnd(), night.dawn + 3600);
    EXPECT_EQ(chart->ViewStart(), kT0 + 86400 + 17 * 3600);
    EXPECT_FALSE(chart->Canvas()->Data().buckets.empty());
}

TEST_F(HistoryWindows, SummaryProgressTextStaysOnOneLineBesideALongStatus) {
    report::NightReportWnd wnd(summaries, {}, [] { return kT0 + 3 * 86400; });
    wnd.resize(1100, 500);
    wnd.show();
    auto* bar = wnd.findChild<report::QtSummaryProgress*>();
    ASSERT_TRUE(bar);
    // The build the window started is over: nothing moves the bar but this test.
    ASSERT_TRUE(test::WaitFor([&] { return !wnd.Running() && !bar->Watching(); }, 30s));
    bar->show();
    bar->setValue(54);
    for (QLabel* l : wnd.findChildren<QLabel*>())
        if (l->text().contains("nights"))
            l->setText("The report failed: " + QString(200, 'x'));
    QApplication::processEvents();
    ASSERT_EQ(bar->text(), "Summaries 54%");
    const int need = bar->fontMetrics().horizontalAdvance("Summaries 100%") + 2 * bar->fontMetrics().height();
    EXPECT_GE(bar->width(), need);
}

// The night report's "disk I/O error": the dashboard stores into a data.db written by the simulator's
// history writer while the History Chart and the Night Report are open, and another program removes
// the log and its shared-memory index beside the file (as one does that takes itself for the last
// user of the file and cleans up) and opens the file again, which leaves an empty data.db-wal.
// SQLite shares a file's index among all connections of a process: while any connection of the
// program held the old one (the chart kept its connection for the window's life, the store its
// own), every new report connection read the empty log through it and failed, until a restart.
// ambrevo-cli, another process, read the file fine all along.
TEST_F(HistoryWindows, ReportAndChartKeepWorkingWhenAnotherProgramRemakesTheLogBesideTheFile) {
    ASSERT_FALSE(test::SimExecutable().empty());
    ASSERT_TRUE(std::filesystem::exists(CliExecutable())) << CliExecutable();
    const std::string db = dir.File("written.db");
    report::SummaryService written{db};
    {
        test::SimProcess writer;
        ASSERT_TRUE(writer.Start({"--write-history", db, "--days", "2", "--from", "2026-01-01"}));
        ASSERT_EQ(writer.Wait(30s), std::optional<int>(0)) << writer.ErrorText();
    }
    const long long written0 = Db(db).Int("SELECT count(*) FROM NONAME");

    // The dashboard's store, and both windows; the summaries are built in the background.
    SampleStore store(db);
    SampleRecorder recorder(store);
    int64_t now = kT0 + 10 * 86400;
    ASSERT_TRUE(recorder.Open(now));
    report::HistoryChartWnd chart(written, [&] { return now; });
    chart.resize(900, 500);
    report::NightReportWnd night(written, {}, [&] { return now; });
    night.SetDates({2026, 1, 1}, {2026, 1, 1});
    ASSERT_TRUE(test::WaitFor([&] { return written.Builder() && written.Builder()->Finished(); }, 60s));
    ASSERT_TRUE(written.Builder()->Outcome().ok());
    chart.ShowRange(kT0, kT0 + 2 * 86400);
    ASSERT_TRUE(night.Run()) << night.StatusText().toStdString();
    // A few seconds stored since the last checkpoint: the log holds what only it knows.
    for (int i = 0; i < 3; ++i, ++now) {
        recorder.Add({now, 125, 9998, 40, 240, 15, 320, 22});
        recorder.Flush(now);
    }
    ASSERT_EQ(recorder.Held(), 0u);

    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    test::SimProcess cli;
    ASSERT_TRUE(cli.Start({"report", "--db", db, "--from", "2026-01-01", "--to", "2026-01-01", "--json"}, {},
                          CliExecutable()));
    EXPECT_EQ(cli.Wait(30s), std::optional<int>(0)) << cli.ErrorText();
    ASSERT_TRUE(std::filesystem::exists(db + "-wal"));

    // The dashboard looks at its file once a second, and goes on storing.
    recorder.Flush(now);
    recorder.Add({now, 125, 9999, 40, 240, 15, 320, 22});
    recorder.Flush(now);
    ++now;

    for (int run = 0; run < 3; ++run)
        EXPECT_TRUE(night.Run()) << run << ": " << night.StatusText().toStdString();
    ASSERT_EQ(night.Nights().size(), 1u);
    chart.ShowRange(kT0, kT0 + 2 * 86400);
    ASSERT_FALSE(chart.Canvas()->Data().buckets.empty()) << chart.StatusText().toStdString();
    EXPECT_GT(chart.Canvas()->Data().buckets[0][100].n, 0);
    EXPECT_EQ(Db(db).Int("SELECT count(*) FROM NONAME WHERE vsolar=9999"), 1) << "the store writes into the file";
    EXPECT_EQ(Db(db).Int("SELECT count(*) FROM NONAME WHERE vsolar=9998"), 3)
        << "the seconds that were only in the removed log are written again";
    EXPECT_GE(Db(db).Int("SELECT count(*) FROM NONAME"), written0 + 1);
}
