/*
 * Tests FirmwareBundle, which writes firmware images and text methods into a ZIP archive and reads
 * them back into the shared lists bundleImages and bundleTexts and the value bundleVersion.
 * Fixture tests write a bundle with writeBundle and read it with load, which reads methods before
 * images, the order the update sequence uses. resetBundleLists empties the shared state before and
 * after each fixture test, so no test sees another's entries. Other archives come from a Python
 * helper script or the zip program, and some are XORed with bundleKey to form .qfu files. Helpers
 * patch raw ZIP header fields to fake damaged or oversized members.
 */
#include "sensor/bundle/FirmwareBundle.h"

#include "DiagnosticCapture.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kzr {
namespace {

using test::readBytes;
using test::TempDir;
using test::writeBytes;

// Copies the characters byte for byte so that text content can be compared with image bytes; an
// empty view gives an empty vector.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// An empty image gives an empty vector without forming a range from data(); otherwise the copy
// covers exactly size() bytes from data().
std::vector<std::uint8_t> bytesOf(const BundleImage &image) {
    return image.size() == 0 ? std::vector<std::uint8_t>{}
                             : std::vector<std::uint8_t>(image.data(), image.data() + image.size());
}

// The same seed always gives the same bytes, because std::mt19937 is fully specified. Each byte
// keeps the low eight bits of one 32-bit draw. Such data barely compresses, and the cap tests rely
// on that.
std::vector<std::uint8_t> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto &byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Only the name and the bytes are set; every other descriptor field keeps its default.
BundleImage makeImage(std::string name, std::vector<std::uint8_t> bytes) {
    BundleImage image;
    image.name = std::move(name);
    image.setBytes(std::move(bytes));
    return image;
}

// Compares every descriptor field and then the bytes. SCOPED_TRACE tags each failure with the
// expected name, so a failing entry in a list can be told apart from the others.
void expectSameImage(const BundleImage &actual, const BundleImage &expected) {
    SCOPED_TRACE("image " + expected.name);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.location, expected.location);
    EXPECT_EQ(actual.startaddress, expected.startaddress);
    EXPECT_EQ(actual.endaddress, expected.endaddress);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.device, expected.device);
    EXPECT_EQ(actual.ui, expected.ui);
    EXPECT_EQ(bytesOf(actual), bytesOf(expected));
}

// Applying the same key twice gives back the input, which is how the tests scramble and unscramble
// .qfu bytes.
std::vector<std::uint8_t> xored(std::vector<std::uint8_t> bytes, std::uint8_t key) {
    for (auto &byte : bytes) {
        byte ^= key;
    }
    return bytes;
}

// Quotes text for a POSIX shell. Each embedded single quote becomes '\'' (close, escaped quote,
// reopen), so it's turns into 'it'\''s'.
std::string shellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// command -v exits with 0 only when the shell can resolve the name; all of its output is
// discarded.
bool commandAvailable(const std::string &command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Reads the little-endian 16- or 32-bit field at the offset.
std::uint32_t field(const std::vector<std::uint8_t> &bytes, std::size_t at, int width) {
    // Builds the value from the highest byte down, so the bytes 50 4B 03 04 at the offset give
    // 0x04034b50. bytes.at throws on a read past the end instead of reading out of bounds.
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Writes the least significant byte first, the same order field reads; 16 becomes 10 00 00 00.
void setField32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Offset of the record with the signature whose name field (at nameAt, length at nameAt - 4)
// is the member's name.
std::size_t findRecord(const std::vector<std::uint8_t> &bytes, std::uint32_t signature,
                       std::size_t nameLengthAt, std::size_t nameAt, const std::string &name) {
    // Tries every offset; the bound keeps the name bytes inside the buffer. A match needs the
    // signature, a 16-bit name length equal to name.size() and the name itself. The signature is
    // what tells a member's local record from its central record.
    for (std::size_t at = 0; at + nameAt + name.size() <= bytes.size(); ++at) {
        if (field(bytes, at, 4) == signature && field(bytes, at + nameLengthAt, 2) == name.size() &&
            std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + nameAt),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + nameAt + name.size())) ==
                name) {
            return at;
        }
    }
    // A non-fatal failure is recorded and 0 is returned, so the test goes on and reports the
    // failure at the end.
    ADD_FAILURE() << "no record for " << name;
    return 0;
}

std::size_t localHeader(const std::vector<std::uint8_t> &zip, const std::string &name) {
    // ZIP local file header: signature 0x04034b50, name length at offset 26, name at offset 30.
    return findRecord(zip, 0x04034b50, 26, 30, name);
}

std::size_t centralHeader(const std::vector<std::uint8_t> &zip, const std::string &name) {
    // ZIP central directory record: signature 0x02014b50, name length at offset 28, name at offset
    // 46.
    return findRecord(zip, 0x02014b50, 28, 46, name);
}

std::size_t memberDataOffset(const std::vector<std::uint8_t> &zip, const std::string &name) {
    const std::size_t at = localHeader(zip, name);
    // Data follows the 30-byte fixed header, the name (length at 26) and the extra field (length
    // at 28). A header at 100 with a 7-byte name and no extra field puts the data at 137.
    return at + 30 + field(zip, at + 26, 2) + field(zip, at + 28, 2);
}

// One member for the Python helper: its archive name, its content, and whether it is stored
// instead of deflated.
struct Member {
    std::string name;
    std::string content;
    bool stored = false;
};

// The bundle lists are shared state, not fixture members, so they are emptied on both sides of
// every test.
class FirmwareBundleTest : public ::testing::Test {
protected:
    void SetUp() override { resetBundleLists(); }
    void TearDown() override { resetBundleLists(); }

