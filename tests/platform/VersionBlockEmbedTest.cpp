/*
 * Locates the running executable through /proc/self/exe and copies its version block with
 * fileVersionInfoSize and fileVersionInfo. It then checks the one translation pair and four string
 * values that the build wrote.
 */
#include "platform/VersionBlock.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kzr {
namespace {

// This test program carries a version block made by the build's generator (see the
// CMakeLists beside it); it reads its own executable as the about box reads the tool's.
std::optional<std::u16string> ownValue(const std::vector<std::byte> &block,
                                       std::u16string_view key) {
    // Values are looked up in the 040904B0 table only. length counts UTF-16 units including the
    // final NUL, which is cut off, and a length of 0 counts as absent.
    const std::optional<VersionValue> value =
        queryVersionValue(block, std::u16string(u"\\StringFileInfo\\040904B0\\") += key);
    if (!value || value->length == 0)
        return std::nullopt;
    return std::u16string(static_cast<const char16_t *>(value->data), value->length - 1);
}

// Replaces every non-ASCII unit with ?, so the text can be matched by std::regex and printed in a
// failure message.
std::string narrow(const std::u16string &text) {
    std::string ascii;
    for (const char16_t unit : text)
        ascii += unit < 0x80 ? static_cast<char>(unit) : '?';
    return ascii;
}

TEST(VersionBlockEmbedded, TheBuildPutsTheBlockIntoTheExecutable) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::uint32_t size = fileVersionInfoSize(self);
    ASSERT_GT(size, 0u) << self;
    std::vector<std::byte> block(size);
    ASSERT_TRUE(fileVersionInfo(self, block));

    const std::optional<VersionValue> pairs =
        queryVersionValue(block, u"\\VarFileInfo\\Translation");
    ASSERT_TRUE(pairs);
    // For the translation entry, length counts bytes, so 4 is exactly one pair of two 16-bit
    // words.
    ASSERT_EQ(pairs->length, 4u);
    const auto *words = static_cast<const std::uint16_t *>(pairs->data);
    EXPECT_EQ(words[0], 0x0409);
    EXPECT_EQ(words[1], 0x04B0);

    EXPECT_EQ(ownValue(block, u"FileDescription"), u"KZR version block test");
    EXPECT_EQ(ownValue(block, u"FileVersion"), u"1, 2, 3, 0");
    EXPECT_EQ(ownValue(block, u"LegalCopyright"), u"\u00A9 2025 QUARN");
    const std::optional<std::u16string> comments = ownValue(block, u"Comments");
    ASSERT_TRUE(comments);
    // The Comments value begins with a date-shaped prefix, so only its pattern is matched, not
    // fixed digits.
    EXPECT_TRUE(std::regex_match(narrow(*comments),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} embedded by the test build)")))
        << narrow(*comments);
}

} // namespace
} // namespace kzr
