/*
 * Tests the translation between LineSettings and a termios record, with no device involved.
 * Applying settings and reading them back must return the same baud, stop-bit, parity and
 * byte-size codes. Settings the record cannot express must be refused, with the record left as it
 * was.
 */
#include "platform/TermiosSettings.h"

#include <string>

#include <gtest/gtest.h>

namespace kzr {
namespace {

struct SettingsCase {
    const char *label;
    // Fields in order: baud, stop-bit code, parity code, data bits.
    LineSettings settings;
};

void PrintTo(const SettingsCase &c, std::ostream *os) {
    *os << c.label;
}

// cfmakeraw puts the record into raw mode, the same starting point for every case.
termios rawRecord() {
    termios tio{};
    ::cfmakeraw(&tio);
    return tio;
}

class TermiosRoundTrip : public testing::TestWithParam<SettingsCase> {};

TEST_P(TermiosRoundTrip, ReadsBackWhatWasApplied) {
    termios tio = rawRecord();
    const LineSettings &wanted = GetParam().settings;
    ASSERT_TRUE(applyLineSettings(wanted, tio));
    const LineSettings got = readLineSettings(tio);
    EXPECT_EQ(got.baud, wanted.baud);
    EXPECT_EQ(got.stopBits, wanted.stopBits);
    EXPECT_EQ(got.parity, wanted.parity);
    EXPECT_EQ(got.byteSize, wanted.byteSize);
}

// Read from the row names, the stop codes are 0 one, 1 one and a half, 2 two, and the parity codes
// are 0 none, 1 odd, 2 even, 3 mark, 4 space. One and a half stop bits is taken here with five
// data bits.
INSTANTIATE_TEST_SUITE_P(Dcb, TermiosRoundTrip,
                         testing::Values(SettingsCase{"Line38400N81", {38400, 0, 0, 8}},
                                         SettingsCase{"Odd7TwoStop", {9600, 2, 1, 7}},
                                         SettingsCase{"Even6", {115200, 0, 2, 6}},
                                         SettingsCase{"Mark8", {19200, 0, 3, 8}},
                                         SettingsCase{"Space8", {57600, 0, 4, 8}},
                                         SettingsCase{"OneAndAHalfStopWithFiveBits",
                                                      {1200, 1, 0, 5}}),
                         [](const auto &row) { return std::string(row.param.label); });

class TermiosRefuses : public testing::TestWithParam<SettingsCase> {};

TEST_P(TermiosRefuses, LeavesTheRecordUntouched) {
    termios tio = rawRecord();
    // A known 38400 8N1 state is set first, so a refused call can be seen to leave both c_cflag
    // and the speed unchanged.
    ASSERT_TRUE(applyLineSettings({38400, 0, 0, 8}, tio));
    const termios before = tio;
    EXPECT_FALSE(applyLineSettings(GetParam().settings, tio));
    EXPECT_EQ(tio.c_cflag, before.c_cflag);
    EXPECT_EQ(readLineSettings(tio).baud, 38400);
}

// Zero baud is refused like an unknown rate. One and a half stop bits is refused with eight data
// bits and two stop bits with five, as are stop code 3, parity code 5, and 4 or 9 data bits.
INSTANTIATE_TEST_SUITE_P(Dcb, TermiosRefuses,
                         testing::Values(SettingsCase{"UnknownBaud", {12345, 0, 0, 8}},
                                         SettingsCase{"ZeroBaud", {0, 0, 0, 8}},
                                         SettingsCase{"OneAndAHalfStopWithEightBits",
                                                      {38400, 1, 0, 8}},
                                         SettingsCase{"TwoStopWithFiveBits", {38400, 2, 0, 5}},
                                         SettingsCase{"StopCode3", {38400, 3, 0, 8}},
                                         SettingsCase{"ParityCode5", {38400, 0, 5, 8}},
                                         SettingsCase{"NineBits", {38400, 0, 0, 9}},
                                         SettingsCase{"FourBits", {38400, 0, 0, 4}}),
                         [](const auto &row) { return std::string(row.param.label); });

} // namespace
} // namespace kzr
