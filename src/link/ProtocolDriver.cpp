#include "link/ProtocolDriver.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "link/UartEventThreadDriver.h"
#include "platform/ByteOrder.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "progress/GUIProgress.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KZR_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KZR_SANITIZED_BUILD 1
#endif

namespace kzr {

std::atomic<std::int32_t> readTimeoutMs{100};

#if !defined(NDEBUG) || defined(KZR_SANITIZED_BUILD) || defined(KZR_CHECK_EXCHANGES)
const bool ProtocolDriver::overlapIsFatal = true;
#else
const bool ProtocolDriver::overlapIsFatal = false;
#endif

namespace {

constexpr std::uint8_t directionReceived = 1;
constexpr std::uint8_t directionSent = 0;

bool passExpired(std::uint32_t start) {
    const std::uint32_t elapsed = tickCountMs() - start;
    return std::int64_t{elapsed} > std::int64_t{readTimeoutMs.load()};
}

} // namespace

ProtocolDriver &ProtocolDriver::instance() {
    static ProtocolDriver driver;
    return driver;
}

ProtocolDriver::ProtocolDriver() : ProtocolDriver(std::make_unique<UartEventThreadDriver>()) {}

ProtocolDriver::ProtocolDriver(std::unique_ptr<SerialPort> serialPort)
    : codec(*this), port(std::move(serialPort)) {}

ProtocolDriver::~ProtocolDriver() = default;

ProtocolDriver::Exchange::Exchange(ProtocolDriver &onDriver) : driver(onDriver) {
    const std::thread::id self = std::this_thread::get_id();
    if (driver.exchangeOwner.load() == self) {
        ++driver.exchangeDepth;
        owner = true;
        return;
    }
    std::thread::id idle{};
    if (driver.exchangeOwner.compare_exchange_strong(idle, self)) {
        driver.exchangeDepth = 1;
        owner = true;
        return;
    }
    driver.overlapDetected();
}

ProtocolDriver::Exchange::Exchange(ProtocolDriver &onDriver, DropStaleInput) : Exchange(onDriver) {
    (void)driver.discardInput();
}

ProtocolDriver::Exchange::~Exchange() {
    if (owner && --driver.exchangeDepth == 0)
        driver.exchangeOwner.store(std::thread::id{});
}

void ProtocolDriver::overlapDetected() {
    if (overlapIsFatal) {
        Diagnostics::err(
            "kzr::ProtocolDriver: an exchange began while another thread's exchange was "
            "running on the same line");
        std::abort();
    }
    overlaps.fetch_add(1);
}

ProtocolDriver::Exchange ProtocolDriver::beginRawExchange() {
    return Exchange(*this, Exchange::DropStaleInput{});
}

std::uint32_t ProtocolDriver::discardInput() {
    const Exchange exchange(*this);
    if (!port->isOpen())
        return 0;
    const std::uint32_t dropped = port->clearReceiveBuffer();
    discarded.fetch_add(dropped);
    return dropped;
}

DriverStatus ProtocolDriver::write(std::uint8_t node, std::uint8_t command, std::uint8_t len,
                                   const std::uint8_t *data) {
    // The message buffer holds node, command and 253 data bytes; more would not fit.
    if (len > maxRequestData)
        return KZRPROG_ERROR_INIT;
    const Exchange exchange(*this);
    Message message{};
    message[0] = node;
    message[1] = command;
    if (data != nullptr)
        std::memcpy(message.data() + 2, data, len);
    // Bytes that came after the last read ended (a late answer) would be taken for this
    // request's echo or answer.
    (void)discardInput();
    codec.reset();
    codec.clearPayload();
    const auto length = static_cast<std::uint8_t>(len + 2);
    requestEnd = 0;
    codec.send(message.data(), length);
    repeatedRequest = length == requestLength && message == request;
    if (!repeatedRequest)
        echoesOwed = 0; // an earlier request's echo cannot be taken for this one's
    request = message;
    requestLength = length;
    echoAwaited = true;
    monitor(directionSent, message.data(), length, KZRPROG_ERROR_OK);
    return KZRPROG_ERROR_OK;
}

void ProtocolDriver::frameEnding() {
    if (port->isOpen())
        requestEnd = port->arrivedBytes();
}

namespace {

// How one receive pass ended.
enum class PassEnd {
    Frame,      // the codec completed a frame
    FrameError, // a frame broke off, and nothing after it completed one
    TimedOut,   // readTimeoutMs passed without a frame
    PortClosed, // the driver's port is closed: nothing can come
};

// One receive pass: steps the codec until a frame completes, a frame error is left as
// the last result after the buffer has been drained, or readTimeoutMs has passed since
// start with no frame. The clock is looked at only once the buffered bytes are used up.
PassEnd receivePass(FrameCodec &codec, const ProtocolDriver &driver, std::uint32_t start) {
    for (;;) {
        std::uint8_t result = FrameCodec::stepIncomplete;
        do {
            if (!driver.isPortOpen())
                return PassEnd::PortClosed;
            result = codec.receiveStep();
        } while (driver.bytesAvailable() > 0 && result != FrameCodec::stepComplete);

        if (result != FrameCodec::stepComplete && passExpired(start))
            return PassEnd::TimedOut;
        if (result == FrameCodec::stepComplete)
            return PassEnd::Frame;
        if (result == FrameCodec::stepError)
            return PassEnd::FrameError;
    }
}

} // namespace

DriverStatus ProtocolDriver::read(std::uint8_t node, std::uint8_t command, std::uint8_t &len,
                                  std::uint8_t *data) {
    const Exchange exchange(*this);
    const DriverStatus status = receiveAnswer(node, command, AnswerExpectation{}, len, data);
    unlearnEchoIfDoubted(status);
    return status;
}

void ProtocolDriver::unlearnEchoIfDoubted(DriverStatus exchangeStatus) {
    // Answers came whose echo never did, and the exchange ended without one taken: the line
    // may have stopped echoing. The next exchange learns it anew; this one never takes an
    // answer that came without its echo.
    if (echoDoubted && exchangeStatus != KZRPROG_ERROR_OK && lineEcho.load() == LineEcho::Echoes)
        lineEcho.store(LineEcho::Unknown);
    echoDoubted = false;
}

DriverStatus ProtocolDriver::receiveAnswer(std::uint8_t node, std::uint8_t command,
                                           const AnswerExpectation &expectation, std::uint8_t &len,
                                           std::uint8_t *data) {
    const Exchange exchange(*this);
    len = 0;
    // The request this read answers: the last one sent, when it went to this node with this
    // command; otherwise the read knows only node and command, and no echo is awaited.
    const bool sentHere = requestLength >= 2 && request[0] == node && request[1] == command;
    const std::array<std::uint8_t, 2> bare{node, command};
    const AnswerMatcher::Frame sent =
        sentHere ? AnswerMatcher::Frame(request.data(), requestLength) : AnswerMatcher::Frame(bare);
    AnswerMatcher matcher(sent, sentHere && echoAwaited, lineEcho.load(), expectation,
                          sentHere ? echoesOwed : std::uint8_t{0});
    // Received bytes up to here had come in before the request was complete.
    const std::uint64_t beforeRequest = sentHere ? requestEnd : 0;

    Message message{};
    std::uint8_t n = 0;
    DriverStatus status = KZRPROG_ERROR_TIMEOUT;
    bool decided = false;
    // At most two counted passes: the echo of the request and the answer. A pass counts when
    // it times out, or brings the echo or a broken frame of the node with the command. Frames
    // of other nodes pass by uncounted, each with a fresh pass time; frames of earlier
    // requests pass by within the pass.
    int counted = 0;
    std::uint32_t start = tickCountMs();
    while (counted < 2 && !decided) {
        const PassEnd end = receivePass(codec, *this, start);
        if (end == PassEnd::PortClosed) {
            status = KZRPROG_ERROR_MSG_MISMATCH;
            decided = true;
            break;
        }
        if (end == PassEnd::TimedOut) {
            status = KZRPROG_ERROR_TIMEOUT;
            ++counted;
            start = tickCountMs();
            continue;
        }
        message.fill(0);
        n = codec.copyPayload(0, message.data(), codec.receivedCount());
        const bool cameBefore = port->takenBytes() <= beforeRequest;
        switch (matcher.take({message.data(), n}, end == PassEnd::Frame, cameBefore)) {
        case AnswerMatcher::Verdict::Earlier:
            break;
        case AnswerMatcher::Verdict::OtherNode:
        case AnswerMatcher::Verdict::OwedEcho:
            start = tickCountMs();
            break;
        case AnswerMatcher::Verdict::Stale:
            break;
        case AnswerMatcher::Verdict::Invalid:
            status = KZRPROG_ERROR_MSG_MISMATCH;
            decided = true;
            break;
        case AnswerMatcher::Verdict::Broken:
            status = KZRPROG_ERROR_MSG_MISMATCH; // unless the next counted pass brings more
            ++counted;
            start = tickCountMs();
            break;
        case AnswerMatcher::Verdict::Echo:
            echoAwaited = false;
            // A request that came back as itself and cannot be its own answer: the line
            // echoes, answered or not, retry or not.
            if (matcher.echoCertain())
                lineEcho.store(LineEcho::Echoes);
            status = KZRPROG_ERROR_TIMEOUT; // unless the answer follows within the next pass
            ++counted;
            start = tickCountMs();
            break;
        case AnswerMatcher::Verdict::Answer:
            status = KZRPROG_ERROR_OK;
            decided = true;
            // A repeated request's first frames may be the earlier one's late answer (taken
            // for this one's answer, or, where the answer repeats the request, for its echo).
            if (repeatedRequest)
                break;
            if (matcher.echoSeen() && !matcher.echoCertain() && lineEcho.load() == LineEcho::None)
                lineEcho.store(LineEcho::Unknown); // perhaps an answer that repeats the request
            else if (matcher.answeredWithoutEcho())
                lineEcho.store(LineEcho::None);
            break;
        }
    }
    if (!decided && matcher.answerCameWithoutEcho())
        echoDoubted = true;
    // On a line that echoes, a request whose echo did not come still owes it: should it come
    // late, it must not pass for a repeat's echo, nor the repeat's echo for its answer.
    if (sentHere) {
        echoesOwed = static_cast<std::uint8_t>(echoesOwed - matcher.owedEchoesTaken());
        if (lineEcho.load() == LineEcho::Echoes && !matcher.ownEchoSeen() &&
            !matcher.brokenFrameSeen() && echoesOwed < attempts)
            ++echoesOwed;
    }
    if (status == KZRPROG_ERROR_OK) {
        n = matcher.answerLength();
        std::copy_n(matcher.answer().begin(), n, message.begin());
    } else if (!decided) {
        if (const auto standIn = matcher.standIn()) {
            message.fill(0);
            n = static_cast<std::uint8_t>(standIn->size());
            std::copy(standIn->begin(), standIn->end(), message.begin());
            status = KZRPROG_ERROR_OK;
        } else if (matcher.otherCommandSeen()) {
            status = KZRPROG_ERROR_MSG_MISMATCH;
        }
    }

    monitor(directionReceived, message.data(), n, status);
    if (status == KZRPROG_ERROR_OK) {
        len = static_cast<std::uint8_t>(n - 2);
        if (data != nullptr)
            std::memcpy(data, message.data() + 2, len);
    } else {
        codec.reset();
        codec.clearPayload();
    }
    return status;
}

DriverStatus ProtocolDriver::sendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                                     const std::uint8_t *txData, std::uint8_t rxLen,
                                     std::uint8_t *rxData, std::uint16_t delayMs) {
    return sendCmd(node, command, txLen, txData, rxLen, rxData, delayMs, 1);
}

