#include "GuiTestSupport.h"
#include "desktop/chart/TrendChart.h"
#include "desktop/monitor/BatteryGauge.h"
#include "desktop/monitor/LedIndicator.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace ambrevo;
using chart::CTrendChart;
using test::Rgb;

namespace {

constexpr unsigned kBlack = 0x000000, kWhite = 0xFFFFFF, kBlue = 0x0000CD, kGreen = 0x00CD00;

// Renders a widget on a known background colour so unpainted pixels show as it.
QImage Render(QWidget& w, QColor background = QColor(236, 236, 236)) {
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, background);
    host.setPalette(pal);
    host.resize(w.size());
    w.setParent(&host);
    w.move(0, 0);
    QImage img = host.grab().toImage();
    w.setParent(nullptr);
    return img;
}

// Counts paints, to see which calls ask for a repaint.
template <class Base> struct Counting : Base {
    int paints = 0;
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        Base::paintEvent(e);
    }
};

} // namespace

TEST(BatteryGauge, LayoutAt80x160Level50) {
    auto g = CBatteryGauge::Layout(80, 160, 50);
    EXPECT_EQ(g.terminal, QRect(QPoint(24, 0), QPoint(55, 10)));
    EXPECT_EQ(g.body, QRect(QPoint(0, 10), QPoint(79, 159)));
    EXPECT_EQ(g.charge, QRect(QPoint(2, 85), QPoint(77, 157)));
    auto full = CBatteryGauge::Layout(80, 160, 100);
    EXPECT_EQ(full.charge.top(), 80 / 7 + 1);
    EXPECT_EQ(full.charge.bottom(), 160 - 3);
}

TEST(BatteryGauge, PaintsTerminalBodyAndChargeWithBlackOutlines) {
    CBatteryGauge gauge;
    gauge.resize(80, 160);
    gauge.SetLevel(50);
    QImage img = Render(gauge);
    // Terminal: outline at x 24 and 55, rows 0..10, white inside.
    EXPECT_EQ(Rgb(img, 24, 5), kBlack);
    EXPECT_EQ(Rgb(img, 55, 5), kBlack);
    EXPECT_EQ(Rgb(img, 40, 0), kBlack);
    EXPECT_EQ(Rgb(img, 40, 5), kWhite);
    EXPECT_EQ(Rgb(img, 10, 5), 0xECECECu); // beside the terminal nothing is painted
    // Body outline (its top row overlaps the terminal's bottom row), white inside.
    EXPECT_EQ(Rgb(img, 0, 100), kBlack);
    EXPECT_EQ(Rgb(img, 79, 100), kBlack);
    EXPECT_EQ(Rgb(img, 40, 10), kBlack);
    EXPECT_EQ(Rgb(img, 40, 159), kBlack);
    EXPECT_EQ(Rgb(img, 40, 50), kWhite);
    EXPECT_EQ(Rgb(img, 1, 100), kWhite);
    // Charge from row 85 to 157, columns 2..77, blue inside a black outline.
    EXPECT_EQ(Rgb(img, 40, 84), kWhite);
    EXPECT_EQ(Rgb(img, 40, 85), kBlack);
    EXPECT_EQ(Rgb(img, 40, 86), kBlue);
    EXPECT_EQ(Rgb(img, 40, 156), kBlue);
    EXPECT_EQ(Rgb(img, 40, 157), kBlack);
    EXPECT_EQ(Rgb(img, 2, 120), kBlack);
    EXPECT_EQ(Rgb(img, 77, 120), kBlack);
    EXPECT_EQ(Rgb(img, 78, 120), kWhite);
}

TEST(BatteryGauge, LevelIsClampedAndStartsAt30) {
    CBatteryGauge gauge;
    EXPECT_EQ(gauge.Level(), 30);
    gauge.SetLevel(150);
    EXPECT_EQ(gauge.Level(), 100);
    gauge.SetLevel(-5);
    EXPECT_EQ(gauge.Level(), 0);
}

