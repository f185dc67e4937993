#pragma once

namespace kzr {

// What a node-ID change came to.
enum class NodeIdChange {
    Done,        // the sensor answers at the new node ID as itself: with the UID of its
                 // identification and, where that read one, its serial number
    SameId,      // the new node ID is the sensor's own: nothing sent
    NotStarted,  // no sensor chosen (its node ID is no number), or the new ID is out of range:
                 // nothing sent
    PortFailed,  // the port took no request (closed, or the device gone): nothing reached the
                 // sensor
    NoIdAddress, // the flash description does not say where this sensor type keeps its node
                 // ID: nothing sent
    // The flash description's node-ID address for this sensor type is damaged (no whole decimal
    // number, negative, or past 0xFFFF): nothing sent.
    DamagedIdAddress,
    // The identification could not unlock the sensor (sensorIdentity->accessCode says why), so
    // it would refuse the new ID: nothing sent.
    NotUnlocked,
    IdInUse,   // a sensor answers at the new node ID: nothing sent to this one
    IdGarbled, // something answers at the new node ID, but no answer came through clean
               // (several sensors there, or a broken line): nothing sent to this one
    // The sensor answered the write of the new ID showing its memory unchanged: it is locked and
    // keeps its node ID. Nothing else was sent to it.
    WriteRefused,
    KeptOldId,    // failed; the sensor keeps its node ID (nothing of the change was taken, or
                  // the old ID was put back)
    NewIdMayStay, // failed, the old ID could not be put back, and nothing answers at the new
                  // one: the sensor may hold it and answer there after its next start
    MayShareNewId // failed, the old ID could not be put back, and what answers at the new ID is
                  // not this sensor alone (answers garbled, another UID or serial number): it
                  // may share the new ID with another sensor
};

// Gives the chosen sensor the new node ID (1 to 255), only onto a node ID where nothing
// answers, and only when its identification unlocked it: probes the new ID first
// (SensorAccess::probeNode: UID requests and a second of listening after the last one) and sends
// nothing to the sensor when anything but the echo came back. Then writes the ID, commands 13
// and 12, and asks the new ID for the sensor: its UID, and, where the identification read its
// serial number, the access code and the serial number again. A clean answer with its UID there
// after the silent probe is this sensor: a serial number that does not come is read again, a
// bounded number of times, and where it never comes the UID stands. When the change failed
// after the write went out, writes the old ID back (and saves it with 13 and 12 once 13 had gone
// out) while the sensor still answers at its old ID; when that fails too, probes the new ID to
// tell whether the sensor answers there, alone, or may share it.
NodeIdChange changeNodeId(int newNodeId);

} // namespace kzr
