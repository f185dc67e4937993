/*
 * Pins down the event's semantics. A wait returns false once its timeout passes, a set releases
 * exactly one wait and then clears itself, reset withdraws a pending signal, and a set from
 * another thread wakes a blocked waiter.
 */
#include "platform/AutoResetEvent.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kzr {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(AutoResetEvent, WaitTimesOutWhenNotSignalled) {
    AutoResetEvent event;
    const auto start = steady_clock::now();
    EXPECT_FALSE(event.wait(30));
    // The wait may not return before its timeout.
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
}

TEST(AutoResetEvent, ReleasesOneWaitThenClearsItself) {
    AutoResetEvent event;
    event.set();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(0));
}

TEST(AutoResetEvent, ResetWithdrawsASignal) {
    AutoResetEvent event;
    event.set();
    event.reset();
    EXPECT_FALSE(event.wait(0));
}

TEST(AutoResetEvent, SetOnAnotherThreadWakesTheWaiter) {
    AutoResetEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        event.set();
    });
    // Five seconds only bounds a failure; the set comes after about 20 ms.
    EXPECT_TRUE(event.wait(5000));
    setter.join();
}

} // namespace
} // namespace kzr