    static void resetBundleLists() {
        bundleImages.clear();
        bundleTexts.clear();
        bundleVersion = 0;
    }

    // Writes a bundle with our writer; fails the test when the writer reports a failure.
    std::string writeBundle(const std::vector<BundleImage> &images,
                            const std::vector<BundleText> &methods, const std::string &fileName) {
        // A separate writer leaves the fixture's reader untouched. Each result is folded in as
        // call && ok, so every later call still runs after a failure. The result of addImage is
        // not used; a lost image shows up only in finish's result.
        FirmwareBundle writer;
        test::DiagnosticCapture captured;
        bool ok = writer.beginWrite();
        for (const auto &image : images) {
            writer.addImage(image);
        }
        for (const auto &method : methods) {
            ok = writer.addTextMember(method) && ok;
        }
        // Scrambling follows the file name, so a .qfu name gives an XORed file.
        ok = writer.finish(fileName, dir.path(), bundlePathIsScrambled(fileName)) && ok;
        // Any diagnostic output fails the test, just as a false ok does.
        EXPECT_EQ(captured.takeOut(), "");
        EXPECT_TRUE(ok);
        return dir.file(fileName);
    }

    // Opens, then reads methods and images as the update sequence does.
    std::int32_t load(const std::string &path) {
        // open returns the format version or a negative status. Reading goes on only for 0 through
        // supportedBundleVersion, and readImages runs only after readTextMembers succeeds.
        const std::int32_t result = bundle.open(path);
        if (result >= 0 && result <= supportedBundleVersion && bundle.readTextMembers()) {
            bundle.readImages();
        }
        return result;
    }

    TempDir dir;
    FirmwareBundle bundle;
};

// Archives made by Python's zip writer, so the reader is not only tested against our writer.
class ForeignZipTest : public FirmwareBundleTest {
protected:
    void SetUp() override {
        FirmwareBundleTest::SetUp();
        // KZR_PYTHON is empty when no interpreter was found, and then the test is skipped instead
        // of failed.
        if (std::string_view(KZR_PYTHON).empty()) {
            GTEST_SKIP() << "python3 is not installed";
        }
    }

    // The helper gets the output path, then one --stored or --deflated flag, name and content file
    // per member, in list order. Each content is written to its own file, so arbitrary bytes never
    // pass through the command line. A nonzero exit fails the test, but the output file is still
    // read.
    std::vector<std::uint8_t> pythonZip(const std::vector<Member> &members) {
        const std::string out = dir.file("python.zip");
        std::string command = shellQuoted(KZR_PYTHON) + " " +
                              shellQuoted(KZR_BUNDLE_TESTDATA "/make_zip.py") + " " +
                              shellQuoted(out);
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string content = dir.file("content" + std::to_string(i));
            test::writeText(content, members[i].content);
            command += members[i].stored ? " --stored " : " --deflated ";
            command += shellQuoted(members[i].name) + " " + shellQuoted(content);
        }
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return readBytes(out);
    }

    // Stores the archive under the name, scrambled when the name asks for it, and opens it.
    std::int32_t openArchive(const std::vector<std::uint8_t> &zip,
                             const std::string &name = "bundle.zip") {
        const std::string path = dir.file(name);
        // The bytes are XORed only for names that bundlePathIsScrambled accepts, which matches
        // what finish does when it writes.
        writeBytes(path, bundlePathIsScrambled(name) ? xored(zip, bundleKey) : zip);
        return bundle.open(path);
    }
};

// Every descriptor field is set, so a round trip checks each one. The bytes are a short Intel HEX
// text with a data record and an end record.
BundleImage fullImage() {
    BundleImage image = makeImage("sensor_app", bytesOf(":0400000001020304F2\r\n:00000001FF\r\n"));
    image.type = "hex";
    image.description = "Application firmware, release build";
    image.location = "flash";
    image.startaddress = "0x0000";
    image.endaddress = "0x7FFF";
    image.version = "1.4.2";
    image.device = "KZRBL-A";
    image.ui = "06101002 06101003";
    return image;
}

TEST_F(FirmwareBundleTest, WrittenBundleReadsBackWithEveryTextByteAndMethodLine) {
    // Holds all 256 byte values, so the round trip shows that no byte is changed or treated as
    // text.
    std::vector<std::uint8_t> allValues(256);
    for (std::size_t i = 0; i < allValues.size(); ++i) {
        allValues[i] = static_cast<std::uint8_t>(i);
    }
    BundleImage binary = makeImage("fw/config.bin", allValues);
    binary.type = "bin";
    binary.version = "7";
    // The empty image checks that a zero-length member survives the round trip.
    const std::vector<BundleImage> images{fullImage(), binary, makeImage("empty", {})};
    // The first method has an empty middle line, which must survive. The second has no lines. The
    // third ends in an empty line, which is expected to be lost.
    const std::vector<BundleText> methods{
        {"update", {"sensor_app", "", "fw/config.bin"}},
        {"none", {}},
        {"fw/trailing", {"empty", ""}},
    };

    // A scrambled and a plain bundle must read back the same. The lists are reset each round, so
    // the second load starts empty.
    for (const std::string fileName : {"bundle.qfu", "bundle.zip"}) {
        SCOPED_TRACE(fileName);
        resetBundleLists();
        // Bundles from this writer open as format 2.
        ASSERT_EQ(load(writeBundle(images, methods, fileName)), 2);
        EXPECT_EQ(bundleVersion, 2);
        // A bundle with no damage skips no member.
        EXPECT_TRUE(bundle.skippedMembers().empty());

        ASSERT_EQ(bundleImages.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            expectSameImage(bundleImages[i], images[i]);
        }
        ASSERT_EQ(bundleTexts.size(), methods.size());
        EXPECT_EQ(bundleTexts[0].name, "update");
        EXPECT_EQ(bundleTexts[0].lines, methods[0].lines);
        EXPECT_EQ(bundleTexts[1].name, "none");
        EXPECT_TRUE(bundleTexts[1].lines.empty());
        // The empty last line of a method does not survive the line-feed join.
        EXPECT_EQ(bundleTexts[2].name, "fw/trailing");
        EXPECT_EQ(bundleTexts[2].lines, std::vector<std::string>{"empty"});
    }
}

