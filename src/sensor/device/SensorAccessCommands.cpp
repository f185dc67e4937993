/*
 * Sends the sensor's framed commands through the driver's sendCmd and turns their answers into
 * values and statuses. Two file-level objects are shared by every call. accessBuffer is a
 * four-byte scratch area that holds a UID, a firmware version, a number read from memory or the
 * outgoing access code. accessStatus is set by most methods to the status they return. Memory
 * reads and writes carry the address on the line and check it in the answer; readNumber and
 * readMemoryBlock build on readMemory, and writeAccessCode and writeNodeId build on writeMemory.
 */
#include "sensor/device/SensorAccess.h"

// The sensor's framed command set: identity, memory with echo checks, the access code, the
// node-ID change and the switch into the bootloader.

#include <algorithm>

#include "link/ProtocolDriver.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/TextParsing.h"
#include "sensor/device/DeviceCommand.h"

namespace kzr {

// Holds the last status of the calls that set it; readNumber returns it as its own result, so a
// failed readMemory reaches the caller through this value.
DriverStatus accessStatus = KZRPROG_ERROR_OK;
// Whatever used this last leaves its bytes here: only readUid clears it before use, and only
// writeAccessCode clears it after.
std::array<std::uint8_t, 4> accessBuffer{};

namespace {

std::uint8_t code(DeviceCommand command) {
    return static_cast<std::uint8_t>(command);
}

// Text with no parsable number gives nullopt, which every caller turns into KZRPROG_ERROR_INIT.
std::optional<std::uint8_t> parseNode(const std::string &nodeText) {
    const auto node = parseDecimalPrefix(nodeText);
    if (!node)
        return std::nullopt;
    return static_cast<std::uint8_t>(*node); // only the low 8 bits go on the line
}

} // namespace

// Sends the single request byte 0x01 and takes five answer bytes; the first is not looked at and
// the last four are the UID. Every driver failure is reported as a timeout, uid is left untouched
// then, and accessStatus is not changed here.
DriverStatus SensorAccess::readUid(std::uint8_t node, std::uint32_t &uid) {
    accessBuffer.fill(0);
    const std::uint8_t request = 0x01;
    std::array<std::uint8_t, 5> answer{};
    const DriverStatus status = driver->sendCmd(node, code(DeviceCommand::ReadUid), 1, &request,
                                                answer.size(), answer.data(), waits.uidReadDelayMs);
    if (status != KZRPROG_ERROR_OK)
        return KZRPROG_ERROR_TIMEOUT;
    std::copy(answer.begin() + 1, answer.end(), accessBuffer.begin());
    uid = readLittleEndian(accessBuffer, 0, 4);
    return KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::readFirmwareVersion(const std::string &nodeText, std::string &version) {
    // Cleared first, so any failure leaves the version empty.
    version.clear();
    const auto node = parseNode(nodeText);
    if (!node)
        return accessStatus = KZRPROG_ERROR_INIT;
    const DriverStatus status =
        driver->sendCmd(*node, code(DeviceCommand::ReadFirmwareVersion), 0, nullptr,
                        accessBuffer.size(), accessBuffer.data(), 0);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    version = std::to_string(accessBuffer[3]) + "." + std::to_string(accessBuffer[2]) + "." +
              std::to_string(accessBuffer[1]) + "." + std::to_string(accessBuffer[0]);
    return accessStatus = KZRPROG_ERROR_OK;
}

// The request is the address high byte, the low byte, then the count. The answer is n + 3 bytes:
// the repeated address, one byte not checked here, then the data. Address 0x1234 with n 4 sends 12
// 34 04 and expects seven bytes. A null out is accepted only with n 0, where nothing is copied.
DriverStatus SensorAccess::readMemory(std::int32_t node, std::int32_t address, std::uint8_t *out,
                                      std::uint8_t n) {
    if (address < 0 || n > maxTransfer || (out == nullptr && n > 0))
        return accessStatus = KZRPROG_ERROR_INIT;
    const std::array<std::uint8_t, 3> request{static_cast<std::uint8_t>(address >> 8),
                                              static_cast<std::uint8_t>(address), n};
    std::array<std::uint8_t, 3 + maxTransfer> answer{};
    // The answer repeats the address: an answer to another address (an earlier request's,
    // arriving late) is passed by while the driver waits for this one.
    constexpr std::uint8_t addressBytes = 2;
    const DriverStatus status = driver->sendCmd(
        static_cast<std::uint8_t>(node), code(DeviceCommand::ReadMemory), request.size(),
        request.data(), static_cast<std::uint8_t>(n + 3), answer.data(), 0, addressBytes);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    // Only the low 16 bits of the address go on the line, so a larger address never matches.
    if (answer[0] * 256 + answer[1] != address)
        return accessStatus = KZRPROG_ERROR_MEM_OVERRUN;
    std::copy_n(answer.begin() + 3, n, out);
    return accessStatus = KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::writeMemory(std::int32_t node, std::int32_t address,
                                       const std::uint8_t *data, std::uint8_t n,
                                       std::uint16_t delayMs) {
    // For callers that do not need to tell a refused write from the other failures.
    bool refused = false;
    return writeMemory(node, address, data, n, delayMs, refused);
}

// Sends address, count and data, and expects an answer of the same length that carries memory's
// contents at that address. refused is set only when the address matched and the contents differ.
// A failed exchange or an answer for another address leaves it false, so a caller can tell memory
// not holding the value apart from a lost exchange.
DriverStatus SensorAccess::writeMemory(std::int32_t node, std::int32_t address,
                                       const std::uint8_t *data, std::uint8_t n,
                                       std::uint16_t delayMs, bool &refused) {
    refused = false;
    if (address < 0 || n > maxTransfer || (data == nullptr && n > 0))
        return accessStatus = KZRPROG_ERROR_INIT;
    std::array<std::uint8_t, 3 + maxTransfer> request{static_cast<std::uint8_t>(address >> 8),
                                                      static_cast<std::uint8_t>(address), n};
    std::copy_n(data, n, request.begin() + 3);
    std::array<std::uint8_t, 3 + maxTransfer> answer{};
    const auto length = static_cast<std::uint8_t>(n + 3);
    const DriverStatus status =
        driver->sendCmd(static_cast<std::uint8_t>(node), code(DeviceCommand::WriteMemory), length,
                        request.data(), length, answer.data(), delayMs);
    if (status != KZRPROG_ERROR_OK)
        return accessStatus = KZRPROG_ERROR_TIMEOUT;
    if (answer[0] * 256 + answer[1] != address)
        return accessStatus = KZRPROG_ERROR_MEM_OVERRUN;
    // The answer shows what memory holds there now.
    if (!std::equal(data, data + n, answer.begin() + 3)) {
        refused = true;
        return accessStatus = KZRPROG_ERROR_MEM_OVERRUN;
    }
    return accessStatus = KZRPROG_ERROR_OK;
}

// Reads four bytes at the field's address and renders them as one little-endian number. On a
// failed read, text keeps its former value and the readMemory status comes back through
// accessStatus.
DriverStatus SensorAccess::readNumber(const std::string &nodeText, const std::string &section,
                                      const DescribedField &field, std::string &text) {
    const DescribedAddress address = lookupAddress(section, field);
    const auto node = parseNode(nodeText);
    if (!address || !node)
        return accessStatus = KZRPROG_ERROR_INIT;
    if (readMemory(*node, *address, accessBuffer.data(), 4) == KZRPROG_ERROR_OK)
        text = std::to_string(readLittleEndian(accessBuffer, 0, 4));
    return accessStatus;
}

DriverStatus SensorAccess::readSerialNumber(const std::string &nodeText, const std::string &section,
                                            std::string &text) {
    return readNumber(nodeText, section, serialNumberField, text);
}

DriverStatus SensorAccess::readItemNumber(const std::string &nodeText, const std::string &section,
                                          std::string &text) {
    return readNumber(nodeText, section, itemNumberField, text);
}

// With no access code or no address for the field, this returns KZRPROG_ERROR_INIT without
// touching the sensor.
DriverStatus SensorAccess::writeAccessCode(std::int32_t node, const std::string &section) {
    const DescribedAddress address = lookupAddress(section, accessCodeField);
    if (!accessCode || !address)
        return accessStatus = KZRPROG_ERROR_INIT;
    // Least significant byte first: a code of 0x11223344 is written as 44 33 22 11.
    for (std::size_t i = 0; i < accessBuffer.size(); ++i)
        accessBuffer[i] = static_cast<std::uint8_t>(*accessCode >> (8 * i));
    accessStatus = writeMemory(node, *address, accessBuffer.data(), 4, 0);
    accessBuffer.fill(0); // the code does not linger in memory longer than the write
    return accessStatus;
}

std::vector<std::uint8_t> SensorAccess::readMemoryBlock(const std::string &nodeText,
                                                        std::uint32_t start,
                                                        const std::string &pattern,
                                                        std::uint16_t rowLength,
                                                        std::uint8_t rows) {
    // Only the pattern's characters other than 'X' count toward an entry: "AAXB" gives 3, and a
    // pattern made only of 'X' is rejected.
    const auto entrySize = static_cast<std::size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c != 'X'; }));
    const auto node = parseNode(nodeText);
    if (!node || entrySize == 0) {
        accessStatus = KZRPROG_ERROR_INIT;
        return {};
    }
    // Each request reads at most one entry and never more than maxTransfer. With a chunk of 3 and
    // a total of 10 bytes, the reads are 3, 3, 3 and 1 bytes at start, start+3, start+6 and
    // start+9.
    const std::size_t chunk = std::min<std::size_t>(entrySize, maxTransfer);
    const std::size_t total = std::size_t{rowLength} * rows;
    // Past 0xFFFF the requests would go out cut to 16 bits and read the start of memory.
    if (!DescribedAddress::of(start, total)) {
        accessStatus = KZRPROG_ERROR_INIT;
        return {};
    }
    std::vector<std::uint8_t> buffer(total, fillByte);

