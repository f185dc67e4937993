/*
 * Tests IntelHex reading text into a MemoryImage and writing it back out. Read cases are
 * table-driven: each gives text, the expected return value, the image's start and end addresses,
 * and spans of bytes to compare. Failure cases check which exception type is thrown and its
 * message, and that records before the bad line stay in the image. Write cases compare the exact
 * output text. Round trips through the testdata and scratch files check that every address
 * survives reading and writing.
 */
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Span {
    std::uint64_t address;
    Bytes bytes;
};

// The count must fit in 32 bits. Addresses that were never written read as 0xFF, which the
// expected spans rely on.
Bytes bytesAt(const MemoryImage &image, std::uint64_t address, std::size_t count) {
    Bytes bytes(count);
    image.read(bytes.data(), static_cast<std::uint32_t>(count), address);
    return bytes;
}

using test::readText;

std::filesystem::path testdata(const std::string &name) {
    return std::filesystem::path(KZR_SENSOR_TESTDATA) / name;
}

// A file in a folder of the calling test's own, removed when the test program ends.
std::filesystem::path scratch(const std::string &name) {
    // The static folder is shared by every test in the program. The suite and test names in each
    // file name keep the tests apart.
    static const test::TempDir dir;
    const auto *test = testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(dir.path()) /
           (std::string(test->test_suite_name()) + "." + test->name() + "." + name);
}

// --- reader ------------------------------------------------------------------------

struct ReadCase {
    std::string name;
    std::string text;
    // readBuffer's return value. In these cases it is the length of the last line read (the
    // end-of-file line, ":00000001FF\n" being 12), or 0 when no end-of-file record is met.
    std::int32_t result;
    std::uint32_t start;
    std::uint32_t end;
    std::vector<Span> expected;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class IntelHexRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IntelHexRead, BytesLandAtTheirAddresses) {
    const ReadCase &c = GetParam();
    MemoryImage image;
    IntelHex hex(std::string(), &image, 0);
    EXPECT_EQ(hex.readBuffer(c.text.data(), static_cast<std::uint32_t>(c.text.size())), c.result);
    EXPECT_EQ(image.startAddress(), c.start);
    EXPECT_EQ(image.endAddress(), c.end);
    for (const Span &span : c.expected) {
        EXPECT_EQ(bytesAt(image, span.address, span.bytes.size()), span.bytes)
            << "at " << std::hex << span.address;
    }
}

