#pragma once

// The tool's side of the line for the simulator's tests: a raw descriptor on the pty slave
// and a frame builder of its own (the simulator's encoder is what these tests check).

#include "sim/SimBus.h"
#include "sim/UniqueFd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace kzr::sim::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// STX, LEN, payload, SUM, ETX; ESC in front of LEN, payload and SUM bytes 02, 03 and 1B.
Bytes frame(const Bytes &payload);
Bytes concat(std::initializer_list<Bytes> parts);

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override;

    void send(const Bytes &bytes);
    // Reads until count bytes have come or the deadline passes; returns what came.
    Bytes receive(std::size_t count, std::chrono::milliseconds timeout = 2000ms);
    // Waits until the bus is idle and reads every byte it has written that this side has not
    // read yet: all that will come, with no quiet time to wait out.
    Bytes receiveRest();
    // Sends a request and returns everything that comes back once the bus is idle.
    Bytes exchange(const Bytes &request);

    SensorConfig config(std::uint8_t node, std::uint32_t uid = 0x12345678,
                        std::uint32_t version = 0x01020304) const {
        SensorConfig c;
        c.nodeId = node;
        c.uid = uid;
        c.firmwareVersion = version;
        return c;
    }

    std::unique_ptr<SimBus> bus;
    UniqueFd port;
    std::uint64_t bytesTaken = 0; // read from port so far
};

} // namespace kzr::sim::test
