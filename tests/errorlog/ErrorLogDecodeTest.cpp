/*
 * Tests ErrorLog::decode on raw logs built with RawLog and entryBytes. buildImage takes a
 * LogLayout and the raw page bytes, and decode walks the pages and returns ErrorLogRecord rows.
 * The page-ring cases fix the walk order, which comes from each page's state bytes and the
 * layout's page-state scheme. Other cases cover slot stepping after the page header, empty slots,
 * events looked up through eventCodes, and errors looked up through errorNumbers, displayFormats
 * and enableMask. The rest cover layouts that give no rows or do not fit the bytes. The Decode
 * fixture captures diagnostic output around each decode so tests can check which entries wrote a
 * pattern line.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ostream>

#include "DiagnosticCapture.h"
#include "LogTestSupport.h"
#include "errorlog/ErrorLog.h"

namespace kzr {
namespace {

using test::Bytes;
using test::entryBytes;
using test::RawLog;

// Each test gives every entry a distinct time, so this list shows both which entries were kept and
// the order they came in.
std::vector<std::uint16_t> times(const std::vector<ErrorLogRecord> &rows) {
    std::vector<std::uint16_t> out;
    for (const auto &row : rows)
        out.push_back(row.time);
    return out;
}

// buildImage must come first, because decode reads the image it builds.
std::vector<ErrorLogRecord> decodeWith(ErrorLog &log, const LogLayout &layout, const Bytes &raw) {
    log.buildImage(layout, raw);
    return log.decode();
}

// An 8-byte entry with a 16-bit time: E, T, V.
Bytes e8(std::uint32_t e, std::uint16_t t, std::uint16_t v) {
    // The widths 4, 2 and 2 add up to the 8 bytes of the "EEEETTVV" pattern; e5's 1, 2 and 2 give
    // the 5 bytes of "ETTVVXXX".
    return entryBytes({{e, 4}, {t, 2}, {v, 2}});
}
// A 5-byte entry with a 16-bit time: E, T, V.
Bytes e5(std::uint8_t e, std::uint16_t t, std::uint16_t v) {
    return entryBytes({{e, 1}, {t, 2}, {v, 2}});
}

// Fixture shared by most tests: it runs decode inside a diagnostic capture and keeps what was
// written.
class Decode : public testing::Test {
protected:
    std::vector<ErrorLogRecord> decode(const LogLayout &layout, const Bytes &raw) {
        // The capture lasts for this one call only, so diagnostics holds the output of the latest
        // decode, not an accumulation.
        test::DiagnosticCapture captured;
        auto rows = decodeWith(log, layout, raw);
        diagnostics = captured.takeOut();
        return rows;
    }

    // One log serves every decode in a test, so setFilter changes carry over to later calls.
    ErrorLog log{1, true};
    std::string diagnostics;
};

// --- Page ring ------------------------------------------------------------------------------

struct RingCase {
    // states holds the two state bytes written into each page; order holds the page numbers in the
    // expected walk order.
    const char *name;
    std::uint8_t scheme;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> states;
    std::vector<std::uint16_t> order;
};

// Rows print as their names in test output.
void PrintTo(const RingCase &c, std::ostream *os) {
    *os << c.name;
}

class PageRing : public Decode, public testing::WithParamInterface<RingCase> {};

// Every page holds one entry whose time is its page number, so the times give the walk order.
TEST_P(PageRing, WalksFromTheStartPageInRingOrder) {
    const auto &states = GetParam().states;
    // Pages are 16 bytes. Each entry sits at offset 2, after the two-byte header that "AFXXXXXX"
    // gives, and its time is its page number.
    RawLog raw(16, states.size());
    for (std::size_t k = 0; k < states.size(); ++k)
        raw.state(k, states[k].first, states[k].second)
            .put(k, 2, e8(1, static_cast<std::uint16_t>(k), 0));
    const auto layout = test::makeLayout(
        "EEEETTVV", "AFXXXXXX", 16, static_cast<std::uint8_t>(states.size()), GetParam().scheme);
    EXPECT_EQ(times(decode(layout, raw.bytes)), GetParam().order);
}

// The first number of each order is the start page, and the walk then wraps around the ring.
// Scheme0 starts at page 3 and goes on through 0, 1 and 2. With no marks the walk starts at page
// 0. Scheme value 7 follows the scheme 0 marks, starting at page 2.
INSTANTIATE_TEST_SUITE_P(
    Schemes, PageRing,
    testing::Values(
        RingCase{"Scheme0", 0, {{'B', 'S'}, {'B', 0xFF}, {0xFF, 0xFF}, {'B', 'S'}}, {3, 0, 1, 2}},
        RingCase{"Scheme1", 1, {{'B', 0}, {0xFF, 0}, {'C', 0}, {'B', 0}}, {3, 0, 1, 2}},
        RingCase{"Scheme1OriginIsLowestC", 1, {{0, 0}, {'C', 1}, {'B', 1}, {'C', 1}}, {2, 3, 0, 1}},
        RingCase{
            "OriginWithoutStartMark", 0, {{0xFF, 0xFF}, {'B', 0xFF}, {0, 0}, {0, 0}}, {1, 2, 3, 0}},
        RingCase{"StartMarkWithoutOrigin", 1, {{0, 0}, {0, 0}, {'B', 0}, {0, 0}}, {2, 3, 0, 1}},
        RingCase{"NoMarks", 0, {{0, 0}, {0, 0}, {0, 0}}, {0, 1, 2}},
        RingCase{
            "OtherSchemeValueUsesScheme0Marks", 7, {{'C', 0}, {'B', 0xFF}, {'B', 'S'}}, {2, 0, 1}}),
    [](const auto &row) { return std::string(row.param.name); });

// With 8-byte entries only one slot fits after the header: a second slot at 10 would need bytes 10
// to 17, past the 16-byte page.
TEST_F(Decode, ReadsOnlyWholeSlotsAfterThePageHeader) {
    // 8-byte entries, page header of 2: one slot at 2; bytes 10 to 15 are never read.
    RawLog eight(16, 1);
    // The bytes at 10 form an entry with time 2. The result {1} shows they are never read.
    eight.put(0, 2, e8(1, 1, 0)).put(0, 10, {1, 0, 0, 0, 2, 0});
    EXPECT_EQ(times(decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1), eight.bytes)),
              (std::vector<std::uint16_t>{1}));

    // 5-byte entries, page header of 1: slots at 1, 6 and 11.
    RawLog five(16, 1);
    // (16 - 1) / 5 gives exactly three slots, and the last one ends at byte 15.
    five.put(0, 1, e5(1, 1, 0)).put(0, 6, e5(1, 2, 0)).put(0, 11, e5(1, 3, 0));
    EXPECT_EQ(times(decode(test::makeLayout("ETTVVXXX", "AXXXXXXX", 16, 1), five.bytes)),
              (std::vector<std::uint16_t>{1, 2, 3}));

    // 6-byte entries: slots at 2 and 8; byte 5 of an entry is not read.
    RawLog six(16, 1);
    // The first entry's last byte is 0xFF, yet time 4 is still returned.
    six.put(0, 2, entryBytes({{1, 1}, {4, 2}, {0, 2}, {0xFF, 1}}))
        .put(0, 8, entryBytes({{1, 1}, {5, 2}, {0, 2}, {0x00, 1}}));
    EXPECT_EQ(times(decode(test::makeLayout("ETTVVDXX", "AFXXXXXX", 16, 1), six.bytes)),
              (std::vector<std::uint16_t>{4, 5}));
}

// Page 0's slot at 6 is never written, and reading page 0 stops there, so time 99 at 11 is lost.
// Page 1 opens with an empty slot, which drops time 98 as well. Page 2 is still read, so the
// result is {1, 3}.
TEST_F(Decode, EmptySlotEndsItsPageButNotTheWalk) {
    RawLog raw(16, 3);
    // For a one-byte E, a first byte of 0xFF marks the slot empty.
    raw.put(0, 1, e5(1, 1, 0))
        .put(0, 11, e5(1, 99, 0))                  // behind the empty slot at 6
        .put(1, 1, {0xFF, 0x12, 0x34, 0x56, 0x78}) // empty whatever T and V hold
        .put(1, 6, e5(1, 98, 0))
        .put(2, 1, e5(1, 3, 0)); // the page after an empty slot is read
    EXPECT_EQ(times(decode(test::makeLayout("ETTVVXXX", "AXXXXXXX", 16, 3), raw.bytes)),
              (std::vector<std::uint16_t>{1, 3}));

    // With a four-byte E, all four bytes 0xFF make the slot empty; the T and V of 7 give no row.
    RawLog eight(16, 1);
    eight.put(0, 2, e8(0xFFFFFFFF, 7, 7));
    EXPECT_TRUE(decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1), eight.bytes).empty());
}

// --- Events ----------------------------------------------------------------------------------

TEST_F(Decode, EventOverRangeOnSixteenBitPattern) {
    // E is 'A', code 65. With the layout's default event codes it becomes number 201. V = 1234,
    // shown with one decimal, gives "123.4%".
    RawLog raw(16, 1);
    raw.put(0, 2, e8('A', 100, 1234));
    const auto rows = decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1), raw.bytes);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].time, 100);
    EXPECT_EQ(rows[0].number, 201);
    EXPECT_EQ(rows[0].code, 65);
    EXPECT_EQ(rows[0].name(), u"OVER RANGE");
    EXPECT_EQ(rows[0].valueText(), u"123.4%");
    EXPECT_EQ(rows[0].value, 1234.0F);
    EXPECT_EQ(rows[0].displayKind, 2);
    EXPECT_EQ(rows[0].decimals, 1);
    EXPECT_EQ(diagnostics, "") << "events write no diagnostic line";
}

// eventCodes replaces the layout's list. The E letter picks a position in it ('A' first, 'B'
// second, 'C' third), and the number is 200 plus the code found there. The name follows the
// number: 201 OVER RANGE, 202 UNDER RANGE, 203 START UP, anything else no name and no value text.
struct EventCase {
    const char *name;
    const char *pattern;
    Bytes entry;
    std::vector<std::int32_t> eventCodes;
    std::int32_t number;
    std::u16string eventName;
    float value;
    std::u16string valueText;
};

// Rows print as their names in test output.
void PrintTo(const EventCase &c, std::ostream *os) {
    *os << c.name;
}

class Events : public Decode, public testing::WithParamInterface<EventCase> {};

// enableMask 0 would drop any error, yet every row here gives one record, so the mask does not
// apply to events.
TEST_P(Events, DecodeWhateverTheFilterSays) {
    const EventCase &c = GetParam();
    auto layout = test::makeLayout(c.pattern, "AFXXXXXX", 16, 1);
    layout.eventCodes = c.eventCodes;
    layout.enableMask = 0;
    RawLog raw(16, 1);
    raw.put(0, 2, c.entry);
    const auto rows = decode(layout, raw.bytes);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].number, c.number);
    EXPECT_EQ(rows[0].name(), c.eventName);
    EXPECT_FLOAT_EQ(rows[0].value, c.value);
    EXPECT_EQ(rows[0].valueText(), c.valueText);
}

// UnderRangeNegative keeps 65531 as its value but its text reads 0xFFFB as signed -5, giving
// "-0.5%". StartUp shows a bare "250". In ThirtyTwoBitStartUp, 16777217 does not fit a float's
// 24-bit mantissa, so the value is 16777216 while the text keeps 16777217.
INSTANTIATE_TEST_SUITE_P(
    Entries, Events,
    testing::Values(
        EventCase{"UnderRangeNegative",
                  "EEEETTVV",
                  e8('B', 1, 0xFFFB),
                  {1, 2, 3},
                  202,
                  u"UNDER RANGE",
                  65531.0F,
                  u"-0.5%"},
        EventCase{
            "StartUp", "EEEETTVV", e8('C', 1, 250), {1, 2, 3}, 203, u"START UP", 250.0F, u"250"},
        EventCase{"UnknownCode", "EEEETTVV", e8('A', 1, 250), {7, 2, 3}, 207, u"", 250.0F, u""},
        EventCase{"FiveByteEntry",
                  "ETTVVXXX",
                  e5('B', 1, 20),
                  {3, 2, 1},
                  202,
                  u"UNDER RANGE",
                  20.0F,
                  u"2.0%"},
        EventCase{"ThirtyTwoBitOverRange",
                  "EEEEVVVV",
                  entryBytes({{'A', 4}, {1234, 4}}),
                  {1, 2, 3},
                  201,
                  u"OVER RANGE",
                  1234.0F,
                  u"123.4%"},
        EventCase{"ThirtyTwoBitNegative",
                  "EEEEVVVV",
                  entryBytes({{'B', 4}, {0xFFFFFFFB, 4}}),
                  {1, 2, 3},
                  202,
                  u"UNDER RANGE",
                  4294967291.0F,
                  u"-0.5%"},
        EventCase{"ThirtyTwoBitStartUp",
                  "EVVVVXXX",
                  entryBytes({{'C', 1}, {16777217, 4}}),
                  {1, 2, 3},
                  203,
                  u"START UP",
                  16777216.0F,
                  u"16777217"}),
    [](const auto &row) { return std::string(row.param.name); });

// 'C' asks for the third code, but this list has two, so the entry gives no row.
TEST_F(Decode, EventWithoutACodeIsSkipped) {
    auto layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1);
    layout.eventCodes = {1, 2};
    RawLog raw(16, 1);
    raw.put(0, 2, e8('C', 1, 1));
    EXPECT_TRUE(decode(layout, raw.bytes).empty());
}

// --- Errors ----------------------------------------------------------------------------------

TEST_F(Decode, WordOfErrorBitsNamesItsLowestBitAndIsEnabledByAnyBit) {
    // E = 5 sets bits 0 and 2. The row is named by the lowest set bit, so it takes errorNumbers[0]
    // = 9. It passes enableMask 4 through bit 2, since any set bit in the mask enables it. code
    // keeps the whole word, 5.
    auto layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1);
    layout.enableMask = 4;
    layout.errorNumbers[0] = 9;
    RawLog raw(16, 1);
    raw.put(0, 2, e8(5, 3, 1234));
    const auto rows = decode(layout, raw.bytes);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].number, 9);
    EXPECT_EQ(rows[0].code, 5);
    EXPECT_EQ(rows[0].time, 3);
    // Error value texts put a blank before the unit ("123.4 %"), unlike event texts ("123.4%").
    EXPECT_EQ(rows[0].name(), u"\u00DCberlast");
    EXPECT_EQ(rows[0].valueText(), u"123.4 %");
    EXPECT_EQ(diagnostics, "EEEETTVV\n");
}

// A filtered error still writes its pattern line to diagnostics, so diagnostics cover every error
// entry, not only the rows returned.
TEST_F(Decode, FilterDropsDisabledErrorsButTheyStillReachTheDiagnostics) {
    auto layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 1);
    layout.enableMask = 0;
    RawLog raw(16, 1);
    raw.put(0, 2, e8(1, 3, 1));
    EXPECT_TRUE(decode(layout, raw.bytes).empty());
    EXPECT_EQ(diagnostics, "EEEETTVV\n");
    // setFilter(false) returns false here. The next decode uses the same log, so the setting
    // carries over and the row appears.
    EXPECT_FALSE(log.setFilter(false));
    EXPECT_EQ(decode(layout, raw.bytes).size(), 1U);
    EXPECT_EQ(diagnostics, "EEEETTVV\n");
}

// A one-byte E holds an error position from 1 to 32, not a mask, and code becomes that bit: 3
// takes errorNumbers[2] = 54 with code 4, and 32 gives code 0x80000000. Position 4 has error
// number 0 and is skipped. Only the two kept rows write diagnostic lines.
TEST_F(Decode, OneByteErrorCodes) {
    auto layout = test::makeLayout("ETTVVXXX", "AXXXXXXX", 26, 1);
    layout.errorNumbers[2] = 54;
    layout.errorNumbers[3] = 0; // no error number: skipped
    RawLog raw(26, 1);
    raw.put(0, 1, e5(3, 1, 0))
        .put(0, 6, e5(0, 2, 0)) // codes outside 1 to 32 name no error
        .put(0, 11, e5(33, 3, 0))
        .put(0, 16, e5(4, 4, 0))
        .put(0, 21, e5(32, 5, 0));
    const auto rows = decode(layout, raw.bytes);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].number, 54);
    EXPECT_EQ(rows[0].code, 4);
    EXPECT_EQ(rows[0].name(), u"Simulierter Fehler");
    EXPECT_EQ(rows[1].number, 32);
    // Position 32 keeps the number 32 that makeLayout gives that position.
    EXPECT_EQ(rows[1].code, static_cast<std::int32_t>(0x80000000U));
    EXPECT_EQ(diagnostics, "ETTVVXXX\nETTVVXXX\n");
}

// Built with false as the second constructor argument, this log drops the error with code 1 but
// still decodes event 'C'.
TEST_F(Decode, LogWithoutNamesSkipsErrorsAndKeepsEvents) {
    ErrorLog nameless(3, false);
    RawLog raw(16, 1);
    raw.put(0, 1, e5(1, 1, 0)).put(0, 6, e5('C', 2, 5));
    const auto rows =
        decodeWith(nameless, test::makeLayout("ETTVVXXX", "AXXXXXXX", 16, 1), raw.bytes);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].name(), u"START UP");
}

// displayFormat's high nibble is the kind and its low nibble the decimals, as the checks below
// show. t and v fill the T and V fields.
struct ValueCase {
    const char *name;
    const char *pattern;
    std::int32_t displayFormat;
    std::int32_t errorNumber;
    std::uint16_t t;
    std::uint32_t v; // 16 or 32 bits, by pattern
    float value;
    std::u16string valueText;
};

// Rows print as their names in test output.
void PrintTo(const ValueCase &c, std::ostream *os) {
    *os << c.name;
}

class ErrorValues : public Decode, public testing::WithParamInterface<ValueCase> {};

TEST_P(ErrorValues, ScaleAndFormatByDisplayFormat) {
    const ValueCase &c = GetParam();
    auto layout = test::makeLayout(c.pattern, "AFXXXXXX", 16, 1);
    layout.displayFormats[0] = c.displayFormat;
    layout.errorNumbers[0] = c.errorNumber;
    // A pattern without T has a four-byte V and no time field, so time comes out 0.
    const bool wide = std::string(c.pattern).find('T') == std::string::npos;
    // A second character other than E means a one-byte E, as in "ETTVVXXX" and "EVVVVXXX".
    const bool oneByteE = c.pattern[1] != 'E';
    const int eWidth = oneByteE ? 1 : 4;
    RawLog raw(16, 1);
    raw.put(0, 2,
            wide ? entryBytes({{1, eWidth}, {c.v, 4}})
                 : entryBytes({{1, eWidth}, {c.t, 2}, {c.v, 2}}));
    const auto rows = decode(layout, raw.bytes);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].time, wide ? 0 : c.t);
    EXPECT_EQ(rows[0].displayKind, c.displayFormat >> 4);
    EXPECT_EQ(rows[0].decimals, c.displayFormat & 0x0F);
    EXPECT_FLOAT_EQ(rows[0].value, c.value);
    EXPECT_EQ(rows[0].valueText(), c.valueText);
}

// Kind 1 scales an unsigned value by the decimals (1234 with 1 gives "123.4"). Kind 2 reads it
// signed (0xFFFB gives -5, "-0.5"). Kind 0 gives value 0 and a text of only the unit. Kind 3 makes
// an IEEE float with V as the high half and T as the low half: 0x3F80 and 0 give 1.0, and 0x4049
// and 0x0FDB give 3.14159274, shown as "3.14". The unit follows the error number: 9 gives "%", 41
// and 44 "°C", 15 "Digits", and 1 none, with the blank kept. 0xFFFFFFFF rounds to the float
// 4294967296 while its text keeps 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Formats, ErrorValues,
    testing::Values(
        ValueCase{"PercentUnit", "EEEETTVV", 0x11, 9, 1, 1234, 1234.0F, u"123.4 %"},
        ValueCase{"EmptyUnitKeepsTheBlank", "EEEETTVV", 0x11, 1, 1, 1234, 1234.0F, u"123.4 "},
        ValueCase{"DegreeUnit", "ETTVVXXX", 0x11, 41, 1, 1234, 1234.0F, u"123.4 \u00B0C"},
        ValueCase{"DigitsUnit", "ETTVVDXX", 0x10, 15, 1, 250, 250.0F, u"250 Digits"},
        ValueCase{"TwoDecimals", "EEEETTVV", 0x12, 1, 1, 65535, 65535.0F, u"655.35 "},
        ValueCase{"SignedSixteenBit", "EEEETTVV", 0x21, 1, 1, 0xFFFB, -5.0F, u"-0.5 "},
        ValueCase{"KindZeroShowsNoNumber", "EEEETTVV", 0x01, 9, 1, 1234, 0.0F, u" %"},
        ValueCase{"FloatFromTimeAndValue", "EEEETTVV", 0x30, 1, 0, 0x3F80, 1.0F, u"1 "},
        ValueCase{"FloatWithDecimals", "ETTVVXXX", 0x32, 1, 0x0FDB, 0x4049, 3.14159274F, u"3.14 "},
        ValueCase{"ThirtyTwoBitUnsigned", "EEEEVVVV", 0x10, 1, 0, 70000, 70000.0F, u"70000 "},
        ValueCase{"ThirtyTwoBitAllBits", "EEEEVVVV", 0x10, 1, 0, 0xFFFFFFFF, 4294967296.0F,
                  u"4294967295 "},
        ValueCase{"ThirtyTwoBitSigned", "EVVVVXXX", 0x22, 1, 0, 0xFFFFFFFE, -2.0F, u"-0.02 "},
        ValueCase{"ThirtyTwoBitLargeSigned", "EEEEVVVV", 0x22, 1, 0, 123456789, 123456789.0F,
                  u"1234567.89 "},
        ValueCase{"ThirtyTwoBitFloat", "EVVVVXXX", 0x31, 44, 0, 0x41200000, 10.0F,
                  u"10.0 \u00B0C"}),
    [](const auto &row) { return std::string(row.param.name); });

// --- Layouts that give nothing, and layouts that do not fit the raw log ------------------------

TEST_F(Decode, UnknownPatternsAndNoPagesGiveNoRows) {
    // A lower-case pattern, an unknown letter and a wrong arrangement each give no rows and no
    // diagnostic line.
    RawLog raw(16, 1);
    raw.put(0, 2, e8(1, 1, 1));
    for (const char *pattern : {"eeeettvv", "EEEETTVX", "EEETTVVX"}) {
        EXPECT_TRUE(decode(test::makeLayout(pattern, "AFXXXXXX", 16, 1), raw.bytes).empty())
            << pattern;
        EXPECT_EQ(diagnostics, "");
    }
    // A layout with zero pages gives nothing, even though the bytes hold an entry.
    EXPECT_TRUE(decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 0), raw.bytes).empty());
}

// The layout claims four pages, but the bytes are cut inside page 1.
TEST_F(Decode, NeverReadsPastTheRawLog) {
    const auto layout = test::makeLayout("ETTVVXXX", "AFXXXXXX", 16, 4);
    RawLog raw(16, 2);
    raw.put(0, 2, e5(1, 1, 0)).put(0, 7, e5(1, 2, 0)).state(1, 'B', 0xFF).put(1, 2, e5(1, 3, 0));
    Bytes cut = raw.bytes;
    cut.resize(16 + 10); // page 1 ends inside its second slot; pages 2 and 3 are missing
    // Marks the cut slot as non-empty, so only the byte bounds keep it from being read. Page 1
    // holds only bytes 0 to 9; its slot at 7 would need bytes 7 to 11. Page 1's 'B' mark starts
    // the walk there, giving times 3, then 1 and 2 from page 0.
    cut[16 + 7] = 1;
    EXPECT_EQ(times(decode(layout, cut)), (std::vector<std::uint16_t>{3, 1, 2}));
    EXPECT_TRUE(decode(layout, {}).empty());
    EXPECT_TRUE(decode(layout, {'B'}).empty());
}

// Nine-byte pages minus the two-byte header leave 7 bytes, too few for an 8-byte entry, so no slot
// exists. A page size of 0 also gives no rows.
TEST_F(Decode, PageTooSmallForOneEntryGivesNoRows) {
    RawLog raw(9, 2);
    // Page 1 is overwritten with zeros, header included.
    raw.put(0, 2, {1, 0, 0, 0, 1, 0, 0}).put(1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 9, 2), raw.bytes).empty());
    EXPECT_TRUE(decode(test::makeLayout("EEEETTVV", "AFXXXXXX", 0, 2), raw.bytes).empty());
}

// Two decodes in a row return equal rows and leave fileImage unchanged, so decode can be repeated
// on one image. The capture keeps diagnostic lines out of the test output.
TEST_F(Decode, LeavesTheFileImageAsItWas) {
    RawLog raw(16, 2);
    raw.put(0, 2, e8(1, 1, 1));
    log.buildImage(test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 2), raw.bytes);
    const Bytes before = log.fileImage();
    test::DiagnosticCapture captured;
    const auto first = log.decode();
    const auto second = log.decode();
    EXPECT_EQ(log.fileImage(), before);
    EXPECT_EQ(first, second);
}

} // namespace
} // namespace kzr
