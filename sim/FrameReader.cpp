/*
 * Decodes frames one byte at a time. push handles escapes and the framing bytes, and takeData
 * steps through LEN, payload and SUM in order, checking the length against maxPayload and the
 * running sum. start resets the reader for a new frame, both on a first STX and on a stray STX
 * inside a frame. raw_ keeps every byte as it came over the wire, escapes included.
 */
#include "sim/FrameReader.h"

#include "sim/FrameEncoder.h"

namespace kzr::sim {

void FrameReader::start() {
    state = State::Length;
    escaped = false;
    sum = 0;
    payload_.clear();
    // The opening STX was consumed before start runs, so raw_ begins with it.
    raw_.assign(1, stx);
}

FrameReader::Result FrameReader::push(std::uint8_t byte) {
    if (state == State::WaitStx) {
        // An escaped STX is data of a frame whose start was missed, not a start.
        if (escaped || byte != stx) {
            // A second ESC cancels the first, so ESC ESC STX does start a frame.
            escaped = !escaped && byte == esc;
            return Result::Idle;
        }
        start();
        return Result::InFrame;
    }

    raw_.push_back(byte);
    if (escaped) {
        escaped = false;
        return takeData(byte);
    }
    if (state == State::Etx) {
        state = State::WaitStx;
        return byte == etx ? Result::Complete : Result::Error;
    }
    switch (byte) {
    case esc:
        escaped = true;
        return Result::InFrame;
    case stx:
        start();
        return Result::Error;
    case etx:
        state = State::WaitStx;
        return Result::Error;
    default:
        return takeData(byte);
    }
}

FrameReader::Result FrameReader::takeData(std::uint8_t byte) {
    switch (state) {
    case State::Length:
        if (byte > maxPayload) {
            state = State::WaitStx;
            return Result::Error;
        }
        expected = byte;
        // A zero length skips Payload, and SUM must then be 0.
        state = expected == 0 ? State::Sum : State::Payload;
        return Result::InFrame;
    case State::Payload:
        payload_.push_back(byte);
        sum = static_cast<std::uint8_t>(sum + byte);
        if (payload_.size() == expected)
            state = State::Sum;
        return Result::InFrame;
    case State::Sum:
        if (byte != sum) {
            state = State::WaitStx;
            return Result::Error;
        }
        state = State::Etx;
        return Result::InFrame;
    case State::Etx: // an escaped byte where ETX belongs
        state = State::WaitStx;
        return Result::Error;
    case State::WaitStx:
        break;
    }
    return Result::Idle;
}

} // namespace kzr::sim
