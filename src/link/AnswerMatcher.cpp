#include "link/AnswerMatcher.h"

#include <algorithm>

namespace kzr {

namespace {

constexpr std::uint8_t commandBits = 0x7F; // bit 7 of an answer's command is read nowhere

} // namespace

AnswerMatcher::AnswerMatcher(Frame sentRequest, bool echoPending, LineEcho line,
                             const AnswerExpectation &expectation, std::uint8_t echoesOwed)
    : request(sentRequest), expected(expectation), echoAwaited(echoPending), lineEcho(line),
      owedEchoes(line == LineEcho::Echoes && echoPending && sentRequest.size() >= 2 &&
                         fitsExpectation(sentRequest)
                     ? echoesOwed
                     : std::uint8_t{0}) {}

bool AnswerMatcher::isRequest(Frame payload) const {
    return std::equal(payload.begin(), payload.end(), request.begin(), request.end());
}

bool AnswerMatcher::fitsExpectation(Frame payload) const {
    const Frame data = payload.subspan(2);
    if (expected.dataLength && data.size() != *expected.dataLength)
        return false;
    return data.size() >= expected.dataPrefix.size() &&
           std::equal(expected.dataPrefix.begin(), expected.dataPrefix.end(), data.begin());
}

void AnswerMatcher::keep(Frame payload, Message &into, std::uint8_t &length) {
    into.fill(0);
    std::copy(payload.begin(), payload.end(), into.begin());
    length = static_cast<std::uint8_t>(payload.size());
}

AnswerMatcher::Verdict AnswerMatcher::take(Frame payload, bool complete, bool cameBeforeRequest) {
    // No sensor answers a request before it has all of it, and its echo cannot be complete
    // before its last byte has gone out.
    if (cameBeforeRequest)
        return Verdict::Earlier;
    if (payload.empty() || request.size() < 2)
        return Verdict::Invalid;
    if (payload[0] != request[0])
        return Verdict::OtherNode;
    if (payload.size() < 2)
        return Verdict::Invalid;
    // Another command cannot answer this request: an earlier request's answer or echo.
    if ((payload[1] & commandBits) != request[1]) {
        foreignCommand = true;
        return Verdict::Stale;
    }
    if (!complete) {
        brokenFrame = true; // perhaps the echo
        return Verdict::Broken;
    }
    // Every request comes back on a line that echoes: where earlier attempts' echoes are owed,
    // the first frames equal to the request are those, late, and the next is this one's echo.
    if (owedTaken < owedEchoes && isRequest(payload)) {
        ++owedTaken;
        echoRead = true;
        return Verdict::OwedEcho;
    }
    const bool beforeEcho = echoAwaited && !ownEcho;
    if (beforeEcho && isRequest(payload)) {
        ownEcho = true;
        echoRead = true;
        echoUnlikeAnswer = !fitsExpectation(payload);
        if (lineEcho == LineEcho::None) {
            keep(payload, held, heldLength);
            holding = true;
        }
        return Verdict::Echo;
    }
    // On a line that echoes, the order of the received bytes is the order on the wire: a
    // frame that comes before the echo was on the line before the request (late, or meant for
    // this node ID and on its way). It answers an earlier exchange, never this one, and it
    // does not stand in for an answer when none comes.
    if (beforeEcho && lineEcho == LineEcho::Echoes) {
        answerWithoutEcho = answerWithoutEcho || fitsExpectation(payload);
        return Verdict::Stale;
    }
    // After the echo, a frame equal to the request answers a command whose answer repeats it.
    if (!fitsExpectation(payload)) {
        keep(payload, misfit, misfitLength);
        haveMisfit = true;
        return Verdict::Stale;
    }
    keep(payload, chosen, chosenLength);
    answered = true;
    return Verdict::Answer;
}

std::optional<AnswerMatcher::Frame> AnswerMatcher::standIn() const {
    const Frame heldFrame(held.data(), heldLength);
    if (holding && fitsExpectation(heldFrame))
        return heldFrame;
    if (haveMisfit)
        return Frame(misfit.data(), misfitLength);
    if (holding)
        return heldFrame;
    return std::nullopt;
}

} // namespace kzr
