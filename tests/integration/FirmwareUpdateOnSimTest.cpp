// The identification and the firmware update as the application runs them, through the
// device access, on the flash description and settings that the build ships, against a
// simulated family-1 sensor: identity, then the bootloader sequence with an Intel HEX image,
// then the reboot; the sensor's flash must hold the image afterwards. Then the update of the
// application model: a bundle's image programmed with every line it reports, a forced update,
// the failures it reports and the bundles it cannot load; and the update with one fault on the
// bootloader's line at a time: it either programs the image exactly and says so, or says that it
// failed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <thread>

#include "BundleMaker.h"
#include "DiagnosticCapture.h"
#include "ModelOnSim.h"
#include "PtyPair.h"
#include "ScopedValue.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "app/FirmwareUpdate.h"
#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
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
using namespace std::chrono_literals;

// One Intel HEX record with its checksum and line end.
std::string hexRecord(std::uint8_t type, std::uint16_t address, const Bytes &data) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = ":";
    std::uint8_t sum = 0;
    auto put = [&](std::uint8_t b) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
        sum = static_cast<std::uint8_t>(sum + b);
    };
    put(static_cast<std::uint8_t>(data.size()));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (const std::uint8_t b : data)
        put(b);
    put(static_cast<std::uint8_t>(0x100 - sum));
    return text + "\r\n";
}

// Data records of 16 bytes from the address on, without the end record.
std::string hexData(std::uint16_t address, const Bytes &data) {
    std::string text;
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        const auto end = data.begin() + static_cast<std::ptrdiff_t>(
                                            std::min<std::size_t>(offset + 16, data.size()));
        text += hexRecord(0x00, static_cast<std::uint16_t>(address + offset),
                          Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset), end));
    }
    return text;
}

const std::string hexEnd = ":00000001FF\r\n";

// Data records of 16 bytes from the address on, then the end record.
std::string hexText(std::uint16_t address, const Bytes &data) {
    return hexData(address, data) + hexEnd;
}

// Eight bytes at 0xFFF8 and eight at 0x10000, behind an extended linear address record: an
// image that runs past the bootloader's 16-bit addresses.
std::string hexPastAddress0xFFFF() {
    return hexData(0xFFF8, Bytes(8, 0x11)) + hexRecord(0x04, 0, {0x00, 0x01}) +
           hexData(0x0000, Bytes(8, 0x22)) + hexEnd;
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

// --- the model's update -----------------------------------------------------------------------

class UpdateOnSim : public ModelOnSim {
public:
    static constexpr std::uint32_t imageSize = 256;

    void makeAndLoadBundle(const std::string &device = "KZRBL01",
                           const std::string &ui = "04101000,06101002",
                           const std::string &hex = demoHexText(imageSize)) {
        ASSERT_TRUE(makeBundle("update.qfu", {{"app.hex", hex, "2.0.0.0", device, ui, "app"}},
                               {{"application", {"app.hex"}}}));
        ASSERT_EQ(loadFirmwareBundle("update.qfu"), "");
        EXPECT_EQ(*bundlePath, "update.qfu");
    }

    // Runs one update on a worker as the window does and returns every line.
    std::vector<std::string> update(const std::string &image, bool force) {
        WorkerRun run =
            runWorker([&](GUIProgress *progress) { updateFirmware(image, force, progress); });
        EXPECT_TRUE(run.ended);
        return std::move(run.lines);
    }

    // A forced update's lines: it says so, finds the bootloader and goes through to the end.
    static void expectForcedUpdateThrough(std::vector<std::string> lines) {
        expectTimeLineLast(lines);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "sensor gets force-flashed");
        EXPECT_EQ(lines[1], "BL version: 0x105");
        EXPECT_EQ(lines.back(), "leaving programming mode");
    }

    // The bytes of the bundle's image, as the sensor's flash holds them once it is programmed.
    static std::vector<std::uint8_t> bundleImageBytes() {
        MemoryImage expected;
        const std::string hex = demoHexText(imageSize);
        IntelHex parse(hex.c_str(), hex.size(), &expected, 0);
        std::vector<std::uint8_t> bytes(imageSize);
        expected.read(bytes.data(), imageSize, 0);
        return bytes;
    }

    static void expectTimeLineLast(std::vector<std::string> &lines) {
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("Time passed: ") && lines.back().ends_with(" seconds"))
            << lines.back();
        lines.pop_back();
    }
};

