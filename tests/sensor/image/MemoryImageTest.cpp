/*
 * Tests MemoryImage, a sparse byte image kept as MemoryBlock runs. Every write is applied both to
 * the image and to a std::map model, and read(), getByte() and blockFor() are then compared with
 * the model and with a linear walk over the runs. Scenario rows pin down which runs a sequence of
 * writes creates, in creation order, along with startAddress(), endAddress() and size(). Other
 * tests cover the constructor's fill byte, the two cursors, many random writes checked round by
 * round, and MemoryBlock refusing a set outside its run.
 */
#include "sensor/image/MemoryImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Write {
    std::uint64_t address;
    Bytes bytes;
};

// Bytes first, first + 1, ... so that every write is told apart from the others.
Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The uint8_t cast makes counts past 0xFF wrap back to 0x00.
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

// The model keeps only the last value written at each address, which is what the image must
// return. The length is narrowed to 32 bits for write().
void apply(MemoryImage &image, std::map<std::uint64_t, std::uint8_t> &model, const Write &w) {
    image.write(w.bytes.data(), static_cast<std::uint32_t>(w.bytes.size()), w.address);
    for (std::size_t i = 0; i < w.bytes.size(); ++i) {
        model[w.address + i] = w.bytes[i];
    }
}

// An address the model never saw is expected to read as the image's fill byte.
std::uint8_t expectedAt(const std::map<std::uint64_t, std::uint8_t> &model, std::uint64_t address,
                        std::uint8_t fill) {
    auto it = model.find(address);
    return it == model.end() ? fill : it->second;
}

// The lookup as a plain walk over the runs in creation order: the run starting at
// the address wins; else the last run that holds it or has its append position there.
const MemoryBlock *walk(const MemoryImage &image, std::uint64_t address) {
    // Example: runs at 0x10 and then 0x00 are created, 16 bytes each. Address 0x10 returns the run
    // at 0x10 because it starts there, even though the run at 0x00 has its append position at 0x10
    // too.
    const MemoryBlock *noted = nullptr;
    for (const MemoryBlock &block : image.blocks()) {
        if (block.start() == address) {
            return &block;
        }
        if (block.start() <= address && address - block.start() <= block.size()) {
            noted = &block;
        }
    }
    return noted;
}

TEST(MemoryImage, EmptyImageReadsFillEverywhere) {
    MemoryImage image;
    // The size of 1 matches end − start taken modulo 2^32: 0 − 0xFFFFFFFF = 1. A read near the top
    // of the 64-bit space still fills all four bytes and returns 4.
    EXPECT_EQ(image.startAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(image.endAddress(), 0u);
    EXPECT_EQ(image.size(), 1u);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.blockFor(0), nullptr);
    Bytes buffer(4, 0);
    EXPECT_EQ(image.read(buffer.data(), 4, 0xFFFFFFFFFFFFFFFEull), 4u);
    EXPECT_EQ(buffer, Bytes(4, 0xFF));
}

struct Scenario {
    std::string name;
    std::vector<Write> writes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs; // start, size; creation order
    // start and end are the low 32 bits the image reports. size is end − start modulo 2^32 with no
    // +1, e.g. 0x11 − 0x20 = 0xFFFFFFF1 for the row above 4 GiB.
    std::uint32_t start;
    std::uint32_t end;
    std::uint64_t size;
};

void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

class MemoryImageScenario : public testing::TestWithParam<Scenario> {};

TEST_P(MemoryImageScenario, RunsBoundsAndContents) {
    const Scenario &s = GetParam();
    MemoryImage image;
    std::map<std::uint64_t, std::uint8_t> model;
    for (const Write &w : s.writes) {
        apply(image, model, w);
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const MemoryBlock &block : image.blocks()) {
        runs.emplace_back(block.start(), block.size());
    }
    EXPECT_EQ(runs, s.runs);
    EXPECT_EQ(image.startAddress(), s.start);
    EXPECT_EQ(image.endAddress(), s.end);
    EXPECT_EQ(image.size(), s.size);

    // Every written address reads its last value, and its neighbours read the fill byte
    // unless written themselves; each address through read() and through getByte().
    for (const auto &[address, value] : model) {
        for (std::uint64_t at : {address - 1, address, address + 1}) {
            std::uint8_t byte = 0;
            image.read(&byte, 1, at);
            EXPECT_EQ(byte, expectedAt(model, at, 0xFF)) << "read at " << at;
        }
        (void)value;
    }
    image.resetReadCursor();
    // getByte starts at lowest() and steps one address at a time, gaps included. The inclusive
    // span of size()+1 addresses is compared, capped at 64.
    const std::uint64_t span = std::min<std::uint64_t>(64, image.size() + 1);
    for (std::uint64_t n = 0; n < span; ++n) {
        const std::uint64_t at = image.lowest() + n;
        std::uint8_t byte = 0;
        EXPECT_TRUE(image.getByte(byte));
        EXPECT_EQ(byte, expectedAt(model, at, 0xFF)) << "getByte at " << at;
    }
}

