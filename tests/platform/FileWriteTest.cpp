/*
 * replaceFile writes new content through a temporary file in the folder of the file it ends at, so
 * a failure part way leaves any earlier file byte for byte and leaves no temporary behind. Its
 * result converts to success and also says whether writing had started and which error stopped it.
 * A file-size limit makes writes fail in the middle. Forked children run the cases that need a
 * changed signal setting, size limit or user, so the parent process stays as it was. A new file
 * gets the mode the umask allows, an existing one keeps its mode, and symbolic links stay in
 * place.
 */
#include "platform/FileWrite.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kzr {
namespace {

using test::readText;
using test::TempDir;

// Counts the direct entries of a folder; a leftover temporary file raises it by one.
std::ptrdiff_t entriesIn(const std::string &folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

// The umask can only be read by setting it, so it is set to 0 and put straight back.
mode_t processUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The earlier file fits under the 8192-byte limit used below; the longer text of 64 KiB does not.
const std::string earlier(4096, 'e');
const std::string longer(64 * 1024, 'n');

// earlierFile chooses whether a file exists before the save.
struct PartWayCase {
    const char *name;
    bool earlierFile;
};

void PrintTo(const PartWayCase &row, std::ostream *out) {
    *out << row.name;
}

class FileWritePartWay : public testing::TestWithParam<PartWayCase> {};

TEST_P(FileWritePartWay, LeavesTheEarlierFileByteForByteAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("log.qel");
    if (GetParam().earlierFile)
        test::writeText(path, earlier);
    FileWriteResult result;
    {
        const test::FileSizeLimit fullDisk(8192); // the new text needs 64 KiB
        // The limit ends with the block, before the checks read the folder.
        result = replaceFile(path, std::string_view(longer));
    }
    EXPECT_FALSE(result);
    // The failure came after writing had begun, which is the case a temporary file has to cover.
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.error, std::errc::file_too_large);
    if (GetParam().earlierFile) {
        EXPECT_EQ(readText(path), earlier);
        EXPECT_EQ(entriesIn(dir.path()), 1);
    } else {
        EXPECT_EQ(entriesIn(dir.path()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FileWrite, FileWritePartWay,
                         testing::Values(PartWayCase{"OverAnEarlierFile", true},
                                         PartWayCase{"NewFile", false}),
                         [](const testing::TestParamInfo<PartWayCase> &row) {
                             return std::string(row.param.name);
                         });

// A program started under `ulimit -f` as a shell starts it: SIGXFSZ ends the process unless
// the program ignores it, as every program of the tool does first.
TEST(FileWrite, FileSizeLimitOfAShellIsAFailedWriteOnceTheSignalIsIgnored) {
    TempDir dir;
    const std::string path = dir.write("log.qel", earlier);
    // The child changes its own signal setting and size limit, so the parent is untouched; _exit
    // leaves without running exit handlers or flushing stdio buffers copied from the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action for SIGXFSZ ends the process, as in a program a shell starts under a
        // size limit.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        const rlimit limit{8192, 8192}; // the new text needs 64 KiB
        if (::sigaction(SIGXFSZ, &byDefault, nullptr) != 0 ||
            ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        // With the signal ignored, the oversized write fails with an error that replaceFile
        // reports instead of ending the process.
        ignoreFileSizeSignal();
        const FileWriteResult result = replaceFile(path, std::string_view(longer));
        ::_exit(!result && result.error == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Not having exited normally means a signal ended the child, for example SIGXFSZ if it was not
    // ignored.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written or another failure, 2: no limit set";
    EXPECT_EQ(readText(path), earlier);
    EXPECT_EQ(entriesIn(dir.path()), 1) << "the temporary file stayed";
}

TEST(FileWrite, ReplacesTheWholeFileAndMakesANewOneWithTheUmaskMode) {
    TempDir dir;
    const std::string path = dir.file("out.hex");
    ASSERT_TRUE(replaceFile(path, std::string_view(longer)));
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    // A new file gets 0666 without the umask bits: with a umask of 022 that is 0644.
    EXPECT_EQ(made.st_mode & 07777, 0666 & ~processUmask());
    ASSERT_TRUE(replaceFile(path, std::string_view("short")));
    // The shorter text replaces the whole file, so nothing of the 64 KiB text is left.
    EXPECT_EQ(readText(path), "short"); // nothing of the longer text left behind
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(FileWrite, TargetsThatAreNotReplaced) {
    TempDir dir;
    const std::string readOnly = dir.write("read-only.qel", earlier);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    std::filesystem::create_directory(dir.file("folder.qel"));
    // A read-only file, a folder and a path inside a missing folder: each is refused before any
    // writing starts.
    for (const std::string &path : {readOnly, dir.file("folder.qel"), dir.file("none/x.qel")}) {
        const FileWriteResult result = replaceFile(path, std::string_view("new"));
        EXPECT_FALSE(result) << path;
        EXPECT_FALSE(result.started) << path; // nothing was begun
    }
    EXPECT_EQ(readText(readOnly), earlier);
    // Only the read-only file and the folder remain, with no temporary file beside them.
    EXPECT_EQ(entriesIn(dir.path()), 2);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// A save through symbolic links: the links stay, the file at their end takes the bytes.
struct LinkCase {
    // name labels the case in output and in the generated test name.
    const char *name;
    // Links made in this order: where each lies and what it names (a name that begins with
    // '/' is taken below the test's folder, as an absolute link).
    std::vector<std::pair<const char *, const char *>> links;
    const char *target; // the file the links end at
    bool targetExists;  // it holds earlier bytes (with mode 0640) before the save
};

void PrintTo(const LinkCase &row, std::ostream *out) {
    *out << row.name;
}

class FileWriteThroughLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(FileWriteThroughLinks, KeepsTheLinksAndWritesTheFileAtTheirEnd) {
    const LinkCase &row = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("shared"));
    const std::string target = dir.file(row.target);
    if (row.targetExists) {
        test::writeText(target, earlier);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    }
    // A name beginning with '/' becomes absolute below the temporary folder; others stay relative
    // and resolve from the folder of the link.
    const auto named = [&](const char *text) {
        return text[0] == '/' ? dir.path() + text : std::string(text);
    };
    for (const auto &[link, names] : row.links)
        std::filesystem::create_symlink(named(names), dir.file(link));

    const std::string saved = dir.file(row.links.front().first);
    // The save goes through the first link made, the one the user would open.
    const FileWriteResult result = replaceFile(saved, std::string_view("new"));
    ASSERT_TRUE(result) << result.error.message();

    for (const auto &[link, names] : row.links) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
        EXPECT_EQ(std::filesystem::read_symlink(dir.file(link)).string(), named(names)) << link;
    }
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(readText(saved), "new");
    struct stat made {};
    ASSERT_EQ(::stat(target.c_str(), &made), 0);
    // An existing target keeps its 0640; a new one gets the umask mode.
    EXPECT_EQ(made.st_mode & 07777, row.targetExists ? 0640u : 0666 & ~processUmask());
    // The temporary file went into the target's folder, and is gone.
    const std::ptrdiff_t linksInShared =
        std::count_if(row.links.begin(), row.links.end(), [](const auto &link) {
            return std::string_view(link.first).starts_with("shared/");
        });
    // The shared folder holds its own links and the target, so any further entry would be a
    // temporary file left behind.
    EXPECT_EQ(entriesIn(dir.file("shared")), linksInShared + 1);
}

// In the chain, work/log.qel names ../shared/current.qel, which names log-2.qel in its own folder,
// so the bytes land in shared/log-2.qel.
INSTANTIATE_TEST_SUITE_P(
    FileWrite, FileWriteThroughLinks,
    testing::Values(
        LinkCase{
            "LinkToAnExistingFile", {{"work/log.qel", "/shared/log.qel"}}, "shared/log.qel", true},
        LinkCase{"LinkToAFileNotYetThere",
                 {{"work/log.qel", "/shared/log.qel"}},
                 "shared/log.qel",
                 false},
        LinkCase{"RelativeLinkToAFileNotYetThere",
                 {{"work/log.qel", "../shared/log.qel"}},
                 "shared/log.qel",
                 false},
        LinkCase{"ChainOfLinks",
                 {{"work/log.qel", "../shared/current.qel"}, {"shared/current.qel", "log-2.qel"}},
                 "shared/log-2.qel",
                 true}),
    [](const testing::TestParamInfo<LinkCase> &row) { return std::string(row.param.name); });

// a and b name each other and self names itself, so none of the three ever ends at a file.
TEST(FileWrite, LinksInALoopFailAtOnceAndChangeNothing) {
    TempDir dir;
    std::filesystem::create_symlink("b.qel", dir.file("a.qel"));
    std::filesystem::create_symlink("a.qel", dir.file("b.qel"));
    std::filesystem::create_symlink("self.qel", dir.file("self.qel"));
    for (const char *name : {"a.qel", "self.qel"}) {
        const FileWriteResult result = replaceFile(dir.file(name), std::string_view("new"));
        EXPECT_FALSE(result) << name;
        // The loop is found before any writing starts, and no link is changed.
        EXPECT_EQ(result.error, std::errc::too_many_symbolic_link_levels) << name;
        EXPECT_FALSE(result.started) << name;
    }
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("a.qel")), "b.qel");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("b.qel")), "a.qel");
    EXPECT_EQ(entriesIn(dir.path()), 3);
}

TEST(FileWrite, OwnerThatCannotBeKeptLeavesTheFile) {
    // Only root can give the file to another owner and then become a user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner and then become a user";
    TempDir dir;
    // The folder is opened to everyone so that user 1234 could create a temporary file in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string path = dir.write("settings.ini", earlier);
    ASSERT_EQ(::chown(path.c_str(), 5678, 5678), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0); // the user may write it, not give it away

    // The user 1234 of group 4321 writes it: its owner would become 1234.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is set before the user, because once root is given up setgid would be refused.
        if (::setgid(4321) != 0 || ::setuid(1234) != 0)
            ::_exit(2);
        const FileWriteResult result = replaceFile(path, std::string_view("new"));
        ::_exit(!result && result.error == std::errc::operation_not_permitted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced or another failure, 2: no user change";
    EXPECT_EQ(readText(path), earlier);
    struct stat kept {};
    ASSERT_EQ(::stat(path.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_uid, 5678u);
    // Content, owner and the folder's single entry are all as before.
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

} // namespace
} // namespace kzr
