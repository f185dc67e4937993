#include "link/FrameCodec.h"

#include <algorithm>
#include <cstring>

namespace kzr {

namespace {

bool needsEscape(uint8_t b) {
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

void FrameCodec::writeStuffed(uint8_t b) {
    if (needsEscape(b))
        (void)link.writeByte(ESC);
    (void)link.writeByte(b);
}

void FrameCodec::send(const uint8_t *bytes, uint8_t length) {
    if (bytes == nullptr && length != 0)
        return;
    uint8_t sum = 0;
    (void)link.writeByte(STX);
    writeStuffed(length);
    for (uint8_t i = 0; i < length; ++i) {
        writeStuffed(bytes[i]);
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    writeStuffed(sum);
    (void)link.writeByte(ETX);
}

uint8_t FrameCodec::receiveStep() {
    if (!link.isPortOpen()) {
        state = WaitStx;
        return kStepError;
    }
    uint8_t b = 0;
    if (link.readByte(&b, kByteWaitMs) != 1) {
        previousByte = 0; // a pause on the line ends a pending ESC
        return kStepIncomplete;
    }
    const uint8_t result = advance(b);
    previousByte = (previousByte == ESC && b == ESC) ? 0 : b;
    if (result == kStepError)
        state = WaitStx;
    return result;
}

uint8_t FrameCodec::advance(uint8_t b) {
    const bool escaped = previousByte == ESC;
    const bool loneEsc = b == ESC && !escaped;
    switch (state) {
    case WaitStx:
        if (b == STX && !escaped) {
            received = 0;
            state = ExpectLen;
        }
        return kStepIncomplete;
    case ExpectLen:
        if (loneEsc)
            return kStepIncomplete;
        expectedLength = b;
        if (b > FRAME_MAX_PAYLOAD)
            return kStepError;
        state = CollectPayload;
        return kStepIncomplete;
    case CollectPayload:
        if (loneEsc)
            return kStepIncomplete;
        if (received < FRAME_MAX_PAYLOAD)
            payload[received++] = b;
        if (received >= expectedLength)
            state = ExpectSum;
        return kStepIncomplete;
    case ExpectSum:
        if (loneEsc)
            return kStepIncomplete;
        if (!checksumMatches(b))
            return kStepError;
        state = ExpectEtx;
        return kStepIncomplete;
    case ExpectEtx:
        if (b == ETX && !escaped) {
            state = WaitStx;
            return kStepComplete;
        }
        return kStepError;
    default:
        return kStepError;
    }
}

uint8_t FrameCodec::payloadAt(uint8_t i) const {
    return i < FRAME_MAX_PAYLOAD ? payload[i] : 0;
}

uint8_t FrameCodec::copyPayload(uint8_t start, uint8_t *dst, uint8_t count) const {
    if (dst == nullptr || start >= FRAME_MAX_PAYLOAD)
        return 0;
    const auto n = static_cast<uint8_t>(std::min<int>(count, FRAME_MAX_PAYLOAD - start));
    std::memcpy(dst, payload.data() + start, n);
    return n;
}

bool FrameCodec::checksumMatches(uint8_t sum) const {
    uint8_t total = 0;
    for (uint8_t i = 0; i < received && i < FRAME_MAX_PAYLOAD; ++i)
        total = static_cast<uint8_t>(total + payload[i]);
    return total == sum;
}

} // namespace kzr
