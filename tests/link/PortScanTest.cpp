/*
 * Tests how ProtocolDriver::scanPorts walks COM numbers and reports each one that opens as a
 * progress message. One fixture runs the UART driver against two pseudo-terminal buses reached
 * through a temporary settings file. The other uses ProbePort, which opens only listed numbers and
 * records every attempt. Together they check the order of the list, that the port ends closed,
 * that a port open before the scan is listed under its own number, and how clearing the running
 * flag stops the scan.
 */
#include "link/ProtocolDriver.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "PtyPair.h"
#include "TempDir.h"
#include "link/UartEventThreadDriver.h"
#include "progress/GUIProgress.h"
#include "sim/SimBus.h"

namespace kzr {
namespace {

using Lines = std::vector<std::string>;

// Collects the progress messages in the order they were added.
Lines linesOf(GUIProgress &progress) {
    Lines lines;
    for (int i = 0; i < progress.messageCount(); ++i)
        lines.push_back(progress.message(i));
    return lines;
}

// Two simulated buses mapped to COM3 and COM7 through a temporary settings file. The fake
// /dev and /sys are empty, so no other COM number reaches a device of this machine.
class PortScanOnPtys : public testing::Test {
protected:
    PortScanOnPtys() {
        // The settings map COM3 and COM7 to the two buses' terminal paths.
        dir.write("config/settings.ini",
                  "[ports]\nCOM3=" + com3.slavePath() + "\nCOM7=" + com7.slavePath() + "\n");
        dir.write("dev/.keep", "");
        auto owned = std::make_unique<UartEventThreadDriver>(ComPortResolver(
            dir.path() + "/config/settings.ini", dir.path() + "/dev", dir.path() + "/sys"));
        // The raw pointer is taken before ownership moves into the driver, and it stays valid as
        // long as driver lives.
        port = owned.get();
        driver = std::make_unique<ProtocolDriver>(std::move(owned));
    }

    sim::SimBus com3;
    sim::SimBus com7;
    test::TempDir dir;
    UartEventThreadDriver *port = nullptr;
    std::unique_ptr<ProtocolDriver> driver;
    GUIProgress progress;
};

TEST_F(PortScanOnPtys, ListsThePortsThatOpenInOrderAndLeavesThePortClosed) {
    // As the window runs it: the scan on a worker, the window polling one line per pass.
    progress.running = true;
    std::thread worker([&] { driver->scanPorts(&progress); });
    Lines shown;
    (void)test::waitFor(
        [&] {
            // Each call copies at most one new message and reports not done, so one line is read
            // per pass as a window would. The wait is done only once every message is shown and
            // running has been cleared.
            if (shown.size() < static_cast<size_t>(progress.messageCount())) {
                shown.push_back(progress.message(static_cast<int>(shown.size())));
                return false;
            }
            return !progress.running;
        },
        std::chrono::seconds(10));
    worker.join();

    EXPECT_EQ(shown, (Lines{"COM3", "COM7"}));
    EXPECT_FALSE(progress.running);
    EXPECT_FALSE(driver->isPortOpen());
    EXPECT_TRUE(port->isStopped());
    // The scan leaves the last number it tried, 99, set on the port.
    EXPECT_EQ(port->portNumber(), 99);
}

TEST_F(PortScanOnPtys, PortOpenAtTheStartIsClosedAndListedUnderItsOwnNumber) {
    ASSERT_TRUE(driver->openPort(7));
    progress.running = true;
    driver->scanPorts(&progress);

    // COM1 does not exist: the open port must not be reported as COM1.
    EXPECT_EQ(linesOf(progress), (Lines{"COM3", "COM7"}));
    EXPECT_FALSE(driver->isPortOpen());
    EXPECT_TRUE(driver->openPort(7)) << "the scan let go of the device";
}

// A port without a device: the numbers in `present` open, every probe is recorded, and a
// hook runs inside each open, where a window could clear the running flag.
class ProbePort final : public SerialPort {
public:
    std::set<std::int32_t> present;
    std::vector<std::int32_t> probed;
    std::function<void(std::int32_t)> onOpen;

