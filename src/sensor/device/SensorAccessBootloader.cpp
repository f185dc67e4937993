#include "sensor/device/SensorAccess.h"

// The bootloader's byte protocol: one letter, its echo, its answer bytes, a carriage return.
// Each operation starts on an empty receive buffer: a byte left over by an earlier one (a
// query that reads fewer bytes than the sensor sends, a late reply) would be read as its echo.
// The steps that change the sensor compare every echo with what was sent and read their
// replies against one deadline, so a missing reply costs one reply wait, not one per byte.

#include <algorithm>
#include <numeric>

#include "link/ProtocolDriver.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/PrintableText.h"
#include "sensor/device/BootloaderCommand.h"

namespace kzr {

namespace {

constexpr std::uint8_t carriageReturn = '\r';
constexpr int rebootReads = 11;
// The port always runs at this rate (ProtocolDriver::openPort); 10 bit times per byte.
constexpr std::uint64_t lineBaud = 38400;

std::uint8_t code(BootloaderCommand command) {
    return static_cast<std::uint8_t>(command);
}

} // namespace

bool SensorAccess::sendByte(std::uint8_t b) {
    return driver->writeByte(b) != 0;
}

std::optional<std::uint8_t> SensorAccess::readReply() {
    return readReply(waits.replyWaitMs);
}

std::optional<std::uint8_t> SensorAccess::readReply(std::int32_t waitMs) {
    std::uint8_t b = 0;
    if (driver->readByte(&b, waitMs) != 1)
        return std::nullopt;
    return b;
}

std::optional<std::uint8_t> SensorAccess::readReplyBy(Deadline deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return readReply(static_cast<std::int32_t>(std::max<std::int64_t>(0, left.count())));
}

SensorAccess::Deadline SensorAccess::replyDeadline(std::size_t n) const {
    const std::chrono::microseconds lineTime{n * 10 * 1'000'000 / lineBaud + 1};
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.replyWaitMs) +
           lineTime;
}

bool SensorAccess::readExpected(std::span<const std::uint8_t> expected, Deadline deadline) {
    return std::all_of(expected.begin(), expected.end(),
                       [&](std::uint8_t b) { return readReplyBy(deadline) == b; });
}

bool SensorAccess::rawExchange(std::span<const std::uint8_t> request,
                               std::span<const std::uint8_t> answer) {
    if (driver->writeBytes(request.data(), static_cast<std::uint32_t>(request.size())) == 0)
        return false;
    return readExpected(request, replyDeadline(request.size())) &&
           readExpected(answer, replyDeadline(answer.size()));
}

void SensorAccess::settleLine() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange(); // drops what is there
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.replyWaitMs);
    while (readReplyBy(std::min(end, std::chrono::steady_clock::now() +
                                         std::chrono::milliseconds(waits.settleMs)))) {
        if (std::chrono::steady_clock::now() >= end)
            return; // a line that never falls quiet: the next step's checks still hold
    }
}

bool SensorAccess::enterProgrammingMode() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::array<std::uint8_t, 1> request{code(BootloaderCommand::EnterProgrammingMode)};
    return rawExchange(request, std::array{carriageReturn});
}

bool SensorAccess::leaveProgrammingMode() {
    Diagnostics::out("leaving programming mode");
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::array<std::uint8_t, 1> request{code(BootloaderCommand::LeaveProgrammingMode)};
    const std::string answer = rawExchange(request, std::array{carriageReturn}) ? "OK" : "ERROR";
    Diagnostics::out("leave programming mode: ", answer);
    return answer == "OK";
}

bool SensorAccess::chipErase() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::ChipErase);
    if (!sendByte(letter))
        return false;
    // Every pause and read is cut to the bound, so the erase gives up at it, not one pause and
    // one reply wait after it.
    const Deadline bound =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(waits.eraseTimeoutMs);
    const auto left = [&] {
        const auto rest =
            std::chrono::ceil<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
        return static_cast<std::int32_t>(std::max<std::int64_t>(0, rest.count()));
    };
    bool echoed = false;
    do {
        sleepMs(std::min(waits.erasePollMs, left()));
        const auto reply = readReply(std::min(waits.replyWaitMs, left()));
        if (!echoed) {
            // Anything before the echo is no answer to this erase.
            if (reply != letter)
                return false;
            echoed = true;
        } else if (reply == carriageReturn) {
            return true; // other bytes are passed over
        }
    } while (left() > 0);
    return false;
}

