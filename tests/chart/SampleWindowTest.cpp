/*
 * Checks chart::SampleWindow and the chart geometry helpers. As the tests show, Setup(n) fills n
 * zero samples with a range of 0 to 100. Each AddPoint drops the leftmost sample, appends at the
 * right and widens the range, which never narrows again. Version changes on every Setup and
 * AddPoint but on no read. The geometry cases pin down label padding, grid positions, the
 * truncated mapping of a value to a pixel row, and the reduction of a curve to its corners.
 */
#include "core/chart/SampleWindow.h"

#include <gtest/gtest.h>

using namespace ambrevo;
using chart::SampleWindow;

TEST(SampleWindow, AfterSetupHoldsZerosAndTheInitialRange) {
    SampleWindow w;
    w.Setup(444);
    ASSERT_EQ(w.Size(), 444);
    EXPECT_EQ(w.Sample(0), 0.0f);
    EXPECT_EQ(w.Sample(443), 0.0f);
    // Values are right-aligned in eight characters with one decimal, as ValueLabel shows for the
    // range's bottom and middle.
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
    // Ten additions fill the ten-sample window, so every earlier value, 250 included, has scrolled
    // out.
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
    // After three more additions 7 sits at Sample(1), and Sample(0) still holds a zero from Setup.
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
    // Reads do not move the version: Sample and both forms of Take leave it as it was, as checked
    // below.
    SampleWindow::Snapshot kept;
    w.Take(kept);
    EXPECT_FALSE(changed());
    EXPECT_EQ(kept.samples, (std::vector<float>{0.0f, 0.0f, 5.0f, 5.0f}));
    // Maximum stays 100 because 5 lies inside the range set up, so nothing widened.
    EXPECT_EQ(kept.maximum, 100.0f);
}

TEST(ChartGeometry, GridLinesIncludeBothBounds) {
    EXPECT_EQ(chart::GridColumns(45), (std::vector<int>{0, 20, 40}));
    EXPECT_EQ(chart::GridColumns(40), (std::vector<int>{0, 20, 40}));
    // Rows run upward from 43 in steps of 20.
    EXPECT_EQ(chart::GridRows(45), (std::vector<int>{43, 23, 3}));
    // Values between the bounds map proportionally; the result is truncated.
    EXPECT_EQ(chart::CurveY(50.0f, 0.0f, 100.0f, 150, 150), 75);
    EXPECT_EQ(chart::CurveY(1.0f, 0.0f, 100.0f, 150, 150), 148); // 148.5 -> 148
    EXPECT_EQ(chart::CurveY(-5.0f, -5.0f, 250.0f, 100, 100), 100);
    EXPECT_EQ(chart::TopLabel("A", 12345.67f, "T", 99999.0f), "A  12345.7 T /  99999.0");
}

TEST(ChartGeometry, CurveCornersLeaveOutOnlyTheMiddleOfFlatRuns) {
    using P = chart::CurvePoint;
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<P> corners; // bottom 100, height 100, range 0..100: y = 100 - value
    };
    // x starts at 5 and grows by one per sample, and a flat run keeps only its two ends. In the
    // "one row" case, 50.2, 50.9 and 50.5 map to 49.8, 49.1 and 49.5, which all truncate to row
    // 49, so the middle point is dropped.
    const Case cases[] = {
        {.name = "empty", .samples = {}, .corners = {}},
        {.name = "one sample", .samples = {40}, .corners = {{5, 60}}},
        {.name = "all flat", .samples = {0, 0, 0, 0, 0}, .corners = {{5, 100}, {9, 100}}},
        {.name = "step",
         .samples = {0, 0, 0, 10, 10, 10},
         .corners = {{5, 100}, {7, 100}, {8, 90}, {10, 90}}},
        {.name = "no two alike", .samples = {1, 2, 3}, .corners = {{5, 99}, {6, 98}, {7, 97}}},
        {.name = "a straight slope keeps its points",
         .samples = {0, 10, 20, 30},
         .corners = {{5, 100}, {6, 90}, {7, 80}, {8, 70}}},
        {.name = "values in one row count as flat",
         .samples = {50.2f, 50.9f, 50.5f},
         .corners = {{5, 49}, {7, 49}}},
        {.name = "spike",
         .samples = {0, 0, 0, 80, 0, 0, 0},
         .corners = {{5, 100}, {7, 100}, {8, 20}, {9, 100}, {11, 100}}},
    };
    std::vector<P> points{{1, 1}}; // left-over content is replaced
    for (const Case& c : cases) {
        // The arguments give a range of 0 to 100, a first x of 5, and 100 for both bottom and
        // height.
        chart::CurveCorners(c.samples, 0.0f, 100.0f, 5, 100, 100, points);
        EXPECT_EQ(points, c.corners) << c.name;
    }
}
