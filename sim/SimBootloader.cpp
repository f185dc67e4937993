/*
 * Simulates a bootloader that answers the tool one byte at a time. onByte either starts a
 * single-letter command or feeds it the data bytes it still needs, and returns a Reply that says
 * whether to echo, what to answer and how. Faults queued per letter are taken on the command byte,
 * stay active through its data bytes, and are applied once the command is complete. One mutex
 * guards all state, so the setters and readers can be called from another thread while bytes
 * arrive.
 */
#include "sim/SimBootloader.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace kzr::sim {

// Flash starts fully erased, with every byte 0xFF.
SimBootloader::SimBootloader(const BootloaderConfig &settings)
    : config(settings), eraseTime(settings.eraseTime), flash(flashSize, 0xFF) {}

// Clears only the pending command, the block, the address and programming mode; flash, queued
// faults, the command log, missedBytes and silent stay as they are.
void SimBootloader::reset() {
    std::lock_guard lock(mutex);
    pending = Pending::None;
    block.clear();
    address_ = 0;
    programming = false;
}

void SimBootloader::dropEcho(std::uint8_t letter, unsigned count) {
    std::lock_guard lock(mutex);
    droppedEchoes.emplace_back(letter, count);
}

void SimBootloader::injectFault(const LetterFault &fault) {
    std::lock_guard lock(mutex);
    letterFaults.push_back(fault);
}

void SimBootloader::setEraseTime(std::optional<std::chrono::milliseconds> time) {
    std::lock_guard lock(mutex);
    eraseTime = time;
}

void SimBootloader::failProgramming(unsigned count, unsigned after) {
    std::lock_guard lock(mutex);
    failures = count;
    failuresAfter = after;
}

void SimBootloader::setAutoIncrement(bool on) {
    std::lock_guard lock(mutex);
    config.autoIncrement = on;
}

void SimBootloader::setIdentifier(std::string identifier) {
    std::lock_guard lock(mutex);
    config.identifier = std::move(identifier);
}

std::vector<std::uint8_t> SimBootloader::readFlash(std::uint32_t address, std::size_t count) const {
    // The check is written as count > flashSize - address so that address + count cannot overflow:
    // address 0xFFF0 with count 0x10 passes, but count 0x11 throws.
    if (address > flashSize || count > flashSize - address)
        throw std::out_of_range("flash range runs past 64 KiB");
    std::lock_guard lock(mutex);
    const auto first = flash.begin() + static_cast<std::ptrdiff_t>(address);
    return {first, first + static_cast<std::ptrdiff_t>(count)};
}

void SimBootloader::fillFlash(std::uint8_t value) {
    std::lock_guard lock(mutex);
    std::fill(flash.begin(), flash.end(), value);
}

std::uint16_t SimBootloader::address() const {
    std::lock_guard lock(mutex);
    return address_;
}

bool SimBootloader::programmingMode() const {
    std::lock_guard lock(mutex);
    return programming;
}

std::vector<std::uint8_t> SimBootloader::commands() const {
    std::lock_guard lock(mutex);
    return commands_;
}

std::size_t SimBootloader::commandCount(std::uint8_t letter) const {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(), letter));
}

std::vector<std::chrono::steady_clock::time_point> SimBootloader::commandTimes() const {
    std::lock_guard lock(mutex);
    return commandTimes_;
}

