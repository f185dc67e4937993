/*
 * Checks ZipDirectory::read against archives built by ZipCraft, some of them then patched in place
 * at offsets worked out from the zip layout: a central entry has 46 fixed bytes before its name,
 * and the end record is 22 bytes long when there is no comment. The second argument of read acts
 * as a cap on the entry count, as the MoreEntriesThanTheCap case shows: three entries against a
 * cap of 2 give no directory. A directory that is read still gives each entry a problem mark,
 * while a broken structure gives no directory at all.
 */
#include "sensor/bundle/ZipDirectory.h"

#include "ZipCraft.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kzr {
namespace {

using test::ZipCraft;
using Bytes = ZipCraft::Bytes;
using Problem = ZipDirectory::Problem;

// Writes least significant byte first at `at`; at() throws std::out_of_range instead of writing
// past the end.
void put32(Bytes &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Walks from the top byte down, so byte i lands in bits 8i to 8i+7.
std::uint32_t get32(const Bytes &bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes.at(at + static_cast<std::size_t>(i));
    }
    return value;
}

// Offset of the central directory, from the end record of an archive without a comment.
std::size_t directoryOffset(const Bytes &zip) {
    // The offset field sits 16 bytes into the 22-byte end record.
    return get32(zip, zip.size() - 22 + 16);
}

std::vector<std::string> names(const ZipDirectory &directory) {
    std::vector<std::string> out;
    for (const auto &entry : directory.entries()) {
        out.push_back(entry.name);
    }
    return out;
}

// The Unicode Path field names the entry "version.qmd", but the reported name must stay
// "notes.txt". The 8-byte string keeps its embedded NUL, and size 1 is the uncompressed length of
// the deflated "B".
TEST(ZipDirectory, NamesAreTheStoredBytesWhateverTheExtraFieldsSay) {
    ZipCraft craft;
    craft.add("a.bin", "A");
    craft.add("notes.txt", "version=1", false,
              ZipCraft::unicodePathField("notes.txt", "version.qmd"));
    craft.add(std::string("odd\0name", 8), "B", true);
    const auto directory = ZipDirectory::read(craft.bytes(), 100);
    ASSERT_TRUE(directory);
    EXPECT_EQ(names(*directory),
              (std::vector<std::string>{"a.bin", "notes.txt", std::string("odd\0name", 8)}));
    EXPECT_FALSE(directory->entries()[0].unicodePathField);
    EXPECT_TRUE(directory->entries()[1].unicodePathField);
    const auto &odd = directory->entries()[2];
    EXPECT_EQ(odd.method, 8);
    EXPECT_EQ(odd.size, 1u);
    EXPECT_EQ(odd.problem, Problem::None);
}

// Twenty aliases and payload.bin make 21 entries with one local offset; all of them, the first
// included, count as overlapping, and 22 entries in all.
TEST(ZipDirectory, EntriesSharingBytesAreMarkedAndTheRestAreNot) {
    ZipCraft craft;
    const std::size_t shared = craft.add("payload.bin", std::string(5000, 'x'), true);
    craft.add("other.bin", "other");
    for (int i = 0; i < 20; ++i) {
        craft.alias(shared, "copy" + std::to_string(i) + ".qmd");
    }
    const auto directory = ZipDirectory::read(craft.bytes(), 100);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries().size(), 22u);
    for (const auto &entry : directory->entries()) {
        EXPECT_EQ(entry.problem, entry.name == "other.bin" ? Problem::None : Problem::Overlapping)
            << entry.name;
    }
}

TEST(ZipDirectory, DataOrLocalRecordOutsideTheMembersIsDamaged) {
    ZipCraft craft;
    craft.add("first.bin", "first member");
    craft.add("second.bin", "second member");
    craft.add("third.bin", "third member");
    Bytes zip = craft.bytes();
    const std::size_t central = directoryOffset(zip);
    // Each entry here has no extra field, so the next entry starts 46 bytes plus the name length
    // later: 9 bytes for "first.bin", 10 for "second.bin".
    const std::size_t secondEntry = central + 46 + 9;
    const std::size_t thirdEntry = secondEntry + 46 + 10;
    // The first member declares more compressed bytes than lie before the directory; the
    // second's local record is said to begin inside the directory.
    put32(zip, central + 20, static_cast<std::uint32_t>(central));
    // Field 42 of a central entry is the local record offset.
    put32(zip, secondEntry + 42, static_cast<std::uint32_t>(central + 10));
    // The third's local record loses its signature.
    zip.at(get32(zip, thirdEntry + 42)) = 'X';
    // Damage is marked per entry: the directory itself is still returned.
    const auto directory = ZipDirectory::read(zip, 100);
    ASSERT_TRUE(directory);
    for (const auto &entry : directory->entries()) {
        EXPECT_EQ(entry.problem, Problem::Damaged) << entry.name;
    }
}

