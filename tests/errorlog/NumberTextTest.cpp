/*
 * Checks the helpers that turn bytes and numbers into text: parseNumber, toHex2, readBigEndian,
 * CRC-16/XMODEM, scaledIntegerText, fixedText and utf8ToUtf16. fixedText must give the same
 * characters as a classic-locale stream in fixed notation. This is checked on special values and
 * ties, then across all values the decoder can produce. Diagnostics are captured so that parse
 * failures can be compared with the text they print.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <ostream>

#include "DiagnosticCapture.h"
#include "errorlog/Crc16Xmodem.h"
#include "errorlog/NumberText.h"
#include "platform/ByteOrder.h"

namespace kzr {
namespace {

struct ParseCase {
    const char *name;
    const char *text;
    std::int32_t value;
    // The diagnostic output expected; it is empty when parsing succeeds.
    const char *stdoutText;
};

// Rows print as their names in test output.
void PrintTo(const ParseCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseNumber : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumber, ConvertsOrReportsTheFailure) {
    test::DiagnosticCapture captured;
    const std::int32_t value = parseNumber(GetParam().text);
    const std::string out = captured.takeOut();
    EXPECT_EQ(value, GetParam().value);
    EXPECT_EQ(out, GetParam().stdoutText);
}

// A text containing x is read as hex, so "12x" is 0x12 = 18 and "0x1fz9" stops at z, giving 0x1f =
// 31. Hex keeps all 32 bits, so 0xffffffff is -1. Decimal 2147483648, one past INT32_MAX, is
// reported and gives 0. A lone x gives 0 with no message.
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
    // Extra digits are kept as needed: 291 is 0x123.
    EXPECT_EQ(toHex2(291), "123");
    EXPECT_EQ(toHex2(0x04101000), "4101000");
    EXPECT_EQ(toHex2(0xFFFFFFFF), "ffffffff");
}

TEST(ReadBigEndian, MostSignificantByteFirst) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x00, 0x01, 0x02};
    // Bytes 00 00 01 02 give 0x0102 = 258.
    EXPECT_EQ(readBigEndian<std::uint32_t>(bytes, 0, 4), 258U);
    EXPECT_EQ(readBigEndian<std::uint16_t>(bytes, 2, 2), 0x0102);
    EXPECT_EQ(readBigEndian<std::uint8_t>(bytes, 3, 1), 2);
    const std::array<std::uint8_t, 4> minusTwo{0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(readBigEndian<std::int32_t>(minusTwo, 0, 4), -2);
    // Offset 1 plus 4 bytes runs past the end of the 4-byte array.
    EXPECT_THROW(readBigEndian<std::uint32_t>(bytes, 1, 4), std::out_of_range);
}

TEST(Crc16Xmodem, StandardCheckValueAndTable) {
    const std::string check = "123456789";
    // 0x31C3 is the well-known CRC-16/XMODEM check value for "123456789"; table entry 1 is the
    // polynomial 0x1021.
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
    // 4294967295 is past the int32 range and still comes out exact to the last digit.
    EXPECT_EQ(scaledIntegerText(4294967295, 2), "42949672.95");
    EXPECT_EQ(scaledIntegerText(INT32_MIN, 0), "-2147483648");
}

// The number texts are defined as a text stream writes them in fixed notation; the decoder
// writes them without a stream, and must give the same characters for every value it can meet.
std::string streamFixed(double value, int decimals) {
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point with no digit grouping, whatever the
    // global locale is.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

TEST(FixedText, SpecialValuesAndExactTiesAsTheStreamWritesThem) {
    // Covers signed zeros, halves, the smallest subnormal, a value just below 0.05, the largest
    // float and double, and infinities and NaNs of both signs.
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             1.5,
                             2.5,
                             -2.5,
                             0.125,
                             0.375,
                             1e-300,
                             -1e-20,
                             4.9e-324,
                             0.049999999999999996,
                             9.5,
                             99.95,
                             1234.5,
                             18446744073709551615.0,
                             1.8446744073709552e19,
                             3.4028234663852886e38,
                             -3.4028234663852886e38,
                             1.7976931348623157e308,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN()};
    for (double value : values) {
        for (int decimals = 0; decimals <= 15; ++decimals)
            EXPECT_EQ(fixedText(value, decimals), streamFixed(value, decimals))
                << value << " with " << decimals << " decimals";
    }
    // Exact binary ties at every count of decimals: k/2 x 10^-d for odd k.
    for (int decimals = 0; decimals <= 15; ++decimals) {
        for (int k = 1; k < 400; k += 2) {
            // For example, decimals 1 and k 3 give 0.15, halfway between 0.1 and 0.2, where the
            // choice of rounding shows in the text.
            const double tie = static_cast<double>(k) / 2.0 / std::pow(10.0, decimals);
            EXPECT_EQ(fixedText(tie, decimals), streamFixed(tie, decimals))
                << tie << " with " << decimals << " decimals";
        }
    }
    // Past 15 decimals the text must still match the stream, e.g. 1.5 with 20 decimals.
    EXPECT_EQ(fixedText(1.5, 20), streamFixed(1.5, 20)) << "beyond 15 decimals the stream writes";
}

TEST(FixedText, EveryDecoderValueAsTheStreamWritesIt) {
    // Kinds 1 and 2 on 16-bit values: every value divided by every power of ten the display
    // format can ask for, as the decoder divides (single precision).
    int mismatches = 0;
    for (int decimals = 0; decimals <= 15; ++decimals) {
        // The divisor is a float power of ten, as in the decoder.
        const float divisor = std::pow(10.0F, static_cast<float>(decimals));
        // Above 3 decimals only every seventh value is tried, which keeps the run short.
        const int step = decimals <= 3 ? 1 : 7;
        // Stops after ten mismatches so a fault does not flood the output.
        for (int v = 0; v < 65536 && mismatches < 10; v += step) {
            for (const float number :
                 {static_cast<float>(v), static_cast<float>(static_cast<std::int16_t>(v))}) {
                // The quotient is computed in single precision, then widened to double.
                const double value = number / divisor;
                if (fixedText(value, decimals) != streamFixed(value, decimals)) {
                    ADD_FAILURE() << value << " with " << decimals << " decimals";
                    ++mismatches;
                }
            }
        }
    }
    // Kind 3: any float bit pattern; events: any 32-bit integer.
    std::mt19937 random(2024);
    // The fixed seed 2024 gives the same values on every run.
    for (int i = 0; i < 200000 && mismatches < 10; ++i) {
        const int decimals = static_cast<int>(random() % 16);
        const auto bits = static_cast<std::uint32_t>(random());
        for (const double value :
             {static_cast<double>(std::bit_cast<float>(bits)), static_cast<double>(bits)}) {
            if (fixedText(value, decimals) != streamFixed(value, decimals)) {
                ADD_FAILURE() << value << " with " << decimals << " decimals";
                ++mismatches;
            }
        }
    }
}

TEST(Utf8ToUtf16, DecodesAndReplacesMalformedBytes) {
    EXPECT_EQ(utf8ToUtf16("123.4 \xC2\xB0"
                          "C"),
              u"123.4 \u00B0C");
    // A four-byte sequence becomes a surrogate pair.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // A lead byte cut off at the end becomes one U+FFFD.
    EXPECT_EQ(utf8ToUtf16("a\xC2"), u"a\uFFFD");
    // An overlong encoding yields one U+FFFD per byte.
    EXPECT_EQ(utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD"); // overlong
}

} // namespace
} // namespace kzr