SimBootloader::Reply SimBootloader::onByte(std::uint8_t byte) {
    std::lock_guard lock(mutex);
    Reply reply;
    // Once a SilentFromHere fault has fired, every later byte gets no echo and no answer; reset
    // does not clear this.
    if (silent) {
        reply.echo = false;
        return reply;
    }
    // The data bytes of a missed request are swallowed with no answer: they are echoed for
    // MissedRequest and not for LostRequest.
    if (missedBytes > 0) {
        --missedBytes;
        reply.echo = missedEcho;
        return reply;
    }
    // Faults are looked up only on a command byte, and the fault taken stays active through that
    // command's data bytes.
    const bool isCommand = pending == Pending::None;
    if (isCommand) {
        activeFault = takeLetterFault(byte);
        if (activeFault && activeFault->kind == LetterFaultKind::SilentFromHere) {
            silent = true;
            reply.echo = false;
            return reply;
        }
    }
    // A late copy of the last answer reaches the line after the tool has sent this byte.
    std::vector<std::uint8_t> copy = std::move(lateCopy);
    lateCopy.clear();
    // A missed request drops its fault at once, so the swallowed data bytes see none; the late
    // copy still goes out first.
    if (activeFault && (activeFault->kind == LetterFaultKind::LostRequest ||
                        activeFault->kind == LetterFaultKind::MissedRequest)) {
        reply = miss(byte, activeFault->kind);
        activeFault.reset();
        reply.beforeEcho = std::move(copy);
        return reply;
    }
    switch (pending) {
    case Pending::None:
        commands_.push_back(byte);
        commandTimes_.push_back(std::chrono::steady_clock::now());
        reply = command(byte);
        break;
    case Pending::AddressHigh:
        addressHigh = onTheLine(byte, 0, reply);
        pending = Pending::AddressLow;
        break;
    case Pending::AddressLow:
        address_ = static_cast<std::uint16_t>(addressHigh << 8 | onTheLine(byte, 1, reply));
        pending = Pending::None;
        reply.bytes = {ok};
        break;
    case Pending::ByteData:
        pending = Pending::None;
        reply = program(byte);
        break;
    case Pending::BlockData:
        block.push_back(byte);
        // A block is blockSize data bytes plus one checksum byte, and the answer comes only when
        // the last of them arrives.
        if (block.size() == blockSize + 1) {
            pending = Pending::None;
            reply = programBlock();
        }
        break;
    }

    // Only command bytes can lose their echo this way; entries whose count reaches zero stay in
    // the list.
    if (isCommand) {
        for (auto &[letter, count] : droppedEchoes) {
            if (letter == byte && count > 0) {
                --count;
                reply.echo = false;
                break;
            }
        }
    }
    // LostEcho removes the echo of every byte of the command, data bytes included.
    if (activeFault) {
        if (activeFault->kind == LetterFaultKind::LostEcho)
            reply.echo = false;
        if (pending == Pending::None) { // the command is complete: its answer is out now
            applyFault(*activeFault, reply);
            activeFault.reset();
        }
    }
    reply.beforeEcho = std::move(copy);
    return reply;
}

// ChangedAddressByte alters the chosen address byte (0 high, 1 low) as it arrives; the changed
// value is both stored and echoed.
std::uint8_t SimBootloader::onTheLine(std::uint8_t byte, std::size_t dataByte, Reply &reply) const {
    if (!activeFault || activeFault->kind != LetterFaultKind::ChangedAddressByte ||
        activeFault->dataByte != dataByte)
        return byte;
    const auto changed = static_cast<std::uint8_t>(byte ^ activeFault->mask);
    reply.echoAs = changed;
    return changed;
}

