#pragma once
// Waiting for something another thread or process does, with a deadline instead of a sleep.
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