DriverStatus ProtocolDriver::sendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                                     const std::uint8_t *txData, std::uint8_t rxLen,
                                     std::uint8_t *rxData, std::uint16_t delayMs,
                                     std::uint8_t answerRepeats) {
    const Exchange exchange(*this);
    // An answer without data repeats nothing of the request.
    const std::uint8_t repeated = txData == nullptr ? 0 : std::min({answerRepeats, txLen, rxLen});
    const AnswerExpectation expectation{{txData, repeated}, rxLen};
    Message answer{};
    std::uint8_t answerLen = 0;
    DriverStatus status = KZRPROG_ERROR_OK;
    bool unansweredAttempt = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        (void)write(node, command, txLen, txData);
        sleepMs(delayMs);
        status = receiveAnswer(node, command, expectation, answerLen, answer.data());
        if (status == KZRPROG_ERROR_OK && unansweredAttempt)
            awaitRepeatsOwnAnswer();
        unansweredAttempt = unansweredAttempt || status == KZRPROG_ERROR_TIMEOUT;
        if (status == KZRPROG_ERROR_OK) {
            // The first answer byte repeats the first request byte, when there is one.
            if (answerLen != rxLen)
                status = KZRPROG_ERROR_DATA_MISMATCH;
            else if (txData != nullptr && txLen > 0 && rxLen > 0 && answer[0] != txData[0])
                status = KZRPROG_ERROR_DATA_MISMATCH;
        }
        if (status == KZRPROG_ERROR_OK)
            break;
    }
    unlearnEchoIfDoubted(status);
    if (rxData != nullptr)
        std::memcpy(rxData, answer.data(), std::min(answerLen, rxLen));
    return status;
}

