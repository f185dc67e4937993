/*
 * Simulates a serial bus on a pseudo-terminal for tests. A background thread started by the
 * constructor reads what the tool writes to the master side and hands each byte either to a sensor
 * in bootloader mode or to a frame reader; completed requests are recorded, matched against queued
 * faults and heard by every sensor at their node. Echoes and answers wait in two queues and are
 * written back in order, paced at the baud rate unless it is 0. The fault queue, both output
 * queues, the request log and the in-transit count are shared under `mutex`. Tests wait on
 * `changed` for requests or for an idle line.
 */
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
    // Rounds up to whole nanoseconds: at 9600 baud, 10e9 / 9600 is 1,041,666.67, which gives
    // 1,041,667 ns. takeOutput handles baud 0 before calling this, so there is no division by
    // zero.
    return std::chrono::duration_cast<SimBus::Clock::duration>(
        std::chrono::nanoseconds((10ULL * 1'000'000'000ULL + baud - 1) / baud));
}

timespec toTimespec(SimBus::Clock::duration d) {
    // A deadline that has already passed gives a negative duration; clamped to zero, ppoll returns
    // at once instead of failing.
    if (d < SimBus::Clock::duration::zero())
        d = SimBus::Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

bool has(const std::vector<Fault> &faults, FaultKind kind) {
    return std::any_of(faults.begin(), faults.end(),
                       [kind](const Fault &f) { return f.kind == kind; });
}

// Returns the first fault of the kind. takeFaultsLocked takes at most one fault per kind, so for
// its result this is the only one.
const Fault *find(const std::vector<Fault> &faults, FaultKind kind) {
    const auto it = std::find_if(faults.begin(), faults.end(),
                                 [kind](const Fault &f) { return f.kind == kind; });
    return it == faults.end() ? nullptr : &*it;
}

// What reaches the line of answers sent at once: node and command as they all carry them, the
// data ANDed byte by byte, the longest one's tail as it is.
SimMessage collision(const std::vector<SimMessage> &answers) {
    // Callers pass two or more answers. Example: data {0x0F, 0xF0} and {0x3C} give {0x0C, 0xF0}:
    // the first byte is ANDed and the longer tail is kept.
    SimMessage line = answers.front();
    for (std::size_t k = 1; k < answers.size(); ++k) {
        const std::vector<std::uint8_t> &data = answers[k].data;
        for (std::size_t i = 0; i < std::min(line.data.size(), data.size()); ++i)
            line.data[i] &= data[i];
        if (data.size() > line.data.size())
            line.data.insert(line.data.end(),
                             data.begin() + static_cast<std::ptrdiff_t>(line.data.size()),
                             data.end());
    }
    return line;
}

// Node first, command second, data after: the layout onRequest splits again.
std::vector<std::uint8_t> messagePayload(std::uint8_t node, std::uint8_t command,
                                         const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> payload{node, command};
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

} // namespace

// The wake pipe is non-blocking, so wake() never stalls a caller and run() can drain it until read
// fails. The thread is started last, after every member it uses exists.
SimBus::SimBus() : pty(std::make_unique<Pty>()), reader(std::make_unique<FrameReader>()) {
    slavePath_ = pty->slavePath();
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    wakeRead = UniqueFd(fds[0]);
    wakeWrite = UniqueFd(fds[1]);
    thread = std::thread(&SimBus::run, this);
}

// Joins the thread before members such as the pty and reader are destroyed.
SimBus::~SimBus() {
    stopThread();
}

const std::string &SimBus::slavePath() const {
    return slavePath_;
}

// With any sharing other than Refused, several sensors may answer at one node, and their answers
// collide in onRequest. The returned reference stays valid because the vector holds unique_ptrs.
SimSensor &SimBus::addSensor(const SensorConfig &config, NodeSharing sharing) {
    std::lock_guard lock(mutex);
    if (sharing == NodeSharing::Refused && sensorAtLocked(config.nodeId) != nullptr)
        throw std::invalid_argument("a sensor already answers at node " +
                                    std::to_string(config.nodeId));
    sensors.push_back(std::make_unique<SimSensor>(config));
    return *sensors.back();
}

// The first sensor added at the node, or nullptr.
SimSensor *SimBus::sensorAt(std::uint8_t node) {
    std::lock_guard lock(mutex);
    return sensorAtLocked(node);
}

// The caller must hold `mutex`.
SimSensor *SimBus::sensorAtLocked(std::uint8_t node) const {
    for (const auto &sensor : sensors) {
        if (sensor->nodeId() == node)
            return sensor.get();
    }
    return nullptr;
}

std::size_t SimBus::sensorsAt(std::uint8_t node) const {
    std::lock_guard lock(mutex);
    return sensorsAtLocked(node).size();
}

std::vector<SimSensor *> SimBus::sensorsAtLocked(std::uint8_t node) const {
    std::vector<SimSensor *> at;
    for (const auto &sensor : sensors) {
        if (sensor->nodeId() == node)
            at.push_back(sensor.get());
    }
    return at;
}

// The wake-up makes the thread recompute its next deadline under the new pacing; 0 switches pacing
// off in takeOutput.
void SimBus::setBaud(unsigned baud) {
    baud_ = baud;
    wake();
}

unsigned SimBus::baud() const {
    return baud_;
}

// The setting is read when an echo is queued, so echoes already queued still go out. Each request
// record also stores the value current at that request.
void SimBus::setEcho(bool on) {
    lineEcho_ = on;
}

bool SimBus::echo() const {
    return lineEcho_;
}

void SimBus::injectFault(const Fault &fault) {
    // A fault with a zero count would never be taken, so it is not queued.
    if (fault.count == 0)
        return;
    std::lock_guard lock(mutex);
    queuedFaults.push_back(fault);
}

void SimBus::clearFaults() {
    std::lock_guard lock(mutex);
    queuedFaults.clear();
}

std::size_t SimBus::pendingFaults() const {
    std::lock_guard lock(mutex);
    return queuedFaults.size();
}

// Answers leave in queue order: these bytes wait behind every answer already queued, even one
// whose ready time is later. After hangUp, nothing is queued.
void SimBus::sendRaw(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex);
        if (lineClosed || bytes.empty())
            return;
        answers.push_back(Chunk{Clock::now() + delay, std::move(bytes)});
    }
    wake();
}

std::vector<RequestRecord> SimBus::requests() const {
    std::lock_guard lock(mutex);
    return requests_;
}

std::size_t SimBus::requestCount() const {
    std::lock_guard lock(mutex);
    return requests_.size();
}

std::optional<RequestRecord> SimBus::lastRequest() const {
    std::lock_guard lock(mutex);
    if (requests_.empty())
        return std::nullopt;
    return requests_.back();
}

void SimBus::clearRequests() {
    std::lock_guard lock(mutex);
    requests_.clear();
}

std::uint64_t SimBus::bytesReceived() const {
    return bytesReceived_;
}
std::uint64_t SimBus::bytesSent() const {
    return bytesSent_;
}
std::size_t SimBus::frameErrors() const {
    return frameErrors_;
}

// Counts every request recorded since the last clearRequests, not only new ones.
bool SimBus::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Idle also needs inTransit at 0, meaning no byte is left in outBuf. A held answer keeps the line
// busy until it is released. After hangUp, this always reports idle.
bool SimBus::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
        return lineClosed || (echoQueue.empty() && answers.empty() && inTransit == 0);
    });
}

