#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <ostream>

#include "errorlog/Crc16Xmodem.h"
#include "errorlog/NumberText.h"
#include "platform/ByteOrder.h"

namespace kzr {
namespace {

struct ParseCase {
    const char *name;
    const char *text;
    std::int32_t value;
    const char *stdoutText;
};

// Rows print as their names in test output.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseNumber : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumber, ConvertsOrReportsTheFailure) {
    testing::internal::CaptureStdout();
    const std::int32_t value = parseNumber(GetParam().text);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(out, GetParam().stdoutText);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumber,
    testing::Values(
        ParseCase{"Uid", "0x04101000", 68161536, ""}, ParseCase{"HexWithoutPrefix", "12x", 18, ""},
        ParseCase{"LoneX", "x", 0, ""}, ParseCase{"HexStopsAtNonDigit", "0x1fz9", 31, ""},
        ParseCase{"HexAllBitsSet", "0xffffffff", -1, ""}, ParseCase{"Decimal", "1234", 1234, ""},
        ParseCase{"DecimalWithBlanksAndSign", "  -42abc", -42, ""},
        ParseCase{"DecimalMinimum", "-2147483648", INT32_MIN, ""},
        ParseCase{"NotANumber", "abc", 0, "parseNumber: \"abc\" is not a number\n"},
        ParseCase{"Empty", "", 0, "parseNumber: \"\" is not a number\n"},
        ParseCase{"OutOfRange", "2147483648", 0, "parseNumber: \"2147483648\" is out of range\n"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ToHex2, LowerCaseWithoutLeadingZerosButTwoDigits) {
    EXPECT_EQ(toHex2(0), "00");
    EXPECT_EQ(toHex2(5), "05");
    EXPECT_EQ(toHex2(171), "ab");
    EXPECT_EQ(toHex2(291), "123");
    EXPECT_EQ(toHex2(0x04101000), "4101000");
    EXPECT_EQ(toHex2(0xFFFFFFFF), "ffffffff");
}

TEST(ReadBigEndian, MostSignificantByteFirst) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x00, 0x01, 0x02};
    EXPECT_EQ(readBigEndian<std::uint32_t>(bytes, 0, 4), 258U);
    EXPECT_EQ(readBigEndian<std::uint16_t>(bytes, 2, 2), 0x0102);
    EXPECT_EQ(readBigEndian<std::uint8_t>(bytes, 3, 1), 2);
    const std::array<std::uint8_t, 4> minusTwo{0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(readBigEndian<std::int32_t>(minusTwo, 0, 4), -2);
    EXPECT_THROW(readBigEndian<std::uint32_t>(bytes, 1, 4), std::out_of_range);
}

TEST(Crc16Xmodem, StandardCheckValueAndTable) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16Xmodem({reinterpret_cast<const std::uint8_t *>(check.data()), check.size()}),
              0x31C3);
    EXPECT_EQ(crc16XmodemTable()[0], 0x0000);
    EXPECT_EQ(crc16XmodemTable()[1], 0x1021);
    EXPECT_EQ(crc16XmodemTable()[255], 0x1EF0);
}

TEST(ScaledIntegerText, ExactForEveryWidth) {
    EXPECT_EQ(scaledIntegerText(1234, 1), "123.4");
    EXPECT_EQ(scaledIntegerText(-5, 1), "-0.5");
    EXPECT_EQ(scaledIntegerText(7, 3), "0.007");
    EXPECT_EQ(scaledIntegerText(70000, 0), "70000");
    EXPECT_EQ(scaledIntegerText(4294967295, 2), "42949672.95");
    EXPECT_EQ(scaledIntegerText(INT32_MIN, 0), "-2147483648");
}

TEST(Utf8ToUtf16, DecodesAndReplacesMalformedBytes) {
    EXPECT_EQ(utf8ToUtf16("123.4 \xC2\xB0"
                          "C"),
              u"123.4 \u00B0C");
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8ToUtf16("a\xC2"), u"a\uFFFD");
    EXPECT_EQ(utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD"); // overlong
}

} // namespace
} // namespace kzr
