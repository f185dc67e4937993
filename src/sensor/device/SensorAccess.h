#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/DriverStatus.h"
#include "sensor/device/DescribedAddress.h"

namespace kzr {

class GUIProgress;
class MemoryImage;
class ProtocolDriver;

// Status of the last memory or identity operation (0 or a negative DriverStatus); the
// operations that return it set it first.
extern DriverStatus accessStatus;
// The four-byte transfer buffer: the firmware-version answer, the serial and item number
// read from memory, and the access code while it is written.
extern std::array<std::uint8_t, 4> accessBuffer;

// The tool's one way to a sensor: identity, memory with echo checks, the access code, the
// node-ID change, the switch into the bootloader, the bootloader's byte protocol and the
// firmware uploads. It speaks to the line only through a ProtocolDriver.
//
// Addresses that differ between sensor types come from the flash description file (one
// section per sensor UID text, keys "serialnumaddr", "itemnumaddr", "passwordaddr" and
// "deviceidaddr", each value one whole decimal number), read once by the constructor. The
// access code comes from the key `accesscode` of the section [device] of the settings file.
//
// Nothing here locks: the line carries one exchange at a time, so callers must never run two
// operations at once. Failures are status values, bools or "ERROR"; nothing throws.
//
// One class, one source file per topic: construction, description and port in
// SensorAccess.cpp, the framed command set in SensorAccessCommands.cpp, the probe of a node ID
// in SensorAccessNodeProbe.cpp, the bootloader's byte protocol in SensorAccessBootloader.cpp,
// the uploads in SensorAccessUpload.cpp.
class SensorAccess {
public:
    static constexpr const char *defaultFlashDescriptionFile = "config/kzrprog_flash.dev";
    static constexpr const char *defaultSettingsFile = "config/settings.ini";
    // Data bytes of one memory request, so that the answer fits one frame.
    static constexpr std::uint8_t maxTransfer = 95;
    static constexpr std::size_t blockSize = 512;
    static constexpr std::uint8_t uploadFailure = 254;
    // The bootloader's 'A' carries address bits 15-0 only: no image byte may lie above this.
    static constexpr std::uint64_t highestAddress = 0xFFFF;

    // The waits of the sensor protocol. The defaults are the protocol's; a test that does not
    // test a time runs with shorter ones.
    struct Timing {
        std::int32_t replyWaitMs = 1000;       // every bootloader read
        std::int32_t bootloaderStartMs = 2000; // after command 17, answered or not
        std::uint32_t eraseTimeoutMs = 10000;  // chip erase, polled every erasePollMs
        std::int32_t erasePollMs = 100;
        std::uint16_t nodeIdCommandDelayMs = 1000; // between commands 13 and 12 and their answers
        std::int32_t nodeIdSettleMs = 500;         // after the node-ID change
        // Each of the reboot's eleven reads for its confirmation; none: replyWaitMs.
        std::optional<std::int32_t> rebootReplyWaitMs;
        std::uint16_t uidReadDelayMs = 20; // between command 1 and its answer
        // How long probeNode listens after its last request: an answer that comes this late is
        // still heard.
        std::int32_t probeListenMs = 1000;
        // After a bootloader step that failed: the line must stay quiet this long before the
        // next step, so that the rest of the failed one is not read as the next one's reply.
        std::int32_t settleMs = 100;
    };

    // What writeNodeId put on the line and what the sensor answered: the memory write of the
    // new ID, command 13 once the sensor confirmed the write, command 12 once 13 was answered.
    struct NodeIdWrite {
        DriverStatus write = KZRPROG_ERROR_INIT; // the memory write; -1: nothing sent
        // The sensor answered the write for the node-ID address, showing another byte there: it
        // refused the new ID (its memory is locked) and holds what it held. Nothing more went
        // out.
        bool refused = false;
        bool saveSent = false;      // command 13 went out
        bool saveAnswered = false;  // and was answered
        bool applySent = false;     // command 12 went out
        bool applyAnswered = false; // and was answered
        // The sequence went through: the write and command 13 (12's outcome aside).
        bool succeeded() const { return saveAnswered; }
    };