void SimBus::hangUp() {
    // The thread must be stopped first so that it no longer uses the pty or the queues that are
    // cleared below; later sendRaw calls are then ignored.
    stopThread();
    pty->close();
    std::lock_guard lock(mutex);
    lineClosed = true;
    echoQueue.clear();
    answers.clear();
    inTransit = 0;
    changed.notify_all();
}

void SimBus::stopThread() {
    // A second call, from hangUp and then the destructor, returns here.
    if (!thread.joinable())
        return;
    stopping = true;
    wake();
    thread.join();
}

void SimBus::wake() {
    const std::uint8_t byte = 1;
    // A full pipe already holds a wake-up; nothing is lost when this write fails.
    [[maybe_unused]] const auto ignored = ::write(wakeWrite.get(), &byte, 1);
}

// Each pass writes what is due, learns the next deadline, then sleeps in ppoll until input, a
// wake-up, writability (only while a write is blocked) or that deadline.
void SimBus::run() {
    // Pacing sleeps for fractions of a millisecond; the default timer slack would stretch them.
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    std::array<std::uint8_t, 4096> buffer{};
    while (!stopping) {
        const auto next = flushOutput();

        pollfd fds[2] = {
            {pty->master(), static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0},
            {wakeRead.get(), POLLIN, 0},
        };
        timespec timeout{};
        // Without a deadline, nothing timed is pending, and ppoll waits without a timeout.
        if (next)
            timeout = toTimespec(*next - Clock::now());
        if (::ppoll(fds, 2, next ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("kzr::sim::SimBus: ppoll"); // cannot happen with valid descriptors
            break;
        }

        if (fds[1].revents & POLLIN) {
            // The pipe is drained completely so that the next ppoll does not return at once for an
            // old wake-up.
            while (::read(wakeRead.get(), buffer.data(), buffer.size()) > 0) {
            }
        }
        if (fds[0].revents & POLLOUT)
            writeBlocked = false;

        bool lineDown = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty->master(), buffer.data(), buffer.size());
            if (n > 0) {
                // All bytes of one read share this timestamp, so queueEchoLocked merges their
                // echoes into one chunk.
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
            pollfd wakeOnly{wakeRead.get(), POLLIN, 0};
            ::poll(&wakeOnly, 1, 10);
        }
    }
}

