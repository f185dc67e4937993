#include "sensor/device/SensorAccess.h"

// The two firmware uploads over the bootloader protocol: byte-wise ('c') and block-wise ('R').

#include <optional>
#include <string>

#include "link/ProtocolDriver.h"
#include "platform/Diagnostics.h"
#include "platform/PrecisionTimer.h"
#include "platform/PrintableText.h"
#include "progress/GUIProgress.h"
#include "sensor/image/MemoryImage.h"

namespace kzr {

namespace {

constexpr int uploadTries = 4;
constexpr float retryPauseMs = 1.5F;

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

// Runs one try up to uploadTries times, at least retryPauseMs between the starts of two tries.
template <typename Try> bool withRetries(PrecisionTimer &timer, Try attempt) {
    for (int tries = 0; tries < uploadTries; ++tries) {
        timer.start();
        if (attempt())
            return true;
        timer.wait();
    }
    return false;
}

// Why the image cannot go to the bootloader, as a diagnostic line; nothing when it can. The
// upload sends only bits 15-0 of its first address and lets the bootloader count on, so a
// byte above highestAddress would land wrapped over the bottom of the flash.
std::optional<std::string> refusal(const MemoryImage &image) {
    if (image.empty())
        return "upload refused: the image holds no byte";
    if (image.highest() > SensorAccess::highestAddress)
        return "upload refused: the image reaches past address 0xFFFF";
    return std::nullopt;
}

} // namespace

bool SensorAccess::tryTransferAt(std::uint32_t address, bool &placed,
                                 const std::function<std::string()> &transfer) {
    if (!placed) {
        const std::string answer = setAddress(address);
        Diagnostics::out(answer);
        if (answer != "OK") {
            settleLine();
            return false; // no byte goes to an address the bootloader did not confirm
        }
        placed = true;
    }
    if (transfer() == "OK")
        return true; // the bootloader has moved on by itself
    // It may have programmed and moved on while its answer was lost: set the address again.
    placed = false;
    settleLine();
    return false;
}

std::string SensorAccess::uploadBytewise(const MemoryImage &image, GUIProgress *progress) {
    std::uint8_t failure = 0;
    if (const auto reason = refusal(image)) {
        Diagnostics::out(*reason);
        failure = uploadFailure;
    } else {
        const ProtocolDriver::Exchange exchange(*driver); // the whole upload is one sequence
        const std::uint32_t low = image.startAddress();
        const std::uint32_t high = image.endAddress();
        PrecisionTimer timer(retryPauseMs);
        if (progress != nullptr)
            progress->addMessage("Size: " +
                                 std::to_string(static_cast<std::uint32_t>(image.size())));
        bool placed = false; // the bootloader's address is the next byte's
        for (std::uint64_t address = low; address <= high;) {
            std::uint8_t value = fillByte;
            (void)image.read(&value, 1, address);
            const auto at = static_cast<std::uint32_t>(address);
            const bool done = withRetries(timer, [&] {
                return tryTransferAt(at, placed, [&] { return programByte(value); });
            });
            ++address;
            report(progress, uploadPercent(low, high, address));
            if (!done) {
                failure = uploadFailure;
                break;
            }
        }
    }
    Diagnostics::out(printableByte(failure));
    return failure == 0 ? "OK" : "ERROR";
}

std::string SensorAccess::uploadBlockwise(const MemoryImage &image, GUIProgress *progress) {
    if (const auto reason = refusal(image)) {
        Diagnostics::out(*reason);
        return "ERROR";
    }
    const ProtocolDriver::Exchange exchange(*driver); // the whole upload is one sequence
    const std::uint32_t low = image.startAddress();
    const std::uint32_t high = image.endAddress();
    PrecisionTimer timer(retryPauseMs);
    bool placed = false; // the bootloader's address is the next block's
    for (std::uint64_t address = low; address <= high;) {
        const auto at = static_cast<std::uint32_t>(address);
        std::array<std::uint8_t, blockSize> block{};
        for (auto &value : block) {
            value = fillByte;
            if (address <= high)
                (void)image.read(&value, 1, address);
            ++address;
        }
        const bool done = withRetries(
            timer, [&] { return tryTransferAt(at, placed, [&] { return programBlock(block); }); });
        report(progress, uploadPercent(low, high, address));
        if (!done)
            return "ERROR";
    }
    return "OK";
}

} // namespace kzr
