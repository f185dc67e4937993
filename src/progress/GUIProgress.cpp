#include "progress/GUIProgress.h"

#include <chrono>

namespace kzr {

namespace {

constexpr auto lockWait = std::chrono::milliseconds(100);

std::atomic<GUIProgress::MessagePump> messagePump{nullptr};

} // namespace

void GUIProgress::setMessagePump(MessagePump pump) {
    messagePump.store(pump);
}

void GUIProgress::setProgress(int value) {
    {
        std::unique_lock lock(mutex, std::defer_lock);
        if (lock.try_lock_for(lockWait))
            percent = value;
    }
    if (auto pump = messagePump.load())
        pump();
}

void GUIProgress::addMessage(const std::string &line) {
    std::unique_lock lock(mutex, std::defer_lock);
    if (lock.try_lock_for(lockWait))
        messages.push_back(line);
}

int GUIProgress::messageCount() {
    std::unique_lock lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(lockWait))
        return 0;
    return static_cast<int>(messages.size());
}

std::string GUIProgress::message(int index) {
    std::unique_lock lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(lockWait) || index < 0 ||
        static_cast<std::size_t>(index) >= messages.size())
        return {};
    return messages[static_cast<std::size_t>(index)];
}

int GUIProgress::progress() {
    std::unique_lock lock(mutex, std::defer_lock);
    if (!lock.try_lock_for(lockWait))
        return 0;
    return percent;
}

} // namespace kzr
