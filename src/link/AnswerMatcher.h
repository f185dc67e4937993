#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kzr {

// What the driver has learnt of the line's echo since the port was opened.
enum class LineEcho {
    Unknown, // nothing certain yet: a frame of the node with the command that comes first answers
    Echoes,  // a request came back that could not have been an answer: every request comes
             // back first, and its answer after it
    None,    // answers came without echo: a frame equal to the request may be the answer
};

// What an answer to the request in progress looks like beyond its node and command. A frame
// of the node with the command that does not fit is taken for an earlier request's answer or
// echo, arriving late: it is set aside while the read waits on for a frame that fits.
struct AnswerExpectation {
    // The answer's data starts with these bytes (the request data the answer repeats).
    std::span<const std::uint8_t> dataPrefix;
    // The answer carries exactly this many data bytes.
    std::optional<std::uint8_t> dataLength;
};

// The echo/answer decision of one read: which received frame is the echo of the request
// just sent, which is its answer, and which belongs to another node or to an earlier
// request. It looks at frames only; the driver runs the receive passes and the clock.
class AnswerMatcher {
public:
    using Frame = std::span<const std::uint8_t>;

    enum class Verdict {
        Earlier,   // a frame that had come before the request went out: the pass waits on
        OtherNode, // another node's frame: the pass starts afresh
        Stale,     // the node's frame of an earlier request: the pass waits on
        Invalid,   // a frame of the node without a command: the read ends with a failure
        Broken,    // a broken frame of the node with the command: the pass counts as failed
        OwedEcho,  // an earlier attempt's echo, late: the pass starts afresh
        Echo,      // the request's echo: the next pass brings the answer
        Answer,    // the answer: the read ends
    };

    // request: the message just sent, [node][command][data]. echoPending: its echo has not
    // been read yet. line: on a line without echo a frame equal to the request may be the
    // answer (of a command whose answer repeats the request); on a line that echoes, the answer
    // comes after the echo, and a frame of the node with the command before it belongs to an
    // earlier exchange (a late answer, or a frame meant for this node ID that was on its way).
    // echoesOwed: on a line that echoes, echoes of earlier attempts of this request that never
    // came; where the answer may look like the request, that many frames equal to the request
    // are taken for those echoes, late, before one counts as this request's (and only then can
    // a further one be its answer).
    AnswerMatcher(Frame request, bool echoPending, LineEcho line,
                  const AnswerExpectation &expectation, std::uint8_t echoesOwed = 0);

    // A frame the codec completed (complete) or broke off after these payload bytes.
    // cameBeforeRequest: its last byte had come in before the request's last byte went out.
    // Such a frame belongs to an earlier exchange on any line, whatever it holds: it is
    // neither echo nor answer, and it never stands in for one.
    Verdict take(Frame payload, bool complete, bool cameBeforeRequest = false);

    // Once the passes are used up without an answer: the frame that stands in for it, if
    // any. A frame equal to the request on a line without echo that nothing followed, else
    // the last frame of the node with the command that did not fit the expectation (the
    // caller's checks then tell what is wrong with it).
    std::optional<Frame> standIn() const;

    const std::array<std::uint8_t, 255> &answer() const { return chosen; }
    std::uint8_t answerLength() const { return chosenLength; }
    bool echoSeen() const { return echoRead; }
    // The echo came and did not look like an answer, so it can only have been the echo.
    bool echoCertain() const { return echoRead && echoUnlikeAnswer; }
    // An awaited echo did not come before the answer, nor did a broken frame of the node.
    bool answeredWithoutEcho() const {
        return answered && echoAwaited && !echoRead && !brokenFrame;
    }
    // A frame of the node with another command was set aside.
    bool otherCommandSeen() const { return foreignCommand; }
    // On a line that echoes: a frame that fits the answer came, and neither the echo nor a
    // broken frame of the node (perhaps the echo) did. The line may have stopped echoing.
    bool answerCameWithoutEcho() const { return answerWithoutEcho && !echoRead && !brokenFrame; }
    // A broken frame of the node with the command came (perhaps the echo).
    bool brokenFrameSeen() const { return brokenFrame; }
    // Frames taken for earlier attempts' late echoes (OwedEcho).
    std::uint8_t owedEchoesTaken() const { return owedTaken; }
    // This request's own echo came (an Echo verdict, not only owed ones).
    bool ownEchoSeen() const { return ownEcho; }

private:
    using Message = std::array<std::uint8_t, 255>;

    bool isRequest(Frame payload) const;
    bool fitsExpectation(Frame payload) const;
    static void keep(Frame payload, Message &into, std::uint8_t &length);

    Frame request;
    AnswerExpectation expected;
    bool echoAwaited;
    LineEcho lineEcho;
    std::uint8_t owedEchoes;

    bool echoRead = false;
    bool echoUnlikeAnswer = false;
    bool answered = false;
    bool brokenFrame = false;
    bool foreignCommand = false;
    bool answerWithoutEcho = false;
    bool ownEcho = false;
    std::uint8_t owedTaken = 0;
    Message chosen{};
    std::uint8_t chosenLength = 0;
    // A frame equal to the request on a line without echo: the answer unless another follows.
    Message held{};
    std::uint8_t heldLength = 0;
    bool holding = false;
    // The last frame of the node with the command that did not fit.
    Message misfit{};
    std::uint8_t misfitLength = 0;
    bool haveMisfit = false;
};

} // namespace kzr
