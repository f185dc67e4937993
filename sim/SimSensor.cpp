/*
 * Simulates one sensor's answers to framed requests over 64 KiB of memory kept behind a mutex.
 * handleRequest takes a request addressed to the current node in application mode, picks a member
 * handler from a static command table and lets it build the answer or stay silent. A handler that
 * needs a restart or the bootloader only records that in `after`, and handleRequest carries it out
 * once the answer's node has been taken. Memory commands reach memory through readMemory and
 * writeMemory, which check the range and take the lock. restartNow is shared by command 12, power
 * cycles and leaving the bootloader.
 */
#include "sim/SimSensor.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kzr::sim {

namespace {

constexpr std::uint8_t cmdReadUid = 1;
constexpr std::uint8_t cmdReadMemory = 2;
constexpr std::uint8_t cmdWriteMemory = 3;
constexpr std::uint8_t cmdRestart = 12;
constexpr std::uint8_t cmdSaveNodeId = 13;
constexpr std::uint8_t cmdFirmwareVersion = 14;
constexpr std::uint8_t cmdEnterBootloader = 17;
// Command 3 counts as an access-code attempt only when it writes exactly this many bytes at the
// layout's access-code address.
constexpr std::size_t accessCodeSize = 4;

// Least significant byte first: 0x01020304 gives 04 03 02 01.
void appendLittleEndian(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The address is tested first so that memorySize - address cannot wrap: address 0x10000 with count
// 0 passes, while 0xFFFE with count 4 throws.
void checkRange(std::uint32_t address, std::size_t count) {
    if (address > SimSensor::memorySize || count > SimSensor::memorySize - address)
        throw std::out_of_range("sensor memory range " + std::to_string(address) + "+" +
                                std::to_string(count) + " runs past 64 KiB");
}

// The [addr hi][addr lo][n] head of a memory request; nullopt when n is too large for one
// answer frame or the range runs past the end of memory.
struct MemoryRange {
    std::uint32_t address;
    std::size_t count;
};

// Worked: FF A1 5F gives address 0xFFA1 and n 95, ending exactly at 0x10000, which is accepted; FF
// F0 20 ends at 0x10010 and is refused. Bytes after the third are ignored here, so callers check
// the length themselves.
std::optional<MemoryRange> memoryRange(std::span<const std::uint8_t> data) {
    if (data.size() < 3)
        return std::nullopt;
    const MemoryRange range{static_cast<std::uint32_t>(data[0] << 8 | data[1]), data[2]};
    if (range.count > SimSensor::maxTransfer || range.address + range.count > SimSensor::memorySize)
        return std::nullopt;
    return range;
}

} // namespace

// Memory starts erased; then the serial and item numbers (least significant first) and the node ID
// byte are written at the layout's addresses, so command 2 reads them back. A layout field running
// past 0xFFFF makes checkRange throw here.
SimSensor::SimSensor(const SensorConfig &config)
    : nodeId_(config.nodeId), uid_(config.uid), firmwareVersion_(config.firmwareVersion),
      accessCode(config.accessCode), layout_(config.layout), locked_(config.accessCode.has_value()),
      startupNodeId(config.nodeId), bootloader_(config.bootloader),
      memory_(memorySize, erasedByte) {
    std::vector<std::uint8_t> serial;
    appendLittleEndian(serial, config.serialNumber);
    writeMemory(layout_.serialNumber, serial);
    std::vector<std::uint8_t> item;
    appendLittleEndian(item, config.itemNumber);
    writeMemory(layout_.itemNumber, item);
    const std::uint8_t node = config.nodeId;
    writeMemory(layout_.nodeId, std::span(&node, 1));
}

bool SimSensor::locked() const {
    return locked_.load();
}

std::uint8_t SimSensor::nodeId() const {
    return nodeId_.load();
}
std::uint8_t SimSensor::nodeIdAtNextStart() const {
    return startupNodeId.load();
}
std::uint32_t SimSensor::uid() const {
    return uid_;
}
std::uint32_t SimSensor::firmwareVersion() const {
    return firmwareVersion_;
}
SimSensor::Mode SimSensor::mode() const {
    return mode_.load();
}
std::size_t SimSensor::answeredCount() const {
    return answered_.load();
}

std::vector<std::uint8_t> SimSensor::readMemory(std::uint32_t address, std::size_t count) const {
    checkRange(address, count);
    std::lock_guard lock(memoryMutex);
    const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(address);
    return {first, first + static_cast<std::ptrdiff_t>(count)};
}

void SimSensor::writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    checkRange(address, bytes.size());
    std::lock_guard lock(memoryMutex);
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + address);
}

void SimSensor::fillMemory(std::uint8_t value) {
    std::lock_guard lock(memoryMutex);
    std::fill(memory_.begin(), memory_.end(), value);
}

// Linear search of a static table of member pointers; a command without a row gives nullptr, which
// handleRequest turns into silence.
SimSensor::Handler SimSensor::handlerFor(std::uint8_t command) {
    // The framed command set; later modes and commands add their rows here.
    struct Entry {
        std::uint8_t command;
        Handler handler;
    };
    static constexpr Entry table[] = {
        {cmdReadUid, &SimSensor::readUid},
        {cmdReadMemory, &SimSensor::readMemoryCommand},
        {cmdWriteMemory, &SimSensor::writeMemoryCommand},
        {cmdRestart, &SimSensor::restart},
        {cmdSaveNodeId, &SimSensor::saveNodeId},
        {cmdFirmwareVersion, &SimSensor::readFirmwareVersion},
        {cmdEnterBootloader, &SimSensor::enterBootloader},
    };
    for (const Entry &entry : table) {
        if (entry.command == command)
            return entry.handler;
    }
    return nullptr;
}

