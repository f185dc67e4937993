/*
 * Tests SettingsFile, which loads an INI file for case-insensitive lookup and writes single values
 * back. store is expected to edit the text in place: it changes or adds one line and keeps every
 * other byte, line ending, permission, owner and symbolic link. When the file cannot be read,
 * cannot be written completely or could not be read back after the edit, store must leave it
 * untouched. The new value is still held in memory for the session. Files live in a TempDir, and
 * FileSizeLimit caps how large a written file may grow.
 */
#include "platform/SettingsFile.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kzr {
namespace {

using test::readText;
using test::TempDir;

// The settings file as shipped: the comment at the end of [ports] is one SimpleIni's own writer
// would drop.
constexpr const char *shipped = "[device]\n"
                                "; the code that unlocks a sensor's memory\n"
                                "accesscode = 0x4B5A5201\n"
                                "\n"
                                "[ports]\n"
                                "; COMn = device path, e.g. COM3 = /dev/ttyUSB0\n";

TEST(SettingsFile, ReadsValuesWithoutRegardToCaseOfNames) {
    TempDir dir;
    // Section and key names in the file differ in case from the queries. A key that is missing
    // from the section, or is not in the file at all, gives nullopt.
    const auto path = dir.write("settings.ini", "[lastSession]\nLanguage = de\n[PORTS]\ncom3=/x\n");
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.value("lastsession", "language"), "de");
    EXPECT_EQ(settings.value("ports", "COM3"), "/x");
    EXPECT_EQ(settings.value("ports", "COM4"), std::nullopt);
    EXPECT_EQ(settings.value("device", "accesscode"), std::nullopt);
}

// With COM1 on two lines the later one wins, the same line that store changes in
// RepeatedKeyItsLastLineChanges.
TEST(SettingsFile, RepeatedKeyReadsItsLastLine) {
    TempDir dir;
    SettingsFile settings(dir.write("settings.ini", "[ports]\nCOM1=/a\nCOM1=/b\n"));
    ASSERT_TRUE(settings.load());
    EXPECT_EQ(settings.value("ports", "COM1"), "/b");
}

TEST(SettingsFile, MissingOrUnreadableFileDoesNotLoad) {
    TempDir dir;
    SettingsFile missing(dir.file("settings.ini"));
    EXPECT_FALSE(missing.load());
    EXPECT_EQ(missing.value("lastSession", "language"), std::nullopt);

    // A directory with the file's name exists, but it cannot be read as a file, so load fails.
    std::filesystem::create_directory(dir.file("folder.ini"));
    SettingsFile folder(dir.file("folder.ini"));
    EXPECT_FALSE(folder.load());
}

// One row of the store table: the file text before storing lastSession/language = de, and the
// exact text expected afterwards.
struct StoreCase {
    const char *name;
    std::string before;
    std::string after;
};

class SettingsFileStore : public testing::TestWithParam<StoreCase> {};

// Storing the language changes that one value and keeps every other byte of the file.
TEST_P(SettingsFileStore, ChangesOnlyTheValue) {
    TempDir dir;
    const auto path = dir.write("settings.ini", GetParam().before);
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    ASSERT_TRUE(settings.store("lastSession", "language", "de"));
    EXPECT_EQ(readText(path), GetParam().after);
    EXPECT_EQ(settings.value("lastsession", "language"), "de");

    // A fresh SettingsFile reads the written file back, so the edit must be valid INI and not
    // merely held in memory.
    SettingsFile again(path);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.value("lastsession", "language"), "de");
}

