#pragma once

#include <chrono>
#include <thread>

namespace kzr::test {

// Waits until condition() holds or the time-out passes, looking every millisecond; the last
// value of condition(). For conditions that another thread, a pty or the simulated bus makes
// true: a test waits on the condition, never on a fixed sleep.
template <typename Condition> bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kzr::test