void ProtocolDriver::awaitRepeatsOwnAnswer() {
    const Exchange exchange(*this);
    const AnswerMatcher::Frame sent(request.data(), requestLength);
    Message message{};
    std::uint32_t start = tickCountMs();
    for (;;) {
        const PassEnd end = receivePass(codec, *this, start);
        if (end != PassEnd::Frame)
            break; // its pass ran out, or it came broken, or the port closed
        const std::uint8_t n = codec.copyPayload(0, message.data(), codec.receivedCount());
        const bool echo = echoAwaited && std::equal(message.begin(), message.begin() + n,
                                                    sent.begin(), sent.end());
        if (!echo)
            break; // the repeat's own answer, whatever it holds: on a shared bus only the
                   // addressed node answers, also where the line changed its node byte
        echoAwaited = false;
        start = tickCountMs();
    }
    codec.reset();
    codec.clearPayload();
}

std::int32_t ProtocolDriver::writeByte(std::uint8_t b) {
    return writeBytes(&b, 1);
}

std::int32_t ProtocolDriver::writeBytes(const std::uint8_t *data, std::uint32_t n) {
    const Exchange exchange(*this);
    if (port->isStopped() || data == nullptr || n == 0)
        return 0;
    // The port signals txEvent only when every byte went out; after a short write there is
    // nothing to wait for.
    if (port->write(data, n) == n)
        (void)port->txEvent().wait(writeDoneWaitMs);
    return static_cast<std::int32_t>(port->takeLastWriteCount());
}

