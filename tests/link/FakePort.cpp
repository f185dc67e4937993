/*
 * Stands in for a serial port in tests. Written bytes are logged and cut into request frames, and
 * each finished frame goes to the responder, whose timed deliveries wait in a queue. Every reading
 * call first moves the deliveries that are due into the receive buffer, so answers appear only
 * when the driver looks. taken counts bytes read or dropped, so taken plus what is buffered is
 * everything that has arrived.
 */
#include "FakePort.h"

#include <algorithm>
#include <utility>

namespace kzr::test {

void FakePort::preload(const std::vector<std::uint8_t> &bytes) {
    rx.insert(rx.end(), bytes.begin(), bytes.end());
}

// Held until the next unescaped STX is written, then appended to rx with rxSignal set.
void FakePort::arriveDuringNextRequest(const std::vector<std::uint8_t> &bytes) {
    duringNextRequest.insert(duringNextRequest.end(), bytes.begin(), bytes.end());
}

// A number below 1 is refused with -2, and the old number stays.
std::int32_t FakePort::setPortNumber(std::int32_t n) {
    if (n < 1)
        return -2;
    number = n;
    return 0;
}

std::int32_t FakePort::open() {
    if (opened)
        return 1;
    if (number < 1)
        return -1;
    opened = true;
    return 0;
}

std::int32_t FakePort::close() {
    if (!opened)
        return -1;
    opened = false;
    return 0;
}

// Only the baud rate is kept; getConfiguration reports it with fixed stop bits, parity and byte
// size.
std::int32_t FakePort::configure(std::int32_t baud, std::uint8_t, std::uint8_t, std::uint8_t) {
    if (!opened)
        return -1;
    ++configured;
    baudRate = baud;
    return 0;
}

std::int32_t FakePort::getConfiguration(std::int32_t &baud, std::uint8_t &stopBits,
                                        std::uint8_t &parity, std::uint8_t &byteSize) {
    if (!opened)
        return -1;
    baud = baudRate;
    stopBits = 0;
    parity = 0;
    byteSize = 8;
    return 0;
}

std::uint32_t FakePort::write(const std::uint8_t *data, std::uint32_t n) {
    if (!opened)
        return 0;
    for (std::uint32_t i = 0; i < n; ++i)
        onByteWritten(data[i]);
    lastWrite = n;
    txSignal.set();
    return n;
}

// Cuts the written stream into frames: STX starts one, an ETX not behind a lone ESC ends it.
void FakePort::onByteWritten(std::uint8_t b) {
    wire.push_back(b);
    // Any partial frame from before is discarded here.
    if (b == 0x02 && !escapePending) {
        currentRequest.clear();
        if (!duringNextRequest.empty()) {
            rx.insert(rx.end(), duringNextRequest.begin(), duringNextRequest.end());
            duringNextRequest.clear();
            rxSignal.set();
        }
    }
    currentRequest.push_back(b);
    // endsFrame must use the escape state left by the previous byte. With ESC ESC ETX, the second
    // ESC clears the pending escape, so the ETX ends the frame.
    const bool endsFrame = b == 0x03 && !escapePending;
    escapePending = b == 0x1B && !escapePending;
    if (!endsFrame)
        return;
    requestFrames.push_back(currentRequest);
    if (responder) {
        const auto now = std::chrono::steady_clock::now();
        for (auto &d : responder(currentRequest))
            pending.push_back({now + d.after, std::move(d.bytes)});
        // Stable, so deliveries due at the same time keep the responder's order.
        std::stable_sort(
            pending.begin(), pending.end(),
            [](const Pending &left, const Pending &right) { return left.due < right.due; });
    }
    currentRequest.clear();
    deliverDue();
}

void FakePort::deliverDue() const {
    const auto now = std::chrono::steady_clock::now();
    bool any = false;
    while (!pending.empty() && pending.front().due <= now) {
        rx.insert(rx.end(), pending.front().bytes.begin(), pending.front().bytes.end());
        pending.pop_front();
        any = true;
    }
    if (any && !rx.empty())
        rxSignal.set();
}

std::uint32_t FakePort::read(std::uint8_t *dst, std::uint32_t n) {
    if (dst == nullptr)
        return 0;
    deliverDue();
    const auto k = static_cast<std::uint32_t>(std::min<size_t>(n, rx.size()));
    std::copy_n(rx.begin(), k, dst);
    rx.erase(rx.begin(), rx.begin() + k);
    taken += k;
    // With instantWhenDone, a read that leaves nothing buffered or queued sets rxSignal, so a
    // waiting caller wakes at once.
    if (instantWhenDone && rx.empty() && pending.empty())
        rxSignal.set();
    return k;
}

std::uint32_t FakePort::clearReceiveBuffer() {
    deliverDue();
    const auto dropped = static_cast<std::uint32_t>(rx.size());
    rx.clear();
    taken += dropped;
    return dropped;
}

std::uint64_t FakePort::arrivedBytes() {
    deliverDue();
    return taken + rx.size();
}

std::uint32_t FakePort::takeLastWriteCount() {
    return std::exchange(lastWrite, 0);
}

std::uint32_t FakePort::bytesAvailable() const {
    deliverDue();
    return static_cast<std::uint32_t>(rx.size());
}

} // namespace kzr::test
