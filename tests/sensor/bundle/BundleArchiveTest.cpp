// Archives made to mislead or exhaust the bundle reader: extra fields that rename members,
// central-directory entries that share one member's bytes, and texts that are small in the
// archive and large in memory.
#include "sensor/bundle/FirmwareBundle.h"

#include "TempDir.h"
#include "ZipCraft.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

namespace kzr {
namespace {

using test::ZipCraft;

std::vector<std::string> imageNames() {
    std::vector<std::string> names;
    for (const auto &image : bundleImages) {
        names.push_back(image.name);
    }
    return names;
}

std::vector<std::string> methodNames() {
    std::vector<std::string> names;
    for (const auto &text : bundleTexts) {
        names.push_back(text.name);
    }
    return names;
}

std::string randomText(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(count, '\0');
    for (char &c : text) {
        c = static_cast<char>(random());
    }
    return text;
}

// The names libzip gives with ZIP_FL_ENC_RAW, to show what the fixtures do to it.
std::vector<std::string> libzipRawNames(const ZipCraft::Bytes &zip) {
    std::vector<std::string> names;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
        if (source) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        ADD_FAILURE() << "libzip does not open the fixture";
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    }
    zip_discard(archive);
    zip_error_fini(&error);
    return names;
}

class BundleArchive : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        bundleImages.clear();
        bundleTexts.clear();
        bundleVersion = 0;
    }

    std::string store(const ZipCraft::Bytes &zip, const std::string &name = "bundle.zip") {
        const std::string path = dir.file(name);
        test::writeBytes(path, zip);
        return path;
    }

    // Opens, then reads methods and images as the update sequence does.
    std::int32_t load(FirmwareBundle &bundle, const std::string &path) {
        const std::int32_t result = bundle.open(path);
        if (result >= 0 && result <= supportedBundleVersion && bundle.readTextMembers()) {
            bundle.readImages();
        }
        return result;
    }

    test::TempDir dir;
};

TEST_F(BundleArchive, MembersAreWhatTheirStoredNamesSayWhateverAnExtraFieldSays) {
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("app.hex", ":00000001FF\n", true);
    craft.add("app.hex.qmd", "type=hex\nversion=1.0");
    // An image without a "name" line is named after its stored name, not the field's.
    craft.add("fw.bin", "FIRMWARE", false, ZipCraft::unicodePathField("fw.bin", "other.bin"));
    craft.add("fw.bin.qmd", "type=bin\nversion=3.1");
    // A second version member in disguise would turn the bundle into format 1 (".qur" methods).
    craft.add("notes.txt", "version=1", false,
              ZipCraft::unicodePathField("notes.txt", "version.qmd"));
    // And a text would become an update method.
    craft.add("readme.txt", "fw.bin", false, ZipCraft::unicodePathField("readme.txt", "evil.qum"));
    craft.add("all.qum", "app.hex\nfw.bin");
    // A NUL byte is part of the name too.
    craft.add(std::string("nul\0.qum", 8), "app.hex");
    const auto zip = craft.bytes();
    ASSERT_EQ(
        libzipRawNames(zip),
        (std::vector<std::string>{"version.qmd", "app.hex", "app.hex.qmd", "other.bin",
                                  "fw.bin.qmd", "version.qmd", "evil.qum", "all.qum", "nul .qum"}))
        << "the zip library renames the members even when asked for raw names";

    FirmwareBundle bundle;
    ASSERT_EQ(load(bundle, store(zip)), 2);
    EXPECT_EQ(bundleVersion, 2);
    EXPECT_EQ(methodNames(), (std::vector<std::string>{"all", std::string("nul\0", 4)}));
    ASSERT_EQ(imageNames(), (std::vector<std::string>{"app.hex", "fw.bin"}));
    EXPECT_EQ(bundleImages[1].version, "3.1");
    EXPECT_EQ(std::string(bundleImages[1].data(), bundleImages[1].data() + bundleImages[1].size()),
              "FIRMWARE");
    EXPECT_TRUE(bundle.skippedMembers().empty());
}