// Checksums are the two's complement of the byte sum. For example, 04+01+00+00+01+02+03+04 = 0x0F
// gives F1. A segment record's value is shifted by 4 (0x1000 gives base 0x10000, so 0x0010 lands
// at 0x10010). A linear record's value is shifted by 16. start and end are the lowest and highest
// addresses written, so a later, lower base still lowers start. With base 0xFFFF0000 plus 0xFFFF,
// the second byte wraps to 0. An empty image reports start 0xFFFFFFFF and end 0.
INSTANTIATE_TEST_SUITE_P(
    Records, IntelHexRead,
    testing::Values(ReadCase{"DataThenEndOfFile",
                             ":0401000001020304F1\n:00000001FF\n",
                             12,
                             0x0100,
                             0x0103,
                             {{0x00FF, {0xFF, 1, 2, 3, 4, 0xFF}}}},
                    ReadCase{"LowerCaseDigits",
                             ":04010000a0b0c0d01b\n:00000001ff\n",
                             12,
                             0x0100,
                             0x0103,
                             {{0x0100, {0xA0, 0xB0, 0xC0, 0xD0}}}},
                    ReadCase{"CrLfLineEnds",
                             ":0401000001020304F1\r\n:00000001FF\r\n",
                             13,
                             0x0100,
                             0x0103,
                             {{0x0100, {1, 2, 3, 4}}}},
                    ReadCase{"LastLineWithoutLineEnd",
                             ":0401000001020304F1\n:00000001FF",
                             11,
                             0x0100,
                             0x0103,
                             {{0x0100, {1, 2, 3, 4}}}},
                    ReadCase{"SegmentRecordMovesBase",
                             ":020000021000EC\n:02001000AABB89\n:00000001FF\n",
                             12,
                             0x10010,
                             0x10011,
                             {{0x10010, {0xAA, 0xBB}}, {0x0010, {0xFF, 0xFF}}}},
                    ReadCase{"LinearRecordThenSegmentRecordReplacesBase",
                             ":020000040001F9\n:0100000011EE\n:020000020100FB\n:0100000022DD\n"
                             ":00000001FF\n",
                             12,
                             0x1000,
                             0x10000,
                             {{0x10000, {0x11}}, {0x1000, {0x22}}}},
                    ReadCase{
                        "StartAddressRecordsArePassedOver",
                        ":0400000300003800C1\n:04000005000000CD2A\n:0100000055AA\n:00000001FF\n",
                        12,
                        0x0000,
                        0x0000,
                        {{0x0000, {0x55, 0xFF}}}},
                    ReadCase{"RecordsAfterEndOfFileAreNotRead",
                             ":0100000055AA\n:00000001FF\n:010001006698\n",
                             12,
                             0x0000,
                             0x0000,
                             {{0x0000, {0x55, 0xFF}}}},
                    ReadCase{"TextWithoutEndOfFileKeepsItsRecords",
                             ":0100000055AA\n:010001006698\n:00000001FF",
                             11,
                             0x0000,
                             0x0001,
                             {{0x0000, {0x55, 0x66}}}},
                    ReadCase{"NoEndOfFileRecordGivesZero",
                             ":0100000055AA\r\n",
                             0,
                             0x0000,
                             0x0000,
                             {{0x0000, {0x55}}}},
                    ReadCase{"EmptyText", "", 0, 0xFFFFFFFF, 0, {{0x0000, {0xFF}}}},
                    ReadCase{"AddressSumWrapsAt32Bits",
                             ":02000004FFFFFC\n:02FFFF001234BA\n:00000001FF\n",
                             12,
                             0x0000,
                             0xFFFFFFFF,
                             {{0xFFFFFFFF, {0x12}}, {0x0000, {0x34}}}}),
    [](const testing::TestParamInfo<ReadCase> &row) { return row.param.name; });

enum class Failure { Checksum, InvalidArgument, OutOfRange };

struct FailCase {
    std::string name;
    std::string text;
    Failure failure;
    std::string message; // text that what() must contain
};

void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class IntelHexReadFailure : public testing::TestWithParam<FailCase> {};

