/*
 * Feeds byte lines one byte at a time into FrameReader. From each push result it collects the
 * completed payloads and counts the errors. Rows cover 0x1B stuffing, the hundred-byte payload
 * limit, empty and broken frames, and bytes outside frames; frame() and concat() build the lines.
 */
#include "SimTestSupport.h"

#include "sim/FrameReader.h"

namespace kzr::sim::test {
namespace {

struct ReaderCase {
    const char *name;
    Bytes line;
    std::vector<Bytes> frames; // payloads completed, in order
    std::size_t errors;
};

void PrintTo(const ReaderCase &c, std::ostream *os) {
    *os << c.name;
}

class FrameReaderLines : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(FrameReaderLines, CompleteAndBrokenFrames) {
    FrameReader reader;
    std::vector<Bytes> frames;
    std::size_t errors = 0;
    for (std::uint8_t b : GetParam().line) {
        switch (reader.push(b)) {
        case FrameReader::Result::Complete:
            // payload() is read as soon as push reports Complete.
            frames.push_back(reader.payload());
            break;
        case FrameReader::Result::Error:
            ++errors;
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(frames, GetParam().frames);
    EXPECT_EQ(errors, GetParam().errors);
}

Bytes hundred() {
    Bytes payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    return payload;
}

// A length byte of 0x65 (101) fails at once, while 100 is accepted. A frame ends only at an
// unescaped 0x03, so an escaped or early 0x03 gives an error. Outside a frame bytes are dropped
// silently, and 0x1B takes the next byte with it: 0x1B 0x02 starts nothing, but after 0x1B 0x1B a
// 0x02 starts a frame. An 0x02 inside an unfinished frame counts one error and restarts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReaderLines,
    ::testing::Values(ReaderCase{"Stuffed", frame({0x05, 0x02, 0x1B}), {{0x05, 0x02, 0x1B}}, 0},
                      ReaderCase{"EscapedEscapes", frame({0x1B, 0x1B}), {{0x1B, 0x1B}}, 0},
                      ReaderCase{"HundredBytes", frame(hundred()), {hundred()}, 0},
                      ReaderCase{"LengthAboveHundred", {0x02, 0x65}, {}, 1},
                      ReaderCase{"EmptyFrame", {0x02, 0x00, 0x00, 0x03}, {Bytes{}}, 0},
                      ReaderCase{"EscapedEtxAtEnd", {0x02, 0x01, 0x05, 0x05, 0x1B, 0x03}, {}, 1},
                      ReaderCase{"UnescapedEtxInPayload", {0x02, 0x01, 0x03, 0x01, 0x03}, {}, 1},
                      ReaderCase{"GarbageBetweenFrames",
                                 concat({Bytes{0x00, 0x1B, 0x03, 0xFF}, frame({0x01, 0x0E}),
                                         Bytes{0x1B, 0x1B, 0x55}, frame({0x02, 0x0E})}),
                                 {{0x01, 0x0E}, {0x02, 0x0E}},
                                 0},
                      ReaderCase{"EscapedStxDoesNotStart",
                                 concat({Bytes{0x1B, 0x02, 0x01}, frame({0x07, 0x01})}),
                                 {{0x07, 0x01}},
                                 0},
                      ReaderCase{"StxAfterEscapedEscStarts",
                                 concat({Bytes{0x1B, 0x1B}, frame({0x07, 0x01})}),
                                 {{0x07, 0x01}},
                                 0},
                      ReaderCase{"StrayStxRestarts",
                                 concat({Bytes{0x02, 0x04, 0x01}, frame({0x07, 0x01})}),
                                 {{0x07, 0x01}},
                                 1}),
    [](const auto &row) { return row.param.name; });

} // namespace
} // namespace kzr::sim::test
