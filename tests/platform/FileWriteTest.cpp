#include "platform/FileWrite.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kzr {
namespace {

using test::readText;
using test::TempDir;

std::ptrdiff_t entriesIn(const std::string &folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
}

mode_t processUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

const std::string earlier(4096, 'e');
const std::string longer(64 * 1024, 'n');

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
        result = replaceFile(path, std::string_view(longer));
    }
    EXPECT_FALSE(result);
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

TEST(FileWrite, ReplacesTheWholeFileAndMakesANewOneWithTheUmaskMode) {
    TempDir dir;
    const std::string path = dir.file("out.hex");
    ASSERT_TRUE(replaceFile(path, std::string_view(longer)));
    struct stat made {};
    ASSERT_EQ(::stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666 & ~processUmask());
    ASSERT_TRUE(replaceFile(path, std::string_view("short")));
    EXPECT_EQ(readText(path), "short"); // nothing of the longer text left behind
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(FileWrite, TargetsThatAreNotReplaced) {
    TempDir dir;
    const std::string readOnly = dir.write("read-only.qel", earlier);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    std::filesystem::create_directory(dir.file("folder.qel"));
    for (const std::string &path : {readOnly, dir.file("folder.qel"), dir.file("none/x.qel")}) {
        const FileWriteResult result = replaceFile(path, std::string_view("new"));
        EXPECT_FALSE(result) << path;
        EXPECT_FALSE(result.started) << path; // nothing was begun
    }
    EXPECT_EQ(readText(readOnly), earlier);
    EXPECT_EQ(entriesIn(dir.path()), 2);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

TEST(FileWrite, OwnerThatCannotBeKeptLeavesTheFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner and then become a user";
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string path = dir.write("settings.ini", earlier);
    ASSERT_EQ(::chown(path.c_str(), 5678, 5678), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0); // the user may write it, not give it away

    // The user 1234 of group 4321 writes it: its owner would become 1234.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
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
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

} // namespace
} // namespace kzr
