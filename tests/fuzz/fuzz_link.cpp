// Arbitrary bytes on the line in answer to one request: the driver must end with one of its
// statuses, never read or write outside a buffer, and never hand out more than a frame holds.
#include "FakePort.h"
#include "link/ProtocolDriver.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    using namespace kzr;
    if (size < 3)
        return 0;
    // Every byte is in the buffer before the read starts, so a pass may end as soon as the
    // buffer is drained: no waits for bytes that never come.
    readTimeoutMs = -1;

    const std::uint8_t node = data[0];
    const std::uint8_t command = data[1] & 0x7F;
    const bool echoFirst = (data[2] & 1) != 0;
    const std::uint8_t rxLen = data[2] >> 1;
    const std::vector<std::uint8_t> line(data + 3, data + size);

    auto owned = std::make_unique<test::FakePort>();
    test::FakePort &port = *owned;
    ProtocolDriver driver(std::move(owned));
    port.setPortNumber(1);
    port.open();
    port.setWaitsEndWhenLineIsDone(true);
    port.setResponder([&](const std::vector<std::uint8_t> &request) {
        std::vector<test::Delivery> out;
        if (echoFirst)
            out.push_back({{}, request});
        out.push_back({{}, line});
        return out;
    });

    const std::uint8_t request[] = {0x01};
    std::vector<std::uint8_t> rx(rxLen, 0);
    const DriverStatus status = driver.sendCmd(node, command, 1, request, rxLen, rx.data(), 0);
    if (status != KZRPROG_ERROR_OK && status != KZRPROG_ERROR_TIMEOUT &&
        status != KZRPROG_ERROR_MSG_MISMATCH && status != KZRPROG_ERROR_DATA_MISMATCH)
        std::abort();

    // A plain read on what is left: the length handed out fits one frame's data.
    std::uint8_t len = 0;
    std::vector<std::uint8_t> answer(255, 0);
    if (driver.read(node, command, len, answer.data()) == KZRPROG_ERROR_OK && len > 98)
        std::abort();
    return 0;
}
