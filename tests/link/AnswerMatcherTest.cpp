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
};

struct MatchCase {
    const char *label;
    bool lineWithoutEcho;
    std::vector<Received> frames;
    std::vector<Verdict> verdicts;
    std::optional<Bytes> standIn; // once the passes are used up
    bool answeredWithoutEcho = false;
};

void PrintTo(const MatchCase &c, std::ostream *os) {
    *os << c.label;
}

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, Verdicts) {
    const MatchCase &c = GetParam();
    AnswerMatcher matcher(request, true, c.lineWithoutEcho, {prefix, std::uint8_t{7}});
    std::vector<Verdict> verdicts;
    for (const Received &r : c.frames)
        verdicts.push_back(matcher.take(r.payload, r.complete));
    EXPECT_EQ(verdicts, c.verdicts);
    const auto standIn = matcher.standIn();
    ASSERT_EQ(standIn.has_value(), c.standIn.has_value());
    if (standIn) {
        EXPECT_EQ(Bytes(standIn->begin(), standIn->end()), *c.standIn);
    }
    EXPECT_EQ(matcher.answeredWithoutEcho(), c.answeredWithoutEcho);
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
                  false,
                  {{request}, {answer}},
                  {Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"AnswerWithoutEcho", false, {{answer}}, {Verdict::Answer}, std::nullopt, true},
        MatchCase{"AnswerWithCommandBit7",
                  false,
                  {{request}, {{0x01, 0x82, 0x10, 0x05, 0x04, 0xA0, 0xA1, 0xA2, 0xA3}}},
                  {Verdict::Echo, Verdict::Answer},
                  std::nullopt},
        MatchCase{"OtherNodeAndOtherCommandPassBy",
                  false,
                  {{{0x02, 0x02, 0x10, 0x05}}, {{0x01, 0x0E, 0x01, 0x02, 0x03, 0x04}}},
                  {Verdict::OtherNode, Verdict::Stale},
                  std::nullopt},
        // Another address, then the request's own answer: the misfit is set aside.
        MatchCase{"AnswerToAnotherAddressFirst",
                  false,
                  {{otherAddress}, {request}, {answer}},
                  {Verdict::Stale, Verdict::Echo, Verdict::Answer},
                  otherAddress},
        MatchCase{"OnlyAMisfitStandsIn",
                  false,
                  {{request}, {otherAddress}},
                  {Verdict::Echo, Verdict::Stale},
                  otherAddress},
        // An echo of an earlier request to another address, or of one of another length.
        MatchCase{"EarlierEchoIsNoAnswer",
                  false,
                  {{{0x01, 0x02, 0x10, 0x00, 0x04}}, {request}},
                  {Verdict::Stale, Verdict::Echo},
                  Bytes{0x01, 0x02, 0x10, 0x00, 0x04}},
        MatchCase{"BrokenEchoThenAnswer",
                  false,
                  {{{0x01, 0x02, 0x10, 0x05}, false}, {answer}},
                  {Verdict::Broken, Verdict::Answer},
                  std::nullopt},
        MatchCase{"BrokenFramesOfTheNode",
                  false,
                  {{{0x01, 0x02, 0x10}, false}, {{0x01}, false}},
                  {Verdict::Broken, Verdict::Invalid},
                  std::nullopt},
        // Without echo, a frame equal to the request stands in when nothing follows it.
        MatchCase{"HeldFrameOnALineWithoutEcho", true, {{request}}, {Verdict::Echo}, request},
        MatchCase{"HeldFrameFollowedByTheAnswer",
                  true,
                  {{request}, {answer}},
                  {Verdict::Echo, Verdict::Answer},
                  request}),
    [](const auto &row) { return std::string(row.param.label); });

TEST(AnswerMatcher, WithoutARequestDataCheckAnyFrameOfNodeAndCommandAnswers) {
    const Bytes bare{0x07, 0x11};
    AnswerMatcher matcher(bare, false, false, {});
    EXPECT_EQ(matcher.take(bare, true), Verdict::Answer) << "no echo is awaited";
    EXPECT_FALSE(matcher.echoSeen());
}

} // namespace
} // namespace kzr
