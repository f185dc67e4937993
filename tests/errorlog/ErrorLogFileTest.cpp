/*
 * Tests reading and writing error-log files through ErrorLog. loadFile parses a file into a
 * layout, keeps its bytes as the file image, decodes it and sets a status. buildImage makes an
 * image from a layout and raw bytes, fileImage returns it, and saveFile writes it. A golden file
 * under KZR_ERRORLOG_TESTDATA and a tab-separated table of its rows pin down the format. Other
 * tests cover save names and save failures, round trips, event codes kept per file, and the -1 and
 * -2 load statuses. Each test works in a fresh temporary directory made in SetUp and removed in
 * TearDown.
 */
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "DiagnosticCapture.h"
#include "FileSizeLimit.h"
#include "LogTestSupport.h"
#include "TempDir.h"
#include "errorlog/ErrorLog.h"
#include "errorlog/NumberText.h"

namespace kzr {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Directory of the golden file and its table, set by the build.
const fs::path testdata = KZR_ERRORLOG_TESTDATA;

// Fixture giving each test its own temporary directory, a log, and the output captured by the last
// load.
class ErrorLogFile : public testing::Test {
protected:
    // A new directory per test keeps files saved by one test from reaching another.
    void SetUp() override {
        tempDir = std::make_unique<test::TempDir>();
        dir = tempDir->path();
    }
    void TearDown() override { tempDir.reset(); }

    // Captures what loadFile writes, so tests can check messages such as "qel not set".
    std::vector<ErrorLogRecord> load(const fs::path &path, int &status) {
        test::DiagnosticCapture captured;
        auto rows = log.loadFile(path.string(), status);
        output = captured.takeOut();
        return rows;
    }

    // The layout of testdata/sample.qel, written by testdata/make_sample.py.
    static LogLayout sampleLayout() {
        // 32-byte pages, 4 of them, give the 128 raw bytes that follow the golden file's 256-byte
        // header.
        LogLayout layout = test::makeLayout("EEEETTVV", "AFXXXXXX", 32, 4, 0);
        layout.enableMask = 0x0000000F;
        // Five fixed numbers, then positions 6 to 32 keep their own position, for 32 entries in
        // all.
        layout.errorNumbers = {9, 41, 15, 54, 1};
        for (int n = 6; n <= 32; ++n)
            layout.errorNumbers.push_back(n);
        layout.displayFormats = std::vector<std::int32_t>(32, 0x11);
        layout.displayFormats[1] = 0x21;
        layout.displayFormats[2] = 0x10;
        layout.displayFormats[3] = 0x30;
        return layout;
    }

    std::unique_ptr<test::TempDir> tempDir;
    fs::path dir;
    ErrorLog log{1, true};
    std::string output;
};

// A row as the list shows it: time, number, code, name, value text, value, kind, decimals.
using ShownRow = std::tuple<std::uint16_t, std::int32_t, std::int32_t, std::u16string,
                            std::u16string, float, int, int>;

// Tuples let EXPECT_EQ compare every shown field and print the row that differs. The name is
// copied into a u16string so the tuple owns it.
std::vector<ShownRow> shown(const std::vector<ErrorLogRecord> &records) {
    std::vector<ShownRow> rows;
    for (const ErrorLogRecord &r : records)
        rows.emplace_back(r.time, r.number, r.code, std::u16string(r.name()), r.valueText(),
                          r.value, r.displayKind, r.decimals);
    return rows;
}

// testdata/sample_records.tsv: the fields of ShownRow in that order.
std::vector<ShownRow> expectedSampleRecords() {
    // If the file is missing, the loop reads nothing and the size check of 6 in the caller fails.
    // stoi and stof throw on a malformed field, which also fails the test.
    std::ifstream in(testdata / "sample_records.tsv");
    std::vector<ShownRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string f[8];
        for (auto &field : f)
            std::getline(fields, field, '\t');
        rows.emplace_back(static_cast<std::uint16_t>(std::stoi(f[0])), std::stoi(f[1]),
                          std::stoi(f[2]), utf8ToUtf16(f[3]), utf8ToUtf16(f[4]), std::stof(f[5]),
                          std::stoi(f[6]), std::stoi(f[7]));
    }
    return rows;
}

