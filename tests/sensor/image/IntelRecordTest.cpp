#include "sensor/image/EndOfFileRecord.h"
#include "sensor/image/ExtAddressRecord.h"
#include "sensor/image/NormalRecord.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kzr {
namespace {

TEST(IntelRecord, ToHexStringPadsAndPrefixes) {
    struct Row {
        std::uint32_t value;
        std::int32_t width;
        bool prefix;
        const char *text;
    };
    for (const Row &row :
         {Row{0x0, 2, false, "00"}, Row{0xAB, 2, false, "AB"}, Row{0x1234, 2, false, "1234"},
          Row{0x2340, 4, true, "0x2340"}, Row{0x0, 0, false, "0"}, Row{0x1F, 8, true, "0x0000001F"},
          Row{0xFFFFFFFF, 4, false, "FFFFFFFF"}, Row{0x5, -3, false, "5"}}) {
        EXPECT_EQ(toHexString(row.value, row.width, row.prefix), row.text)
            << row.value << " width " << row.width;
    }
}

TEST(IntelRecord, FixedRecordsWriteTheirLines) {
    std::ostringstream out;
    EndOfFileRecord endOfFile;
    endOfFile.write(out);
    ExtAddressRecord segment;
    segment.setValue(0x1000);
    segment.write(out);
    segment.setValue(0x2000);
    segment.write(out); // reusable: back to its initial count after each line
    EXPECT_EQ(out.str(), ":00000001FF\n:020000021000EC\n:020000022000DC\n");
}

TEST(IntelRecord, DataRecordFillsToCapacityAndResetsAfterWrite) {
    NormalRecord record(4);
    EXPECT_EQ(record.getCapacity(), 4);
    for (std::uint8_t byte : std::initializer_list<std::uint8_t>{0x01, 0x02, 0x03, 0x04}) {
        EXPECT_TRUE(record.append(byte));
    }
    EXPECT_FALSE(record.append(0x05)) << "full";
    record.setAddress(0x0100);
    std::ostringstream out;
    record.write(out);
    EXPECT_EQ(record.count(), 0);
    EXPECT_TRUE(record.append(0xAA));
    record.write(out);
    EXPECT_EQ(out.str(), ":0401000001020304F1\n:01010000AA54\n");
}

} // namespace
} // namespace kzr
