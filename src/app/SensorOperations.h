#pragma once

#include "app/IdentityGaps.h"
#include "app/NodeIdList.h"
#include "progress/GUIProgress.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kzr {

// The application model's operations on the chosen sensor. Each one that addresses the sensor
// takes the node ID from sensorIdentity->nodeId at the time of the call. None takes a lock:
// the caller keeps exchanges on the line from overlapping (see NodeScan).

// Reads of the UID before identifySensor gives up on a sensor that answers 0 or nothing.
inline constexpr int identifyUidReads = 6;

// "0x" and eight lower-case hexadecimal digits, zero-filled.
std::string uidText(std::uint32_t uid);

// The family whose UID list holds the text (1 to 3), or 0.
std::uint8_t familyOfUid(const std::string &uid);

// sensorIdentity->nodeId as a node ID (1 to 255); nothing when it holds no such decimal number.
std::optional<std::uint8_t> currentNodeId();

// Opens COM n at 38400 baud, 8N1; sets portOpen when it opened.
bool openComPort(int portNumber);

// Port-scan worker: one message line "COMn" per port that opens; clears progress->running.
void scanComPorts(GUIProgress *progress);

// Node-scan worker: asks nodes 1 to 254 for their UID while the port is open and the cancel
// flag is clear, and appends each node that answers with a UID other than 0. Clears the cancel
// flag and sets the running flag when it begins, clears the running flag when it ends.
void scanNodeIds(NodeIdList *found, std::atomic<bool> *cancel, std::atomic<bool> *running);

// Empties what the record holds of an earlier sensor (all but the node ID) and sets the family to
// 0, then reads the UID (up to identifyUidReads times, 10 ms apart, while it reads 0), sets the
// UID text and the family, unlocks the sensor with the access code and, when it accepted it,
// reads firmware version, serial and item number. True when a UID came; each other text is then
// this sensor's or empty, and gaps names those that were tried and could not be read, and those
// whose address (or the access code's) the flash description gives missing or damaged, for
// which nothing was sent. False, with the record empty but for the node ID, when no UID came or
// the node ID is no number.
bool identifySensor(IdentityGaps &gaps);
bool identifySensor();

// What a node-ID change came to.
enum class NodeIdChange {
    Done,        // the sensor answers at the new node ID with the UID of its identification
    SameId,      // the new node ID is the sensor's own: nothing sent
    NotStarted,  // no sensor chosen (its node ID is no number) or the new ID is out of range
    NoIdAddress, // the flash description does not say where this sensor type keeps its node
                 // ID: nothing sent
    // The flash description's node-ID address for this sensor type is damaged (no number,
    // negative, or past 0xFFFF): nothing sent.
    DamagedIdAddress,
    IdInUse,     // a sensor answers at the new node ID: nothing sent to this one
    KeptOldId,   // failed; the sensor keeps its node ID (nothing of the change was taken, or
                 // the old ID was put back)
    NewIdMayStay // failed, and the old ID could not be put back: the sensor may hold the new
                 // one and answer there after its next start
};

// Gives the sensor the new node ID (1 to 255), only onto a node ID where no sensor answers:
// asks the new ID for its UID first (one read with the driver's attempts). Then writes the ID,
// commands 13 and 12, and looks for the sensor at the new ID. When the change failed after the
// write went out, writes the old ID back (and saves it with 13 and 12 once 13 had gone out)
// while the sensor still answers at its old ID.
NodeIdChange changeNodeId(int newNodeId);

// Erases the sensor's error log: the byte 0xFF written to 0x1000, 50 ms before the answer.
bool deleteErrorLog();

} // namespace kzr