// A new section is appended after one blank line, with no blank line in an empty file. An existing
// key keeps its spacing, and only the text after = changes. A new key goes right below its section
// header. A missing final line end is added before the new section. CR LF files get CR LF on every
// added line. Only the last of two matching sections changes. Lines that are not INI stay as they
// are, and a commented-out key does not count as the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileStore,
    testing::Values(
        StoreCase{"ShippedFileGetsANewSection", shipped,
                  std::string(shipped) + "\n[lastSession]\nlanguage = de\n"},
        StoreCase{"EmptyFile", "", "[lastSession]\nlanguage = de\n"},
        StoreCase{"ValueReplacedSpacingKept", "[ports]\nCOM1=/a\n[LASTSESSION]\nLanguage  =en\n",
                  "[ports]\nCOM1=/a\n[LASTSESSION]\nLanguage  =de\n"},
        StoreCase{"KeyAddedBelowTheHeader", "[lastSession]\nother=1\n[ports]\n",
                  "[lastSession]\nlanguage = de\nother=1\n[ports]\n"},
        StoreCase{"HeaderOnLastLineWithoutLineEnd", "[lastSession]",
                  "[lastSession]\nlanguage = de\n"},
        StoreCase{"NoLineEndAtTheEnd", "[ports]\nCOM1=/a",
                  "[ports]\nCOM1=/a\n\n[lastSession]\nlanguage = de\n"},
        StoreCase{"CarriageReturnLineEnds", "[lastSession]\r\nlanguage=en\r\n[ports]\r\n",
                  "[lastSession]\r\nlanguage=de\r\n[ports]\r\n"},
        StoreCase{"CarriageReturnLineEndsForANewSection", "[ports]\r\nCOM1=/a\r\n",
                  "[ports]\r\nCOM1=/a\r\n\r\n[lastSession]\r\nlanguage = de\r\n"},
        StoreCase{"RepeatedKeyItsLastLineChanges",
                  "[lastSession]\nlanguage=en\n[lastSession]\nlanguage=jp\n",
                  "[lastSession]\nlanguage=en\n[lastSession]\nlanguage=de\n"},
        StoreCase{"SameKeyInAnotherSectionUntouched", "[ports]\nlanguage=x\n",
                  "[ports]\nlanguage=x\n\n[lastSession]\nlanguage = de\n"},
        StoreCase{"LinesThatAreNoIniKept", "junk line\n[broken\n=\n[lastSession]\n; c\n",
                  "junk line\n[broken\n=\n[lastSession]\nlanguage = de\n; c\n"},
        StoreCase{"CommentedOutKeyIsNoKey", "[lastSession]\n;language=en\n",
                  "[lastSession]\nlanguage = de\n;language=en\n"}),
    [](const testing::TestParamInfo<StoreCase> &row) { return std::string(row.param.name); });

// A file that does not exist fails to load, yet store creates it holding only the new section,
// without a leading blank line.
TEST(SettingsFile, MissingFileIsCreated) {
    TempDir dir;
    const auto path = dir.file("settings.ini");
    SettingsFile settings(path);
    EXPECT_FALSE(settings.load());
    EXPECT_TRUE(settings.store("lastSession", "language", "en"));
    EXPECT_EQ(readText(path), "[lastSession]\nlanguage = en\n");
}

// store does not create the missing folder, yet value afterwards returns what was stored, so the
// setting lasts for the session.
TEST(SettingsFile, MissingFolderWritesNothingButHoldsTheValue) {
    TempDir dir;
    SettingsFile settings(dir.file("config/settings.ini"));
    EXPECT_FALSE(settings.load());
    EXPECT_FALSE(settings.store("lastSession", "language", "de"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("config")));
    EXPECT_EQ(settings.value("lastSession", "language"), "de");
}

// The file is readable but not writable for owner and group. store fails and the bytes stay as
// shipped, while the in-memory value is still updated.
TEST(SettingsFile, ReadOnlyFileIsLeftAsItIs) {
    TempDir dir;
    const auto path = dir.write("settings.ini", shipped);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read);
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    EXPECT_FALSE(settings.store("lastSession", "language", "de"));
    EXPECT_EQ(readText(path), shipped);
    EXPECT_EQ(settings.value("lastSession", "language"), "de");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// With write-only permission load fails. store must then refuse, because writing would replace
// contents it was never able to read.
TEST(SettingsFile, FileThatCannotBeReadIsNeverOverwritten) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without read permission";
    TempDir dir;
    const auto path = dir.write("settings.ini", shipped);
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    SettingsFile settings(path);
    EXPECT_FALSE(settings.load());
    EXPECT_FALSE(settings.store("lastSession", "language", "en"));
    // Read permission is given back before readText, which could not check the bytes without it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    EXPECT_EQ(readText(path), shipped);
}

// A directory in place of the file must survive store together with its contents.
TEST(SettingsFile, FolderInPlaceOfTheFileIsLeftAlone) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("settings.ini/inner"));
    SettingsFile settings(dir.file("settings.ini"));
    EXPECT_FALSE(settings.load());
    EXPECT_FALSE(settings.store("lastSession", "language", "en"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("settings.ini/inner")));
}

TEST(SettingsFile, TextWithNulByteIsNotWritten) {
    // SimpleIni reads up to the NUL only: a value written after it would not read back.
    TempDir dir;
    // The explicit length of 25 keeps the embedded NUL and the garbage after it in the string: 8 +
    // 8 + 1 + 8 bytes.
    const std::string text("[ports]\nCOM1=/a\n\0garbage\n", 25);
    const auto path = dir.file("settings.ini");
    test::writeText(path, text);
    SettingsFile settings(path);
    // load succeeds and COM1 is read. store must refuse and leave the file byte for byte as it
    // was, while the session still sees the new value.
    ASSERT_TRUE(settings.load());
    EXPECT_FALSE(settings.store("lastSession", "language", "de"));
    EXPECT_EQ(readText(path), text);
    EXPECT_EQ(settings.value("lastSession", "language"), "de");
    EXPECT_EQ(settings.value("ports", "COM1"), "/a");
}