TEST_F(UpdateOnSim, BundleImageIsProgrammedWithEveryLineInOrderThenRebooted) {
    sim::SimSensor &sensor = addSensor(3, 0x06101002);
    identify(3);
    makeAndLoadBundle();
    std::vector<std::string> lines = update("app.hex", false);
    expectTimeLineLast(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"BL version: 0x105", "Sensor updates bytewise",
                                               "entering programming mode", "erasing memory",
                                               "chip erased", "setting auto increment",
                                               "========= SETUP COMPLETE =========", "uploading..",
                                               "Size: " + std::to_string(imageSize - 1),
                                               "upload finished", "leaving programming mode"}));

    EXPECT_EQ(sensor.bootloader().readFlash(0, imageSize), bundleImageBytes());
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);

    EXPECT_TRUE(rebootSensor());
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Application);
}

TEST_F(UpdateOnSim, ForcedUpdateUsesTheWaitingBootloaderWithoutCommand17) {
    sim::SimSensor &sensor = addSensor(3, 0x0badcafe); // its UID is in no "ui" text
    ASSERT_TRUE(openComPort(comPort));
    sensor.handleRequest({3, 17, {}}); // left in its bootloader by an earlier update
    makeAndLoadBundle();
    ASSERT_NO_FATAL_FAILURE(expectForcedUpdateThrough(update("app.hex", true)));
    EXPECT_EQ(bus.requestCount(), 0u); // no framed request, so no command 17
    EXPECT_EQ(sensor.bootloader().commands().front(), 'P');
}

TEST_F(UpdateOnSim, DemoBootloaderEntryThenForcedUpdateSucceeds) {
    sim::SimSensor &sensor = addSensor(3, 0x06101002);
    identify(3);
    makeAndLoadBundle();
    EXPECT_TRUE(demoEnterBootloader());
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);
    // The demonstration reads one byte of the two-byte version; the other one waits.
    ProtocolDriver &driver = ProtocolDriver::instance();
    ASSERT_TRUE(waitFor([&] { return driver.bytesAvailable() > 0; }, 5s));
    const std::uint64_t droppedBefore = driver.discardedBytes();

    ASSERT_NO_FATAL_FAILURE(expectForcedUpdateThrough(update("app.hex", true)));
    EXPECT_GE(driver.discardedBytes(), droppedBefore + 1);
    EXPECT_EQ(sensor.bootloader().readFlash(0, imageSize), bundleImageBytes());
    EXPECT_TRUE(rebootSensor());
}

// One failure of the update: how it is arranged, and every line it reports before the time line.
struct UpdateFailureRow {
    const char *name;
    std::function<void(UpdateOnSim &, sim::SimSensor &)> arrange;
    const char *image;
    bool force;
    std::vector<std::string> lines;
    // Nothing the update sends gets an answer: its receive passes and reply waits run out, so
    // short ones will do.
    bool nothingAnswers = false;
    // Refused before anything goes to the sensor: not a byte on the line, its flash as it was.
    bool sendsNothing = false;
};

// CTest lists a case by its row's name.
void PrintTo(const UpdateFailureRow &row, std::ostream *out) {
    *out << row.name;
}

class UpdateFailure : public UpdateOnSim, public testing::WithParamInterface<UpdateFailureRow> {
public:
    ModelTiming timing() const override {
        ModelTiming waits = UpdateOnSim::timing();
        if (GetParam().nothingAnswers)
            waits.access.replyWaitMs = runOutPassMs;
        return waits;
    }
};

