#include "chart/SampleWindow.h"

#include <gtest/gtest.h>

using namespace ambrevo;

TEST(SampleWindow, AfterSetupHoldsZerosAndTheInitialRange) {
    SampleWindow w;
    w.Setup(444);
    ASSERT_EQ(w.Size(), 444);
    EXPECT_EQ(w.Sample(0), 0.0f);
    EXPECT_EQ(w.Sample(443), 0.0f);
    EXPECT_EQ(chart::TopLabel("A", w.Sample(0), "T", w.Maximum()), "A      0.0 T /    100.0");
    EXPECT_EQ(chart::ValueLabel(w.Minimum()), "     0.0");
    EXPECT_EQ(chart::ValueLabel(chart::RangeMiddle(w.Minimum(), w.Maximum())), "    50.0");
    // The zeros lie at y = height, one row below the lowest visible row.
    EXPECT_EQ(chart::CurveY(0.0f, 0.0f, 100.0f, 150, 150), 150);
    EXPECT_EQ(chart::CurveY(100.0f, 0.0f, 100.0f, 150, 150), 0);
}

TEST(SampleWindow, RangeOnlyWidens) {
    SampleWindow w;
    w.Setup(10);
    w.AddPoint(250.0f);
    EXPECT_EQ(w.Maximum(), 250.0f);
    EXPECT_EQ(chart::ValueLabel(chart::RangeMiddle(w.Minimum(), w.Maximum())), "   125.0");
    for (int i = 0; i < 10; ++i)
        w.AddPoint(1.0f);
    EXPECT_EQ(w.Sample(9), 1.0f);
    EXPECT_EQ(w.Sample(0), 1.0f); // 250 has left the window
    EXPECT_EQ(w.Maximum(), 250.0f);
    w.AddPoint(-5.0f);
    EXPECT_EQ(w.Minimum(), -5.0f);
    EXPECT_EQ(w.Maximum(), 250.0f);
}

TEST(SampleWindow, FirstValueReachesTheLeftEdgeAfterNMinusOneMore) {
    SampleWindow w;
    w.Setup(5);
    w.AddPoint(7.0f);
    for (int i = 0; i < 3; ++i)
        w.AddPoint(1.0f);
    EXPECT_EQ(w.Sample(0), 0.0f);
    w.AddPoint(1.0f); // N - 1 = 4 further additions
    EXPECT_EQ(w.Sample(0), 7.0f);
    w.AddPoint(1.0f);
    EXPECT_EQ(w.Sample(0), 1.0f);
}

TEST(SampleWindow, AddBeforeSetupOnlyMovesTheRange) {
    SampleWindow w;
    w.AddPoint(300.0f);
    EXPECT_EQ(w.Size(), 0);
    EXPECT_EQ(w.Maximum(), 300.0f);
}

TEST(SampleWindow, VersionMovesWithEveryChangeAndOnlyThen) {
    SampleWindow w;
    uint64_t seen = w.Version();
    auto changed = [&] {
        const uint64_t now = w.Version();
        const bool moved = now != seen;
        seen = now;
        return moved;
    };
    w.Setup(4);
    EXPECT_TRUE(changed());
    w.AddPoint(5.0f);
    EXPECT_TRUE(changed());
    w.AddPoint(5.0f); // same value again: the picture still scrolls by one
    EXPECT_TRUE(changed());
    (void)w.Sample(3);
    (void)w.Take();
    SampleWindow::Snapshot kept;
    w.Take(kept);
    EXPECT_FALSE(changed());
    EXPECT_EQ(kept.samples, (std::vector<float>{0.0f, 0.0f, 5.0f, 5.0f}));
    EXPECT_EQ(kept.maximum, 100.0f);
}

TEST(ChartGeometry, GridLinesIncludeBothBounds) {
    EXPECT_EQ(chart::GridColumns(45), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(chart::GridColumns(40), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(chart::GridRows(45), (std::vector<int>{43, 23, 3}));
    // Values between the bounds map proportionally; the result is truncated.
    EXPECT_EQ(chart::CurveY(50.0f, 0.0f, 100.0f, 150, 150), 75);
    EXPECT_EQ(chart::CurveY(1.0f, 0.0f, 100.0f, 150, 150), 148); // 148.5 -> 148
    EXPECT_EQ(chart::CurveY(-5.0f, -5.0f, 250.0f, 100, 100), 100);
    EXPECT_EQ(chart::TopLabel("A", 12345.67f, "T", 99999.0f), "A  12345.7 T /  99999.0");
}
