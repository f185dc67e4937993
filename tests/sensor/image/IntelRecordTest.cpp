/*
 * Checks the hex text helper and the Intel HEX record writers by exact output. toHexString is run
 * against a table of value, width and prefix rows. The end-of-file, extended address and data
 * records are written into string streams and compared line by line.
 */
#include "sensor/image/EndOfFileRecord.h"
#include "sensor/image/ExtAddressRecord.h"
#include "sensor/image/NormalRecord.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace kzr {
namespace {

// One table row: text is the exact string expected for value with at least width digits and, when
// prefix is set, a leading "0x".
struct HexCase {
    const char *name;
    std::uint32_t value;
    std::int32_t width;
    bool prefix;
    const char *text;
};

void PrintTo(const HexCase &row, std::ostream *out) {
    *out << row.name;
}

class ToHexString : public testing::TestWithParam<HexCase> {};

TEST_P(ToHexString, PadsAndPrefixes) {
    const HexCase &row = GetParam();
    EXPECT_EQ(toHexString(row.value, row.width, row.prefix), row.text);
}

// Width is only a minimum: 0x1234 at width 2 keeps four digits, and widths 0 and -3 add no
// padding. "0x" comes on top of the width, so 0x1F at width 8 gives "0x0000001F".
INSTANTIATE_TEST_SUITE_P(Values, ToHexString,
                         testing::Values(HexCase{"ZeroPadded", 0x0, 2, false, "00"},
                                         HexCase{"TwoDigits", 0xAB, 2, false, "AB"},
                                         HexCase{"WiderThanAsked", 0x1234, 2, false, "1234"},
                                         HexCase{"Prefixed", 0x2340, 4, true, "0x2340"},
                                         HexCase{"WidthZero", 0x0, 0, false, "0"},
                                         HexCase{"PrefixedAndPadded", 0x1F, 8, true, "0x0000001F"},
                                         HexCase{"All32Bits", 0xFFFFFFFF, 4, false, "FFFFFFFF"},
                                         HexCase{"NegativeWidth", 0x5, -3, false, "5"}),
                         [](const testing::TestParamInfo<HexCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(IntelRecord, FixedRecordsWriteTheirLines) {
    std::ostringstream out;
    EndOfFileRecord endOfFile;
    endOfFile.write(out);
    ExtAddressRecord segment;
    segment.setValue(0x1000);
    segment.write(out);
    segment.setValue(0x2000);
    segment.write(out); // reusable: back to its initial count after each line
    // Each checksum is the two's complement of the byte sum: 02+00+00+02+10+00 = 0x14 gives EC,
    // and 02+00+00+02+20+00 = 0x24 gives DC.
    EXPECT_EQ(out.str(), ":00000001FF\n:020000021000EC\n:020000022000DC\n");
}

TEST(IntelRecord, DataRecordFillsToCapacityAndResetsAfterWrite) {
    NormalRecord record(4);
    EXPECT_EQ(record.getCapacity(), 4);
    for (std::uint8_t byte : std::initializer_list<std::uint8_t>{0x01, 0x02, 0x03, 0x04}) {
        EXPECT_TRUE(record.append(byte));
    }
    EXPECT_FALSE(record.append(0x05)) << "full";
    record.setAddress(0x0100);
    std::ostringstream out;
    record.write(out);
    EXPECT_EQ(record.count(), 0);
    EXPECT_TRUE(record.append(0xAA));
    record.write(out);
    // The second line still carries address 0100, so write clears the bytes but keeps the address.
    // The first checksum is 04+01+00+00+01+02+03+04 = 0x0F, giving F1.
    EXPECT_EQ(out.str(), ":0401000001020304F1\n:01010000AA54\n");
}

} // namespace
} // namespace kzr
