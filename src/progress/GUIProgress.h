#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kzr {

// The channel through which one worker thread reports to the window that polls it:
// a percentage, an append-only list of message lines and a running flag.
//
// Every access to the percentage and the lines waits for the mutex as long as it must and holds
// it for its one store, append, count or copy only: no line or percentage is ever lost, and a
// read never yields 0 or an empty text for a value that exists. A wait lasts one such step of
// the other thread, longer only while the system stalls that thread.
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

    // Stores the percentage, then runs the message pump.
    void setProgress(int value);
    // Appends a copy of the line.
    void addMessage(const std::string &line);
    int messageCount();
    // A copy of line `index`; the empty text for an index outside the list.
    std::string message(int index);
    int progress();

    // Set by the window before a worker starts, cleared by the worker as its last step.
    std::atomic<bool> running{false};

private:
    friend struct GUIProgressProbe; // lets tests hold the mutex as a stalled thread would

    std::mutex mutex;
    int percent = 0;
    std::vector<std::string> messages;
};

} // namespace kzr
