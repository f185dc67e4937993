#include "sim/SimBus.h"

#include "sim/FrameEncoder.h"
#include "sim/FrameReader.h"
#include "sim/Pty.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace kzr::sim {

namespace {

// Ten bit times: start bit, eight data bits, stop bit.
SimBus::Clock::duration byteTime(unsigned baud) {
    return std::chrono::duration_cast<SimBus::Clock::duration>(
        std::chrono::nanoseconds((10ULL * 1'000'000'000ULL + baud - 1) / baud));
}

timespec toTimespec(SimBus::Clock::duration d) {
    if (d < SimBus::Clock::duration::zero())
        d = SimBus::Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool has(const std::vector<Fault> &faults, FaultKind kind) {
    return std::any_of(faults.begin(), faults.end(),
                       [kind](const Fault &f) { return f.kind == kind; });
}

const Fault *find(const std::vector<Fault> &faults, FaultKind kind) {
    const auto it = std::find_if(faults.begin(), faults.end(),
                                 [kind](const Fault &f) { return f.kind == kind; });
    return it == faults.end() ? nullptr : &*it;
}

std::vector<std::uint8_t> messagePayload(std::uint8_t node, std::uint8_t command,
                                         const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> payload{node, command};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

} // namespace

SimBus::SimBus() : pty_(std::make_unique<Pty>()), reader_(std::make_unique<FrameReader>()) {
    slavePath_ = pty_->slavePath();
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead_ = UniqueFd(fds[0]);
    wakeWrite_ = UniqueFd(fds[1]);
    thread_ = std::thread(&SimBus::run, this);
}

SimBus::~SimBus() {
    stopThread();
}

const std::string &SimBus::slavePath() const {
    return slavePath_;
}

SimSensor &SimBus::addSensor(const SensorConfig &config) {
    std::lock_guard lock(mutex_);
    if (sensorAtLocked(config.nodeId) != nullptr)
        throw std::invalid_argument("a sensor already answers at node " +
                                    std::to_string(config.nodeId));
    sensors_.push_back(std::make_unique<SimSensor>(config));
    return *sensors_.back();
}

SimSensor *SimBus::sensorAt(std::uint8_t node) {
    std::lock_guard lock(mutex_);
    return sensorAtLocked(node);
}

SimSensor *SimBus::sensorAtLocked(std::uint8_t node) const {
    for (const auto &sensor : sensors_) {
        if (sensor->nodeId() == node)
            return sensor.get();
    }
    return nullptr;
}

void SimBus::setBaud(unsigned baud) {
    baud_ = baud;
    wake();
}

unsigned SimBus::baud() const {
    return baud_;
}

void SimBus::setEcho(bool on) {
    lineEcho_ = on;
}

bool SimBus::echo() const {
    return lineEcho_;
}

void SimBus::injectFault(const Fault &fault) {
    if (fault.count == 0)
        return;
    std::lock_guard lock(mutex_);
    faults_.push_back(fault);
}

void SimBus::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::size_t SimBus::pendingFaults() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

void SimBus::sendRaw(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        if (lineClosed_ || bytes.empty())
            return;
        answers_.push_back(Chunk{Clock::now() + delay, std::move(bytes)});
    }
    wake();
}

std::vector<RequestRecord> SimBus::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t SimBus::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::optional<RequestRecord> SimBus::lastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty())
        return std::nullopt;
    return requests_.back();
}

void SimBus::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::uint64_t SimBus::bytesReceived() const {
    return bytesReceived_;
}
std::size_t SimBus::frameErrors() const {
    return frameErrors_;
}

bool SimBus::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool SimBus::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return lineClosed_ || (echo_.empty() && answers_.empty() && inTransit_ == 0);
    });
}

void SimBus::hangUp() {
    stopThread();
    pty_->close();
    std::lock_guard lock(mutex_);
    lineClosed_ = true;
    echo_.clear();
    answers_.clear();
    inTransit_ = 0;
    changed_.notify_all();
}

void SimBus::stopThread() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    wake();
    thread_.join();
}

void SimBus::wake() {
    const std::uint8_t byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this write fails.
    [[maybe_unused]] const auto ignored = ::write(wakeWrite_.get(), &byte, 1);
}