TEST_P(UpdateFailure, ReportsItsLinesThenTheTimeLine) {
    const UpdateFailureRow &row = GetParam();
    const std::uint8_t node = 10;
    ASSERT_TRUE(openComPort(comPort));
    sim::SimSensor &sensor = addSensor(node, 0x06101002);
    sensorIdentity->clear();
    sensorIdentity->nodeId = std::to_string(node);
    ASSERT_TRUE(identifySensor());
    makeAndLoadBundle();
    row.arrange(*this, sensor);
    const std::uint64_t before = bus.bytesReceived();
    const Bytes flashBefore = sensor.bootloader().readFlash(0, sim::SimBootloader::flashSize);
    std::vector<std::string> lines;
    {
        const test::ScopedValue pass(readTimeoutMs,
                                     row.nothingAnswers ? runOutPassMs : readTimeoutMs.load());
        lines = update(row.image, row.force);
    }
    expectTimeLineLast(lines);
    if (std::string(row.name) == "ImageIsNoIntelHex") {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("firmware image is not valid: ")) << lines[0];
        EXPECT_EQ(bus.bytesReceived(), before); // nothing sent: the sensor was not erased
    } else {
        EXPECT_EQ(lines, row.lines);
    }
    if (row.lines.empty() || row.sendsNothing) {
        EXPECT_EQ(bus.bytesReceived(), before);
        EXPECT_TRUE(sensor.bootloader().readFlash(0, sim::SimBootloader::flashSize) == flashBefore);
    }
}

// A bundle whose image reaches past 0xFFFF: refused before command 17, or before 'P' when forced.
UpdateFailureRow imagePastAddress0xFFFF(const char *name, bool force) {
    return UpdateFailureRow{name,
                            [](UpdateOnSim &fixture, sim::SimSensor &) {
                                fixture.makeAndLoadBundle("KZRBL01", "06101002",
                                                          hexPastAddress0xFFFF());
                            },
                            "app.hex",
                            force,
                            {"firmware image reaches past address 0xFFFF: not programmable"},
                            false,
                            true};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateFailure,
    testing::Values(
        UpdateFailureRow{
            "NoSuchImage", [](UpdateOnSim &, sim::SimSensor &) {}, "none.hex", false, {}},
        UpdateFailureRow{"UidNotInUi",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             fixture.makeAndLoadBundle("KZRBL01", "04101001");
                         },
                         "app.hex",
                         false,
                         {"fw file doesn't support connected sensor. ErrorCode 0x554944"}},
        UpdateFailureRow{"NoBootloaderSwitch",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             sim::Fault silent;
                             silent.kind = sim::FaultKind::Silent;
                             silent.command = 17;
                             fixture.bus.injectFault(silent);
                         },
                         "app.hex",
                         false,
                         {"unable to enter bootloader", "rebooting device"},
                         true},
        UpdateFailureRow{"ForcedWithoutBootloader",
                         [](UpdateOnSim &, sim::SimSensor &) {},
                         "app.hex",
                         true,
                         {"unable to find a connected sensor!"},
                         true},
        UpdateFailureRow{
            "OtherDevice",
            [](UpdateOnSim &fixture, sim::SimSensor &) { fixture.makeAndLoadBundle("OTHER01"); },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise",
             "fw file doesn't support connected sensor. ErrorCode 0x424C4944"}},
        UpdateFailureRow{
            "NoIdentifier",
            [](UpdateOnSim &, sim::SimSensor &s) {
                // Seven zero bytes read as no identifier, as missing ones do; those would each
                // wait out a reply.
                s.bootloader().setIdentifier(std::string(7, '\0'));
            },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise", "no sensor in bootloader mode found"}},
        UpdateFailureRow{
            "UploadFails",
            [](UpdateOnSim &, sim::SimSensor &s) { s.bootloader().failProgramming(4); },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise", "entering programming mode",
             "erasing memory", "chip erased", "setting auto increment",
             "========= SETUP COMPLETE =========", "uploading..",
             "Size: " + std::to_string(UpdateOnSim::imageSize - 1),
             "An error occured while updating", "=== DO NOT UNPLUG THE SENSOR AND TRY AGAIN ==="}},
        imagePastAddress0xFFFF("ImagePastAddress0xFFFF", false),
        imagePastAddress0xFFFF("ForcedImagePastAddress0xFFFF", true),
        UpdateFailureRow{"ImageIsNoIntelHex",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             fixture.makeAndLoadBundle("KZRBL01", "06101002", ":10000000ZZ\n");
                         },
                         "app.hex",
                         false,
                         {}}),
    [](const testing::TestParamInfo<UpdateFailureRow> &row) {
        return std::string(row.param.name);
    });

