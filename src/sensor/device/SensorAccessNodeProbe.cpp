#include "sensor/device/SensorAccess.h"

// The probe of a node ID: UID requests, and every byte that comes back looked at. Two sensors at
// one node ID garble each other's answers, and a sensor may answer late; a read that waits for
// one clean answer takes both for silence. Here only silence is silence.

#include <algorithm>
#include <deque>

#include "link/FrameCodec.h"
#include "link/ProtocolDriver.h"
#include "platform/ByteOrder.h"
#include "sensor/device/DeviceCommand.h"

namespace kzr {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t uidRequest = 0x01;
constexpr std::uint8_t uidAnswerLength = 7; // node, command, 01, four UID bytes
// Bytes kept of what came back, for the look for a clean answer; all of them are counted.
constexpr std::size_t keptBytes = 512;

// Frames in memory: what the codec writes is kept, what it reads comes from a buffer.
class MemoryLink final : public ByteLink {
public:
    explicit MemoryLink(std::span<const std::uint8_t> bytes = {}) : input(bytes) {}

    bool isPortOpen() const override { return true; }
    std::int32_t writeByte(std::uint8_t b) override {
        written.push_back(b);
        return 1;
    }
    std::int32_t readByte(std::uint8_t *out, std::int32_t /*waitMs*/) override {
        if (next >= input.size())
            return 0;
        *out = input[next++];
        return 1;
    }
    bool drained() const { return next >= input.size(); }
    std::size_t consumed() const { return next; }

    Bytes written;

private:
    std::span<const std::uint8_t> input;
    std::size_t next = 0;
};

// The message as the line carries it: framed, stuffed.
Bytes wireFrame(std::span<const std::uint8_t> message) {
    MemoryLink link;
    FrameCodec codec(link);
    codec.send(message.data(), static_cast<std::uint8_t>(message.size()));
    return link.written;
}

// A well-formed frame at the start of the bytes: what it says as a UID answer of the node (its
// UID, or nothing when it is another message), and how many bytes it takes on the line.
struct FrameRead {
    std::optional<std::uint32_t> uid;
    std::size_t wireBytes = 0;
};

std::optional<FrameRead> frameAt(std::span<const std::uint8_t> bytes, std::uint8_t node) {
    if (bytes.empty() || bytes[0] != FrameCodec::STX)
        return std::nullopt;
    MemoryLink link(bytes);
    FrameCodec codec(link);
    std::uint8_t step = FrameCodec::stepIncomplete;
    while (!link.drained() && step == FrameCodec::stepIncomplete)
        step = codec.receiveStep();
    if (step != FrameCodec::stepComplete)
        return std::nullopt;
    FrameRead frame{std::nullopt, link.consumed()};
    if (codec.receivedCount() != uidAnswerLength)
        return frame;
    std::array<std::uint8_t, uidAnswerLength> answer{};
    (void)codec.copyPayload(0, answer.data(), uidAnswerLength);
    const bool ofTheNode = answer[0] == node &&
                           (answer[1] & 0x7F) == static_cast<std::uint8_t>(DeviceCommand::ReadUid);
    if (ofTheNode && answer[2] == uidRequest)
        frame.uid = static_cast<std::uint32_t>(readLittleEndian(answer, 3, 4));
    return frame;
}

// The UID of a well-formed answer of the node to command 1 among the bytes. Each STX is tried as
// a frame's start, so a broken frame does not hide a clean one right after it.
std::optional<std::uint32_t> uidAnswerIn(std::span<const std::uint8_t> bytes, std::uint8_t node) {
    for (std::size_t start = 0; start < bytes.size(); ++start) {
        if (const std::optional<FrameRead> frame = frameAt(bytes.subspan(start), node);
            frame && frame->uid)
            return frame->uid;
    }
    return std::nullopt;
}

// The UID when the bytes are nothing but well-formed UID answers of the node, one after the
// other, all with that UID.
std::optional<std::uint32_t> onlyUidAnswersIn(std::span<const std::uint8_t> bytes,
                                              std::uint8_t node) {
    std::optional<std::uint32_t> uid;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::optional<FrameRead> frame = frameAt(bytes.subspan(start), node);
        if (!frame || !frame->uid || (uid && *uid != *frame->uid))
            return std::nullopt;
        uid = frame->uid;
        start += frame->wireBytes;
    }
    return uid;
}

