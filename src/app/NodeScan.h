#pragma once

#include "app/NodeIdList.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kzr {

// One node scan (scanNodeIds) on a worker thread, with the state it shares with the window: the
// list of found IDs, the cancel flag and the running flag.
//
// The driver serves one exchange at a time, so nothing may reach the sensor until the scan's
// last request has ended: stop() cancels the scan and returns only then. The scan clears the
// cancel flag when it begins, so stop() keeps setting it until the scan has ended; a cancel
// given before the worker began is not lost. The destructor stops the scan, so the worker never
// outlives what it uses.
class NodeScan {
public:
    NodeScan() = default;
    ~NodeScan();
    NodeScan(const NodeScan &) = delete;
    NodeScan &operator=(const NodeScan &) = delete;

    // Stops a scan that still runs, then starts a new one over an empty list. The running flag
    // reads true from here on until the scan has asked its last node, so a collector that tests
    // it at once does not end before the scan has begun.
    void start();
    // Cancels the scan and waits until its last request has ended and the worker has ended.
    // Does nothing when no scan was started.
    void stop();

    // True from start() until the scan has asked its last node.
    bool running() const { return runningFlag.load(); }
    // The IDs found, in the order found; the window's collector takes them from here while
    // running() is true or the list is not empty.
    NodeIdList &found() { return foundIds; }

private:
    NodeIdList foundIds;
    std::atomic<bool> cancelFlag{false};
    std::atomic<bool> runningFlag{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool workerEnded = true;
    std::thread worker;
};

} // namespace kzr