void SimBus::onByte(std::uint8_t byte, Clock::time_point now) {
    ++bytesReceived_;
    // Bootloader bytes bypass the frame reader only between frames; a frame already started is
    // finished first.
    if (!reader->inFrame()) {
        if (SimSensor *sensor = bootloaderSensor()) {
            onBootloaderByte(*sensor, byte, now);
            return;
        }
    }
    const bool wasInFrame = reader->inFrame();
    const auto result = reader->push(byte);

    // A broken frame is not a request, so its held echo goes out unchanged.
    if (result == FrameReader::Result::Error) {
        ++frameErrors_;
        if (holdingEcho)
            queueEcho(heldEcho, now); // not a request: the line echoes it as it was
        heldEcho.clear();
        holdingEcho = false;
    }
    // The byte opens a frame, either from idle or as the byte that ended the previous frame in
    // error and began a new one.
    const bool started = reader->inFrame() && (!wasInFrame || result == FrameReader::Result::Error);
    if (started) {
        std::lock_guard lock(mutex);
        // The echo of the whole frame is held while a fault that may drop it or put bytes before
        // it is queued; onRequest decides once the request is known.
        holdingEcho = echoFaultPendingLocked();
    }

    const bool partOfFrame = reader->inFrame() || result == FrameReader::Result::Complete;
    if (holdingEcho && partOfFrame)
        heldEcho.push_back(byte);
    else
        queueEcho(std::span(&byte, 1), now);

    // The held echo was consumed by onRequest, so it is cleared before the next frame.
    if (result == FrameReader::Result::Complete) {
        onRequest(reader->payload(), reader->raw(), now);
        heldEcho.clear();
        holdingEcho = false;
    }
}

