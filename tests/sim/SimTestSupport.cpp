/*
 * Supplies the tool side of the pty for the simulator tests: a frame encoder of its own, byte
 * concatenation, and a fixture that opens the bus's slave end in raw, non-blocking mode. send and
 * receive move bytes and wait with poll. exchange ties them to the bus's counters. It waits for
 * the request count to rise, then for the bus to go idle, and then reads exactly the bytes the bus
 * has sent minus those already taken.
 */
#include "SimTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace kzr::sim::test {

// For frame({01, 01, 01}) both the length 3 and the sum 3 need an ESC, giving 02 1B 03 01 01 01 1B
// 03 03. Only the low byte of the sum is kept.
Bytes frame(const Bytes &payload) {
    Bytes out{0x02};
    auto put = [&out](std::uint8_t b) {
        if (b == 0x02 || b == 0x03 || b == 0x1B)
            out.push_back(0x1B);
        out.push_back(b);
    };
    put(static_cast<std::uint8_t>(payload.size()));
    unsigned sum = 0;
    for (auto b : payload) {
        put(b);
        sum += b;
    }
    put(static_cast<std::uint8_t>(sum & 0xFF));
    out.push_back(0x03);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

void SimBusTest::SetUp() {
    try {
        bus = std::make_unique<SimBus>();
    } catch (const std::system_error &e) {
        // GTEST_SKIP returns from SetUp, so the slave is never opened through a null bus.
        GTEST_SKIP() << "no pseudo-terminal available: " << e.what();
    }
    port = UniqueFd(::open(bus->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(port.valid()) << "cannot open " << bus->slavePath();
    // Raw mode keeps the pty's line discipline from translating or holding back bytes such as 0x03
    // before the bus sees them.
    termios tio{};
    ASSERT_EQ(::tcgetattr(port.get(), &tio), 0);
    ::cfmakeraw(&tio);
    ASSERT_EQ(::tcsetattr(port.get(), TCSANOW, &tio), 0);
}

void SimBusTest::send(const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(port.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{port.get(), POLLOUT, 0};
            // When the buffer is full, waits up to a second for room; a failed ASSERT ends send
            // early.
            ASSERT_GT(::poll(&p, 1, 1000), 0) << "the pty does not take bytes";
        }
    }
}

Bytes SimBusTest::receive(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            break;
        pollfd p{port.get(), POLLIN, 0};
        // The +1 rounds up the truncated milliseconds, so a remainder below one millisecond still
        // waits instead of polling with 0. When poll times out, the next pass finds the deadline
        // gone.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0)
            continue;
        std::uint8_t buf[512];
        // Never reads past count, so any extra bytes stay for the next receive.
        const ssize_t n = ::read(port.get(), buf, std::min(sizeof buf, count - out.size()));
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
    }
    bytesTaken += out.size();
    return out;
}

Bytes SimBusTest::receiveRest() {
    EXPECT_TRUE(bus->waitUntilIdle(2000ms));
    // If a fault withheld bytes, bytesSent counts fewer of them, so nothing is waited for in vain.
    return receive(static_cast<std::size_t>(bus->bytesSent() - bytesTaken));
}

Bytes SimBusTest::exchange(const Bytes &request) {
    const auto before = bus->requestCount();
    send(request);
    // Waiting for the count first makes sure the bus has taken this request, so the idle wait
    // cannot return before the request is answered.
    EXPECT_TRUE(bus->waitForRequests(before + 1, 2000ms)) << "the bus did not take the request";
    return receiveRest();
}

} // namespace kzr::sim::test
