#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/SimBootloader.h"

namespace kzr::sim {

// Where a sensor type keeps its identity in memory (the addresses of its flash description).
struct MemoryLayout {
    std::uint16_t serialNumber = 0x0100; // 4 bytes, least significant first
    std::uint16_t itemNumber = 0x0104;   // 4 bytes, least significant first
    std::uint16_t nodeId = 0x0108;       // 1 byte: the node ID that command 13 saves
    std::uint16_t accessCode = 0x0000;   // where the access code is written to unlock memory
};

struct SensorConfig {
    std::uint8_t nodeId = 1;
    std::uint32_t uid = 0;
    // Four version bytes, most significant first in the text: 0x01020304 is "1.2.3.4".
    // Command 14 sends them least significant first (04 03 02 01).
    std::uint32_t firmwareVersion = 0;
    std::uint32_t serialNumber = 0;
    std::uint32_t itemNumber = 0;
    // The code that unlocks memory; without one, memory is never locked.
    std::optional<std::uint32_t> accessCode{};
    MemoryLayout layout{};
    BootloaderConfig bootloader{};
};

// A framed message as it sits in a frame's payload: [node][command][data].
struct SimMessage {
    std::uint8_t node = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;
};

// One simulated sensor: identity, 64 KiB of memory and the framed command set it answers.
// Tests read and write its memory directly while the bus runs; every public operation is
// thread-safe.
//
// Commands answered (any other command, or a request whose data does not have the layout
// below, gets no answer):
//   1  data [01]                      -> [01][uid, 4 bytes, least significant first]
//   14 no data                        -> [firmware version, 4 bytes, least significant first]
//   2  data [addr hi][addr lo][n]     -> [addr hi][addr lo][n][n bytes of memory]
//   3  data [addr hi][addr lo][n][n bytes]
//                                     -> [addr hi][addr lo][n][the n bytes as memory now holds
//                                     them]
//   13 no data                        -> no data; saves the node-ID byte of memory as the node ID
//                                        the sensor takes at its next start
//   12 no data                        -> no data; then restarts: answers under the node ID that
//                                        13 saved
//   17 no data                        -> no data; then the bootloader owns the line (raw bytes)
// n is at most 95 (the answer must fit a frame payload of 100 bytes); a range that runs
// past 0xFFFF is refused (no answer).
//
// With an access code, memory is locked from the start and after every restart (12, or 'B'
// out of the bootloader): reads get no answer and writes change nothing (the answer shows
// memory as it is), until the code is written as 4 bytes, least significant first, at the
// layout's access-code address. A wrong code is answered with zero bytes. The code itself
// is not stored in memory.
class SimSensor {
public:
    enum class Mode {
        Application, // answers framed requests
        Bootloader,  // speaks the bootloader's byte protocol
    };

    static constexpr std::size_t memorySize = 0x10000;
    static constexpr std::size_t maxTransfer = 95;
    static constexpr std::uint8_t erasedByte = 0xFF;

    explicit SimSensor(const SensorConfig &config);

    SimSensor(const SimSensor &) = delete;
    SimSensor &operator=(const SimSensor &) = delete;

    std::uint8_t nodeId() const;
    // The node ID the sensor takes at its next start (12, a power cycle, or 'B' out of the
    // bootloader): the last one 13 saved, the configured one before any 13.
    std::uint8_t nodeIdAtNextStart() const;
    std::uint32_t uid() const;
    std::uint32_t firmwareVersion() const;
    Mode mode() const;
    bool locked() const;
    const MemoryLayout &layout() const { return layout_; }
    SimBootloader &bootloader() { return bootloader_; }
    const SimBootloader &bootloader() const { return bootloader_; }

    // Switched off and on: it starts in its application under the node ID it takes at its next
    // start, its memory locked again (with an access code), as after command 12.
    void powerCycle();

    // Direct access for tests. The memory starts filled with erasedByte. A range that runs
    // past the end of memory throws std::out_of_range.
    std::vector<std::uint8_t> readMemory(std::uint32_t address, std::size_t count) const;
    void writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);
    void fillMemory(std::uint8_t value);

    // The bus hands every request addressed to nodeId() here, on its own thread. The answer
    // carries the sensor's node and the request's command; nullopt means the sensor stays
    // silent.
    std::optional<SimMessage> handleRequest(const SimMessage &request);
    // The bus hands every raw byte here while the sensor is in its bootloader.
    SimBootloader::Reply bootloaderByte(std::uint8_t byte);

    // How many requests this sensor has answered.
    std::size_t answeredCount() const;

private:
    using Answer = std::optional<std::vector<std::uint8_t>>;
    using Handler = Answer (SimSensor::*)(std::span<const std::uint8_t> data);

    Answer readUid(std::span<const std::uint8_t> data);
    Answer readFirmwareVersion(std::span<const std::uint8_t> data);
    Answer readMemoryCommand(std::span<const std::uint8_t> data);
    Answer writeMemoryCommand(std::span<const std::uint8_t> data);
    Answer saveNodeId(std::span<const std::uint8_t> data);
    Answer restart(std::span<const std::uint8_t> data);
    Answer enterBootloader(std::span<const std::uint8_t> data);
    void restartNow();

    static Handler handlerFor(std::uint8_t command);

    std::atomic<std::uint8_t> nodeId_;
    const std::uint32_t uid_;
    const std::uint32_t firmwareVersion_;
    std::atomic<Mode> mode_{Mode::Application};
    std::atomic<std::size_t> answered_{0};
    const std::optional<std::uint32_t> accessCode;
    const MemoryLayout layout_;
    std::atomic<bool> locked_;
    // Set by a handler, carried out once its answer has been built under the old node ID.
    enum class After { Nothing, Restart, Bootloader };
    After after = After::Nothing;
    std::atomic<std::uint8_t> startupNodeId;
    SimBootloader bootloader_;

    mutable std::mutex memoryMutex;
    std::vector<std::uint8_t> memory_; // memorySize bytes, guarded by memoryMutex
};

} // namespace kzr::sim