TEST_F(BundleArchive, EntriesSharingOneMembersBytesAreNeverRead) {
    // The shape of a zip bomb by overlap: one compressed stream that many directory entries
    // name, here as descriptors, so that each would be extracted again.
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("app.bin", "APP");
    craft.add("app.bin.qmd", "type=bin");
    const std::size_t payload = craft.add("payload.bin", std::string(200000, 'P'), true);
    for (int i = 0; i < 40; ++i) {
        craft.alias(payload, "copy" + std::to_string(i) + ".qmd");
    }
    craft.add("all.qum", "app.bin");

    FirmwareBundle bundle;
    ASSERT_EQ(load(bundle, store(craft.bytes())), 2);
    EXPECT_EQ(methodNames(), std::vector<std::string>{"all"});
    EXPECT_EQ(imageNames(), std::vector<std::string>{"app.bin"});
    std::vector<std::string> expectedSkips;
    for (int i = 0; i < 40; ++i) {
        expectedSkips.push_back("copy" + std::to_string(i) + ".qmd");
    }
    EXPECT_EQ(bundle.skippedMembers(), expectedSkips);
}

TEST_F(BundleArchive, VersionMemberSharingItsBytesDoesNotOpen) {
    ZipCraft craft;
    const std::size_t version = craft.add("version.qmd", "version=2");
    craft.alias(version, "version.qmd");
    craft.add("all.qum", "x");
    FirmwareBundle bundle;
    EXPECT_EQ(load(bundle, store(craft.bytes())), bundleNotOpened);
    EXPECT_TRUE(bundleTexts.empty());
}

// One open may hold at most maxTotalBytes over all its passes: what the methods hold counts
// against the images read after them.
TEST_F(BundleArchive, ExtractionCapCoversEveryPassOfOneOpen) {
    std::string method;
    for (int i = 0; i < 400; ++i) {
        method += std::string(24, static_cast<char>('a' + i % 26)) + "\n";
    }
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("big.qum", method, true);
    craft.add("a", randomText(15000, 1), true);
    craft.add("a.qmd", "type=bin");
    craft.add("b", randomText(15000, 2), true);
    craft.add("b.qmd", "type=bin");
    const std::string path = store(craft.bytes());
    // About 7 KB for the directory, 37 KB for the method's 400 lines (and its 10 KB of text
    // while they are made), 16 KB per image.
    FirmwareBundle::Limits limits;
    limits.maxTotalBytes = 56500;

    FirmwareBundle bundle(limits);
    ASSERT_EQ(load(bundle, path), 2);
    EXPECT_EQ(methodNames(), std::vector<std::string>{"big"});
    EXPECT_TRUE(imageNames().empty());
    EXPECT_EQ(bundle.skippedMembers(), (std::vector<std::string>{"a", "b"}));

    // Without the method the same cap holds both images: emptying a list gives its share back.
    bundle.clearTextMembers();
    bundle.readImages();
    EXPECT_EQ(imageNames(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(BundleArchive, ReadingTwiceAfterOneOpenReadsTheSame) {
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("a", randomText(30000, 3), true);
    craft.add("a.qmd", "type=bin");
    craft.add("m.qum", "a");
    FirmwareBundle::Limits limits;
    limits.maxTotalBytes = 60000; // room for one reading of everything, not for two
    FirmwareBundle bundle(limits);
    ASSERT_EQ(load(bundle, store(craft.bytes())), 2);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(bundle.readTextMembers());
        bundle.readImages();
        EXPECT_EQ(imageNames(), std::vector<std::string>{"a"});
        EXPECT_EQ(methodNames(), std::vector<std::string>{"m"});
    }
    EXPECT_TRUE(bundle.skippedMembers().empty());
}

TEST_F(BundleArchive, MethodLinesAreCountedWithWhatEachLineTakes) {
    // 300,000 empty lines: 300 KB of text that deflate to a few hundred bytes and would take
    // about 10 MB as a list of lines.
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("lines.qum", std::string(300000, '\n'), true);
    craft.add("short.qum", "a\nb");
    FirmwareBundle::Limits limits;
    limits.maxTotalBytes = 4u << 20;
    FirmwareBundle bundle(limits);
    ASSERT_EQ(bundle.open(store(craft.bytes())), 2);
    EXPECT_TRUE(bundle.readTextMembers());
    EXPECT_EQ(methodNames(), std::vector<std::string>{"short"});
    EXPECT_EQ(bundle.skippedMembers(), std::vector<std::string>{"lines.qum"});

    FirmwareBundle roomy; // the default cap holds them
    ASSERT_EQ(roomy.open(store(craft.bytes(), "again.zip")), 2);
    EXPECT_TRUE(roomy.readTextMembers());
    ASSERT_EQ(methodNames(), (std::vector<std::string>{"lines", "short"}));
    EXPECT_EQ(bundleTexts[0].lines.size(), 300000u);
}

} // namespace
} // namespace kzr
