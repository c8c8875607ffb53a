// The dashboard and its sample store: what reaches data.db from the link's
// answers, and what the status bar says when it cannot.
#include "DashboardFixture.h"
#include "link/DeviceLink.h"
#include "link/FrameCodec.h"
#include "store/StoreTestSupport.h"
#include "support/LiveBlock.h"

#include <QLabel>
#include <QStatusBar>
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