// status starts at 1, so a 0 can only come from loadFile. uid and firmwareVersion come from the
// loaded file's layout.
TEST_F(ErrorLogFile, GoldenFileDecodesToItsRecords) {
    int status = 1;
    const auto rows = load(testdata / "sample.qel", status);
    ASSERT_EQ(status, 0);
    const auto expected = expectedSampleRecords();
    ASSERT_EQ(expected.size(), 6U);
    EXPECT_EQ(shown(rows), expected);
    EXPECT_EQ(log.layout().uid, "0x04101000");
    EXPECT_EQ(log.layout().firmwareVersion, "1.2.3.4");
}

// The golden file is 256 header bytes plus 128 raw bytes. Rebuilding from sampleLayout and the raw
// part must reproduce every byte, header included.
TEST_F(ErrorLogFile, WriterReproducesTheGoldenFile) {
    const Bytes golden = test::readFileBytes(testdata / "sample.qel");
    ASSERT_EQ(golden.size(), 256U + 128U);
    log.buildImage(sampleLayout(), Bytes(golden.begin() + 256, golden.end()));
    EXPECT_EQ(log.fileImage(), golden);
}

// ".qel" is appended unless the path already ends in it with that exact case, so "log.QEL" becomes
// "log.QEL.qel". saveFile returns 1 on success.
TEST_F(ErrorLogFile, SaveAppendsTheExtensionUnlessThePathEndsInIt) {
    log.buildImage(sampleLayout(), test::RawLog(32, 4).bytes);
    const std::pair<const char *, const char *> cases[] = {
        {"log", "log.qel"}, {"log.qel", "log.qel"}, {"log.QEL", "log.QEL.qel"}, {"ab", "ab.qel"}};
    for (const auto &[given, written] : cases) {
        EXPECT_EQ(log.saveFile((dir / given).string()), 1) << given;
        EXPECT_EQ(test::readFileBytes(dir / written), log.fileImage()) << given;
    }
    EXPECT_FALSE(fs::exists(dir / "log.QEL")) << "the extension is compared with case";
}

// An image built from no raw bytes is still an image; the save fails, returning 0, only because
// the folder does not exist.
TEST_F(ErrorLogFile, SaveReportsAFileThatCannotBeCreated) {
    log.buildImage(sampleLayout(), {});
    EXPECT_EQ(log.saveFile((dir / "missing-folder" / "log").string()), 0);
}

// Before any read or load there is nothing to save; an earlier log of that name must survive.
TEST_F(ErrorLogFile, SaveWithoutAnImageLeavesAnExistingFileAlone) {
    // With no image, saveFile returns 0, neither overwrites kept.qel nor creates new.qel.
    const Bytes golden = test::readFileBytes(testdata / "sample.qel");
    test::writeFileBytes(dir / "kept.qel", golden);
    EXPECT_EQ(log.saveFile((dir / "kept").string()), 0);
    EXPECT_EQ(test::readFileBytes(dir / "kept.qel"), golden);
    EXPECT_EQ(log.saveFile((dir / "new").string()), 0);
    EXPECT_FALSE(fs::exists(dir / "new.qel"));
}

