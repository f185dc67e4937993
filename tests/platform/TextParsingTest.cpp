#include "platform/TextParsing.h"

#include <gtest/gtest.h>

namespace kzr {
namespace {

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

TEST(ParseDecimalPrefix, ReadsLikeTheStandardConversion) {
    const struct {
        const char *text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"2", 2},
        {" \t\r\n 42", 42},
        {"+7", 7},
        {"-1", -1},
        {"12abc", 12},
        {"3]", 3},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"0x10", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parseDecimalPrefix(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Trimmed, OnlyTheGivenCharactersAtBothEnds) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"\ta\t", "\ta\t"}, {" a\r", "a\r"}, {"x", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(trimmed(c.in, " "), c.out) << '"' << c.in << '"';
    }
}

TEST(Trimmed, BlanksTabsAndCarriageReturnsByDefault) {
    EXPECT_EQ(trimmed(" \t a b\r\n\r"), "a b\r\n");
    EXPECT_EQ(trimmed("\r\t "), "");
    EXPECT_EQ(trimmed("\na\n"), "\na\n");
}

} // namespace
} // namespace kzr
