/*
 * Checks how COM names become device paths. portNumberOf takes the number from a plain or prefixed
 * COM name, and resolve turns a name into a path. An entry in the settings file's ports section
 * wins; otherwise the number counts into a list of system serial devices built from a device
 * folder and a sysfs folder. The fixture fakes both folders, so the order and filtering of that
 * list can be checked without real hardware. A static counter records only lookups that list the
 * machine's own device folder.
 */
#include "platform/ComPortResolver.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "PtyPair.h"
#include "TempDir.h"

namespace kzr {
namespace {

// number is empty when the name must be refused.
struct PortNameCase {
    const char *label;
    const char *name;
    std::optional<int> number;
};

// Lets googletest show the label instead of the raw bytes when a case fails.
void PrintTo(const PortNameCase &c, std::ostream *os) {
    *os << c.label;
}

class PortNumberOf : public testing::TestWithParam<PortNameCase> {};

TEST_P(PortNumberOf, ParsesOnlyComNames) {
    EXPECT_EQ(ComPortResolver::portNumberOf(GetParam().name), GetParam().number);
}

// Accepted numbers start at 1. Zero, a negative number, a missing number, trailing text, another
// device kind and an oversized number are all refused.
INSTANTIATE_TEST_SUITE_P(Names, PortNumberOf,
                         testing::Values(PortNameCase{"Com1", "COM1", 1},
                                         PortNameCase{"Com9", "COM9", 9},
                                         PortNameCase{"DevicePrefixCom12", "\\\\.\\COM12", 12},
                                         PortNameCase{"DevicePrefixCom3", "\\\\.\\COM3", 3},
                                         PortNameCase{"Com99", "COM99", 99},
                                         PortNameCase{"NeverSetNumber", "COM-1", std::nullopt},
                                         PortNameCase{"Zero", "COM0", std::nullopt},
                                         PortNameCase{"NoNumber", "COM", std::nullopt},
                                         PortNameCase{"TrailingText", "COM1x", std::nullopt},
                                         PortNameCase{"OtherDevice", "LPT1", std::nullopt},
                                         PortNameCase{"Huge", "COM99999999999", std::nullopt}),
                         [](const auto &row) { return std::string(row.param.label); });

// A fake /dev and /sys/class/tty: two USB adapters (numbered out of text order), an ACM
// device, and UART nodes of which only ttyS1 and ttyS10 have hardware behind them.
class ComPortResolverTree : public testing::Test {
protected:
    // ttyUSBx has no number and tty0 is not a serial kind, so neither is ever listed.
    void SetUp() override {
        for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2",
                                 "ttyS10", "tty0", "ttyUSBx"})
            dir.write(std::string("dev/") + name, "");
        // ttyS1 and ttyS10 get no dev entry here, yet the expected list holds them alongside their
        // device folder and type, while ttyS2, with neither, is left out.
        for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS2", "tty0"})
            dir.write(std::string("sys/") + name + "/dev", "");
        dir.write("sys/ttyACM1/dev", ""); // listed by the kernel but without a /dev node
        dir.write("sys/ttyS0/device/x", "");
        dir.write("sys/ttyS0/type", "0\n"); // a node without a UART behind it
        dir.write("sys/ttyS1/device/x", "");
        dir.write("sys/ttyS1/type", "4\n");
        dir.write("sys/ttyS10/device/x", "");
        dir.write("sys/ttyS10/type", "4\n");
    }

    // The settings path is relative to the temporary folder; the file exists only in cases that
    // write it.
    ComPortResolver resolver(const std::string &settings = "config/settings.ini") const {
        return ComPortResolver(dir.path() + "/" + settings, dir.path() + "/dev",
                               dir.path() + "/sys");
    }

    // Absolute path of a fake node, the form in which system devices are returned.
    std::string dev(const char *name) const { return dir.path() + "/dev/" + name; }

    test::TempDir dir;
};

TEST_F(ComPortResolverTree, CountsUsbThenAcmThenRealUartsInNumericOrder) {
    // USB nodes sort by number, so ttyUSB2 comes before ttyUSB10; then ACM, then the two UARTs.
    const std::vector<std::string> expected{dev("ttyUSB2"), dev("ttyUSB10"), dev("ttyACM0"),
                                            dev("ttyS1"), dev("ttyS10")};
    EXPECT_EQ(resolver().systemSerialDevices(), expected);
    // COM numbers index the list from 1: COM4 is its fourth entry, ttyS1, and COM6 lies past the
    // five entries, so it gives nothing.
    EXPECT_EQ(resolver().resolve("COM1"), dev("ttyUSB2"));
    EXPECT_EQ(resolver().resolve("COM4"), dev("ttyS1"));
    EXPECT_EQ(resolver().resolve("\\\\.\\COM5"), dev("ttyS10"));
    EXPECT_EQ(resolver().resolve("COM6"), std::nullopt);
    EXPECT_EQ(resolver().resolve("COM-1"), std::nullopt);
}

TEST_F(ComPortResolverTree, SettingsEntryWinsOverTheSystemList) {
    dir.write("config/settings.ini", "[lastSession]\nlanguage=en\n[ports]\ncom2=/dev/pts/42\n"
                                     "COM12=/dev/ttyMine\n");
    // The key com2 matches COM2 despite its case, and keys in other sections are not used.
    EXPECT_EQ(resolver().resolve("COM2"), "/dev/pts/42");
    // The prefixed name is looked up under its short key COM12.
    EXPECT_EQ(resolver().resolve("\\\\.\\COM12"), "/dev/ttyMine");
    EXPECT_EQ(resolver().resolve("COM1"), dev("ttyUSB2")); // no entry: the system list
}

TEST_F(ComPortResolverTree, WithoutSysfsOnlyUsbAndAcmNodesCount) {
    // Without sysfs no ttyS node qualifies, even though the device folder still holds them.
    std::filesystem::remove_all(dir.path() + "/sys");
    const std::vector<std::string> expected{dev("ttyUSB2"), dev("ttyUSB10"), dev("ttyACM0")};
    EXPECT_EQ(resolver().systemSerialDevices(), expected);
}

TEST_F(ComPortResolverTree, DefaultSettingsFileIsInTheWorkingFolder) {
    dir.write("config/settings.ini", "[ports]\nCOM7=/dev/pts/7\n");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The default constructor reads config/settings.ini from the current working folder; the
    // folder is put back before the check.
    const auto resolved = ComPortResolver().resolve("COM7");
    std::filesystem::current_path(previous);
    EXPECT_EQ(resolved, "/dev/pts/7");
}

TEST_F(ComPortResolverTree, OnlyLookUpsThatReachTheSystemsOwnDevicesAreCounted) {
    const std::string settings = dir.write("config/settings.ini", "[ports]\nCOM3=/dev/pts/3\n");
    const ComPortResolver onSystem(settings, "/dev", "/sys/class/tty");
    // The counter is static and shared, so only its change is compared.
    const std::uint64_t before = ComPortResolver::systemLookups();
    // A fake device folder does not count, nor does an entry found in settings or a name that is
    // not a COM name.
    EXPECT_EQ(resolver().resolve("COM1"), dev("ttyUSB2")); // another device folder
    EXPECT_EQ(onSystem.resolve("COM3"), "/dev/pts/3");     // an entry
    EXPECT_EQ(onSystem.resolve("COM0"), std::nullopt);     // no COM name
    EXPECT_EQ(ComPortResolver::systemLookups(), before);
    (void)onSystem.resolve("COM99"); // lists the machine's devices, opens none
    EXPECT_EQ(ComPortResolver::systemLookups(), before + 1);
}

} // namespace
} // namespace kzr
