/*
 * Tests the text helpers. splitLines breaks only at LF. parseDecimalPrefix reads a leading decimal
 * number the way the standard conversion does, but gives nullopt on overflow or when there are no
 * digits. parseWholeDecimal accepts only a text that is one such number, with optional blanks
 * around it. trimmed strips chosen characters from both ends only.
 */
#include "platform/TextParsing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace kzr {
namespace {

// A final LF ends the last line without starting an empty one, so "a\n\n" gives two lines and "\n"
// one empty line. A CR stays part of its line.
TEST(SplitLines, LineFeedRules) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(splitLines(""), Lines{});
    EXPECT_EQ(splitLines("a"), Lines{"a"});
    EXPECT_EQ(splitLines("a\n"), Lines{"a"});
    EXPECT_EQ(splitLines("\n"), Lines{""});
    EXPECT_EQ(splitLines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(splitLines("a\r\nb\r\n"), (Lines{"a\r", "b\r"}));
    EXPECT_EQ(splitLines("a\n\n"), (Lines{"a", ""}));
}

struct DecimalCase {
    const char *name;
    const char *text;
    // nullopt where the text must be rejected, otherwise the exact 32-bit result.
    std::optional<std::int32_t> value;
};

void PrintTo(const DecimalCase &row, std::ostream *out) {
    *out << row.name;
}

class ParseDecimalPrefix : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseDecimalPrefix, ReadsLikeTheStandardConversion) {
    EXPECT_EQ(parseDecimalPrefix(GetParam().text), GetParam().value)
        << '"' << GetParam().text << '"';
}

// Leading space, tab, CR and LF and one sign are taken. Digits stop at the first non-digit, so
// 0x10 reads only the 0. Both 32-bit ends are accepted, while one past the largest value, a second
// sign or a blank after the sign gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimalPrefix,
    testing::Values(
        DecimalCase{"Digit", "2", 2}, DecimalCase{"LeadingWhiteSpace", " \t\r\n 42", 42},
        DecimalCase{"Plus", "+7", 7}, DecimalCase{"Minus", "-1", -1},
        DecimalCase{"StopsAtALetter", "12abc", 12}, DecimalCase{"StopsAtABracket", "3]", 3},
        DecimalCase{"Largest", "2147483647", 2147483647},
        DecimalCase{"Smallest", "-2147483648", INT32_MIN},
        DecimalCase{"OneAboveLargest", "2147483648", std::nullopt},
        DecimalCase{"FarTooLarge", "99999999999999999999", std::nullopt},
        DecimalCase{"Empty", "", std::nullopt}, DecimalCase{"OnlyBlanks", "   ", std::nullopt},
        DecimalCase{"NoDigit", "abc", std::nullopt}, DecimalCase{"TwoSigns", "+-1", std::nullopt},
        DecimalCase{"BlankAfterSign", "- 1", std::nullopt},
        DecimalCase{"HexPrefixReadsTheZero", "0x10", 0}),
    [](const testing::TestParamInfo<DecimalCase> &row) { return std::string(row.param.name); });

// An address of a description file: the whole text is the number, or it is none.
class ParseWholeDecimal : public testing::TestWithParam<DecimalCase> {};

TEST_P(ParseWholeDecimal, TakesOnlyATextThatIsOneNumber) {
    EXPECT_EQ(parseWholeDecimal(GetParam().text), GetParam().value)
        << '"' << GetParam().text << '"';
}

// Blanks may surround the number, but any other leftover character, such as letters, a dot, an
// inner blank or the x of a hex prefix, rejects the whole text. The range is the same 32-bit one
// as in the prefix reader.
INSTANTIATE_TEST_SUITE_P(Texts, ParseWholeDecimal,
                         testing::Values(DecimalCase{"Digits", "264", 264},
                                         DecimalCase{"BlanksAround", " \t264 \r\n", 264},
                                         DecimalCase{"Plus", "+264", 264},
                                         DecimalCase{"Minus", "-1", -1},
                                         DecimalCase{"Largest", "2147483647", 2147483647},
                                         DecimalCase{"Smallest", "-2147483648", INT32_MIN},
                                         DecimalCase{"OneAboveLargest", "2147483648", std::nullopt},
                                         DecimalCase{"Hexadecimal", "0x108", std::nullopt},
                                         DecimalCase{"TrailingLetters", "264abc", std::nullopt},
                                         DecimalCase{"Fraction", "264.5", std::nullopt},
                                         DecimalCase{"BlankInside", "26 4", std::nullopt},
                                         DecimalCase{"Empty", "", std::nullopt},
                                         DecimalCase{"OnlyBlanks", "   ", std::nullopt},
                                         DecimalCase{"OnlySign", "-", std::nullopt},
                                         DecimalCase{"TwoSigns", "+-1", std::nullopt},
                                         DecimalCase{"BlankAfterSign", "- 1", std::nullopt}),
                         [](const testing::TestParamInfo<DecimalCase> &row) {
                             return std::string(row.param.name);
                         });

struct TrimCase {
    const char *name;
    const char *in;
    const char *out;
};

void PrintTo(const TrimCase &row, std::ostream *out) {
    *out << row.name;
}

class TrimSpaces : public testing::TestWithParam<TrimCase> {};

// Only the characters given in the second argument are removed, and only at the ends, so tabs and
// a trailing CR survive a trim of spaces.
TEST_P(TrimSpaces, OnlyTheGivenCharactersAtBothEnds) {
    EXPECT_EQ(trimmed(GetParam().in, " "), GetParam().out) << '"' << GetParam().in << '"';
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimSpaces,
                         testing::Values(TrimCase{"Empty", "", ""},
                                         TrimCase{"OnlySpaces", "   ", ""},
                                         TrimCase{"InnerSpaceStays", "  a b  ", "a b"},
                                         TrimCase{"TabsStay", "\ta\t", "\ta\t"},
                                         TrimCase{"CarriageReturnStays", " a\r", "a\r"},
                                         TrimCase{"NothingToTrim", "x", "x"}),
                         [](const testing::TestParamInfo<TrimCase> &row) {
                             return std::string(row.param.name);
                         });

// Without a set, the defaults are blank, tab and CR, but not LF. An LF at an end stops the trim,
// so "\na\n" stays whole and " \t a b\r\n\r" keeps the inner CR LF.
TEST(Trimmed, BlanksTabsAndCarriageReturnsByDefault) {
    EXPECT_EQ(trimmed(" \t a b\r\n\r"), "a b\r\n");
    EXPECT_EQ(trimmed("\r\t "), "");
    EXPECT_EQ(trimmed("\na\n"), "\na\n");
}

} // namespace
} // namespace kzr
