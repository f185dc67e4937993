#pragma once

#include <cstdint>

namespace kzr {

// A short busy-wait interval on the steady clock: start(), then wait() spins until the
// interval has passed since the start. Used to space upload retries; it never sleeps, so it
// is meant for intervals of a few milliseconds only.
class PrecisionTimer {
public:
    explicit PrecisionTimer(float intervalMs);

    void start();
    void wait();

    // Ticks per second of the counter behind the timer.
    static std::int64_t frequency();
    std::int64_t ticksToWait() const { return waitTicks; }

private:
    static std::int64_t counter();

    std::int64_t startCount = 0;
    std::int64_t nowCount = 0;
    std::int64_t waitTicks = 0;
};

} // namespace kzr
