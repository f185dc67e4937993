#include "app/SensorOperations.h"

#include "app/ModelObjects.h"
#include "platform/Diagnostics.h"
#include "platform/TextParsing.h"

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

bool identifySensor() {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node)
        return false;
    std::uint32_t uid = 0;
    for (int read = 0; read < identifyUidReads && uid == 0; ++read) {
        sensorAccess->readUid(*node, uid);
        std::this_thread::sleep_for(uidReadPause);
    }
    if (uid == 0)
        return false;

    SensorIdentity &identity = *sensorIdentity;
    identity.uid = uidText(uid);
    // A sensor outside the lists has no family, whatever the sensor before it had.
    sensorFamily = familyOfUid(identity.uid);

    if (sensorAccess->writeAccessCode(*node, identity.uid) == 0) {
        sensorAccess->readFirmwareVersion(identity.nodeId, identity.firmwareVersion);
        sensorAccess->readSerialNumber(identity.nodeId, identity.uid, identity.serialNumber);
        sensorAccess->readItemNumber(identity.nodeId, identity.uid, identity.itemNumber);
    }
    return true;
}

bool changeNodeId(int newNodeId) {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node || newNodeId < 1 || newNodeId > 255)
        return false;
    return sensorAccess->writeNodeId(*node, sensorIdentity->uid,
                                     static_cast<std::uint8_t>(newNodeId));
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