TEST_F(FirmwareBundleTest, ScrambledBundleIsNotDescrambledTwice) {
    const std::string path = writeBundle({fullImage()}, {{"m", {"sensor_app"}}}, "bundle.qfu");
    // Undoing the XOR once must show the ZIP local header signature at offset 0, so the file holds
    // the archive XORed exactly once.
    const auto plain = xored(readBytes(path), bundleKey);
    ASSERT_GE(plain.size(), 4u);
    EXPECT_EQ(field(plain, 0, 4), 0x04034b50u) << "a .qfu file is the archive XORed with the key";
}

// One row: test name, path, and whether the path should count as scrambled.
struct ExtensionCase {
    const char *name;
    const char *path;
    bool scrambled;
};

// gtest uses this overload to print a parameter; printing only the name keeps the output short.
void PrintTo(const ExtensionCase &row, std::ostream *out) {
    *out << row.name;
}

class BundleExtension : public testing::TestWithParam<ExtensionCase> {};

// The rows show the rule. The text after the last dot in the whole path (folders included), or the
// whole path when there is no dot, must start with lower-case qfu. So bundle.qfux and qfubundle
// count, and bundle.QFU and dir.qfu/b.zip do not.
TEST_P(BundleExtension, ScrambledWhenTheThreeCharactersAfterTheLastDotAreQfu) {
    EXPECT_EQ(bundlePathIsScrambled(GetParam().path), GetParam().scrambled) << GetParam().path;
}

// The lambda gives each instance its row name in test output.
INSTANTIATE_TEST_SUITE_P(
    Paths, BundleExtension,
    testing::Values(ExtensionCase{"Qfu", "bundle.qfu", true},
                    ExtensionCase{"QfuInAFolder", "/opt/fw/bundle.qfu", true},
                    ExtensionCase{"CapitalQfu", "bundle.QFU", false},
                    ExtensionCase{"Zip", "bundle.zip", false},
                    ExtensionCase{"QfuAndMore", "bundle.qfux", true},
                    ExtensionCase{"TooShort", "bundle.qf", false},
                    ExtensionCase{"NoDotQfu", "qfu", true},
                    ExtensionCase{"NoDotQfuAndMore", "qfubundle", true},
                    ExtensionCase{"NoDot", "bundle", false},
                    ExtensionCase{"DotInTheFolder", "dir.qfu/bundle", true},
                    ExtensionCase{"ZipBelowAQfuFolder", "dir.qfu/b.zip", false},
                    ExtensionCase{"Empty", "", false}),
    [](const testing::TestParamInfo<ExtensionCase> &row) { return std::string(row.param.name); });

TEST(BundlePath, FileNameIsTextAfterLastSeparator) {
    EXPECT_EQ(bundleFileName("C:\\fw\\bundle.qfu"), "bundle.qfu");
    EXPECT_EQ(bundleFileName("/home/tech/fw/bundle.qfu"), "bundle.qfu");
    EXPECT_EQ(bundleFileName("a/b\\c"), "c");
    EXPECT_EQ(bundleFileName("bundle.qfu"), "bundle.qfu");
    EXPECT_EQ(bundleFileName("folder/"), "");
}

struct MismatchCase {
    const char *name;
    const char *fileName;
    bool scrambledBytes;
};

void PrintTo(const MismatchCase &row, std::ostream *out) {
    *out << row.name;
}

class ScramblingMismatch : public FirmwareBundleTest,
                           public testing::WithParamInterface<MismatchCase> {};

// A good bundle is loaded first so that the lists are full. The mismatched open must then fail,
// empty both lists and close the earlier reader.
TEST_P(ScramblingMismatch, DoesNotOpenAndLeavesNothingOpen) {
    const MismatchCase &row = GetParam();
    const auto bytes = readBytes(writeBundle({fullImage()}, {{"m", {"sensor_app"}}},
                                             row.scrambledBytes ? "good.qfu" : "good.zip"));
    ASSERT_EQ(load(dir.file(row.scrambledBytes ? "good.qfu" : "good.zip")), 2);
    ASSERT_FALSE(bundleImages.empty());
    // The same bytes are stored under a name with the opposite scrambling rule, so the reader
    // undoes the XOR when it should not, or leaves it in place when it should not.
    writeBytes(dir.file(row.fileName), bytes);
    EXPECT_EQ(load(dir.file(row.fileName)), bundleNotOpened);
    EXPECT_TRUE(bundleImages.empty());
    EXPECT_TRUE(bundleTexts.empty());
    EXPECT_FALSE(bundle.readTextMembers()) << "no archive stays open after a failed open";
}

