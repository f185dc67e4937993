#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "link/AnswerMatcher.h"
#include "link/ByteLink.h"
#include "link/DriverStatus.h"
#include "link/FrameCodec.h"
#include "link/SerialPort.h"

namespace kzr {

class GUIProgress;

// Milliseconds one receive pass of ProtocolDriver::read may last; 100 unless a host
// program sets its own.
extern std::atomic<std::int32_t> readTimeoutMs;

// The request/answer driver: a request [node][command][data] goes out as one frame; on
// the half-duplex line the request comes back as an echo before the sensor's answer. The
// echo is known by its content, so a line without echo works too. Also raw byte I/O for
// the bootloader.
// Holds no lock: callers must never overlap exchanges. It checks that they do not (see
// Exchange), it does not serialise them.
class ProtocolDriver final : public ByteLink {
public:
    // True where a second exchange that begins while one runs stops the process with a
    // message (Debug and sanitizer builds); elsewhere it is only counted.
    static const bool overlapIsFatal;

    // Marks one exchange on the line (a request with its read, or a sequence of raw
    // bootloader bytes) for its lifetime. Every exchange operation of the driver takes one;
    // nested ones on the same thread (sendCmd's write and read, the codec's bytes) are part
    // of the outer exchange. One that begins on another thread while an exchange runs is a
    // caller's fault: fatal where overlapIsFatal, else counted in overlappedExchanges().
    class Exchange {
    public:
        explicit Exchange(ProtocolDriver &onDriver);
        ~Exchange();
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;

    private:
        friend class ProtocolDriver;
        struct DropStaleInput {};
        // Marks the exchange, then drops what the receive buffer still holds.
        Exchange(ProtocolDriver &onDriver, DropStaleInput);

        ProtocolDriver &driver;
        bool owner = false;
    };

    // Host callback that turns a message (command, then data) into a text of 512 bytes.
    using MessageTextCallback = std::int32_t (*)(const std::uint8_t *message, char *text);

    static constexpr std::uint8_t maxRequestData = 253;
    static constexpr std::int32_t attempts = 3;
    static constexpr std::int32_t writeDoneWaitMs = 1000;

    // The process-wide driver, created on first use with a closed port.
    static ProtocolDriver &instance();

    ProtocolDriver();
    // A driver on a port of the caller's choice (tests, or a second line).
    explicit ProtocolDriver(std::unique_ptr<SerialPort> port);
    ~ProtocolDriver() override;
    ProtocolDriver(const ProtocolDriver &) = delete;
    ProtocolDriver &operator=(const ProtocolDriver &) = delete;

