#pragma once

#include <cstdint>
#include <vector>

namespace kzr::sim {

// The sensors' frame receiver, fed one byte at a time.
//
// Since a sender escapes every STX, ETX and ESC inside a frame, an unescaped STX or ETX
// where LEN, payload or SUM belongs means the frame is broken: the frame fails, and an STX
// starts the next frame at once (a sensor resynchronises on it). An ESC makes the byte after
// it data, whatever it is; outside a frame too, so an escaped STX starts nothing.
class FrameReader {
public:
    enum class Result {
        Idle,     // outside a frame, byte ignored
        InFrame,  // the byte belongs to a frame still open
        Complete, // the byte ended a well-formed frame: payload() and raw() hold it
        Error,    // the byte broke the open frame (LEN above 100, bad SUM, no ETX after SUM,
                  // stray STX/ETX); after a stray STX a new frame is open (inFrame())
    };

    Result push(std::uint8_t byte);

    bool inFrame() const { return state != State::WaitStx; }
    // The last completed frame: its payload, and its bytes as they came over the wire.
    const std::vector<std::uint8_t> &payload() const { return payload_; }
    const std::vector<std::uint8_t> &raw() const { return raw_; }

private:
    enum class State { WaitStx, Length, Payload, Sum, Etx };

    void start();
    Result takeData(std::uint8_t byte);

    State state = State::WaitStx;
    bool escaped = false;
    std::size_t expected = 0;
    std::uint8_t sum = 0;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> raw_;
};

} // namespace kzr::sim
