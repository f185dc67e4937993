#pragma once

#include <cstdint>

namespace kzr {

// The raw byte I/O a frame codec runs on. In the tool it is the process-wide
// request/answer driver; tests hand the codec a scripted link.
class ByteLink {
public:
    virtual ~ByteLink() = default;

    virtual bool isPortOpen() const = 0;
    // 1 when the byte was written, 0 otherwise.
    virtual std::int32_t writeByte(std::uint8_t b) = 0;
    // 1 when a byte was taken into *out, 0 when none came within waitMs.
    virtual std::int32_t readByte(std::uint8_t *out, std::int32_t waitMs) = 0;
    // The codec is about to write the last byte (ETX) of a frame it sends.
    virtual void frameEnding() {}
};

} // namespace kzr
