/*
 * Checks the 256-byte header that buildImage writes in front of the raw log, and how readHeader,
 * checkHeader and decodeEntries read it back into the held LogLayout. Version-2 headers are built
 * from a test layout, checked byte by byte at fixed offsets, then read back. Version-1 headers are
 * built by hand, and closeHeader adds the terminator, CRC and filler. Parameterised suites cover
 * firmware texts, and corrupted images that must fail with -2 while the held layout stays as it
 * was. They also cover layouts that cannot be written as given and come back trimmed or padded.
 */
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <ostream>

#include "LogTestSupport.h"
#include "errorlog/Crc16Xmodem.h"
#include "errorlog/ErrorLog.h"

namespace kzr {
namespace {

using test::Bytes;

// Copies length bytes starting at offset. Every call here stays inside a full header-plus-raw
// image.
Bytes slice(const Bytes &bytes, std::size_t offset, std::size_t length) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

// Each char becomes one byte, so magic and pattern texts compare directly with header bytes.
Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Closes a header by hand: terminator, CRC-16/XMODEM of everything so far, fill to 256 bytes.
Bytes closeHeader(Bytes header) {
    // The 0xFF terminator ends the event-code list and is itself covered by the CRC. With three
    // codes after offset 110, it lands at 113 and the CRC at 114 and 115.
    header.push_back(0xFF);
    const std::uint16_t crc = crc16Xmodem(header);
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    header.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    // Bytes after the CRC, up to 256, are 0xFF filler.
    header.resize(256, 0xFF);
    return header;
}

// A version-1 header: no serial, item or firmware numbers; event codes from offset 110.
Bytes version1Header(const Bytes &eventCodes) {
    // Version-1 offsets: magic 0 to 15, version 16 and 17, UID 18 to 21, page size 22 and 23, page
    // count 24, then the patterns from 25.
    Bytes h = text("-QUARN ErrorLog-");
    const Bytes fields = {0x00, 0x01, 0x05, 0x10, 0x10, 0x02, // version 1, UID 0x05101002
                          0x00, 0x40, 0x02};                  // page size 64, 2 pages
    h.insert(h.end(), fields.begin(), fields.end());
    // The literal is split so the E after \x01 is not read as part of the hex escape. The 0x01
    // fills byte 33, which the parse reports as pageStateScheme 1.
    const Bytes patterns = text("AFEXXXXX\x01"
                                "ETTVVXXX");
    h.insert(h.end(), patterns.begin(), patterns.end());
    // Enable mask at 42 to 45, most significant byte first, so it reads back as 7.
    const Bytes mask = {0x00, 0x00, 0x00, 0x07};
    h.insert(h.end(), mask.begin(), mask.end());
    // Error numbers 40 to 71 fill offsets 46 to 77, so errorNumbers[31] reads back as 71.
    for (int i = 0; i < 32; ++i)
        h.push_back(static_cast<std::uint8_t>(40 + i));
    // Display formats fill offsets 78 to 109.
    for (int i = 0; i < 32; ++i)
        h.push_back(0x21);
    // The fixed part must end exactly where version-1 event codes begin.
    EXPECT_EQ(h.size(), 110U);
    h.insert(h.end(), eventCodes.begin(), eventCodes.end());
    return closeHeader(h);
}

// Each test gets a fresh log, a layout with two 64-byte pages and a 128-byte erased raw log, which
// buildImage places at offset 256.
class ErrorLogHeader : public testing::Test {
protected:
    ErrorLog log{1, true};
    LogLayout layout = test::makeLayout("ETTVVXXX", "AFEXXXXX", 64, 2);
    Bytes raw = test::RawLog(64, 2).bytes;
};

TEST_F(ErrorLogHeader, WritesEveryFieldAtItsOffset) {
    layout.pageHeader = "AFEXXXXX";
    // 300 does not fit one byte, so the header keeps 300 mod 256 = 44.
    layout.errorNumbers[0] = 300;
    // Distinct mask bytes show the most-significant-first order at 54 to 57.
    layout.enableMask = 0x01020304;
    // Marks the raw log's first byte so its copy at offset 256 can be found.
    raw[0] = 0x42;
    log.buildImage(layout, raw);
    const Bytes image = log.fileImage();

    ASSERT_EQ(image.size(), 256 + raw.size());
    EXPECT_EQ(slice(image, 0, 16), text("-QUARN ErrorLog-"));
    // The written version is 2, regardless of the layout's formatVersion.
    EXPECT_EQ(slice(image, 16, 2), (Bytes{0x00, 0x02}));
    // UID text "0x04101000" is stored as four bytes, most significant first.
    EXPECT_EQ(slice(image, 18, 4), (Bytes{0x04, 0x10, 0x10, 0x00}));
    EXPECT_EQ(slice(image, 22, 4), (Bytes{0x00, 0x00, 0x16, 0x2E})); // serial 5678
    EXPECT_EQ(slice(image, 26, 4), (Bytes{0x00, 0x00, 0x04, 0xD2})); // item 1234
    EXPECT_EQ(slice(image, 30, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(slice(image, 34, 3), (Bytes{0x00, 0x40, 0x02}));
    EXPECT_EQ(slice(image, 37, 8), text("AFEXXXXX"));
    // Page-state scheme 0, from makeLayout's default argument.
    EXPECT_EQ(image[45], 0);
    EXPECT_EQ(slice(image, 46, 8), text("ETTVVXXX"));
    EXPECT_EQ(slice(image, 54, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(image[58], 44) << "error number 300 keeps its low byte";
    // Offset 59 holds errorNumbers[1].
    EXPECT_EQ(image[59], 2);
    // Display formats start at 90, right after the 32 error-number bytes.
    EXPECT_EQ(image[90], 0x11);
    // Three event codes at 122 to 124, then the terminator at 125.
    EXPECT_EQ(slice(image, 122, 4), (Bytes{1, 2, 3, 0xFF}));
    // The CRC covers bytes 0 to 125, terminator included, and is stored high byte first.
    const std::uint16_t crc = crc16Xmodem(slice(image, 0, 126));
    EXPECT_EQ(slice(image, 126, 2),
              (Bytes{static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)}));
    // Filler from 128 to 255 is 0xFF.
    EXPECT_TRUE(std::all_of(image.begin() + 128, image.begin() + 256,
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(slice(image, 256, raw.size()), raw);
}

TEST_F(ErrorLogHeader, RoundTripGivesTheLayoutBack) {
    log.buildImage(layout, raw);
    // 0 means the magic, CRC and terminator checks passed.
    ASSERT_EQ(log.checkHeader(), 0);
    ASSERT_EQ(log.checkHeader(), 0) << "a second check starts its CRC afresh";
    ASSERT_EQ(log.readHeader(), 0);
    // Reading back gives version 2, so only formatVersion differs from the layout that was
    // written.
    LogLayout expected = layout;
    expected.formatVersion = 2;
    EXPECT_EQ(log.layout(), expected);
}

TEST_F(ErrorLogHeader, UidTextIsAlwaysEightDigits) {
    // The comparison is on the text, so readHeader must restore all eight lower-case digits, e.g.
    // "0x000000ab" and not "0xab".
    for (const std::string uid : {"0x04101000", "0x000000ab", "0xf1234567"}) {
        layout.uid = uid;
        log.buildImage(layout, raw);
        ASSERT_EQ(log.readHeader(), 0);
        EXPECT_EQ(log.layout().uid, uid);
    }
}

// text goes into firmwareVersion, written is what must appear at offsets 30 to 33, and parsed is
// what readHeader gives back.
struct FirmwareCase {
    const char *name;
    const char *text;
    Bytes written;
    const char *parsed;
};

// Rows print as their names in test output.
void PrintTo(const FirmwareCase &c, std::ostream *os) {
    *os << c.name;
}

class FirmwareVersion : public ErrorLogHeader, public testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareVersion, WritesLowBytesAndReadsThemBack) {
    layout.firmwareVersion = GetParam().text;
    log.buildImage(layout, raw);
    EXPECT_EQ(slice(log.fileImage(), 30, 4), GetParam().written);
    ASSERT_EQ(log.readHeader(), 0);
    EXPECT_EQ(log.layout().firmwareVersion, GetParam().parsed);
}

// Each number keeps its low byte: 300 is written as 0x2C and read back as 44. Missing numbers
// become 0, and a text without numbers writes four zeros.
INSTANTIATE_TEST_SUITE_P(Texts, FirmwareVersion,
                         testing::Values(FirmwareCase{"Plain", "1.2.3.4", {1, 2, 3, 4}, "1.2.3.4"},
                                         FirmwareCase{
                                             "AboveByte", "1.2.300.4", {1, 2, 0x2C, 4}, "1.2.44.4"},
                                         FirmwareCase{"TwoNumbers", "7.1", {7, 1, 0, 0}, "7.1.0.0"},
                                         FirmwareCase{"NotANumber", "n/a", {0, 0, 0, 0}, "0.0.0.0"},
                                         FirmwareCase{"Empty", "", {0, 0, 0, 0}, "0.0.0.0"}),
                         [](const auto &row) { return std::string(row.param.name); });

// apply changes a valid image in place.
struct Corruption {
    const char *name;
    std::function<void(Bytes &)> apply;
};

void PrintTo(const Corruption &c, std::ostream *os) {
    *os << c.name;
}

class CorruptHeader : public ErrorLogHeader, public testing::WithParamInterface<Corruption> {};

TEST_P(CorruptHeader, FailsTheCheckAndKeepsTheHeldLayout) {
    log.buildImage(layout, raw);
    ASSERT_EQ(log.readHeader(), 0);
    const LogLayout before = log.layout();

    Bytes image = log.fileImage();
    GetParam().apply(image);
    // decodeEntries takes the corrupt image as the log's own: it returns no rows, and the
    // readHeader and checkHeader after it fail on that image with -2.
    EXPECT_TRUE(log.decodeEntries(image).empty());
    EXPECT_EQ(log.readHeader(), -2);
    EXPECT_EQ(log.checkHeader(), -2);
    // The failed parses leave the layout from the earlier successful read.
    EXPECT_EQ(log.layout(), before);
}

// A header whose CRC is made right again after the change, so only the named fault remains.
Bytes resealed(Bytes image, std::size_t terminatorAt) {
    // Computes the CRC over bytes 0 to the terminator and writes it into the next two bytes. With
    // the fixture's three event codes that is terminator 125 and CRC 126 and 127.
    const std::uint16_t crc = crc16Xmodem(slice(image, 0, terminatorAt + 1));
    image[terminatorAt + 1] = static_cast<std::uint8_t>(crc >> 8);
    image[terminatorAt + 2] = static_cast<std::uint8_t>(crc & 0xFF);
    return image;
}

// In the resealed cases the comma operator changes the byte first, so the new CRC covers it and
// only the magic or version fault is left.
INSTANTIATE_TEST_SUITE_P(
    Faults, CorruptHeader,
    testing::Values(
        Corruption{"Only200Bytes", [](Bytes &b) { b.resize(200); }},
        Corruption{"Only255Bytes", [](Bytes &b) { b.resize(255); }},
        Corruption{"MagicByte", [](Bytes &b) { b[0] = '+'; }},
        Corruption{"MagicByteResealed", [](Bytes &b) { b[15] = '+', b = resealed(b, 125); }},
        Corruption{"CrcHighByte", [](Bytes &b) { b[126] ^= 0x01; }},
        Corruption{"CrcLowByte", [](Bytes &b) { b[127] ^= 0x80; }},
        Corruption{"ErrorNumberByte", [](Bytes &b) { b[60] ^= 0x04; }},
        Corruption{"PageSizeByte", [](Bytes &b) { b[35] ^= 0x01; }},
        Corruption{"NoTerminator",
                   [](Bytes &b) { std::fill(b.begin() + 122, b.begin() + 256, 0); }},
        Corruption{"TerminatorWithoutRoomForCrc",
                   [](Bytes &b) {
                       // A lone 0xFF at 255, the last header byte, leaves no room for the two CRC
                       // bytes.
                       std::fill(b.begin() + 122, b.begin() + 256, 0);
                       b[255] = 0xFF;
                   }},
        Corruption{"UnknownVersionResealed", [](Bytes &b) { b[17] = 3, b = resealed(b, 125); }}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(ErrorLogHeader, Version1HeaderIsReadFromItsOwnOffsets) {
    // Three event codes make this header's terminator 113.
    Bytes image = version1Header({1, 2, 3});
    // Page 0 starts with state bytes 'B' and 0xFF. One entry is placed at offset 3: 'A' in one
    // byte, then 7 and 250 as two-byte fields, least significant byte first.
    const Bytes rawPart = test::RawLog(64, 2)
                              .state(0, 'B', 0xFF)
                              .put(0, 3, test::entryBytes({{'A', 1}, {7, 2}, {250, 2}}))
                              .bytes;
    image.insert(image.end(), rawPart.begin(), rawPart.end());

    // One call both parses the header and decodes the entries after it.
    const auto rows = log.decodeEntries(image);
    const LogLayout parsed = log.layout();
    EXPECT_EQ(parsed.formatVersion, 1);
    EXPECT_EQ(parsed.uid, "0x05101002");
    // Version 1 has no item, serial or firmware fields, so they come back as 0, 0 and "n/a".
    EXPECT_EQ(parsed.itemNumber, 0U);
    EXPECT_EQ(parsed.serialNumber, 0U);
    EXPECT_EQ(parsed.firmwareVersion, "n/a");
    EXPECT_EQ(parsed.pageSize, 64);
    EXPECT_EQ(parsed.pageCount, 2);
    EXPECT_EQ(parsed.pageHeader, "AFEXXXXX");
    EXPECT_EQ(parsed.pageStateScheme, 1);
    EXPECT_EQ(parsed.errorStruct, "ETTVVXXX");
    EXPECT_EQ(parsed.enableMask, 7U);
    ASSERT_EQ(parsed.errorNumbers.size(), 32U);
    EXPECT_EQ(parsed.errorNumbers[31], 71);
    EXPECT_EQ(parsed.displayFormats, std::vector<std::int32_t>(32, 0x21));
    // Reading stops at the terminator after three codes.
    EXPECT_EQ(parsed.eventCodes, (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].name(), u"OVER RANGE");
    // The entry's 7 comes back as the row's time.
    EXPECT_EQ(rows[0].time, 7);
}

TEST_F(ErrorLogHeader, EachParseReplacesTheEventCodes) {
    Bytes first = version1Header({1, 2, 3, 9, 9});
    // Adds a 128-byte erased raw part, which yields no rows.
    first.resize(256 + 128, 0xFF);
    ASSERT_EQ(log.decodeEntries(first).size(), 0U);
    // The duplicate 9 is kept, so all five codes remain.
    EXPECT_EQ(log.layout().eventCodes.size(), 5U);
    layout.eventCodes = {3, 1};
    log.buildImage(layout, raw);
    ASSERT_EQ(log.readHeader(), 0);
    // The version-2 read replaces the list in its written order instead of appending to it.
    EXPECT_EQ(log.layout().eventCodes, (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(log.layout().formatVersion, 2);
    // The item number exists only in version-2 headers.
    EXPECT_EQ(log.layout().itemNumber, 1234U);
}

struct Adjustment {
    const char *name;
    std::function<void(LogLayout &)> change;
    std::function<void(const LogLayout &)> expect;
};

void PrintTo(const Adjustment &c, std::ostream *os) {
    *os << c.name;
}

class UncarriableLayout : public ErrorLogHeader, public testing::WithParamInterface<Adjustment> {};

// The header keeps its fixed offsets and its CRC whatever the layout holds.
TEST_P(UncarriableLayout, IsAdjustedSoTheImageStaysValid) {
    GetParam().change(layout);
    raw[0] = 0x5A;
    log.buildImage(layout, raw);
    const Bytes image = log.fileImage();
    ASSERT_EQ(image.size(), 256 + raw.size());
    // The header stays 256 bytes even when the layout needed changes.
    EXPECT_EQ(image[256], 0x5A) << "the raw log starts at offset 256";
    ASSERT_EQ(log.readHeader(), 0);
    GetParam().expect(log.layout());
}

// Event codes start at 122, and the terminator and two CRC bytes must fit before 256, so at most
// 256 − 122 − 3 = 131 codes fit: 200 are cut to 131.
INSTANTIATE_TEST_SUITE_P(
    Layouts, UncarriableLayout,
    testing::Values(Adjustment{"ForeignLetters", [](LogLayout &l) { l.errorStruct = "ETQTVVXXX"; },
                               [](const LogLayout &l) { EXPECT_EQ(l.errorStruct, "ETTVVXXX"); }},
                    Adjustment{"ShortPatterns",
                               [](LogLayout &l) { l.errorStruct = "ETTVV", l.pageHeader = "AF"; },
                               [](const LogLayout &l) {
                                   // The Q is dropped, leaving eight letters that fit the fixed
                                   // field.
                                   EXPECT_EQ(l.errorStruct, "ETTVVXXX");
                                   // Short patterns are padded with X to eight letters.
                                   EXPECT_EQ(l.pageHeader, "AFXXXXXX");
                               }},
                    Adjustment{"LongPattern", [](LogLayout &l) { l.pageHeader = "AFEXXXXXXXA"; },
                               [](const LogLayout &l) { EXPECT_EQ(l.pageHeader, "AFEXXXXX"); }},
                    Adjustment{"ShortLists",
                               [](LogLayout &l) { l.errorNumbers = {5}, l.displayFormats.clear(); },
                               [](const LogLayout &l) {
                                   // Short lists are padded with 0 to 32 entries, and an empty
                                   // display-format list becomes 32 zeros.
                                   ASSERT_EQ(l.errorNumbers.size(), 32U);
                                   EXPECT_EQ(l.errorNumbers[0], 5);
                                   EXPECT_EQ(l.errorNumbers[1], 0);
                                   EXPECT_EQ(l.displayFormats, std::vector<std::int32_t>(32, 0));
                               }},
                    Adjustment{"LongList", [](LogLayout &l) { l.errorNumbers.assign(40, 7); },
                               [](const LogLayout &l) {
                                   // Entries past 32 are dropped, and the untouched display
                                   // formats stay 0x11.
                                   EXPECT_EQ(l.errorNumbers, std::vector<std::int32_t>(32, 7));
                                   EXPECT_EQ(l.displayFormats, std::vector<std::int32_t>(32, 0x11));
                               }},
                    Adjustment{"EventCodeReadAsTerminator",
                               [](LogLayout &l) {
                                   // 255 is written as the byte 0xFF, which the read takes as the
                                   // terminator.
                                   l.eventCodes = {1, 255, 3};
                               },
                               [](const LogLayout &l) {
                                   // Codes after the 0xFF are lost.
                                   EXPECT_EQ(l.eventCodes, std::vector<std::int32_t>{1});
                               }},
                    Adjustment{"TooManyEventCodes",
                               [](LogLayout &l) { l.eventCodes.assign(200, 1); },
                               [](const LogLayout &l) { EXPECT_EQ(l.eventCodes.size(), 131U); }},
                    Adjustment{"NoEventCodes", [](LogLayout &l) { l.eventCodes.clear(); },
                               [](const LogLayout &l) { EXPECT_TRUE(l.eventCodes.empty()); }}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(LogLayout, ClearGivesANewLayoutAndCopiesAreIndependent) {
    LogLayout layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 4, 1);
    layout.formatVersion = 2;
    LogLayout copy = layout;
    layout.clear();
    // clear() resets every field to the values of a new LogLayout.
    EXPECT_EQ(layout, LogLayout{});
    // The copy keeps its own lists after the original is cleared.
    EXPECT_EQ(copy.errorNumbers.size(), 32U);

    ErrorLog log(1, true);
    // An empty raw log still gives a header whose layout can be read.
    log.buildImage(copy, {});
    LogLayout returned = log.layout();
    returned.eventCodes.clear();
    // layout() hands out a copy, so clearing it leaves the log's three codes.
    EXPECT_EQ(log.layout().eventCodes.size(), 3U);
}

} // namespace
} // namespace kzr