    // Sends one request frame, after dropping what the receive buffer and the system still
    // hold (a late answer to an earlier request). 0, also when the port did not take the
    // bytes; -1 (nothing sent) for more than maxRequestData data bytes.
    DriverStatus write(std::uint8_t node, std::uint8_t command, std::uint8_t len,
                       const std::uint8_t *data);
    // Receives the answer to (node, command): 0 with len data bytes (at most 98) in data,
    // -2 no answer in time, -3 frame error, wrong command or port closed. data may be null.
    // A frame (or broken frame) that had come in before the request's last byte went out
    // belongs to an earlier exchange, on any line: it is passed by within the pass, and
    // neither echo nor answer.
    // A first frame equal to the request just sent is its echo and the next counted frame
    // is the answer; any other frame of the node with the command is the answer at once.
    // A frame of the node with another command belongs to an earlier request: it is passed
    // by within the pass (and gives -3 when no answer comes).
    // Once an answer has come without an echo, the line counts as one without echo: a frame
    // equal to the request is then the answer (to a command whose answer repeats the request)
    // when no other frame of the node follows within a pass. The first echo followed by an
    // answer, or the next openPort, makes the line one with echo again. Once a request has
    // come back as itself where that cannot be mistaken for its answer (it does not look like
    // the answer awaited), answered or not, the line counts as one that echoes: a frame of
    // the node with the command that comes before the request's echo is then an earlier
    // exchange's, never this request's answer, nor does it stand in for one. It counts so
    // until the next openPort, or until an exchange ends unanswered after an answer came whose
    // echo did not (the next exchange learns the line anew). Only the answer to a request that
    // differs from the one before teaches that the line has no echo: a retry's first frame may be
    // the earlier attempt's late answer.
    DriverStatus read(std::uint8_t node, std::uint8_t command, std::uint8_t &len,
                      std::uint8_t *data);
    // Write, pause delayMs, read and check the answer's length and first data byte; up to
    // three attempts: 0, -2, -3 or -4. Copies at most rxLen answer bytes into rxData.
    // An attempt that took an answer after an earlier one got none may have taken the earlier
    // one's late answer: it then waits for its own answer (or a pass) before anything more
    // goes out.
    // A frame of the node with the command but another length or first data byte is taken
    // for an earlier request's answer: the read waits on within its pass for one that fits,
    // and takes it (and fails the checks) only when none comes.
    DriverStatus sendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                         const std::uint8_t *txData, std::uint8_t rxLen, std::uint8_t *rxData,
                         std::uint16_t delayMs);
    // The same for a command whose answer repeats the first answerRepeats request data bytes
    // (a memory read repeats its address): a frame that does not is waited past likewise.
    // Only the first data byte decides the result, as above.
    DriverStatus sendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                         const std::uint8_t *txData, std::uint8_t rxLen, std::uint8_t *rxData,
                         std::uint16_t delayMs, std::uint8_t answerRepeats);

    std::int32_t writeByte(std::uint8_t b) override;
    std::int32_t readByte(std::uint8_t *out, std::int32_t waitMs) override;
    // Notes how far the received bytes reach as the request's last byte goes out.
    void frameEnding() override;
    std::int32_t writeBytes(const std::uint8_t *data, std::uint32_t n);
    bool isPortOpen() const override;
    std::uint32_t bytesAvailable() const;

    // Starts a sequence of raw bytes (the bootloader's): drops what the receive buffer still
    // holds, so that a byte left by an earlier exchange is never read as a reply of this one,
    // and marks the driver in use until the returned object goes away.
    [[nodiscard]] Exchange beginRawExchange();
    // Drops what an open port's receive buffer holds; the number of bytes dropped. A closed
    // port keeps its bytes: nothing goes on the line then.
    std::uint32_t discardInput();
    // Bytes dropped by discardInput since the driver was made.
    std::uint64_t discardedBytes() const { return discarded.load(); }
    // The last answers came without an echo (see read).
    bool lineWithoutEcho() const { return lineEcho.load() == LineEcho::None; }
    // The line is known to echo every request (see read).
    bool lineEchoes() const { return lineEcho.load() == LineEcho::Echoes; }
    // An exchange runs now (on any thread).
    bool exchangeRunning() const { return exchangeOwner.load() != std::thread::id{}; }
    // Exchanges that began while another thread's ran (only where overlapIsFatal is false).
    std::uint64_t overlappedExchanges() const { return overlaps.load(); }

    // Opens COM n at 38400 baud, one stop bit, no parity, 8 data bits; true only when the
    // port opened now (false when it failed or was already open).
    bool openPort(std::int32_t n);

    static std::string errorName(std::int32_t code);

    // Tries COM1 to COM99 on this driver's port while progress->running holds and adds a
    // line "COMn" for each port that opens. A port open at the start is closed first, so
    // every port is listed under its own number. Leaves the port closed and clears
    // progress->running.
    void scanPorts(GUIProgress *progress);

    // Numbers in the byte order of sensor data, least significant byte first. They use
    // nothing of a driver. A null pointer reads as 0; a write to null does nothing and
    // gives 0 instead of 1.
    static float dataBytesToFloat(const std::uint8_t *bytes);
    static std::int32_t floatToDataBytes(std::uint8_t *out, float value);
    static std::int32_t dataBytesToInt(const std::uint8_t *bytes);
    static std::int32_t intToDataBytes(std::uint8_t *out, std::int32_t value);
    static std::int16_t dataBytesToShort(const std::uint8_t *bytes);
    static std::int32_t shortToDataBytes(std::uint8_t *out, std::int16_t value);

    // Hands a sent (direction 0) or received (1) message to the host's message-text
    // callback, if one is bound and the status is 0.
    void monitor(std::uint8_t direction, const std::uint8_t *message, std::uint8_t length,
                 DriverStatus status);
    void setMessageTextCallback(MessageTextCallback callback);

    SerialPort &serialPort() { return *port; }

private:
    using Message = std::array<std::uint8_t, 255>;

    void overlapDetected();
    // After a repeat took an answer while an earlier attempt's answer was still due: the
    // answer taken may have been the earlier attempt's, late, and the repeat's own echo and
    // answer are then still on their way. Waits until they came or a pass ran out, so the
    // next request neither meets them nor collides with them on the bus.
    void awaitRepeatsOwnAnswer();
    // At the end of an exchange: where answers came without their echo on a line known to echo
    // and none was taken, the line is learnt anew from the next exchange on.
    void unlearnEchoIfDoubted(DriverStatus exchangeStatus);
    DriverStatus receiveAnswer(std::uint8_t node, std::uint8_t command,
                               const AnswerExpectation &expectation, std::uint8_t &len,
                               std::uint8_t *data);

    FrameCodec codec;
    std::unique_ptr<SerialPort> port;
    std::atomic<MessageTextCallback> messageText{nullptr};

    // The last request sent, until its echo has been read or the next request goes out.
    Message request{};
    std::uint8_t requestLength = 0;
    bool echoAwaited = false;
    // The port's arrivedBytes as the last request's last byte went out: the received bytes up
    // to there came before the request was complete (0 when none are known to).
    std::uint64_t requestEnd = 0;
    // The last request repeats the one before it (a retry): its answer teaches nothing about
    // the line's echo.
    bool repeatedRequest = false;
    std::atomic<LineEcho> lineEcho{LineEcho::Unknown};
    // In the exchange now running: an answer came on a line known to echo, and its echo never.
    // Cleared as every exchange ends (unlearnEchoIfDoubted).
    bool echoDoubted = false;
    // Echoes of earlier attempts of the last request that have not come (line known to echo).
    std::uint8_t echoesOwed = 0;

    std::atomic<std::thread::id> exchangeOwner{};
    std::uint32_t exchangeDepth = 0; // used by the owning thread only
    std::atomic<std::uint64_t> overlaps{0};
    std::atomic<std::uint64_t> discarded{0};
};

} // namespace kzr
