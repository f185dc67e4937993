/*
 * Tests of the command-line tool helpers: runTool's exit codes and its single stderr line,
 * readInputFile's size cap, readNumber's accepted texts and refusals, ToolArguments' reading of
 * options and positionals, and writeOutputFile's refusal to overwrite an input. runCapturing and
 * argumentFault turn a run or a call into plain values, either the printed text and exit code or
 * the refusal line. Each test can then compare whole results with EXPECT_EQ. The readNumber cases
 * form one table of NumberCase rows, and each row runs as its own named test.
 */
#include "ToolRun.h"
#include "TempDir.h"
#include "ToolArguments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kzr {
namespace {

// What runTool returned and printed on stderr for a body.
std::pair<int, std::string> runCapturing(const std::function<int()> &body) {
    // Capture must begin before runTool so its failure line lands in the buffer; GetCapturedStderr
    // then ends the capture and returns what was printed.
    testing::internal::CaptureStderr();
    const int code = runTool("kzr-tool", body);
    return {code, testing::internal::GetCapturedStderr()};
}

// Memory running out, a refused input and any other failure end the tool with one line; a
// refused argument adds the hint to --help.
TEST(ToolRun, EndsEveryFailureWithOneLineOnStderr) {
    // Memory running out ends with exit code 1 and no hint line.
    EXPECT_EQ(runCapturing([]() -> int { throw std::bad_alloc(); }),
              std::make_pair(1, std::string("kzr-tool: out of memory\n")));
    // Only a ToolError marked badArgument gets exit code 2 and the second line pointing at --help.
    EXPECT_EQ(runCapturing([]() -> int {
                  throw ToolError("SIZE is not a number: x", ToolError::badArgument);
              }),
              std::make_pair(2, std::string("kzr-tool: SIZE is not a number: x\n"
                                            "Try 'kzr-tool --help'.\n")));
    // A line feed in a file name or a library's text does not break the line.
    EXPECT_EQ(runCapturing([]() -> int { throw std::runtime_error("cannot read a\nb"); }),
              std::make_pair(1, std::string("kzr-tool: cannot read a0x0Ab\n")));
    EXPECT_EQ(runCapturing([] { return 0; }), std::make_pair(0, std::string()));
}

// The cap is inclusive: a 5-byte file passes a cap of 5. A cap of 4 is refused with the path in
// the message and the general failure code, not the argument code.
TEST(ToolRun, InputFileAboveItsCapIsRefusedByName) {
    const test::TempDir dir;
    const std::string path = dir.write("input.ini", "12345");
    EXPECT_EQ(readInputFile(path, 5), "12345");
    try {
        readInputFile(path, 4);
        FAIL() << "a file above the cap was read";
    } catch (const ToolError &error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": larger than 4 bytes");
        EXPECT_EQ(error.exitCode(), ToolError::failed);
    }
}

// The line of the ToolError the call throws, or nothing when it throws none; a ToolError must
// carry the exit code of a bad argument.
template <typename Call> std::optional<std::string> argumentFault(const Call &call) {
    // Other exception types are not caught and escape to the test; a wrong exit code is recorded,
    // but the line is still returned so the caller's comparison runs too.
    try {
        call();
    } catch (const ToolError &error) {
        EXPECT_EQ(error.exitCode(), ToolError::badArgument) << error.what();
        return error.what();
    }
    return std::nullopt;
}

struct NumberCase {
    const char *name;
    std::string text;
    NumberRange range;
    // The number read, or the whole line of its refusal.
    std::optional<std::uint64_t> value;
    // Empty for accepted rows, so comparing with fault.value_or("") also demands that an accepted
    // text throws nothing.
    std::string refusal = {};
};

// gtest calls this to print a parameter in failure output; only the row name is shown.
void PrintTo(const NumberCase &row, std::ostream *out) {
    *out << row.name;
}

class ReadNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, ReadsAWholeNumberWithinItsRangeOrNamesWhy) {
    const NumberCase &row = GetParam();
    std::optional<std::uint64_t> value;
    // value is assigned only when readNumber returns, so a refused text leaves it empty to match
    // the row's nullopt.
    const auto fault = argumentFault([&] { value = readNumber("KEY", row.text, row.range); });
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(fault.value_or(""), row.refusal);
}

// These two ranges keep NumberRange's default that reads 0x; byte's bounds make 256 the first
// refused value.
constexpr NumberRange byte{0, 0xFF};
constexpr NumberRange everything{0, UINT64_MAX};
// wording replaces "0 to 9" in the refusal, and false turns off 0x, so "0x5" gets the decimal-only
// message.
constexpr NumberRange decimalYears{0, 9, "the years 1970 to 1979", false};