// The highest 64-bit address, used to make a write cross over to address 0.
const std::uint64_t topAddress = ~std::uint64_t{0};

// A write at a run's append position extends that run. A 32-byte write at 0x00 reaching the
// earlier run at 0x10 makes a new 16-byte run and overwrites 0x10..0x1F with 0x90..0x9F. A write
// starting inside a run overwrites it and extends it to 24 bytes. Three bytes from topAddress − 1
// put two in one run and the third in a new run at 0.
INSTANTIATE_TEST_SUITE_P(
    Writes, MemoryImageScenario,
    testing::Values(
        Scenario{"OneByte", {{0x1000, {0xAB}}}, {{0x1000, 1}}, 0x1000, 0x1000, 0},
        Scenario{"TwoRunsWithGap",
                 {{0x00, counting(0x00, 16)}, {0x20, counting(0x20, 16)}},
                 {{0x00, 16}, {0x20, 16}},
                 0x00,
                 0x2F,
                 0x2F},
        Scenario{"SecondWriteAppends",
                 {{0x00, counting(0x00, 16)}, {0x10, counting(0x10, 16)}},
                 {{0x00, 32}},
                 0x00,
                 0x1F,
                 0x1F},
        Scenario{"WriteCarriesOnInFollowingRun",
                 {{0x10, counting(0x10, 16)}, {0x00, counting(0x80, 32)}},
                 {{0x10, 16}, {0x00, 16}},
                 0x00,
                 0x1F,
                 0x1F},
        Scenario{"OverlappingWriteExtendsRun",
                 {{0x00, counting(0x00, 16)}, {0x08, counting(0x40, 16)}},
                 {{0x00, 24}},
                 0x00,
                 0x17,
                 0x17},
        Scenario{"SameAddressTwice", {{0x40, {0x01}}, {0x40, {0x02}}}, {{0x40, 1}}, 0x40, 0x40, 0},
        Scenario{"AboveFourGiB",
                 {{0x20, {0x01}}, {0x100000010ull, {0x02, 0x03}}},
                 {{0x20, 1}, {0x100000010ull, 2}},
                 0x20,
                 0x11,
                 0xFFFFFFF1ull},
        Scenario{"ZeroLengthWriteChangesNothing", {{0x500, {}}}, {}, 0xFFFFFFFF, 0, 1},
        Scenario{"WriteWrapsAtTopOfAddressSpace",
                 {{topAddress - 1, {0x01, 0x02, 0x03}}},
                 {{topAddress - 1, 2}, {0, 1}},
                 0xFFFFFFFE,
                 0,
                 2}),
    [](const testing::TestParamInfo<Scenario> &row) { return row.param.name; });

// Gaps read as the fill byte given to the constructor, here 0x00, where a default-constructed
// image reads 0xFF.
TEST(MemoryImage, FillByteOfConstructorFillsGaps) {
    MemoryImage image(0x00);
    const Bytes bytes{0x11, 0x22};
    image.write(bytes.data(), 1, 0x00);
    image.write(bytes.data() + 1, 1, 0x04);
    Bytes buffer(5, 0xEE);
    image.read(buffer.data(), 5, 0x00);
    EXPECT_EQ(buffer, (Bytes{0x11, 0x00, 0x00, 0x00, 0x22}));
}

// The low run is written second and ends exactly where the high run starts, yet stays a separate
// run. One read still spans both.
TEST(MemoryImage, ReadAcrossAdjacentRunsGivesEachRunsBytes) {
    MemoryImage image;
    const Bytes high = counting(0x50, 16);
    const Bytes low = counting(0x30, 16);
    image.write(high.data(), 16, 0x10);
    image.write(low.data(), 16, 0x00);
    ASSERT_EQ(image.blocks().size(), 2u);
    Bytes buffer(32);
    EXPECT_EQ(image.read(buffer.data(), 32, 0x00), 32u);
    Bytes expected = low;
    expected.insert(expected.end(), high.begin(), high.end());
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(image.readCursor(), 0u) << "read moves no cursor";
}

