// The "Select Time" dialog offscreen: its initial state, the bounds it
// computes, and the OK action over a real SQLite store in a temporary working
// directory, with the workbook step recorded, refused by fake helpers, or made
// by the real ambrevo-xls and LibreOffice where they are installed.
#include "desktop/store/TimeRangeDlg.h"
#include "GuiTestSupport.h"
#include "core/store/HistoryQuery.h"
#include "desktop/store/QtSheetAutomation.h"
#include "core/store/SampleStore.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

namespace ambrevo {
namespace {

using test::RecordingSink;

struct RecordingAutomation : SheetAutomation {
    std::vector<WorkbookPlan> plans;
    Status Run(const WorkbookPlan& plan, const CancelFlag&) override {
        plans.push_back(plan);
        return {};
    }
};

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TimeRangeDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        store = std::make_unique<SampleStore>("data.db");
        ASSERT_TRUE(store->OpenSampleDb());
    }
    void TearDown() override {
        store.reset();
        QDir::setCurrent(oldCwd);
    }
    // Three samples one second apart at 10:00:00 local time, `daysAgo` days back.
    void StoreThreeSamples(int daysAgo) {
        const QDate d = QDate::currentDate().addDays(-daysAgo);
        const int64_t t0 = LocalRangeBound({d.year(), d.month(), d.day()}, LocalTimeOfDay{10, 0, 0});
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store->InsertSample({t0 + i, 125, 180, 40, 240, 15, 320, 22}));
    }

    // Presses OK and waits, with the event loop running, until the export has ended.
    static void Export(CTimeRangeDlg& dlg) {
        dlg.accept();
        ASSERT_TRUE(dlg.Exporting());
        ASSERT_TRUE(test::WaitFor([&] { return !dlg.Exporting(); }, std::chrono::seconds(60)));
    }

    QTemporaryDir dir;
    QString oldCwd;
    std::unique_ptr<SampleStore> store;
    RecordingSink sink;
    RecordingAutomation automation;
};

TEST_F(TimeRangeDlgTest, StartsWithTodayBoxesClearAndTimePickersDisabled) {
    CTimeRangeDlg dlg(store->Path(), automation, sink);
    EXPECT_EQ(dlg.windowTitle(), "Select Time");
    EXPECT_EQ(dlg.StartDate()->date(), QDate::currentDate());
    EXPECT_EQ(dlg.EndDate()->date(), QDate::currentDate());
    EXPECT_TRUE(dlg.StartDate()->calendarPopup());
    EXPECT_FALSE(dlg.StartTimeUsed()->isChecked());
    EXPECT_FALSE(dlg.EndTimeUsed()->isChecked());
    EXPECT_FALSE(dlg.StartTime()->isEnabled());
    EXPECT_FALSE(dlg.EndTime()->isEnabled());

    // Each box enables exactly its own time picker.
    dlg.StartTimeUsed()->click();
    EXPECT_TRUE(dlg.StartTime()->isEnabled());
    EXPECT_FALSE(dlg.EndTime()->isEnabled());
    dlg.EndTimeUsed()->click();
    dlg.StartTimeUsed()->click();
    EXPECT_FALSE(dlg.StartTime()->isEnabled());
    EXPECT_TRUE(dlg.EndTime()->isEnabled());

    // Tab order: OK, start date, end date, start time, end time, CANCEL, the two boxes.
    const auto& ui = dlg.Ui();
    std::vector<QWidget*> expected = {ui.Control(1),    ui.Control(1059), ui.Control(1060), ui.Control(1061),
                                      ui.Control(1062), ui.Control(2),    ui.Control(1063), ui.Control(1064)};
    for (size_t i = 0; i + 1 < expected.size(); ++i) {
        QWidget* next = expected[i]->nextInFocusChain();
        // Composite pickers put their inner line edit in the chain first.
        while (next && (next->parentWidget() != &dlg || !(next->focusPolicy() & Qt::TabFocus)))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, expected[i + 1]) << "after control " << expected[i]->property("controlId").toInt();
    }
}

