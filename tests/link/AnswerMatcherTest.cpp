// The echo/answer decision of one read, frame by frame.
#include "link/AnswerMatcher.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Verdict = AnswerMatcher::Verdict;

// A memory read of node 1: 4 bytes at 0x1005. Its answer repeats the address.
const Bytes request{0x01, 0x02, 0x10, 0x05, 0x04};
const Bytes prefix{0x10, 0x05};
const Bytes answer{0x01, 0x02, 0x10, 0x05, 0x04, 0xA0, 0xA1, 0xA2, 0xA3};
const Bytes otherAddress{0x01, 0x02, 0x10, 0x00, 0x04, 0xB0, 0xB1, 0xB2, 0xB3};

struct Received {
    Bytes payload;
    bool complete = true;
    bool cameBeforeRequest = false; // its last byte came in before the request's went out
};

struct MatchCase {
    const char *label;
    LineEcho line;
    std::vector<Received> frames;
    std::vector<Verdict> verdicts;
    std::optional<Bytes> standIn; // once the passes are used up
    bool answeredWithoutEcho = false;
    bool answerCameWithoutEcho = false; // on a line that echoes
};

void PrintTo(const MatchCase &c, std::ostream *os) {
    *os << c.label;
}

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, Verdicts) {
    const MatchCase &c = GetParam();
    AnswerMatcher matcher(request, true, c.line, {prefix, std::uint8_t{7}});
    std::vector<Verdict> verdicts;
    for (const Received &r : c.frames)
        verdicts.push_back(matcher.take(r.payload, r.complete, r.cameBeforeRequest));
    EXPECT_EQ(verdicts, c.verdicts);
    const auto standIn = matcher.standIn();
    ASSERT_EQ(standIn.has_value(), c.standIn.has_value());
    if (standIn) {
        EXPECT_EQ(Bytes(standIn->begin(), standIn->end()), *c.standIn);
    }
    EXPECT_EQ(matcher.answeredWithoutEcho(), c.answeredWithoutEcho);
    EXPECT_EQ(matcher.answerCameWithoutEcho(), c.answerCameWithoutEcho);
    if (!verdicts.empty() && verdicts.back() == Verdict::Answer) {
        // The data of the answer taken (its command byte is kept as it came).
        EXPECT_EQ(
            Bytes(matcher.answer().begin() + 2, matcher.answer().begin() + matcher.answerLength()),
            Bytes(answer.begin() + 2, answer.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Matching,
    testing::Values(
        MatchCase{"EchoThenAnswer",
                  LineEcho::Unknown,
                  {{request}, {answer}},
                  {Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"AnswerWithoutEcho",
                  LineEcho::Unknown,
                  {{answer}},
                  {Verdict::Answer},
                  std::nullopt,
                  true},
        MatchCase{"AnswerWithCommandBit7",
                  LineEcho::Unknown,
                  {{request}, {{0x01, 0x82, 0x10, 0x05, 0x04, 0xA0, 0xA1, 0xA2, 0xA3}}},
                  {Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"OtherNodeAndOtherCommandPassBy",
                  LineEcho::Unknown,
                  {{{0x02, 0x02, 0x10, 0x05}}, {{0x01, 0x0E, 0x01, 0x02, 0x03, 0x04}}},
                  {Verdict::OtherNode, Verdict::Stale},
                  std::nullopt},
        // Another address, then the request's own answer: the misfit is set aside.
        MatchCase{"AnswerToAnotherAddressFirst",
                  LineEcho::Unknown,
                  {{otherAddress}, {request}, {answer}},
                  {Verdict::Stale, Verdict::Echo, Verdict::Answer},
                  otherAddress},
        MatchCase{"OnlyAMisfitStandsIn",
                  LineEcho::Unknown,
                  {{request}, {otherAddress}},
                  {Verdict::Echo, Verdict::Stale},
                  otherAddress},
        // An echo of an earlier request to another address, or of one of another length.
        MatchCase{"EarlierEchoIsNoAnswer",
                  LineEcho::Unknown,
                  {{{0x01, 0x02, 0x10, 0x00, 0x04}}, {request}},
                  {Verdict::Stale, Verdict::Echo},
                  Bytes{0x01, 0x02, 0x10, 0x00, 0x04}},
        MatchCase{"BrokenEchoThenAnswer",
                  LineEcho::Unknown,
                  {{{0x01, 0x02, 0x10, 0x05}, false}, {answer}},
                  {Verdict::Broken, Verdict::Answer},
                  std::nullopt},
        MatchCase{"BrokenFramesOfTheNode",
                  LineEcho::Unknown,
                  {{{0x01, 0x02, 0x10}, false}, {{0x01}, false}},
                  {Verdict::Broken, Verdict::Invalid},
                  std::nullopt},
        // Without echo, a frame equal to the request stands in when nothing follows it.
        MatchCase{
            "HeldFrameOnALineWithoutEcho", LineEcho::None, {{request}}, {Verdict::Echo}, request},
        MatchCase{"HeldFrameFollowedByTheAnswer",
                  LineEcho::None,
                  {{request}, {answer}},
                  {Verdict::Echo, Verdict::Answer},
                  request},
        MatchCase{"AnswerWithoutEchoOnALineWithoutEcho",
                  LineEcho::None,
                  {{answer}},
                  {Verdict::Answer},
                  std::nullopt,
                  true},
        // On a line that echoes, the answer comes after the echo: what fits before it is an
        // earlier exchange's, passed by and never standing in.
        MatchCase{"AnswerBeforeTheEchoOnALineThatEchoes",
                  LineEcho::Echoes,
                  {{answer}, {request}, {answer}},
                  {Verdict::Stale, Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"FrameBeforeTheEchoAndNothingAfter",
                  LineEcho::Echoes,
                  {{answer}, {request}},
                  {Verdict::Stale, Verdict::Echo},
                  std::nullopt},
        // An answer whose echo never comes: not taken, but the line may have stopped echoing.
        MatchCase{"OtherNodeThenFrameBeforeTheEcho",
                  LineEcho::Echoes,
                  {{{0x02, 0x02, 0x10, 0x05}}, {answer}},
                  {Verdict::OtherNode, Verdict::Stale},
                  std::nullopt,
                  false,
                  true},
        MatchCase{"BrokenFrameIsNoEchoOnALineThatEchoes",
                  LineEcho::Echoes,
                  {{{0x01, 0x02, 0x10, 0x05}, false}, {answer}},
                  {Verdict::Broken, Verdict::Stale},
                  std::nullopt},
        // On a line that echoes, nothing that came before the echo stands in for the answer.
        MatchCase{"MisfitBeforeTheEchoIsNoStandIn",
                  LineEcho::Echoes,
                  {{otherAddress}, {request}},
                  {Verdict::Stale, Verdict::Echo},
                  std::nullopt},
        // Whatever came in before the request went out answers an earlier exchange, on any
        // line: neither echo nor answer, and no stand-in.
        MatchCase{"AnswerFromBeforeTheRequestOnALineNotYetKnown",
                  LineEcho::Unknown,
                  {{answer, true, true}, {request}, {answer}},
                  {Verdict::Earlier, Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"AnswerFromBeforeTheRequestOnALineWithoutEcho",
                  LineEcho::None,
                  {{answer, true, true}},
                  {Verdict::Earlier},
                  std::nullopt},
        MatchCase{"AnswerFromBeforeTheRequestOnALineThatEchoes",
                  LineEcho::Echoes,
                  {{answer, true, true}},
                  {Verdict::Earlier},
                  std::nullopt},
        MatchCase{"RequestCopyFromBeforeTheRequestIsNoEcho",
                  LineEcho::Unknown,
                  {{request, true, true}, {answer}},
                  {Verdict::Earlier, Verdict::Answer},
                  std::nullopt,
                  true},
        MatchCase{"BrokenAndEmptyFramesFromBeforeTheRequest",
                  LineEcho::Unknown,
                  {{{0x01, 0x02, 0x10}, false, true}, {{}, true, true}, {{0x01}, false, true}},
                  {Verdict::Earlier, Verdict::Earlier, Verdict::Earlier},
                  std::nullopt},
        MatchCase{"MisfitFromBeforeTheRequestDoesNotStandIn",
                  LineEcho::Unknown,
                  {{otherAddress, true, true}, {request}},
                  {Verdict::Earlier, Verdict::Echo},
                  std::nullopt}),
    [](const auto &row) { return std::string(row.param.label); });

TEST(AnswerMatcher, WithoutARequestDataCheckAnyFrameOfNodeAndCommandAnswers) {
    const Bytes bare{0x07, 0x11};
    for (const LineEcho line : {LineEcho::Unknown, LineEcho::Echoes, LineEcho::None}) {
        AnswerMatcher matcher(bare, false, line, {});
        EXPECT_EQ(matcher.take(bare, true), Verdict::Answer) << "no echo is awaited";
        EXPECT_FALSE(matcher.echoSeen());
        EXPECT_FALSE(matcher.answeredWithoutEcho()) << "nothing learnt of an echo not awaited";
    }
}

// Only an echo that cannot be the answer shows that the line echoes: a memory write's answer
// repeats the request, a UID read's does not.
TEST(AnswerMatcher, EchoIsCertainOnlyWhenItDoesNotLookLikeTheAnswer) {
    const Bytes write{0x01, 0x03, 0x10, 0x00, 0x01, 0xFF};
    AnswerMatcher writing(write, true, LineEcho::Unknown, {{write.data() + 2, 2}, std::uint8_t{4}});
    EXPECT_EQ(writing.take(write, true), Verdict::Echo);
    EXPECT_EQ(writing.take(write, true), Verdict::Answer);
    EXPECT_FALSE(writing.echoCertain());

    AnswerMatcher reading(request, true, LineEcho::Unknown, {prefix, std::uint8_t{7}});
    EXPECT_EQ(reading.take(request, true), Verdict::Echo);
    EXPECT_EQ(reading.take(answer, true), Verdict::Answer);
    EXPECT_TRUE(reading.echoCertain());
}

} // namespace
} // namespace kzr