    // What came back while probeNode asked a node for its UID and listened.
    struct NodeProbe {
        bool sent = false;                // every request went out whole
        std::uint8_t requests = 0;        // UID requests sent
        std::size_t echoBytes = 0;        // the requests' own bytes, come back as the line's echo
        std::size_t otherBytes = 0;       // everything else: answers clean, broken or late
        std::optional<std::uint32_t> uid; // a well-formed UID answer of the node among them
        // Everything that came back but the echo was well-formed UID answers of the node, each
        // with this UID: one sensor answered, and clearly.
        std::optional<std::uint32_t> onlyUid;
        std::int32_t listenedMs = 0; // from the end of the last request to the end
        // Nothing but the echo came back: nobody answers at the node.
        bool silent() const { return sent && otherBytes == 0; }
    };

    // --- construction, flash description, settings and port (SensorAccess.cpp) ---

    // The process-wide driver, the working folder's description and settings files.
    SensorAccess();
    explicit SensorAccess(const Timing &timing);
    SensorAccess(ProtocolDriver &driver, const std::filesystem::path &flashDescriptionFile,
                 const std::filesystem::path &settingsFile);
    SensorAccess(ProtocolDriver &driver, const std::filesystem::path &flashDescriptionFile,
                 const std::filesystem::path &settingsFile, const Timing &timing);
    ~SensorAccess();
    SensorAccess(const SensorAccess &) = delete;
    SensorAccess &operator=(const SensorAccess &) = delete;

    // Opens COM n at 38400 8N1; a number below 1 gives false without touching the driver.
    bool openPort(std::int32_t portNumber);
    std::int32_t port() const { return portNumber; }
    const Timing &timing() const { return waits; }
    // Lists the COM ports that open as "COMn" lines of the channel (port-scan worker); the
    // driver's port ends closed and `running` cleared.
    void scanPorts(GUIProgress *progress);
    // A field of sensor memory that the flash description places: its key and its size.
    struct DescribedField {
        const char *key;
        std::uint32_t bytes;
    };
    static constexpr DescribedField serialNumberField{"serialnumaddr", 4};
    static constexpr DescribedField itemNumberField{"itemnumaddr", 4};
    static constexpr DescribedField accessCodeField{"passwordaddr", 4};
    static constexpr DescribedField nodeIdField{"deviceidaddr", 1};

    // The address that the key of the section gives (its value is one whole decimal number,
    // blanks around it allowed) for a field of `bytes` bytes: usable only when the whole field
    // lies within 0x0000-0xFFFF. Otherwise it tells whether the section or the key is missing or
    // the value is damaged (anything but a whole decimal number in the 32-bit signed range, such
    // as "0x108", "264abc" or "264.5"; negative; or past 0xFFFF with the field's bytes). Every
    // address of the flash description is taken through here, before anything is sent for it.
    DescribedAddress lookupAddress(const std::string &section, const std::string &key,
                                   std::uint32_t bytes) const;
    DescribedAddress lookupAddress(const std::string &section, const DescribedField &field) const {
        return lookupAddress(section, field.key, field.bytes);
    }

    // --- identity and memory, framed commands (SensorAccessCommands.cpp) ---

