// What comes back while the node probe asks a node for its UID, up to three times: the probe
// must count every byte, call the node silent exactly when nothing but its own requests' echo
// came, and find a clean UID answer of the node among the rest.
//
// Input: node; flags (bits 0-2: request k is echoed; bits 3-5: request k is answered with the
// UID; bit 6: the answer's command has bit 7 set; bit 7: the answer comes before the other
// bytes); the UID, least significant byte first; then for each request the number of other
// bytes (low 6 bits) and the bytes.
#include "FakePort.h"
#include "FuzzInput.h"
#include "LineFrames.h"
#include "link/ProtocolDriver.h"
#include "platform/Diagnostics.h"
#include "sensor/device/SensorAccess.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using kzr::test::Bytes;

constexpr std::uint8_t uidCommand = 0x01;
constexpr std::size_t requestsAtMost = 3;
// No more than the probe keeps for its look for a clean answer: every answer stays in view.
constexpr std::size_t otherBytesPerRequest = 63;

bool onlyEchoes(const Bytes &line, const Bytes &echo, std::size_t requests) {
    if (line.size() % echo.size() != 0 || line.size() / echo.size() > requests)
        return false;
    for (std::size_t at = 0; at < line.size(); at += echo.size())
        if (!std::equal(echo.begin(), echo.end(), line.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
    return true;
}

// A clean answer stands whole in the line and shares no byte with anything like an echo.
bool cleanAnswerIn(const Bytes &line, const Bytes &answer, const Bytes &echo) {
    for (auto found = std::search(line.begin(), line.end(), answer.begin(), answer.end());
         found != line.end();
         found = std::search(found + 1, line.end(), answer.begin(), answer.end())) {
        const auto begin = static_cast<std::size_t>(found - line.begin());
        if (!kzr::test::overlapsOccurrence(line, begin, begin + answer.size(), echo))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The missing settings file's note would be printed at every run.
    kzr::Diagnostics::setHandler([](kzr::DiagnosticStream, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    using namespace kzr;
    // Every reply is in the buffer once its request is out, and the fake line tells when no
    // further byte can come: the probe's waits end at once.
    readTimeoutMs = -1;
    test::FuzzInput in(data, size);
    const std::uint8_t node = in.next();
    const std::uint8_t flags = in.next();
    const Bytes uid = in.take(4);

    const Bytes echo = test::wireFrame({node, uidCommand, 0x01});
    Bytes answerMessage{node, static_cast<std::uint8_t>((flags & 0x40) != 0 ? 0x81 : uidCommand),
                        0x01};
    answerMessage.insert(answerMessage.end(), uid.begin(), uid.end());
    answerMessage.resize(7, 0);
    const Bytes answer = test::wireFrame(answerMessage);

    std::array<Bytes, requestsAtMost> replies;
    for (std::size_t k = 0; k < requestsAtMost; ++k) {
        const Bytes other = in.take(in.next() & otherBytesPerRequest);
        Bytes &reply = replies[k];
        if (((flags >> k) & 0x01) != 0)
            reply = echo;
        const bool answered = ((flags >> (k + 3)) & 0x01) != 0;
        if (answered && (flags & 0x80) != 0)
            reply.insert(reply.end(), answer.begin(), answer.end());
        reply.insert(reply.end(), other.begin(), other.end());
        if (answered && (flags & 0x80) == 0)
            reply.insert(reply.end(), answer.begin(), answer.end());
    }

    auto owned = std::make_unique<test::FakePort>();
    test::FakePort &port = *owned;
    ProtocolDriver driver(std::move(owned));
    (void)driver.openPort(1);
    port.setWaitsEndWhenLineIsDone(true);
    Bytes line; // every byte that came back, in order
    std::size_t asked = 0;
    port.setResponder([&](const Bytes &) {
        const Bytes &reply = replies[std::min(asked++, requestsAtMost - 1)];
        line.insert(line.end(), reply.begin(), reply.end());
        return std::vector<test::Delivery>{{{}, reply}};
    });

    SensorAccess::Timing timing;
    timing.uidReadDelayMs = 0;
    timing.probeListenMs = 60000; // never waited out: the line tells when it is done
    SensorAccess access(driver, "/nonexistent/kzr-fuzz/flash.dev",
                        "/nonexistent/kzr-fuzz/settings.ini", timing);
    const SensorAccess::NodeProbe probe = access.probeNode(node);

    if (!probe.sent || probe.requests != asked || asked < 1 || asked > requestsAtMost)
        std::abort();
    if (probe.echoBytes + probe.otherBytes != line.size())
        std::abort(); // a byte neither echo nor other
    if (probe.silent() != onlyEchoes(line, echo, asked))
        std::abort(); // silence with something else on the line, or noise in mere echoes
    if (cleanAnswerIn(line, answer, echo) && !probe.uid)
        std::abort(); // a clean answer missed
    if (probe.uid && probe.silent())
        std::abort();
    return 0;
}
