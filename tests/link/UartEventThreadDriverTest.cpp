/*
 * Drives the serial driver against a pseudo-terminal instead of real hardware. The fixture writes
 * a settings file that maps COM3 and COM12 to the pty's slave side, so the driver's resolver
 * reaches the pty while the empty fake device folders offer nothing else. Bytes sent from the
 * pty's other end reach the driver's buffer through its own event thread, asynchronously. Each
 * check that depends on arrival therefore polls with a bounded wait instead of reading at once.
 * Open, configure, write, read and close are called in the order a user of the port would call
 * them.
 */
#include "link/UartEventThreadDriver.h"

#include <chrono>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiagnosticCapture.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Upper bound for every asynchronous wait; conditions normally hold much sooner, so this only
// limits how long a failing case hangs.
constexpr milliseconds longestWait{3000};

// A pty mapped to COM3 (and COM12) through a temporary settings file; the fake /dev and
// /sys are empty, so no device of the machine can stand in.
class PortOnPty : public testing::Test {
protected:
    // The body runs after every member is built, so the settings file exists before any open
    // resolves COM3; only dev/.keep is written under dev and nothing under sys, so no system node
    // can be listed.
    PortOnPty() {
        dir.write("config/settings.ini",
                  "[ports]\nCOM3=" + pty.slavePath() + "\nCOM12=" + pty.slavePath() + "\n");
        dir.write("dev/.keep", "");
    }

    // Builds a new resolver over the temporary tree each time, for the fixture's port and for a
    // second driver that must see the same mapping.
    ComPortResolver resolver() const {
        return ComPortResolver(dir.path() + "/config/settings.ini", dir.path() + "/dev",
                               dir.path() + "/sys");
    }

    // True only when the number is accepted and open returns 0; an open that returns 1 (already
    // open) counts as failure here.
    bool openOn(UartEventThreadDriver &driver, std::int32_t number) {
        return driver.setPortNumber(number) == 0 && driver.open() == 0;
    }

    // Waits for an exact count, not a minimum, so more bytes than expected also fails the wait.
    bool waitForBuffered(const UartEventThreadDriver &driver, std::uint32_t count) {
        return test::waitFor([&] { return driver.bytesAvailable() == count; }, longestWait);
    }

    // Member order matters: pty and dir are built before port, whose initializer calls resolver()
    // and so reads dir.path().
    test::PtyPair pty;
    test::TempDir dir;
    UartEventThreadDriver port{resolver()};
};

// 9 and 10 pin the boundary: numbers up to 9 give the plain name, from 10 on the name carries the
// device prefix.
TEST(UartEventThreadDriver, DeviceNamesFollowTheComConvention) {
    EXPECT_EQ(UartEventThreadDriver::deviceName(3), "COM3");
    EXPECT_EQ(UartEventThreadDriver::deviceName(9), "COM9");
    EXPECT_EQ(UartEventThreadDriver::deviceName(10), "\\\\.\\COM10");
    EXPECT_EQ(UartEventThreadDriver::deviceName(12), "\\\\.\\COM12");
}

// A number below 1 is refused with -2 and leaves the previous one in place: -1 before any was set,
// 1 after.
TEST(UartEventThreadDriver, ClosedPortRefusesWorkAndKeepsItsNumberRules) {
    UartEventThreadDriver port;
    EXPECT_EQ(port.setPortNumber(0), -2);
    EXPECT_EQ(port.portNumber(), -1);
    EXPECT_EQ(port.setPortNumber(1), 0);
    EXPECT_EQ(port.setPortNumber(-5), -2);
    EXPECT_EQ(port.portNumber(), 1);

    EXPECT_EQ(port.close(), -1);
    EXPECT_TRUE(port.isStopped());
    // Every call on a port that was never opened fails: configure and getConfiguration give -1,
    // write sends nothing and the transmit event stays unset.
    EXPECT_EQ(port.configure(38400, 0, 0, 8), -1);
    std::int32_t baud = 7;
    std::uint8_t stop = 7, parity = 7, size = 7;
    EXPECT_EQ(port.getConfiguration(baud, stop, parity, size), -1);
    EXPECT_EQ(baud, 7) << "outputs untouched";
    const std::uint8_t b = 0x55;
    EXPECT_EQ(port.write(&b, 1), 0u);
    EXPECT_FALSE(port.txEvent().wait(0));
}

