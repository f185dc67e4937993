#include "app/NodeIdChange.h"

#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "platform/Diagnostics.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace kzr {

namespace {

// The identified sensor as the change knows it, taken before anything is sent.
struct Identity {
    std::uint8_t node;
    std::string uid;
    std::string serialNumber; // empty where the identification could not read it
};

// Who answers at a node ID, as far as the sensor's UID and serial number tell.
enum class Answerer {
    Itself,  // a clean answer with the sensor's UID, and its serial number or none at all
    Another, // another UID, or the sensor's UID with another serial number or a refused code
    Nobody,  // no UID came through clean: nothing answers, or answers are garbled
};

// Reads of the serial number, with the access code before each, while none comes: the line's
// faults, retried as the identification retries its UID read.
constexpr int serialNumberReads = identifyUidReads;
constexpr auto serialNumberReadPause = std::chrono::milliseconds(10);

// Who answers at the node. The UID names only the sensor's type, which another sensor may share:
// where the identification read the serial number, it is read again the way the identification
// reads it (access code, then serial number) and must be the same. A serial number that does
// not come is the line's fault, not another sensor: the clean UID answer stands for the sensor
// (the node ID was free before the change).
Answerer whoAnswers(std::uint8_t node, const Identity &sensor) {
    const std::uint32_t uid = readUidOf(node);
    if (uid == 0 || uidText(uid) != sensor.uid) {
        Diagnostics::out("node ID change: UID ", uid == 0 ? std::string("none") : uidText(uid),
                         " at node ID ", int{node}, ", not ", sensor.uid);
        return uid == 0 ? Answerer::Nobody : Answerer::Another;
    }
    if (sensor.serialNumber.empty())
        return Answerer::Itself;
    const std::string nodeText = std::to_string(node);
    for (int read = 0; read < serialNumberReads; ++read) {
        if (read > 0)
            std::this_thread::sleep_for(serialNumberReadPause);
        const DriverStatus unlocked = sensorAccess->writeAccessCode(node, sensor.uid);
        if (unlocked == KZRPROG_ERROR_MEM_OVERRUN) {
            Diagnostics::out("node ID change: the access code is refused at node ID ", int{node});
            return Answerer::Another; // this sensor took it at its identification
        }
        if (unlocked != KZRPROG_ERROR_OK)
            continue;
        std::string serial;
        if (sensorAccess->readSerialNumber(nodeText, sensor.uid, serial) != KZRPROG_ERROR_OK)
            continue;
        if (serial != sensor.serialNumber) {
            Diagnostics::out("node ID change: serial number ", serial, " at node ID ", int{node},
                             ", not ", sensor.serialNumber);
            return Answerer::Another;
        }
        return Answerer::Itself;
    }
    Diagnostics::out("node ID change: no serial number came from node ID ", int{node}, "; its UID ",
                     sensor.uid, " stands for the sensor");
    return Answerer::Itself;
}

// After a node-ID change that failed: writes the old node ID back where the sensor keeps it,
// addressed at the old ID (where it still answers when it did not move). Once command 13 went
// out the sensor may have saved the new ID, to take it at its next start: the old one is then
// saved again with 13 and 12. True when the sensor took the write (and 13).
bool putBackNodeId(const Identity &sensor, std::uint16_t idAddress, bool saveSent) {
    std::uint8_t node = sensor.node;
    if (saveSent)
        return sensorAccess->writeNodeId(node, sensor.uid, node).succeeded();
    return sensorAccess->writeMemory(node, idAddress, &node, 1, 0) == KZRPROG_ERROR_OK;
}

const char *whyNotUnlocked(AccessCodeOutcome outcome) {
    switch (outcome) {
    case AccessCodeOutcome::NoAddress:
        return "no usable access-code address";
    case AccessCodeOutcome::Refused:
        return "the access code was refused";
    case AccessCodeOutcome::NotAnswered:
        return "the access code was not answered";
    case AccessCodeOutcome::NotSent:
    case AccessCodeOutcome::Accepted:
        break;
    }
    return "";
}

} // namespace