// Capital .QFU counts as unscrambled, so scrambled bytes under it fail to open, just as they do
// under .zip.
INSTANTIATE_TEST_SUITE_P(
    Files, ScramblingMismatch,
    testing::Values(MismatchCase{"ScrambledUnderCapitalQfu", "capital.QFU", true},
                    MismatchCase{"ScrambledUnderZip", "scrambled.zip", true},
                    MismatchCase{"PlainUnderQfu", "plain.qfu", false}),
    [](const testing::TestParamInfo<MismatchCase> &row) { return std::string(row.param.name); });

// Covers a missing file, a directory, non-ZIP text under both extensions and an empty file. Each
// round loads a good bundle first to show that a failed open also clears what was loaded before.
TEST_F(FirmwareBundleTest, UnreadableOrNonZipFileDoesNotOpen) {
    test::writeText(dir.file("text.qfu"), "this is no zip archive\n");
    test::writeText(dir.file("text.zip"), "this is no zip archive\n");
    test::writeText(dir.file("empty.zip"), "");
    const std::string paths[] = {dir.file("missing.qfu"), dir.path(), dir.file("text.qfu"),
                                 dir.file("text.zip"), dir.file("empty.zip")};
    for (const auto &path : paths) {
        ASSERT_EQ(load(writeBundle({fullImage()}, {{"m", {"sensor_app"}}}, "good.zip")), 2);
        EXPECT_EQ(load(path), bundleNotOpened) << path;
        EXPECT_TRUE(bundleImages.empty()) << path;
        EXPECT_TRUE(bundleTexts.empty()) << path;
    }
}

TEST_F(FirmwareBundleTest, CopyOfAnImageKeepsItsBytesAfterTheListIsReleased) {
    ASSERT_EQ(load(writeBundle({fullImage()}, {{"m", {"sensor_app"}}}, "a.zip")), 2);
    ASSERT_EQ(bundleImages.size(), 1u);
    const BundleImage copy = bundleImages.front();
    // The copy shares the entry's byte buffer instead of duplicating it. The lines below show that
    // sharing keeps the bytes alive after the list is emptied.
    EXPECT_EQ(copy.data(), bundleImages.front().data()) << "a copy refers to the entry's bytes";

    bundle.clearImages();
    EXPECT_TRUE(bundleImages.empty());
    // A failed open clears the lists as well; the copy must still hold the original bytes
    // afterwards.
    EXPECT_EQ(load(dir.file("nothing-here.zip")), bundleNotOpened);
    EXPECT_EQ(bytesOf(copy), bytesOf(fullImage()));
}

// ---- format versions ----

struct VersionCase {
    const char *name;
    std::vector<std::string> versionTexts; // one "version.qmd" member each
    // Expected return of open: a format number, bundleTooNew or bundleNotOpened.
    std::int32_t result;
    std::int32_t bundleVersionAfter; // bundleVersion is 5 before the open
};

void PrintTo(const VersionCase &c, std::ostream *os) {
    *os << c.name;
}

class BundleVersionTest : public ForeignZipTest,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(BundleVersionTest, OpenResultAndVersion) {
    // One image, its descriptor and a method, so a bundle that opens yields exactly one image.
    std::vector<Member> members{
        {"app.hex", ":00000001FF\n"}, {"app.hex.qmd", "type=hex\n"}, {"all.qum", "app.hex"}};
    for (const auto &text : GetParam().versionTexts) {
        members.push_back({"version.qmd", text});
    }
    // A value of 5 shows whether a failed parse leaves bundleVersion as it was.
    bundleVersion = 5;
    const std::int32_t result = openArchive(pythonZip(members));
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(bundleVersion, GetParam().bundleVersionAfter);
    // Reading goes on only for results the update sequence accepts; after any other result nothing
    // may have been read.
    if (result >= 0 && result <= supportedBundleVersion) {
        EXPECT_TRUE(bundle.readTextMembers());
        bundle.readImages();
        EXPECT_EQ(bundleImages.size(), 1u);
    } else {
        EXPECT_TRUE(bundleTexts.empty());
        EXPECT_TRUE(bundleImages.empty());
    }
}

// The rows show the rule. The number after the last '=' is parsed; a leading space and a line
// ending are allowed. No version member means format 0. Every version member is parsed and the
// last decides, but any one that does not parse fails the open and leaves bundleVersion at 5. A
// version above the supported one returns bundleTooNew but is still stored.
INSTANTIATE_TEST_SUITE_P(
    Versions, BundleVersionTest,
    ::testing::Values(VersionCase{"NoVersionMemberIsFormatZero", {}, 0, 0},
                      VersionCase{"Two", {"version=2"}, 2, 2},
                      VersionCase{"AboveSupported", {"version=3"}, bundleTooNew, 3},
                      VersionCase{"NegativeIsReturnedAsIs", {"version=-1"}, -1, -1},
                      VersionCase{"LeadingSpaceAndTrailingText", {"version= 2\r\n"}, 2, 2},
                      VersionCase{"NumberAfterLastEquals", {"format=1\nversion=2"}, 2, 2},
                      VersionCase{"NoEqualsSign", {"2"}, 2, 2},
                      VersionCase{"LastVersionMemberDecides", {"version=3", "version=2"}, 2, 2},
                      VersionCase{"NotANumber", {"version=two"}, bundleNotOpened, 5},
                      VersionCase{"EmptyText", {""}, bundleNotOpened, 5},
                      VersionCase{"OutOfRange", {"version=2147483648"}, bundleNotOpened, 5},
                      VersionCase{
                          "OneBadAmongGood", {"version=2", "version=x"}, bundleNotOpened, 5}),
    [](const auto &row) { return std::string(row.param.name); });

