#include "sim/SimBootloader.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace kzr::sim {

SimBootloader::SimBootloader(const BootloaderConfig &config)
    : config_(config), eraseTime_(config.eraseTime), flash_(flashSize, 0xFF) {}

void SimBootloader::reset() {
    std::lock_guard lock(mutex_);
    pending_ = Pending::None;
    block_.clear();
    address_ = 0;
    programming_ = false;
}

void SimBootloader::dropEcho(std::uint8_t letter, unsigned count) {
    std::lock_guard lock(mutex_);
    droppedEchoes_.emplace_back(letter, count);
}

void SimBootloader::setEraseTime(std::optional<std::chrono::milliseconds> time) {
    std::lock_guard lock(mutex_);
    eraseTime_ = time;
}

void SimBootloader::failProgramming(unsigned count, unsigned after) {
    std::lock_guard lock(mutex_);
    failures_ = count;
    failuresAfter_ = after;
}

void SimBootloader::setAutoIncrement(bool on) {
    std::lock_guard lock(mutex_);
    config_.autoIncrement = on;
}

void SimBootloader::setIdentifier(std::string identifier) {
    std::lock_guard lock(mutex_);
    config_.identifier = std::move(identifier);
}

std::vector<std::uint8_t> SimBootloader::readFlash(std::uint32_t address, std::size_t count) const {
    if (address > flashSize || count > flashSize - address)
        throw std::out_of_range("flash range runs past 64 KiB");
    std::lock_guard lock(mutex_);
    const auto first = flash_.begin() + static_cast<std::ptrdiff_t>(address);
    return {first, first + static_cast<std::ptrdiff_t>(count)};
}

void SimBootloader::fillFlash(std::uint8_t value) {
    std::lock_guard lock(mutex_);
    std::fill(flash_.begin(), flash_.end(), value);
}

std::uint16_t SimBootloader::address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

bool SimBootloader::programmingMode() const {
    std::lock_guard lock(mutex_);
    return programming_;
}

std::vector<std::uint8_t> SimBootloader::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::size_t SimBootloader::commandCount(std::uint8_t letter) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(commands_.begin(), commands_.end(), letter));
}

std::vector<std::chrono::steady_clock::time_point> SimBootloader::commandTimes() const {
    std::lock_guard lock(mutex_);
    return commandTimes_;
}

SimBootloader::Reply SimBootloader::onByte(std::uint8_t byte) {
    std::lock_guard lock(mutex_);
    const bool isCommand = pending_ == Pending::None;
    Reply reply;
    switch (pending_) {
    case Pending::None:
        commands_.push_back(byte);
        commandTimes_.push_back(std::chrono::steady_clock::now());
        reply = command(byte);
        break;
    case Pending::AddressHigh:
        addressHigh_ = byte;
        pending_ = Pending::AddressLow;
        break;
    case Pending::AddressLow:
        address_ = static_cast<std::uint16_t>(addressHigh_ << 8 | byte);
        pending_ = Pending::None;
        reply.bytes = {ok};
        break;
    case Pending::ByteData:
        pending_ = Pending::None;
        reply = program(byte);
        break;
    case Pending::BlockData:
        block_.push_back(byte);
        if (block_.size() == blockSize + 1) {
            pending_ = Pending::None;
            reply = programBlock();
        }
        break;
    }

    if (isCommand) {
        for (auto &[letter, count] : droppedEchoes_) {
            if (letter == byte && count > 0) {
                --count;
                reply.echo = false;
                break;
            }
        }
    }
    return reply;
}

SimBootloader::Reply SimBootloader::command(std::uint8_t letter) {
    Reply reply;
    switch (letter) {
    case 'P':
        programming_ = true;
        reply.bytes = {ok};
        break;
    case 'L':
        programming_ = false;
        reply.bytes = {ok};
        break;
    case 'e':
        if (!programming_) {
            reply.bytes = {refused};
        } else if (eraseTime_) {
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            reply.bytes = {ok};
            reply.delay = *eraseTime_;
        }
        break;
    case 'a':
        reply.bytes = {static_cast<std::uint8_t>(config_.autoIncrement ? 'Y' : 'N')};
        break;
    case 'A':
        pending_ = Pending::AddressHigh;
        break;
    case 'c':
        pending_ = Pending::ByteData;
        break;
    case 'R':
        pending_ = Pending::BlockData;
        block_.clear();
        break;
    case 'S':
        reply.bytes.assign(config_.identifier.begin(), config_.identifier.end());
        break;
    case 'V':
        reply.bytes = {static_cast<std::uint8_t>(config_.version & 0xFF),
                       static_cast<std::uint8_t>(config_.version >> 8)};
        break;
    case 'r':
        reply.bytes = {config_.revision};
        break;
    case 'B':
        reply.bytes = {ok};
        reply.reboot = true;
        programming_ = false;
        break;
    default:
        reply.bytes = {refused};
        break;
    }
    return reply;
}

bool SimBootloader::takeFailure() {
    if (failures_ == 0)
        return false;
    if (failuresAfter_ > 0) {
        --failuresAfter_;
        return false;
    }
    --failures_;
    return true;
}

SimBootloader::Reply SimBootloader::program(std::uint8_t value) {
    Reply reply;
    if (!programming_ || takeFailure()) {
        reply.bytes = {refused};
        return reply;
    }
    flash_[address_] &= value; // programming only clears bits
    if (config_.autoIncrement)
        ++address_;
    reply.bytes = {ok};
    return reply;
}

SimBootloader::Reply SimBootloader::programBlock() {
    Reply reply;
    const auto sum =
        static_cast<std::uint8_t>(std::accumulate(block_.begin(), block_.begin() + blockSize, 0u));
    if (!programming_ || sum != block_.back() || takeFailure()) {
        reply.bytes = {refused};
        return reply;
    }
    std::uint16_t at = address_;
    for (std::size_t i = 0; i < blockSize; ++i)
        flash_[static_cast<std::uint16_t>(at + i)] &= block_[i];
    if (config_.autoIncrement)
        address_ = static_cast<std::uint16_t>(address_ + blockSize);
    reply.bytes = {ok};
    return reply;
}

} // namespace kzr::sim
