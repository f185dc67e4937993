/*
 * Carries out the sensor operations through the model objects sensorAccess and sensorIdentity, and
 * keeps sensorFamily and portOpen up to date. A node scan asks each node once for its UID and
 * appends those that answer. Identification reads the UID with retries and maps it to a family. It
 * then checks the flash description for usable addresses and unlocks the sensor with the access
 * code; only after that does it read firmware version, serial number and item number. Erasing the
 * error log is a single memory write.
 */
#include "app/SensorOperations.h"

#include "app/ModelObjects.h"
#include "platform/Diagnostics.h"
#include "platform/TextParsing.h"
#include "sensor/device/DescribedAddress.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace kzr {

namespace {

// The scan covers nodes 1 to 254, while currentNodeId also accepts 255.
constexpr int firstScannedNode = 1;
constexpr int lastScannedNode = 254;
constexpr auto uidReadPause = std::chrono::milliseconds(10);

constexpr std::int32_t errorLogEraseAddress = 0x1000;
constexpr std::uint16_t errorLogEraseDelayMs = 50;

bool listHolds(const std::vector<std::string> &list, const std::string &uid) {
    return std::find(list.begin(), list.end(), uid) != list.end();
}

} // namespace

std::uint32_t readUidOf(std::uint8_t node) {
    std::uint32_t uid = 0;
    // The loop judges by uid alone and stops at the first nonzero value. Each read is followed by
    // the pause, so a node that answers on its third read costs three reads and 30 ms.
    for (int read = 0; read < identifyUidReads && uid == 0; ++read) {
        sensorAccess->readUid(node, uid);
        std::this_thread::sleep_for(uidReadPause);
    }
    return uid;
}

namespace {

// Whether the sensor type's section of the flash description gives no usable address for the
// field (a missing key or a damaged value); says so on the diagnostic output. A type without a
// section is not described at all, which is no fault of its description.
bool withoutUsableAddress(const std::string &uid, const SensorAccess::DescribedField &field) {
    const DescribedAddress address = sensorAccess->lookupAddress(uid, field);
    using Fault = DescribedAddress::Fault;
    // Only Missing and Damaged count; any other outcome leaves the decision to the later driver
    // calls.
    if (address.fault() != Fault::Missing && address.fault() != Fault::Damaged)
        return false;
    Diagnostics::out("identification of ", uid, ": no usable address in ",
                     SensorAccess::defaultFlashDescriptionFile, ": ", address.reason());
    return true;
}

} // namespace

std::string uidText(std::uint32_t uid) {
    std::array<char, 11> text{};
    // Eleven bytes hold "0x", eight digits and the terminator; %08x zero-fills, so 0x4101000 gives
    // "0x04101000".
    std::snprintf(text.data(), text.size(), "0x%08x", static_cast<unsigned>(uid));
    return text.data();
}

// The comparison is exact and case-sensitive, and the lists are tried in order 1, 2, 3, so the
// first list holding the text names the family.
std::uint8_t familyOfUid(const std::string &uid) {
    if (listHolds(*uidListFamily1, uid))
        return 1;
    if (listHolds(*uidListFamily2, uid))
        return 2;
    if (listHolds(*uidListFamily3, uid))
        return 3;
    return 0;
}

std::optional<std::uint8_t> currentNodeId() {
    const std::optional<std::int32_t> node = parseDecimalPrefix(sensorIdentity->nodeId);
    // Example: "0" and "256" are rejected with a diagnostic line, while "255" is accepted.
    if (!node || *node < 1 || *node > 255) {
        Diagnostics::out("node ID \"", sensorIdentity->nodeId, "\" is no node ID");
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*node);
}

bool openComPort(int portNumber) {
    const bool opened = sensorAccess->openPort(portNumber);
    // portOpen is only ever set here, never cleared, so a failed open after an earlier success
    // leaves it true.
    if (opened)
        portOpen = true;
    return opened;
}

void scanComPorts(GUIProgress *progress) {
    sensorAccess->scanPorts(progress);
}

