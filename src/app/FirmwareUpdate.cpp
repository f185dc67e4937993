#include "app/FirmwareUpdate.h"

#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace kzr {

namespace {

std::string hexLower(unsigned value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%x", value);
    return text.data();
}

// The image's Intel HEX text as a memory image, parsed before anything is sent to the sensor so
// that a broken image never leaves it erased. Empty, with `problem` set, when the text does not
// parse, ends without an end-of-file record or holds no byte.
std::unique_ptr<MemoryImage> parseImage(const BundleImage &image, std::string &problem) {
    if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
        problem = "image too large";
        return nullptr;
    }
    auto memory = std::make_unique<MemoryImage>();
    try {
        IntelHex hex(std::string(), memory.get(), 0);
        const auto *text = reinterpret_cast<const char *>(image.data());
        if (text == nullptr ||
            hex.readBuffer(text, static_cast<std::uint32_t>(image.size())) == 0) {
            problem = "no end-of-file record";
            return nullptr;
        }
    } catch (const std::exception &error) {
        problem = error.what();
        return nullptr;
    }
    if (memory->empty()) {
        problem = "no data";
        return nullptr;
    }
    return memory;
}

// The upload or its set-up failed: the sensor may hold no complete firmware now.
void reportUpdateFailure(GUIProgress &progress) {
    progress.addMessage(updateText::uploadFailed);
    progress.addMessage(updateText::doNotUnplug);
}

// One run of the sequence; returns when the time line is due.
void runUpdate(const std::string &imageName, bool force, GUIProgress &progress) {
    const auto entry =
        std::find_if(bundleImages.begin(), bundleImages.end(),
                     [&](const BundleImage &image) { return image.name == imageName; });
    if (entry == bundleImages.end() || entry->type != "hex")
        return;
    const BundleImage image = *entry; // shares the bytes with the list's entry

    std::string problem;
    std::unique_ptr<MemoryImage> memory = parseImage(image, problem);
    if (!memory) {
        progress.addMessage(updateText::imageNotValid + problem);
        return;
    }
    if (memory->highest() > SensorAccess::highestAddress) {
        progress.addMessage(updateText::imagePastAddressSpace);
        return;
    }

    progress.setProgress(0);
    if (!force) {
        const std::string &uid = sensorIdentity->uid;
        const std::string digits = uid.size() > 2 ? uid.substr(2) : std::string();
        if (digits.empty() || image.ui.find(digits) == std::string::npos) {
            progress.addMessage(updateText::uidNotSupported);
            return;
        }
        progress.setProgress(0);
        const std::optional<std::uint8_t> node = currentNodeId();
        if (!node || sensorAccess->enterBootloaderMode(*node) != 0) {
            progress.addMessage(updateText::bootloaderNotEntered);
            progress.addMessage(updateText::rebooting);
            sensorAccess->rebootDevice();
            return;
        }
    } else {
        if (!sensorAccess->enterProgrammingMode()) {
            progress.addMessage(updateText::noSensorFound);
            return;
        }
        progress.addMessage(updateText::forceFlashed);
    }

    const std::optional<std::uint16_t> version = sensorAccess->readBootloaderVersion();
    progress.addMessage(version ? updateText::bootloaderVersion + hexLower(*version)
                                : std::string(updateText::bootloaderVersionNotRead));
    sensorAccess->bootloaderQuery('r', 1);
    progress.addMessage(updateText::updatesBytewise);

    std::string bootloaderId = sensorAccess->readBootloaderId();
    // "ERROR": nothing echoed the request, so no bootloader listens either.
    const auto nobodyAnswered = [](const std::string &id) { return id.empty() || id == "ERROR"; };
    // Another identifier may hold bytes of an earlier step's late reply (the version's): the
    // image is refused only for the identifier the quiet line gives.
    if (bootloaderId != image.device && !nobodyAnswered(bootloaderId))
        bootloaderId = sensorAccess->rereadBootloaderId();
    if (bootloaderId != image.device) {
        const bool none = nobodyAnswered(bootloaderId);
        progress.addMessage(none ? updateText::noBootloader : updateText::deviceNotSupported);
        std::this_thread::sleep_for(modelTiming.updateFailurePause);
        return;
    }

    // Each set-up step must be confirmed: programming goes on only into an erased flash whose
    // bootloader advances its address by itself, as the upload relies on.
    progress.addMessage(updateText::enteringProgramming);
    if (!sensorAccess->enterProgrammingMode()) {
        reportUpdateFailure(progress);
        return;
    }
    progress.addMessage(updateText::erasing);
    if (!sensorAccess->chipErase()) {
        reportUpdateFailure(progress);
        return;
    }
    progress.addMessage(updateText::erased);
    progress.addMessage(updateText::settingAutoIncrement);
    if (!sensorAccess->checkAutoIncrement()) {
        reportUpdateFailure(progress);
        return;
    }
    progress.addMessage(updateText::setupComplete);
    progress.addMessage(updateText::uploading);

    const std::string result = sensorAccess->uploadBytewise(*memory, &progress);
    memory.reset();
    if (result == "ERROR") {
        reportUpdateFailure(progress);
        return;
    }
    progress.addMessage(updateText::uploadFinished);
    progress.addMessage(updateText::leavingProgramming);
    if (!sensorAccess->leaveProgrammingMode()) {
        // The bootloader did not confirm: the image is in, but whether it took the end of
        // programming is not known.
        reportUpdateFailure(progress);
        return;
    }
    std::this_thread::sleep_for(modelTiming.updateLeavePause);
}

} // namespace

std::string loadFirmwareBundle(const std::string &path) {
    const std::int32_t result = firmwareBundle->open(path);
    if (result >= 0 && result <= supportedBundleVersion) {
        if (firmwareBundle->readTextMembers())
            firmwareBundle->readImages();
        *bundlePath = path;
        return {};
    }
    if (result == bundleTooNew)
        return updateText::bundleTooNew;
    return updateText::bundleNotOpened;
}

void updateFirmware(std::string imageName, bool force, GUIProgress *progress) {
    if (progress == nullptr)
        return; // nowhere to report to, and no window waiting
    const auto start = std::chrono::steady_clock::now();
    try {
        runUpdate(imageName, force, *progress);
    } catch (const std::exception &error) {
        // The window waits for the running flag; nothing may leave the worker without it.
        progress->addMessage(std::string(updateText::uploadFailed) + ": " + error.what());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    progress->addMessage(
        updateText::timePassed +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) +
        updateText::seconds);
    progress->running = false;
}

bool rebootSensor() {
    return sensorAccess->rebootDevice();
}

bool demoEnterBootloader() {
    if (const std::optional<std::uint8_t> node = currentNodeId())
        sensorAccess->enterBootloaderMode(*node);
    sensorAccess->bootloaderQuery('V', 1);
    return true;
}

} // namespace kzr