// Format 1 reads only .qur members as methods and format 0 only .qum members; the method name
// drops the extension. The second open shows that the choice is made for each bundle and does not
// carry over.
TEST_F(ForeignZipTest, VersionOneReadsQurMethodsAndAFollowingUnversionedBundleReadsQum) {
    ASSERT_EQ(openArchive(
                  pythonZip({{"version.qmd", "version=1"}, {"old.qur", "a\nb"}, {"new.qum", "c"}})),
              1);
    ASSERT_TRUE(bundle.readTextMembers());
    ASSERT_EQ(bundleTexts.size(), 1u);
    EXPECT_EQ(bundleTexts[0].name, "old");
    EXPECT_EQ(bundleTexts[0].lines, (std::vector<std::string>{"a", "b"}));

    ASSERT_EQ(openArchive(pythonZip({{"old.qur", "a"}, {"new.qum", "c"}})), 0);
    ASSERT_TRUE(bundle.readTextMembers());
    ASSERT_EQ(bundleTexts.size(), 1u);
    EXPECT_EQ(bundleTexts[0].name, "new");
}

// ---- archives of other zip writers ----

const std::vector<Member> &foreignMembers() {
    // Built once and shared by the tests. The descriptor of fw/app.hex renames it to app. boot.bin
    // has no name line, and its content starts with a zero byte, which is why its length of 12 is
    // given explicitly.
    static const std::vector<Member> members{
        {"version.qmd", "version=2"},
        {"fw/app.hex", ":0400000001020304F2\n:00000001FF\n"},
        {"fw/app.hex.qmd", "name=app\ntype=hex\nversion=2.0\ndevice=KZRBL-A\nui=06101002\n"},
        {"boot.bin", std::string("\x00\xff\x01\x02 binary\n", 12)},
        {"boot.bin.qmd", "type=bin\nversion=1.1"},
        {"full.qum", "boot.bin\napp\n"},
    };
    return members;
}

// Checks any bundle made from foreignMembers. Images come in member order, neither descriptors nor
// the version member appear as images, and the one method is named full.
void expectForeignBundle() {
    ASSERT_EQ(bundleImages.size(), 2u);
    EXPECT_EQ(bundleImages[0].name, "app");
    EXPECT_EQ(bundleImages[0].type, "hex");
    EXPECT_EQ(bundleImages[0].version, "2.0");
    EXPECT_EQ(bundleImages[0].device, "KZRBL-A");
    EXPECT_EQ(bundleImages[0].ui, "06101002");
    EXPECT_EQ(bytesOf(bundleImages[0]), bytesOf(foreignMembers()[1].content));
    EXPECT_EQ(bundleImages[1].name, "boot.bin") << "without a name line the member's name counts";
    EXPECT_EQ(bundleImages[1].version, "1.1");
    EXPECT_EQ(bytesOf(bundleImages[1]), bytesOf(foreignMembers()[3].content));
    ASSERT_EQ(bundleTexts.size(), 1u);
    EXPECT_EQ(bundleTexts[0].name, "full");
    EXPECT_EQ(bundleTexts[0].lines, (std::vector<std::string>{"boot.bin", "app"}));
}

TEST_F(ForeignZipTest, PythonArchivesStoredAndDeflatedAndScrambled) {
    // Four archives: all members stored or all deflated, each under a plain name and a .qfu name
    // that openArchive scrambles.
    for (const bool stored : {true, false}) {
        for (const std::string name : {"python.zip", "python.qfu"}) {
            SCOPED_TRACE(name + (stored ? " stored" : " deflated"));
            std::vector<Member> members = foreignMembers();
            for (auto &member : members) {
                member.stored = stored;
            }
            ASSERT_EQ(openArchive(pythonZip(members), name), 2);
            ASSERT_TRUE(bundle.readTextMembers());
            bundle.readImages();
            expectForeignBundle();
        }
    }
}

TEST_F(FirmwareBundleTest, ArchivesOfTheZipProgram) {
    if (!commandAvailable("zip")) {
        GTEST_SKIP() << "the zip program is not installed";
    }
    // The members are written into a folder tree so that zip records relative names, fw/app.hex
    // included.
    const std::filesystem::path tree = std::filesystem::path(dir.path()) / "tree";
    std::filesystem::create_directories(tree / "fw");
    std::string names;
    for (const auto &member : foreignMembers()) {
        test::writeText((tree / member.name).string(), member.content);
        names += " " + shellQuoted(member.name);
    }
    for (const std::string level : {"-0", "-9"}) {
        SCOPED_TRACE("zip " + level);
        const std::string out = dir.file("zip" + level + ".zip");
        // -X leaves out extra file attributes and -D adds no directory entries, so the archive
        // holds only the listed files. -0 stores the data and -9 deflates it.
        const std::string command = "cd " + shellQuoted(tree.string()) + " && zip -q -X -D " +
                                    level + " " + shellQuoted(out) + names;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(load(out), 2);
        expectForeignBundle();
    }
}

TEST_F(FirmwareBundleTest, CheckedInScrambledBundle) {
    // Written once by Python's zip writer and XORed with the bundle key; guards the key and
    // the format against silent change.
    ASSERT_EQ(load(KZR_BUNDLE_TESTDATA "/sample.qfu"), 2);
    expectForeignBundle();
}

// ---- members, descriptors and lines ----