TEST_F(UpdateOnSim, BundleLoadFailuresGiveTheirMessages) {
    writeText("plain.qfu", "this is no archive");
    EXPECT_EQ(loadFirmwareBundle("plain.qfu"), "QFU file is out of date.");
    EXPECT_EQ(loadFirmwareBundle("missing.qfu"), "QFU file is out of date.");
    EXPECT_EQ(*bundlePath, "");

    // A plain (".zip") archive of a newer format.
    const std::string python = KZR_PYTHON;
    if (python.empty() || std::system(("'" + python +
                                       "' -c \"import zipfile; zipfile.ZipFile('newer.zip', 'w')"
                                       ".writestr('version.qmd', 'version=3')\"")
                                          .c_str()) != 0)
        GTEST_SKIP() << "python3 is needed to write the archive";
    EXPECT_EQ(loadFirmwareBundle("newer.zip"),
              "QFU handler is out of date.\nPlease update FLXN Configurator.");
    EXPECT_EQ(*bundlePath, "");
}

// --- the update with one fault on the line ---------------------------------------------------

constexpr std::uint16_t imageStart = 0x0400; // where the bootloader does not start by itself
constexpr std::size_t imageBytes = 300;
constexpr std::uint8_t faultNode = 7;

Bytes firmwareBytes() {
    Bytes firmware(imageBytes);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return firmware;
}

// Every line of an update of the image that went through, before the time line; without the
// bootloader's version when it did not come back whole.
std::vector<std::string> programmedLines(bool versionRead = true) {
    return {versionRead ? "BL version: 0x105" : "BL version: not read",
            "Sensor updates bytewise",
            "entering programming mode",
            "erasing memory",
            "chip erased",
            "setting auto increment",
            "========= SETUP COMPLETE =========",
            "uploading..",
            "Size: " + std::to_string(imageBytes - 1),
            "upload finished",
            "leaving programming mode"};
}

using Kind = sim::LetterFaultKind;

struct FaultRow {
    const char *name;
    sim::LetterFault fault;
    // Empty: the update recovers and programs the image. Otherwise the last line before the
    // update reports its failure.
    std::optional<std::string> failsAfter;
    // The fault hits this many commands of its letter, one after another.
    unsigned times = 1;
    // The bootloader's version comes back whole.
    bool versionRead = true;
    // Lines other than those of an update that went through or failed (the identifier check).
    std::vector<std::string> lines = {};
};

void PrintTo(const FaultRow &row, std::ostream *out) {
    *out << row.name;
}

// The model's update on a paced bus, the sensor chosen as identified, and a bundle with the image.
class PacedUpdate : public UpdateOnSim {
public:
    // The tool's reply wait and settle time: the faults are about them. Only the start and leave
    // pauses and the erase poll, which no fault here is about, are short.
    ModelTiming timing() const override {
        ModelTiming waits;
        waits.access.bootloaderStartMs = 0;
        waits.access.erasePollMs = 10;
        waits.updateFailurePause = 0ms;
        waits.updateLeavePause = 0ms;
        return waits;
    }

protected:
    void SetUp() override {
        UpdateOnSim::SetUp();
        bus.setBaud(38400); // honest line timing: late bytes land where a real line puts them
        sensor = &addSensor(faultNode, 0x04101005);
        ASSERT_TRUE(openComPort(comPort));
        sensorIdentity->nodeId = std::to_string(faultNode);
        sensorIdentity->uid = "0x04101005";
        ASSERT_NO_FATAL_FAILURE(
            makeAndLoadBundle("KZRBL01", "04101005", hexText(imageStart, firmwareBytes())));
    }

