// A row keeps no text of its own: its name and value text are formed from its fields and the
// constant tables whenever they are asked for, so they must hold wherever the row goes.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiagnosticCapture.h"
#include "LogTestSupport.h"
#include "errorlog/ErrorLog.h"

namespace kzr {
namespace {

using test::entryBytes;
using test::RawLog;

// The rows of one decoding by an error log that is gone when they are returned.
std::vector<ErrorLogRecord> decodeOnce(const LogLayout &layout, const test::Bytes &raw) {
    ErrorLog log(1, true);
    log.buildImage(layout, raw);
    test::DiagnosticCapture captured;
    auto rows = log.decode();
    return rows;
}

TEST(ErrorLogRecord, RowsKeepTheirTextsAfterTheirErrorLogIsGone) {
    auto layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 16, 2);
    layout.errorNumbers[0] = 41; // unit "°C"
    RawLog raw(16, 2);
    raw.put(0, 2, entryBytes({{1, 4}, {3, 2}, {1234, 2}}))
        .put(1, 2, entryBytes({{'B', 4}, {4, 2}, {0xFFFB, 2}}));
    const auto rows = decodeOnce(layout, raw.bytes);
    layout.errorNumbers[0] = 9;
    const auto later = decodeOnce(layout, raw.bytes);

    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name(), u"Temp.Sensor Diff. Vorwarnung");
    EXPECT_EQ(rows[0].valueText(), u"123.4 \u00B0C");
    EXPECT_EQ(rows[1].name(), u"UNDER RANGE");
    EXPECT_EQ(rows[1].valueText(), u"-0.5%");
    ASSERT_EQ(later.size(), 2U);
    EXPECT_EQ(later[0].name(), u"\u00DCberlast") << "each row names its own error";
    EXPECT_EQ(later[0].valueText(), u"123.4 %");
}

// Records that no decoding makes: their fields are public, and their texts must still be sound.
struct MadeCase {
    const char *label;
    ErrorLogRecord record;
    std::u16string name;
    std::u16string valueText;
};

// Rows print as their labels in test output.
void PrintTo(const MadeCase &c, std::ostream *os) {
    *os << c.label;
}

class MadeRecords : public testing::TestWithParam<MadeCase> {};

TEST_P(MadeRecords, ShowTheirTexts) {
    const MadeCase &c = GetParam();
    EXPECT_EQ(c.record.name(), c.name);
    EXPECT_EQ(c.record.valueText(), c.valueText);
}

INSTANTIATE_TEST_SUITE_P(
    Records, MadeRecords,
    testing::Values(
        MadeCase{"Afresh", ErrorLogRecord{}, u"", u""},
        MadeCase{"ErrorNumberPastTheTables",
                 ErrorLogRecord{.number = 55, .value = 1.0F, .displayKind = 1}, u"", u""},
        MadeCase{"EventWithoutAName",
                 ErrorLogRecord{.event = true, .number = 204, .value = 7.0F, .displayKind = 1}, u"",
                 u"7%"},
        MadeCase{"MoreDecimalsThanADisplayFormatHolds",
                 ErrorLogRecord{.number = 1, .value = 1.0F, .displayKind = 3, .decimals = 20},
                 u"Bilineare Interp. Init.", u"1.00000000000000000000 "},
        MadeCase{
            "MoreDecimalsOnAWideValue",
            ErrorLogRecord{
                .wideValue = true, .number = 11, .displayKind = 1, .decimals = 20, .rawValue = 5},
            u"Unterlast", u"0.00000000000000000005 %"}),
    [](const auto &row) { return std::string(row.param.label); });

} // namespace
} // namespace kzr
