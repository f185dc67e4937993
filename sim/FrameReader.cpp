#include "sim/FrameReader.h"

#include "sim/FrameEncoder.h"

namespace kzr::sim {

void FrameReader::start() {
    state_ = State::Length;
    escaped_ = false;
    sum_ = 0;
    payload_.clear();
    raw_.assign(1, kStx);
}

FrameReader::Result FrameReader::push(std::uint8_t byte) {
    if (state_ == State::WaitStx) {
        // An escaped STX is data of a frame whose start was missed, not a start.
        if (escaped_ || byte != kStx) {
            escaped_ = !escaped_ && byte == kEsc;
            return Result::Idle;
        }
        start();
        return Result::InFrame;
    }

    raw_.push_back(byte);
    if (escaped_) {
        escaped_ = false;
        return takeData(byte);
    }
    if (state_ == State::Etx) {
        state_ = State::WaitStx;
        return byte == kEtx ? Result::Complete : Result::Error;
    }
    switch (byte) {
    case kEsc:
        escaped_ = true;
        return Result::InFrame;
    case kStx:
        start();
        return Result::Error;
    case kEtx:
        state_ = State::WaitStx;
        return Result::Error;
    default:
        return takeData(byte);
    }
}

FrameReader::Result FrameReader::takeData(std::uint8_t byte) {
    switch (state_) {
    case State::Length:
        if (byte > kMaxPayload) {
            state_ = State::WaitStx;
            return Result::Error;
        }
        expected_ = byte;
        state_ = expected_ == 0 ? State::Sum : State::Payload;
        return Result::InFrame;
    case State::Payload:
        payload_.push_back(byte);
        sum_ = static_cast<std::uint8_t>(sum_ + byte);
        if (payload_.size() == expected_)
            state_ = State::Sum;
        return Result::InFrame;
    case State::Sum:
        if (byte != sum_) {
            state_ = State::WaitStx;
            return Result::Error;
        }
        state_ = State::Etx;
        return Result::InFrame;
    case State::Etx: // an escaped byte where ETX belongs
        state_ = State::WaitStx;
        return Result::Error;
    case State::WaitStx:
        break;
    }
    return Result::Idle;
}

} // namespace kzr::sim
