/*
 * Checks that PrecisionTimer turns a millisecond interval into clock ticks, and that wait, called
 * after start, lasts at least that interval.
 */
#include "platform/PrecisionTimer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kzr {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(PrecisionTimer, WaitsAtLeastItsIntervalFromTheStart) {
    PrecisionTimer timer(1.5F);
    // The expected count rounds the frequency through float first, then takes frequency per
    // millisecond times 1.5 and truncates toward zero.
    EXPECT_EQ(timer.ticksToWait(), static_cast<std::int64_t>(static_cast<double>(static_cast<float>(
                                                                 PrecisionTimer::frequency())) /
                                                             1000.0 * 1.5));
    const auto start = Clock::now();
    timer.start();
    timer.wait();
    EXPECT_GE(Clock::now() - start, 1500us);
}

} // namespace
} // namespace kzr