    // 0 with the UID, or -2 (uid untouched).
    DriverStatus readUid(std::uint8_t node, std::uint32_t &uid);
    // 0 with "b3.b2.b1.b0", or -2 with an empty version; -1 for a node text that is no
    // number (nothing sent).
    DriverStatus readFirmwareVersion(const std::string &nodeText, std::string &version);
    // n (at most maxTransfer) bytes at the address into out: 0, -1 (address below 0 or n
    // too large, nothing sent), -2 (exchange failed) or -5 (another address echoed).
    DriverStatus readMemory(std::int32_t node, std::int32_t address, std::uint8_t *out,
                            std::uint8_t n);
    // As readMemory; -5 also when the answer echoes other data. delayMs lies between the
    // request and the answer.
    DriverStatus writeMemory(std::int32_t node, std::int32_t address, const std::uint8_t *data,
                             std::uint8_t n, std::uint16_t delayMs);
    // Unsigned decimal text of the 4 bytes at the section's address; text untouched on
    // failure. -1 without a usable address or without a node (nothing sent).
    DriverStatus readSerialNumber(const std::string &nodeText, const std::string &section,
                                  std::string &text);
    DriverStatus readItemNumber(const std::string &nodeText, const std::string &section,
                                std::string &text);
    // Unlocks the sensor's memory: the access code, least significant byte first, written at
    // the section's "passwordaddr". -1 without a usable address or without an access code
    // setting (nothing sent).
    DriverStatus writeAccessCode(std::int32_t node, const std::string &section);
    // rowLength x rows bytes from start on, read in requests of one entry of the pattern
    // (its characters other than 'X'); byte k is the memory byte at start + k, and
    // accessStatus 0. A request that still fails after the driver's attempts (or after as
    // many answers for another address) ends the read: empty, accessStatus -2 or -5. Empty
    // (nothing sent, accessStatus -1) for a node text that is no number, a pattern of only 'X'
    // or an area that reaches past 0xFFFF.
    std::vector<std::uint8_t> readMemoryBlock(const std::string &nodeText, std::uint32_t start,
                                              const std::string &pattern, std::uint16_t rowLength,
                                              std::uint8_t rows);
    // Writes the new node ID at "deviceidaddr", then commands 13 and 12 to the old node, and
    // pauses nodeIdSettleMs after 12. Says what went out and what was answered; it succeeded
    // unless the write or command 13 failed. accessStatus: the write's status, then 12's.
    NodeIdWrite writeNodeId(std::int32_t node, const std::string &section, std::uint8_t newId);
    bool sendCommand13(std::uint8_t node);
    bool sendCommand12(std::uint8_t node);
    // Whether anything answers at the node: asks it for its UID (command 1) up to the driver's
    // attempts, each followed by uidReadDelayMs and one receive pass, as readUid does, and
    // listens probeListenMs after the last request. Unlike readUid it tells silence from
    // everything else: any byte that is not the echo of a request counts, be it a clean answer,
    // a broken one, one that does not fit or one that comes late. Once something came, it sends
    // no further request and listens until the line has been quiet for one receive pass.
    NodeProbe probeNode(std::uint8_t node);
    // Command 17, its answer, then bootloaderStartMs for the bootloader to start: 0 when the sensor
    // answered, -2 when it did not.
    DriverStatus enterBootloaderMode(std::int32_t node);

    // --- bootloader byte protocol (SensorAccessBootloader.cpp) ---
    //
    // Each step starts on an empty receive buffer and succeeds only when the echo of every
    // byte sent comes back unchanged and in order, followed by the expected answer, all
    // within replyWaitMs (plus the line time of the bytes) of the request. So a reply left
    // over from an earlier step (a late or doubled one) is never taken for this step's.