const std::string notANumber = " is not a number: decimal digits, or 0x and hexadecimal digits";
const std::string signed_ = " has a sign: a number here is written without one";

// Negative rows follow readNumber's order of checks: "-1" parses as 1 and its sign makes it out of
// range, while "-0" and "-0x0" parse as 0 and are refused as signed. "-18446744073709551616"
// overflows, so it skips the signed-zero check and is reported as out of range.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadNumber,
    testing::Values(
        NumberCase{"Zero", "0", byte, 0}, NumberCase{"Decimal", "255", byte, 255},
        NumberCase{"Hexadecimal", "0xA5", byte, 0xA5},
        NumberCase{"HexadecimalInCapitals", "0XFF", byte, 0xFF},
        NumberCase{"HexadecimalWithLeadingZeros", "0x00a5", byte, 0xA5},
        NumberCase{"Largest64BitNumber", "18446744073709551615", everything, UINT64_MAX},
        NumberCase{"Largest64BitNumberInHexadecimal", "0xFFFFFFFFFFFFFFFF", everything, UINT64_MAX},
        NumberCase{"Empty", "", byte, std::nullopt, "KEY \"\"" + notANumber},
        NumberCase{"SignAlone", "-", byte, std::nullopt, "KEY \"-\"" + notANumber},
        NumberCase{"BlankBefore", " 5", byte, std::nullopt, "KEY \" 5\"" + notANumber},
        NumberCase{"BlankAfter", "5 ", byte, std::nullopt, "KEY \"5 \"" + notANumber},
        NumberCase{"Exponent", "1e3", everything, std::nullopt, "KEY \"1e3\"" + notANumber},
        NumberCase{"PrefixAlone", "0x", byte, std::nullopt, "KEY \"0x\"" + notANumber},
        NumberCase{"NoHexadecimalDigit", "0x1G", byte, std::nullopt, "KEY \"0x1G\"" + notANumber},
        NumberCase{"Plus", "+5", byte, std::nullopt, "KEY \"+5\"" + signed_},
        NumberCase{"MinusZero", "-0", byte, std::nullopt, "KEY \"-0\"" + signed_},
        NumberCase{"MinusZeroInHexadecimal", "-0x0", byte, std::nullopt, "KEY \"-0x0\"" + signed_},
        NumberCase{"LeadingZero", "010", byte, std::nullopt,
                   "KEY \"010\" has a leading 0: a decimal number is written without one (octal "
                   "is not read)"},
        // An unsigned parse turns these into 1 and 10.
        NumberCase{"NegativeThatWrapsToOne", "-18446744073709551615", byte, std::nullopt,
                   "KEY \"-18446744073709551615\" lies outside 0 to 255"},
        NumberCase{"NegativeThatWrapsToTen", "-18446744073709551606", byte, std::nullopt,
                   "KEY \"-18446744073709551606\" lies outside 0 to 255"},
        NumberCase{"NegativePast64Bits", "-18446744073709551616", everything, std::nullopt,
                   "KEY \"-18446744073709551616\" lies outside 0 to 18446744073709551615"},
        NumberCase{"Negative", "-1", byte, std::nullopt, "KEY \"-1\" lies outside 0 to 255"},
        NumberCase{"AboveTheRange", "256", byte, std::nullopt, "KEY \"256\" lies outside 0 to 255"},
        NumberCase{"Past64Bits", "18446744073709551616", everything, std::nullopt,
                   "KEY \"18446744073709551616\" lies outside 0 to 18446744073709551615"},
        NumberCase{"HexadecimalPast64Bits", "0x10000000000000000", everything, std::nullopt,
                   "KEY \"0x10000000000000000\" lies outside 0 to 18446744073709551615"},
        NumberCase{"BelowTheRange", "0", NumberRange{1, 16}, std::nullopt,
                   "KEY \"0\" lies outside 1 to 16"},
        NumberCase{"RangeInItsOwnWords", "10", decimalYears, std::nullopt,
                   "KEY \"10\" lies outside the years 1970 to 1979"},
        NumberCase{"HexadecimalWhereOnlyDecimalIsRead", "0x5", decimalYears, std::nullopt,
                   "KEY \"0x5\" is not a number: decimal digits"}),
    [](const auto &row) { return std::string(row.param.name); });

// --method takes one value, --string takes a value and may repeat, and --demo takes none, as its
// empty value name marks.
const ToolSyntax syntax{"kzr-tool",
                        "usage: kzr-tool\n",
                        {{"--method", "NAME"}, {"--string", "KEY=VALUE", true}, {"--demo", ""}}};

ToolArguments read(const std::vector<std::string> &arguments) {
    return ToolArguments(syntax, arguments);
}