    for (std::size_t offset = 0; offset < total;) {
        const auto m = static_cast<std::uint8_t>(std::min(chunk, total - offset));
        const auto address = static_cast<std::int32_t>(start + offset);
        // The driver has made its attempts at an exchange that failed; an answer for another
        // address is asked for again as often.
        DriverStatus status = KZRPROG_ERROR_MEM_OVERRUN;
        // Only an answer for another address is asked for again. A timeout or an init error ends
        // the loop at once, and accessStatus keeps that last status when the read is abandoned.
        for (std::int32_t attempt = 0;
             attempt < ProtocolDriver::attempts && status == KZRPROG_ERROR_MEM_OVERRUN; ++attempt)
            status = readMemory(*node, address, buffer.data() + offset, m);
        // A chunk that still fails ends the read: a sensor that is gone would otherwise cost
        // every further chunk its attempts, and what came back is not the sensor's log.
        if (status != KZRPROG_ERROR_OK)
            return {};
        offset += m;
    }
    accessStatus = KZRPROG_ERROR_OK;
    return buffer;
}

// Runs the write, the save (command 13) and the apply (command 12) in that order, and stops at the
// first step that fails. The flags in the result record how far it got, and the settle pause
// follows the apply whether or not it was answered.
SensorAccess::NodeIdWrite SensorAccess::writeNodeId(std::int32_t node, const std::string &section,
                                                    std::uint8_t newId) {
    NodeIdWrite sent;
    const auto address = lookupAddress(section, nodeIdField);
    if (!address) {
        accessStatus = KZRPROG_ERROR_INIT;
        return sent;
    }
    sent.write = accessStatus = writeMemory(node, *address, &newId, 1, 0, sent.refused);
    // Save and apply are addressed to the node ID the write used, not to newId.
    const auto oldNode = static_cast<std::uint8_t>(node);
    if (sent.write != KZRPROG_ERROR_OK)
        return sent;
    sent.saveSent = true;
    sent.saveAnswered = sendCommand13(oldNode);
    if (!sent.saveAnswered)
        return sent;
    sent.applySent = true;
    sent.applyAnswered = sendCommand12(oldNode);
    sleepMs(waits.nodeIdSettleMs);
    return sent;
}

