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

constexpr int firstScannedNode = 1;
constexpr int lastScannedNode = 254;
constexpr auto uidReadPause = std::chrono::milliseconds(10);

constexpr std::int32_t errorLogEraseAddress = 0x1000;
constexpr std::uint16_t errorLogEraseDelayMs = 50;

bool listHolds(const std::vector<std::string> &list, const std::string &uid) {
    return std::find(list.begin(), list.end(), uid) != list.end();
}

// The UID of the node: read again after a pause while it reads 0 (no answer, or a sensor that
// is not ready), up to identifyUidReads times; 0 when none came.
std::uint32_t readUidOf(std::uint8_t node) {
    std::uint32_t uid = 0;
    for (int read = 0; read < identifyUidReads && uid == 0; ++read) {
        sensorAccess->readUid(node, uid);
        std::this_thread::sleep_for(uidReadPause);
    }
    return uid;
}

// Whether the sensor type's section of the flash description gives no usable address for the
// field (a missing key or a damaged value); says so on the diagnostic output. A type without a
// section is not described at all, which is no fault of its description.
bool withoutUsableAddress(const std::string &uid, const SensorAccess::DescribedField &field) {
    const DescribedAddress address = sensorAccess->lookupAddress(uid, field);
    using Fault = DescribedAddress::Fault;
    if (address.fault() != Fault::Missing && address.fault() != Fault::Damaged)
        return false;
    Diagnostics::out("identification of ", uid, ": no usable address in ",
                     SensorAccess::defaultFlashDescriptionFile, ": ", address.reason());
    return true;
}

// After a node-ID change that failed: writes the old node ID back where the sensor keeps it,
// addressed at the old ID (where it still answers when it did not move), and saves it with
// commands 13 and 12 as the change does when 13 of the change may have been taken. True when
// the sensor took the write (and 13).
bool putBackNodeId(std::uint8_t node, const std::string &uid, std::int32_t idAddress,
                   bool thirteenSent) {
    if (thirteenSent)
        return sensorAccess->writeNodeId(node, uid, node);
    return sensorAccess->writeMemory(node, idAddress, &node, 1, 0) == KZRPROG_ERROR_OK;
}

} // namespace

std::string uidText(std::uint32_t uid) {
    std::array<char, 11> text{};
    std::snprintf(text.data(), text.size(), "0x%08x", static_cast<unsigned>(uid));
    return text.data();
}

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
    if (!node || *node < 1 || *node > 255) {
        Diagnostics::out("node ID \"", sensorIdentity->nodeId, "\" is no node ID");
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*node);
}

bool openComPort(int portNumber) {
    const bool opened = sensorAccess->openPort(portNumber);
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
    if (portOpen) {
        for (int node = firstScannedNode; node <= lastScannedNode && !cancel->load(); ++node) {
            std::uint32_t uid = 0;
            sensorAccess->readUid(static_cast<std::uint8_t>(node), uid);
            if (uid != 0)
                found->append(node);
        }
    }
    running->store(false);
}

bool identifySensor(IdentityGaps &gaps) {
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
    if (gaps.noAccessCodeAddress) {
        gaps.firmwareVersion = gaps.serialNumber = gaps.itemNumber = true; // memory stays locked
        return true;
    }
    const DriverStatus unlocked = sensorAccess->writeAccessCode(*node, identity.uid);
    if (unlocked == KZRPROG_ERROR_INIT)
        return true; // no access code setting, or a type without addresses: nothing to read
    if (unlocked != KZRPROG_ERROR_OK) {
        gaps.firmwareVersion = gaps.serialNumber = gaps.itemNumber = true;
        gaps.accessCodeRefused = unlocked == KZRPROG_ERROR_MEM_OVERRUN;
        return true;
    }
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

NodeIdChange changeNodeId(int newNodeId) {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node || newNodeId < 1 || newNodeId > 255)
        return NodeIdChange::NotStarted;
    const auto newId = static_cast<std::uint8_t>(newNodeId);
    if (newId == *node)
        return NodeIdChange::SameId;
    const std::string uid = sensorIdentity->uid;
    const DescribedAddress idAddress = sensorAccess->lookupAddress(uid, SensorAccess::nodeIdField);
    if (!idAddress) {
        if (idAddress.fault() != DescribedAddress::Fault::Damaged)
            return NodeIdChange::NoIdAddress;
        Diagnostics::out("node ID change: no usable address in ",
                         SensorAccess::defaultFlashDescriptionFile, ": ", idAddress.reason());
        return NodeIdChange::DamagedIdAddress;
    }
    // Two sensors at one node ID garble every answer there: any answer at the new ID, whatever
    // its UID, is another sensor's, since this one answers at its old ID.
    std::uint32_t occupant = 0;
    if (sensorAccess->readUid(newId, occupant) == KZRPROG_ERROR_OK) {
        Diagnostics::out("node ID change: node ID ", newNodeId, " is used by sensor ",
                         uidText(occupant));
        return NodeIdChange::IdInUse;
    }

    const bool saved = sensorAccess->writeNodeId(*node, uid, newId);
    if (saved) {
        // Command 12 may be answered by nobody although the sensor took it (the answer got
        // lost, its retries went to the old node ID), or the sensor may not have taken it at
        // all. Only the sensor can tell: the change is done when it answers at its new node ID.
        const std::uint32_t found = readUidOf(newId);
        if (found != 0 && uidText(found) == uid)
            return NodeIdChange::Done;
        Diagnostics::out("node ID change: sensor ", uid, " does not answer at node ID ", newNodeId);
    }
    // The write failed (13 not sent), or 13 failed, or the sensor is not at its new ID. Whatever
    // of it the sensor took, it would take at its next start. A failed change leaves the write's
    // status in accessStatus: 0 there means 13 went out.
    const bool thirteenSent = saved || accessStatus == KZRPROG_ERROR_OK;
    if (putBackNodeId(*node, uid, *idAddress, thirteenSent)) {
        Diagnostics::out("node ID change: sensor ", uid, " keeps node ID ", int{*node});
        return NodeIdChange::KeptOldId;
    }
    Diagnostics::out("node ID change: node ID ", int{*node}, " could not be put back; sensor ", uid,
                     " may answer at node ID ", newNodeId, " after its next start");
    return NodeIdChange::NewIdMayStay;
}

bool deleteErrorLog() {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node)
        return false;
    const std::array<std::uint8_t, 1> erased{0xFF};
    return sensorAccess->writeMemory(*node, errorLogEraseAddress, erased.data(), 1,
                                     errorLogEraseDelayMs) == 0;
}

} // namespace kzr
