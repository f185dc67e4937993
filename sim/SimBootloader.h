#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kzr::sim {

// A fault of one bootloader command, as a real line shows it. Unless the line has gone silent,
// the bootloader carries the command out (programs, erases, takes the address); only what comes
// back differs.
enum class LetterFaultKind {
    LostAnswer,      // the answer never reaches the line
    ShortAnswer,     // the answer's last byte never reaches the line
    LateAnswer,      // the answer goes out `delay` late; later answers queue behind it
    CorruptAnswer,   // the answer's bytes are XORed with `mask`
    DuplicateAnswer, // the answer comes twice; the copy arrives late, just ahead of the echo of
                     // the next byte the tool sends
    LostEcho,        // the line loses the echo of the whole command (letter and data bytes)
    SilentFromHere,  // from this command on the line stays silent: no echo, no answer, and the
                     // bootloader takes nothing more
    // An address byte of 'A' (`dataByte`: 0 the high one, 1 the low one) is changed on the line
    // (XORed with `mask`): the bootloader takes the changed address, and the echo shows the
    // byte as the line changed it.
    ChangedAddressByte,
    // The command never reaches the bootloader, which keeps its state (address, programming
    // mode) and answers nothing; its data bytes ('A', 'c', 'R') are lost with it.
    LostRequest,   // lost on the line: no echo either
    MissedRequest, // the line echoes it as sent, the bootloader does not take it
    // The answer waits on the line until the test lets it go (SimBus::releaseHeldAnswers);
    // later answers queue behind it. A test holds the tool there to order its own steps
    // against the tool's.
    HeldAnswer,
};

struct LetterFault {
    LetterFaultKind kind = LetterFaultKind::LostAnswer;
    std::uint8_t letter = 0;
    unsigned skip = 0; // commands with this letter that pass untouched before the faulty one
    std::chrono::milliseconds delay{0}; // LateAnswer
    std::uint8_t mask = 0xFF;           // CorruptAnswer, ChangedAddressByte
    std::size_t dataByte = 0;           // ChangedAddressByte
};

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
        std::vector<std::uint8_t> beforeEcho; // a late copy of an earlier answer
        bool echo = true;
        std::optional<std::uint8_t> echoAs; // the byte the line echoes, where it changed it
        std::vector<std::uint8_t> bytes;    // the bootloader's answer, after the echo
        std::chrono::milliseconds delay{0}; // how long after the byte the answer goes out
        bool held = false;                  // the answer waits until the bus releases it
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
    // The command with the fault's letter after `skip` untouched ones gets the fault; faults
    // of different letters wait side by side.
    void injectFault(const LetterFault &fault);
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
    // A lost or missed command: its letter and data bytes pass the bootloader by.
    Reply miss(std::uint8_t letter, LetterFaultKind kind);
    // An address byte as the line hands it over: changed where the command's fault says so.
    std::uint8_t onTheLine(std::uint8_t byte, std::size_t dataByte, Reply &reply) const;
    Reply program(std::uint8_t value);
    Reply programBlock();
    bool takeFailure();
    // The queued fault for this command letter, if it is the one; counts the letter otherwise.
    std::optional<LetterFault> takeLetterFault(std::uint8_t letter);
    void applyFault(const LetterFault &fault, Reply &reply);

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
    std::vector<LetterFault> letterFaults;
    // The command now under way carries this fault (set by its letter, applied to its answer).
    std::optional<LetterFault> activeFault;
    std::vector<std::uint8_t> lateCopy; // a duplicated answer, out before the next echo
    // The data bytes of a lost or missed command still to come, and whether they are echoed.
    std::size_t missedBytes = 0;
    bool missedEcho = false;
    bool silent = false;
    std::vector<std::uint8_t> commands_;
    std::vector<std::chrono::steady_clock::time_point> commandTimes_;
};

} // namespace kzr::sim
