/*
 * Sends and receives byte-stuffed frames over a ByteLink. send writes STX, then the stuffed
 * length, the payload and the wrapping 8-bit sum, calls frameEnding, and writes ETX. receiveStep
 * reads at most one byte and feeds it to advance, a state machine that runs WaitStx, ExpectLen,
 * CollectPayload, ExpectSum, ExpectEtx. previousByte carries the escape state from one step to the
 * next, and errors drop the state back to WaitStx while the payload bytes stay until clearPayload.
 */
#include "link/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace kzr {

namespace {

// STX and ETX go out unescaped only as the frame's first and last bytes.
bool needsEscape(std::uint8_t b) {
    return b == FrameCodec::STX || b == FrameCodec::ETX || b == FrameCodec::ESC;
}

} // namespace

FrameCodec::FrameCodec(ByteLink &byteLink) : link(byteLink) {}

void FrameCodec::reset() {
    state = WaitStx;
    expectedLength = 0;
    received = 0;
    previousByte = 0;
}

void FrameCodec::clearPayload() {
    payload.fill(0);
}

void FrameCodec::writeStuffed(std::uint8_t b) {
    if (needsEscape(b))
        (void)link.writeByte(ESC);
    (void)link.writeByte(b);
}

void FrameCodec::send(const std::uint8_t *bytes, std::uint8_t length) {
    if (bytes == nullptr && length != 0)
        return;
    std::uint8_t sum = 0;
    (void)link.writeByte(STX);
    // The length is stuffed as well: a length of 2 equals STX and goes out as ESC, 0x02.
    writeStuffed(length);
    for (std::uint8_t i = 0; i < length; ++i) {
        writeStuffed(bytes[i]);
        // The sum wraps modulo 256; for example, payload 0xF0, 0x20 gives 0x10.
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    writeStuffed(sum);
    // Runs before ETX, so ProtocolDriver records how many bytes had arrived before the request's
    // last byte left.
    link.frameEnding();
    (void)link.writeByte(ETX);
}

std::uint8_t FrameCodec::receiveStep() {
    if (!link.isPortOpen()) {
        state = WaitStx;
        return stepError;
    }
    std::uint8_t b = 0;
    if (link.readByte(&b, byteWaitMs) != 1) {
        previousByte = 0; // a pause on the line ends a pending ESC
        return stepIncomplete;
    }
    const std::uint8_t result = advance(b);
    // In ESC ESC the second ESC is a literal byte. Clearing previousByte keeps the next byte from
    // counting as escaped, so ESC ESC 0x03 yields data 0x1B and then a closing ETX.
    previousByte = (previousByte == ESC && b == ESC) ? 0 : b;
    if (result == stepError)
        state = WaitStx;
    return result;
}

std::uint8_t FrameCodec::advance(std::uint8_t b) {
    const bool escaped = previousByte == ESC;
    const bool loneEsc = b == ESC && !escaped;
    switch (state) {
    case WaitStx:
        // Every unescaped STX restarts the count; an escaped STX is skipped.
        if (b == STX && !escaped) {
            received = 0;
            state = ExpectLen;
        }
        return stepIncomplete;
    case ExpectLen:
        // A lone ESC uses up the step, and the following byte is then read as escaped.
        if (loneEsc)
            return stepIncomplete;
        expectedLength = b;
        // A length above 100 is an error, and receiveStep returns to WaitStx.
        if (b > FRAME_MAX_PAYLOAD)
            return stepError;
        state = CollectPayload;
        return stepIncomplete;
    case CollectPayload:
        if (loneEsc)
            return stepIncomplete;
        // The length check above keeps received at or below 100, so this guard only bounds the
        // array.
        if (received < FRAME_MAX_PAYLOAD)
            payload[received++] = b;
        if (received >= expectedLength)
            state = ExpectSum;
        return stepIncomplete;
    case ExpectSum:
        if (loneEsc)
            return stepIncomplete;
        if (!checksumMatches(b))
            return stepError;
        state = ExpectEtx;
        return stepIncomplete;
    case ExpectEtx:
        // Only an unescaped ETX closes the frame; any other byte, including ESC ETX, is an error.
        if (b == ETX && !escaped) {
            state = WaitStx;
            return stepComplete;
        }
        return stepError;
    default:
        return stepError;
    }
}

std::uint8_t FrameCodec::payloadAt(std::uint8_t i) const {
    return i < FRAME_MAX_PAYLOAD ? payload[i] : 0;
}

std::uint8_t FrameCodec::copyPayload(std::uint8_t start, std::uint8_t *dst,
                                     std::uint8_t count) const {
    if (dst == nullptr || start >= FRAME_MAX_PAYLOAD)
        return 0;
    // Computed in int so that FRAME_MAX_PAYLOAD - start cannot wrap; for example, start 98 with
    // count 10 copies 2.
    const auto n = static_cast<std::uint8_t>(std::min<int>(count, FRAME_MAX_PAYLOAD - start));
    std::memcpy(dst, payload.data() + start, n);
    return n;
}

bool FrameCodec::checksumMatches(std::uint8_t sum) const {
    std::uint8_t total = 0;
    // Sums only the bytes received so far, wrapping like the sender's sum.
    for (std::uint8_t i = 0; i < received && i < FRAME_MAX_PAYLOAD; ++i)
        total = static_cast<std::uint8_t>(total + payload[i]);
    return total == sum;
}

} // namespace kzr
