/*
 * Diagnostics writes lines to stdout or stderr, or to a single handler installed with setHandler.
 * out and err join their parts as an output stream would and end the line; writeLines splits ready
 * text at line feeds. Each byte that would break a line or is not printable is written as 0x
 * followed by two hex digits, so each call yields whole single lines. DiagnosticCapture installs
 * its own handler and puts back the one before when it ends, so captures can nest. Lines written
 * from several threads arrive whole and in each thread's order.
 */
#include "platform/Diagnostics.h"

#include "DiagnosticCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kzr {
namespace {

using test::DiagnosticCapture;

// The default is what the tool printed before the sink existed, so these read the real streams.
TEST(Diagnostics, DefaultWritesEachLineToItsStreamWithItsLineEnd) {
    // googletest's internal capture grabs the real streams, because by default no handler is set.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Diagnostics::out("settings not written: ", std::string("config/settings.ini"));
    Diagnostics::err("Failed to open translation file.");
    // A NUL at the end of a line shows as 0x00 before the line end.
    Diagnostics::out(std::string("OK") + '\0');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open translation file.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "settings not written: config/settings.ini\nOK0x00\n");
}

// A status byte read from the line, a NUL, a line feed inside a line: each shows as its value,
// on the streams and to a handler alike, so every line printed is one line of text.
TEST(Diagnostics, BytesThatAreNotPrintableArriveAsTheirValue) {
    testing::internal::CaptureStdout();
    Diagnostics::out("ERROR", static_cast<char>(0xFF));
    Diagnostics::out("two\nlines\tand a bell\a");
    // The length 19 is given so the embedded NUL is kept, and the literal is split so that e is
    // not read as part of the preceding hex escape; the text splits into "first0x1B[2J", "0x00"
    // and a last line in which a whole multi-byte UTF-8 sequence passes through while the stray
    // lead byte after it shows as its value.
    Diagnostics::writeLines(DiagnosticStream::out, std::string("first\x1B[2J\n\0\nGr\xC3\xBC\xC3"
                                                               "e\n",
                                                               19));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR0xFF\ntwo0x0Alines0x09and a bell0x07\nfirst0x1B[2J\n0x00\nGr\xC3\xBC"
              "0xC3e\n");

    DiagnosticCapture captured;
    // a, NUL, line feed, b: four bytes giving "a0x00" and "b", and the last line gets a line end
    // it lacked.
    Diagnostics::writeLines(DiagnosticStream::err, std::string("a\0\nb", 4));
    Diagnostics::err(std::string_view("\r", 1));
    EXPECT_EQ(captured.takeErr(), "a0x00\nb\n0x0D\n");
}

TEST(Diagnostics, PartsAreWrittenAsAStreamWritesThem) {
    DiagnosticCapture captured;
    // Numbers are formatted as a stream formats them, 250 and 3.5, and a char is written as a
    // character, not as its code.
    Diagnostics::out("Timeout ", 250, "ms, node ", static_cast<char>('A'), ' ', 3.5, ", ",
                     std::string_view("end"));
    EXPECT_EQ(captured.takeOut(), "Timeout 250ms, node A 3.5, end\n");
}

TEST(Diagnostics, ManyLinesAtOnceReachTheDefaultInOnePieceAndAHandlerOneByOne) {
    testing::internal::CaptureStdout();
    // The streams get the text as it stands; an empty text writes nothing, and a text without a
    // final line feed gets one.
    Diagnostics::writeLines(DiagnosticStream::out, "first\nsecond\n");
    Diagnostics::writeLines(DiagnosticStream::out, "");
    Diagnostics::writeLines(DiagnosticStream::out, "unended");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nsecond\nunended\n");

    std::vector<std::pair<DiagnosticStream, std::string>> seen;
    const Diagnostics::Handler before =
        Diagnostics::setHandler([&](DiagnosticStream stream, std::string_view line) {
            seen.emplace_back(stream, std::string(line));
        });
    // A handler gets each line without its line feed; an empty line in the middle is delivered,
    // but the final line feed adds no empty line.
    Diagnostics::writeLines(DiagnosticStream::err, "first\n\nthird\n");
    Diagnostics::writeLines(DiagnosticStream::out, "unended");
    // Puts back the earlier handler so later output reaches whatever was set before.
    Diagnostics::setHandler(before);
    const std::vector<std::pair<DiagnosticStream, std::string>> expected = {
        {DiagnosticStream::err, "first"},
        {DiagnosticStream::err, ""},
        {DiagnosticStream::err, "third"},
        {DiagnosticStream::out, "unended"}};
    EXPECT_EQ(seen, expected);
}

TEST(Diagnostics, SettingAHandlerGivesBackTheOneBeforeAndAnEmptyOneBringsBackTheStreams) {
    std::vector<std::string> first;
    const Diagnostics::Handler none = Diagnostics::setHandler(
        [&](DiagnosticStream, std::string_view line) { first.emplace_back(line); });
    EXPECT_FALSE(none) << "no handler is set outside a capture";
    Diagnostics::out("to the handler");
    // An empty handler brings back the streams, and the call hands back the handler it replaces.
    Diagnostics::Handler mine = Diagnostics::setHandler({});
    ASSERT_TRUE(mine);
    testing::internal::CaptureStdout();
    Diagnostics::out("to stdout");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
    EXPECT_EQ(first, std::vector<std::string>{"to the handler"});
}

TEST(Diagnostics, LinesFromSeveralThreadsArriveWhole) {
    constexpr int threadCount = 4;
    constexpr int linesEach = 2000;
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    // Four threads of 2000 lines each, writing at the same time.
    for (int t = 0; t < threadCount; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < linesEach; ++i)
                Diagnostics::out("thread ", t, " line ", i, " of a diagnostic");
        });
    for (std::thread &writer : writers)
        writer.join();
    const std::string text = testing::internal::GetCapturedStdout();
    std::vector<int> next(threadCount, 0);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        int t = -1, i = -1;
        // sscanf ignores text after the match, so the exact comparison below is what catches
        // pieces of two lines run together.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d of a diagnostic", &t, &i), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < threadCount) << line;
        // Each thread's lines must come in its own order, with none skipped.
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << line;
        ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                            " of a diagnostic");
        ++next[static_cast<std::size_t>(t)];
        start = end + 1;
    }
    // Every thread reached 2000, so no line was lost.
    EXPECT_EQ(next, std::vector<int>(threadCount, linesEach));
}

TEST(DiagnosticCapture, KeepsTheStreamsApartAndGivesEachLineOnce) {
    DiagnosticCapture outer;
    Diagnostics::out("before");
    {
        DiagnosticCapture inner;
        Diagnostics::err("inner error");
        Diagnostics::out("inner");
        // A take hands out what was captured and empties it, so the second take is empty.
        EXPECT_EQ(inner.takeErr(), "inner error\n");
        EXPECT_EQ(inner.takeErr(), "");
        EXPECT_EQ(inner.takeOut(), "inner\n");
    }
    Diagnostics::out("after");
    EXPECT_EQ(outer.takeErr(), "");
    // The inner capture ended and put the outer one back, so the lines before and after it both
    // reached the outer one.
    EXPECT_EQ(outer.takeOut(), "before\nafter\n") << "the outer capture is back in place";
}

} // namespace
} // namespace kzr
