#include "sensor/device/SensorAccess.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <numeric>

#include <SimpleIni.h>

#include "link/ProtocolDriver.h"
#include "platform/Clock.h"
#include "platform/PrecisionTimer.h"
#include "platform/TextParsing.h"
#include "progress/GUIProgress.h"
#include "sensor/device/BootloaderCommand.h"
#include "sensor/device/DeviceCommand.h"
#include "sensor/device/Scrambling.h"
#include "sensor/image/MemoryImage.h"

namespace kzr {

DriverStatus accessStatus = KZRPROG_ERROR_OK;
std::array<std::uint8_t, 4> accessBuffer{};

namespace {

// The decoded flash description: narrow characters, names compared without regard to case,
// no UTF-8, single keys (a repeated key keeps its later value), no multi-line values. Made on
// first use, so that a SensorAccess built during static initialisation elsewhere finds it.
CSimpleIniA &flashDescription() {
    static CSimpleIniA description(false, false, false);
    return description;
}

constexpr std::uint8_t kCarriageReturn = '\r';
constexpr std::uint16_t kNodeIdCommandDelayMs = 1000;
constexpr std::uint16_t kReadUidDelayMs = 20;
constexpr std::int32_t kNodeIdSettleMs = 500;
constexpr std::uint32_t kEraseTimeoutMs = 10000;
constexpr std::int32_t kErasePollMs = 100;
constexpr int kRebootReads = 11;
constexpr int kUploadTries = 4;
constexpr float kRetryPauseMs = 1.5F;
constexpr std::uint8_t kFillByte = 0xFF;

std::uint8_t code(DeviceCommand command) {
    return static_cast<std::uint8_t>(command);
}

std::uint8_t code(BootloaderCommand command) {
    return static_cast<std::uint8_t>(command);
}

std::uint32_t littleEndian32(const std::uint8_t *bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

std::string readWholeFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "0x" followed by hexadecimal digits, or decimal digits; the whole text, 32 bits.
std::optional<std::uint32_t> parseCode(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> readAccessCode(const std::filesystem::path &settingsFile) {
    CSimpleIniA settings(false, false, false);
    const std::string text = readWholeFile(settingsFile);
    if (settings.LoadData(text.data(), text.size()) < 0)
        return std::nullopt;
    const char *value = settings.GetValue("device", "accesscode", nullptr);
    return value == nullptr ? std::nullopt : parseCode(value);
}

std::optional<std::uint8_t> parseNode(const std::string &nodeText) {
    const auto node = parseDecimalPrefix(nodeText);
    if (!node)
        return std::nullopt;
    return static_cast<std::uint8_t>(*node); // only the low 8 bits go on the line
}

// 100 - trunc((100 / S) * R) in single precision, S = high - low, R = high - address; 100
// once the address has passed the highest one.
int uploadPercent(std::uint32_t low, std::uint32_t high, std::uint64_t address) {
    if (address > high)
        return 100;
    const float span = static_cast<float>(high - low);
    const float rest = static_cast<float>(high - static_cast<std::uint32_t>(address));
    const float step = 100.0F / span;
    return 100 - static_cast<int>(step * rest);
}

void report(GUIProgress *progress, int percent) {
    if (progress != nullptr)
        progress->setProgress(percent);
}

// Runs one transfer up to kUploadTries times, at least kRetryPauseMs between the starts of
// two tries.
template <typename Transfer> bool withRetries(PrecisionTimer &timer, Transfer transfer) {
    for (int attempt = 0; attempt < kUploadTries; ++attempt) {
        timer.start();
        if (transfer() == "OK")
            return true;
        timer.wait();
    }
    return false;
}

// An image with nothing in it, or whose highest address lies below its lowest in 32 bits,
// has no range to upload.
bool hasUploadRange(const MemoryImage &image) {
    return !image.empty() && image.endAddress() >= image.startAddress();
}

} // namespace

SensorAccess::SensorAccess()
    : SensorAccess(ProtocolDriver::instance(), kFlashDescriptionFile, kSettingsFile) {}

SensorAccess::SensorAccess(ProtocolDriver &driver,
                           const std::filesystem::path &flashDescriptionFile,
                           const std::filesystem::path &settingsFile)
    : driver(&driver), accessCode(readAccessCode(settingsFile)) {
    // A missing or unreadable file leaves the description empty; every lookup then fails.
    const std::string plain = scrambled(readWholeFile(flashDescriptionFile), descriptionKey);
    flashDescription().Reset();
    (void)flashDescription().LoadData(plain.data(), plain.size());
    if (!accessCode)
        std::cout << "no access code: key accesscode of [device] in " << settingsFile.string()
                  << " is missing or no number" << std::endl;
}

SensorAccess::~SensorAccess() = default;

bool SensorAccess::openPort(std::int32_t n) {
    portNumber = n;
    if (n < 1)
        return false;
    return driver->openPort(n);
}

void SensorAccess::scanPorts(GUIProgress *progress) {
    driver->scanPorts(progress);
}

DriverStatus SensorAccess::readUid(std::uint8_t node, std::uint32_t &uid) {
    accessBuffer.fill(0);
    const std::uint8_t request = 0x01;
    std::array<std::uint8_t, 5> answer{};
    const DriverStatus status = driver->sendCmd(node, code(DeviceCommand::ReadUid), 1, &request,
                                                answer.size(), answer.data(), kReadUidDelayMs);
    if (status != KZRPROG_ERROR_OK)
        return KZRPROG_ERROR_TIMEOUT;
    std::copy(answer.begin() + 1, answer.end(), accessBuffer.begin());
    uid = littleEndian32(accessBuffer.data());
    return KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::readFirmwareVersion(const std::string &nodeText, std::string &version) {
    version.clear();
    const auto node = parseNode(nodeText);
    if (!node)
        return accessStatus = KZRPROG_ERROR_INIT;
    const DriverStatus status =
        driver->sendCmd(*node, code(DeviceCommand::ReadFirmwareVersion), 0, nullptr,
                        accessBuffer.size(), accessBuffer.data(), 0);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    version = std::to_string(accessBuffer[3]) + "." + std::to_string(accessBuffer[2]) + "." +
              std::to_string(accessBuffer[1]) + "." + std::to_string(accessBuffer[0]);
    return accessStatus = KZRPROG_ERROR_OK;
}

std::optional<std::int32_t> SensorAccess::lookupAddress(const std::string &section,
                                                        const std::string &key) const {
    const char *value = flashDescription().GetValue(section.c_str(), key.c_str(), nullptr);
    if (value == nullptr)
        return std::nullopt;
    return parseDecimalPrefix(value);
}

DriverStatus SensorAccess::readMemory(std::int32_t node, std::int32_t address, std::uint8_t *out,
                                      std::uint8_t n) {
    if (address < 0 || n > kMaxTransfer || (out == nullptr && n > 0))
        return accessStatus = KZRPROG_ERROR_INIT;
    const std::array<std::uint8_t, 3> request{static_cast<std::uint8_t>(address >> 8),
                                              static_cast<std::uint8_t>(address), n};
    std::array<std::uint8_t, 3 + kMaxTransfer> answer{};
    const DriverStatus status = driver->sendCmd(
        static_cast<std::uint8_t>(node), code(DeviceCommand::ReadMemory), request.size(),
        request.data(), static_cast<std::uint8_t>(n + 3), answer.data(), 0);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    // Only the low 16 bits of the address go on the line, so a larger address never matches.
    if (answer[0] * 256 + answer[1] != address)
        return accessStatus = KZRPROG_ERROR_MEM_OVERRUN;
    std::copy_n(answer.begin() + 3, n, out);
    return accessStatus = KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::writeMemory(std::int32_t node, std::int32_t address,
                                       const std::uint8_t *data, std::uint8_t n,
                                       std::uint16_t delayMs) {
    if (address < 0 || n > kMaxTransfer || (data == nullptr && n > 0))
        return accessStatus = KZRPROG_ERROR_INIT;
    std::array<std::uint8_t, 3 + kMaxTransfer> request{static_cast<std::uint8_t>(address >> 8),
                                                       static_cast<std::uint8_t>(address), n};
    std::copy_n(data, n, request.begin() + 3);
    std::array<std::uint8_t, 3 + kMaxTransfer> answer{};
    const auto length = static_cast<std::uint8_t>(n + 3);
    const DriverStatus status =
        driver->sendCmd(static_cast<std::uint8_t>(node), code(DeviceCommand::WriteMemory), length,
                        request.data(), length, answer.data(), delayMs);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    if (answer[0] * 256 + answer[1] != address || !std::equal(data, data + n, answer.begin() + 3))
        return accessStatus = KZRPROG_ERROR_MEM_OVERRUN;
    return accessStatus = KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::readNumber(const std::string &nodeText, const std::string &section,
                                      const char *key, std::string &text) {
    const auto address = lookupAddress(section, key);
    const auto node = parseNode(nodeText);
    if (!address || !node)
        return accessStatus = KZRPROG_ERROR_INIT;
    if (readMemory(*node, *address, accessBuffer.data(), 4) == KZRPROG_ERROR_OK)
        text = std::to_string(littleEndian32(accessBuffer.data()));
    return accessStatus;
}

DriverStatus SensorAccess::readSerialNumber(const std::string &nodeText, const std::string &section,
                                            std::string &text) {
    return readNumber(nodeText, section, "serialnumaddr", text);
}

DriverStatus SensorAccess::readItemNumber(const std::string &nodeText, const std::string &section,
                                          std::string &text) {
    return readNumber(nodeText, section, "itemnumaddr", text);
}

DriverStatus SensorAccess::writeAccessCode(std::int32_t node, const std::string &section) {
    const auto address = lookupAddress(section, "passwordaddr");
    if (!accessCode || !address)
        return accessStatus = KZRPROG_ERROR_INIT;
    for (std::size_t i = 0; i < accessBuffer.size(); ++i)
        accessBuffer[i] = static_cast<std::uint8_t>(*accessCode >> (8 * i));
    accessStatus = writeMemory(node, *address, accessBuffer.data(), 4, 0);
    accessBuffer.fill(0); // the code does not linger in memory longer than the write
    return accessStatus;
}

std::vector<std::uint8_t> SensorAccess::readMemoryBlock(const std::string &nodeText,
                                                        std::uint32_t start,
                                                        const std::string &pattern,
                                                        std::uint16_t rowLength,
                                                        std::uint8_t rows) {
    const auto entrySize = static_cast<std::size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c != 'X'; }));
    const auto node = parseNode(nodeText);
    if (!node || entrySize == 0) {
        accessStatus = KZRPROG_ERROR_INIT;
        return {};
    }
    const std::size_t chunk = std::min<std::size_t>(entrySize, kMaxTransfer);
    const std::size_t total = std::size_t{rowLength} * rows;
    std::vector<std::uint8_t> buffer(total, kFillByte);

    DriverStatus firstFailure = KZRPROG_ERROR_OK;
    for (std::size_t offset = 0; offset < total;) {
        const auto m = static_cast<std::uint8_t>(std::min(chunk, total - offset));
        const std::uint64_t address = std::uint64_t{start} + offset;
        const DriverStatus status =
            address > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                ? KZRPROG_ERROR_INIT
                : readMemory(*node, static_cast<std::int32_t>(address), buffer.data() + offset, m);
        if (status != KZRPROG_ERROR_OK && firstFailure == KZRPROG_ERROR_OK)
            firstFailure = status;
        offset += m;
    }
    accessStatus = firstFailure;
    return buffer;
}

bool SensorAccess::writeNodeId(std::int32_t node, const std::string &section, std::uint8_t newId) {
    const auto address = lookupAddress(section, "deviceidaddr");
    if (!address) {
        accessStatus = KZRPROG_ERROR_INIT;
        return false;
    }
    accessStatus = writeMemory(node, *address, &newId, 1, 0);
    const auto oldNode = static_cast<std::uint8_t>(node);
    if (accessStatus != KZRPROG_ERROR_OK || !sendCommand13(oldNode))
        return false;
    (void)sendCommand12(oldNode); // its outcome only lands in accessStatus
    sleepMs(kNodeIdSettleMs);
    return true;
}

bool SensorAccess::sendCommand13(std::uint8_t node) {
    return driver->sendCmd(node, code(DeviceCommand::SaveNodeId), 0, nullptr, 0, nullptr,
                           kNodeIdCommandDelayMs) == KZRPROG_ERROR_OK;
}

bool SensorAccess::sendCommand12(std::uint8_t node) {
    accessStatus = driver->sendCmd(node, code(DeviceCommand::ApplyNodeId), 0, nullptr, 0, nullptr,
                                   kNodeIdCommandDelayMs);
    return accessStatus == KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::enterBootloaderMode(std::int32_t node) {
    std::cout << "enterBootloaderMode" << std::endl;
    const auto target = static_cast<std::uint8_t>(node);
    const std::uint8_t command = code(DeviceCommand::EnterBootloader);
    (void)driver->write(target, command, 0, nullptr);
    std::uint8_t length = 0;
    const DriverStatus status = driver->read(target, command, length, nullptr);
    // The bootloader needs this time to start, also when the answer got lost on the line.
    sleepMs(kBootloaderStartMs);
    accessStatus = status == KZRPROG_ERROR_OK ? KZRPROG_ERROR_OK : KZRPROG_ERROR_TIMEOUT;
    std::cout << (accessStatus == KZRPROG_ERROR_OK ? " -> ok" : " -> no answer") << std::endl;
    return accessStatus;
}

// --- bootloader byte protocol ---

bool SensorAccess::sendByte(std::uint8_t b) {
    return driver->writeByte(b) != 0;
}

std::optional<std::uint8_t> SensorAccess::readReply() {
    std::uint8_t b = 0;
    if (driver->readByte(&b, kReplyWaitMs) != 1)
        return std::nullopt;
    return b;
}

bool SensorAccess::enterProgrammingMode() {
    const std::uint8_t letter = code(BootloaderCommand::EnterProgrammingMode);
    if (!sendByte(letter))
        return false;
    const auto echo = readReply();
    const auto end = readReply();
    return echo == letter && end == kCarriageReturn;
}

bool SensorAccess::leaveProgrammingMode() {
    std::cout << "leaving programming mode" << std::endl;
    const std::uint8_t letter = code(BootloaderCommand::LeaveProgrammingMode);
    std::string answer = "ERROR";
    if (sendByte(letter)) {
        const auto echo = readReply();
        const auto end = readReply();
        if (echo == letter && end == kCarriageReturn)
            answer = "OK";
    }
    std::cout << "leave programming mode: " << answer << std::endl;
    return answer == "OK";
}

bool SensorAccess::chipErase() {
    if (!sendByte(code(BootloaderCommand::ChipErase)))
        return false;
    const std::uint32_t t0 = tickCountMs();
    do {
        sleepMs(kErasePollMs);
        if (readReply() == kCarriageReturn)
            return true; // the echo and anything else are passed over
    } while (tickCountMs() - t0 < kEraseTimeoutMs);
    return false;
}

bool SensorAccess::checkAutoIncrement() {
    const std::uint8_t letter = code(BootloaderCommand::CheckAutoIncrement);
    (void)sendByte(letter);
    auto last = readReply();
    if (last == letter)
        last = readReply();
    return last == 'Y';
}

std::string SensorAccess::setAddress(std::uint32_t address) {
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    if (!sendByte(code(BootloaderCommand::SetAddress)))
        return "ERROR";
    (void)readReply();
    if (!sendByte(high))
        return "ERROR";
    (void)readReply();
    if (!sendByte(low))
        return "ERROR";
    const auto third = readReply();
    const auto end = readReply();
    return third == low && end == kCarriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::programByte(std::uint8_t value) {
    const std::array<std::uint8_t, 2> request{code(BootloaderCommand::ProgramByte), value};
    if (driver->writeBytes(request.data(), request.size()) == 0)
        return "ERROR";
    std::optional<std::uint8_t> last;
    for (int i = 0; i < 3; ++i)
        last = readReply();
    return last == kCarriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::programBlock(std::span<const std::uint8_t, kBlockSize> block) {
    std::array<std::uint8_t, kBlockSize + 2> request{};
    request[0] = code(BootloaderCommand::ProgramBlock);
    std::copy(block.begin(), block.end(), request.begin() + 1);
    request.back() = static_cast<std::uint8_t>(std::accumulate(block.begin(), block.end(), 0U));
    if (driver->writeBytes(request.data(), request.size()) == 0)
        return "ERROR";
    for (std::size_t i = 0; i < request.size(); ++i)
        (void)readReply(); // the echo
    return readReply() == kCarriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::readBootloaderId() {
    const std::uint8_t letter = code(BootloaderCommand::ReadIdentifier);
    if (!sendByte(letter) || readReply() != letter)
        return "ERROR";
    std::array<char, 8> identifier{};
    for (std::size_t i = 0; i < 7; ++i)
        identifier[i] = static_cast<char>(readReply().value_or(0));
    return identifier.data(); // up to the first zero byte
}

bool SensorAccess::rebootDevice() {
    std::cout << "rebooting device" << std::endl;
    bool confirmed = false;
    if (sendByte(code(BootloaderCommand::Reboot))) {
        for (int i = 0; i < kRebootReads && !confirmed; ++i)
            confirmed = readReply() == kCarriageReturn;
    }
    const std::uint8_t status = confirmed ? 0 : 255;
    std::cout << (confirmed ? "OK" : "ERROR") << static_cast<char>(status) << std::endl;
    return confirmed;
}

std::uint16_t SensorAccess::bootloaderQuery(std::uint8_t letter, std::uint8_t n) {
    (void)sendByte(letter);
    // A byte that does not come leaves the one before it in its place.
    std::uint8_t previous = readReply().value_or(0);
    std::array<std::uint8_t, 2> value{};
    for (std::size_t i = 0; i < n; ++i) {
        previous = readReply().value_or(previous);
        if (i < value.size())
            value[i] = previous;
    }
    if (n == 1)
        return value[0];
    return static_cast<std::uint16_t>(value[0] | value[1] << 8);
}

// --- uploads ---

std::string SensorAccess::uploadBytewise(const MemoryImage &image, GUIProgress *progress) {
    std::uint8_t failure = 0;
    if (!hasUploadRange(image)) {
        failure = kUploadFailure;
    } else {
        const std::uint32_t low = image.startAddress();
        const std::uint32_t high = image.endAddress();
        PrecisionTimer timer(kRetryPauseMs);
        if (progress != nullptr)
            progress->addMessage("Size: " +
                                 std::to_string(static_cast<std::uint32_t>(image.size())));
        std::cout << setAddress(low) << std::endl;
        // 64-bit, so that a highest address of 0xFFFFFFFF ends the loop too.
        for (std::uint64_t address = low; address <= high;) {
            std::uint8_t value = kFillByte;
            (void)image.read(&value, 1, address);
            const bool done = withRetries(timer, [&] { return programByte(value); });
            ++address;
            report(progress, uploadPercent(low, high, address));
            if (!done) {
                failure = kUploadFailure;
                break;
            }
        }
    }
    std::cout << static_cast<char>(failure) << std::endl;
    return failure == 0 ? "OK" : "ERROR";
}

std::string SensorAccess::uploadBlockwise(const MemoryImage &image, GUIProgress *progress) {
    if (!hasUploadRange(image))
        return "ERROR";
    const std::uint32_t low = image.startAddress();
    const std::uint32_t high = image.endAddress();
    PrecisionTimer timer(kRetryPauseMs);
    std::cout << setAddress(low) << std::endl;
    for (std::uint64_t address = low; address <= high;) {
        std::array<std::uint8_t, kBlockSize> block{};
        for (auto &value : block) {
            value = kFillByte;
            if (address <= high)
                (void)image.read(&value, 1, address);
            ++address;
        }
        const bool done = withRetries(timer, [&] { return programBlock(block); });
        report(progress, uploadPercent(low, high, address));
        if (!done)
            return "ERROR";
    }
    return "OK";
}

} // namespace kzr
