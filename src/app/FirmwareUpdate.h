#pragma once

#include "progress/GUIProgress.h"

#include <string>

namespace kzr {

// Messages of the firmware update, as the window shows them.
namespace updateText {
inline constexpr const char *bundleTooNew =
    "QFU handler is out of date.\nPlease update FLXN Configurator.";
inline constexpr const char *bundleNotOpened = "QFU file is out of date.";
inline constexpr const char *forceFlashed = "sensor gets force-flashed";
inline constexpr const char *noSensorFound = "unable to find a connected sensor!";
inline constexpr const char *uidNotSupported =
    "fw file doesn't support connected sensor. ErrorCode 0x554944";
inline constexpr const char *bootloaderNotEntered = "unable to enter bootloader";
inline constexpr const char *rebooting = "rebooting device";
inline constexpr const char *bootloaderVersion = "BL version: 0x";
// The bootloader's version did not come back whole: no number is made up for it.
inline constexpr const char *bootloaderVersionNotRead = "BL version: not read";
inline constexpr const char *updatesBytewise = "Sensor updates bytewise";
inline constexpr const char *noBootloader = "no sensor in bootloader mode found";
inline constexpr const char *deviceNotSupported =
    "fw file doesn't support connected sensor. ErrorCode 0x424C4944";
inline constexpr const char *enteringProgramming = "entering programming mode";
inline constexpr const char *erasing = "erasing memory";
inline constexpr const char *erased = "chip erased";
inline constexpr const char *settingAutoIncrement = "setting auto increment";
inline constexpr const char *setupComplete = "========= SETUP COMPLETE =========";
inline constexpr const char *uploading = "uploading..";
inline constexpr const char *uploadFailed = "An error occured while updating";
inline constexpr const char *doNotUnplug = "=== DO NOT UNPLUG THE SENSOR AND TRY AGAIN ===";
inline constexpr const char *uploadFinished = "upload finished";
inline constexpr const char *leavingProgramming = "leaving programming mode";
inline constexpr const char *timePassed = "Time passed: ";
inline constexpr const char *seconds = " seconds";
// An image whose Intel HEX text does not parse, or holds no data or no end-of-file record;
// followed by the reason. Nothing has been sent to the sensor then.
inline constexpr const char *imageNotValid = "firmware image is not valid: ";
// An image with a byte above the bootloader's 16-bit addresses, which it would program wrapped
// over the bottom of the flash. Nothing has been sent to the sensor then.
inline constexpr const char *imagePastAddressSpace =
    "firmware image reaches past address 0xFFFF: not programmable";
} // namespace updateText

// Opens a bundle into firmwareBundle, bundleImages and bundleTexts. The empty text when it
// opened (bundlePath then holds the path), else the message for the user.
std::string loadFirmwareBundle(const std::string &path);

// Update worker: updates the connected sensor with the loaded bundle's image of that name
// (forced: a sensor that waits in its bootloader already). Reports every step as a line of the
// channel, always ends with the "Time passed" line and clears progress->running as its last
// step, whatever happens. Does not reboot the sensor.
void updateFirmware(std::string imageName, bool force, GUIProgress *progress);

// Reboots the sensor out of its bootloader; true when it confirmed.
bool rebootSensor();

// The hidden demonstration: command 17, then the bootloader's version byte. Always true.
bool demoEnterBootloader();

} // namespace kzr