bool SensorAccess::checkAutoIncrement() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::CheckAutoIncrement);
    (void)sendByte(letter);
    const Deadline deadline = replyDeadline(2);
    auto last = readReplyBy(deadline);
    if (last == letter)
        last = readReplyBy(deadline);
    return last == 'Y';
}

std::string SensorAccess::setAddress(std::uint32_t address) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::array<std::uint8_t, 3> request{code(BootloaderCommand::SetAddress),
                                              static_cast<std::uint8_t>(address >> 8),
                                              static_cast<std::uint8_t>(address)};
    const Deadline deadline = replyDeadline(request.size());
    bool echoed = true;
    for (const std::uint8_t b : request) {
        if (!sendByte(b))
            return "ERROR";
        echoed = readReplyBy(deadline) == b && echoed;
    }
    if (!echoed)
        return "ERROR";
    return readReplyBy(replyDeadline(1)) == carriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::programByte(std::uint8_t value) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::array<std::uint8_t, 2> request{code(BootloaderCommand::ProgramByte), value};
    return rawExchange(request, std::array{carriageReturn}) ? "OK" : "ERROR";
}

std::string SensorAccess::programBlock(std::span<const std::uint8_t, blockSize> block) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    std::array<std::uint8_t, blockSize + 2> request{};
    request[0] = code(BootloaderCommand::ProgramBlock);
    std::copy(block.begin(), block.end(), request.begin() + 1);
    request.back() = static_cast<std::uint8_t>(std::accumulate(block.begin(), block.end(), 0U));
    return rawExchange(request, std::array{carriageReturn}) ? "OK" : "ERROR";
}

std::string SensorAccess::readBootloaderId() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::ReadIdentifier);
    if (!sendByte(letter) || readReply() != letter)
        return "ERROR";
    std::array<char, 8> identifier{};
    for (std::size_t i = 0; i < 7; ++i)
        identifier[i] = static_cast<char>(readReply().value_or(0));
    return identifier.data(); // up to the first zero byte
}

std::string SensorAccess::rereadBootloaderId() {
    settleLine();
    return readBootloaderId();
}

bool SensorAccess::rebootDevice() {
    Diagnostics::out("rebooting device");
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange(); // drops what is left
    const std::uint8_t letter = code(BootloaderCommand::Reboot);
    bool confirmed = false;
    if (sendByte(letter)) {
        const std::int32_t waitMs = waits.rebootReplyWaitMs.value_or(waits.replyWaitMs);
        // Only a carriage return after the echo of 'B' is its reply: one before the echo is the
        // late reply of an earlier step (a failed 'L'), and it comes just as well when 'B' never
        // reached the sensor.
        bool echoed = false;
        for (int i = 0; i < rebootReads && !confirmed; ++i) {
            const auto reply = readReply(waitMs);
            if (echoed)
                confirmed = reply == carriageReturn;
            else
                echoed = reply == letter;
        }
    }
    const std::uint8_t status = confirmed ? 0 : 255;
    Diagnostics::out(confirmed ? "OK" : "ERROR", printableByte(status));
    return confirmed;
}

std::uint16_t SensorAccess::bootloaderQuery(std::uint8_t letter, std::uint8_t n) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    (void)sendByte(letter);
    // A byte that does not come leaves the one before it in its place.
    std::uint8_t previous = readReply().value_or(0);
    std::array<std::uint8_t, 2> value{};
    for (std::size_t i = 0; i < n; ++i) {
        previous = readReply().value_or(previous);
        if (i < value.size())
            value[i] = previous;
    }
    if (n == 1)
        return value[0];
    return static_cast<std::uint16_t>(value[0] | value[1] << 8);
}

std::optional<std::uint16_t> SensorAccess::readBootloaderVersion() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::ReadVersion);
    (void)sendByte(letter);
    const Deadline deadline = replyDeadline(3);
    std::optional<std::uint8_t> reply;
    do
        reply = readReplyBy(deadline);
    while (reply && *reply != letter);
    std::optional<std::uint8_t> low;
    std::optional<std::uint8_t> high;
    if (reply) {
        low = readReplyBy(deadline);
        if (low)
            high = readReplyBy(deadline);
    }
    if (!high) {
        settleLine();
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*low | *high << 8);
}

} // namespace kzr