// Each text starts with a good record, which must already be in the image.
TEST_P(IntelHexReadFailure, ThrowsAndKeepsEarlierRecords) {
    const FailCase &c = GetParam();
    // The leading good record fills address 0, which is checked after every failure.
    const std::string text = ":0100000055AA\n" + c.text;
    MemoryImage image;
    try {
        IntelHex hex(text.data(), text.size(), &image, 0);
        FAIL() << "no exception";
    } catch (const IntelHexError &e) {
        EXPECT_EQ(c.failure, Failure::Checksum) << e.what();
        EXPECT_STREQ(e.what(), IntelHex::readBufferFailed);
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(c.failure, Failure::InvalidArgument) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::out_of_range &e) {
        EXPECT_EQ(c.failure, Failure::OutOfRange) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(bytesAt(image, 0, 1), Bytes{0x55});
}

INSTANTIATE_TEST_SUITE_P(
    MalformedText, IntelHexReadFailure,
    testing::Values(FailCase{"ChecksumOneOff", ":0401000001020304F2\n", Failure::Checksum, ""},
                    FailCase{"NonHexPair", ":0401000001G20304F1\n", Failure::InvalidArgument,
                             "'G' at offset 25 is not a hexadecimal digit"},
                    FailCase{"SpaceBeforeLineEnd", ":00000001FF \n", Failure::InvalidArgument,
                             "' '"},
                    FailCase{"BlankLine", "\n:00000001FF\n", Failure::OutOfRange,
                             "line 2 is too short for a record"},
                    FailCase{"ShortLine", ":0000\n", Failure::OutOfRange, "line 2 is too short"},
                    FailCase{"CountRunsPastLine", ":04000000010203F6\n", Failure::OutOfRange,
                             "line 2: byte count 0x04 runs past the end of the line"},
                    FailCase{"MoreThanItsCount", ":01000000112200CC\n", Failure::InvalidArgument,
                             "line 2 holds more characters than its byte count"},
                    FailCase{"NoColon", "0000000100FF\n", Failure::InvalidArgument,
                             "line 2 does not start with ':'"},
                    FailCase{"SecondColonInLine", ":0000:00000001FF\n", Failure::InvalidArgument,
                             "line 2: ':' at column 6"},
                    FailCase{"AddressRecordWithoutValue", ":00000002FE\n", Failure::OutOfRange,
                             "line 2: address record without its 2 data bytes"}),
    [](const testing::TestParamInfo<FailCase> &row) { return row.param.name; });

TEST(IntelHex, ReadWithoutImageThrowsReadBufferText) {
    const std::string text = ":00000001FF\n";
    try {
        // A null image makes even a valid end-of-file record fail, with the readBuffer text.
        IntelHex hex(text.data(), text.size(), nullptr, 0);
        FAIL() << "no exception";
    } catch (const IntelHexError &e) {
        EXPECT_STREQ(e.what(), "IntelHex: readBuffer() failed, possibly due to an incorrect line "
                               "checksum");
    }
}

TEST(IntelHex, GetLineReadsOneLineAtATimeAndChecksOnlyAfterLastColon) {
    // The first getLine call is given a length of 2, so the line is just "xx".
    const std::string text = "xx:0100000055AA\r\n:00000001FE\n\n";
    MemoryImage image;
    IntelHex hex(std::string(), &image, 0);
    std::string line;
    // "xx" before the colon: an invalid pair, since every pair is converted.
    EXPECT_THROW(hex.getLine(text.data(), 2, line), std::invalid_argument);

    const std::string good = "12:0100000055AA\r\n:00000001FE\n\n";
    IntelHex reader(std::string(), &image, 0);
    const auto length = static_cast<std::uint32_t>(good.size());
    // The return value is the line's length, line ends included. The "12" before the colon is not
    // checked, while an off-by-one checksum gives -1. A blank line gives 1, and the end of the
    // text gives 0 with an empty line, leaving position() at the full length.
    EXPECT_EQ(reader.getLine(good.data(), length, line), 17);
    EXPECT_EQ(line, "12:0100000055AA\r\n");
    EXPECT_EQ(reader.getLine(good.data(), length, line), -1) << "checksum of FE is off by one";
    EXPECT_EQ(line, ":00000001FE\n");
    EXPECT_EQ(reader.getLine(good.data(), length, line), 1);
    EXPECT_EQ(line, "\n");
    EXPECT_EQ(reader.getLine(good.data(), length, line), 0);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.position(), length);
}

TEST(IntelHex, ReadFileReadsWholeFile) {
    MemoryImage image;
    IntelHex hex(testdata("gaps.hex").string(), &image, 0);
    // readFile returns the number of characters in the file. 0x1001F lies in a gap, so it reads as
    // 0xFF.
    EXPECT_EQ(hex.readFile(), static_cast<std::int32_t>(readText(testdata("gaps.hex")).size()));
    EXPECT_EQ(image.startAddress(), 0xFFF0u);
    EXPECT_EQ(image.endAddress(), 0x1004Fu);
    EXPECT_EQ(bytesAt(image, 0x1001F, 3), (Bytes{0xFF, 0xC0, 0xC1}));
}

TEST(IntelHex, ReadFileThatCannotBeReadThrowsReadFileText) {
    MemoryImage image;
    // testdata("") names the folder itself, which cannot be read as a file.
    for (const auto &path : {testdata("no-such-file.hex"), testdata("")}) {
        IntelHex hex(path.string(), &image, 0);
        try {
            hex.readFile();
            FAIL() << "no exception for " << path;
        } catch (const IntelHexError &e) {
            EXPECT_STREQ(e.what(), "IntelHex: readFile() failed");
        }
    }
}

// --- writer ------------------------------------------------------------------------