TEST_F(TimeRangeDlgTest, BoundsAreLocalMidnightPlusTheTickedTimeOfDay) {
    CTimeRangeDlg dlg(store->Path(), automation, sink);
    dlg.StartDate()->setDate(QDate(2026, 3, 1));
    dlg.EndDate()->setDate(QDate(2026, 3, 2));
    dlg.StartTime()->setTime(QTime(8, 30, 15));
    EXPECT_EQ(dlg.StartBound(), LocalRangeBound({2026, 3, 1}, std::nullopt)); // box clear: time ignored
    dlg.StartTimeUsed()->click();
    EXPECT_EQ(dlg.StartBound(), LocalRangeBound({2026, 3, 1}, std::nullopt) + 8 * 3600 + 30 * 60 + 15);
    EXPECT_EQ(dlg.EndBound(), LocalRangeBound({2026, 3, 2}, std::nullopt));
}

TEST_F(TimeRangeDlgTest, OkWithTheDefaultsShowsEmptyDataAndCloses) {
    StoreThreeSamples(1);
    CTimeRangeDlg dlg(store->Path(), automation, sink);
    dlg.now = [] { return int64_t{1772330400}; };
    dlg.show();
    Export(dlg);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Empty Data!"});
    EXPECT_EQ(sink.boxes[0].caption, "Ambrevo");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(automation.plans.empty());
    // The CSV is created before anything is counted: an empty file remains.
    const QString csv = QString::fromStdString(ExportCsvPath(1772330400));
    EXPECT_TRUE(QFile::exists(csv));
    EXPECT_EQ(QFile(csv).size(), 0);
}

TEST_F(TimeRangeDlgTest, RangeOverStoredRowsWritesTheCsvAndRunsTheWorkbookStep) {
    ASSERT_FALSE(QDir("data").exists());
    StoreThreeSamples(1);
    CTimeRangeDlg dlg(store->Path(), automation, sink);
    dlg.now = [] { return int64_t{1772330400}; };
    dlg.StartDate()->setDate(QDate::currentDate().addDays(-1));
    dlg.show();
    Export(dlg);

    EXPECT_TRUE(sink.boxes.empty()) << sink.boxes[0].text;
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const QString csv = QString::fromStdString(ExportCsvPath(1772330400));
    ASSERT_TRUE(csv.startsWith("data/")) << csv.toStdString(); // the missing folder was made
    const std::string text = ReadFile(csv);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.find(",12.50,5.50,68.75,18.00,4.00,50.00,"), std::string::npos);

    ASSERT_EQ(automation.plans.size(), 1u);
    const WorkbookPlan& plan = automation.plans[0];
    EXPECT_EQ(plan.csvPath, QDir(dir.path()).absoluteFilePath(csv).toStdString());
    EXPECT_EQ(plan.xlsPath, plan.csvPath.substr(0, plan.csvPath.size() - 3) + "xls");
    ASSERT_FALSE(plan.steps.empty());
    EXPECT_EQ(plan.steps[0].cell2, "P4"); // row counter: three rows below the header
}

