// The command-line tools fed bad input, run as the build and a shell run them: each ends with
// one line on stderr that names the argument or file and the reason (a bad argument adds the
// hint "Try '<tool> --help'." and exits with 2), a nonzero exit and no abort or signal, and
// leaves the earlier output file as it was and nothing else behind. --help answers with the
// usage on stdout.
#include "BundleMaker.h"
#include "TempDir.h"

#include "sensor/device/Scrambling.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The process environment, copied entry by entry so the child gets the same variables with only
// SOURCE_DATE_EPOCH replaced.
extern char **environ;

namespace kzr {
namespace {

namespace fs = std::filesystem;

// What a tool run left: how it ended and what it printed.
struct ToolRun {
    bool exited = false; // false: ended by a signal (an abort)
    int exitCode = -1;
    // Everything the tool wrote to stdout, read back from its scratch file after it ended.
    std::string out;
    std::string err;
};

// Runs a program in the folder with the arguments and SOURCE_DATE_EPOCH set as given (unset
// without one), as a shell starts it: SIGXFSZ at its default action, which ends the program
// unless the program ignores it. With fileSizeLimit, no file it writes can grow beyond that
// (`ulimit -f`). Its stdout and stderr go to files in scratch.
ToolRun runProgram(const std::string &program, const std::string &folder,
                   const std::vector<std::string> &args,
                   const std::optional<std::string> &sourceDateEpoch,
                   std::optional<rlim_t> fileSizeLimit, const test::TempDir &scratch) {
    // Both capture files live in scratch, not in the tool's folder, so the folder snapshot never
    // sees them.
    const std::string outPath = scratch.file("stdout"), errPath = scratch.file("stderr");
    std::vector<std::string> env;
    // 18 is the length of "SOURCE_DATE_EPOCH=" including the '=', so only that exact variable is
    // dropped, and a name that merely starts with it is kept.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "SOURCE_DATE_EPOCH=", 18) != 0)
            env.emplace_back(*entry);
    if (sourceDateEpoch)
        env.push_back("SOURCE_DATE_EPOCH=" + *sourceDateEpoch);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // execve takes null-terminated arrays of char *. These pointers point into the strings of argv
    // and env, which stay in scope until the child has exec'd.
    const auto pointers = [](std::vector<std::string> &texts) {
        std::vector<char *> list;
        for (std::string &text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    // Both arrays are built before fork, so the child only opens, dups, changes folder, sets
    // limits and execs.
    std::vector<char *> argvList = pointers(argv), envList = pointers(env);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, any setup step that fails ends it with 127, the status a shell gives a
        // command it could not start, so the row fails on its exit code instead of running the
        // tool half set up.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        // An ignored signal stays ignored across execve, so SIGXFSZ is put back to its default as
        // a fresh shell would. A tool that does not ignore it itself is then ended by the signal
        // when it passes the limit.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        if (::sigaction(SIGXFSZ, &byDefault, nullptr) != 0)
            ::_exit(127);
        if (fileSizeLimit) {
            // The soft and hard limits are set alike, so the tool cannot raise the limit back;
            // RLIMIT_FSIZE counts bytes.
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(127);
        }
        ::execve(program.c_str(), argvList.data(), envList.data());
        ::_exit(127);
    }
    ToolRun run;
    int status = 0;
    // A failed fork or waitpid returns the default ToolRun, which the tests report as an end by a
    // signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    // WIFEXITED is false when a signal ended the child, for example SIGABRT from abort or SIGXFSZ
    // past the file size limit.
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    // The files are read only after waitpid, so the child has finished writing them.
    run.out = test::readText(outPath);
    run.err = test::readText(errPath);
    return run;
}

// kzr-manual comes with the window (Qt); its rows run where it is built.
enum class Tool { scramble, makebundle, versionblock, manual };

// The program paths come from macros set by the build. Without KZR_MANUAL_PROGRAM, manual breaks
// out of the switch and gets the empty string; no row uses that tool then, because its rows are
// added under the same macro.
std::string programOf(Tool tool) {
    switch (tool) {
    case Tool::scramble:
        return KZR_SCRAMBLE_PROGRAM;
    case Tool::makebundle:
        return KZR_MAKEBUNDLE_PROGRAM;
    case Tool::versionblock:
        return KZR_VERSIONBLOCK_PROGRAM;
    case Tool::manual:
#ifdef KZR_MANUAL_PROGRAM
        return KZR_MANUAL_PROGRAM;
#else
        break;
#endif
    }
    return "";
}

// The file name alone, which the tests expect at the start of a tool's error line and after
// "usage: ".
std::string nameOf(Tool tool) {
    return fs::path(programOf(tool)).filename().string();
}

// Room for the one line on stderr, not for any output of the rows: 4096 image bytes, a version
// block's source, a PDF.
constexpr rlim_t fullDiskBytes = 1024;

// One row of the bad-input table. The defaulted members let most rows leave out the exit code, the
// environment and the file size limit.
struct BadInputCase {
    const char *name;
    Tool tool;
    // Run in a folder of the row's own that holds the files of BadInputTest::SetUp.
    std::vector<std::string> args;
    // The texts the one line must hold: the argument or file, and the reason.
    std::vector<std::string> mentions;
    // 2 for a bad argument (and the hint line), 1 for a file or input that fails.
    int exitCode = 1;
    // Put into the child's environment; nullopt leaves the variable unset even when the test
    // runner has it set.
    std::optional<std::string> sourceDateEpoch = std::nullopt;
    // The RLIMIT_FSIZE value in bytes; rows set it through fullDisk.
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
};

// gtest prints a parameter with PrintTo in failure messages; the row name alone keeps them short.
void PrintTo(const BadInputCase &row, std::ostream *out) {
    *out << row.name;
}

// A good set of version block arguments. Rows append one bad argument to it, or pair it with a bad
// SOURCE_DATE_EPOCH, so that one value is the only thing wrong.
const std::vector<std::string> versionBlockArgs = {
    "--output", "out.cpp", "--version", "1.2.3", "--description", "Tool", "--copyright", "Maker"};

// more is taken by value and appended to a copy. For example, {"--date", "1969-12-31"} yields the
// eight base arguments followed by those two.
std::vector<std::string> withVersionBlockArgs(std::vector<std::string> more) {
    std::vector<std::string> args = versionBlockArgs;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A folder of its own for a tool run, with inputs of every kind and earlier outputs.
class ToolFolderTest : public testing::Test {
protected:
    // gtest runs SetUp before each row in a fresh fixture, so every run starts from the same files
    // and the snapshot compares against an untouched tree.
    void SetUp() override {
        fs::create_directory(dir.file("folder"));
        // The target is relative, so the link resolves to folder inside dir wherever dir lies.
        fs::create_directory_symlink("folder", dir.file("folder-link"));
        const std::string hex = demoHexText(64);
        write("good.hex", hex);
        write("large.hex", demoHexText(4096));
        write("empty.hex", "");
        // Cut inside its third line, and without its end-of-file record.
        write("cut.hex", hex.substr(0, hex.find('\n', hex.find('\n') + 1) + 9));
        // Everything before the end-of-file record :00000001FF, so all the data lines stay whole.
        write("no-end.hex", hex.substr(0, hex.rfind(":00000001FF")));
        std::string checksum = hex;
        const std::size_t secondLineEnd = hex.find('\n', hex.find('\n') + 1);
        checksum[secondLineEnd - 1] = checksum[secondLineEnd - 1] == '0' ? '1' : '0';
        write("checksum.hex", checksum);
        write("end-only.hex", ":00000001FF\n");
        std::string noise;
        // A linear congruential step with the fixed seed 7 gives the same 300 bytes on every run.
        // Only the top byte of each state is kept, because the low bits of such a generator repeat
        // quickly.
        for (std::uint32_t state = 7; noise.size() < 300;) {
            state = state * 1664525u + 1013904223u;
            noise.push_back(static_cast<char>(state >> 24));
        }
        write("noise.hex", noise);
        // The name holds a literal backslash, which the bundle rows expect the maker to reject as
        // a path separator.
        write("back\\slash.hex", hex);
        // Valid HEX content under a .qmd name, so the name is the only thing wrong.
        write("app.qmd", hex);
        // a/app.hex and b/app.hex share one file name in different folders, for the
        // duplicate-image row.
        fs::create_directory(dir.file("a"));
        fs::create_directory(dir.file("b"));
        write("a/app.hex", hex);
        write("b/app.hex", hex);
        write("description.ini", "[section]\nkey = value\n");
        // Other names of an input: a link and a second hard link.
        fs::create_symlink("description.ini", dir.file("ini-link.ini"));
        fs::create_hard_link(dir.file("description.ini"), dir.file("hard.ini"));
        fs::create_symlink("good.hex", dir.file("hex-link.hex"));
        fs::create_hard_link(dir.file("good.hex"), dir.file("hard.hex"));
        write("manual.md", "---\nlanguage: en\nproduct: Product\ntitle: Manual\n"
                           "contents: Contents\nfigure: Figure\npage: Page %1 of %2\n---\n\n"
                           "# Chapter\n\nText.\n");
        fs::create_symlink("manual.md", dir.file("manual-link.pdf"));
        // Each earlier output holds its own text, so the snapshot catches an overwrite, a
        // truncation or a removal.
        for (const char *output : {"out.dev", "out.hex", "out.qfu", "out.cpp", "out.pdf"})
            write(output, std::string("the earlier ") + output + "\n");
        // Read-only for owner, group and others; the rows expect a write over them to fail with
        // Permission denied.
        for (const char *output : {"read-only.hex", "read-only.qfu"}) {
            write(output, std::string("the earlier ") + output + "\n");
            fs::permissions(dir.file(output),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }

    // The name is taken relative to dir.
    void write(const std::string &name, const std::string &text) {
        test::writeText(dir.file(name), text);
    }

    // Every name below the folder with its bytes and mode (links as links).
    std::map<std::string, std::pair<std::string, fs::perms>> snapshot() const {
        // Keyed by the path relative to dir. Two snapshots are equal only when the same names hold
        // the same bytes and modes, and std::map compares them in key order, whatever order the
        // directory iterator used.
        std::map<std::string, std::pair<std::string, fs::perms>> files;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
            // symlink_status describes the link itself, so a link keeps its own entry with empty
            // contents. By default the recursive iterator also does not descend through the
            // folder-link directory link.
            const fs::file_status status = entry.symlink_status();
            files[fs::relative(entry.path(), dir.path()).string()] = {
                fs::is_regular_file(status) ? test::readText(entry.path().string()) : "",
                status.permissions()};
        }
        return files;
    }

    // The tool's working folder; the snapshot covers everything in it.
    test::TempDir dir;
    test::TempDir scratch; // the run's stdout and stderr
};

// Parameterized by BadInputCase. Each row gets fresh dir and scratch folders from ToolFolderTest.
class BadInputTest : public ToolFolderTest, public testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, EndsWithOneLineAndLeavesTheEarlierOutput) {
    const BadInputCase &row = GetParam();
    // Taken before the run, so any file the tool creates, changes or removes shows up in the final
    // comparison.
    const auto before = snapshot();
    const ToolRun run = runProgram(programOf(row.tool), dir.path(), row.args, row.sourceDateEpoch,
                                   row.fileSizeLimit, scratch);

    // An ASSERT, so a run ended by a signal stops the test before the exit code, then -1, is
    // checked.
    ASSERT_TRUE(run.exited) << "ended by a signal; stderr: " << run.err;
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    // libstdc++ prints this text when an uncaught exception reaches std::terminate.
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty()) << "no line on stderr; stdout: " << run.out;
    const std::string tool = nameOf(row.tool);
    const std::string hint = "Try '" + tool + " --help'.\n";
    // With no newline, find gives npos and substr(0, npos) takes the whole text. lineEnd + 1 then
    // wraps to 0, so the rest is also the whole text and cannot equal the expected tail.
    const std::size_t lineEnd = run.err.find('\n');
    const std::string line = run.err.substr(0, lineEnd);
    // For kzr-scramble with exit 2, the text after the first line must be exactly "Try
    // 'kzr-scramble --help'.\n"; with exit 1, nothing may follow the first line.
    EXPECT_EQ(run.err.substr(lineEnd + 1), row.exitCode == 2 ? hint : "")
        << "a bad argument ends with the line and the hint, anything else with the line alone:\n"
        << run.err;
    EXPECT_TRUE(line.starts_with(tool + ": ")) << run.err;
    for (const std::string &mention : row.mentions)
        EXPECT_NE(line.find(mention), std::string::npos)
            << "the line does not name \"" << mention << "\": " << run.err;
    EXPECT_EQ(run.out, "");
    // A temporary file left behind, a removed earlier output or a changed mode all fail here.
    EXPECT_EQ(snapshot(), before) << "the files in the folder changed";
}

// Room for the lines on stderr, not for a whole output; a write beyond it fails with EFBIG once
// the tool ignores SIGXFSZ, as every tool does.
BadInputCase fullDisk(const char *name, Tool tool, std::vector<std::string> args,
                      std::vector<std::string> mentions) {
    // Exit code 1 and no SOURCE_DATE_EPOCH; only the file size limit of fullDiskBytes is set.
    return {name, tool, std::move(args), std::move(mentions), 1, std::nullopt, fullDiskBytes};
}

// Each row's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores, as gtest requires.
std::vector<BadInputCase> badInputRows() {
    std::vector<BadInputCase> rows{
        // kzr-scramble INPUT OUTPUT KEY
        BadInputCase{"ScrambleInputIsAFolder",
                     Tool::scramble,
                     {"folder", "out.dev", "90"},
                     {"kzr-scramble: ", "folder", "it is a folder"}},
        BadInputCase{"ScrambleInputIsALinkToAFolder",
                     Tool::scramble,
                     {"folder-link", "out.dev", "90"},
                     {"folder-link", "it is a folder"}},
        BadInputCase{"ScrambleOutputIsItsInput",
                     Tool::scramble,
                     {"description.ini", "description.ini", "90"},
                     {"cannot write description.ini", "same file as the input description.ini"}},
        BadInputCase{"ScrambleOutputIsALinkToItsInput",
                     Tool::scramble,
                     {"description.ini", "ini-link.ini", "90"},
                     {"cannot write ini-link.ini", "same file as the input description.ini"}},
        BadInputCase{"ScrambleOutputIsAHardLinkOfItsInput",
                     Tool::scramble,
                     {"description.ini", "hard.ini", "90"},
                     {"cannot write hard.ini", "same file as the input description.ini"}},
        BadInputCase{"ScrambleOutputIsItsInputUnderAnotherPath",
                     Tool::scramble,
                     {"./description.ini", "a/../description.ini", "90"},
                     {"cannot write a/../description.ini", "same file as the input"}},
        fullDisk("ScrambleWriteOnAFullDisk", Tool::scramble, {"large.hex", "out.dev", "90"},
                 {"cannot write out.dev: File too large"}),
        // Keys that an unsigned parse wraps round to a key, signs, blanks and octal.
        BadInputCase{"ScrambleKeyThatWrapsToOne",
                     Tool::scramble,
                     {"description.ini", "out.dev", "-18446744073709551615"},
                     {"KEY", "\"-18446744073709551615\"", "outside 0 to 255"},
                     2},
        BadInputCase{"ScrambleKeyThatWrapsToTen",
                     Tool::scramble,
                     {"description.ini", "out.dev", "-18446744073709551606"},
                     {"KEY", "\"-18446744073709551606\"", "outside 0 to 255"},
                     2},
        BadInputCase{"ScrambleKeyWithAPlus",
                     Tool::scramble,
                     {"description.ini", "out.dev", "+5"},
                     {"KEY", "\"+5\"", "has a sign"},
                     2},
        BadInputCase{"ScrambleKeyMinusZero",
                     Tool::scramble,
                     {"description.ini", "out.dev", "-0"},
                     {"KEY", "\"-0\"", "has a sign"},
                     2},
        BadInputCase{"ScrambleKeyAfterABlank",
                     Tool::scramble,
                     {"description.ini", "out.dev", " 5"},
                     {"KEY", "\" 5\"", "not a number"},
                     2},
        BadInputCase{"ScrambleKeyInOctal",
                     Tool::scramble,
                     {"description.ini", "out.dev", "010"},
                     {"KEY", "\"010\"", "leading 0"},
                     2},
        BadInputCase{"ScrambleKeyMissing",
                     Tool::scramble,
                     {"description.ini", "out.dev"},
                     {"KEY is missing"},
                     2},
        BadInputCase{"ScrambleUnknownOption",
                     Tool::scramble,
                     {"--key", "90", "description.ini", "out.dev"},
                     {"unknown option --key"},
                     2},

        // kzr-makebundle --demo-hex FILE SIZE
        BadInputCase{"DemoSizeIsNoNumber",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "abc"},
                     {"kzr-makebundle: ", "SIZE", "abc", "not a number"},
                     2},
        BadInputCase{"DemoSizePast64Bits",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "99999999999999999999"},
                     {"SIZE", "99999999999999999999", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizeThatCutTo32BitsIsZero",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "4294967296"},
                     {"SIZE", "4294967296", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizeTooLargeForMemory",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "4294967295"},
                     {"SIZE", "4294967295", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizeNegative",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "-1"},
                     {"SIZE", "-1", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizeZero",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "0"},
                     {"SIZE", "0", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizePast16BitAddresses",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "65537"},
                     {"SIZE", "65537", "outside 1 to 65536"},
                     2},
        BadInputCase{"DemoSizeWithAPlus",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "+16"},
                     {"SIZE", "\"+16\"", "has a sign"},
                     2},
        fullDisk("DemoWriteOnAFullDisk", Tool::makebundle, {"--demo-hex", "out.hex", "4096"},
                 {"cannot write out.hex: File too large"}),
        BadInputCase{"DemoWriteOverAReadOnlyFile",
                     Tool::makebundle,
                     {"--demo-hex", "read-only.hex", "16"},
                     {"cannot write read-only.hex: Permission denied"}},

        // kzr-makebundle [options] BUNDLE IMAGE...
        BadInputCase{"ImageIsAFolder",
                     Tool::makebundle,
                     {"out.qfu", "good.hex", "folder"},
                     {"folder", "it is a folder"}},
        BadInputCase{"ImageIsALinkToAFolder",
                     Tool::makebundle,
                     {"out.qfu", "folder-link"},
                     {"folder-link", "it is a folder"}},
        BadInputCase{"ImageFileIsEmpty",
                     Tool::makebundle,
                     {"out.qfu", "empty.hex"},
                     {"cannot pack", "empty.hex", "the file is empty"}},
        BadInputCase{"ImageCutInsideALine",
                     Tool::makebundle,
                     {"out.qfu", "cut.hex"},
                     {"cut.hex", "line 3 fails its checksum"}},
        BadInputCase{"ImageWithoutEndOfFileRecord",
                     Tool::makebundle,
                     {"out.qfu", "no-end.hex"},
                     {"no-end.hex", "without an end-of-file record"}},
        BadInputCase{"ImageLineWithAWrongChecksum",
                     Tool::makebundle,
                     {"out.qfu", "checksum.hex"},
                     {"checksum.hex", "line 2 fails its checksum"}},
        BadInputCase{"ImageOfRandomBytes",
                     Tool::makebundle,
                     {"out.qfu", "noise.hex"},
                     {"noise.hex", "is not a hexadecimal digit"}},
        BadInputCase{"ImageWithoutData",
                     Tool::makebundle,
                     {"out.qfu", "end-only.hex"},
                     {"end-only.hex", "holds no data"}},
        BadInputCase{"ImageNameWithABackslash",
                     Tool::makebundle,
                     {"out.qfu", "back\\slash.hex"},
                     {"back\\slash.hex", "path separator"}},
        BadInputCase{"ImageNameTakenForADescriptor",
                     Tool::makebundle,
                     {"out.qfu", "app.qmd"},
                     {"app.qmd", "may not end in .qmd"}},
        BadInputCase{"TwoImagesOfOneName",
                     Tool::makebundle,
                     {"out.qfu", "a/app.hex", "b/app.hex"},
                     {"b/app.hex", "a/app.hex", "an image named app.hex"}},
        BadInputCase{"MethodNameClimbsOutOfTheArchive",
                     Tool::makebundle,
                     {"--method", "../../evil", "out.qfu", "good.hex"},
                     {"--method", "../../evil", "path separator"},
                     2},
        BadInputCase{"MethodNameEmpty",
                     Tool::makebundle,
                     {"--method", "", "out.qfu", "good.hex"},
                     {"--method", "may not be empty"},
                     2},
        BadInputCase{"VersionThatADescriptorLineCannotHold",
                     Tool::makebundle,
                     {"--version", "2.0=3", "out.qfu", "good.hex"},
                     {"--version", "2.0=3", "may not hold '='"},
                     2},
        BadInputCase{"BundleUnknownOption",
                     Tool::makebundle,
                     {"--frobnicate", "out.qfu", "good.hex"},
                     {"unknown option --frobnicate"},
                     2},
        BadInputCase{"BundleOptionWithoutItsValue",
                     Tool::makebundle,
                     {"out.qfu", "good.hex", "--method"},
                     {"--method needs a value"},
                     2},
        BadInputCase{
            "BundleWithoutAnImage", Tool::makebundle, {"out.qfu"}, {"IMAGE.hex is missing"}, 2},
        BadInputCase{"BundleOutputIsItsImage",
                     Tool::makebundle,
                     {"good.hex", "good.hex"},
                     {"cannot write good.hex", "same file as the input good.hex"}},
        BadInputCase{"BundleOutputIsALinkToAnImage",
                     Tool::makebundle,
                     {"hex-link.hex", "large.hex", "good.hex"},
                     {"cannot write hex-link.hex", "same file as the input good.hex"}},
        BadInputCase{"BundleOutputIsAHardLinkOfAnImage",
                     Tool::makebundle,
                     {"hard.hex", "good.hex"},
                     {"cannot write hard.hex", "same file as the input good.hex"}},
        BadInputCase{"BundleWriteOverAReadOnlyFile",
                     Tool::makebundle,
                     {"read-only.qfu", "good.hex"},
                     {"cannot write read-only.qfu: Permission denied"}},
        fullDisk("BundleWriteOnAFullDisk", Tool::makebundle, {"out.qfu", "large.hex"},
                 {"cannot write out.qfu: File too large"}),

        // kzr-versionblock --output FILE ... with SOURCE_DATE_EPOCH or --date
        BadInputCase{"EpochIsNoNumber",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"kzr-versionblock: ", "SOURCE_DATE_EPOCH", "abc", "not a number"},
                     2,
                     "abc"},
        BadInputCase{
            "EpochPast64Bits",
            Tool::versionblock,
            versionBlockArgs,
            {"SOURCE_DATE_EPOCH", "99999999999999999999", "outside the years 1970 to 9999"},
            2,
            "99999999999999999999"},
        BadInputCase{"EpochFarBefore1970",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "-35539113599999999", "outside the years 1970 to 9999"},
                     2,
                     "-35539113599999999"},
        BadInputCase{"EpochJustBefore1970",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "-1", "outside the years 1970 to 9999"},
                     2,
                     "-1"},
        BadInputCase{"EpochInTheYear10000",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "253402300800", "outside the years 1970 to 9999"},
                     2,
                     "253402300800"},
        BadInputCase{"DateThatIsNoDay",
                     Tool::versionblock,
                     withVersionBlockArgs({"--date", "2023-02-29"}),
                     {"--date", "2023-02-29", "not a date"},
                     2},
        BadInputCase{"DateBefore1970",
                     Tool::versionblock,
                     withVersionBlockArgs({"--date", "1969-12-31"}),
                     {"--date \"1969-12-31\" lies outside the years 1970 to 9999"},
                     2},
        BadInputCase{"DateInTheYear10000",
                     Tool::versionblock,
                     withVersionBlockArgs({"--date", "10000-01-01"}),
                     {"--date \"10000-01-01\" lies outside the years 1970 to 9999"},
                     2},
        BadInputCase{"DateWithoutItsValue",
                     Tool::versionblock,
                     withVersionBlockArgs({"--date"}),
                     {"--date needs a value"},
                     2},
        BadInputCase{"VersionWithAnEmptyLastPart",
                     Tool::versionblock,
                     {"--output", "out.cpp", "--version", "1.2."},
                     {"--version \"1.2.\"", "empty part"},
                     2},
        BadInputCase{"VersionWithAnEmptyPartInside",
                     Tool::versionblock,
                     {"--output", "out.cpp", "--version", "1..2"},
                     {"--version \"1..2\"", "empty part"},
                     2},
        BadInputCase{"VersionPartPast16Bits",
                     Tool::versionblock,
                     {"--output", "out.cpp", "--version", "1.65536"},
                     {"--version \"1.65536\"", "outside 0 to 65535"},
                     2},
        BadInputCase{"CommentsOfMalformedUtf8",
                     Tool::versionblock,
                     withVersionBlockArgs({"--comments", "built \xFF"}),
                     {"--comments \"built 0xFF\": malformed UTF-8"},
                     2},
        BadInputCase{"StringOfMalformedUtf8",
                     Tool::versionblock,
                     withVersionBlockArgs({"--string", "Key=\xC0\x80"}),
                     {"--string", "malformed UTF-8"},
                     2},
        BadInputCase{"TranslationWithTheColonOutOfPlace",
                     Tool::versionblock,
                     withVersionBlockArgs({"--translation", "04:9:04B0"}),
                     {"--translation \"04:9:04B0\" is not LLLL:CCCC"},
                     2},
        BadInputCase{"VersionBlockUnknownOption",
                     Tool::versionblock,
                     withVersionBlockArgs({"--frobnicate", "x"}),
                     {"unknown option --frobnicate"},
                     2},
        BadInputCase{"VersionBlockWithoutOutput",
                     Tool::versionblock,
                     {"--version", "1.2.3"},
                     {"--output is missing"},
                     2},
        fullDisk("VersionBlockWriteOnAFullDisk", Tool::versionblock, versionBlockArgs,
                 {"cannot write out.cpp: File too large"}),
    };
#ifdef KZR_MANUAL_PROGRAM
    // kzr-manual [--version TEXT] SOURCE IMAGEDIR OUTPUT
    rows.insert(
        rows.end(),
        {BadInputCase{"ManualOutputIsALinkToItsSource",
                      Tool::manual,
                      {"manual.md", "folder", "manual-link.pdf"},
                      {"cannot write manual-link.pdf", "same file as the input manual.md"}},
         fullDisk("ManualWriteOnAFullDisk", Tool::manual, {"manual.md", "folder", "out.pdf"},
                  {"cannot write out.pdf: File too large"}),
         BadInputCase{"ManualWithoutOutput",
                      Tool::manual,
                      {"--version", "1.0", "manual.md", "folder"},
                      {"OUTPUT is missing"},
                      2},
         BadInputCase{"ManualVersionWithoutItsValue",
                      Tool::manual,
                      {"manual.md", "folder", "out.pdf", "--version"},
                      {"--version needs a value"},
                      2}});
#endif
    return rows;
}

// The name generator turns each row into a test such as Tools/BadInputTest.ScrambleKeyMissing.
INSTANTIATE_TEST_SUITE_P(Tools, BadInputTest, testing::ValuesIn(badInputRows()),
                         [](const auto &row) { return std::string(row.param.name); });

// What the one argument reader must still take: hexadecimal numbers and the edges of a range.
struct GoodInputCase {
    const char *name;
    Tool tool;
    std::vector<std::string> args;
    std::string output;        // the file written
    std::string expected = {}; // its bytes; empty: only that it was written anew
};

void PrintTo(const GoodInputCase &row, std::ostream *out) {
    *out << row.name;
}

class GoodInputTest : public ToolFolderTest, public testing::WithParamInterface<GoodInputCase> {};

// The run must succeed with nothing on stderr. Without expected bytes, the only check is that the
// earlier text in the output file was replaced.
TEST_P(GoodInputTest, WritesTheOutput) {
    const GoodInputCase &row = GetParam();
    const ToolRun run =
        runProgram(programOf(row.tool), dir.path(), row.args, std::nullopt, std::nullopt, scratch);
    ASSERT_TRUE(run.exited) << "ended by a signal; stderr: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string written = test::readText(dir.file(row.output));
    if (row.expected.empty())
        EXPECT_FALSE(written.starts_with("the earlier ")) << written;
    else
        EXPECT_EQ(written, row.expected);
}

// Each row sits on an edge just inside a range the bad rows pass: 0x40 is 64, matching
// demoHexText(64); 0xA5 is 165, inside 0 to 255; 1970-01-01 and 9999-12-31 bound the accepted
// years; and 65535 is the largest version part.
INSTANTIATE_TEST_SUITE_P(
    Tools, GoodInputTest,
    testing::Values(GoodInputCase{"DemoSizeInHexadecimal",
                                  Tool::makebundle,
                                  {"--demo-hex", "out.hex", "0x40"},
                                  "out.hex",
                                  demoHexText(64)},
                    GoodInputCase{"ScrambleKeyInHexadecimal",
                                  Tool::scramble,
                                  {"description.ini", "out.dev", "0xA5"},
                                  "out.dev",
                                  scrambled("[section]\nkey = value\n", 0xA5)},
                    GoodInputCase{"DateOnTheFirstDayOfTheYears", Tool::versionblock,
                                  withVersionBlockArgs({"--date", "1970-01-01"}), "out.cpp"},
                    GoodInputCase{"DateOnTheLastDayOfTheYears", Tool::versionblock,
                                  withVersionBlockArgs({"--date", "9999-12-31"}), "out.cpp"},
                    GoodInputCase{"VersionOfTheLargestParts",
                                  Tool::versionblock,
                                  {"--output", "out.cpp", "--version", "65535.65535.65535.65535",
                                   "--translation", "0407:04E4", "--string", "Key=Value"},
                                  "out.cpp"}),
    [](const auto &row) { return std::string(row.param.name); });

// --help in every tool: the usage on stdout, nothing on stderr, exit 0, nothing written.
struct HelpCase {
    const char *name;
    Tool tool;
    std::vector<std::string> args;
};

void PrintTo(const HelpCase &row, std::ostream *out) {
    *out << row.name;
}

// No fixture files, so the folder starts empty and the test can check that --help wrote nothing.
class HelpTest : public testing::TestWithParam<HelpCase> {
protected:
    test::TempDir dir;
    test::TempDir scratch;
};

// Runs without SOURCE_DATE_EPOCH and without a file size limit.
TEST_P(HelpTest, PrintsTheUsageOnStandardOutput) {
    const HelpCase &row = GetParam();
    const ToolRun run =
        runProgram(programOf(row.tool), dir.path(), row.args, std::nullopt, std::nullopt, scratch);
    ASSERT_TRUE(run.exited) << "ended by a signal; stderr: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // For example "usage: kzr-scramble " at the start and ".\n" at the end.
    EXPECT_TRUE(run.out.starts_with("usage: " + nameOf(row.tool) + " ")) << run.out;
    EXPECT_TRUE(run.out.ends_with(".\n")) << run.out;
    EXPECT_TRUE(fs::is_empty(dir.path())) << "--help wrote a file";
}

// DemoImage and VersionBlockAfterItsOptions put --help after other arguments. The tool must still
// print only the usage and write nothing, even when an output file is already named.
std::vector<HelpCase> helpRows() {
    std::vector<HelpCase> rows{
        {"Scramble", Tool::scramble, {"--help"}},
        {"MakeBundle", Tool::makebundle, {"--help"}},
        {"DemoImage", Tool::makebundle, {"--demo-hex", "--help"}},
        {"VersionBlock", Tool::versionblock, {"--help"}},
        {"VersionBlockAfterItsOptions",
         Tool::versionblock,
         {"--output", "out.cpp", "--version", "1.2.3", "--help"}},
    };
#ifdef KZR_MANUAL_PROGRAM
    // Added only where kzr-manual is built, like its bad-input rows.
    rows.push_back({"Manual", Tool::manual, {"--help"}});
#endif
    return rows;
}

// Named by each row's name, as for the other two suites.
INSTANTIATE_TEST_SUITE_P(Tools, HelpTest, testing::ValuesIn(helpRows()),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace kzr