void SimBus::run() {
    // Pacing sleeps for fractions of a millisecond; the default timer slack would stretch them.
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    std::array<std::uint8_t, 4096> buffer{};
    while (!stopping_) {
        const auto next = flushOutput();

        pollfd fds[2] = {
            {pty_->master(), static_cast<short>(POLLIN | (writeBlocked_ ? POLLOUT : 0)), 0},
            {wakeRead_.get(), POLLIN, 0},
        };
        timespec timeout{};
        if (next)
            timeout = toTimespec(*next - Clock::now());
        if (::ppoll(fds, 2, next ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("kzr::sim::SimBus: ppoll"); // cannot happen with valid descriptors
            break;
        }

        if (fds[1].revents & POLLIN) {
            while (::read(wakeRead_.get(), buffer.data(), buffer.size()) > 0) {
            }
        }
        if (fds[0].revents & POLLOUT)
            writeBlocked_ = false;

        bool lineDown = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty_->master(), buffer.data(), buffer.size());
            if (n > 0) {
                const auto now = Clock::now();
                for (ssize_t i = 0; i < n; ++i)
                    onByte(buffer[static_cast<std::size_t>(i)], now);
                lineDown = false;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                lineDown = true;
            }
        }
        if (lineDown) {
            // The slave side is held open here, so this should not happen; if it does, wait
            // for a wake-up rather than spin on the condition.
            pollfd wakeOnly{wakeRead_.get(), POLLIN, 0};
            ::poll(&wakeOnly, 1, 10);
        }
    }
}

void SimBus::onByte(std::uint8_t byte, Clock::time_point now) {
    ++bytesReceived_;
    if (!reader_->inFrame()) {
        if (SimSensor *sensor = bootloaderSensor()) {
            onBootloaderByte(*sensor, byte, now);
            return;
        }
    }
    const bool wasInFrame = reader_->inFrame();
    const auto result = reader_->push(byte);

    if (result == FrameReader::Result::Error) {
        ++frameErrors_;
        if (holdingEcho_)
            queueEcho(heldEcho_, now); // not a request: the line echoes it as it was
        heldEcho_.clear();
        holdingEcho_ = false;
    }
    const bool started =
        reader_->inFrame() && (!wasInFrame || result == FrameReader::Result::Error);
    if (started) {
        std::lock_guard lock(mutex_);
        holdingEcho_ = echoFaultPendingLocked();
    }

    const bool partOfFrame = reader_->inFrame() || result == FrameReader::Result::Complete;
    if (holdingEcho_ && partOfFrame)
        heldEcho_.push_back(byte);
    else
        queueEcho(std::span(&byte, 1), now);

    if (result == FrameReader::Result::Complete) {
        onRequest(reader_->payload(), reader_->raw(), now);
        heldEcho_.clear();
        holdingEcho_ = false;
    }
}

void SimBus::onRequest(const std::vector<std::uint8_t> &payload,
                       const std::vector<std::uint8_t> &raw, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (payload.size() < 2) {
        // A frame, but no request: nobody answers it.
        if (holdingEcho_)
            queueEchoLocked(heldEcho_, now);
        return;
    }

    const SimMessage request{payload[0], payload[1], {payload.begin() + 2, payload.end()}};
    const auto faults = takeFaultsLocked(request.node, request.command);
    const bool silent = has(faults, FaultKind::Silent);

    RequestRecord record{raw, request.node, request.command, request.data, lineEcho_, false, now};
    if (holdingEcho_) {
        if (silent || has(faults, FaultKind::NoEcho))
            record.echoed = false;
        else
            queueEchoLocked(heldEcho_, now);
    }

    if (!silent && !has(faults, FaultKind::EchoOnly)) {
        std::optional<SimMessage> answer;
        if (SimSensor *sensor = sensorAtLocked(request.node))
            answer = sensor->handleRequest(request);
        if (answer || has(faults, FaultKind::ScriptedAnswer)) {
            queueAnswerLocked(answer, faults, now);
            record.answered = true;
        }
    }

    requests_.push_back(std::move(record));
    changed_.notify_all();
}

SimSensor *SimBus::bootloaderSensor() const {
    std::lock_guard lock(mutex_);
    for (const auto &sensor : sensors_) {
        if (sensor->mode() == SimSensor::Mode::Bootloader)
            return sensor.get();
    }
    return nullptr;
}

void SimBus::onBootloaderByte(SimSensor &sensor, std::uint8_t byte, Clock::time_point now) {
    const SimBootloader::Reply reply = sensor.bootloaderByte(byte);
    std::lock_guard lock(mutex_);
    if (reply.echo)
        queueEchoLocked(std::span(&byte, 1), now);
    if (!reply.bytes.empty())
        answers_.push_back(Chunk{now + reply.delay, reply.bytes});
    changed_.notify_all();
}

bool SimBus::echoFaultPendingLocked() const {
    return std::any_of(faults_.begin(), faults_.end(), [](const Fault &f) {
        return f.kind == FaultKind::NoEcho || f.kind == FaultKind::Silent;
    });
}

std::vector<Fault> SimBus::takeFaultsLocked(std::uint8_t node, std::uint8_t command) {
    std::vector<Fault> taken;
    for (auto it = faults_.begin(); it != faults_.end();) {
        const bool matches =
            (!it->node || *it->node == node) && (!it->command || *it->command == command);
        if (matches && !has(taken, it->kind)) {
            taken.push_back(*it);
            if (--it->count == 0) {
                it = faults_.erase(it);
                continue;
            }
        }
        ++it;
    }
    return taken;
}