// Tells the echo of the requests sent from everything else that comes back. A request's echo
// counts only when it comes whole and in order; bytes that began like one and then differed
// were something else.
class EchoFilter {
public:
    void expect(const Bytes &frame) { pending.push_back(frame); }

    void take(std::uint8_t b) {
        if (!pending.empty()) {
            const Bytes &frame = pending.front();
            if (frame[matched] == b) {
                if (++matched == frame.size()) {
                    echo += frame.size();
                    pending.pop_front();
                    matched = 0;
                }
                return;
            }
            if (matched > 0) {
                other(std::span(frame).first(matched));
                matched = 0;
                if (frame[0] == b) { // perhaps the echo begins here
                    matched = 1;
                    return;
                }
            }
        }
        other(std::span(&b, 1));
    }

    // The listening is over: an echo begun and not ended is no echo.
    void finish() {
        if (!pending.empty() && matched > 0)
            other(std::span(pending.front()).first(matched));
        matched = 0;
    }

    bool quiet() const { return otherCount == 0; }
    std::size_t echoBytes() const { return echo; }
    std::size_t otherBytes() const { return otherCount; }
    const Bytes &kept() const { return otherKept; }

private:
    void other(std::span<const std::uint8_t> bytes) {
        otherCount += bytes.size();
        const std::size_t room = keptBytes - std::min(keptBytes, otherKept.size());
        otherKept.insert(otherKept.end(), bytes.begin(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    }

    std::deque<Bytes> pending;
    std::size_t matched = 0;
    std::size_t echo = 0;
    std::size_t otherCount = 0;
    Bytes otherKept;
};

} // namespace

SensorAccess::NodeProbe SensorAccess::probeNode(std::uint8_t node) {
    NodeProbe probe;
    const ProtocolDriver::Exchange exchange = driver->beginRawExchange(); // drops stale bytes
    const std::array<std::uint8_t, 3> message{
        node, static_cast<std::uint8_t>(DeviceCommand::ReadUid), uidRequest};
    const Bytes frame = wireFrame(message);
    EchoFilter filter;

    // Takes what comes until the deadline, or until something other than an echo came.
    const auto listenUntil = [&](Clock::time_point deadline) {
        while (filter.quiet()) {
            const std::optional<std::uint8_t> b = readReplyBy(deadline);
            if (!b)
                return;
            filter.take(*b);
        }
    };

    Clock::time_point lastSent = Clock::now();
    for (std::int32_t attempt = 0; attempt < ProtocolDriver::attempts && filter.quiet();
         ++attempt) {
        if (driver->writeBytes(frame.data(), static_cast<std::uint32_t>(frame.size())) !=
            static_cast<std::int32_t>(frame.size()))
            return probe; // not sent: the probe tells nothing
        lastSent = Clock::now();
        driver->monitor(0, message.data(), static_cast<std::uint8_t>(message.size()),
                        KZRPROG_ERROR_OK);
        ++probe.requests;
        filter.expect(frame);
        const bool last = attempt + 1 == ProtocolDriver::attempts;
        const std::int32_t waitMs =
            last ? waits.probeListenMs : std::int32_t{waits.uidReadDelayMs} + readTimeoutMs.load();
        listenUntil(lastSent + std::chrono::milliseconds(waitMs));
    }
    probe.sent = true;

    if (!filter.quiet()) {
        // Something answers: the rest of it, until the line has been quiet for a receive pass.
        const Clock::time_point bound =
            Clock::now() + std::chrono::milliseconds(waits.probeListenMs);
        while (Clock::now() < bound) {
            const auto quietEnd = Clock::now() + std::chrono::milliseconds(readTimeoutMs.load());
            const std::optional<std::uint8_t> b = readReplyBy(std::min(bound, quietEnd));
            if (!b)
                break;
            filter.take(*b);
        }
    }
    filter.finish();

    probe.echoBytes = filter.echoBytes();
    probe.otherBytes = filter.otherBytes();
    probe.uid = uidAnswerIn(filter.kept(), node);
    if (probe.otherBytes == filter.kept().size()) // all of it kept
        probe.onlyUid = onlyUidAnswersIn(filter.kept(), node);
    probe.listenedMs = static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastSent).count());
    return probe;
}

} // namespace kzr
