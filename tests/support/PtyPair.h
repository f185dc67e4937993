#pragma once

#include "WaitFor.h"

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

} // namespace kzr::test