TEST(LedIndicator, DrawsA15PixelCircleInItsColourOrBlackWhenOff) {
    CLedIndicator led;
    led.resize(30, 30); // larger than the circle
    QImage on = Render(led);
    EXPECT_EQ(Rgb(on, 7, 7), kGreen);
    EXPECT_EQ(Rgb(on, 0, 7), kGreen);
    EXPECT_EQ(Rgb(on, 14, 7), kGreen);
    EXPECT_EQ(Rgb(on, 15, 7), 0xECECECu);
    EXPECT_EQ(Rgb(on, 7, 15), 0xECECECu);
    EXPECT_EQ(Rgb(on, 0, 0), 0xECECECu); // outside the circle
    EXPECT_EQ(Rgb(on, 22, 22), 0xECECECu);

    led.SetColor(QColor(255, 0, 0));
    led.SetOn(0);
    QImage off = Render(led);
    EXPECT_EQ(Rgb(off, 7, 7), kBlack);
    led.SetOn(1);
    EXPECT_EQ(Rgb(Render(led), 7, 7), 0xFF0000u);
}

TEST(LedIndicator, SetColorAlwaysRepaintsSetOnOnlyOnChange) {
    Counting<CLedIndicator> led;
    led.resize(16, 12);
    led.show();
    ASSERT_TRUE(test::WaitFor([&] { return led.paints > 0; }, std::chrono::seconds(2)));
    auto settle = [&] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    settle();
    int before = led.paints;
    led.SetOn(1); // already on
    settle();
    EXPECT_EQ(led.paints, before);
    led.SetColor(led.Color()); // unchanged colour still repaints
    EXPECT_TRUE(test::WaitFor([&] { return led.paints > before; }, std::chrono::seconds(2)));
    before = led.paints;
    led.SetOn(0);
    EXPECT_TRUE(test::WaitFor([&] { return led.paints > before; }, std::chrono::seconds(2)));
}

TEST(TrendChart, PaintsBackgroundGridCurveAndLabels) {
    CTrendChart chart;
    chart.resize(200, 106); // no edge here: the client is the whole control
    chart.Setup();
    const QRect client = chart.ClientRect();
    ASSERT_EQ(chart.Samples().Size(), client.width());
    const int h = client.height();
    QImage img = chart.RenderClient();
    // Background black away from grid and labels; grid grey at x = 20, 40 and y = h-2.
    EXPECT_EQ(Rgb(img, 150, h - 12), 0x000000u);
    EXPECT_EQ(Rgb(img, 120, h - 12), 0x555555u);
    EXPECT_EQ(Rgb(img, 150, h - 2), 0x555555u);
    EXPECT_EQ(Rgb(img, 150, h - 22), 0x555555u);
    // All-zero samples lie at y = h: the curve pen shows at most on the last row.
    EXPECT_NE(Rgb(img, 150, h - 5), 0xDF0029u);

    // A value at the middle of 0..100 draws the red curve at y = h/2.
    for (int i = 0; i < client.width(); ++i)
        chart.AddPoint(50.0f);
    img = chart.RenderClient();
    EXPECT_EQ(Rgb(img, 150, h / 2), 0xDF0029u);
    EXPECT_EQ(Rgb(img, 150, h / 2 - 3), 0x000000u);
    // Cyan label text (smoothed into the black) in the top, middle and bottom bands.
    auto cyanIn = [&](int top, int bottom) {
        for (int x = 0; x < 150; ++x)
            for (int y = std::max(0, top); y < std::min(h, bottom); ++y) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() == 0 && c.green() > 100 && c.green() == c.blue())
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(cyanIn(0, 12));
    EXPECT_TRUE(cyanIn(h / 2 - 4, h / 2 + 12));
    EXPECT_TRUE(cyanIn(h - 10, h));
}

TEST(TrendChart, ShowsOnlyItsRoundedRegionTheRestInTheFormColour) {
    CTrendChart chart;
    QPalette pal = chart.palette();
    pal.setColor(QPalette::Window, QColor(236, 236, 236));
    chart.setPalette(pal);
    chart.setFrameStyle(QFrame::Panel | QFrame::Raised); // the form's raised edge
    chart.setLineWidth(3);
    chart.resize(200, 106);
    chart.Setup();
    const QRect client = chart.ClientRect();
    ASSERT_EQ(client, QRect(3, 3, 194, 100));
    EXPECT_TRUE(chart.Region().contains(QPoint(100, 50)));
    EXPECT_FALSE(chart.Region().contains(QPoint(0, 0)));
    EXPECT_FALSE(chart.Region().contains(QPoint(client.width() + 1, 50)));
    QImage img = chart.grab().toImage();
    EXPECT_EQ(Rgb(img, 0, 0), 0xECECECu);                                   // rounded corner
    EXPECT_EQ(Rgb(img, 199, 50), 0xECECECu);                                // beyond the client's width
    EXPECT_EQ(Rgb(img, 100, 105), 0xECECECu);                               // below the client's height
    EXPECT_EQ(Rgb(img, client.left() + 150, client.top() + 50), 0x000000u); // the chart itself
    // On screen the client shows what the chart renders.
    for (int i = 0; i < client.width(); ++i)
        chart.AddPoint(50.0f);
    img = chart.grab().toImage();
    const QImage rendered = chart.RenderClient();
    for (QPoint at : {QPoint(150, 50), QPoint(150, 47), QPoint(120, 10), QPoint(60, 78)})
        EXPECT_EQ(Rgb(img, client.left() + at.x(), client.top() + at.y()), Rgb(rendered, at.x(), at.y()))
            << at.x() << "," << at.y();
    EXPECT_EQ(Rgb(img, client.left() + 150, client.top() + 50), 0xDF0029u);
}