    sim::SimSensor *sensor = nullptr;
};

// Every line of an update that failed after `last`, before the time line.
std::vector<std::string> failedLines(const std::string &last, bool versionRead = true) {
    std::vector<std::string> lines = programmedLines(versionRead);
    const auto at = std::find(lines.begin(), lines.end(), last);
    EXPECT_NE(at, lines.end()) << last;
    if (at != lines.end())
        lines.erase(at + 1, lines.end());
    lines.push_back("An error occured while updating");
    lines.push_back("=== DO NOT UNPLUG THE SENSOR AND TRY AGAIN ===");
    return lines;
}

class UpdateWithFault : public PacedUpdate, public testing::WithParamInterface<FaultRow> {
public:
    // The erase's give-up is short where the erase is never answered: the row is about the lines
    // and the flash, the give-up's own bound has its test.
    ModelTiming timing() const override {
        ModelTiming waits = PacedUpdate::timing();
        const sim::LetterFault &fault = GetParam().fault;
        if (fault.letter == 'e' &&
            (fault.kind == Kind::LostAnswer || fault.kind == Kind::MissedRequest))
            waits.access.eraseTimeoutMs = 1000;
        return waits;
    }
};

// Nothing programmed at an address where it does not belong: outside the image the flash is
// erased, and each byte of the image's place holds its own value or is still erased.
void expectNothingOutOfPlace(const Bytes &flash) {
    const Bytes firmware = firmwareBytes();
    std::size_t outOfPlace = 0;
    for (std::size_t at = 0; at < flash.size(); ++at) {
        const bool inImage = at >= imageStart && at < imageStart + imageBytes;
        if (flash[at] != 0xFF && (!inImage || flash[at] != firmware[at - imageStart]))
            ++outOfPlace;
    }
    EXPECT_EQ(outOfPlace, 0u) << "bytes programmed where they do not belong";
}

