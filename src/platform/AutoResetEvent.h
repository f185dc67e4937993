#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kzr {

// An event that releases one waiter and then clears itself, as the serial port's
// "data received" and "write done" signals need. Created not signalled.
class AutoResetEvent {
public:
    AutoResetEvent() = default;
    AutoResetEvent(const AutoResetEvent &) = delete;
    AutoResetEvent &operator=(const AutoResetEvent &) = delete;

    void set();
    void reset();
    // Waits at most timeoutMs (0 only polls); true when the event was signalled, which
    // also clears it again.
    bool wait(std::int32_t timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable signalledCondition;
    bool signalled = false;
};

} // namespace kzr
