#pragma once

namespace kzr {

// What a node-ID change came to.
enum class NodeIdChange {
    Done,        // the sensor answers at the new node ID as itself: with the UID of its
                 // identification and, where that read one, its serial number
    SameId,      // the new node ID is the sensor's own: nothing sent
    NotStarted,  // no sensor chosen (its node ID is no number), the new ID is out of range, or
                 // the line took no request
    NoIdAddress, // the flash description does not say where this sensor type keeps its node
                 // ID: nothing sent
    // The flash description's node-ID address for this sensor type is damaged (no number,
    // negative, or past 0xFFFF): nothing sent.
    DamagedIdAddress,
    IdInUse,      // a sensor answers at the new node ID: nothing sent to this one
    IdGarbled,    // something answers at the new node ID, but no answer came through clean
                  // (several sensors there, or a broken line): nothing sent to this one
    KeptOldId,    // failed; the sensor keeps its node ID (nothing of the change was taken, or
                  // the old ID was put back)
    NewIdMayStay, // failed, the old ID could not be put back, and nothing answers at the new
                  // one: the sensor may hold it and answer there after its next start
    MayShareNewId // failed, the old ID could not be put back, and what answers at the new ID is
                  // not this sensor alone: it may share the new ID with another sensor
};

// Gives the chosen sensor the new node ID (1 to 255), only onto a node ID where nothing
// answers: probes the new ID first (SensorAccess::probeNode: UID requests and a second of
// listening after the last one) and sends nothing to the sensor when anything but the echo came
// back. Then writes the ID, commands 13 and 12, and asks the new ID for the sensor: its UID,
// and, where the identification read its serial number, the access code and the serial number
// again. When the change failed after the write went out, writes the old ID back (and saves it
// with 13 and 12 once 13 had gone out) while the sensor still answers at its old ID; when that
// fails too, probes the new ID to tell whether the sensor may share it.
NodeIdChange changeNodeId(int newNodeId);

} // namespace kzr
