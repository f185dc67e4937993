#pragma once

#include <array>
#include <cstdint>

#include "link/ByteLink.h"

namespace kzr {

// Byte-stuffed frames on the serial line: STX, LEN, payload, 8-bit sum of the payload,
// ETX, with ESC before any LEN, payload or sum byte that equals STX, ETX or ESC.
// Sends a frame byte by byte and recognises frames one received byte per step.
// Holds no lock: one exchange at a time.
class FrameCodec {
public:
    static constexpr std::uint8_t STX = 0x02;
    static constexpr std::uint8_t ETX = 0x03;
    static constexpr std::uint8_t ESC = 0x1B;
    static constexpr std::uint8_t FRAME_MAX_PAYLOAD = 100;

    // Results of receiveStep.
    static constexpr std::uint8_t stepIncomplete = 1; // no frame yet (also when no byte came)
    static constexpr std::uint8_t stepComplete = 2;   // a frame has just been completed
    static constexpr std::uint8_t stepError =
        3; // frame error or port closed; back to waiting for STX

    // How long one receive step waits for a byte.
    static constexpr std::int32_t byteWaitMs = 10;

    explicit FrameCodec(ByteLink &link);
    FrameCodec(const FrameCodec &) = delete;
    FrameCodec &operator=(const FrameCodec &) = delete;

    // Back to waiting for STX; the payload bytes stay.
    void reset();
    void clearPayload();
    // Writes one frame. The length is not checked: a frame above FRAME_MAX_PAYLOAD goes
    // out as it is and no receiver accepts it.
    void send(const std::uint8_t *payload, std::uint8_t length);
    // Takes at most one byte (waiting up to byteWaitMs) and advances the receive state.
    std::uint8_t receiveStep();

    std::uint8_t receivedCount() const { return received; }
    // payload[i]; 0 for i above 99.
    std::uint8_t payloadAt(std::uint8_t i) const;
    // Copies payload[start..] until count bytes or the end of the payload; the number copied.
    std::uint8_t copyPayload(std::uint8_t start, std::uint8_t *dst, std::uint8_t count) const;
    bool checksumMatches(std::uint8_t sum) const;
    std::uint8_t receiveState() const { return state; }

private:
    enum State : std::uint8_t {
        WaitStx = 0,
        ExpectLen = 1,
        CollectPayload = 2,
        ExpectSum = 3,
        ExpectEtx = 4,
    };

    void writeStuffed(std::uint8_t b);
    // Advances the state machine by one byte; stepError leaves the state to the caller.
    std::uint8_t advance(std::uint8_t b);

    ByteLink &link;
    std::uint8_t state = WaitStx;
    std::uint8_t expectedLength = 0;
    std::array<std::uint8_t, FRAME_MAX_PAYLOAD> payload{};
    std::uint8_t received = 0;
    std::uint8_t previousByte = 0;
};

} // namespace kzr
