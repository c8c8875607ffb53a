#pragma once
// Waits for a condition, looking every 20 ms, until a deadline: for tests that watch another process.
#include <chrono>
#include <thread>

namespace ambrevo::test {

template <class Pred> bool WaitFor(Pred pred, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace ambrevo::test