void scanNodeIds(NodeIdList *found, std::atomic<bool> *cancel, std::atomic<bool> *running) {
    cancel->store(false);
    running->store(true);
    // Without an open port the loop is skipped; the scan ends at once with an empty list and
    // running falls back to false.
    if (portOpen) {
        // The cancel flag is checked before each node, so a cancel takes effect once the current
        // request has returned.
        for (int node = firstScannedNode; node <= lastScannedNode && !cancel->load(); ++node) {
            std::uint32_t uid = 0;
            sensorAccess->readUid(static_cast<std::uint8_t>(node), uid);
            // A single read per node, unlike readUidOf's retries; a UID of 0 counts as no sensor.
            if (uid != 0)
                found->append(node);
        }
    }
    running->store(false);
}

bool identifySensor(IdentityGaps &gaps) {
    // Reset before anything else, so an early return leaves no gaps, family 0, and a record
    // holding only the node ID.
    gaps = IdentityGaps{};
    SensorIdentity &identity = *sensorIdentity;
    identity.clearReadings();
    sensorFamily = 0;
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node)
        return false;
    const std::uint32_t uid = readUidOf(*node);
    if (uid == 0)
        return false;

    identity.uid = uidText(uid);
    sensorFamily = familyOfUid(identity.uid);

    // Nothing is sent for a field whose address the description does not give usably.
    gaps.noAccessCodeAddress = withoutUsableAddress(identity.uid, SensorAccess::accessCodeField);
    gaps.noSerialNumberAddress =
        withoutUsableAddress(identity.uid, SensorAccess::serialNumberField);
    gaps.noItemNumberAddress = withoutUsableAddress(identity.uid, SensorAccess::itemNumberField);
    // Without an access-code address nothing is sent and all three texts are marked as gaps; the
    // serial and item address results are kept as well.
    if (gaps.noAccessCodeAddress) {
        gaps.firmwareVersion = gaps.serialNumber = gaps.itemNumber = true; // memory stays locked
        identity.accessCode = AccessCodeOutcome::NoAddress;
        return true;
    }
    const DriverStatus unlocked = sensorAccess->writeAccessCode(*node, identity.uid);
    // This return leaves the access code outcome NotSent and no text gap, while the three texts
    // stay empty.
    if (unlocked == KZRPROG_ERROR_INIT)
        return true; // no access code setting, or a type without addresses: nothing to read
    if (unlocked != KZRPROG_ERROR_OK) {
        gaps.firmwareVersion = gaps.serialNumber = gaps.itemNumber = true;
        // MEM_OVERRUN is taken as a refusal; any other failing status is recorded as not answered.
        gaps.accessCodeRefused = unlocked == KZRPROG_ERROR_MEM_OVERRUN;
        identity.accessCode =
            gaps.accessCodeRefused ? AccessCodeOutcome::Refused : AccessCodeOutcome::NotAnswered;
        return true;
    }
    identity.accessCode = AccessCodeOutcome::Accepted;
    // Each of the three reads runs whatever the others returned, and any status other than OK
    // marks its own gap. They take the node ID as the record's text, not the parsed node.
    gaps.firmwareVersion = sensorAccess->readFirmwareVersion(
                               identity.nodeId, identity.firmwareVersion) != KZRPROG_ERROR_OK;
    gaps.serialNumber = sensorAccess->readSerialNumber(identity.nodeId, identity.uid,
                                                       identity.serialNumber) != KZRPROG_ERROR_OK;
    gaps.itemNumber = sensorAccess->readItemNumber(identity.nodeId, identity.uid,
                                                   identity.itemNumber) != KZRPROG_ERROR_OK;
    return true;
}

bool identifySensor() {
    IdentityGaps gaps;
    return identifySensor(gaps);
}

bool deleteErrorLog() {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node)
        return false;
    // One byte at 0x1000 with a 50 ms delay; success is writeMemory returning 0.
    const std::array<std::uint8_t, 1> erased{0xFF};
    return sensorAccess->writeMemory(*node, errorLogEraseAddress, erased.data(), 1,
                                     errorLogEraseDelayMs) == 0;
}

} // namespace kzr
