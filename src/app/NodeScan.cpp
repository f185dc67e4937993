/*
 * Runs scanNodeIds on a worker thread. start() resets the shared state before the thread exists;
 * stop() repeats the cancel until the worker reports its end under the mutex, then joins it.
 */
#include "app/NodeScan.h"

#include "app/SensorOperations.h"

#include <chrono>

namespace kzr {

NodeScan::~NodeScan() {
    stop();
}

void NodeScan::start() {
    stop();
    foundIds.clear();
    {
        std::lock_guard lock(mutex);
        // Reset here because the last worker left it true; without this, stop() would return at
        // once while the new scan still talks to the sensor.
        workerEnded = false;
    }
    runningFlag = true;
    worker = std::thread([this] {
        scanNodeIds(&foundIds, &cancelFlag, &runningFlag);
        std::lock_guard lock(mutex);
        workerEnded = true;
        ended.notify_all();
    });
}

void NodeScan::stop() {
    if (!worker.joinable())
        return;
    std::unique_lock lock(mutex);
    // Re-asserted at every turn: the worker clears the flag when it begins.
    constexpr auto turn = std::chrono::milliseconds(5);
    do
        cancelFlag = true;
    while (!ended.wait_for(lock, turn, [this] { return workerEnded; }));
    lock.unlock();
    worker.join();
}

} // namespace kzr