TEST(ZipDirectory, Zip64FieldGivesTheSizesAndOffsetThatTheRecordMarks) {
    ZipCraft craft;
    craft.add("pad.bin", "padding");
    // The extra field holds size, compressed size and offset, each 8 bytes, in that order.
    Bytes field{0x01, 0x00, 24, 0x00};
    for (const std::uint64_t value : {std::uint64_t{4}, std::uint64_t{4}, std::uint64_t{44}}) {
        for (int i = 0; i < 8; ++i) {
            field.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    craft.add("big.bin", "DATA", false, field);
    Bytes zip = craft.bytes();
    // The local offset 44 is pad.bin's 30-byte local header plus its 7-byte name and 7 bytes of
    // data.
    const std::size_t entry = directoryOffset(zip) + 46 + 7;
    ASSERT_EQ(get32(zip, entry + 42), 44u) << "the second member's local record";
    // Compressed size (20), size (24) and offset (42) set to 0xFFFFFFFF send the reader to the
    // Zip64 field for those three values.
    for (const std::size_t at : {entry + 20, entry + 24, entry + 42}) {
        put32(zip, at, 0xFFFFFFFF);
    }
    const auto directory = ZipDirectory::read(zip, 100);
    ASSERT_TRUE(directory);
    const auto &big = directory->entries()[1];
    EXPECT_EQ(big.size, 4u);
    EXPECT_EQ(big.compressedSize, 4u);
    EXPECT_EQ(big.localOffset, 44u);
    EXPECT_EQ(big.problem, Problem::None);
}

// PrintTo lets gtest show the case name instead of dumping the std::function.
struct BrokenCase {
    const char *name;
    std::function<void(Bytes &)> change;
};

void PrintTo(const BrokenCase &c, std::ostream *os) {
    *os << c.name;
}

class BrokenDirectory : public testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDirectory, GivesNoDirectory) {
    ZipCraft craft;
    craft.add("a.bin", "first");
    craft.add("b.bin", "second", true);
    Bytes zip = craft.bytes();
    // Checked first, so a failure after the change comes from the change and not from the archive
    // itself.
    ASSERT_TRUE(ZipDirectory::read(zip, 2)) << "the archive before the change";
    GetParam().change(zip);
    EXPECT_FALSE(ZipDirectory::read(zip, 2));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, BrokenDirectory,
    testing::Values(BrokenCase{"Empty", [](Bytes &zip) { zip.clear(); }},
                    BrokenCase{"EndRecordCut", [](Bytes &zip) { zip.pop_back(); }},
                    BrokenCase{"NoEndRecord", [](Bytes &zip) { zip.at(zip.size() - 22) = 'X'; }},
                    BrokenCase{"DirectoryPastItsEnd",
                               [](Bytes &zip) { put32(zip, zip.size() - 22 + 12, 4000); }},
                    BrokenCase{"EntryPastTheDirectory",
                               [](Bytes &zip) {
                                   // The first entry's name runs past the directory's end.
                                   zip.at(directoryOffset(zip) + 28) = 0xFF;
                               }},
                    BrokenCase{"DirectoryNotAtItsOffset",
                               [](Bytes &zip) {
                                   // One byte before the real directory, the entry signature no
                                   // longer matches.
                                   put32(zip, zip.size() - 22 + 16,
                                         static_cast<std::uint32_t>(directoryOffset(zip) - 1));
                               }},
                    BrokenCase{"MoreEntriesThanTheCap",
                               [](Bytes &zip) {
                                   // Three members against the cap of 2 given to read.
                                   ZipCraft more;
                                   for (int i = 0; i < 3; ++i) {
                                       more.add("m" + std::to_string(i), "x");
                                   }
                                   zip = more.bytes();
                               }},
                    BrokenCase{"TwoEndRecordsThatBothLeadToADirectory",
                               [](Bytes &zip) {
                                   // A comment that holds a copy of the end record.
                                   const Bytes end(zip.end() - 22, zip.end());
                                   // Sets the comment length to 22 so that the copy appended next
                                   // is exactly the comment. The file then ends in a valid record
                                   // too, and both records point at the same directory.
                                   zip[zip.size() - 2] = 22;
                                   zip.insert(zip.end(), end.begin(), end.end());
                                   zip[zip.size() - 2] = 0;
                               }},
                    BrokenCase{"SecondDisk", [](Bytes &zip) { zip.at(zip.size() - 22 + 4) = 1; }}),
    [](const auto &row) { return std::string(row.param.name); });

// A 5-byte comment with a matching length is read. One more byte makes the length disagree with
// the file's end, yet the archive is still accepted.
TEST(ZipDirectory, CommentAndTrailingBytesAfterTheEndRecord) {
    ZipCraft craft;
    craft.add("a.bin", "first");
    Bytes zip = craft.bytes();
    zip[zip.size() - 2] = 5;
    for (const char c : std::string("hello")) {
        zip.push_back(static_cast<std::uint8_t>(c));
    }
    ASSERT_TRUE(ZipDirectory::read(zip, 10));
    zip.push_back('!');
    const auto directory = ZipDirectory::read(zip, 10);
    ASSERT_TRUE(directory) << "libzip accepts bytes after the comment, so do we";
    EXPECT_EQ(names(*directory), std::vector<std::string>{"a.bin"});
}

} // namespace
} // namespace kzr