// The workbook helper's exit codes, as the user meets them.
TEST_F(TimeRangeDlgTest, WorkbookHelperOutcomes) {
    const std::string kNoOffice =
        "Couldn't start LibreOffice Calc, so no workbook was made.\nThe CSV file was kept: ";
    struct Case {
        const char* script;
        std::vector<std::string> messages;
        bool closes;
    } cases[] = {
        {.script = "exit 0", .messages = {}, .closes = true},
        {.script = "echo 'ambrevo-xls: no office: soffice is not on PATH' >&2; exit 3",
         .messages = {kNoOffice},
         .closes = true},
        {.script = "echo 'ambrevo-xls: save as .xls: disk full' >&2; exit 4",
         .messages = {"The workbook could not be made from the exported file.\nsave as .xls: disk full"},
         .closes = false},
        {.script = "kill -9 $$",
         .messages =
             {"The workbook could not be made from the exported file.\nThe helper ambrevo-xls stopped "
              "unexpectedly."},
         .closes = false},
        {.script = nullptr, .messages = {kNoOffice}, .closes = true}, // no helper installed
    };
    StoreThreeSamples(0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no helper");
        const QString tool = dir.filePath(QString("fake-xls-%1").arg(n));
        if (c.script) {
            std::ofstream f(tool.toStdString());
            f << "#!/bin/sh\ncat >/dev/null\n" << c.script << "\n";
        }
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QtSheetAutomation helper(tool);
        RecordingSink boxes;
        CTimeRangeDlg dlg(store->Path(), helper, boxes);
        dlg.now = [n] { return int64_t{1772330400} + n; };
        dlg.StartTimeUsed()->click();
        dlg.StartTime()->setTime(QTime(0, 0, 0));
        dlg.EndTimeUsed()->click();
        dlg.EndTime()->setTime(QTime(23, 59, 59));
        dlg.show();
        Export(dlg);
        const std::string csv = ExportCsvPath(1772330400 + n);
        std::vector<std::string> expected = c.messages;
        for (std::string& m : expected)
            if (m == kNoOffice) // the message names the kept file
                m += QDir(dir.path()).absoluteFilePath(QString::fromStdString(csv)).toStdString();
        EXPECT_EQ(boxes.Texts(), expected);
        EXPECT_EQ(dlg.isVisible(), !c.closes);
        // Whatever the workbook step did, the CSV is complete.
        EXPECT_EQ(ReadFile(QString::fromStdString(ExportCsvPath(1772330400 + n))).size() > 100, true);
        ++n;
    }
}

// The export runs off the window's thread: while the workbook helper works,
// the progress window shows the stage, timers keep firing, and Cancel stops
// the helper and leaves the dialog open with the complete CSV kept.
TEST_F(TimeRangeDlgTest, ExportRunsBehindAProgressWindowAndCanBeCancelled) {
    const QString tool = dir.filePath("slow-xls");
    {
        std::ofstream f(tool.toStdString());
        f << "#!/bin/sh\ncat >/dev/null\nexec sleep 60\n"; // an office that never finishes
    }
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    StoreThreeSamples(0);
    QtSheetAutomation helper(tool);
    CTimeRangeDlg dlg(store->Path(), helper, sink);
    dlg.now = [] { return int64_t{1772330400}; };
    dlg.StartTimeUsed()->click();
    dlg.StartTime()->setTime(QTime(0, 0, 0));
    dlg.EndTimeUsed()->click();
    dlg.EndTime()->setTime(QTime(23, 59, 59));
    dlg.show();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);

    dlg.accept();
    ASSERT_TRUE(dlg.Exporting());
    EXPECT_FALSE(dlg.StartDate()->isEnabled()); // no second export over the first
    ASSERT_TRUE(test::WaitFor([&] { return dlg.Progress()->labelText().contains("LibreOffice"); },
                              std::chrono::seconds(20)));
    EXPECT_TRUE(dlg.Progress()->isVisible());
    EXPECT_TRUE(dlg.Progress()->labelText().contains("3 rows")) << dlg.Progress()->labelText().toStdString();
    const int before = ticks;
    ASSERT_TRUE(test::WaitFor([&] { return ticks >= before + 5; }, std::chrono::seconds(10)));
    EXPECT_TRUE(dlg.Exporting());

    auto* cancel = dlg.Progress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(test::WaitFor([&] { return !dlg.Exporting(); }, std::chrono::seconds(20)));
    ASSERT_FALSE(dlg.LastResult().status);
    EXPECT_EQ(dlg.LastResult().status.error().code, ErrorCode::Cancelled);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Progress()->isVisible());
    EXPECT_TRUE(dlg.StartDate()->isEnabled());
    EXPECT_TRUE(dlg.StartTime()->isEnabled()); // its box is ticked
    const QString csv = QDir(dir.path()).absoluteFilePath(QString::fromStdString(ExportCsvPath(1772330400)));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"The workbook was not made. The CSV file was kept: " +
                                                     csv.toStdString()});
    const std::string text = ReadFile(csv);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