void SimBus::onRequest(const std::vector<std::uint8_t> &payload,
                       const std::vector<std::uint8_t> &raw, Clock::time_point now) {
    std::lock_guard lock(mutex);
    // Fewer than two payload bytes cannot hold both a node and a command.
    if (payload.size() < 2) {
        // A frame, but no request: nobody answers it.
        if (holdingEcho)
            queueEchoLocked(heldEcho, now);
        return;
    }

    const SimMessage request{payload[0], payload[1], {payload.begin() + 2, payload.end()}};
    // Faults are taken before the echo and the answer are decided, so each matching fault counts
    // this request even when it is silenced.
    const auto faults = takeFaultsLocked(request.node, request.command);
    const bool silent = has(faults, FaultKind::Silent);

    // `echoed` starts from the line setting and is cleared below only when a fault drops the held
    // echo.
    RequestRecord record{raw, request.node, request.command, request.data, lineEcho_, false, now};
    // Already on its way: it goes out ahead of the echo, whatever the line's echo.
    if (const Fault *f = find(faults, FaultKind::FrameBeforeEcho); f && !f->bytes.empty())
        echoQueue.push_back(Chunk{now, f->bytes});
    if (holdingEcho) {
        if (silent || has(faults, FaultKind::NoEcho))
            record.echoed = false;
        else
            queueEchoLocked(heldEcho, now);
    }

    // Silent suppresses both echo and answer; EchoOnly lets the echo through and keeps every
    // sensor from hearing the request.
    if (!silent && !has(faults, FaultKind::EchoOnly)) {
        // Every sensor at the node hears the request, also one that a request moves away.
        std::vector<SimMessage> replies;
        for (SimSensor *sensor : sensorsAtLocked(request.node)) {
            if (std::optional<SimMessage> answer = sensor->handleRequest(request))
                replies.push_back(std::move(*answer));
        }
        const bool collided = replies.size() > 1;
        std::optional<SimMessage> answer;
        if (!replies.empty())
            answer = collided ? collision(replies) : std::move(replies.front());
        // A scripted answer goes out even when no sensor answers.
        if (answer || has(faults, FaultKind::ScriptedAnswer)) {
            queueAnswerLocked(answer, faults, now, collided);
            record.answered = true;
        }
    }

    requests_.push_back(std::move(record));
    changed.notify_all();
}

// The first sensor in bootloader mode takes every byte outside a frame, whatever the node.
SimSensor *SimBus::bootloaderSensor() const {
    std::lock_guard lock(mutex);
    for (const auto &sensor : sensors) {
        if (sensor->mode() == SimSensor::Mode::Bootloader)
            return sensor.get();
    }
    return nullptr;
}

void SimBus::onBootloaderByte(SimSensor &sensor, std::uint8_t byte, Clock::time_point now) {
    // The sensor is called before the bus lock is taken, so it is not called while the lock is
    // held.
    const SimBootloader::Reply reply = sensor.bootloaderByte(byte);
    std::lock_guard lock(mutex);
    // Already on its way: it goes out ahead of this byte's echo, whatever the line's echo.
    if (!reply.beforeEcho.empty())
        echoQueue.push_back(Chunk{now, reply.beforeEcho});
    const std::uint8_t echoed = reply.echoAs.value_or(byte);
    if (reply.echo)
        queueEchoLocked(std::span(&echoed, 1), now);
    if (!reply.bytes.empty())
        answers.push_back(Chunk{now + reply.delay, reply.bytes, reply.held});
    changed.notify_all();
}

std::size_t SimBus::heldAnswers() const {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(answers.begin(), answers.end(), [](const Chunk &c) { return c.held; }));
}

void SimBus::releaseHeldAnswers() {
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        for (Chunk &chunk : answers) {
            if (chunk.held) {
                chunk.held = false;
                // A held chunk's ready time may lie long in the past; raising it to now makes
                // paced delivery start one byte time after the release rather than at once.
                chunk.ready = std::max(chunk.ready, now);
            }
        }
    }
    wake();
}

bool SimBus::echoFaultPendingLocked() const {
    // Node, command and skip are not checked here, so an echo may be held for a frame that no
    // fault matches; onRequest then echoes it normally.
    return std::any_of(queuedFaults.begin(), queuedFaults.end(), [](const Fault &f) {
        return f.kind == FaultKind::NoEcho || f.kind == FaultKind::Silent ||
               f.kind == FaultKind::FrameBeforeEcho;
    });
}

