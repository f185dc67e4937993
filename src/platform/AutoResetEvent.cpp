/*
 * Set raises a mutex-guarded flag and wakes one waiter; a successful wait clears it again, so each
 * set releases at most one wait.
 */
#include "platform/AutoResetEvent.h"

#include <chrono>

namespace kzr {

void AutoResetEvent::set() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        signalled = true;
    }
    // Notifying after the lock is released lets the woken waiter take the mutex at once.
    signalledCondition.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard<std::mutex> guard(mutex);
    signalled = false;
}

bool AutoResetEvent::wait(std::int32_t timeoutMs) {
    // A negative timeout counts as 0, which only polls the flag.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::unique_lock<std::mutex> lock(mutex);
    if (!signalledCondition.wait_until(lock, deadline, [this] { return signalled; }))
        return false;
    signalled = false;
    return true;
}

} // namespace kzr
