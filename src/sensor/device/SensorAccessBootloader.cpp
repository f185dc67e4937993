#include "sensor/device/SensorAccess.h"

// The bootloader's byte protocol: one letter, its echo, its answer bytes, a carriage return.
// Each operation starts on an empty receive buffer: a byte left over by an earlier one (a
// query that reads fewer bytes than the sensor sends, a late reply) would be read as its echo.

#include <numeric>

#include "link/ProtocolDriver.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "sensor/device/BootloaderCommand.h"

namespace kzr {

namespace {

constexpr std::uint8_t carriageReturn = '\r';
constexpr int rebootReads = 11;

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

bool SensorAccess::enterProgrammingMode() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::EnterProgrammingMode);
    if (!sendByte(letter))
        return false;
    const auto echo = readReply();
    const auto end = readReply();
    return echo == letter && end == carriageReturn;
}

bool SensorAccess::leaveProgrammingMode() {
    Diagnostics::out("leaving programming mode");
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::LeaveProgrammingMode);
    std::string answer = "ERROR";
    if (sendByte(letter)) {
        const auto echo = readReply();
        const auto end = readReply();
        if (echo == letter && end == carriageReturn)
            answer = "OK";
    }
    Diagnostics::out("leave programming mode: ", answer);
    return answer == "OK";
}

bool SensorAccess::chipErase() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    if (!sendByte(code(BootloaderCommand::ChipErase)))
        return false;
    const std::uint32_t t0 = tickCountMs();
    do {
        sleepMs(waits.erasePollMs);
        if (readReply() == carriageReturn)
            return true; // the echo and anything else are passed over
    } while (tickCountMs() - t0 < waits.eraseTimeoutMs);
    return false;
}

bool SensorAccess::checkAutoIncrement() {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::uint8_t letter = code(BootloaderCommand::CheckAutoIncrement);
    (void)sendByte(letter);
    auto last = readReply();
    if (last == letter)
        last = readReply();
    return last == 'Y';
}

std::string SensorAccess::setAddress(std::uint32_t address) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    if (!sendByte(code(BootloaderCommand::SetAddress)))
        return "ERROR";
    (void)readReply();
    if (!sendByte(high))
        return "ERROR";
    (void)readReply();
    if (!sendByte(low))
        return "ERROR";
    const auto third = readReply();
    const auto end = readReply();
    return third == low && end == carriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::programByte(std::uint8_t value) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    const std::array<std::uint8_t, 2> request{code(BootloaderCommand::ProgramByte), value};
    if (driver->writeBytes(request.data(), request.size()) == 0)
        return "ERROR";
    std::optional<std::uint8_t> last;
    for (int i = 0; i < 3; ++i)
        last = readReply();
    return last == carriageReturn ? "OK" : "ERROR";
}

std::string SensorAccess::programBlock(std::span<const std::uint8_t, blockSize> block) {
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    std::array<std::uint8_t, blockSize + 2> request{};
    request[0] = code(BootloaderCommand::ProgramBlock);
    std::copy(block.begin(), block.end(), request.begin() + 1);
    request.back() = static_cast<std::uint8_t>(std::accumulate(block.begin(), block.end(), 0U));
    if (driver->writeBytes(request.data(), request.size()) == 0)
        return "ERROR";
    for (std::size_t i = 0; i < request.size(); ++i)
        (void)readReply(); // the echo
    return readReply() == carriageReturn ? "OK" : "ERROR";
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

bool SensorAccess::rebootDevice() {
    Diagnostics::out("rebooting device");
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
    bool confirmed = false;
    if (sendByte(code(BootloaderCommand::Reboot))) {
        const std::int32_t waitMs = waits.rebootReplyWaitMs.value_or(waits.replyWaitMs);
        for (int i = 0; i < rebootReads && !confirmed; ++i)
            confirmed = readReply(waitMs) == carriageReturn;
    }
    const std::uint8_t status = confirmed ? 0 : 255;
    Diagnostics::out(confirmed ? "OK" : "ERROR", static_cast<char>(status));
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

} // namespace kzr
