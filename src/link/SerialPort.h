#pragma once

#include <cstdint>

#include "platform/AutoResetEvent.h"

namespace kzr {

// The operations of a serial port that the request/answer driver builds on. The tool's
// port is UartEventThreadDriver; tests hand the driver a scripted port instead.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual std::int32_t setPortNumber(std::int32_t n) = 0;
    virtual std::int32_t open() = 0;
    virtual std::int32_t close() = 0;
    virtual bool isOpen() const = 0;
    // True while no event thread runs (closed).
    virtual bool isStopped() const = 0;
    virtual std::int32_t configure(std::int32_t baud, std::uint8_t stopBits, std::uint8_t parity,
                                   std::uint8_t byteSize) = 0;
    virtual std::int32_t getConfiguration(std::int32_t &baud, std::uint8_t &stopBits,
                                          std::uint8_t &parity, std::uint8_t &byteSize) = 0;
    virtual std::uint32_t write(const std::uint8_t *data, std::uint32_t n) = 0;
    virtual std::uint32_t read(std::uint8_t *dst, std::uint32_t n) = 0;
    virtual std::uint32_t takeLastWriteCount() = 0;
    virtual std::uint32_t bytesAvailable() const = 0;
    // Drops every byte the receive buffer holds, and what the system has received for the
    // port but not yet handed to the buffer; the number dropped.
    virtual std::uint32_t clearReceiveBuffer() = 0;
    // Positions in the stream of received bytes, counted from the port's making. takenBytes:
    // the bytes read or dropped so far, so the byte read last is the takenBytes()-th.
    // arrivedBytes: the bytes that have come in so far, those the system still holds for the
    // port included; a byte read later whose position is not past it had come in by now.
    virtual std::uint64_t takenBytes() const = 0;
    virtual std::uint64_t arrivedBytes() = 0;
    // Signalled when the receive buffer holds bytes after the event thread moved some.
    virtual AutoResetEvent &rxEvent() = 0;
    // Signalled when a write has put all its bytes out.
    virtual AutoResetEvent &txEvent() = 0;
};

} // namespace kzr
