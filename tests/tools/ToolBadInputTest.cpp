// The command-line tools fed bad input, run as the build runs them: each ends with one line on
// stderr that names the argument or file and the reason, a nonzero exit and no abort, and leaves
// the earlier output file as it was and nothing else behind.
#include "BundleMaker.h"
#include "TempDir.h"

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

extern char **environ;

namespace kzr {
namespace {

namespace fs = std::filesystem;

// What a tool run left: how it ended and what it printed.
struct ToolRun {
    bool exited = false; // false: ended by a signal (an abort)
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program in the folder with the arguments and SOURCE_DATE_EPOCH set as given (unset
// without one); with fileSizeLimit, no file it writes can grow beyond that (a full disk: EFBIG,
// no signal). Its stdout and stderr go to files in scratch.
ToolRun runProgram(const std::string &program, const std::string &folder,
                   const std::vector<std::string> &args,
                   const std::optional<std::string> &sourceDateEpoch,
                   std::optional<rlim_t> fileSizeLimit, const test::TempDir &scratch) {
    const std::string outPath = scratch.file("stdout"), errPath = scratch.file("stderr");
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "SOURCE_DATE_EPOCH=", 18) != 0)
            env.emplace_back(*entry);
    if (sourceDateEpoch)
        env.push_back("SOURCE_DATE_EPOCH=" + *sourceDateEpoch);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto pointers = [](std::vector<std::string> &texts) {
        std::vector<char *> list;
        for (std::string &text : texts)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char *> argvList = pointers(argv), envList = pointers(env);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        if (fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*fileSizeLimit, *fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execve(program.c_str(), argvList.data(), envList.data());
        ::_exit(127);
    }
    ToolRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    run.exited = WIFEXITED(status);
    run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
    run.out = test::readText(outPath);
    run.err = test::readText(errPath);
    return run;
}

enum class Tool { scramble, makebundle, versionblock };

const char *programOf(Tool tool) {
    switch (tool) {
    case Tool::scramble:
        return KZR_SCRAMBLE_PROGRAM;
    case Tool::makebundle:
        return KZR_MAKEBUNDLE_PROGRAM;
    case Tool::versionblock:
        return KZR_VERSIONBLOCK_PROGRAM;
    }
    return "";
}

// Room for the one line on stderr, not for the output of 4096 image bytes.
constexpr rlim_t fullDiskBytes = 1024;

struct BadInputCase {
    const char *name;
    Tool tool;
    // Run in a folder of the row's own that holds the files of BadInputTest::SetUp.
    std::vector<std::string> args;
    // The texts the one line must hold: the argument or file, and the reason.
    std::vector<std::string> mentions;
    std::optional<std::string> sourceDateEpoch = std::nullopt;
    std::optional<rlim_t> fileSizeLimit = std::nullopt;
};

void PrintTo(const BadInputCase &row, std::ostream *out) {
    *out << row.name;
}

const std::vector<std::string> versionBlockArgs = {
    "--output", "out.cpp", "--version", "1.2.3", "--description", "Tool", "--copyright", "Maker"};

std::vector<std::string> withVersionBlockArgs(std::vector<std::string> more) {
    std::vector<std::string> args = versionBlockArgs;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class BadInputTest : public testing::TestWithParam<BadInputCase> {
protected:
    void SetUp() override {
        fs::create_directory(dir.file("folder"));
        fs::create_directory_symlink("folder", dir.file("folder-link"));
        const std::string hex = demoHexText(64);
        write("good.hex", hex);
        write("large.hex", demoHexText(4096));
        write("empty.hex", "");
        // Cut inside its third line, and without its end-of-file record.
        write("cut.hex", hex.substr(0, hex.find('\n', hex.find('\n') + 1) + 9));
        write("no-end.hex", hex.substr(0, hex.rfind(":00000001FF")));
        std::string checksum = hex;
        const std::size_t secondLineEnd = hex.find('\n', hex.find('\n') + 1);
        checksum[secondLineEnd - 1] = checksum[secondLineEnd - 1] == '0' ? '1' : '0';
        write("checksum.hex", checksum);
        write("end-only.hex", ":00000001FF\n");
        std::string noise;
        for (std::uint32_t state = 7; noise.size() < 300;) {
            state = state * 1664525u + 1013904223u;
            noise.push_back(static_cast<char>(state >> 24));
        }
        write("noise.hex", noise);
        write("back\\slash.hex", hex);
        write("app.qmd", hex);
        fs::create_directory(dir.file("a"));
        fs::create_directory(dir.file("b"));
        write("a/app.hex", hex);
        write("b/app.hex", hex);
        write("description.ini", "[section]\nkey = value\n");
        for (const char *output : {"out.dev", "out.hex", "out.qfu", "out.cpp"})
            write(output, std::string("the earlier ") + output + "\n");
        for (const char *output : {"read-only.hex", "read-only.qfu"}) {
            write(output, std::string("the earlier ") + output + "\n");
            fs::permissions(dir.file(output),
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
    }

    void write(const std::string &name, const std::string &text) {
        test::writeText(dir.file(name), text);
    }

    // Every name below the folder with its bytes and mode (links as links).
    std::map<std::string, std::pair<std::string, fs::perms>> snapshot() const {
        std::map<std::string, std::pair<std::string, fs::perms>> files;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path())) {
            const fs::file_status status = entry.symlink_status();
            files[fs::relative(entry.path(), dir.path()).string()] = {
                fs::is_regular_file(status) ? test::readText(entry.path().string()) : "",
                status.permissions()};
        }
        return files;
    }

    test::TempDir dir;
    test::TempDir scratch; // the run's stdout and stderr
};

TEST_P(BadInputTest, EndsWithOneLineAndLeavesTheEarlierOutput) {
    const BadInputCase &row = GetParam();
    const auto before = snapshot();
    const ToolRun run = runProgram(programOf(row.tool), dir.path(), row.args, row.sourceDateEpoch,
                                   row.fileSizeLimit, scratch);

    ASSERT_TRUE(run.exited) << "ended by a signal; stderr: " << run.err;
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty()) << "no line on stderr; stdout: " << run.out;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n') << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string("kzr-"))) << run.err;
    for (const std::string &mention : row.mentions)
        EXPECT_NE(run.err.find(mention), std::string::npos)
            << "the line does not name \"" << mention << "\": " << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(snapshot(), before) << "the files in the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, BadInputTest,
    testing::Values(
        // kzr-scramble INPUT OUTPUT KEY
        BadInputCase{"ScrambleInputIsAFolder",
                     Tool::scramble,
                     {"folder", "out.dev", "90"},
                     {"kzr-scramble: ", "folder", "it is a folder"}},
        BadInputCase{"ScrambleInputIsALinkToAFolder",
                     Tool::scramble,
                     {"folder-link", "out.dev", "90"},
                     {"folder-link", "it is a folder"}},

        // kzr-makebundle --demo-hex FILE SIZE
        BadInputCase{"DemoSizeIsNoNumber",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "abc"},
                     {"kzr-makebundle: ", "SIZE", "abc", "not a number"}},
        BadInputCase{"DemoSizePast64Bits",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "99999999999999999999"},
                     {"SIZE", "99999999999999999999", "outside 1 to 65536"}},
        BadInputCase{"DemoSizeThatCutTo32BitsIsZero",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "4294967296"},
                     {"SIZE", "4294967296", "outside 1 to 65536"}},
        BadInputCase{"DemoSizeTooLargeForMemory",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "4294967295"},
                     {"SIZE", "4294967295", "outside 1 to 65536"}},
        BadInputCase{"DemoSizeNegative",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "-1"},
                     {"SIZE", "-1", "outside 1 to 65536"}},
        BadInputCase{"DemoSizeZero",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "0"},
                     {"SIZE", "0", "outside 1 to 65536"}},
        BadInputCase{"DemoSizePast16BitAddresses",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "65537"},
                     {"SIZE", "65537", "outside 1 to 65536"}},
        BadInputCase{"DemoWriteOnAFullDisk",
                     Tool::makebundle,
                     {"--demo-hex", "out.hex", "4096"},
                     {"cannot write", "out.hex", "File too large"},
                     std::nullopt,
                     fullDiskBytes},
        BadInputCase{"DemoWriteOverAReadOnlyFile",
                     Tool::makebundle,
                     {"--demo-hex", "read-only.hex", "16"},
                     {"cannot write", "read-only.hex", "Permission denied"}},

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
                     {"--method", "../../evil", "path separator"}},
        BadInputCase{"MethodNameEmpty",
                     Tool::makebundle,
                     {"--method", "", "out.qfu", "good.hex"},
                     {"--method", "may not be empty"}},
        BadInputCase{"VersionThatADescriptorLineCannotHold",
                     Tool::makebundle,
                     {"--version", "2.0=3", "out.qfu", "good.hex"},
                     {"--version", "2.0=3", "may not hold '='"}},
        BadInputCase{"BundleWriteOverAReadOnlyFile",
                     Tool::makebundle,
                     {"read-only.qfu", "good.hex"},
                     {"read-only.qfu", "Permission denied"}},
        BadInputCase{"BundleWriteOnAFullDisk",
                     Tool::makebundle,
                     {"out.qfu", "large.hex"},
                     {"out.qfu", "File too large"},
                     std::nullopt,
                     fullDiskBytes},

        // kzr-versionblock --output FILE ... with SOURCE_DATE_EPOCH or --date
        BadInputCase{"EpochIsNoNumber",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"kzr-versionblock: ", "SOURCE_DATE_EPOCH", "abc", "not a number"},
                     "abc"},
        BadInputCase{
            "EpochPast64Bits",
            Tool::versionblock,
            versionBlockArgs,
            {"SOURCE_DATE_EPOCH", "99999999999999999999", "outside the years 1970 to 9999"},
            "99999999999999999999"},
        BadInputCase{"EpochFarBefore1970",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "-35539113599999999", "outside the years 1970 to 9999"},
                     "-35539113599999999"},
        BadInputCase{"EpochJustBefore1970",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "-1", "outside the years 1970 to 9999"},
                     "-1"},
        BadInputCase{"EpochInTheYear10000",
                     Tool::versionblock,
                     versionBlockArgs,
                     {"SOURCE_DATE_EPOCH", "253402300800", "outside the years 1970 to 9999"},
                     "253402300800"},
        BadInputCase{"DateThatIsNoDay",
                     Tool::versionblock,
                     withVersionBlockArgs({"--date", "2023-02-29"}),
                     {"--date", "2023-02-29", "not a date"}}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace kzr
