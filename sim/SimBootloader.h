#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kzr::sim {

// What a sensor's bootloader is made of; the defaults are a plausible bootloader.
struct BootloaderConfig {
    std::string identifier = "KZRBL01"; // 'S' answers these bytes; empty = no identifier
    std::uint16_t version = 0x0105;     // 'V' answers it least significant byte first
    std::uint8_t revision = 0x01;       // 'r'
    bool autoIncrement = true;          // 'a' answers 'Y', and programming advances the address
    std::chrono::milliseconds eraseTime{20};
};

// A sensor's bootloader: the one-letter byte protocol and the 64 KiB flash it programs.
//
//   P -> CR (programming mode on)     L -> CR (off)        e -> CR when the erase is done
//   a -> 'Y' or 'N'                   A hi lo -> CR        c b -> CR, b programmed at the address
//   R 512 bytes, sum -> CR            S -> identifier      V -> version, 2 bytes   r -> 1 byte
//   B -> CR, then the sensor runs its application again
//
// Programming clears bits only (flash cells must be erased to 0xFF first); 'e', 'c' and 'R'
// need programming mode. Anything refused, an unknown letter and a block with a wrong sum
// are answered with '?'. The line echoes every byte unless a fault takes the echo away.
// Every public operation is thread-safe.
class SimBootloader {
public:
    static constexpr std::size_t flashSize = 0x10000;
    static constexpr std::size_t blockSize = 512;
    static constexpr std::uint8_t ok = '\r';
    static constexpr std::uint8_t refused = '?';

    // What goes back on the line for one byte received.
    struct Reply {
        bool echo = true;
        std::vector<std::uint8_t> bytes;    // the bootloader's answer, after the echo
        std::chrono::milliseconds delay{0}; // how long after the byte the answer goes out
        bool reboot = false;                // 'B': the sensor leaves its bootloader
    };

    explicit SimBootloader(const BootloaderConfig &config = {});

    Reply onByte(std::uint8_t byte);
    // The state after a reset into the bootloader: no command pending, programming mode off,
    // address 0. The flash keeps its contents.
    void reset();

    // Faults. The line loses the echo of the next `count` bytes equal to `letter`.
    void dropEcho(std::uint8_t letter, unsigned count = 1);
    // Erase duration; nullopt: an erase never ends (no CR).
    void setEraseTime(std::optional<std::chrono::milliseconds> time);
    // After `after` more 'c' or 'R' commands have succeeded, the next `count` ones are
    // refused ('?') and program nothing.
    void failProgramming(unsigned count, unsigned after = 0);
    void setIdentifier(std::string identifier);
    void setAutoIncrement(bool on);

    // Inspection.
    std::vector<std::uint8_t> readFlash(std::uint32_t address, std::size_t count) const;
    void fillFlash(std::uint8_t value);
    std::uint16_t address() const;
    bool programmingMode() const;
    // Command letters in the order received (data bytes not included).
    std::vector<std::uint8_t> commands() const;
    std::size_t commandCount(std::uint8_t letter) const;
    // When each command letter arrived, in the order of commands().
    std::vector<std::chrono::steady_clock::time_point> commandTimes() const;

private:
    enum class Pending { None, AddressHigh, AddressLow, ByteData, BlockData };

    Reply command(std::uint8_t letter);
    Reply program(std::uint8_t value);
    Reply programBlock();
    bool takeFailure();

    mutable std::mutex mutex;
    BootloaderConfig config;
    std::optional<std::chrono::milliseconds> eraseTime;
    std::vector<std::uint8_t> flash;
    Pending pending = Pending::None;
    std::vector<std::uint8_t> block; // 'R': data bytes and sum as they come
    std::uint16_t address_ = 0;
    std::uint8_t addressHigh = 0;
    bool programming = false;
    unsigned failures = 0;
    unsigned failuresAfter = 0;
    std::vector<std::pair<std::uint8_t, unsigned>> droppedEchoes;
    std::vector<std::uint8_t> commands_;
    std::vector<std::chrono::steady_clock::time_point> commandTimes_;
};

} // namespace kzr::sim