TEST_P(UpdateWithFault, ProgramsTheImageExactlyOrReportsFailure) {
    const FaultRow &row = GetParam();
    for (unsigned i = 0; i < row.times; ++i)
        sensor->bootloader().injectFault(row.fault);
    test::DiagnosticCapture quiet; // the bootloader's answers, not looked at here
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> lines = update("app.hex", false);
    const auto took = std::chrono::steady_clock::now() - start;
    expectTimeLineLast(lines);

    const Bytes flash = sensor->bootloader().readFlash(imageStart, imageBytes);
    const bool finished = std::find(lines.begin(), lines.end(), "upload finished") != lines.end();
    // Never a success without the image in place.
    if (finished) {
        EXPECT_EQ(flash, firmwareBytes());
    }
    if (!row.lines.empty()) {
        EXPECT_EQ(lines, row.lines);
    } else if (!row.failsAfter) {
        EXPECT_EQ(lines, programmedLines(row.versionRead));
        EXPECT_EQ(flash, firmwareBytes());
    } else {
        EXPECT_EQ(lines, failedLines(*row.failsAfter, row.versionRead));
    }
    expectNothingOutOfPlace(sensor->bootloader().readFlash(0, sim::SimBootloader::flashSize));
    // One fault costs at most a few reply waits beyond the erase's own bound; the rest is room
    // for a loaded machine.
    const bool eraseFault = row.fault.letter == 'e';
    EXPECT_LT(took, eraseFault ? 25s : 15s);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateWithFault,
    testing::Values(
        FaultRow{
            "AddressAnswerLost", sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'A'}, {}},
        FaultRow{"AddressAnswerLate",
                 sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'A', .delay = 1500ms},
                 {}},
        FaultRow{"AddressAnswerDoubled",
                 sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'A'},
                 {}},
        FaultRow{
            "FirstByteAnswerLost", sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'c'}, {}},
        FaultRow{"HundredthByteAnswerLost",
                 sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{"HundredthByteAnswerCorrupt",
                 sim::LetterFault{.kind = Kind::CorruptAnswer, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{"FirstByteEchoLost", sim::LetterFault{.kind = Kind::LostEcho, .letter = 'c'}, {}},
        FaultRow{"HundredthByteEchoLost",
                 sim::LetterFault{.kind = Kind::LostEcho, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{"HundredthByteAnswerDoubled",
                 sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{
            "HundredthByteAnswerLate",
            sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'c', .skip = 99, .delay = 1500ms},
            {}},
        FaultRow{"AutoIncrementAnswerDoubled",
                 sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'a'},
                 {}},
        FaultRow{"ProgrammingModeAnswerLost",
                 sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'P'},
                 "entering programming mode"},
        FaultRow{"EraseAnswerLost", sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'e'},
                 "erasing memory"},
        FaultRow{"EraseAnswerDoubled",
                 sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'e'},
                 "setting auto increment"},
        FaultRow{"AutoIncrementAnswerLost",
                 sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'a'},
                 "setting auto increment"},
        // The request never reaches the bootloader, which keeps its old address: no byte may
        // follow an 'A' that was not confirmed.
        FaultRow{
            "AddressRequestLost", sim::LetterFault{.kind = Kind::LostRequest, .letter = 'A'}, {}},
        FaultRow{"AddressRequestMissed",
                 sim::LetterFault{.kind = Kind::MissedRequest, .letter = 'A'},
                 {}},
        FaultRow{"HundredthByteRequestMissed",
                 sim::LetterFault{.kind = Kind::MissedRequest, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{"HundredthByteRequestLost",
                 sim::LetterFault{.kind = Kind::LostRequest, .letter = 'c', .skip = 99},
                 {}},
        FaultRow{"ProgrammingModeRequestLost",
                 sim::LetterFault{.kind = Kind::LostRequest, .letter = 'P'},
                 "entering programming mode"},
        FaultRow{"EraseRequestMissed", sim::LetterFault{.kind = Kind::MissedRequest, .letter = 'e'},
                 "erasing memory"},
        // The image is in, but the bootloader did not confirm the end of programming.
        FaultRow{"LeaveAnswerLost", sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'L'},
                 "leaving programming mode"},
        FaultRow{"LeaveAnswerLate",
                 sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'L', .delay = 1500ms},
                 "leaving programming mode"},
        FaultRow{"LeaveRequestMissed", sim::LetterFault{.kind = Kind::MissedRequest, .letter = 'L'},
                 "leaving programming mode"},
        FaultRow{"SilentFromTheHundredthByte",
                 sim::LetterFault{.kind = Kind::SilentFromHere, .letter = 'c', .skip = 99},
                 "Size: " + std::to_string(imageBytes - 1)},
        // The version shows only what the bootloader sent after the echo of 'V', never the
        // letter or a byte of another reply; the identifier decides whether the update goes on.
        FaultRow{"VersionAnswerLost",
                 sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'V'},
                 {},
                 1,
                 false},
        FaultRow{"VersionAnswerCutShort",
                 sim::LetterFault{.kind = Kind::ShortAnswer, .letter = 'V'},
                 {},
                 1,
                 false},
        FaultRow{"VersionEchoLost",
                 sim::LetterFault{.kind = Kind::LostEcho, .letter = 'V'},
                 {},
                 1,
                 false},
        // Later than the reply wait and the settling after it: the version's bytes come while
        // the identifier is read, which then does not match the image's device. Read again on
        // the quiet line, it does: the sensor is not refused for the line's fault.
        FaultRow{"VersionAnswerLate",
                 sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'V', .delay = 2600ms},
                 {},
                 1,
                 false},
        // The line changes an address byte of 'A', and the bootloader goes to the changed
        // address: no byte may follow an 'A' whose echo did not come back as sent.
        FaultRow{"AddressHighByteChanged",
                 sim::LetterFault{
                     .kind = Kind::ChangedAddressByte, .letter = 'A', .mask = 0x01, .dataByte = 0},
                 {}},
        FaultRow{"AddressLowByteChanged",
                 sim::LetterFault{
                     .kind = Kind::ChangedAddressByte, .letter = 'A', .mask = 0x01, .dataByte = 1},
                 {}},
        FaultRow{"AddressByteChangedAtEveryTry",
                 sim::LetterFault{
                     .kind = Kind::ChangedAddressByte, .letter = 'A', .mask = 0x01, .dataByte = 0},
                 "Size: " + std::to_string(imageBytes - 1), 4}),
    [](const testing::TestParamInfo<FaultRow> &row) { return std::string(row.param.name); });

