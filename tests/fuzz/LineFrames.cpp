/*
 * Builds wire bytes by sending a payload through the codec into a scripted link, and replays a
 * line through a fresh codec to list each completed frame with how many bytes had been taken by
 * then; overlapsOccurrence tests a span against every occurrence of a pattern.
 */
#include "LineFrames.h"

#include <algorithm>

#include "ScriptedLink.h"
#include "link/FrameCodec.h"

namespace kzr::test {

Bytes wireFrame(const Bytes &payload) {
    ScriptedLink link;
    FrameCodec codec(link);
    codec.send(payload.data(), static_cast<std::uint8_t>(payload.size()));
    return link.written;
}

std::vector<ArrivedFrame> framesOn(const Bytes &line) {
    ScriptedLink link;
    link.feed(line);
    FrameCodec codec(link);
    std::vector<ArrivedFrame> frames;
    while (!link.input.empty()) {
        if (codec.receiveStep() != FrameCodec::stepComplete)
            continue;
        Bytes payload(codec.receivedCount());
        (void)codec.copyPayload(0, payload.data(), codec.receivedCount());
        // With a 10-byte line and 4 bytes still unread, this frame ends at 6.
        frames.push_back({std::move(payload), line.size() - link.input.size()});
    }
    return frames;
}

bool overlapsOccurrence(const Bytes &line, std::size_t begin, std::size_t end,
                        const Bytes &pattern) {
    if (pattern.empty())
        return false;
    for (auto found = std::search(line.begin(), line.end(), pattern.begin(), pattern.end());
         found != line.end();
         found = std::search(found + 1, line.end(), pattern.begin(), pattern.end())) {
        const auto start = static_cast<std::size_t>(found - line.begin());
        // The span [begin, end) and the occurrence [start, start + size) overlap.
        if (start < end && start + pattern.size() > begin)
            return true;
    }
    return false;
}

} // namespace kzr::test