TEST(SettingsFile, BinaryBytesWithoutNulAreKept) {
    TempDir dir;
    // Bytes that are not valid text, as long as none is NUL, do not stop store. The new section is
    // appended after them.
    const std::string text = "\xff\xfe\x01 binary \x80\x81\n[ports]\nCOM1=/a\n";
    const auto path = dir.write("settings.ini", text);
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(settings.store("lastSession", "language", "de"));
    EXPECT_EQ(readText(path), text + "\n[lastSession]\nlanguage = de\n");
}

// The file is reached through a symbolic link. store must write into the target, keep the link a
// link, keep the target's 0640 mode (owner read and write, group read), and leave exactly one
// entry in the target's folder.
TEST(SettingsFile, PermissionsAndSymbolicLinkKept) {
    TempDir dir;
    const auto target = dir.write("real/settings.ini", "[ports]\n");
    std::filesystem::permissions(target, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    const auto link = dir.file("settings.ini");
    std::filesystem::create_symlink(target, link);
    SettingsFile settings(link);
    ASSERT_TRUE(settings.load());
    ASSERT_TRUE(settings.store("lastSession", "language", "de"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(target), "[ports]\n\n[lastSession]\nlanguage = de\n");
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")),
                            std::filesystem::directory_iterator()),
              1);
}

// A 16-byte size cap makes writing the longer new text fail part way. The original file must stay
// whole, and no other file may remain in the folder.
TEST(SettingsFile, StoreThatFailsPartWayLeavesTheFile) {
    TempDir dir;
    const auto path = dir.write("settings.ini", shipped);
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    {
        const test::FileSizeLimit fullDisk(16); // the new text is longer
        EXPECT_FALSE(settings.store("lastSession", "language", "de"));
    }
    // The limit object only lives inside the braces, so the read and the folder count run after it
    // is gone.
    EXPECT_EQ(readText(path), shipped);
    EXPECT_EQ(settings.value("lastSession", "language"), "de"); // for the session
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A shared installation: the service group reads the file, and a language choice by one
// technician must not take it away from the others.
struct KeptCase {
    const char *name;
    uid_t owner; // 0: the one who writes
    gid_t group;
    // The permission bits the file is given before store, and must still have after it; they are
    // compared with st_mode masked to 07777.
    mode_t mode;
};

void PrintTo(const KeptCase &row, std::ostream *out) {
    *out << row.name;
}

class SettingsFileKeeps : public testing::TestWithParam<KeptCase> {};

TEST_P(SettingsFileKeeps, OwnerGroupAndModeOfTheFile) {
    const KeptCase &row = GetParam();
    // Giving the file a foreign owner needs chown as root, so only that row is skipped for other
    // users.
    if (row.owner != 0 && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    TempDir dir;
    const auto path = dir.write("settings.ini", shipped);
    // Owner 0 in a row stands for the process's own effective user and group, which chown accepts
    // without root.
    const uid_t owner = row.owner != 0 ? row.owner : ::geteuid();
    const gid_t group = row.owner != 0 ? row.group : ::getegid();
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);

    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    ASSERT_TRUE(settings.store("lastSession", "language", "de"));
    EXPECT_EQ(readText(path), std::string(shipped) + "\n[lastSession]\nlanguage = de\n");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_gid, group);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(after.st_mode & 07777, row.mode);
}

// Mode 0640 with another owner and group, and 0604 with the writing user: store must carry each
// combination over to the written file.
INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsFileKeeps,
                         testing::Values(KeptCase{"AnotherOwnerAndGroup", 1234, 4321, 0640},
                                         KeptCase{"AnotherMode", 0, 0, 0604}),
                         [](const testing::TestParamInfo<KeptCase> &row) {
                             return std::string(row.param.name);
                         });

// The COM7 lines go from both [ports] and [PORTS], since sections match without regard to case.
// The comment, COM8 and COM7 under lastSession stay.
TEST(SettingsFile, RemoveTakesEveryLineOfTheKeyAndNothingElse) {
    TempDir dir;
    const std::string text = "[ports]\nCOM7 = /dev/pts/3\n; kept\nCOM8=/dev/pts/4\n"
                             "[lastSession]\nCOM7=x\n[PORTS]\ncom7=/dev/pts/9\n";
    const auto path = dir.write("settings.ini", text);
    SettingsFile settings(path);
    ASSERT_TRUE(settings.load());
    EXPECT_TRUE(settings.remove("ports", "COM7"));
    EXPECT_EQ(readText(path), "[ports]\n; kept\nCOM8=/dev/pts/4\n[lastSession]\nCOM7=x\n[PORTS]\n");
    EXPECT_EQ(settings.value("ports", "COM7"), std::nullopt);

    // Nothing to remove: the file is not written again.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // The file is now read-only, so remove can report success only because it finds nothing to
    // change and does not write.
    EXPECT_TRUE(settings.remove("ports", "COM7"));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace
} // namespace kzr
