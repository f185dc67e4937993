#pragma once

#include "sim/SimFault.h"
#include "sim/SimSensor.h"
#include "sim/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kzr::sim {

class FrameReader;
class Pty;

// A request the bus has taken off the line: a well-formed frame with at least node and
// command in its payload.
struct RequestRecord {
    std::vector<std::uint8_t> raw; // the frame as it came over the wire, STX to ETX
    std::uint8_t node = 0;
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;
    bool echoed = false;   // its bytes went back on the line
    bool answered = false; // a sensor answered (the answer may still be on its way)
    std::chrono::steady_clock::time_point received{}; // when its last byte was read
};

// The sensor side of a half-duplex serial line, on a pseudo-terminal.
//
// The tool opens slavePath() as its serial device. Every byte it writes comes back first
// (local echo), then the bus parses frames; a well-formed request [node][command][data]
// goes to the sensor at that node, whose answer goes out as one frame. A request to a node
// without a sensor gets only its echo. Bytes that form no frame are echoed and otherwise
// ignored. While a sensor is in its bootloader (after command 17), it owns the line: every
// byte outside a frame goes to its bootloader (SimBootloader), which answers byte by byte.
//
// Sensors that share a node ID (one moved onto another's, or added so) each carry out every
// request addressed there. Where two or more answer, their frames collide on the line: what
// arrives is one frame whose payload is theirs ANDed byte by byte (the longer one's tail as it
// is) and whose sum is wrong, since two transmitters never start within the same bit. So every
// answer there is broken, whether or not the sensors would have said the same.
//
// The bus keeps a descriptor of the slave side open for its whole life, so the tool can
// close and reopen the device without the master seeing a hang-up; hangUp() closes the line
// on purpose. That descriptor also keeps the terminal's state alive between the tool's opens:
// a tool that sets TIOCEXCL must clear it (TIOCNXCL) before it closes, or its next open fails
// (for everyone but root).
//
// One thread reads the line and writes echo and answers; it is stopped and joined by the
// destructor. Every public operation is thread-safe.
class SimBus {
public:
    using Clock = std::chrono::steady_clock;

    // Opens the pseudo-terminal (raw mode) and starts the thread.
    // Throws std::system_error when no pseudo-terminal can be had.
    SimBus();
    ~SimBus();

    SimBus(const SimBus &) = delete;
    SimBus &operator=(const SimBus &) = delete;

    // The device path the tool opens, e.g. /dev/pts/7.
    const std::string &slavePath() const;

    // Whether a sensor may be added at a node where one answers already.
    enum class NodeSharing { Refused, Allowed };

    // Adds a sensor. The reference stays valid for the bus's lifetime.
    // Throws std::invalid_argument when a sensor already answers at that node, unless sharing
    // is allowed: their answers then collide (see above).
    SimSensor &addSensor(const SensorConfig &config, NodeSharing sharing = NodeSharing::Refused);
    // The (first added) sensor at node, or nullptr.
    SimSensor *sensorAt(std::uint8_t node);
    // How many sensors are at node.
    std::size_t sensorsAt(std::uint8_t node) const;

    // Line pacing: every byte the bus writes (echo and answers) takes 10 bit times at this
    // rate and is delivered when its last bit would have arrived. 0 (the default) = no pacing.
    void setBaud(unsigned baud);
    unsigned baud() const;

    // Line echo: on (the default), every byte the tool writes comes back first; off, the
    // line has no local echo at all (frames, stray bytes and bootloader bytes alike) and only
    // the sensors' answers come back. Changed between requests, it holds from the next byte.
    void setEcho(bool on);
    bool echo() const;

    // Queues a fault for the coming requests. For each request, the first queued fault of
    // each kind whose node and command match is applied and its count goes down by one;
    // a fault is dropped when its count reaches 0. Queue faults before the request's first
    // byte is sent: while a NoEcho, Silent or FrameBeforeEcho fault is queued, the echo of
    // each frame is held until the frame has ended and it is known whether the fault applies
    // (it then comes back in one piece, still paced); a frame that had started before such a
    // fault was queued has already been echoed.
    void injectFault(const Fault &fault);
    void clearFaults();
    std::size_t pendingFaults() const;