// A full disk part-way through the save: the log saved earlier under that name stays whole and
// still loads.
TEST_F(ErrorLogFile, SaveThatFailsPartWayLeavesTheEarlierFile) {
    // 64 pages of 32 bytes make an image more than 512 bytes larger than the golden file, so the
    // size limit below is reached mid-write.
    const Bytes golden = test::readFileBytes(testdata / "sample.qel");
    test::writeFileBytes(dir / "kept.qel", golden);
    log.buildImage(sampleLayout(), test::RawLog(32, 64).bytes);
    ASSERT_GT(log.fileImage().size(), golden.size() + 512);
    {
        // The limit holds only inside this block.
        const test::FileSizeLimit fullDisk(golden.size() + 512);
        EXPECT_EQ(log.saveFile((dir / "kept").string()), 0);
    }
    EXPECT_EQ(test::readFileBytes(dir / "kept.qel"), golden);
    // One entry in the directory shows the failed save left no partial or temporary file beside
    // kept.qel.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// Round trip: rows decoded before saving must equal the rows a fresh ErrorLog gets by loading the
// saved file, and its image must be identical.
TEST_F(ErrorLogFile, BuildSaveLoadGivesTheSameImageAndRecords) {
    const Bytes golden = test::readFileBytes(testdata / "sample.qel");
    log.buildImage(sampleLayout(), Bytes(golden.begin() + 256, golden.end()));
    test::DiagnosticCapture captured;
    const auto built = log.decode();
    const Bytes image = log.fileImage();
    // "roundtrip" has no extension, so the file is written as roundtrip.qel.
    ASSERT_EQ(log.saveFile((dir / "roundtrip").string()), 1);

    ErrorLog other(1, true);
    int status = 1;
    const auto loaded = other.loadFile((dir / "roundtrip.qel").string(), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(other.fileImage(), image);
    EXPECT_EQ(loaded, built);
    EXPECT_EQ(loaded.size(), 6U);

    // Saving a loaded file writes it back byte for byte.
    ASSERT_EQ(other.saveFile((dir / "again.qel").string()), 1);
    EXPECT_EQ(test::readFileBytes(dir / "again.qel"), image);
}

// A missing file, a zero-length file and a directory each give status -1, no rows, the message
// "qel not set" and an empty image.
TEST_F(ErrorLogFile, MissingOrEmptyFileIsMinusOne) {
    test::writeFileBytes(dir / "empty.qel", {});
    for (const fs::path &path : {dir / "absent.qel", dir / "empty.qel", dir}) {
        int status = 0;
        EXPECT_TRUE(load(path, status).empty());
        EXPECT_EQ(status, -1) << path;
        EXPECT_EQ(output, "qel not set\n");
        EXPECT_TRUE(log.fileImage().empty());
    }
}

// A good load first, so the test can show that bad files leave the layout of that load in place.
TEST_F(ErrorLogFile, InvalidFileIsMinusTwoAndKeepsTheLayoutAndBytes) {
    int status = 0;
    ASSERT_EQ(load(testdata / "sample.qel", status).size(), 6U);
    const LogLayout before = log.layout();
    const Bytes golden = test::readFileBytes(testdata / "sample.qel");

    // Damage is labelled as the test names it: a length of 200 is shorter than the 256-byte
    // header, and the others change single header bytes. Each must give -2 and no rows. The image
    // then holds the bad bytes, while the layout stays unchanged.
    const std::pair<const char *, std::function<void(Bytes &)>> faults[] = {
        {"200 bytes", [](Bytes &b) { b.resize(200); }},
        {"magic", [](Bytes &b) { b[3] ^= 0x20; }},
        {"crc", [](Bytes &b) { b[127] ^= 0x01; }},
        {"page count", [](Bytes &b) { b[36] = 5; }},
    };
    for (const auto &[name, apply] : faults) {
        Bytes bad = golden;
        apply(bad);
        test::writeFileBytes(dir / "bad.qel", bad);
        status = 0;
        EXPECT_TRUE(load(dir / "bad.qel", status).empty()) << name;
        EXPECT_EQ(status, -2) << name;
        EXPECT_EQ(log.fileImage(), bad) << name;
        EXPECT_EQ(log.layout(), before) << name;
    }
}

// The same raw entry 'A' is saved under two eventCode orders. One reader loads both files and
// names them OVER RANGE and START UP, so each file carries its own codes and the second load does
// not reuse the first one's.
TEST_F(ErrorLogFile, EachLoadDecodesWithItsOwnEventCodes) {
    test::RawLog raw(32, 4);
    raw.put(0, 2, test::entryBytes({{'A', 4}, {1, 2}, {0, 2}}));
    LogLayout layout = sampleLayout();
    layout.eventCodes = {1, 2, 3};
    log.buildImage(layout, raw.bytes);
    log.saveFile((dir / "first").string());
    layout.eventCodes = {3, 2, 1};
    log.buildImage(layout, raw.bytes);
    log.saveFile((dir / "second").string());

    ErrorLog reader(1, true);
    int status = 1;
    const auto first = reader.loadFile((dir / "first.qel").string(), status);
    const auto second = reader.loadFile((dir / "second.qel").string(), status);
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(first[0].name(), u"OVER RANGE");
    EXPECT_EQ(second[0].name(), u"START UP");
}

// 256 + 96 + 10 = 362 bytes keep three whole pages plus 10 bytes of page 3, which still holds the
// 2-byte header and its first 8-byte slot. The short file loads with status 0 and yields five
// rows.
TEST_F(ErrorLogFile, ShortRawPartLoadsAndDecodesWhatIsThere) {
    Bytes golden = test::readFileBytes(testdata / "sample.qel");
    golden.resize(256 + 3 * 32 + 10); // page 3 keeps its first slot only
    test::writeFileBytes(dir / "short.qel", golden);
    int status = 1;
    const auto rows = load(dir / "short.qel", status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(rows.size(), 5U);
    EXPECT_EQ(rows[3].number, 201); // the walk goes on to pages 0 and 1 after the short page 3
}

} // namespace
} // namespace kzr
