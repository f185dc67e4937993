#pragma once

#include "app/IdentityGaps.h"
#include "app/NodeIdChange.h"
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

// The UID of the node: read again after a pause of 10 ms while it reads 0 (no answer, or a sensor
// that is not ready), up to identifyUidReads times; 0 when none came.
std::uint32_t readUidOf(std::uint8_t node);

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

// Erases the sensor's error log: the byte 0xFF written to 0x1000, 50 ms before the answer.
bool deleteErrorLog();

} // namespace kzr
