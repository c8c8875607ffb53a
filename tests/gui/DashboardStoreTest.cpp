// The dashboard and its sample store: what reaches data.db from the link's
// answers, and what the status bar says when it cannot.
#include "DashboardFixture.h"
#include "desktop/link/DeviceLink.h"
#include "core/link/FrameCodec.h"
#include "store/StoreTestSupport.h"
#include "support/LiveBlock.h"

#include <QLabel>
#include <QStatusBar>
#include <array>
#include <sqlite3.h>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

using namespace ambrevo;
using namespace ambrevo::test;
using ambrevo::testing::FileLock;
using ambrevo::testing::QueryInt;

namespace {

using DashboardStore = DashboardFixture;

constexpr int64_t kT0 = 1700000000;

// A live payload with the battery voltage vbat (0.1 V) and zeros elsewhere.
std::vector<uint8_t> LivePayload(int vbat) {
    const LiveBlockBytes live = PackLive({.vbat = vbat});
    return {live.begin(), live.end()};
}

// One answer of the controller, through the link's receive path.
void Answer(CControllerView* view, const std::vector<uint8_t>& payload) {
    for (uint8_t b : BuildFrame(kTypeData, kBlockLive, payload))
        view->Link()->Engine().OnRxChar(b);
}

} // namespace

// A short answer replaces only its leading bytes of the block: the dashboard
// shows the result, but it is never stored; the next whole block of that
// second is.
TEST_F(DashboardStore, ShortLiveAnswersAreShownButNeverStored) {
    int64_t now = kT0;
    clock = [&] { return now; };
    OpenDashboard();
    const std::string db = store->Path();

    Answer(view, LivePayload(125));
    EXPECT_EQ(view->LabelText(1008), "12.5");
    ++now;
    Answer(view, {0x7C}); // 1 byte: vbat 124 made of a new low and an old high byte
    EXPECT_EQ(view->LabelText(1008), "12.4");
    Answer(view, {}); // 0 bytes: the previous block again
    Answer(view, LivePayload(300 + 256));
    ++now;
    Answer(view, {0x01});
    Answer(view, {});

    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 2);
    EXPECT_EQ(QueryInt(db, "SELECT vbat FROM NONAME WHERE RealTime=" + std::to_string(kT0)), 125);
    EXPECT_EQ(QueryInt(db, "SELECT vbat FROM NONAME WHERE RealTime=" + std::to_string(kT0 + 1)), 556);
}

// Storing that fails for more than ten seconds shows "Not saving: <reason>"
// in its own pane, never a message box; when it works again the pane goes
// and the held seconds are in the file.
TEST_F(DashboardStore, FailedStoringShowsInTheStatusBarUntilItWorksAgain) {
    int64_t now = kT0;
    clock = [&] { return now; };
    OpenDashboard();
    const std::string db = store->Path();
    const size_t boxes = sink.boxes.size();
    auto pane = [&] { return frame->findChild<QLabel*>(QStringLiteral("storePane")); };
    ASSERT_TRUE(pane());
    EXPECT_FALSE(pane()->isVisible());

    Answer(view, LivePayload(125));
    auto lock = std::make_unique<FileLock>(db);
    ASSERT_TRUE(lock->Held());
    for (int s = 1; s <= 11; ++s) {
        ++now;
        Answer(view, LivePayload(125));
        EXPECT_EQ(frame->StorePaneText(), "") << s;
    }
    ++now;
    Answer(view, LivePayload(125));
    EXPECT_EQ(frame->StorePaneText(), "Not saving: database is locked");
    EXPECT_TRUE(pane()->isVisible());

    // No sample comes (link down): the view's own tick writes and clears.
    lock.reset();
    ++now;
    ASSERT_TRUE(WaitFor([&] { return frame->StorePaneText().isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(pane()->isVisible());
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), 13);
    EXPECT_EQ(QueryInt(db, "SELECT count(DISTINCT RealTime) FROM NONAME"), 13);
    EXPECT_EQ(sink.boxes.size(), boxes);
}

namespace {

// A data.db holding one row for each second of the given [from, to) ranges.
void WriteRows(const std::string& db, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    sqlite3_exec(c,
                 "CREATE TABLE NONAME(RealTime INTEGER, vbat INTEGER, vsolar INTEGER, isolar INTEGER,"
                 " vwind INTEGER, iwind INTEGER, nrotate INTEGER, iout INTEGER);"
                 "CREATE INDEX NONAME_RealTime ON NONAME(RealTime);",
                 nullptr, nullptr, nullptr);
    for (const auto& [from, to] : ranges)
        ambrevo::testing::InsertRows(c, to - from, [from](int64_t i) {
            return std::array<int64_t, 8>{from + i, 130, 0, 0, 0, 0, 0, 0};
        });
    sqlite3_close(c);
}

} // namespace

// The file decides which seconds are stored, not the newest row nor the clock: with rows stored up to
// 5 s ago and again from 60 s ahead (a clock set back a minute), the minute in between is stored at
// once and the seconds from 60 s ahead are not stored twice; with rows covering the current seconds,
// none is stored again.
TEST_F(DashboardStore, StoresEachSecondMissingFromTheFileOnceWhateverTheClockDid) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> rows;
        int seconds;     // the dashboard runs this long from kT0 on
        long long added; // rows it adds
    };
    const Case cases[] = {
        {"rows up to 5 s ago and from 60 s ahead", {{kT0 - 300, kT0 - 4}, {kT0 + 60, kT0 + 300}}, 70, 60},
        {"rows covering the current seconds", {{kT0 - 100, kT0 + 100}}, 10, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = tmp.filePath(QString("history%1.db").arg(n++)).toStdString();
        WriteRows(db, c.rows);
        const long long before = QueryInt(db, "SELECT count(*) FROM NONAME");
        int64_t now = kT0;
        clock = [&] { return now; };
        OpenDashboard(db);
        for (int s = 0; s < c.seconds; ++s, ++now)
            Answer(view, LivePayload(125));
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME WHERE vbat=125"), c.added)
            << "written as the seconds come, not only at the end";
        CloseDashboard();
        EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM NONAME"), before + c.added);
        EXPECT_EQ(QueryInt(db, "SELECT count(DISTINCT RealTime) FROM NONAME"),
                  QueryInt(db, "SELECT count(*) FROM NONAME"));
        clock = [] { return static_cast<int64_t>(std::time(nullptr)); };
    }
}

// A step of the wall clock, told from the monotonic clock, is shown in the status bar; the
// seconds of the dashboard's own clock jitter are not.
TEST_F(DashboardStore, AStepOfTheWallClockIsShownInTheStatusBar) {
    int64_t now = kT0, mono = 0;
    clock = [&] { return now; };
    monotonic = [&] { return mono; };
    OpenDashboard();
    auto tick = [&](int64_t wallStep) {
        now += wallStep;
        mono += 1000;
        Answer(view, LivePayload(125));
    };
    tick(0);
    tick(1);
    tick(1);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "");
    tick(1 - 60);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "The clock was set back by 1 min 0 s");
    tick(1 + 3600);
    EXPECT_EQ(frame->statusBar()->currentMessage(), "The clock was moved forward by 1 h 0 min");
    CloseDashboard();
}
