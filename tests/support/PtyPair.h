#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kzr::test {

// A pseudo-terminal the test drives from the master side; the code under test opens the
// slave path as its serial device. Throws std::system_error when none can be had.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const std::string &slavePath() const { return path; }
    // Puts bytes on the line towards the slave.
    void send(const std::vector<std::uint8_t> &bytes);
    // Reads what the slave side wrote until count bytes came or the time-out passed.
    std::vector<std::uint8_t> receive(size_t count, std::chrono::milliseconds timeout);
    // Closes the master: the slave side sees a hang-up, as when an adapter is pulled.
    void hangUp();

private:
    int master = -1;
    std::string path;
};

// Waits until condition() holds or the time-out passes; the last value of condition().
template <typename Condition> bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kzr::test