std::int32_t ProtocolDriver::readByte(std::uint8_t *out, std::int32_t waitMs) {
    const Exchange exchange(*this);
    if (port->isStopped() || out == nullptr)
        return 0;
    if (port->read(out, 1) == 1)
        return 1;
    port->rxEvent().reset();
    // A byte may have landed between the look and the reset; its signal is gone then.
    if (port->read(out, 1) == 1)
        return 1;
    (void)port->rxEvent().wait(waitMs);
    return port->read(out, 1) == 1 ? 1 : 0;
}

bool ProtocolDriver::isPortOpen() const {
    return port->isOpen();
}

std::uint32_t ProtocolDriver::bytesAvailable() const {
    return port->bytesAvailable();
}

bool ProtocolDriver::openPort(std::int32_t n) {
    (void)port->setPortNumber(n);
    if (port->open() != 0)
        return false;
    (void)port->configure(38400, 0, 0, 8);
    lineEcho.store(LineEcho::Unknown); // another line, perhaps: learn its echo anew
    return true;
}

std::string ProtocolDriver::errorName(std::int32_t code) {
    for (const auto &entry : driverErrorNames) {
        if (entry.code == code)
            return entry.name;
    }
    return "(" + std::to_string(code) + ") ERROR UNKNOWN!";
}

void ProtocolDriver::scanPorts(GUIProgress *progress) {
    constexpr std::int32_t lastPort = 99;
    if (progress == nullptr)
        return;
    // An open port would answer "already open" to the first probe and be listed as COM1
    // whatever its number; closed first, it is found under its own number.
    if (port->isOpen())
        (void)port->close();
    for (std::int32_t n = 1; n <= lastPort && progress->running.load(); ++n) {
        (void)port->setPortNumber(n);
        if (port->open() != -1) {
            progress->addMessage("COM" + std::to_string(n));
            (void)port->close();
        }
    }
    progress->running.store(false);
}

namespace {

std::uint32_t littleEndian32(const std::uint8_t *bytes) {
    return readLittleEndian({bytes, 4}, 0, 4);
}

} // namespace

float ProtocolDriver::dataBytesToFloat(const std::uint8_t *bytes) {
    return bytes == nullptr ? 0.0f : std::bit_cast<float>(littleEndian32(bytes));
}

std::int32_t ProtocolDriver::floatToDataBytes(std::uint8_t *out, float value) {
    if (out == nullptr)
        return 0;
    writeLittleEndian(out, std::bit_cast<std::uint32_t>(value), 4);
    return 1;
}

std::int32_t ProtocolDriver::dataBytesToInt(const std::uint8_t *bytes) {
    return bytes == nullptr ? 0 : static_cast<std::int32_t>(littleEndian32(bytes));
}

std::int32_t ProtocolDriver::intToDataBytes(std::uint8_t *out, std::int32_t value) {
    if (out == nullptr)
        return 0;
    writeLittleEndian(out, static_cast<std::uint32_t>(value), 4);
    return 1;
}

std::int16_t ProtocolDriver::dataBytesToShort(const std::uint8_t *bytes) {
    return bytes == nullptr ? std::int16_t{0} : static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

std::int32_t ProtocolDriver::shortToDataBytes(std::uint8_t *out, std::int16_t value) {
    if (out == nullptr)
        return 0;
    writeLittleEndian(out, static_cast<std::uint16_t>(value), 2);
    return 1;
}

void ProtocolDriver::monitor(std::uint8_t direction, const std::uint8_t *message,
                             std::uint8_t length, DriverStatus status) {
    (void)direction; // the host's callback is told the message only
    const MessageTextCallback callback = messageText.load();
    if (status != KZRPROG_ERROR_OK || callback == nullptr || message == nullptr || length < 2)
        return;
    // The command with bit 7 cleared, then the data; the rest stays zero.
    std::array<std::uint8_t, 4096> buffer{};
    buffer[0] = message[1] & 0x7F;
    std::memcpy(buffer.data() + 1, message + 2, length - 2);
    std::array<char, 512> text{};
    (void)callback(buffer.data(), text.data());
}

void ProtocolDriver::setMessageTextCallback(MessageTextCallback callback) {
    messageText.store(callback);
}

} // namespace kzr
