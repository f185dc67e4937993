/*
 * Thin wrappers over std::chrono's steady clock and std::this_thread::sleep_for.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace kzr {

std::uint32_t tickCountMs() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    // Truncating to 32 bits makes the count wrap about every 49.7 days.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

void sleepMs(std::int32_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace kzr
