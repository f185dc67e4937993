// The identification and the firmware update as the application runs them, through the
// device access, on the flash description and settings that the build ships, against a
// simulated family-1 sensor: identity, then the bootloader sequence with an Intel HEX image,
// then the reboot; the sensor's flash must hold the image afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DiagnosticCapture.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"
#include "platform/ComPortResolver.h"
#include "progress/GUIProgress.h"
#include "sensor/device/SensorAccess.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"
#include "sim/SimBus.h"

namespace kzr::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data records of 16 bytes from the address on, then the end record.
std::string hexText(std::uint16_t address, const Bytes &data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    auto put = [&](std::uint8_t b, std::uint8_t &sum) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
        sum = static_cast<std::uint8_t>(sum + b);
    };
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const auto count =
            static_cast<std::uint8_t>(std::min<std::size_t>(16, data.size() - offset));
        const auto at = static_cast<std::uint16_t>(address + offset);
        std::uint8_t sum = 0;
        text += ':';
        put(count, sum);
        put(static_cast<std::uint8_t>(at >> 8), sum);
        put(static_cast<std::uint8_t>(at), sum);
        put(0x00, sum);
        for (std::size_t i = 0; i < count; ++i)
            put(data[offset + i], sum);
        std::uint8_t ignored = 0;
        put(static_cast<std::uint8_t>(0x100 - sum), ignored);
        text += "\r\n";
    }
    return text + ":00000001FF\r\n";
}

class FirmwareUpdate : public testing::Test {
protected:
    FirmwareUpdate() {
        sim::SensorConfig config;
        config.nodeId = 7;
        config.uid = 0x04101005;
        config.firmwareVersion = 0x02000103;
        config.serialNumber = 987654;
        config.itemNumber = 4711;
        config.accessCode = 0x4B5A5201; // the shipped setting's code
        config.bootloader.identifier = "KZRBL01";
        sensor = &bus.addSensor(config);

        // The shipped settings with this test's port; the shipped description as it is.
        const std::string config_dir = KZR_CONFIG_DIR;
        settings = dir.write("config/settings.ini", readText(config_dir + "/settings.ini") +
                                                        "\nCOM4=" + bus.slavePath() + "\n");
        dir.write("dev/.keep", "");
        driver = std::make_unique<ProtocolDriver>(std::make_unique<UartEventThreadDriver>(
            ComPortResolver(settings, dir.path() + "/dev", dir.path() + "/sys")));
        // The simulated bootloader is up at once and erases at once: no start pause to wait
        // out, and the erase is looked at after a short poll.
        SensorAccess::Timing timing;
        timing.bootloaderStartMs = 0;
        timing.erasePollMs = 10;
        access = std::make_unique<SensorAccess>(*driver, config_dir + "/kzrprog_flash.dev",
                                                settings, timing);
    }

    ~FirmwareUpdate() override { readTimeoutMs = savedPassMs; }

    // Command 17 has a single receive pass; long enough for a loaded machine.
    std::int32_t savedPassMs = readTimeoutMs.exchange(1000);
    sim::SimBus bus;
    sim::SimSensor *sensor = nullptr;
    TempDir dir;
    std::string settings;
    std::unique_ptr<ProtocolDriver> driver;
    std::unique_ptr<SensorAccess> access;
};

TEST_F(FirmwareUpdate, IdentifiesUpdatesAndRebootsTheSensor) {
    ASSERT_TRUE(access->openPort(4));

    // Identification.
    std::uint32_t uid = 0;
    ASSERT_EQ(access->readUid(7, uid), KZRPROG_ERROR_OK);
    EXPECT_EQ(uid, 0x04101005u);
    const std::string section = "0x04101005";
    ASSERT_EQ(access->writeAccessCode(7, section), KZRPROG_ERROR_OK);
    std::string version, serial, item;
    EXPECT_EQ(access->readFirmwareVersion("7", version), KZRPROG_ERROR_OK);
    EXPECT_EQ(access->readSerialNumber("7", section, serial), KZRPROG_ERROR_OK);
    EXPECT_EQ(access->readItemNumber("7", section, item), KZRPROG_ERROR_OK);
    EXPECT_EQ(version, "2.0.1.3");
    EXPECT_EQ(serial, "987654");
    EXPECT_EQ(item, "4711");

    // The update: switch, identify the bootloader, set up, upload, leave, reboot.
    Bytes firmware(3000);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::string hex = hexText(0x0400, firmware);
    test::DiagnosticCapture captured;
    ASSERT_EQ(access->enterBootloaderMode(7), KZRPROG_ERROR_OK);
    EXPECT_EQ(access->bootloaderQuery('V', 2), 0x0105);
    (void)access->bootloaderQuery('r', 1);
    EXPECT_EQ(access->readBootloaderId(), "KZRBL01");
    EXPECT_TRUE(access->enterProgrammingMode());
    EXPECT_TRUE(access->chipErase());
    EXPECT_TRUE(access->checkAutoIncrement());
    {
        MemoryImage image;
        IntelHex reader(hex.data(), hex.size(), &image, 0);
        GUIProgress progress;
        EXPECT_EQ(access->uploadBytewise(image, &progress), "OK");
        EXPECT_EQ(progress.message(0), "Size: 2999");
        EXPECT_EQ(progress.progress(), 100);
    }
    EXPECT_TRUE(access->leaveProgrammingMode());
    EXPECT_TRUE(access->rebootDevice());

    EXPECT_EQ(sensor->bootloader().readFlash(0x0400, firmware.size()), firmware);
    EXPECT_EQ(sensor->bootloader().readFlash(0x0000, 0x400), Bytes(0x400, 0xFF));
    EXPECT_EQ(sensor->mode(), sim::SimSensor::Mode::Application);
    ASSERT_EQ(access->readUid(7, uid), KZRPROG_ERROR_OK) << "the sensor answers again";
}

} // namespace
} // namespace kzr::test