// The window's reboot after an update with the tool's reply waits, its eleven reads short
// enough for a test and still long enough to meet a reply three seconds late.
class RebootAfterUpdate : public PacedUpdate {
public:
    ModelTiming timing() const override {
        ModelTiming waits = PacedUpdate::timing();
        waits.access.rebootReplyWaitMs = 400;
        return waits;
    }
};

// 'L' answered three seconds late and the reboot's 'B' lost on the line: the late carriage
// return of 'L' comes while the reboot reads, and is not the reboot's reply.
TEST_F(RebootAfterUpdate, LateReplyOfLeavingProgrammingModeIsNoReboot) {
    sim::SimBootloader &bootloader = sensor->bootloader();
    bootloader.injectFault(
        sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'L', .delay = 3000ms});
    bootloader.injectFault(sim::LetterFault{.kind = Kind::LostRequest, .letter = 'B'});
    test::DiagnosticCapture captured;
    std::vector<std::string> lines = update("app.hex", false);
    expectTimeLineLast(lines);
    EXPECT_EQ(lines, failedLines("leaving programming mode"));
    EXPECT_EQ(sensor->bootloader().readFlash(imageStart, imageBytes), firmwareBytes());

    EXPECT_FALSE(rebootSensor());
    EXPECT_EQ(sensor->mode(), sim::SimSensor::Mode::Bootloader);
    // The reboot reads until the late reply is long on the line: it did come during them.
    ASSERT_TRUE(bus.waitUntilIdle(5s));
    EXPECT_EQ(ProtocolDriver::instance().bytesAvailable(), 0u);
}

// What the update and the reboot print. No reply comes late here: the reboot's reads are shorter,
// still long enough for a clean reboot's reply on a loaded machine, and the ten of a failed
// reboot run out sooner.
class UpdateOutput : public PacedUpdate {
public:
    ModelTiming timing() const override {
        ModelTiming waits = PacedUpdate::timing();
        waits.access.rebootReplyWaitMs = 250;
        return waits;
    }
};

// Every line the update prints is text, also the ones that carry the bootloader's status codes
// (the reboot's, the upload's failure code): a terminal, a log viewer or grep can take them.
TEST_F(UpdateOutput, StandardOutputOfUpdatesIsText) {
    testing::internal::CaptureStdout();
    const std::vector<std::string> clean = update("app.hex", false);
    const bool cleanRebooted = rebootSensor();
    sensor->bootloader().failProgramming(4);
    const std::vector<std::string> failed = update("app.hex", false);
    sensor->bootloader().injectFault(sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'B'});
    const bool failedRebooted = rebootSensor();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(cleanRebooted);
    EXPECT_FALSE(failedRebooted);
    EXPECT_NE(std::find(clean.begin(), clean.end(), "upload finished"), clean.end());
    EXPECT_NE(std::find(failed.begin(), failed.end(), "An error occured while updating"),
              failed.end());
    // The codes as text: the upload's 0 and 254, the reboot's 0 and 255.
    EXPECT_NE(out.find("\n0x00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n0xFE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nOK0x00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nERROR0xFF\n"), std::string::npos) << out;
    EXPECT_EQ(test::firstUnprintableByte(out), std::string::npos) << out;
}

} // namespace
} // namespace kzr::test
