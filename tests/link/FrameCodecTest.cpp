/*
 * Checks the frame codec against a scripted link. Known payloads must be sent as the listed wire
 * bytes and received back byte by byte, completing only on the last byte. Broken frames must end
 * at the byte where they break, and after an error the codec waits for STX again. Further tests
 * cover the 100-byte payload limit, a pause dropping a pending escape, a closed port and bounds on
 * payload access.
 */
#include "link/FrameCodec.h"

#include "ScriptedLink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::ScriptedLink;

// One frame both ways: payload is what the codec is given or must deliver, and wire is the exact
// byte sequence on the line.
struct FrameCase {
    const char *label;
    Bytes payload;
    Bytes wire;
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << c.label;
}

// In PlainAnswer nothing needs stuffing: the length byte 0x07 counts the seven payload bytes, and
// 0x17 is the low byte of their sum, 0x117.
const FrameCase frameExamples[] = {
    {"StuffedLengthAndSum",
     {0x01, 0x01, 0x01},
     {0x02, 0x1B, 0x03, 0x01, 0x01, 0x01, 0x1B, 0x03, 0x03}},
    {"StuffedPayload",
     {0x05, 0x02, 0x1B},
     {0x02, 0x1B, 0x03, 0x05, 0x1B, 0x02, 0x1B, 0x1B, 0x22, 0x03}},
    {"StuffedLengthOnly", {0x0A, 0x0E}, {0x02, 0x1B, 0x02, 0x0A, 0x0E, 0x18, 0x03}},
    {"EscapesAsData", {0x1B, 0x1B}, {0x02, 0x1B, 0x02, 0x1B, 0x1B, 0x1B, 0x1B, 0x36, 0x03}},
    {"PlainAnswer",
     {0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12},
     {0x02, 0x07, 0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12, 0x17, 0x03}},
};

class FrameCodecExamples : public testing::TestWithParam<FrameCase> {
protected:
    ScriptedLink link;
    // The codec is built on link, so link must be declared first in order to be constructed first.
    FrameCodec codec{link};
};

TEST_P(FrameCodecExamples, SendsTheStuffedFrame) {
    const Bytes &payload = GetParam().payload;
    codec.send(payload.data(), static_cast<std::uint8_t>(payload.size()));
    EXPECT_EQ(link.written, GetParam().wire);
}

TEST_P(FrameCodecExamples, ReceivesTheFrameOnItsLastByte) {
    link.feed(GetParam().wire);
    const size_t steps = GetParam().wire.size();
    // Every byte but the last must leave the frame incomplete; a frame that completed early fails
    // here with that byte's index.
    for (size_t i = 0; i + 1 < steps; ++i)
        ASSERT_EQ(codec.receiveStep(), FrameCodec::stepIncomplete) << "byte " << i;
    ASSERT_EQ(codec.receiveStep(), FrameCodec::stepComplete);
    const Bytes &payload = GetParam().payload;
    ASSERT_EQ(codec.receivedCount(), payload.size());
    for (size_t i = 0; i < payload.size(); ++i)
        EXPECT_EQ(codec.payloadAt(static_cast<std::uint8_t>(i)), payload[i]);
}

INSTANTIATE_TEST_SUITE_P(Examples, FrameCodecExamples, testing::ValuesIn(frameExamples),
                         [](const auto &row) { return std::string(row.param.label); });

// Feeds bytes until the codec leaves "incomplete"; the step's result and how many bytes it took.
struct Outcome {
    std::uint8_t result = FrameCodec::stepIncomplete;
    size_t consumed = 0;
};

// Stops at the first result other than incomplete, or when the link's input runs out. In the
// latter case the result stays incomplete, and consumed is the number of steps taken.
Outcome run(FrameCodec &codec, ScriptedLink &link, const Bytes &bytes) {
    link.feed(bytes);
    Outcome outcome;
    while (!link.input.empty()) {
        outcome.result = codec.receiveStep();
        ++outcome.consumed;
        if (outcome.result != FrameCodec::stepIncomplete)
            break;
    }
    return outcome;
}

struct ErrorCase {
    const char *label;
    Bytes wire;
    std::uint8_t result;
    size_t consumed;       // steps until the result
    std::uint8_t received; // payload bytes kept for the driver
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
    *os << c.label;
}

class FrameCodecErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(FrameCodecErrors, EndsWhereTheFrameBreaks) {
    ScriptedLink link;
    FrameCodec codec(link);
    const ErrorCase &c = GetParam();
    const Outcome outcome = run(codec, link, c.wire);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.consumed, c.consumed);
    EXPECT_EQ(codec.receivedCount(), c.received);
    if (c.result == FrameCodec::stepError) {
        EXPECT_EQ(codec.receiveState(), 0) << "an error goes back to waiting for STX";
    }
}