std::optional<SimMessage> SimSensor::handleRequest(const SimMessage &request) {
    if (mode() != Mode::Application || request.node != nodeId())
        return std::nullopt;
    const Handler handler = handlerFor(request.command);
    if (handler == nullptr)
        return std::nullopt;
    // Taken before the handler runs, so the answer keeps the node the request was addressed to
    // even when a restart afterwards changes nodeId().
    const std::uint8_t node = nodeId();
    // Reset for each request, so an action recorded on an earlier call never runs again.
    after = After::Nothing;
    Answer data = (this->*handler)(request.data);
    // A silent handler is neither counted nor followed by an action.
    if (!data)
        return std::nullopt;
    ++answered_;
    switch (after) {
    case After::Restart:
        restartNow();
        break;
    case After::Bootloader:
        // Reset before the mode changes, because the bus feeds raw bytes to the bootloader once
        // mode() reports Bootloader.
        bootloader_.reset();
        mode_ = Mode::Bootloader;
        break;
    case After::Nothing:
        break;
    }
    return SimMessage{node, request.command, std::move(*data)};
}

SimBootloader::Reply SimSensor::bootloaderByte(std::uint8_t byte) {
    SimBootloader::Reply reply = bootloader_.onByte(byte);
    // A reboot out of the bootloader counts as a restart like command 12: back to the application,
    // under the saved node ID, with memory locked again.
    if (reply.reboot) {
        mode_ = Mode::Application;
        restartNow();
    }
    return reply;
}

void SimSensor::powerCycle() {
    mode_ = Mode::Application;
    restartNow();
}

void SimSensor::restartNow() {
    // A saved node ID of 0 is not taken; the sensor keeps its current node.
    if (const std::uint8_t saved = startupNodeId.load(); saved != 0)
        nodeId_ = saved;
    locked_ = accessCode.has_value();
}

SimSensor::Answer SimSensor::readUid(std::span<const std::uint8_t> data) {
    if (data.size() != 1 || data[0] != 0x01)
        return std::nullopt;
    std::vector<std::uint8_t> answer{0x01};
    appendLittleEndian(answer, uid_);
    return answer;
}

SimSensor::Answer SimSensor::readFirmwareVersion(std::span<const std::uint8_t> data) {
    if (!data.empty())
        return std::nullopt;
    std::vector<std::uint8_t> answer;
    appendLittleEndian(answer, firmwareVersion_);
    return answer;
}

SimSensor::Answer SimSensor::readMemoryCommand(std::span<const std::uint8_t> data) {
    const auto range = memoryRange(data);
    // The three-byte head must be the whole request, and a locked sensor stays silent. The answer
    // echoes the head before the memory bytes.
    if (!range || data.size() != 3 || locked())
        return std::nullopt;
    std::vector<std::uint8_t> answer(data.begin(), data.end());
    const auto bytes = readMemory(range->address, range->count);
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    return answer;
}

SimSensor::Answer SimSensor::writeMemoryCommand(std::span<const std::uint8_t> data) {
    const auto range = memoryRange(data);
    // n must match the bytes that follow: 00 10 02 AA BB is 3 + 2 bytes and is accepted.
    if (!range || data.size() != 3 + range->count)
        return std::nullopt;
    // The code bytes never reach memory, even on an unlocked sensor. Example: 78 56 34 12 makes
    // code 0x12345678.
    if (accessCode && range->address == layout_.accessCode && range->count == accessCodeSize) {
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < accessCodeSize; ++i)
            code |= std::uint32_t{data[3 + i]} << (8 * i);
        std::vector<std::uint8_t> answer(data.begin(), data.begin() + 3);
        if (code == *accessCode) {
            locked_ = false;
            answer.insert(answer.end(), data.begin() + 3, data.end());
        } else {
            // A wrong code gets the head plus four 0x00 bytes and leaves the lock as it was.
            answer.resize(answer.size() + accessCodeSize, 0x00);
        }
        return answer;
    }
    // A locked write is dropped without an error; the read-back below then shows the memory
    // unchanged.
    if (!locked())
        writeMemory(range->address, data.subspan(3));
    // The answer shows what memory holds now, so a cell that refuses a write shows up as a
    // data mismatch on the tool's side.
    std::vector<std::uint8_t> answer(data.begin(), data.begin() + 3);
    const auto bytes = readMemory(range->address, range->count);
    answer.insert(answer.end(), bytes.begin(), bytes.end());
    return answer;
}

} // namespace kzr::sim

namespace kzr::sim {

SimSensor::Answer SimSensor::saveNodeId(std::span<const std::uint8_t> data) {
    if (!data.empty())
        return std::nullopt;
    // Takes what the node-ID byte holds now, so a command 3 write there, then 13, then 12 moves
    // the sensor to a new node; the running node ID stays the same until that restart.
    startupNodeId = readMemory(layout_.nodeId, 1)[0];
    return std::vector<std::uint8_t>{};
}

SimSensor::Answer SimSensor::restart(std::span<const std::uint8_t> data) {
    if (!data.empty())
        return std::nullopt;
    // Only recorded here; handleRequest restarts after this empty answer is built.
    after = After::Restart;
    return std::vector<std::uint8_t>{};
}

SimSensor::Answer SimSensor::enterBootloader(std::span<const std::uint8_t> data) {
    if (!data.empty())
        return std::nullopt;
    after = After::Bootloader;
    return std::vector<std::uint8_t>{};
}

} // namespace kzr::sim
