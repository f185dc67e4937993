/*
 * Spins on the steady clock: the constructor turns milliseconds into ticks, start() records the
 * count, and wait() polls until that many ticks have passed.
 */
#include "platform/PrecisionTimer.h"

#include <chrono>

namespace kzr {

namespace {
using Counter = std::chrono::steady_clock;
} // namespace

std::int64_t PrecisionTimer::frequency() {
    return Counter::period::den / Counter::period::num;
}

std::int64_t PrecisionTimer::counter() {
    return static_cast<std::int64_t>(Counter::now().time_since_epoch().count());
}

// With a nanosecond clock, 2.5 ms gives 1e9 / 1000 * 2.5 = 2,500,000 ticks; any fraction of a tick
// is cut off.
PrecisionTimer::PrecisionTimer(float intervalMs)
    : waitTicks(static_cast<std::int64_t>(static_cast<double>(static_cast<float>(frequency())) /
                                          1000.0 * intervalMs)) {}

void PrecisionTimer::start() {
    startCount = counter();
}

void PrecisionTimer::wait() {
    do {
        nowCount = counter();
    } while (nowCount - startCount < waitTicks);
}

} // namespace kzr