// In WrongSumKeepsTheCount the error comes at the sixth byte, so the trailing ETX is never read,
// yet receivedCount still reports the two payload bytes.
INSTANTIATE_TEST_SUITE_P(
    Wire, FrameCodecErrors,
    testing::Values(
        ErrorCase{"LengthAbove100", {0x02, 101}, FrameCodec::stepError, 2, 0},
        ErrorCase{"WrongSumKeepsTheCount",
                  {0x02, 0x1B, 0x02, 0x10, 0x11, 0x22, 0x03},
                  FrameCodec::stepError,
                  6,
                  2},
        ErrorCase{"NoEtxAfterSum", {0x02, 0x01, 0x05, 0x05, 0x04}, FrameCodec::stepError, 5, 1},
        ErrorCase{"EscapedEtxDoesNotEndFrame",
                  {0x02, 0x01, 0x05, 0x05, 0x1B, 0x03},
                  FrameCodec::stepError,
                  5,
                  1},
        ErrorCase{
            "EmptyFrameNeverCompletes", {0x02, 0x00, 0x00, 0x03}, FrameCodec::stepError, 4, 1},
        ErrorCase{"GarbageBeforeStxIsSkipped",
                  {0xFF, 0x03, 0x1B, 0x41, 0x02, 0x01, 0x05, 0x05, 0x03},
                  FrameCodec::stepComplete,
                  9,
                  1},
        ErrorCase{"EscapedStxStartsNothing",
                  {0x1B, 0x02, 0x01, 0x05, 0x05, 0x03},
                  FrameCodec::stepIncomplete,
                  6,
                  0},
        ErrorCase{"StxInsideFrameIsData",
                  {0x02, 0x02, 0x02, 0x05, 0x07, 0x03},
                  FrameCodec::stepComplete,
                  6,
                  2}),
    [](const auto &row) { return std::string(row.param.label); });

TEST(FrameCodec, AcceptsAFullHundredBytePayload) {
    ScriptedLink link;
    FrameCodec codec(link);
    Bytes wire{0x02, 100};
    for (int i = 0; i < 100; ++i)
        wire.push_back(0x40);
    // 100 × 0x40 = 6400 = 0x1900, and the cast keeps 0x00 as the sum byte.
    wire.push_back(static_cast<std::uint8_t>(100 * 0x40));
    wire.push_back(0x03);
    const Outcome outcome = run(codec, link, wire);
    EXPECT_EQ(outcome.result, FrameCodec::stepComplete);
    EXPECT_EQ(codec.receivedCount(), 100);
}

TEST(FrameCodec, APauseForgetsAPendingEscape) {
    // Without the pause the second ESC would be the data byte 0x1B.
    ScriptedLink link;
    FrameCodec codec(link);
    link.feed({0x02, 0x01, 0x1B});
    link.pause();
    const Outcome outcome = run(codec, link, {0x1B, 0x05, 0x05, 0x03});
    ASSERT_EQ(outcome.result, FrameCodec::stepComplete);
    EXPECT_EQ(codec.payloadAt(0), 0x05);

    ScriptedLink direct;
    FrameCodec other(direct);
    // Here the two ESCs make one data byte 0x1B, which payloadAt(0) shows, and the rest no longer
    // fits: the run ends in an error.
    EXPECT_EQ(run(other, direct, {0x02, 0x01, 0x1B, 0x1B, 0x05, 0x05, 0x03}).result,
              FrameCodec::stepError);
    EXPECT_EQ(other.payloadAt(0), 0x1B);
}

TEST(FrameCodec, ClosedPortFailsEveryStepAndTakesNothing) {
    ScriptedLink link;
    FrameCodec codec(link);
    link.feed({0x02, 0x01});
    // This step takes the STX. After close every step fails without reading, which is why one byte
    // of input is left.
    EXPECT_EQ(codec.receiveStep(), FrameCodec::stepIncomplete);
    link.open = false;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(codec.receiveStep(), FrameCodec::stepError);
    EXPECT_EQ(link.input.size(), 1u);
    EXPECT_EQ(codec.receiveState(), 0);
}

TEST(FrameCodec, PayloadAccessStaysInsideTheBuffer) {
    ScriptedLink link;
    FrameCodec codec(link);
    ASSERT_EQ(run(codec, link, {0x02, 0x02, 0x61, 0x62, 0xC3, 0x03}).result,
              FrameCodec::stepComplete);
    EXPECT_EQ(codec.payloadAt(100), 0);
    EXPECT_EQ(codec.payloadAt(255), 0);
    std::uint8_t dst[8] = {};
    // Starting at 98, only two bytes lie inside the 100-byte buffer, so the copy is clipped to 2;
    // starting at 100, nothing is copied.
    EXPECT_EQ(codec.copyPayload(98, dst, 5), 2);
    EXPECT_EQ(codec.copyPayload(0, dst, 2), 2);
    EXPECT_EQ(dst[1], 0x62);
    EXPECT_EQ(codec.copyPayload(100, dst, 5), 0);
    EXPECT_EQ(codec.copyPayload(0, nullptr, 5), 0);

    codec.reset();
    EXPECT_EQ(codec.receivedCount(), 0);
    EXPECT_EQ(codec.payloadAt(0), 0x61) << "reset keeps the payload bytes";
    codec.clearPayload();
    EXPECT_EQ(codec.payloadAt(0), 0);
}

} // namespace
} // namespace kzr
