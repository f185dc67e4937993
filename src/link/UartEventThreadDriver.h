#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/SerialPort.h"
#include "platform/AutoResetEvent.h"
#include "platform/ComPortResolver.h"
#include "platform/SerialDevice.h"

namespace kzr {

// One COM port: opens the device exclusively, runs an event thread that moves every byte
// arriving on the line into a 4096-byte receive buffer, and hands bytes to callers from
// the front of that buffer. Results are the port's own small status values (0 done,
// 1 already open, -1 not open / did not open, -2 bad port number, -3 close failed).
class UartEventThreadDriver final : public SerialPort {
public:
    static constexpr std::uint32_t rxBufferSize = 4096;

    UartEventThreadDriver();
    // Resolves COM names through the given resolver instead of the working folder's settings.
    explicit UartEventThreadDriver(ComPortResolver resolver);
    ~UartEventThreadDriver() override;
    UartEventThreadDriver(const UartEventThreadDriver &) = delete;
    UartEventThreadDriver &operator=(const UartEventThreadDriver &) = delete;

    std::int32_t setPortNumber(std::int32_t n) override;
    std::int32_t open() override;
    std::int32_t close() override;
    bool isOpen() const override;
    bool isStopped() const override { return stopped.load(); }
    std::int32_t configure(std::int32_t baud, std::uint8_t stopBits, std::uint8_t parity,
                           std::uint8_t byteSize) override;
    std::int32_t getConfiguration(std::int32_t &baud, std::uint8_t &stopBits, std::uint8_t &parity,
                                  std::uint8_t &byteSize) override;
    // Writes n bytes and waits at most 1000 ms for them to leave; the count that went out.
    std::uint32_t write(const std::uint8_t *data, std::uint32_t n) override;
    // Takes up to n bytes from the front of the receive buffer; never waits.
    std::uint32_t read(std::uint8_t *dst, std::uint32_t n) override;
    std::uint32_t takeLastWriteCount() override;
    std::uint32_t bytesAvailable() const override { return rxCount.load(); }
    // Drops the buffer and what the system holds for the device, under the buffer's lock, so
    // the event thread cannot move a byte of either into the buffer afterwards.
    std::uint32_t clearReceiveBuffer() override;
    std::uint64_t takenBytes() const override { return taken.load(); }
    std::uint64_t arrivedBytes() override;
    AutoResetEvent &rxEvent() override { return rxSignal; }
    AutoResetEvent &txEvent() override { return txSignal; }

    std::int32_t portNumber() const { return number; }
    // "COM9" up to 9, "\\.\COM12" from 10 on.
    static std::string deviceName(std::int32_t portNumber);

private:
    void eventLoop();
    // Moves up to maxBytes from the device into the buffer; the count moved (0 when the
    // buffer is full or the device gave nothing).
    std::uint32_t moveIncoming(std::uint32_t maxBytes);
    void pause(std::int32_t ms);

    std::thread eventThread;
    SerialDevice device;
    ComPortResolver resolver;
    std::int32_t number = -1;
    // Guards rxBuffer, the updates of rxCount and taken, and every look at the device.
    std::mutex lock;
    AutoResetEvent rxSignal;
    AutoResetEvent txSignal;
    AutoResetEvent wakeSignal; // room made in the buffer, or close: the event thread looks again
    std::uint32_t lastWriteCount = 0;
    std::atomic<std::uint32_t> rxCount{0};
    std::atomic<std::uint64_t> taken{0}; // read or dropped since the port was made (under lock)
    std::array<std::uint8_t, rxBufferSize> rxBuffer{};
    const std::int32_t eventWaitMs = 1000;
    std::atomic<bool> stopped{true};
};

} // namespace kzr