TEST_F(ForeignZipTest, OnlyExactVersionMemberNameIsTheVersion) {
    // The open returns 0, so none of Version.qmd, fw/version.qmd or README set the format. The
    // first two instead describe the member before them: a.bin is renamed A and b.bin gets version
    // 9.
    ASSERT_EQ(openArchive(pythonZip({
                  {"a.bin", "A"},
                  {"Version.qmd", "name=A\nversion=9"},
                  {"b.bin", "B"},
                  {"fw/version.qmd", "version=9"},
                  {"README", "version=3"},
                  {"qum", "a.bin"},
                  {"m.qum", "A"},
              })),
              0);
    ASSERT_TRUE(bundle.readTextMembers());
    ASSERT_EQ(bundleTexts.size(), 1u) << "a name without '.' is no method";
    bundle.readImages();
    ASSERT_EQ(bundleImages.size(), 2u);
    EXPECT_EQ(bundleImages[0].name, "A");
    EXPECT_EQ(bytesOf(bundleImages[0]), bytesOf("A"));
    EXPECT_EQ(bundleImages[1].name, "b.bin");
    EXPECT_EQ(bundleImages[1].version, "9");
}

// Descriptor lines split at the last '='. So description=a=b sets a key named description=a, and a
// line without '=' uses the whole line as key and value. Keys are case-sensitive, since Name=N
// leaves the name as it was. fw/two.bin is renamed first by the descriptor after it.
TEST_F(ForeignZipTest, DescriptorAndMethodLineRules) {
    ASSERT_EQ(
        openArchive(pythonZip({
            {"one.bin", "1"},
            {"one.bin.qmd",
             "description=a=b\ntype\nversion=1\nversion=2\nunknown=x\nName=N\nui=06101002\r\n"},
            {"fw/two.bin", ""},
            {"first.qmd", "name=first"},
            {"second.qmd", "name=second\n"},
            {"crlf.qum", "one.bin\r\nfirst\r\n"},
            {"empty.qum", ""},
            {"blank.qum", "a\n\nb\n"},
            {"lf.qum", "\n"},
        })),
        0);
    bundle.readImages();
    ASSERT_EQ(bundleImages.size(), 3u);
    const BundleImage &one = bundleImages[0];
    EXPECT_EQ(one.name, "one.bin");
    EXPECT_EQ(one.description, "") << "the key of description=a=b is description=a";
    EXPECT_EQ(one.type, "type") << "a line without '=' is key and value at once";
    EXPECT_EQ(one.version, "2") << "a later line wins";
    EXPECT_EQ(one.ui, "06101002\r") << "a carriage return stays in its line";

    EXPECT_EQ(bundleImages[1].name, "first");
    EXPECT_EQ(bundleImages[1].size(), 0u);
    // Two descriptors in a row: the second describes the first.
    EXPECT_EQ(bundleImages[2].name, "second");
    EXPECT_EQ(bytesOf(bundleImages[2]), bytesOf("name=first"));

    // Method text splits on line feeds only. A final line feed ends the last line without adding
    // an empty one, empty text gives no lines, and a single line feed gives one empty line.
    ASSERT_TRUE(bundle.readTextMembers());
    ASSERT_EQ(bundleTexts.size(), 4u);
    EXPECT_EQ(bundleTexts[0].lines, (std::vector<std::string>{"one.bin\r", "first\r"}));
    EXPECT_TRUE(bundleTexts[1].lines.empty());
    EXPECT_EQ(bundleTexts[2].lines, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(bundleTexts[3].lines, (std::vector<std::string>{""}));
}

// A descriptor with no member before it describes nothing and is not an image; it only appears
// among the skipped members.
TEST_F(ForeignZipTest, DescriptorInFirstPlaceDescribesNothing) {
    ASSERT_EQ(openArchive(
                  pythonZip({{"lonely.qmd", "name=x"}, {"a.bin", "A"}, {"a.bin.qmd", "type=bin"}})),
              0);
    bundle.readImages();
    ASSERT_EQ(bundleImages.size(), 1u);
    EXPECT_EQ(bundleImages[0].name, "a.bin");
    EXPECT_EQ(bundle.skippedMembers(), std::vector<std::string>{"lonely.qmd"});
}

// ---- damaged archives and caps ----

TEST_F(ForeignZipTest, DamagedMembersAreSkippedAndTheRestIsRead) {
    std::string longText;
    for (int i = 0; i < 400; ++i) {
        // 400 hex-like lines, so the deflated data reaches past the offsets patched below.
        longText += ":10" + std::to_string(1000 + i) + "00FFEEDDCCBBAA99887766554433221100XX\n";
    }
    auto zip = pythonZip({
        {"good.bin", "GOOD", true},
        {"good.bin.qmd", "type=bin"},
        {"crc.bin", "CRC-CHECKED-BYTES", true},
        {"crc.bin.qmd", "type=bin"},
        {"inflate.hex", longText},
        {"inflate.hex.qmd", "type=hex"},
        {"liar.bin", std::string(1 << 20, '\0')},
        {"liar.bin.qmd", "type=bin"},
        {"huge.bin", "HUGE", true},
        {"huge.bin.qmd", "type=bin"},
        {"broken.qum", longText},
        {"m.qum", "good.bin"},
    });
    // Flipping one bit in stored data keeps the sizes but no longer matches the recorded CRC.
    zip.at(memberDataOffset(zip, "crc.bin") + 3) ^= 0x20;
    const std::size_t inflateAt = memberDataOffset(zip, "inflate.hex");
    // Damages 20 bytes inside the deflated stream of inflate.hex.
    for (std::size_t i = 40; i < 60; ++i) {
        zip.at(inflateAt + i) ^= 0x5A;
    }
    const std::size_t brokenAt = memberDataOffset(zip, "broken.qum");
    // Damages the deflated data of a method member.
    zip.at(brokenAt + 50) ^= 0xFF;
    // Declare 16 bytes for a member that inflates to a mebibyte.
    setField32(zip, localHeader(zip, "liar.bin") + 22, 16);
    // Both records carry the size, so both are patched to keep the two in agreement.
    setField32(zip, centralHeader(zip, "liar.bin") + 24, 16);
    // Declare 48 MiB, stored, in an archive of a few kilobytes.
    for (const std::size_t at :
         {localHeader(zip, "huge.bin") + 18, centralHeader(zip, "huge.bin") + 20}) {
        setField32(zip, at, 48u << 20);
        setField32(zip, at + 4, 48u << 20);
    }

    // The archive still opens because damage shows up only per member. Skipped names are listed in
    // read order: methods first, then images in member order.
    ASSERT_EQ(openArchive(zip), 0);
    ASSERT_TRUE(bundle.readTextMembers());
    ASSERT_EQ(bundleTexts.size(), 1u);
    EXPECT_EQ(bundleTexts[0].name, "m");
    bundle.readImages();
    ASSERT_EQ(bundleImages.size(), 1u);
    EXPECT_EQ(bundleImages[0].name, "good.bin");
    EXPECT_EQ(
        bundle.skippedMembers(),
        (std::vector<std::string>{"broken.qum", "crc.bin", "inflate.hex", "liar.bin", "huge.bin"}));
}

// Limits for the reader, whether the open succeeds, and the names of the images it then reads.
struct CapCase {
    const char *name;
    FirmwareBundle::Limits limits;
    bool opens;
    std::vector<std::string> imagesRead;
};

// Starts from the default Limits and applies the given change.
FirmwareBundle::Limits limitsWith(void (*change)(FirmwareBundle::Limits &)) {
    FirmwareBundle::Limits limits;
    change(limits);
    return limits;
}

void PrintTo(const CapCase &c, std::ostream *os) {
    *os << c.name;
}

class BundleCapTest : public FirmwareBundleTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(BundleCapTest, MembersBeyondACapAreSkipped) {
    // Three images: 20000 random bytes, 20000 more, then 100 KB of zeros (deflates about
    // 1000:1).
    const std::string path =
        writeBundle({makeImage("r1", randomBytes(20000, 1)), makeImage("r2", randomBytes(20000, 2)),
                     makeImage("zeros", std::vector<std::uint8_t>(100000, 0))},
                    {{"m", {"r1"}}}, "caps.zip");
    // A reader built with the row's limits; the fixture's reader is not used here.
    FirmwareBundle capped(GetParam().limits);
    const std::int32_t result = capped.open(path);
    // The file and member-count caps refuse the open; the other caps skip members while reading.
    ASSERT_EQ(result, GetParam().opens ? 2 : bundleNotOpened);
    capped.readImages();
    std::vector<std::string> names;
    for (const auto &image : bundleImages) {
        names.push_back(image.name);
    }
    EXPECT_EQ(names, GetParam().imagesRead);
    if (GetParam().opens) {
        // After a successful open, a member is skipped exactly when fewer than three images came
        // back.
        EXPECT_EQ(capped.skippedMembers().empty(), names.size() == 3);
    }
}

// MemberTooLarge at 50000 drops only zeros, which has 100000 bytes. RatioTooHigh allows 50:1 above
// a 500-byte floor, which drops zeros at about 1000:1 but keeps the random images, which stay near
// 1:1.
INSTANTIATE_TEST_SUITE_P(
    Caps, BundleCapTest,
    ::testing::Values(
        CapCase{"Defaults", {}, true, {"r1", "r2", "zeros"}},
        CapCase{"FileTooLarge", limitsWith([](auto &l) { l.maxFileBytes = 1000; }), false, {}},
        CapCase{"TooManyMembers", limitsWith([](auto &l) { l.maxMembers = 7; }), false, {}},
        CapCase{"MemberTooLarge",
                limitsWith([](auto &l) { l.maxMemberBytes = 50000; }),
                true,
                {"r1", "r2"}},
        // The directory, the method and r1 take about 32 KB, r2 another 21 KB.
        CapCase{
            "TotalTooLarge", limitsWith([](auto &l) { l.maxTotalBytes = 42000; }), true, {"r1"}},
        CapCase{"RatioTooHigh",
                limitsWith([](auto &l) {
                    l.ratioFloorBytes = 500;
                    l.maxRatio = 50;
                }),
                true,
                {"r1", "r2"}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(FirmwareBundleTest, DefaultCapsStopAZipBomb) {
    // 80 MiB of zeros deflate to about 80 KiB.
    const std::string path =
        writeBundle({makeImage("bomb", std::vector<std::uint8_t>(80u << 20, 0)),
                     makeImage("real", randomBytes(4000, 3))},
                    {{"m", {"real"}}}, "bomb.zip");
    // The file on disk stays under 1 MiB, while the bomb inflates to 80 MiB.
    ASSERT_LT(readBytes(path).size(), 1u << 20);
    ASSERT_EQ(load(path), 2);
    ASSERT_EQ(bundleImages.size(), 1u);
    EXPECT_EQ(bundleImages[0].name, "real");
    // Under the default limits only the bomb is skipped, and the real image still loads.
    EXPECT_EQ(bundle.skippedMembers(), std::vector<std::string>{"bomb"});
}

// ---- writer failures ----

TEST_F(FirmwareBundleTest, FailedMethodAddEndsTheWriterAndLeavesTheFileAlone) {
    // A duplicate method name makes addTextMember fail and ends the writer. Later adds and finish
    // fail too, and the earlier file on disk is left as it was.
    const std::string target = dir.file("keep.zip");
    test::writeText(target, "an earlier bundle");
    test::DiagnosticCapture captured;
    FirmwareBundle writer;
    EXPECT_TRUE(writer.beginWrite());
    EXPECT_TRUE(writer.addTextMember({"m", {"a"}}));
    EXPECT_FALSE(writer.addTextMember({"m", {"b"}})) << "a second member of the same name";
    EXPECT_FALSE(writer.addTextMember({"n", {"c"}})) << "the writer has ended";
    EXPECT_FALSE(writer.finish("keep.zip", dir.path(), false));
    // Each failing call prints one line, in call order.
    EXPECT_EQ(captured.takeOut(), "Failed to add file to zip archive.\n"
                                  "Failed to add file to zip archive.\n"
                                  "Failed to finalize zip archive.\n");
    EXPECT_EQ(readBytes(target), bytesOf("an earlier bundle"));
}

TEST_F(FirmwareBundleTest, LostImageIsReportedByFinishAndNothingIsWritten) {
    test::DiagnosticCapture captured;
    FirmwareBundle writer;
    EXPECT_TRUE(writer.beginWrite());
    // Adding the same image twice loses one of them without a message; finish then reports the
    // loss and writes no file.
    writer.addImage(fullImage());
    writer.addImage(fullImage());
    EXPECT_EQ(captured.takeOut(), "") << "adding an image prints nothing";
    EXPECT_FALSE(writer.finish("lost.zip", dir.path(), false));
    EXPECT_EQ(captured.takeOut(), "Failed to add an image to zip archive; bundle not written.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("lost.zip")));
}

TEST_F(FirmwareBundleTest, UnwritableFileAndWriterNeverStarted) {
    FirmwareBundle writer;
    test::DiagnosticCapture captured;
    // A missing folder makes finish fail with the system's error text for the full path.
    EXPECT_TRUE(writer.beginWrite());
    const std::string folder = dir.file("no-such-folder");
    EXPECT_FALSE(writer.finish("b.zip", folder, false));
    EXPECT_EQ(captured.takeOut(),
              "Failed to write bundle file '" + folder + "/b.zip': No such file or directory.\n");

    // A writer that never began refuses adds and finish, and no file appears.
    FirmwareBundle idle;
    EXPECT_FALSE(idle.addTextMember({"m", {}}));
    EXPECT_FALSE(idle.finish("b.zip", dir.path(), false));
    EXPECT_EQ(captured.takeOut(),
              "Failed to add file to zip archive.\nFailed to finalize zip archive.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.zip")));
}

TEST_F(FirmwareBundleTest, WriteThatFailsPartWayLeavesTheEarlierBundle) {
    const std::string target = dir.file("kept.zip");
    test::writeText(target, "an earlier bundle");
    // Taken in memory: a captured stdout file would meet the size limit itself.
    test::DiagnosticCapture captured;
    FirmwareBundle writer;
    ASSERT_TRUE(writer.beginWrite());
    writer.addImage(fullImage());
    {
        // Within this scope file writes are capped at 64 bytes, so the write stops part way.
        const test::FileSizeLimit fullDisk(64); // the archive is larger
        EXPECT_FALSE(writer.finish("kept.zip", dir.path(), false));
    }
    EXPECT_EQ(captured.takeOut(),
              "Failed to write bundle file '" + target + "': File too large.\n");
    EXPECT_EQ(readBytes(target), bytesOf("an earlier bundle"));
    // Exactly one entry: no partial or temporary file is left beside kept.zip.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// finish drops the archive bytes; a reader still open on them would read freed memory.
TEST_F(FirmwareBundleTest, FinishWithoutWriterEndsTheReaderOfAnOpenBundle) {
    // An empty method has no compressed bytes, so no size cap keeps it from being read.
    ASSERT_EQ(load(writeBundle({fullImage()}, {{"m", {}}}, "a.zip")), 2);
    test::DiagnosticCapture captured;
    // This bundle never began writing, so finish fails; it still ends the open reader, and later
    // reads find nothing.
    EXPECT_FALSE(bundle.finish("b.zip", dir.path(), false));
    EXPECT_EQ(captured.takeOut(), "Failed to finalize zip archive.\n");
    EXPECT_FALSE(bundle.readTextMembers());
    bundle.readImages();
    EXPECT_TRUE(bundleImages.empty());
    // Opening again makes a new reader, so the same file reads normally.
    EXPECT_EQ(load(dir.file("a.zip")), 2) << "the next open reads the bundle again";
    EXPECT_EQ(bundleImages.size(), 1u);
}

TEST_F(FirmwareBundleTest, BeginWriteEndsTheReaderButKeepsTheLists) {
    ASSERT_EQ(load(writeBundle({fullImage()}, {{"m", {"sensor_app"}}}, "a.zip")), 2);
    // beginWrite closes the reader but leaves the lists that were already read.
    EXPECT_TRUE(bundle.beginWrite());
    EXPECT_EQ(bundleImages.size(), 1u);
    EXPECT_FALSE(bundle.readTextMembers()) << "no reader is open while writing";
    EXPECT_TRUE(bundle.finish("b.zip", dir.path(), false));
    // No image was added after beginWrite, so the new bundle holds none, and loading it empties
    // the list.
    EXPECT_EQ(load(dir.file("b.zip")), 2);
    EXPECT_TRUE(bundleImages.empty()) << "a bundle of only its version member";
}

} // namespace
} // namespace kzr
