#pragma once

#include "sim/UniqueFd.h"

#include <string>

namespace kzr::sim {

// A pseudo-terminal pair in raw mode. The master is non-blocking; the slave descriptor is
// kept open only so that the master sees no hang-up while the tool has the device closed.
class Pty {
public:
    // Throws std::system_error when no pseudo-terminal can be had.
    Pty();

    int master() const { return master_.get(); }
    const std::string &slavePath() const { return slavePath_; }
    bool isOpen() const { return master_.valid(); }

    // Closes both ends held here; a tool that has the slave open then sees hang-up.
    void close();

private:
    UniqueFd master_;
    UniqueFd slave;
    std::string slavePath_;
};

} // namespace kzr::sim