// Only text starting with "--" is an option, so "-5" is positional. A value option takes the next
// argument whatever it is, so "--help" becomes --method's value, and an empty value is kept.
TEST(ToolArguments, ReadsOptionsAndPositionalArgumentsInAnyOrder) {
    const ToolArguments arguments =
        read({"in.hex", "--string", "a=1", "--method", "--help", "--demo", "-5", "--string", ""});
    EXPECT_FALSE(arguments.helpAsked()); // the value of --method, as it stands
    EXPECT_EQ(arguments.value("--method"), "--help");
    EXPECT_EQ(arguments.values("--string"), (std::vector<std::string>{"a=1", ""}));
    EXPECT_TRUE(arguments.given("--demo"));
    EXPECT_EQ(arguments.value("--demo"), "");
    EXPECT_FALSE(arguments.given("--other"));
    EXPECT_EQ(arguments.positional({"FILE", "NUMBER"}), (std::vector<std::string>{"in.hex", "-5"}));
    EXPECT_EQ(arguments.positional({"FILE..."}), (std::vector<std::string>{"in.hex", "-5"}));
}

// --help stops the reading at once, so the later unknown option is never examined; a fault met
// before it is thrown first.
TEST(ToolArguments, HelpEndsTheReadingUnlessAFaultCameFirst) {
    EXPECT_TRUE(read({"x", "--help", "--unknown"}).helpAsked());
    EXPECT_EQ(argumentFault([] { read({"--unknown", "--help"}); }), "unknown option --unknown");
}

TEST(ToolArguments, RefusesEachFaultByTheOptionOrArgumentItConcerns) {
    // "-x" counts as positional, while "--" is looked up as an option and is not in the syntax.
    EXPECT_EQ(argumentFault([] { read({"-x", "--"}); }), "unknown option --");
    EXPECT_EQ(argumentFault([] {
                  read({"--method", "a", "--method", "b"});
              }),
              "--method is given more than once");
    EXPECT_EQ(argumentFault([] { read({"--demo", "--demo"}); }), "--demo is given more than once");
    EXPECT_EQ(argumentFault([] { read({"in.hex", "--method"}); }), "--method needs a value NAME");

    // Counts are checked when positional is called, not while reading, so one parse can be checked
    // against several name lists.
    const ToolArguments two = read({"in.hex", "out.hex"});
    // With two arguments and three names, the first absent slot, index 2, is the one named.
    EXPECT_EQ(argumentFault([&] { two.positional({"INPUT", "OUTPUT", "KEY"}); }), "KEY is missing");
    EXPECT_EQ(argumentFault([&] { two.positional({"INPUT"}); }),
              "unexpected argument \"out.hex\" after INPUT");
    EXPECT_EQ(argumentFault([&] { two.positional({}); }), "unexpected argument \"in.hex\"");
    // A repeating last name still needs at least one argument; here BUNDLE is the first missing.
    EXPECT_EQ(argumentFault([] {
                  read({}).positional({"BUNDLE", "IMAGE..."});
              }),
              "BUNDLE is missing");
    // The empty second argument is named by the repeating slot with "..." removed.
    EXPECT_EQ(argumentFault([] {
                  read({"out.qfu", ""}).positional({"BUNDLE", "IMAGE..."});
              }),
              "IMAGE is empty");
}

// The output may not be one of the inputs under any name; a new file or another one is written.
TEST(ToolRun, OutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
    // The output is tried as the input itself, a symbolic link, a hard link and a path with a "."
    // component. other.ini does not exist, and the refusal still names the listed input that
    // matches.
    const test::TempDir dir;
    const std::string input = dir.write("in.ini", "input");
    std::filesystem::create_symlink("in.ini", dir.file("link.ini"));
    std::filesystem::create_hard_link(input, dir.file("hard.ini"));
    for (const std::string &output :
         {input, dir.file("link.ini"), dir.file("hard.ini"), dir.path() + "/./in.ini"}) {
        try {
            writeOutputFile(output, "output", {dir.file("other.ini"), input});
            ADD_FAILURE() << "wrote over the input through " << output;
        } catch (const ToolError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "cannot write " + output + ": it is the same file as the input " + input);
            EXPECT_EQ(error.exitCode(), ToolError::failed);
        }
        // Each refusal comes before anything is written, so the input keeps its text.
        EXPECT_EQ(test::readText(input), "input");
    }
    // A new output is created, then an existing file that is no input is replaced.
    writeOutputFile(dir.file("out.ini"), "output", {input});
    EXPECT_EQ(test::readText(dir.file("out.ini")), "output");
    writeOutputFile(dir.file("out.ini"), "again", {input});
    EXPECT_EQ(test::readText(dir.file("out.ini")), "again");
}

} // namespace
} // namespace kzr