TEST(MemoryImage, CursorsFollowWritesAndResetToLowest) {
    MemoryImage image;
    const Bytes bytes{1, 2, 3};
    image.write(bytes.data(), 3, 0x200);
    // write leaves the write cursor one past its last byte, where putByte appends and extends the
    // run.
    EXPECT_EQ(image.writeCursor(), 0x203u);
    EXPECT_TRUE(image.putByte(4));
    EXPECT_EQ(image.writeCursor(), 0x204u);
    EXPECT_EQ(image.endAddress(), 0x203u);
    EXPECT_EQ(image.blocks().size(), 1u) << "putByte appends to the run";

    image.resetWriteCursor();
    // After the reset the cursor is at the lowest address, so the next putByte overwrites the 1
    // written there.
    EXPECT_EQ(image.writeCursor(), 0x200u);
    image.putByte(9);

    image.resetReadCursor();
    Bytes taken(5);
    for (auto &byte : taken) {
        ASSERT_TRUE(image.getByte(byte));
    }
    // The fifth getByte is past the last byte and yields the fill byte, leaving the read cursor at
    // 0x205.
    EXPECT_EQ(taken, (Bytes{9, 2, 3, 4, 0xFF}));
    EXPECT_EQ(image.readCursor(), 0x205u);
}

// The image's index must give exactly the walk's answers. Random writes of random
// lengths into a small range make many adjacent runs, appends and writes that carry on
// into a following run.
TEST(MemoryImage, LookupMatchesLinearWalkOnRandomWrites) {
    // The fixed seed gives the same run layout on every execution. Writes start at 0..2047 and are
    // at most 40 bytes long, so they end by 2086. The check up to 2100 therefore covers every run
    // and its append position.
    std::mt19937_64 random(20261212);
    std::uniform_int_distribution<std::uint64_t> address(0, 2047);
    std::uniform_int_distribution<std::uint32_t> length(1, 40);
    std::uniform_int_distribution<int> value(0, 255);

    MemoryImage image(0xA5);
    std::map<std::uint64_t, std::uint8_t> model;
    for (int round = 0; round < 40; ++round) {
        for (int n = 0; n < 25; ++n) {
            Write w{address(random), Bytes(length(random))};
            for (auto &byte : w.bytes) {
                byte = static_cast<std::uint8_t>(value(random));
            }
            apply(image, model, w);
        }
        image.resetReadCursor();
        for (std::uint64_t at = 0; at < 2100; ++at) {
            ASSERT_EQ(image.blockFor(at), walk(image, at)) << "round " << round << " at " << at;
            std::uint8_t byte = 0;
            image.read(&byte, 1, at);
            ASSERT_EQ(byte, expectedAt(model, at, 0xA5)) << "round " << round << " at " << at;
        }
        image.resetReadCursor();
        for (std::uint64_t at = image.lowest(); at <= image.highest(); ++at) {
            std::uint8_t byte = 0;
            image.getByte(byte);
            ASSERT_EQ(byte, expectedAt(model, at, 0xA5)) << "getByte, round " << round;
        }
    }
    // Runs stay disjoint and hold bytes.
    std::map<std::uint64_t, std::uint64_t> spans;
    for (const MemoryBlock &block : image.blocks()) {
        EXPECT_GT(block.size(), 0u);
        // emplace returns false on a repeated start, so no two runs may share one.
        EXPECT_TRUE(spans.emplace(block.start(), block.size()).second);
    }
    std::uint64_t previousEnd = 0;
    for (const auto &[start, size] : spans) {
        // Sorted by start, each run must begin at or after the previous run's end, so runs never
        // overlap.
        EXPECT_GE(start, previousEnd);
        previousEnd = start + size;
    }
    EXPECT_GT(image.blocks().size(), 1u);
}

TEST(MemoryBlock, SetOutsideRunIsRefused) {
    MemoryBlock block(0x100, 0xFF);
    // set takes the run's start, which on an empty run is its append position. 0x102 is past the
    // new append position 0x101 and 0xFF is below the start, so both throw; get one past the last
    // byte returns 0xFF.
    block.set(0x100, 1);
    EXPECT_THROW(block.set(0x102, 2), std::out_of_range);
    EXPECT_THROW(block.set(0xFF, 2), std::out_of_range);
    EXPECT_EQ(block.get(0x101), 0xFF);
    EXPECT_EQ(block.get(0x100), 1);
}

} // namespace
} // namespace kzr