struct WriteCase {
    std::string name;
    std::vector<Span> image;
    std::int32_t startAddress;
    // -1 writes the whole image. Other values limit the number of bytes written.
    std::int32_t count;
    std::string expected;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class IntelHexWrite : public testing::TestWithParam<WriteCase> {};

Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

MemoryImage imageOf(const std::vector<Span> &spans) {
    MemoryImage image;
    for (const Span &span : spans) {
        image.write(span.bytes.data(), static_cast<std::uint32_t>(span.bytes.size()), span.address);
    }
    return image;
}

TEST_P(IntelHexWrite, WritesExpectedLines) {
    const WriteCase &c = GetParam();
    MemoryImage image = imageOf(c.image);
    IntelHex hex(std::string(), &image, c.startAddress);
    std::ostringstream out;
    hex.write(out, c.count);
    EXPECT_EQ(out.str(), c.expected);
}

// Data records hold at most 16 bytes each. For example, the second line sums
// 04+00+10+00+10+11+12+13 = 0x5A, checksum A6. Bytes come from the image in order, starting at
// startAddress: from 0xFFF8, 8 bytes reach 0xFFFF, then segment record 0x1000 restarts offsets at
// 0. From 0xFFFF8 the data crosses 0x100000, so linear records carry the upper halves 0x000F and
// then 0x0010.
INSTANTIATE_TEST_SUITE_P(
    Images, IntelHexWrite,
    testing::Values(
        WriteCase{"TwentyBytes",
                  {{0x0000, counting(0, 20)}},
                  0,
                  -1,
                  ":10000000000102030405060708090A0B0C0D0E0F78\n"
                  ":0400100010111213A6\n"
                  ":00000001FF\n"},
        WriteCase{"GapsAreWrittenAsFill",
                  {{0x0000, {0x01}}, {0x0003, {0x02}}},
                  0,
                  -1,
                  ":0400000001FFFF02FB\n:00000001FF\n"},
        WriteCase{"CountLimitsBytes",
                  {{0x0000, counting(0, 20)}},
                  0,
                  2,
                  ":020000000001FD\n:00000001FF\n"},
        WriteCase{"ZeroBytes", {{0x0000, counting(0, 20)}}, 0, 0, ":0000000000\n:00000001FF\n"},
        WriteCase{"EmptyImageIsZeroBytes", {}, 0, -1, ":0000000000\n:00000001FF\n"},
        WriteCase{"UnalignedStartSplitsAtBankBoundary",
                  {{0x0000, counting(0, 16)}},
                  0xFFF8,
                  -1,
                  ":08FFF8000001020304050607E5\n"
                  ":020000021000EC\n"
                  ":0800000008090A0B0C0D0E0F9C\n"
                  ":00000001FF\n"},
        WriteCase{"AboveOneMiBUsesLinearRecords",
                  {{0x0000, counting(0, 16)}},
                  0xFFFF8,
                  -1,
                  ":02000004000FEB\n"
                  ":08FFF8000001020304050607E5\n"
                  ":020000040010EA\n"
                  ":0800000008090A0B0C0D0E0F9C\n"
                  ":00000001FF\n"}),
    [](const testing::TestParamInfo<WriteCase> &row) { return row.param.name; });

// Start address 0x12340: a segment record for segment 1 first, then data from 0x2340;
// after the record at 0xFFF0 the next segment record (0x2000) and data from 0.
TEST(IntelHex, WriteFromStartAddressAboveFirstSegment) {
    MemoryImage image;
    // 0x10000 - 0x2340 bytes fill the first segment from 0x12340 to 0x1FFFF, and 32 more spill
    // into the next segment as two lines.
    Bytes bytes(0x10000 - 0x2340 + 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    image.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
    IntelHex hex(std::string(), &image, 0x12340);
    std::ostringstream out;
    EXPECT_EQ(hex.write(out, -1), static_cast<std::int64_t>(bytes.size()));

    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // One segment record, the full lines up to 0xFFFF, one segment record, two lines, and the
    // end-of-file record.
    ASSERT_EQ(lines.size(), 1 + (0x10000 - 0x2340) / 16 + 1 + 2 + 1);
    EXPECT_EQ(lines[0], ":020000021000EC");
    EXPECT_EQ(lines[1].substr(0, 9), ":10234000");
    const std::size_t last = (0x10000 - 0x2340) / 16;
    EXPECT_EQ(lines[last].substr(0, 9), ":10FFF000");
    EXPECT_EQ(lines[last + 1], ":020000022000DC");
    EXPECT_EQ(lines[last + 2].substr(0, 9), ":10000000");
    EXPECT_EQ(lines[last + 3].substr(0, 9), ":10001000");
    EXPECT_EQ(lines.back(), ":00000001FF");
}

TEST(IntelHex, WriteRefusesNegativeCountOtherThanWholeImage) {
    MemoryImage image = imageOf({{0, {1}}});
    IntelHex hex(std::string(), &image, 0);
    std::ostringstream out;
    // Only -1 stands for the whole image; -2 throws.
    EXPECT_THROW(hex.write(out, -2), std::invalid_argument);
}

TEST(IntelHex, WriteFileToUnopenablePathWritesNothing) {
    MemoryImage image = imageOf({{0, {1}}});
    IntelHex hex((scratch("missing-dir") / "out.hex").string(), &image, 0);
    // A folder that does not exist yields 0 bytes written.
    EXPECT_EQ(hex.writeFile(-1), 0);
}

TEST(IntelHex, WriteFileThatFailsPartWayLeavesTheEarlierFile) {
    MemoryImage image = imageOf({{0, counting(0, 4096)}});
    const auto path = scratch("kept.hex");
    test::writeText(path.string(), ":00000001FF\n");
    IntelHex hex(path.string(), &image, 0);
    {
        // 4096 bytes at 16 per line make 256 data lines of about 44 characters each, far past the
        // 1024-byte limit, which ends with this scope.
        const test::FileSizeLimit fullDisk(1024); // the records take about 11 KiB
        EXPECT_EQ(hex.writeFile(-1), -1);
    }
    EXPECT_EQ(readText(path), ":00000001FF\n");
}

// read -> write -> read on an image with gaps across and above the first 64 KiB: the
// file matches its golden twin, and every address reads the same after the round trip.
TEST(IntelHex, RoundTripKeepsEveryAddress) {
    MemoryImage first;
    IntelHex reader(testdata("gaps.hex").string(), &first, 0);
    reader.readFile();

    const auto written = scratch("gaps.out.hex");
    IntelHex writer(written.string(), &first, static_cast<std::int32_t>(first.startAddress()));
    // writeFile returns the number of data bytes, here size() + 1, which is also the span compared
    // below.
    EXPECT_EQ(writer.writeFile(-1), static_cast<std::int32_t>(first.size() + 1));
    EXPECT_EQ(readText(written), readText(testdata("gaps.expected.hex")));

    MemoryImage second;
    IntelHex(written.string(), &second, 0).readFile();
    EXPECT_EQ(second.startAddress(), first.startAddress());
    EXPECT_EQ(second.endAddress(), first.endAddress());
    const std::size_t span = first.size() + 1;
    EXPECT_EQ(bytesAt(second, first.lowest(), span), bytesAt(first, first.lowest(), span));
}

// Unaligned starts and banks above 1 MiB must still put each byte where it belongs.
TEST(IntelHex, RoundTripAtAnyStartAddress) {
    const Bytes bytes = counting(0x30, 200);
    // Each start makes the 200 bytes cross a boundary: 0xFF7B + 200 = 0x10043 crosses 64 KiB, and
    // the others cross 0x20000, 0xF0000, 1 MiB and 0x80000000. The largest start still fits a
    // positive std::int32_t. Every pass reuses the same scratch file.
    for (std::uint32_t start : {0x0u, 0xFF7Bu, 0x1FFF1u, 0xEFFF3u, 0xFFFF9u, 0x7FFFFFF5u}) {
        MemoryImage image = imageOf({{0, bytes}});
        const auto path = scratch("start.hex");
        IntelHex writer(path.string(), &image, static_cast<std::int32_t>(start));
        ASSERT_EQ(writer.writeFile(-1), 200);
        MemoryImage back;
        IntelHex(path.string(), &back, 0).readFile();
        EXPECT_EQ(back.startAddress(), start);
        EXPECT_EQ(back.endAddress(), start + 199);
        EXPECT_EQ(bytesAt(back, start, 200), bytes) << "start " << std::hex << start;
    }
}

} // namespace
} // namespace kzr
