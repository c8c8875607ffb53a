#pragma once
// The strip chart without a window: a fixed window of the most recent samples
// (index 0 oldest, drawn at the left edge) and a range that only ever widens,
// plus the drawing arithmetic (grid lines, curve rows, label texts) that the Qt
// chart paints from. The lock lets AddPoint run on another thread than the
// painting; in this program both run on the user-interface thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ambrevo::chart {

class SampleWindow {
public:
    static constexpr float kInitialMinimum = 0.0f;
    static constexpr float kInitialMaximum = 100.0f;

    // N = width / spacing samples, all 0. Run once, when the chart gets its window.
    void Setup(int width, int spacing = 1);

    // Drops the oldest sample, appends value as the newest, widens the range to it.
    void AddPoint(float value);

    int Size() const;
    float Sample(int index) const;
    float Minimum() const;
    float Maximum() const;
    // Changes whenever the samples or the range may have changed (Setup, AddPoint): a picture drawn
    // from the window stays valid as long as this does.
    uint64_t Version() const;

    // A consistent copy of samples and range, taken under the lock.
    struct Snapshot {
        std::vector<float> samples;
        float minimum = kInitialMinimum;
        float maximum = kInitialMaximum;
    };
    Snapshot Take() const;
    // The same into a snapshot the caller keeps, reusing its storage.
    void Take(Snapshot& into) const;

private:
    mutable std::mutex lock_;
    std::vector<float> samples_;
    float minimum_ = kInitialMinimum;
    float maximum_ = kInitialMaximum;
    uint64_t version_ = 0;
};

// Drawing arithmetic, in client pixels with the origin at the top-left corner.

constexpr int kGridCell = 20;

// x of the vertical grid lines (0, 20, ... up to width/20 * 20) and y of the
// horizontal ones (height - 2 - 20 j for j = 0 .. height/20).
std::vector<int> GridColumns(int width);
std::vector<int> GridRows(int height);

// Row of a sample: bottom - (value - min) / (max - min) * height, truncated.
int CurveY(float value, float minimum, float maximum, int bottom, int height);

// The corners of the curve through the samples, sample i at x = left + i and
// y = CurveY(sample i, ..., bottom, height). A point whose neighbours on both
// sides lie on its row is left out: the run is one straight line, which the
// same pen draws with the same pixels and far less work. Into points, reusing
// its storage.
struct CurvePoint {
    int x = 0;
    int y = 0;
    bool operator==(const CurvePoint&) const = default;
};
void CurveCorners(const std::vector<float>& samples, float minimum, float maximum, int left, int bottom, int height,
                  std::vector<CurvePoint>& points);

// "%s %8.1f %s / %8.1f" with the two label texts, the oldest sample and the maximum.
std::string TopLabel(const std::string& first, float oldest, const std::string& second, float maximum);
// "%8.1f"
std::string ValueLabel(float value);
// minimum + (maximum - minimum) * 0.5
float RangeMiddle(float minimum, float maximum);

} // namespace ambrevo::chart
