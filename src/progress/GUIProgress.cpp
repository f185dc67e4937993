/*
 * Implements the progress channel: each accessor holds the instance mutex for one store, append,
 * count or copy, while the message pump is a single process-wide atomic pointer that all instances
 * share.
 */
#include "progress/GUIProgress.h"

namespace kzr {

namespace {

std::atomic<GUIProgress::MessagePump> messagePump{nullptr};

} // namespace

void GUIProgress::setMessagePump(MessagePump pump) {
    messagePump.store(pump);
}

void GUIProgress::setProgress(int value) {
    {
        const std::lock_guard lock(mutex);
        percent = value;
    }
    // The lock is already released here, so window code run by the pump can poll progress() and
    // message() without blocking on it.
    if (auto pump = messagePump.load())
        pump();
}

void GUIProgress::addMessage(const std::string &line) {
    const std::lock_guard lock(mutex);
    messages.push_back(line);
}

int GUIProgress::messageCount() {
    const std::lock_guard lock(mutex);
    return static_cast<int>(messages.size());
}

std::string GUIProgress::message(int index) {
    const std::lock_guard lock(mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= messages.size())
        return {};
    return messages[static_cast<std::size_t>(index)];
}

int GUIProgress::progress() {
    const std::lock_guard lock(mutex);
    return percent;
}

} // namespace kzr