    bool enterProgrammingMode();
    bool leaveProgrammingMode();
    // The echo, then a carriage return within eraseTimeoutMs (10 s) of the request; other
    // bytes after the echo are passed over. Every pause and read ends by that bound.
    bool chipErase();
    // 'Y' after the echo; a 'Y' without the echo counts too.
    bool checkAutoIncrement();
    // Sends bits 15-0 of the address, a byte at a time; each byte is sent even when an
    // echo before it failed, so the bootloader never waits for the rest. "OK" or "ERROR".
    std::string setAddress(std::uint32_t address);
    std::string programByte(std::uint8_t value);
    std::string programBlock(std::span<const std::uint8_t, blockSize> block);
    // The identifier (at most 7 characters, possibly empty), or "ERROR".
    std::string readBootloaderId();
    // The same once the line has fallen quiet: a late reply of an earlier step that fell among
    // the first read's bytes is gone then.
    std::string rereadBootloaderId();
    // Up to 11 bytes after 'B': true on a carriage return after the echo of 'B' (so the
    // reboot needs a line with echo); a byte before the echo is passed over.
    bool rebootDevice();
    // The letter's answer of n bytes, least significant first; only the first two bytes
    // count, further ones are read and dropped.
    std::uint16_t bootloaderQuery(std::uint8_t letter, std::uint8_t n);
    // The bootloader's version: the two bytes of 'V' that follow its echo, least significant
    // first, within replyWaitMs (plus the line time) of the request; bytes before the echo
    // are passed over. Nothing when the echo or a byte did not come: no byte of another reply,
    // nor the letter itself, stands in for it. The line is then let settle, so that a late
    // reply is not read by the next step.
    std::optional<std::uint16_t> readBootloaderVersion();

    // --- uploads (SensorAccessUpload.cpp) ---

    // From the image's lowest to its highest address, one 'c' per byte (gaps as 0xFF), up to
    // 4 tries each; "OK", or "ERROR" at the first byte that failed 4 times. An empty image or
    // one with a byte above highestAddress is refused with a diagnostic line: "ERROR" and
    // nothing sent. Reports "Size: " and a percentage after each byte.
    // The address is set with 'A' before the first byte and again before each try that
    // follows a failed one (the bootloader may have taken the byte and moved on without its
    // answer reaching us); a try whose 'A' fails sends no byte. Programming a byte again at
    // its own address leaves the flash as it is, so a retry never writes twice or shifted.
    std::string uploadBytewise(const MemoryImage &image, GUIProgress *progress);
    // The same in blocks of 512 bytes ('R'), the last one filled up with 0xFF; refuses the
    // same images.
    std::string uploadBlockwise(const MemoryImage &image, GUIProgress *progress);

private:
    // Stands for memory not read and for the gaps of an image.
    static constexpr std::uint8_t fillByte = 0xFF;

    DriverStatus readNumber(const std::string &nodeText, const std::string &section,
                            const DescribedField &field, std::string &text);
    // writeMemory; `refused` tells an answer for the address that shows other data there.
    DriverStatus writeMemory(std::int32_t node, std::int32_t address, const std::uint8_t *data,
                             std::uint8_t n, std::uint16_t delayMs, bool &refused);
    using Deadline = std::chrono::steady_clock::time_point;

    bool sendByte(std::uint8_t b);
    // One reply byte within the reply wait (or waitMs); nothing when none came.
    std::optional<std::uint8_t> readReply();
    std::optional<std::uint8_t> readReply(std::int32_t waitMs);
    std::optional<std::uint8_t> readReplyBy(Deadline deadline);
    // The reply wait plus the line time of n bytes, from now.
    Deadline replyDeadline(std::size_t n) const;
    // Reads the expected bytes before the deadline; false at the first one that differs or
    // does not come (the rest is left on the line).
    bool readExpected(std::span<const std::uint8_t> expected, Deadline deadline);
    // The request in one write, then its echo and the answer; true when both are as expected.
    bool rawExchange(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);
    // After a failed step: drops what still comes until the line has been quiet for settleMs
    // (for replyWaitMs at most).
    void settleLine();
    // One try of an upload's transfer at address: 'A' first unless `placed` says the
    // bootloader's address is there already. A failed try leaves `placed` false.
    bool tryTransferAt(std::uint32_t address, bool &placed,
                       const std::function<std::string()> &transfer);

    ProtocolDriver *driver;
    Timing waits;
    std::int32_t portNumber = -1;
    std::optional<std::uint32_t> accessCode;
};

} // namespace kzr