// Unlike sendCommand12, this leaves accessStatus alone, so after a failed save it still holds the
// write's status.
bool SensorAccess::sendCommand13(std::uint8_t node) {
    return driver->sendCmd(node, code(DeviceCommand::SaveNodeId), 0, nullptr, 0, nullptr,
                           waits.nodeIdCommandDelayMs) == KZRPROG_ERROR_OK;
}

bool SensorAccess::sendCommand12(std::uint8_t node) {
    accessStatus = driver->sendCmd(node, code(DeviceCommand::ApplyNodeId), 0, nullptr, 0, nullptr,
                                   waits.nodeIdCommandDelayMs);
    return accessStatus == KZRPROG_ERROR_OK;
}

DriverStatus SensorAccess::enterBootloaderMode(std::int32_t node) {
    Diagnostics::out("enterBootloaderMode");
    const auto target = static_cast<std::uint8_t>(node);
    const std::uint8_t command = code(DeviceCommand::EnterBootloader);
    const ProtocolDriver::Exchange exchange(*driver); // request, answer and the bootloader's start
    (void)driver->write(target, command, 0, nullptr);
    std::uint8_t length = 0;
    const DriverStatus status = driver->read(target, command, length, nullptr);
    // The bootloader needs this time to start, also when the answer got lost on the line.
    sleepMs(waits.bootloaderStartMs);
    // Every read failure becomes a timeout, and the start pause above has already been taken in
    // either case.
    accessStatus = status == KZRPROG_ERROR_OK ? KZRPROG_ERROR_OK : KZRPROG_ERROR_TIMEOUT;
    Diagnostics::out(accessStatus == KZRPROG_ERROR_OK ? " -> ok" : " -> no answer");
    return accessStatus;
}

} // namespace kzr
