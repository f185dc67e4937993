#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "link/SerialPort.h"

namespace kzr::test {

// Bytes the far side puts on the line, `after` the request's last byte.
struct Delivery {
    std::chrono::milliseconds after{0};
    std::vector<std::uint8_t> bytes;
};

// A serial port without a device: what the driver writes is collected and cut into
// request frames; for each request a responder says what comes back and when.
// Used on one thread only.
class FakePort final : public SerialPort {
public:
    using Responder =
        std::function<std::vector<Delivery>(const std::vector<std::uint8_t> &request)>;

    void setResponder(Responder r) { responder = std::move(r); }
    // Bytes the far side has put on the line before any request.
    void preload(const std::vector<std::uint8_t> &bytes);
    // Bytes that come in while the next request goes out (with its first byte): after the
    // driver has dropped what came before, and before the request is complete.
    void arriveDuringNextRequest(const std::vector<std::uint8_t> &bytes);
    // With nothing buffered and nothing scheduled, no byte can come: a wait for one ends
    // at once instead of running its time-out (for tests that go through thousands of
    // exchanges; outcomes stay the same because nothing could have arrived).
    void setWaitsEndWhenLineIsDone(bool on) { instantWhenDone = on; }

    const std::vector<std::uint8_t> &written() const { return wire; }
    const std::vector<std::vector<std::uint8_t>> &requests() const { return requestFrames; }
    std::int32_t configureCalls() const { return configured; }
    std::int32_t portNumber() const { return number; }

    std::int32_t setPortNumber(std::int32_t n) override;
    std::int32_t open() override;
    std::int32_t close() override;
    bool isOpen() const override { return opened; }
    bool isStopped() const override { return !opened; }
    std::int32_t configure(std::int32_t baud, std::uint8_t stopBits, std::uint8_t parity,
                           std::uint8_t byteSize) override;
    std::int32_t getConfiguration(std::int32_t &baud, std::uint8_t &stopBits, std::uint8_t &parity,
                                  std::uint8_t &byteSize) override;
    std::uint32_t write(const std::uint8_t *data, std::uint32_t n) override;
    std::uint32_t read(std::uint8_t *dst, std::uint32_t n) override;
    std::uint32_t takeLastWriteCount() override;
    std::uint32_t bytesAvailable() const override;
    std::uint32_t clearReceiveBuffer() override;
    std::uint64_t takenBytes() const override { return taken; }
    std::uint64_t arrivedBytes() override;
    AutoResetEvent &rxEvent() override { return rxSignal; }
    AutoResetEvent &txEvent() override { return txSignal; }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    void onByteWritten(std::uint8_t b);
    void deliverDue() const;

    Responder responder;
    bool opened = false;
    bool instantWhenDone = false;
    std::int32_t number = -1;
    std::int32_t configured = 0;
    std::int32_t baudRate = 0;
    std::uint32_t lastWrite = 0;
    std::vector<std::uint8_t> wire;
    std::vector<std::uint8_t> currentRequest;
    bool escapePending = false;
    std::vector<std::vector<std::uint8_t>> requestFrames;
    std::vector<std::uint8_t> duringNextRequest;
    std::uint64_t taken = 0; // read or dropped
    mutable std::deque<Pending> pending;
    mutable std::deque<std::uint8_t> rx;
    mutable AutoResetEvent rxSignal;
    AutoResetEvent txSignal;
};

} // namespace kzr::test