NodeIdChange changeNodeId(int newNodeId) {
    const std::optional<std::uint8_t> node = currentNodeId();
    if (!node || newNodeId < 1 || newNodeId > 255)
        return NodeIdChange::NotStarted;
    const auto newId = static_cast<std::uint8_t>(newNodeId);
    if (newId == *node)
        return NodeIdChange::SameId;
    const Identity sensor{*node, sensorIdentity->uid, sensorIdentity->serialNumber};
    const DescribedAddress idAddress =
        sensorAccess->lookupAddress(sensor.uid, SensorAccess::nodeIdField);
    if (!idAddress) {
        if (idAddress.fault() != DescribedAddress::Fault::Damaged)
            return NodeIdChange::NoIdAddress;
        Diagnostics::out("node ID change: no usable address in ",
                         SensorAccess::defaultFlashDescriptionFile, ": ", idAddress.reason());
        return NodeIdChange::DamagedIdAddress;
    }
    // A locked sensor refuses the write: the identification had to unlock it. Without an access
    // code setting nothing was tried, and a sensor without a lock takes the change all the same.
    const AccessCodeOutcome accessCode = sensorIdentity->accessCode;
    if (accessCode != AccessCodeOutcome::Accepted && accessCode != AccessCodeOutcome::NotSent) {
        Diagnostics::out("node ID change: sensor ", sensor.uid,
                         " is not unlocked: ", whyNotUnlocked(accessCode));
        return NodeIdChange::NotUnlocked;
    }

    // This sensor answers at its old ID, so anything that comes back from the new one, clean or
    // broken, on time or late, is another sensor's (or several garbling each other).
    const SensorAccess::NodeProbe before = sensorAccess->probeNode(newId);
    if (!before.sent) {
        Diagnostics::out("node ID change: the port took no request");
        return NodeIdChange::PortFailed;
    }
    if (!before.silent()) {
        if (before.uid) {
            Diagnostics::out("node ID change: node ID ", newNodeId, " is used by sensor ",
                             uidText(*before.uid));
            return NodeIdChange::IdInUse;
        }
        Diagnostics::out("node ID change: ", before.otherBytes,
                         " bytes but no clean answer from node ID ", newNodeId);
        return NodeIdChange::IdGarbled;
    }

    const SensorAccess::NodeIdWrite written = sensorAccess->writeNodeId(*node, sensor.uid, newId);
    if (written.refused) {
        // Its answer shows the old ID in place: nothing changed, nothing to put back.
        Diagnostics::out("node ID change: sensor ", sensor.uid, " refused node ID ", newNodeId,
                         " (locked); it keeps node ID ", int{*node});
        return NodeIdChange::WriteRefused;
    }
    // Command 12 may be answered by nobody although the sensor took it (the answer got lost,
    // its retries went to the old node ID), or the sensor may not have taken it at all. Only the
    // sensor can tell: the change is done when it answers at its new node ID as itself.
    Answerer atNewId = Answerer::Nobody;
    if (written.succeeded()) {
        atNewId = whoAnswers(newId, sensor);
        if (atNewId == Answerer::Itself)
            return NodeIdChange::Done;
        Diagnostics::out("node ID change: sensor ", sensor.uid, " does not answer at node ID ",
                         newNodeId);
    }
    // The write failed, or 13 failed, or the sensor is not at its new ID as itself.
    if (putBackNodeId(sensor, *idAddress, written.saveSent)) {
        Diagnostics::out("node ID change: sensor ", sensor.uid, " keeps node ID ", int{*node});
        return NodeIdChange::KeptOldId;
    }
    // Not at its old ID: it moved, or the line lost the put-back. Whatever answers at the new ID
    // now: nothing, this sensor alone (its UID, clean), or not this sensor alone.
    const SensorAccess::NodeProbe after = sensorAccess->probeNode(newId);
    if (after.sent && !after.silent()) {
        if (atNewId != Answerer::Another && after.onlyUid &&
            uidText(*after.onlyUid) == sensor.uid) {
            Diagnostics::out("node ID change: sensor ", sensor.uid, " answers at node ID ",
                             newNodeId, " alone");
            return NodeIdChange::Done;
        }
        Diagnostics::out("node ID change: node ID ", int{*node}, " could not be put back; sensor ",
                         sensor.uid, " may share node ID ", newNodeId, " with another sensor");
        return NodeIdChange::MayShareNewId;
    }
    Diagnostics::out("node ID change: node ID ", int{*node}, " could not be put back; sensor ",
                     sensor.uid, " may answer at node ID ", newNodeId, " after its next start");
    return NodeIdChange::NewIdMayStay;
}

} // namespace kzr
