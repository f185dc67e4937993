#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kzr {

// The channel through which one worker thread reports to the window that polls it:
// a percentage, an append-only list of message lines and a running flag.
//
// Every access to the percentage and the lines waits at most 100 ms for the mutex and then
// gives up silently: a write is dropped, a read yields 0 or the empty text. The channel never
// blocks a worker or the window for longer than that.
//
// Reading protocol: keep the index of the next line to show; go on while `running` is set or
// the index is below messageCount(). Because lines are only appended and the worker clears
// `running` after its last line, a reader that stops then has shown every line.
class GUIProgress {
public:
    // Processes the calling thread's pending window messages. The GUI installs it once at
    // start-up; without one, setProgress only stores. Kept out of this class so that the
    // link and sensor libraries, which write progress, stay free of the GUI library.
    using MessagePump = void (*)();
    static void setMessagePump(MessagePump pump);

    GUIProgress() = default;
    GUIProgress(const GUIProgress &) = delete;
    GUIProgress &operator=(const GUIProgress &) = delete;

    // Stores the percentage (dropped on time-out), then runs the message pump either way.
    void setProgress(int value);
    // Appends a copy of the line (dropped on time-out).
    void addMessage(const std::string &line);
    // 0 on time-out.
    int messageCount();
    // A copy of line `index`; the empty text on time-out or for an index outside the list.
    std::string message(int index);
    // 0 on time-out.
    int progress();

    // Set by the window before a worker starts, cleared by the worker as its last step.
    std::atomic<bool> running{false};

private:
    friend struct GUIProgressProbe; // lets tests hold the mutex to show the time-out paths

    std::timed_mutex mutex;
    int percent = 0;
    std::vector<std::string> messages;
};

} // namespace kzr