void SimBus::queueAnswerLocked(const std::optional<SimMessage> &answer,
                               const std::vector<Fault> &faults, Clock::time_point now) {
    std::vector<std::uint8_t> wire;
    if (const Fault *script = find(faults, FaultKind::ScriptedAnswer)) {
        wire = script->bytes;
    } else if (answer) {
        if (const Fault *f = find(faults, FaultKind::ForeignFrameFirst)) {
            const std::uint8_t other = f->foreignNode.value_or(
                answer->node == 255 ? 1 : static_cast<std::uint8_t>(answer->node + 1));
            answers_.push_back(
                Chunk{now, encodeFrame(messagePayload(other, answer->command, answer->data))});
        }
        std::vector<std::uint8_t> data = answer->data;
        if (const Fault *f = find(faults, FaultKind::WrongDataLength)) {
            if (f->lengthDelta > 0)
                data.resize(data.size() + static_cast<std::size_t>(f->lengthDelta), 0x00);
            else
                data.resize(data.size() -
                            std::min(data.size(), static_cast<std::size_t>(-f->lengthDelta)));
        }
        std::uint8_t command = answer->command;
        if (has(faults, FaultKind::CommandBit7))
            command |= 0x80;
        wire = encodeFrame(messagePayload(answer->node, command, data));
    }

    if (const Fault *f = find(faults, FaultKind::CorruptAnswerByte); f && f->position < wire.size())
        wire[f->position] ^= f->mask;
    if (const Fault *f = find(faults, FaultKind::DropAnswerByte); f && f->position < wire.size())
        wire.erase(wire.begin() + static_cast<std::ptrdiff_t>(f->position));
    if (const Fault *f = find(faults, FaultKind::InsertAnswerByte); f && f->position <= wire.size())
        wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(f->position), f->value);
    if (wire.empty())
        return;

    Clock::time_point ready = now;
    if (const Fault *f = find(faults, FaultKind::LateAnswer))
        ready += f->delay;
    answers_.push_back(Chunk{ready, std::move(wire)});
}

void SimBus::queueEcho(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    queueEchoLocked(bytes, now);
}

void SimBus::queueEchoLocked(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty() || !lineEcho_)
        return;
    if (!echo_.empty() && echo_.back().ready == now)
        echo_.back().bytes.insert(echo_.back().bytes.end(), bytes.begin(), bytes.end());
    else
        echo_.push_back(Chunk{now, {bytes.begin(), bytes.end()}});
}

std::optional<SimBus::Clock::time_point> SimBus::flushOutput() {
    for (;;) {
        if (writeBlocked_)
            return std::nullopt;
        if (!outBuf_.empty()) {
            const ssize_t n = ::write(pty_->master(), outBuf_.data(), outBuf_.size());
            std::size_t done = 0;
            if (n >= 0) {
                done = static_cast<std::size_t>(n);
            } else if (errno == EAGAIN || errno == EINTR) {
                writeBlocked_ = errno == EAGAIN;
            } else {
                done = outBuf_.size(); // the line is gone: what was queued is lost with it
            }
            outBuf_.erase(outBuf_.begin(), outBuf_.begin() + static_cast<std::ptrdiff_t>(done));
            if (done > 0) {
                std::lock_guard lock(mutex_);
                inTransit_ -= done;
                changed_.notify_all();
            }
            if (!outBuf_.empty()) {
                writeBlocked_ = true;
                return std::nullopt;
            }
        }
        const auto next = takeOutput(Clock::now());
        if (outBuf_.empty())
            return next;
    }
}

std::optional<SimBus::Clock::time_point> SimBus::takeOutput(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const unsigned baud = baud_;
    const std::size_t before = outBuf_.size();

    if (baud == 0) {
        for (const Chunk &chunk : echo_)
            outBuf_.insert(outBuf_.end(), chunk.bytes.begin(), chunk.bytes.end());
        echo_.clear();
        while (!answers_.empty() && answers_.front().ready <= now) {
            outBuf_.insert(outBuf_.end(), answers_.front().bytes.begin(),
                           answers_.front().bytes.end());
            answers_.pop_front();
        }
        inTransit_ += outBuf_.size() - before;
        if (answers_.empty())
            return std::nullopt;
        return answers_.front().ready;
    }

    // Paced: a byte reaches the tool when its stop bit has ended, one after another, and never
    // earlier than one byte time after it was ready to go.
    const auto perByte = byteTime(baud);
    std::optional<Clock::time_point> next;
    for (;;) {
        std::deque<Chunk> &queue = !echo_.empty() ? echo_ : answers_;
        if (queue.empty())
            break;
        Chunk &chunk = queue.front();
        const auto delivered = std::max(chunk.ready, lineFreeAt_) + perByte;
        if (delivered > now) {
            next = delivered;
            break;
        }
        outBuf_.push_back(chunk.bytes.front());
        chunk.bytes.erase(chunk.bytes.begin());
        if (chunk.bytes.empty())
            queue.pop_front();
        lineFreeAt_ = delivered;
    }
    inTransit_ += outBuf_.size() - before;
    return next;
}

} // namespace kzr::sim