// A locked database is busy, not empty: the dialog says so and stays open,
// and OK once the lock is gone exports and closes it.
TEST_F(TimeRangeDlgTest, BusyDatabaseKeepsTheDialogOpen) {
    const std::string db = dir.filePath("locked.db").toStdString();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    const QDate today = QDate::currentDate();
    const int64_t t = LocalRangeBound({today.year(), today.month(), today.day()}, std::nullopt);
    const std::string fill =
        "PRAGMA journal_mode=DELETE; CREATE TABLE NONAME(RealTime INTEGER, vbat, vsolar, "
        "isolar, vwind, iwind, nrotate, iout); INSERT INTO NONAME VALUES(" +
        std::to_string(t) + ",1,1,1,1,1,1,1); BEGIN EXCLUSIVE; INSERT INTO NONAME VALUES(" +
        std::to_string(t + 1) + ",1,1,1,1,1,1,1);";
    ASSERT_EQ(sqlite3_exec(writer, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    CTimeRangeDlg dlg(db, automation, sink);
    dlg.busyTimeoutMs = 50;
    dlg.now = [] { return int64_t{1772330400}; };
    dlg.show();
    Export(dlg);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"The sample database is busy. Try again in a moment."});
    EXPECT_TRUE(dlg.isVisible());

    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    Export(dlg);
    EXPECT_EQ(sink.Texts().size(), 1u);
    EXPECT_EQ(dlg.LastResult().rows, 1);
    EXPECT_FALSE(dlg.isVisible());
}

// The whole chain with the real helper and a private headless LibreOffice.
TEST_F(TimeRangeDlgTest, RealWorkbookBesideTheCsv) {
    // AMBREVO_XLS, else the helper beside the program in this build tree.
    QString tool = qEnvironmentVariable("AMBREVO_XLS");
    if (tool.isEmpty())
        tool = QCoreApplication::applicationDirPath() + "/../src/ambrevo-xls";
    if (!QFileInfo(tool).isExecutable() || QStandardPaths::findExecutable("soffice").isEmpty())
        GTEST_SKIP() << "ambrevo-xls or LibreOffice not installed";
    qputenv("AMBREVO_XLS_PROFILE", dir.filePath("office-profile").toUtf8());
    qputenv("AMBREVO_XLS_HEADLESS", "1");
    StoreThreeSamples(1);
    QtSheetAutomation office(tool);
    CTimeRangeDlg dlg(store->Path(), office, sink);
    dlg.now = [] { return int64_t{1772330400}; };
    dlg.StartDate()->setDate(QDate::currentDate().addDays(-1));
    dlg.show();
    Export(dlg);
    QProcess::execute(tool, {"--terminate"}); // returns once the office has left its profile
    qunsetenv("AMBREVO_XLS_PROFILE");
    qunsetenv("AMBREVO_XLS_HEADLESS");

    EXPECT_TRUE(sink.boxes.empty()) << sink.boxes[0].text;
    EXPECT_FALSE(dlg.isVisible());
    QString xls = QString::fromStdString(ExportCsvPath(1772330400));
    xls.chop(3);
    xls += "xls";
    ASSERT_TRUE(QFile::exists(xls));
    EXPECT_EQ(ReadFile(xls).substr(0, 4), std::string("\xD0\xCF\x11\xE0", 4)); // an OLE2 (BIFF8) workbook
}

} // namespace
} // namespace ambrevo
