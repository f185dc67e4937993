#include "link/UartEventThreadDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

namespace kzr {

namespace {

// Pause of the event thread while no device is open, or while the device reports a
// hang-up or error on every wait (an unplugged adapter, a closed pty master).
constexpr int32_t kIdlePauseMs = 100;
constexpr int32_t kWriteWaitMs = 1000;

} // namespace

UartEventThreadDriver::UartEventThreadDriver() = default;

UartEventThreadDriver::UartEventThreadDriver(ComPortResolver portResolver)
    : resolver(std::move(portResolver)) {}

UartEventThreadDriver::~UartEventThreadDriver() {
    close();
}

int32_t UartEventThreadDriver::setPortNumber(int32_t n) {
    if (n < 1)
        return -2;
    number = n;
    return 0;
}

std::string UartEventThreadDriver::deviceName(int32_t portNumber) {
    const std::string name = "COM" + std::to_string(portNumber);
    return portNumber <= 9 ? name : "\\\\.\\" + name;
}

bool UartEventThreadDriver::isOpen() const {
    return device.isOpen();
}

int32_t UartEventThreadDriver::open() {
    if (isOpen())
        return 1;
    const std::string name = deviceName(number);
    const auto path = resolver.resolve(name);
    if (!path || !device.open(*path)) {
        const int code = path ? device.lastError() : ENOENT;
        std::cout << "Com Port: " << name << "\nGetLastError: " << code << " ("
                  << std::strerror(code) << ")" << std::endl;
        return -1;
    }
    if (stopped.load()) {
        stopped.store(false);
        eventThread = std::thread(&UartEventThreadDriver::eventLoop, this);
    }
    return 0;
}

int32_t UartEventThreadDriver::close() {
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

int32_t UartEventThreadDriver::configure(int32_t baud, uint8_t stopBits, uint8_t parity,
                                         uint8_t byteSize) {
    LineSettings current;
    if (!device.getSettings(current))
        return -1;
    // A device that refuses the settings keeps its own; like the port this replaces, that
    // is not reported (getConfiguration tells what the line runs at).
    (void)device.setSettings(LineSettings{baud, stopBits, parity, byteSize});
    return 0;
}

int32_t UartEventThreadDriver::getConfiguration(int32_t &baud, uint8_t &stopBits, uint8_t &parity,
                                                uint8_t &byteSize) {
    LineSettings current;
    if (!device.getSettings(current))
        return -1;
    baud = current.baud;
    stopBits = current.stopBits;
    parity = current.parity;
    byteSize = current.byteSize;
    return 0;
}

uint32_t UartEventThreadDriver::write(const uint8_t *data, uint32_t n) {
    if (!isOpen())
        return 0;
    const auto count = static_cast<uint32_t>(device.write(data, n, kWriteWaitMs));
    lastWriteCount = count;
    if (count == n)
        txSignal.set();
    return count;
}

uint32_t UartEventThreadDriver::read(uint8_t *dst, uint32_t n) {
    if (dst == nullptr)
        return 0;
    uint32_t taken = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        const uint32_t held = rxCount.load();
        taken = std::min(n, held);
        if (taken > 0) {
            std::memcpy(dst, rxBuffer.data(), taken);
            std::memmove(rxBuffer.data(), rxBuffer.data() + taken, held - taken);
            rxCount.store(held - taken);
        }
    }
    if (taken > 0)
        wakeSignal.set(); // a full buffer has room again
    return taken;
}

uint32_t UartEventThreadDriver::takeLastWriteCount() {
    return std::exchange(lastWriteCount, 0);
}

uint32_t UartEventThreadDriver::clearReceiveBuffer() {
    uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        dropped = rxCount.load();
        rxBuffer.fill(0);
        rxCount.store(0);
    }
    if (dropped > 0)
        wakeSignal.set(); // a full buffer has room again
    return dropped;
}

uint32_t UartEventThreadDriver::moveIncoming(uint32_t maxBytes) {
    std::lock_guard<std::mutex> guard(lock);
    const uint32_t held = rxCount.load();
    const uint32_t room = kRxBufferSize - held;
    const uint32_t moved =
        static_cast<uint32_t>(device.readSome(rxBuffer.data() + held, std::min(maxBytes, room)));
    rxCount.store(held + moved);
    if (held + moved != 0)
        rxSignal.set();
    return moved;
}

void UartEventThreadDriver::pause(int32_t ms) {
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
            pause(kIdlePauseMs);
            continue;
        }
        if (bytesAvailable() == kRxBufferSize) {
            // Full: later bytes stay queued in the system until read makes room.
            pause(eventWaitMs);
            continue;
        }
        const uint32_t queued = device.bytesQueued();
        if (queued > 0) {
            if (moveIncoming(queued) == 0)
                pause(kIdlePauseMs); // queued but unreadable: the device is failing
            continue;
        }
        switch (device.waitForInput(eventWaitMs)) {
        case SerialDevice::WaitResult::Readable:
            // Input without a queue count, or end of input after a hang-up: read what is
            // there, and rest when nothing comes so a dead device is not polled hot.
            if (moveIncoming(kRxBufferSize) == 0)
                pause(kIdlePauseMs);
            break;
        case SerialDevice::WaitResult::TimedOut:
            if (bytesAvailable() == 0)
                rxSignal.reset();
            break;
        case SerialDevice::WaitResult::Interrupted:
            break;
        case SerialDevice::WaitResult::HungUp:
        case SerialDevice::WaitResult::Failed:
            pause(kIdlePauseMs);
            break;
        }
    }
}

} // namespace kzr
