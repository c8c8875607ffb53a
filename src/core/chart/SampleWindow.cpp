#include "core/chart/SampleWindow.h"

#include <algorithm>
#include <cstdio>

namespace ambrevo::chart {

void SampleWindow::Setup(int width, int spacing) {
    std::lock_guard<std::mutex> g(lock_);
    const int n = spacing > 0 && width > 0 ? width / spacing : 0;
    samples_.assign(static_cast<size_t>(n), 0.0f);
    ++version_;
}

void SampleWindow::AddPoint(float value) {
    std::lock_guard<std::mutex> g(lock_);
    if (!samples_.empty()) {
        std::move(samples_.begin() + 1, samples_.end(), samples_.begin());
        samples_.back() = value;
    }
    if (value < minimum_)
        minimum_ = value;
    if (value > maximum_)
        maximum_ = value;
    ++version_;
}

int SampleWindow::Size() const {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(samples_.size());
}

float SampleWindow::Sample(int index) const {
    std::lock_guard<std::mutex> g(lock_);
    return index >= 0 && index < static_cast<int>(samples_.size()) ? samples_[static_cast<size_t>(index)]
                                                                   : 0.0f;
}

float SampleWindow::Minimum() const {
    std::lock_guard<std::mutex> g(lock_);
    return minimum_;
}

float SampleWindow::Maximum() const {
    std::lock_guard<std::mutex> g(lock_);
    return maximum_;
}

uint64_t SampleWindow::Version() const {
    std::lock_guard<std::mutex> g(lock_);
    return version_;
}

SampleWindow::Snapshot SampleWindow::Take() const {
    std::lock_guard<std::mutex> g(lock_);
    return Snapshot{samples_, minimum_, maximum_};
}

void SampleWindow::Take(Snapshot& into) const {
    std::lock_guard<std::mutex> g(lock_);
    into.samples.assign(samples_.begin(), samples_.end());
    into.minimum = minimum_;
    into.maximum = maximum_;
}

std::vector<int> GridColumns(int width) {
    std::vector<int> xs;
    for (int i = 0; i <= width / kGridCell; ++i)
        xs.push_back(kGridCell * i);
    return xs;
}

std::vector<int> GridRows(int height) {
    std::vector<int> ys;
    for (int j = 0; j <= height / kGridCell; ++j)
        ys.push_back(height - 2 - kGridCell * j);
    return ys;
}

int CurveY(float value, float minimum, float maximum, int bottom, int height) {
    // The range always spans at least 100 (it starts as 0..100 and only widens),
    // so the division is safe.
    const float span = maximum - minimum;
    return static_cast<int>(static_cast<float>(bottom) -
                            (value - minimum) / span * static_cast<float>(height));
}

void CurveCorners(const std::vector<float>& samples, float minimum, float maximum, int left, int bottom, int height,
                  std::vector<CurvePoint>& points) {
    points.clear();
    const size_t n = samples.size();
    int previous = 0;
    int y = n > 0 ? CurveY(samples[0], minimum, maximum, bottom, height) : 0;
    for (size_t i = 0; i < n; ++i) {
        const int next = i + 1 < n ? CurveY(samples[i + 1], minimum, maximum, bottom, height) : 0;
        if (i == 0 || i + 1 == n || y != previous || y != next)
            points.push_back(CurvePoint{left + static_cast<int>(i), y});
        previous = y;
        y = next;
    }
}

std::string TopLabel(const std::string& first, float oldest, const std::string& second, float maximum) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s %8.1f %s / %8.1f", first.c_str(), static_cast<double>(oldest),
                  second.c_str(), static_cast<double>(maximum));
    return buf;
}

std::string ValueLabel(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%8.1f", static_cast<double>(value));
    return buf;
}

float RangeMiddle(float minimum, float maximum) {
    return minimum + (maximum - minimum) * 0.5f;
}

} // namespace ambrevo::chart
