#include "link/UartEventThreadDriver.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kzr {

namespace {

// Pause of the event thread while no device is open, or while the device reports a
// hang-up or error on every wait (an unplugged adapter, a closed pty master).
constexpr std::int32_t idlePauseMs = 100;
constexpr std::int32_t writeWaitMs = 1000;

} // namespace

UartEventThreadDriver::UartEventThreadDriver() = default;

UartEventThreadDriver::UartEventThreadDriver(ComPortResolver portResolver)
    : resolver(std::move(portResolver)) {}

UartEventThreadDriver::~UartEventThreadDriver() {
    close();
}

std::int32_t UartEventThreadDriver::setPortNumber(std::int32_t n) {
    if (n < 1)
        return -2;
    number = n;
    return 0;
}

std::string UartEventThreadDriver::deviceName(std::int32_t portNumber) {
    const std::string name = "COM" + std::to_string(portNumber);
    return portNumber <= 9 ? name : "\\\\.\\" + name;
}

bool UartEventThreadDriver::isOpen() const {
    return device.isOpen();
}

std::int32_t UartEventThreadDriver::open() {
    if (isOpen())
        return 1;
    const std::string name = deviceName(number);
    const auto path = resolver.resolve(name);
    if (!path || !device.open(*path)) {
        const int code = path ? device.lastError() : ENOENT;
        Diagnostics::out("Com Port: ", name);
        Diagnostics::out("GetLastError: ", code, " (", std::strerror(code), ")");
        return -1;
    }
    if (stopped.load()) {
        stopped.store(false);
        eventThread = std::thread(&UartEventThreadDriver::eventLoop, this);
    }
    return 0;
}

std::int32_t UartEventThreadDriver::close() {
    if (!stopped.load()) {
        stopped.store(true);
        device.interruptWait();
        wakeSignal.set();
        if (eventThread.joinable())
            eventThread.join();
    }
    if (!device.isOpen())
        return -1;
    return device.close() ? 0 : -3;
}

std::int32_t UartEventThreadDriver::configure(std::int32_t baud, std::uint8_t stopBits,
                                              std::uint8_t parity, std::uint8_t byteSize) {
    LineSettings current;
    if (!device.getSettings(current))
        return -1;
    // A device that refuses the settings keeps its own; like the port this replaces, that
    // is not reported (getConfiguration tells what the line runs at).
    (void)device.setSettings(LineSettings{baud, stopBits, parity, byteSize});
    return 0;
}

std::int32_t UartEventThreadDriver::getConfiguration(std::int32_t &baud, std::uint8_t &stopBits,
                                                     std::uint8_t &parity, std::uint8_t &byteSize) {
    LineSettings current;
    if (!device.getSettings(current))
        return -1;
    baud = current.baud;
    stopBits = current.stopBits;
    parity = current.parity;
    byteSize = current.byteSize;
    return 0;
}

std::uint32_t UartEventThreadDriver::write(const std::uint8_t *data, std::uint32_t n) {
    if (!isOpen())
        return 0;
    const auto count = static_cast<std::uint32_t>(device.write(data, n, writeWaitMs));
    lastWriteCount = count;
    if (count == n)
        txSignal.set();
    return count;
}

std::uint32_t UartEventThreadDriver::read(std::uint8_t *dst, std::uint32_t n) {
    if (dst == nullptr)
        return 0;
    std::uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::uint32_t held = rxCount.load();
        count = std::min(n, held);
        if (count > 0) {
            std::memcpy(dst, rxBuffer.data(), count);
            std::memmove(rxBuffer.data(), rxBuffer.data() + count, held - count);
            rxCount.store(held - count);
            taken.fetch_add(count);
        }
    }
    if (count > 0)
        wakeSignal.set(); // a full buffer has room again
    return count;
}

std::uint32_t UartEventThreadDriver::takeLastWriteCount() {
    return std::exchange(lastWriteCount, 0);
}

std::uint32_t UartEventThreadDriver::clearReceiveBuffer() {
    std::uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        dropped = rxCount.load();
        if (device.isOpen()) {
            // Bytes the event thread has not moved yet are as old as those it has.
            const std::uint32_t queued = device.bytesQueued();
            if (device.discardInput())
                dropped += queued;
        }
        rxBuffer.fill(0);
        rxCount.store(0);
        taken.fetch_add(dropped);
    }
    // A full buffer has room again, and the event thread may have counted bytes that are gone:
    // it looks again at once instead of resting.
    wakeSignal.set();
    return dropped;
}

std::uint64_t UartEventThreadDriver::arrivedBytes() {
    std::lock_guard<std::mutex> guard(lock);
    const std::uint64_t queued = device.isOpen() ? device.bytesQueued() : 0;
    return taken.load() + rxCount.load() + queued;
}

std::uint32_t UartEventThreadDriver::moveIncoming(std::uint32_t maxBytes) {
    std::lock_guard<std::mutex> guard(lock);
    const std::uint32_t held = rxCount.load();
    const std::uint32_t room = rxBufferSize - held;
    const std::uint32_t moved = static_cast<std::uint32_t>(
        device.readSome(rxBuffer.data() + held, std::min(maxBytes, room)));
    rxCount.store(held + moved);
    if (held + moved != 0)
        rxSignal.set();
    return moved;
}

void UartEventThreadDriver::pause(std::int32_t ms) {
    (void)wakeSignal.wait(ms);
}

void UartEventThreadDriver::eventLoop() {
    while (!stopped.load()) {
        bool haveDevice = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            haveDevice = device.isOpen();
        }
        if (!haveDevice) {
            pause(idlePauseMs);
            continue;
        }
        if (bytesAvailable() == rxBufferSize) {
            // Full: later bytes stay queued in the system until read makes room.
            pause(eventWaitMs);
            continue;
        }
        const std::uint32_t queued = device.bytesQueued();
        if (queued > 0) {
            if (moveIncoming(queued) == 0)
                pause(idlePauseMs); // queued but unreadable: the device is failing
            continue;
        }
        switch (device.waitForInput(eventWaitMs)) {
        case SerialDevice::WaitResult::Readable:
            // Input without a queue count, or end of input after a hang-up: read what is
            // there, and rest when nothing comes so a dead device is not polled hot.
            if (moveIncoming(rxBufferSize) == 0)
                pause(idlePauseMs);
            break;
        case SerialDevice::WaitResult::TimedOut:
            if (bytesAvailable() == 0)
                rxSignal.reset();
            break;
        case SerialDevice::WaitResult::Interrupted:
            break;
        case SerialDevice::WaitResult::HungUp:
        case SerialDevice::WaitResult::Failed:
            pause(idlePauseMs);
            break;
        }
    }
}

} // namespace kzr
