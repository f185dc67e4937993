// The node scan on its worker (NodeScan) against simulated sensors, on the real port and driver:
// what it finds, and that stop() leaves the line free. The scan's own loop (scanNodeIds) is
// tested with the other sensor operations.
#include "ModelOnSim.h"
#include "ScopedValue.h"
#include "WaitFor.h"
#include "app/ModelObjects.h"
#include "app/NodeScan.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "sim/FrameEncoder.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kzr {
namespace {

using namespace std::chrono_literals;
using test::ModelOnSim;
using test::waitFor;

// The receive pass of a scan across an absent node.
constexpr std::int32_t scanPassMs = 250;

TEST_F(ModelOnSim, NodeScanFindsNodes3And5InOrderAndStopsOnCancel) {
    // Nodes 1 and 2 answer a UID of 0, node 4 is absent: neither is a sensor to list.
    addSensor(1, 0);
    addSensor(2, 0);
    addSensor(3, 0x04101000);
    addSensor(5, 0x06101002);
    ASSERT_TRUE(openComPort(comPort));
    ProtocolDriver &driver = ProtocolDriver::instance();
    const std::uint64_t overlapsBefore = driver.overlappedExchanges();

    NodeScan scan;
    std::vector<int> found;
    {
        // Node 4 takes its three attempts, and each pass runs out: short ones will do. A
        // present node whose answer misses one still has the read's other attempts.
        const test::ScopedValue pass(readTimeoutMs, scanPassMs);
        scan.start();
        EXPECT_TRUE(scan.running()); // before the worker has asked anything
        ASSERT_TRUE(collectFound(scan, found, 2, 30s));
    }
    EXPECT_EQ(found, (std::vector<int>{3, 5}));

    {
        // From node 6 on nobody answers: the passes the scan has left run out at once.
        const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
        scan.stop(); // returns only after the scan's last request has ended
    }
    EXPECT_FALSE(scan.running());
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_LT(last->node, 10) << "the scan went on long after the cancel";
    // Nothing of the scan comes later: the line is free for the identification.
    sensorIdentity->nodeId = "5";
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(driver.overlappedExchanges(), overlapsBefore);
    // Counted from the end: a request the scan sent just before stop() returned may reach the
    // bus's log a little later. The requests since the last one to another node are the
    // identification's; a scan request among them would cut them short of their UID read.
    const std::vector<sim::RequestRecord> all = bus.requests();
    const auto toNode5 = std::find_if(all.rbegin(), all.rend(), [](const sim::RequestRecord &r) {
                             return r.node != 5;
                         }).base();
    ASSERT_NE(toNode5, all.end()) << "a scan request came after the identification";
    EXPECT_EQ(toNode5->command, 1);
}

TEST_F(ModelOnSim, StopBeforeTheScanHasBegunIsNotLost) {
    addSensor(200, 0x04101000);
    ASSERT_TRUE(openComPort(comPort));
    // Node 1, the only one the scan may ask, is absent.
    const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
    NodeScan scan;
    scan.start();
    scan.stop();
    EXPECT_FALSE(scan.running());
    // At most node 1, with its attempts.
    EXPECT_LE(bus.requestCount(), static_cast<std::size_t>(ProtocolDriver::attempts));
}

// --- scan with faults on the line -------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

struct ScanRow {
    const char *name;
    std::vector<sim::Fault> faults;
    std::vector<int> sensors{1, 2, 4}; // the nodes where a sensor answers
};

void PrintTo(const ScanRow &row, std::ostream *out) {
    *out << row.name;
}

// Sensors at the row's nodes, at most 1, 2 and 4; node 3 is free.
class NodeScanWithFaults : public ModelOnSim, public testing::WithParamInterface<ScanRow> {
protected:
    // Node 3's attempts run out; answers at the other nodes come well within it.
    std::optional<std::int32_t> receivePassMs() const override { return 250; }
};

constexpr std::uint32_t uidAt(int node) {
    return node == 1 ? 0x04101000 : node == 2 ? 0x04101001 : 0x06101001;
}

TEST_P(NodeScanWithFaults, ListsOnlyTheNodesWhereASensorAnswers) {
    const ScanRow &row = GetParam();
    for (const int node : row.sensors)
        addSensor(static_cast<std::uint8_t>(node), uidAt(node));
    for (const sim::Fault &fault : row.faults)
        bus.injectFault(fault);
    ASSERT_TRUE(openComPort(comPort));

    NodeScan scan;
    scan.start();
    std::vector<int> found;
    const bool all = collectFound(scan, found, row.sensors.size(), 30s);
    {
        // From node 5 on nobody answers: the passes the scan has left run out at once.
        const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
        scan.stop();
    }
    EXPECT_TRUE(all);
    EXPECT_EQ(found, row.sensors);
}

sim::Fault lateUidAnswerOfNode2() {
    sim::Fault fault;
    fault.kind = sim::FaultKind::LateAnswer;
    fault.node = 2;
    fault.command = 1;
    fault.delay = 250ms;
    return fault;
}

// Ahead of the echo of each UID request to node 3: a UID answer for node 3, as an earlier
// exchange's frame on its way (a frame of another node's answer, for node 3) would be.
sim::Fault uidFrameForNode3BeforeTheEcho() {
    sim::Fault fault;
    fault.kind = sim::FaultKind::FrameBeforeEcho;
    fault.node = 3;
    fault.command = 1;
    fault.count = ProtocolDriver::attempts;
    fault.bytes = sim::encodeFrame(Bytes{3, 1, 0x01, 0x01, 0x10, 0x10, 0x04});
    return fault;
}

// Node 2 answers only its second request, so no exchange before node 3's has been answered
// at its first request; node 1's request coming back alone is what shows the echo. Ahead of
// the echo of each request to node 3: a UID answer for node 3, already on its way.
std::vector<sim::Fault> retryAnsweredThenAFrameForNode3BeforeTheEcho() {
    sim::Fault unanswered;
    unanswered.kind = sim::FaultKind::EchoOnly;
    unanswered.node = 2;
    unanswered.command = 1;
    return {unanswered, uidFrameForNode3BeforeTheEcho()};
}

// Node 2's first request goes unanswered; after the echo of the second come an answer (as the
// first request's, late, would) and, 50 ms later, the second request's own answer with its
// node byte changed to 3 on the line. Unless the scan waits for it, it answers node 3's request.
std::vector<sim::Fault> retryAnsweredThenItsOwnAnswerForNode3() {
    sim::Fault unanswered;
    unanswered.kind = sim::FaultKind::EchoOnly;
    unanswered.node = 2;
    unanswered.command = 1;
    sim::Fault twice;
    twice.kind = sim::FaultKind::DuplicateAnswer;
    twice.node = 2;
    twice.command = 1;
    twice.skip = 1;
    twice.delay = 50ms;
    twice.bytes = sim::encodeFrame(Bytes{3, 1, 0x01, 0x01, 0x10, 0x10, 0x04});
    return {unanswered, twice};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NodeScanWithFaults,
    testing::Values(ScanRow{"CleanLine", {}}, ScanRow{"UidAnswerLate", {lateUidAnswerOfNode2()}},
                    ScanRow{"FrameBeforeTheEchoAtAFreeNode", {uidFrameForNode3BeforeTheEcho()}},
                    // Two faults: once seen, the ghost of node 3 where no sensor is.
                    ScanRow{"LateAnswerThenFrameBeforeTheEcho",
                            {lateUidAnswerOfNode2(), uidFrameForNode3BeforeTheEcho()}},
                    // No sensor at node 1: its request alone shows the line's echo.
                    ScanRow{"RetryAnsweredThenAFrameForAFreeNodeBeforeItsEcho",
                            retryAnsweredThenAFrameForNode3BeforeTheEcho(),
                            {2, 4}},
                    ScanRow{"RetryAnsweredThenItsOwnAnswerForAFreeNode",
                            retryAnsweredThenItsOwnAnswerForNode3(),
                            {2, 4}}),
    [](const testing::TestParamInfo<ScanRow> &row) { return std::string(row.param.name); });

} // namespace
} // namespace kzr