    // Puts bytes on the line from the sensors' side (after the answers already queued),
    // no earlier than delay from now: garbage, unsolicited frames, a stray byte.
    void sendRaw(std::vector<std::uint8_t> bytes,
                 std::chrono::milliseconds delay = std::chrono::milliseconds{0});

    // What the tool has sent.
    std::vector<RequestRecord> requests() const;
    std::size_t requestCount() const;
    std::optional<RequestRecord> lastRequest() const;
    void clearRequests();
    // Bytes read from the tool since the start, frames or not.
    std::uint64_t bytesReceived() const;
    // Bytes written to the line since the start: echo, answers and raw bytes. Once
    // waitUntilIdle() has returned true, it counts everything the bus has put on the line.
    std::uint64_t bytesSent() const;
    // Frames that started but failed (bad length, checksum, missing ETX).
    std::size_t frameErrors() const;

    // Bootloader answers held by a HeldAnswer fault (SimBootloader): how many wait, and letting
    // them all go now, in order. Until then the answers queued behind them wait too, and the
    // bus is not idle.
    std::size_t heldAnswers() const;
    void releaseHeldAnswers();

    // Wait, with a deadline, for the request count to reach count; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Wait, with a deadline, until everything queued (echo, answers, raw bytes, late answers
    // included) has been written to the line; false on time-out. True at once after hangUp().
    bool waitUntilIdle(std::chrono::milliseconds timeout) const;

    // Closes the line for good, as when a USB adapter is pulled: the thread stops, master
    // and the bus's slave descriptor are closed, and the tool's open device sees hang-up.
    void hangUp();

private:
    // Bytes that may go on the line from `ready` on, in order.
    struct Chunk {
        Clock::time_point ready;
        std::vector<std::uint8_t> bytes;
        bool held = false; // waits for releaseHeldAnswers(), whatever `ready` says
    };

    void run();
    void wake();
    void onByte(std::uint8_t byte, Clock::time_point now);
    SimSensor *bootloaderSensor() const;
    void onBootloaderByte(SimSensor &sensor, std::uint8_t byte, Clock::time_point now);
    void onRequest(const std::vector<std::uint8_t> &payload, const std::vector<std::uint8_t> &raw,
                   Clock::time_point now);
    void queueEcho(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // The helpers below expect mutex to be held.
    void queueEchoLocked(std::span<const std::uint8_t> bytes, Clock::time_point now);
    bool echoFaultPendingLocked() const;
    std::vector<Fault> takeFaultsLocked(std::uint8_t node, std::uint8_t command);
    SimSensor *sensorAtLocked(std::uint8_t node) const;
    std::vector<SimSensor *> sensorsAtLocked(std::uint8_t node) const;
    // collided: the answer stands for several sensors' answers sent at once.
    void queueAnswerLocked(const std::optional<SimMessage> &answer,
                           const std::vector<Fault> &faults, Clock::time_point now, bool collided);
    std::optional<Clock::time_point> flushOutput();
    std::optional<Clock::time_point> takeOutput(Clock::time_point now);
    void stopThread();

    std::unique_ptr<Pty> pty;
    std::string slavePath_;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;

    std::atomic<unsigned> baud_{0};
    std::atomic<bool> lineEcho_{true};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint64_t> bytesReceived_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::atomic<std::size_t> frameErrors_{0};

    // Owned by the bus thread.
    std::unique_ptr<FrameReader> reader;
    bool holdingEcho = false;           // the open frame's echo waits for its fate
    std::vector<std::uint8_t> heldEcho; // (only while a NoEcho or Silent fault is pending)
    std::vector<std::uint8_t> outBuf;   // taken from the queues, not yet written
    bool writeBlocked = false;
    Clock::time_point lineFreeAt{}; // pacing: when the last byte's stop bit ends

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::unique_ptr<SimSensor>> sensors;
    std::deque<Fault> queuedFaults;
    std::vector<RequestRecord> requests_;
    std::deque<Chunk> echoQueue; // the line's echo goes before anything the sensors send
    std::deque<Chunk> answers;   // answers and raw bytes, in order
    std::size_t inTransit = 0;   // bytes taken from the queues and not yet written
    bool lineClosed = false;

    std::thread thread;
};

} // namespace kzr::sim