// COM4 has no settings entry and the fake device folder is empty, so open fails; rfind(..., 0) ==
// 0 checks the two-line diagnostic as a prefix, and the final character shows it ends a line.
TEST_F(PortOnPty, FailedOpenWritesTheComPortLine) {
    test::DiagnosticCapture captured;
    ASSERT_EQ(port.setPortNumber(4), 0);
    EXPECT_EQ(port.open(), -1);
    const std::string out = captured.takeOut();
    EXPECT_EQ(out.rfind("Com Port: COM4\nGetLastError: 2 ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_FALSE(port.isOpen());
    EXPECT_TRUE(port.isStopped());
}

TEST_F(PortOnPty, OpensOnceAndClosesOnce) {
    ASSERT_TRUE(openOn(port, 3));
    EXPECT_TRUE(port.isOpen());
    EXPECT_FALSE(port.isStopped());
    ASSERT_EQ(port.setPortNumber(4), 0);
    // A second open returns 1 and ignores the number changed in between; the port stays on COM3
    // until closed.
    EXPECT_EQ(port.open(), 1) << "already open, whatever the number now";
    EXPECT_EQ(port.close(), 0);
    EXPECT_TRUE(port.isStopped());
    EXPECT_EQ(port.close(), -1);
    // 12 yields the prefixed device name, which the resolver still maps through the settings key
    // COM12.
    EXPECT_TRUE(openOn(port, 12)) << "\\\\.\\COM12 resolves by its key COM12";
    EXPECT_EQ(port.close(), 0);
}

TEST_F(PortOnPty, SecondPortObjectCannotOpenTheSameDevice) {
    ASSERT_TRUE(openOn(port, 3));
    UartEventThreadDriver other(resolver());
    test::DiagnosticCapture captured;
    EXPECT_EQ(other.setPortNumber(3), 0);
    // The device is held by the first driver, so the open fails with the same diagnostic; the
    // number already set is reused when it is retried.
    EXPECT_EQ(other.open(), -1);
    const std::string out = captured.takeOut();
    EXPECT_NE(out.find("Com Port: COM3"), std::string::npos);
    ASSERT_EQ(port.close(), 0);
    EXPECT_EQ(other.open(), 0) << "free again after close";
}

TEST_F(PortOnPty, ConfigureAndReadBackTheLine) {
    ASSERT_TRUE(openOn(port, 3));
    EXPECT_EQ(port.configure(38400, 0, 0, 8), 0);
    std::int32_t baud = 0;
    std::uint8_t stop = 9, parity = 9, size = 0;
    ASSERT_EQ(port.getConfiguration(baud, stop, parity, size), 0);
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(stop, 0);
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(size, 8);
    // The call still returns 0 for a rate that is not taken; only the read-back shows the line
    // kept 38400.
    EXPECT_EQ(port.configure(12345, 0, 0, 8), 0) << "a refused setting is not reported";
    ASSERT_EQ(port.getConfiguration(baud, stop, parity, size), 0);
    EXPECT_EQ(baud, 38400);
}

TEST_F(PortOnPty, WriteReportsItsCountOnce) {
    ASSERT_TRUE(openOn(port, 3));
    const std::uint8_t bytes[] = {0x02, 0x1B, 0x03};
    EXPECT_EQ(port.write(bytes, 1), 1u);
    EXPECT_TRUE(port.txEvent().wait(0));
    // The count is handed out once: a second take gives 0 until another write.
    EXPECT_EQ(port.takeLastWriteCount(), 1u);
    EXPECT_EQ(port.takeLastWriteCount(), 0u);
    EXPECT_EQ(port.write(bytes + 1, 2), 2u);
    // Both writes arrive in order as one stream of three bytes.
    EXPECT_EQ(pty.receive(3, longestWait), (Bytes{0x02, 0x1B, 0x03}));
}

TEST_F(PortOnPty, ReadHandsOutTheOldestBytesFirst) {
    ASSERT_TRUE(openOn(port, 3));
    Bytes sent(20);
    // iota from 1 gives the bytes 1 to 20.
    std::iota(sent.begin(), sent.end(), std::uint8_t{1});
    pty.send({sent.begin(), sent.begin() + 4});
    ASSERT_TRUE(waitForBuffered(port, 4));
    EXPECT_TRUE(port.rxEvent().wait(0));
    std::uint8_t got[20] = {};
    // A read returns no more than is buffered: 10 are asked for, 4 are there, 4 come back.
    EXPECT_EQ(port.read(got, 10), 4u);
    EXPECT_EQ(port.bytesAvailable(), 0u);

    pty.send(sent);
    ASSERT_TRUE(waitForBuffered(port, 20));
    // A null destination takes nothing: the next read still starts at the first byte sent.
    EXPECT_EQ(port.read(nullptr, 5), 0u);
    EXPECT_EQ(port.read(got, 10), 10u);
    EXPECT_EQ(Bytes(got, got + 10), Bytes(sent.begin(), sent.begin() + 10));
    EXPECT_EQ(port.bytesAvailable(), 10u);
    EXPECT_EQ(port.read(got, 20), 10u);
    EXPECT_EQ(Bytes(got, got + 10), Bytes(sent.begin() + 10, sent.end()));

    pty.send({0x42});
    ASSERT_TRUE(waitForBuffered(port, 1));
    // Returns how many bytes it dropped.
    EXPECT_EQ(port.clearReceiveBuffer(), 1u);
    EXPECT_EQ(port.bytesAvailable(), 0u);
}

TEST_F(PortOnPty, FullBufferLeavesTheRestQueuedAndLosesNothing) {
    ASSERT_TRUE(openOn(port, 3));
    Bytes sent(5000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    pty.send(sent);
    // 5000 bytes overflow the buffer; it stops at exactly rxBufferSize and the rest stays in the
    // system's queue.
    ASSERT_TRUE(waitForBuffered(port, UartEventThreadDriver::rxBufferSize));

    Bytes got(sent.size());
    // Taking 100 frees room that the event thread fills again from the queued bytes, so nothing
    // past the buffer was dropped.
    EXPECT_EQ(port.read(got.data(), 100), 100u);
    ASSERT_TRUE(waitForBuffered(port, UartEventThreadDriver::rxBufferSize))
        << "the next pass fills the room";
    size_t taken = 100;
    const auto deadline = std::chrono::steady_clock::now() + longestWait;
    // Refills are asynchronous and a read may return 0 between them, so the loop drains until
    // every byte is taken or the deadline passes.
    while (taken < sent.size() && std::chrono::steady_clock::now() < deadline)
        taken += port.read(got.data() + taken, static_cast<std::uint32_t>(sent.size() - taken));
    ASSERT_EQ(taken, sent.size());
    EXPECT_EQ(got, sent);
}

// With the buffer full, later bytes wait in the system's queue: a clear drops them with the
// buffer, so nothing of what came before it is read after it.
TEST_F(PortOnPty, ClearDropsWhatTheSystemStillHolds) {
    ASSERT_TRUE(openOn(port, 3));
    // 300 bytes more than the buffer holds, so some must still be waiting in the system's queue.
    const Bytes before(UartEventThreadDriver::rxBufferSize + 300, 0x55);
    pty.send(before);
    ASSERT_TRUE(waitForBuffered(port, UartEventThreadDriver::rxBufferSize));
    // arrivedBytes already counts the bytes still queued, while takenBytes stays 0 because nothing
    // has been read.
    ASSERT_TRUE(test::waitFor([&] { return port.arrivedBytes() == before.size(); }, longestWait))
        << "the rest waits in the system's queue";
    EXPECT_EQ(port.takenBytes(), 0u);

    // The clear returns the buffered bytes plus the 300 still queued, and all of them count as
    // taken.
    EXPECT_EQ(port.clearReceiveBuffer(), before.size());
    EXPECT_EQ(port.takenBytes(), before.size());
    pty.send({0x42});
    ASSERT_TRUE(waitForBuffered(port, 1));
    std::uint8_t first = 0;
    EXPECT_EQ(port.read(&first, 1), 1u);
    EXPECT_EQ(first, 0x42) << "a byte from before the clear was read after it";
    EXPECT_EQ(port.takenBytes(), before.size() + 1);
    // Each byte is counted once in both totals: the cleared ones plus the single new one.
    EXPECT_EQ(port.arrivedBytes(), before.size() + 1);
}

TEST_F(PortOnPty, BytesReceivedBeforeCloseSurviveAReopen) {
    ASSERT_TRUE(openOn(port, 3));
    pty.send({0x11, 0x22, 0x33});
    ASSERT_TRUE(waitForBuffered(port, 3));
    // Closing keeps the receive buffer: the three bytes are still there after close.
    ASSERT_EQ(port.close(), 0);
    EXPECT_EQ(port.bytesAvailable(), 3u);
    // open without a new setPortNumber reuses COM3.
    ASSERT_EQ(port.open(), 0);
    std::uint8_t got[3] = {};
    EXPECT_EQ(port.read(got, 3), 3u);
    EXPECT_EQ(got[2], 0x33);
    pty.send({0x44});
    EXPECT_TRUE(waitForBuffered(port, 1)) << "the reopened port has a running event thread";
}

TEST_F(PortOnPty, VanishedDeviceDoesNotSpinAndStillCloses) {
    ASSERT_TRUE(openOn(port, 3));
    // After the hang-up the pty stops delivering, and the event thread has to notice this without
    // busy-looping.
    pty.hangUp();
    const std::clock_t cpuBefore = std::clock();
    const auto wallBefore = std::chrono::steady_clock::now();
    // A spinning thread would take about as much processor time as the window lasts, of any
    // length; a resting one next to nothing.
    std::this_thread::sleep_for(milliseconds(200));
    // std::clock measures the processor time of the whole process, so a spinning event thread
    // counts too; for example 50000 ticks at 1000000 per second is 50 ms.
    const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
            .count();
    // A 200 ms window allows at most about 50 ms of processor time.
    EXPECT_LT(cpuMs, wallMs / 4) << "the event thread must rest on a hang-up";
    const std::uint8_t b = 0x01;
    // Writing to the vanished device sends nothing, yet close still succeeds.
    EXPECT_EQ(port.write(&b, 1), 0u);
    EXPECT_EQ(port.close(), 0);
    EXPECT_TRUE(port.isStopped());
}

} // namespace
} // namespace kzr