    // Below 1, returns -2 and keeps the number; otherwise the comma expression stores n and yields
    // 0.
    std::int32_t setPortNumber(std::int32_t n) override { return n < 1 ? -2 : (number = n, 0); }
    std::int32_t open() override {
        if (opened)
            return 1;
        // Every attempt is recorded, and the hook runs, before it is decided whether the number
        // opens, so failed opens count as probes too.
        probed.push_back(number);
        if (onOpen)
            onOpen(number);
        opened = present.count(number) > 0;
        return opened ? 0 : -1;
    }
    // exchange clears opened and returns its old value, so closing a closed port gives -1.
    std::int32_t close() override { return std::exchange(opened, false) ? 0 : -1; }
    bool isOpen() const override { return opened; }
    bool isStopped() const override { return !opened; }
    std::int32_t configure(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) override {
        return opened ? 0 : -1;
    }
    std::int32_t getConfiguration(std::int32_t &, std::uint8_t &, std::uint8_t &,
                                  std::uint8_t &) override {
        return -1;
    }
    std::uint32_t write(const std::uint8_t *, std::uint32_t) override { return 0; }
    std::uint32_t read(std::uint8_t *, std::uint32_t) override { return 0; }
    std::uint32_t takeLastWriteCount() override { return 0; }
    std::uint32_t bytesAvailable() const override { return 0; }
    std::uint32_t clearReceiveBuffer() override { return 0; }
    std::uint64_t takenBytes() const override { return 0; } // nothing ever arrives
    std::uint64_t arrivedBytes() override { return 0; }
    AutoResetEvent &rxEvent() override { return rx; }
    AutoResetEvent &txEvent() override { return tx; }

private:
    std::int32_t number = -1;
    bool opened = false;
    AutoResetEvent rx;
    AutoResetEvent tx;
};

class PortScanProbes : public testing::Test {
protected:
    PortScanProbes() {
        auto owned = std::make_unique<ProbePort>();
        port = owned.get();
        driver = std::make_unique<ProtocolDriver>(std::move(owned));
        port->present = {2, 4, 6};
    }

    ProbePort *port = nullptr;
    std::unique_ptr<ProtocolDriver> driver;
    GUIProgress progress;
};

TEST_F(PortScanProbes, TriesEveryNumberFrom1To99) {
    progress.running = true;
    driver->scanPorts(&progress);

    ASSERT_EQ(port->probed.size(), 99u);
    EXPECT_EQ(port->probed.front(), 1);
    EXPECT_EQ(port->probed.back(), 99);
    // Only 2, 4 and 6 open, so only they are listed, in the order probed.
    EXPECT_EQ(linesOf(progress), (Lines{"COM2", "COM4", "COM6"}));
}

TEST_F(PortScanProbes, RunningClearedFromOutsideStopsAfterTheProbeUnderWay) {
    // The hook clears running while 4 is being probed. That probe still completes and COM4 is
    // listed, but no number after it is tried.
    port->onOpen = [&](std::int32_t n) {
        if (n == 4)
            progress.running = false;
    };
    progress.running = true;
    driver->scanPorts(&progress);

    EXPECT_EQ(port->probed, (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(linesOf(progress), (Lines{"COM2", "COM4"}));
    // Though the scan stopped early, the port must end closed.
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(progress.running);
}

TEST_F(PortScanProbes, RunningFalseBeforeTheCallTriesNoPort) {
    // running was never set, so the scan must return before its first probe.
    driver->scanPorts(&progress);

    EXPECT_TRUE(port->probed.empty());
    EXPECT_EQ(progress.messageCount(), 0);
    EXPECT_FALSE(progress.running);
}

} // namespace
} // namespace kzr
