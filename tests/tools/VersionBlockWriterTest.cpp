#include "VersionBlockWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzr {
namespace {

VersionBlockContents oneString(std::u16string value) {
    return {{{0x0409, 0x04B0}}, {{0x0409, 0x04B0, {{u"Key", std::move(value)}}}}};
}

// The reader's side of the layout is tested with the reader (tests/platform); here, what the
// writer refuses and how long a text may be.
TEST(VersionBlockWriter, RefusesTextsTheLayoutCannotHold) {
    EXPECT_THROW(writeVersionBlock(oneString(std::u16string(u"a\0b", 3))), std::invalid_argument);
    EXPECT_THROW(writeVersionBlock(oneString(std::u16string(0xFFFF, u'x'))), std::length_error);

    // The longest value: 0xFFFE units and its NUL, counted in the entry's 16-bit length.
    const std::vector<std::byte> block = writeVersionBlock(oneString(std::u16string(0xFFFE, u'x')));
    constexpr std::size_t entryAt = 16 + 4 + 12;
    EXPECT_EQ(block.at(entryAt + 2), std::byte{0xFF});
    EXPECT_EQ(block.at(entryAt + 3), std::byte{0xFF});
    EXPECT_EQ(block.size(), entryAt + 4 + 2 * 4 + 2 * 0xFFFF + 2); // padded to 4
}

struct Utf8Case {
    const char *name;
    std::string_view utf8;
    std::optional<std::u16string_view> utf16;
};

class VersionBlockUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(VersionBlockUtf8, ConvertsOrRefuses) {
    if (GetParam().utf16)
        EXPECT_EQ(strictUtf8ToUtf16(GetParam().utf8), *GetParam().utf16);
    else
        EXPECT_THROW(strictUtf8ToUtf16(GetParam().utf8), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VersionBlockUtf8,
    testing::Values(Utf8Case{"Ascii", "QUARN 1, 0", u"QUARN 1, 0"},
                    Utf8Case{"TwoBytes", "\xC2\xA9 2025", u"\u00A9 2025"},
                    Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"FourBytesBecomeASurrogatePair", "\xF0\x9F\x94\xA7", u"\xD83D\xDD27"},
                    Utf8Case{"LoneContinuation", "a\x80", std::nullopt},
                    Utf8Case{"CutInsideACharacter", "\xE2\x82", std::nullopt},
                    Utf8Case{"Overlong", "\xC0\x80", std::nullopt},
                    Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", std::nullopt},
                    Utf8Case{"BeyondUnicode", "\xF4\x90\x80\x80", std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace kzr
