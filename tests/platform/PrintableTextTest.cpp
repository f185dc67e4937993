/*
 * Tests printableText and isPrintableText on a table of texts. Printable ASCII and accepted UTF-8
 * characters come out unchanged, and every other byte is shown as 0x followed by two upper-case
 * hex digits. printableByte is also checked for a single byte taken on its own.
 */
#include "platform/PrintableText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kzr {
namespace {

struct PrintableCase {
    const char *name;
    std::string text;
    std::string shown;
};

// Lets gtest name a failing row by its name field instead of dumping the row's raw bytes.
void PrintTo(const PrintableCase &row, std::ostream *out) {
    *out << row.name;
}

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ShowsWhatCannotBePrintedAsItsValue) {
    const PrintableCase &row = GetParam();
    EXPECT_EQ(printableText(row.text), row.shown);
    // isPrintableText must agree with printableText: it is true exactly when nothing in the text
    // was replaced.
    EXPECT_EQ(isPrintableText(row.text), row.text == row.shown);
}

// Row names become test names. The NUL in StatusCodes survives only because that string is built
// with an explicit length of 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, Printable,
    testing::Values(
        PrintableCase{"Empty", "", ""},
        PrintableCase{"PlainAscii", "leave programming mode: OK ~", "leave programming mode: OK ~"},
        PrintableCase{"StatusCodes", std::string("OK\0", 3) + "\xFE\xFF", "OK0x000xFE0xFF"},
        PrintableCase{"ControlBytes", "\t\n\r\x1B\x7F", "0x090x0A0x0D0x1B0x7F"},
        PrintableCase{"Utf8Characters", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
                      "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        PrintableCase{"C1Control", "\xC2\x85\xC2\xA0", "0xC20x85\xC2\xA0"},
        PrintableCase{"CutCharacter", "\xE2\x82", "0xE20x82"},
        PrintableCase{"LoneContinuation", "a\x80z", "a0x80z"},
        PrintableCase{"OverlongSlash", "\xC0\xAF", "0xC00xAF"},
        PrintableCase{"Surrogate", "\xED\xA0\x80", "0xED0xA00x80"},
        PrintableCase{"AboveU10FFFF", "\xF4\x90\x80\x80", "0xF40x900x800x80"}),
    [](const testing::TestParamInfo<PrintableCase> &row) { return std::string(row.param.name); });

TEST(Printable, OneByteAloneIsItselfOrItsValue) {
    EXPECT_EQ(printableByte('A'), "A");
    EXPECT_EQ(printableByte(0x00), "0x00");
    EXPECT_EQ(printableByte(0xC3), "0xC3") << "the first byte of a character, cut off";
}

} // namespace
} // namespace kzr