// Example: a fault with skip 1 and count 2 for command 0x10 passes the first matching request, is
// taken by the next two and then erased. Only the first fault of each kind is taken per request; a
// later one of the same kind may still count down its skip.
std::vector<Fault> SimBus::takeFaultsLocked(std::uint8_t node, std::uint8_t command) {
    std::vector<Fault> taken;
    for (auto it = queuedFaults.begin(); it != queuedFaults.end();) {
        const bool matches =
            (!it->node || *it->node == node) && (!it->command || *it->command == command);
        if (matches && it->skip > 0) {
            --it->skip;
        } else if (matches && !has(taken, it->kind)) {
            taken.push_back(*it);
            if (--it->count == 0) {
                it = queuedFaults.erase(it);
                continue;
            }
        }
        ++it;
    }
    return taken;
}

void SimBus::queueAnswerLocked(const std::optional<SimMessage> &answer,
                               const std::vector<Fault> &faults, Clock::time_point now,
                               bool collided) {
    std::vector<std::uint8_t> wire;
    // A scripted answer replaces the whole frame; the byte faults below still apply to it.
    if (const Fault *script = find(faults, FaultKind::ScriptedAnswer)) {
        wire = script->bytes;
    } else if (answer) {
        if (const Fault *f = find(faults, FaultKind::ForeignFrameFirst)) {
            // The default foreign node is the answer's node plus one, and node 255 becomes 1. The
            // foreign frame is ready at once, ahead of any LateAnswer delay.
            const std::uint8_t other = f->foreignNode.value_or(
                answer->node == 255 ? 1 : static_cast<std::uint8_t>(answer->node + 1));
            answers.push_back(
                Chunk{now, encodeFrame(messagePayload(other, answer->command, answer->data))});
        }
        std::vector<std::uint8_t> data = answer->data;
        if (const Fault *f = find(faults, FaultKind::WrongDataLength)) {
            // A positive delta appends zero bytes; a negative one trims but never below empty:
            // four bytes with -6 leave none.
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
        // Colliding answers never leave a frame that passes the check: its sum is wrong.
        if (collided)
            wire[wire.size() - 2] = static_cast<std::uint8_t>(~wire[wire.size() - 2]);
    }

    // Byte faults apply in order (corrupt, drop, insert), and each position refers to the frame as
    // the previous step left it.
    if (const Fault *f = find(faults, FaultKind::CorruptAnswerByte); f && f->position < wire.size())
        wire[f->position] ^= f->mask;
    if (const Fault *f = find(faults, FaultKind::DropAnswerByte); f && f->position < wire.size())
        wire.erase(wire.begin() + static_cast<std::ptrdiff_t>(f->position));
    if (const Fault *f = find(faults, FaultKind::InsertAnswerByte); f && f->position <= wire.size())
        wire.insert(wire.begin() + static_cast<std::ptrdiff_t>(f->position), f->value);
    // An empty result queues nothing, though the request is still recorded as answered.
    if (wire.empty())
        return;

    Clock::time_point ready = now;
    if (const Fault *f = find(faults, FaultKind::LateAnswer))
        ready += f->delay;
    // The first copy goes out at the ready time and the second `delay` later, with the fault's
    // bytes in place of the frame when it has any.
    if (const Fault *f = find(faults, FaultKind::DuplicateAnswer)) {
        answers.push_back(Chunk{ready, wire});
        ready += f->delay;
        if (!f->bytes.empty())
            wire = f->bytes;
    }
    answers.push_back(Chunk{ready, std::move(wire)});
}

void SimBus::queueEcho(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    std::lock_guard lock(mutex);
    queueEchoLocked(bytes, now);
}

void SimBus::queueEchoLocked(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // Echoes queued at the same timestamp join the last chunk instead of starting a new one.
    if (bytes.empty() || !lineEcho_)
        return;
    if (!echoQueue.empty() && echoQueue.back().ready == now)
        echoQueue.back().bytes.insert(echoQueue.back().bytes.end(), bytes.begin(), bytes.end());
    else
        echoQueue.push_back(Chunk{now, {bytes.begin(), bytes.end()}});
}

// Returns the next time output falls due, or nullopt when writes are blocked (run waits for
// POLLOUT) or nothing timed is pending.
std::optional<SimBus::Clock::time_point> SimBus::flushOutput() {
    for (;;) {
        if (writeBlocked)
            return std::nullopt;
        if (!outBuf.empty()) {
            const ssize_t n = ::write(pty->master(), outBuf.data(), outBuf.size());
            std::size_t done = 0;
            std::size_t written = 0;
            if (n >= 0) {
                done = static_cast<std::size_t>(n);
                written = done;
            } else if (errno == EAGAIN || errno == EINTR) {
                // On EINTR nothing is marked done and the loop retries; on EAGAIN the blocked flag
                // makes the function return.
                writeBlocked = errno == EAGAIN;
            } else {
                // These bytes leave inTransit but not bytesSent_, so waitUntilIdle can still see
                // the line go idle.
                done = outBuf.size(); // the line is gone: what was queued is lost with it
            }
            outBuf.erase(outBuf.begin(), outBuf.begin() + static_cast<std::ptrdiff_t>(done));
            if (done > 0) {
                std::lock_guard lock(mutex);
                bytesSent_ += written; // before idle can be seen
                inTransit -= done;
                changed.notify_all();
            }
            if (!outBuf.empty()) {
                writeBlocked = true;
                return std::nullopt;
            }
        }
        const auto next = takeOutput(Clock::now());
        // When takeOutput moved nothing, everything due is written and the deadline is handed
        // back.
        if (outBuf.empty())
            return next;
    }
}

std::optional<SimBus::Clock::time_point> SimBus::takeOutput(Clock::time_point now) {
    std::lock_guard lock(mutex);
    const unsigned baud = baud_;
    const std::size_t before = outBuf.size();

    // Unpaced: every echo goes out at once, and answers go in order up to the first one that is
    // held or not yet ready.
    if (baud == 0) {
        for (const Chunk &chunk : echoQueue)
            outBuf.insert(outBuf.end(), chunk.bytes.begin(), chunk.bytes.end());
        echoQueue.clear();
        while (!answers.empty() && !answers.front().held && answers.front().ready <= now) {
            outBuf.insert(outBuf.end(), answers.front().bytes.begin(), answers.front().bytes.end());
            answers.pop_front();
        }
        inTransit += outBuf.size() - before;
        if (answers.empty() || answers.front().held)
            return std::nullopt; // a release wakes the thread
        return answers.front().ready;
    }

    // Paced: a byte reaches the tool when its stop bit has ended, one after another, and never
    // earlier than one byte time after it was ready to go.
    const auto perByte = byteTime(baud);
    std::optional<Clock::time_point> next;
    for (;;) {
        // An echo byte always goes before the next answer byte, even in the middle of an answer,
        // and one byte is taken per pass.
        std::deque<Chunk> &queue = !echoQueue.empty() ? echoQueue : answers;
        if (queue.empty())
            break;
        Chunk &chunk = queue.front();
        if (chunk.held)
            break; // a release wakes the thread
        // At 9600 baud, a chunk ready at t on a line free since earlier reaches the tool at t +
        // 1.04 ms, and its next byte at t + 2.08 ms.
        const auto delivered = std::max(chunk.ready, lineFreeAt) + perByte;
        if (delivered > now) {
            next = delivered;
            break;
        }
        outBuf.push_back(chunk.bytes.front());
        chunk.bytes.erase(chunk.bytes.begin());
        if (chunk.bytes.empty())
            queue.pop_front();
        lineFreeAt = delivered;
    }
    // Bytes count as in transit from the moment they enter outBuf until flushOutput writes them.
    inTransit += outBuf.size() - before;
    return next;
}

} // namespace kzr::sim