TEST(TrendChart, ARepaintShowsAChangedLookOrNewPointsAndOtherwiseTheSamePicture) {
    CTrendChart chart;
    chart.setFrameStyle(QFrame::Panel | QFrame::Raised);
    chart.setLineWidth(3);
    chart.resize(200, 106);
    chart.Setup();
    const QImage first = chart.grab().toImage();
    EXPECT_EQ(chart.grab().toImage(), first);

    QPalette pal = chart.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    chart.setPalette(pal);
    QImage img = chart.grab().toImage();
    EXPECT_EQ(Rgb(img, 0, 0), 0x0A141Eu); // the corner takes the form's new colour

    for (int i = 0; i < 10; ++i) // the newest samples are drawn at the client's right
        chart.AddPoint(50.0f);
    img = chart.grab().toImage();
    const QRect client = chart.ClientRect();
    EXPECT_EQ(Rgb(img, client.left() + chart.Samples().Size() - 6, client.top() + client.height() / 2),
              0xDF0029u);

    chart.setLineWidth(1); // a thinner edge: the client starts at (1, 1)
    img = chart.grab().toImage();
    EXPECT_EQ(Rgb(img, 2, 80), 0x000000u);
}

TEST(TrendChart, CurveThroughItsCornersHasTheSamePixelsAsThroughEverySample) {
    // Drawn as the chart draws it: 2-pixel red pen on black, no smoothing.
    auto draw = [](const std::vector<QPoint>& points) {
        QImage img(120, 60, QImage::Format_RGB32);
        img.fill(Qt::black);
        QPainter p(&img);
        p.setPen(QPen(QColor(223, 0, 41), 2, Qt::SolidLine));
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
        return img;
    };
    std::vector<std::vector<float>> curves = {
        std::vector<float>(100, 0.0f),                         // a new chart: all zeros on the bottom edge
        {0, 0, 0, 0, 30, 30, 30, 30, 30, 5, 5, 5, 90, 90, 90}, // steps up and down
        {10, 10, 10, 60, 10, 10, 10, 40, 40, 10, 10},          // spikes one and two samples wide
    };
    std::vector<float> noisy; // a quiet input with noise: runs of one row, jumps of one row and more
    for (int i = 0; i < 100; ++i)
        noisy.push_back(50.0f + static_cast<float>((i * 37) % 11 < 6 ? 0 : (i * 13) % 7));
    curves.push_back(noisy);

    std::vector<chart::CurvePoint> corners;
    for (const auto& samples : curves) {
        std::vector<QPoint> every;
        for (size_t i = 0; i < samples.size(); ++i)
            every.emplace_back(static_cast<int>(i), chart::CurveY(samples[i], 0.0f, 100.0f, 50, 50));
        chart::CurveCorners(samples, 0.0f, 100.0f, 0, 50, 50, corners);
        std::vector<QPoint> fewer;
        for (const auto& c : corners)
            fewer.emplace_back(c.x, c.y);
        EXPECT_LT(fewer.size(), every.size());
        EXPECT_EQ(draw(fewer), draw(every)) << samples.size() << " samples";
    }
}

TEST(TrendChart, RepaintsFromItsOwnTimerWithoutNewPoints) {
    Counting<CTrendChart> chart;
    chart.resize(100, 60);
    chart.Setup();
    chart.show();
    ASSERT_TRUE(test::WaitFor([&] { return chart.paints > 0; }, std::chrono::seconds(2)));
    const int first = chart.paints;
    EXPECT_TRUE(test::WaitFor([&] { return chart.paints >= first + 2; }, std::chrono::seconds(3)));
}
