/*
 * Tests the sensor description reader in four areas: parseHex, the byte-wise XOR done by
 * descrambleDescription, section lookup through closestSection, and readLog, which turns one
 * section into a LogDescription. Most tests build description text in memory and hand it to
 * loadText. They then ask closestSection for a section name and pass that name to readLog. load
 * reads a scrambled file and descrambles it with a key before the same parsing. The two
 * ShippedDescription tests check that the plain source file and the built scrambled file agree,
 * and that every family uid has a complete section.
 */
#include "app/SensorDescription.h"
#include "app/SensorFamilies.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace kzr {
namespace {

// Path of the plain, unscrambled description source under the build-supplied KZR_DATA_DIR. Both
// ShippedDescription tests read it.
const std::string dataFile = std::string(KZR_DATA_DIR) + "/config/kzrprog.ini";

// One parseHex row: a name used as the test name, the input text, and the expected result, which
// is nullopt where parseHex must report that no number was read.
struct HexCase {
    const char *name;
    const char *text;
    std::optional<std::int32_t> value;
};

// gtest calls this to print a parameter. Printing only the name keeps failure output to the row's
// label.
void PrintTo(const HexCase &row, std::ostream *out) {
    *out << row.name;
}

class ParseHex : public testing::TestWithParam<HexCase> {};

// The input is repeated in quotes so a failing row whose text has blanks or is empty shows exactly
// what was parsed.
TEST_P(ParseHex, ReadsLikeAHexadecimalStreamAndKeepsAll32Bits) {
    EXPECT_EQ(parseHex(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Values above 0x7FFFFFFF keep their 32-bit pattern cast to int32: "FFFFFFFF" gives -1. Nine
// digits give nullopt. Once a digit has been read, trailing text is ignored ("12zz" gives 0x12).
// Text with no digit, or only a sign, gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHex,
    testing::Values(HexCase{"Digits", "100", 0x100}, HexCase{"LeadingBlanks", "  ff", 0xFF},
                    HexCase{"Prefix", "0x1000", 0x1000}, HexCase{"CapitalPrefix", "0X1a", 0x1A},
                    HexCase{"StopsAtTheFirstOtherCharacter", "12zz", 0x12},
                    HexCase{"PrefixWithoutDigitsIsTheZero", "0x", 0}, // the x ends it
                    HexCase{"Negative", "-1", -1},
                    HexCase{"Bit31Kept", "801F7F7E", static_cast<std::int32_t>(0x801F7F7Eu)},
                    HexCase{"All32Bits", "FFFFFFFF", -1},
                    HexCase{"Beyond32Bits", "100000000", std::nullopt},
                    HexCase{"Empty", "", std::nullopt}, HexCase{"NoDigit", "zz", std::nullopt},
                    HexCase{"OnlyASign", "-", std::nullopt}),
    [](const testing::TestParamInfo<HexCase> &row) { return std::string(row.param.name); });

// All 256 byte values are fed in, so zero bytes and bytes with the high bit set are covered too;
// std::string holds both as data.
TEST(DescrambleDescription, XorsEveryByteAndIsItsOwnInverse) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Named stored because the same XOR call produces the scrambled form written to disk; the last
    // check shows a second call with the same key restores the input.
    const std::string stored = descrambleDescription(all, 0xA5);
    ASSERT_EQ(stored.size(), all.size());
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(static_cast<unsigned char>(stored[static_cast<std::size_t>(b)]), b ^ 0xA5);
    EXPECT_EQ(descrambleDescription(stored, 0xA5), all);
}

// One row: the description text, the uid searched for, and the section name closestSection must
// return, or "" when no section matches.
struct SectionCase {
    const char *name;
    const char *text;
    const char *uid;
    const char *section;
};

void PrintTo(const SectionCase &row, std::ostream *out) {
    *out << row.name;
}

class ClosestSection : public testing::TestWithParam<SectionCase> {};

// closestSection returns the section's name as the text spells it, not the uid passed in.
TEST_P(ClosestSection, ComparesFromTheThirdCharacter) {
    SensorDescription description;
    description.loadText(GetParam().text);
    EXPECT_EQ(description.closestSection(GetParam().uid), GetParam().section);
}

// Only ten-character names can match. Their first two characters are ignored and the other eight
// are compared with case: "0X06101002" and "ab06101002" match "0x06101002", but "0x0610100A" does
// not match "0x0610100a". A nine-character name and "[0]" never match, and a key line before any
// section does not stop the search.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ClosestSection,
    testing::Values(
        SectionCase{"SameName", "[0x04101000]\n[0x06101002]\n", "0x06101002", "0x06101002"},
        SectionCase{"FirstTwoCharactersNotCompared", "[0X06101002]\n", "0x06101002", "0X06101002"},
        SectionCase{"AnyFirstTwoCharacters", "[ab06101002]\n", "0x06101002", "ab06101002"},
        SectionCase{"NineCharacters", "[0x0610100]\n", "0x06101002", ""},
        SectionCase{"TheDigitsCaseCounts", "[0x0610100A]\n", "0x0610100a", ""},
        SectionCase{"ShortNamesSkipped", "key=1\n[0]\n[0x06101002]\n", "0x06101002", "0x06101002"},
        SectionCase{"EmptyDescription", "", "0x06101002", ""}),
    [](const testing::TestParamInfo<SectionCase> &row) { return std::string(row.param.name); });

// Builds a section holding every key readLog needs. The page keys are hex, so "pagesize=100" reads
// as 0x100. ebitN is set to N and every ibitN to 17, so the test can tell the two lists apart and
// check their order.
std::string completeSection(const std::string &name) {
    std::string text = "[" + name +
                       "]\nvirtaddr=1000\npagesize=100\npagecnt=8\nlist=FFFFFFFF\n"
                       "errorstruct=ETTVVXXX\npageheader=AAFFXXXX\n";
    for (int n = 1; n <= 32; ++n)
        text += "ebit" + std::to_string(n) + "=" + std::to_string(n) + "\nibit" +
                std::to_string(n) + "=17\n";
    return text + "log1=1\nlog2=2\nlog3=3\n";
}

// readLog returns "" on success and an error text otherwise.
TEST(SensorDescription, ReadsEveryKeyOfASection) {
    SensorDescription description;
    description.loadText(completeSection("0x06101002"));
    LogDescription log;
    ASSERT_EQ(description.readLog("0x06101002", log), "");
    // "virtaddr=1000" reads as hex, giving 0x1000, not decimal 1000.
    EXPECT_EQ(log.virtAddr, 0x1000u);
    EXPECT_EQ(log.pageSize, 0x100u);
    EXPECT_EQ(log.pageCount, 8u);
    // "list=FFFFFFFF" fills all 32 bits, which relies on parseHex keeping bit 31.
    EXPECT_EQ(log.list, 0xFFFFFFFFu);
    EXPECT_EQ(log.errorStruct, "ETTVVXXX");
    EXPECT_EQ(log.pageHeader, "AAFFXXXX");
    ASSERT_EQ(log.errorNumbers.size(), 32u);
    // ebit values are read as decimal: "ebit32=32" gives 32, not 0x32. errorNumbers[n-1] comes
    // from ebitN.
    for (std::size_t n = 1; n <= 32; ++n)
        EXPECT_EQ(log.errorNumbers[n - 1], static_cast<std::int32_t>(n));
    // "ibitN=17" likewise gives 17, and each ibit fills one of the 32 displayFormats.
    EXPECT_EQ(log.displayFormats, std::vector<std::int32_t>(32, 17));
    EXPECT_EQ(log.eventCodes, (std::vector<std::int32_t>{1, 2, 3}));

    // layout takes a family number. For this section family 2 gives page-state scheme 1, and
    // families 0, 1 and 3 give scheme 0.
    EXPECT_EQ(log.layout(2).pageStateScheme, 1);
    for (std::uint8_t family : std::initializer_list<std::uint8_t>{0, 1, 3})
        EXPECT_EQ(log.layout(family).pageStateScheme, 0);
}

// from is replaced by to in a complete section named s; an empty to deletes that key line.
struct ProblemCase {
    const char *name;
    const char *from;
    const char *to;
    const char *problem;
};

void PrintTo(const ProblemCase &row, std::ostream *out) {
    *out << row.name;
}

class SectionProblem : public testing::TestWithParam<ProblemCase> {};

// Each from text occurs once in completeSection, so find locates the intended line.
TEST_P(SectionProblem, NamesAMissingKeyOrAValueThatIsNoNumber) {
    const ProblemCase &row = GetParam();
    std::string text = completeSection("s");
    text.replace(text.find(row.from), std::string(row.from).size(), row.to);
    SensorDescription description;
    description.loadText(text);
    LogDescription log;
    EXPECT_EQ(description.readLog("s", log), row.problem);
}

// A missing key gives "section <name> has no key <key>". A value that is no number gives "key
// <key> of section <name> is no number: \"<text>\"", quoting the raw text.
INSTANTIATE_TEST_SUITE_P(
    Sections, SectionProblem,
    testing::Values(ProblemCase{"NoPageSize", "pagesize=100\n", "",
                                "section s has no key pagesize"},
                    ProblemCase{"NoLog3", "log3=3\n", "", "section s has no key log3"},
                    ProblemCase{"NoEbit32", "ebit32=32\n", "", "section s has no key ebit32"},
                    ProblemCase{"NoErrorStruct", "errorstruct=ETTVVXXX\n", "",
                                "section s has no key errorstruct"},
                    ProblemCase{"IbitNoNumber", "ibit5=17\n", "ibit5=abc\n",
                                "key ibit5 of section s is no number: \"abc\""},
                    ProblemCase{"PageCountNoNumber", "pagecnt=8\n", "pagecnt=xyz\n",
                                "key pagecnt of section s is no number: \"xyz\""}),
    [](const testing::TestParamInfo<ProblemCase> &row) { return std::string(row.param.name); });

// An absent section is not its own error: readLog reports the first key it looks for, virtaddr.
TEST(SensorDescription, NamesAMissingSectionByItsFirstKey) {
    SensorDescription description;
    description.loadText(completeSection("s"));
    LogDescription log;
    EXPECT_EQ(description.readLog("t", log), "section t has no key virtaddr");
}

// After the file is deleted, load returns false and closestSection finds nothing, so a failed load
// does not keep the sections of the earlier one.
TEST(SensorDescription, LoadDescramblesTheFileAndFailsWithoutOne) {
    const test::TempDir dir;
    const std::filesystem::path path = dir.file("description.dev");
    {
        // Binary mode writes the XORed bytes unchanged, even those equal to newline or
        // carriage-return values.
        std::ofstream out(path, std::ios::binary);
        out << descrambleDescription(completeSection("0x04101000"), 0xA5);
    }
    // The block above closes the stream, so the file is complete before load reads it.
    SensorDescription description;
    ASSERT_TRUE(description.load(path.string(), 0xA5));
    EXPECT_EQ(description.closestSection("0x04101000"), "0x04101000");
    std::filesystem::remove(path);
    EXPECT_FALSE(description.load(path.string(), 0xA5));
    EXPECT_EQ(description.closestSection("0x04101000"), "");
}

// The shipped description: every sensor of the families has a complete, usable section, and the
// sections cover every entry pattern and both page-state schemes.
TEST(ShippedDescription, CoversEveryFamilyUidWithAUsableLayout) {
    // Binary mode passes the file to loadText byte for byte.
    std::ifstream in(dataFile, std::ios::binary);
    ASSERT_TRUE(in) << dataFile;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SensorDescription description;
    description.loadText(text);

    std::set<std::string> patterns;
    std::set<int> schemes;
    // A failing ASSERT inside this lambda returns only from the lambda, so one bad uid skips its
    // remaining checks while the loops go on. The bounds keep each log inside 0x10000 bytes from
    // address 0: for example virtAddr 0x1000 plus 0x100 times 8 pages ends at 0x1800.
    auto check = [&](const char *uid, std::uint8_t family) {
        const std::string section = description.closestSection(uid);
        ASSERT_EQ(section, uid);
        LogDescription log;
        ASSERT_EQ(description.readLog(section, log), "") << uid;
        EXPECT_LE(log.pageSize, 0xFFFFu) << uid;
        EXPECT_LE(log.pageCount, 0xFFu) << uid;
        EXPECT_LE(log.virtAddr + log.pageSize * log.pageCount, 0x10000u) << uid;
        EXPECT_NE(log.list, 0u) << uid;
        patterns.insert(log.errorStruct);
        schemes.insert(log.layout(family).pageStateScheme);
    };
    for (const char *uid : family1Uids)
        check(uid, 1);
    for (const char *uid : family2Uids)
        check(uid, 2);
    for (const char *uid : family3Uids)
        check(uid, 3);
    // The sets gather every errorStruct pattern and every scheme seen. Requiring exactly these
    // five patterns and both schemes fails the test when the shipped file adds or loses one.
    EXPECT_EQ(patterns,
              (std::set<std::string>{"EEEETTVV", "EEEEVVVV", "ETTVVXXX", "EVVVVXXX", "ETTVVDXX"}));
    EXPECT_EQ(schemes, (std::set<int>{0, 1}));
}

// Here descrambleDescription and load are called without a key, so the built file must be the
// source scrambled with their default key.
TEST(ShippedDescription, BuiltFileIsTheScrambledSource) {
    const std::string built = std::string(KZR_CONFIG_DIR) + "/kzrprog.dev";
    std::ifstream in(built, std::ios::binary);
    ASSERT_TRUE(in) << built;
    const std::string stored((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::ifstream source(dataFile, std::ios::binary);
    const std::string plain((std::istreambuf_iterator<char>(source)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(descrambleDescription(stored), plain);
    SensorDescription description;
    ASSERT_TRUE(description.load(built));
    EXPECT_EQ(description.closestSection("0x06101002"), "0x06101002");
}

} // namespace
} // namespace kzr
