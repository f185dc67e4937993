/*
 * Tests SectionFile::load on small files written into a temporary directory, with diagnostic
 * output captured. Each section is checked for its name, valid flag, 1-based header line, and its
 * keys and values in order. The fixed tests check the stored lines and current line, load failing
 * on a file with no header or no file at all, and a second load replacing the first.
 */
#include "sensor/sectionfile/SectionFile.h"

#include "DiagnosticCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kzr {
namespace {

// keys[i] pairs with values[i], and repeated keys are all kept in file order.
struct ExpectedSection {
    std::string name;
    bool valid;
    std::int32_t headerLine;
    std::vector<std::string> keys;
    std::vector<std::string> values;
};

struct SectionCase {
    const char *name;
    const char *text;
    std::vector<ExpectedSection> sections;
};

void PrintTo(const SectionCase &c, std::ostream *os) {
    *os << c.name;
}

class SectionFileParseTest : public ::testing::TestWithParam<SectionCase> {
protected:
    test::TempDir dir;
};

TEST_P(SectionFileParseTest, Sections) {
    const std::string path = dir.file("sections.txt");
    test::writeText(path, GetParam().text);
    SectionFile file;
    test::DiagnosticCapture captured;
    EXPECT_TRUE(file.load(path));
    EXPECT_EQ(captured.takeOut(), "parsed all sections\n");
    EXPECT_EQ(file.fileName(), path);

    const auto &expected = GetParam().sections;
    ASSERT_EQ(file.sections().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Section &actual = file.sections()[i];
        SCOPED_TRACE("section " + std::to_string(i));
        EXPECT_EQ(actual.name, expected[i].name);
        EXPECT_EQ(actual.valid, expected[i].valid);
        EXPECT_EQ(actual.headerLine, expected[i].headerLine);
        EXPECT_EQ(actual.keys, expected[i].keys);
        EXPECT_EQ(actual.values, expected[i].values);
    }
}

// The name is up to four characters after '[', so "[AB]" yields "AB]". "sub" in any case plus a
// number requires every SubNumber value to equal it, and SubNumber is appended when absent; an
// unreadable number invalidates without failing the load. A header on the last line starts no
// section. Keys and values are trimmed of spaces only and split at the first '='. Blank and ';'
// lines are skipped, but a line without '=' invalidates, as the lone "\r" of a CRLF blank line
// does.
INSTANTIATE_TEST_SUITE_P(
    Files, SectionFileParseTest,
    ::testing::Values(
        SectionCase{"FirstLineHeaderWithMatchingSubNumber",
                    "[ABCDsub3]\nSubNumber = 3\nkey = value\n",
                    {{"ABCD", true, 1, {"SubNumber", "key"}, {"3", "value"}}}},
        SectionCase{"SubNumberMismatch",
                    "[ABCDsub3]\nSubNumber = 4\nx=1\n",
                    {{"ABCD", false, 1, {"SubNumber", "x"}, {"4", "1"}}}},
        SectionCase{"AnyMismatchingSubNumberInvalidates",
                    "[ABCDsub3]\nSubNumber=3\nSubNumber=03x\nSubNumber=5\nx=1\n",
                    {{"ABCD",
                      false,
                      1,
                      {"SubNumber", "SubNumber", "SubNumber", "x"},
                      {"3", "03x", "5", "1"}}}},
        SectionCase{"SubNumberAddedFromHeaderInAnyCase",
                    "[abcdSUB12]\nx = 1\ny=2",
                    {{"abcd", true, 1, {"x", "y", "SubNumber"}, {"1", "2", "12"}}}},
        SectionCase{"HeaderWithoutSubHasNoCheck",
                    "[ABCD]\nSubNumber=9\nx=1",
                    {{"ABCD", true, 1, {"SubNumber", "x"}, {"9", "1"}}}},
        SectionCase{
            "SubWithoutNumber", "[ABCDsub]\nx=1\ny=2", {{"ABCD", true, 1, {"x", "y"}, {"1", "2"}}}},
        SectionCase{"UnreadableSubNumberIsInvalidNotFatal",
                    "[ABCDsubX]\nSubNumber=3\nx=1",
                    {{"ABCD", false, 1, {"SubNumber", "x"}, {"3", "1"}}}},
        SectionCase{"HeaderOnLastLineMakesNoSection",
                    "[AAAA]\na=1\n[BBBB]",
                    {{"AAAA", true, 1, {"a"}, {"1"}}}},
        SectionCase{"TwoHeadersInARow",
                    "[AAAA]\n[BBBB]\nx=1\n",
                    {{"AAAA", true, 1, {}, {}}, {"BBBB", true, 2, {"x"}, {"1"}}}},
        SectionCase{"EmptyValueAndInnerSpaces",
                    "[AAAA]\nkey=\n   a b  =  c d  \n\tt=1\n",
                    {{"AAAA", true, 1, {"key", "a b", "\tt"}, {"", "c d", "1"}}}},
        SectionCase{
            "CommentsAndBlankLinesSkippedLineWithoutEqualsInvalidates",
            "; intro\n\n[AAAA]\n; note\n\nk=v\nnoequals\nk2=a=b\n[BBBB]\nx=1\n",
            {{"AAAA", false, 3, {"k", "k2"}, {"v", "a=b"}}, {"BBBB", true, 9, {"x"}, {"1"}}}},
        SectionCase{"CrLfBlankLineInvalidatesAndValuesKeepCr",
                    "[ABCDsub3]\r\nSubNumber = 3\r\n\r\nk = v\r\n",
                    {{"ABCD", false, 1, {"SubNumber", "k"}, {"3\r", "v\r"}}}},
        SectionCase{"ShortHeaderName", "[AB]\nx=1", {{"AB]", true, 1, {"x"}, {"1"}}}}),
    [](const auto &row) { return std::string(row.param.name); });

class SectionFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

// lines() holds an empty first entry so that lines()[n] is line n, with the header lower-cased and
// each line trimmed of surrounding spaces. currentLine() starts at 1 and ends on the last line
// read, 3.
TEST_F(SectionFileTest, HeaderIsLowerCasedAndBodyLinesTrimmed) {
    const std::string path = dir.file("s.txt");
    test::writeText(path, "  [ABCDsub3]  \n\n  k = v  ");
    SectionFile file;
    EXPECT_EQ(file.currentLine(), 1);
    test::DiagnosticCapture captured;
    ASSERT_TRUE(file.load(path));
    EXPECT_EQ(file.lines(), (std::vector<std::string>{"", "[abcdsub3]", "", "k = v"}));
    EXPECT_EQ(file.currentLine(), 3);
}

// The "[x]" inside a body line does not count as a header, and a file without a header fails with
// no message.
TEST_F(SectionFileTest, NoHeaderGivesFalseWithoutALine) {
    const std::string noHeader = dir.file("plain.txt");
    test::writeText(noHeader, "a=1\n b=2 [x]\n");
    SectionFile file;
    test::DiagnosticCapture captured;
    EXPECT_FALSE(file.load(noHeader));
    EXPECT_EQ(captured.takeOut(), "");
    EXPECT_TRUE(file.sections().empty());
}

TEST_F(SectionFileTest, NoFileGivesFalseAndSaysSo) {
    const std::string missing = dir.file("missing.txt");
    SectionFile file;
    test::DiagnosticCapture captured;
    EXPECT_FALSE(file.load(missing));
    EXPECT_EQ(captured.takeOut(), "Could not open file - '" + missing + "'\n");
    EXPECT_TRUE(file.sections().empty());
}

// The second file gives three lines(): the empty first entry, the header and "c=3". Nothing of the
// first file's sections remains.
TEST_F(SectionFileTest, LoadReplacesTheEarlierFile) {
    const std::string first = dir.file("first.txt");
    const std::string second = dir.file("second.txt");
    test::writeText(first, "[AAAA]\na=1\n[BBBB]\nb=2\n");
    test::writeText(second, "[CCCC]\nc=3\n");
    SectionFile file;
    test::DiagnosticCapture captured;
    ASSERT_TRUE(file.load(first));
    ASSERT_TRUE(file.load(second));
    ASSERT_EQ(file.sections().size(), 1u);
    EXPECT_EQ(file.sections()[0].name, "CCCC");
    EXPECT_EQ(file.lines().size(), 3u);
}

} // namespace
} // namespace kzr