// The first queued fault for the letter counts down its skip before it fires: with skip 2, two
// commands pass and the third takes the fault, which then leaves the queue.
std::optional<LetterFault> SimBootloader::takeLetterFault(std::uint8_t letter) {
    for (auto it = letterFaults.begin(); it != letterFaults.end(); ++it) {
        if (it->letter != letter)
            continue;
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        const LetterFault fault = *it;
        letterFaults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Runs after the answer is built, so these faults change only what the tool receives, not the
// flash or the address. DuplicateAnswer leaves the answer intact and saves a copy that goes out
// before the next byte's echo.
void SimBootloader::applyFault(const LetterFault &fault, Reply &reply) {
    switch (fault.kind) {
    case LetterFaultKind::LostAnswer:
        reply.bytes.clear();
        break;
    case LetterFaultKind::ShortAnswer:
        if (!reply.bytes.empty())
            reply.bytes.pop_back();
        break;
    case LetterFaultKind::LateAnswer:
        reply.delay += fault.delay;
        break;
    case LetterFaultKind::HeldAnswer:
        reply.held = true;
        break;
    case LetterFaultKind::CorruptAnswer:
        for (std::uint8_t &b : reply.bytes)
            b ^= fault.mask;
        break;
    case LetterFaultKind::DuplicateAnswer:
        lateCopy = reply.bytes;
        break;
    case LetterFaultKind::LostEcho:
    case LetterFaultKind::ChangedAddressByte: // changed as the byte came
    case LetterFaultKind::SilentFromHere:
    case LetterFaultKind::LostRequest:
    case LetterFaultKind::MissedRequest:
        break;
    }
}

// Sets how many following bytes belong to the missed command: two address bytes for A, one data
// byte for c, and the block plus its checksum for R.
SimBootloader::Reply SimBootloader::miss(std::uint8_t letter, LetterFaultKind kind) {
    switch (letter) {
    case 'A':
        missedBytes = 2;
        break;
    case 'c':
        missedBytes = 1;
        break;
    case 'R':
        missedBytes = blockSize + 1;
        break;
    default:
        missedBytes = 0;
        break;
    }
    missedEcho = kind == LetterFaultKind::MissedRequest;
    Reply reply;
    reply.echo = missedEcho;
    return reply;
}

SimBootloader::Reply SimBootloader::command(std::uint8_t letter) {
    Reply reply;
    switch (letter) {
    case 'P':
        programming = true;
        reply.bytes = {ok};
        break;
    case 'L':
        programming = false;
        reply.bytes = {ok};
        break;
    // Erase needs programming mode. With no erase time set, the reply carries no answer bytes;
    // otherwise flash is erased at once and the ok is delayed by the erase time.
    case 'e':
        if (!programming) {
            reply.bytes = {refused};
        } else if (eraseTime) {
            std::fill(flash.begin(), flash.end(), 0xFF);
            reply.bytes = {ok};
            reply.delay = *eraseTime;
        }
        break;
    case 'a':
        reply.bytes = {static_cast<std::uint8_t>(config.autoIncrement ? 'Y' : 'N')};
        break;
    case 'A':
        pending = Pending::AddressHigh;
        break;
    case 'c':
        pending = Pending::ByteData;
        break;
    case 'R':
        pending = Pending::BlockData;
        block.clear();
        break;
    case 'S':
        reply.bytes.assign(config.identifier.begin(), config.identifier.end());
        break;
    case 'V':
        reply.bytes = {static_cast<std::uint8_t>(config.version & 0xFF),
                       static_cast<std::uint8_t>(config.version >> 8)};
        break;
    case 'r':
        reply.bytes = {config.revision};
        break;
    // Reboot answers ok, leaves programming mode and marks the reply for reboot.
    case 'B':
        reply.bytes = {ok};
        reply.reboot = true;
        programming = false;
        break;
    default:
        reply.bytes = {refused};
        break;
    }
    return reply;
}

// With failProgramming(2, 3), three writes pass, the next two are refused, and later writes pass
// again. Writes refused outside programming mode, or blocks with a bad checksum, consume neither
// count.
bool SimBootloader::takeFailure() {
    if (failures == 0)
        return false;
    if (failuresAfter > 0) {
        --failuresAfter;
        return false;
    }
    --failures;
    return true;
}

SimBootloader::Reply SimBootloader::program(std::uint8_t value) {
    Reply reply;
    if (!programming || takeFailure()) {
        reply.bytes = {refused};
        return reply;
    }
    flash[address_] &= value; // programming only clears bits
    // The 16-bit address wraps from 0xFFFF to 0.
    if (config.autoIncrement)
        ++address_;
    reply.bytes = {ok};
    return reply;
}

SimBootloader::Reply SimBootloader::programBlock() {
    Reply reply;
    const auto sum =
        static_cast<std::uint8_t>(std::accumulate(block.begin(), block.begin() + blockSize, 0u));
    if (!programming || sum != block.back() || takeFailure()) {
        reply.bytes = {refused};
        return reply;
    }
    std::uint16_t at = address_;
    // Writes wrap at the end of the 64 KiB flash because the index is cut to 16 bits.
    for (std::size_t i = 0; i < blockSize; ++i)
        flash[static_cast<std::uint16_t>(at + i)] &= block[i];
    if (config.autoIncrement)
        address_ = static_cast<std::uint16_t>(address_ + blockSize);
    reply.bytes = {ok};
    return reply;
}

} // namespace kzr::sim
