// Frames around requests, each coming in before or after the request's last byte goes out, with
// the request's echo or without, over a few exchanges on one line, so that the driver also
// learns whether the line echoes. Whatever the driver hands out as an answer must be a whole
// frame of the node with the command that came in after the request was complete; once the line
// is known to echo, one that came after the request's echo as well.
//
// Input, per exchange: node, command, mode (bit 0: sendCmd, else write and read; bits 1-2: 0 to
// 3 request data bytes, which follow), for sendCmd the answer length (low 4 bits), then the
// number of pieces (low 3 bits) and the pieces: kind (bit 0: during the request, else after
// it; bits 1-2: the request's own frame, a frame of the node with the command and data, a frame
// of any payload, or raw bytes; bit 3: broken off; bit 7: the command's bit 7 set), length,
// bytes, and for a broken piece how many bytes it loses.
#include "FakePort.h"
#include "FuzzInput.h"
#include "LineFrames.h"
#include "link/ProtocolDriver.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kzr::test::ArrivedFrame;
using kzr::test::Bytes;
using kzr::test::FuzzInput;

constexpr int maxExchanges = 4;

struct Exchange {
    std::uint8_t node = 0;
    std::uint8_t command = 0;
    bool viaSendCmd = false;
    Bytes requestData;
    std::uint8_t answerLength = 0; // sendCmd only
    Bytes during;                  // comes in while the request goes out
    Bytes after;                   // comes in after its last byte, for every attempt
};

Bytes piece(FuzzInput &in, const Exchange &exchange, const Bytes &request, std::uint8_t kind) {
    Bytes bytes;
    const std::uint8_t length = in.next() & 0x1F;
    switch ((kind >> 1) & 0x03) {
    case 0:
        bytes = kzr::test::wireFrame(request);
        break;
    case 1: {
        Bytes payload{exchange.node, static_cast<std::uint8_t>(exchange.command | (kind & 0x80))};
        const Bytes data = in.take(length);
        payload.insert(payload.end(), data.begin(), data.end());
        bytes = kzr::test::wireFrame(payload);
        break;
    }
    case 2:
        bytes = kzr::test::wireFrame(in.take(length));
        break;
    default:
        return in.take(length);
    }
    if ((kind & 0x08) != 0)
        bytes.resize(bytes.size() - 1 - std::size_t{in.next()} % bytes.size());
    return bytes;
}

Exchange readExchange(FuzzInput &in) {
    Exchange exchange;
    exchange.node = in.next();
    exchange.command = in.next() & 0x7F;
    const std::uint8_t mode = in.next();
    exchange.viaSendCmd = (mode & 0x01) != 0;
    exchange.requestData = in.take(static_cast<std::size_t>((mode >> 1) & 0x03));
    if (exchange.viaSendCmd)
        exchange.answerLength = in.next() & 0x0F;
    Bytes request{exchange.node, exchange.command};
    request.insert(request.end(), exchange.requestData.begin(), exchange.requestData.end());
    const int pieces = in.next() & 0x07;
    for (int i = 0; i < pieces; ++i) {
        const std::uint8_t kind = in.next();
        const Bytes bytes = piece(in, exchange, request, kind);
        Bytes &into = (kind & 0x01) != 0 ? exchange.during : exchange.after;
        into.insert(into.end(), bytes.begin(), bytes.end());
    }
    return exchange;
}

// The frames that may answer one attempt: those completed after the request's last byte went
// out, or only those after the request's echo as well.
std::vector<Bytes> answerable(const Bytes &line, std::size_t requestEnd, const Bytes &request,
                              bool onlyAfterEcho) {
    std::vector<Bytes> frames;
    bool echoCame = false;
    for (const ArrivedFrame &frame : kzr::test::framesOn(line)) {
        if (frame.end <= requestEnd)
            continue; // had come in before the request was complete
        if (!onlyAfterEcho || echoCame)
            frames.push_back(frame.payload);
        echoCame = echoCame || frame.payload == request;
    }
    return frames;
}

// The same for every attempt of the exchange: the first gets the bytes during the request and
// after it, a retry only those after it.
std::vector<Bytes> answerable(const Exchange &exchange, const Bytes &request, bool onlyAfterEcho) {
    Bytes firstLine = exchange.during;
    firstLine.insert(firstLine.end(), exchange.after.begin(), exchange.after.end());
    std::vector<Bytes> frames =
        answerable(firstLine, exchange.during.size(), request, onlyAfterEcho);
    const std::vector<Bytes> retry = answerable(exchange.after, 0, request, onlyAfterEcho);
    frames.insert(frames.end(), retry.begin(), retry.end());
    return frames;
}

bool isAmong(const std::vector<Bytes> &frames, std::uint8_t node, std::uint8_t command,
             const std::uint8_t *data, std::size_t length) {
    return std::any_of(frames.begin(), frames.end(), [&](const Bytes &frame) {
        return frame.size() == length + 2 && frame[0] == node && (frame[1] & 0x7F) == command &&
               std::equal(frame.begin() + 2, frame.end(), data);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    using namespace kzr;
    // Every byte is in the buffer before a pass looks at it: a pass may end once it is drained.
    readTimeoutMs = -1;

    auto owned = std::make_unique<test::FakePort>();
    test::FakePort &port = *owned;
    ProtocolDriver driver(std::move(owned));
    (void)driver.openPort(1);
    port.setWaitsEndWhenLineIsDone(true);
    Bytes reply;
    port.setResponder([&reply](const Bytes &) { return std::vector<test::Delivery>{{{}, reply}}; });

    FuzzInput in(data, size);
    for (int n = 0; n < maxExchanges && !in.done(); ++n) {
        const Exchange exchange = readExchange(in);
        Bytes request{exchange.node, exchange.command};
        request.insert(request.end(), exchange.requestData.begin(), exchange.requestData.end());
        reply = exchange.after;
        port.arriveDuringNextRequest(exchange.during);
        const bool lineEchoes = driver.lineEchoes();

        const std::uint8_t *txData = exchange.requestData.data();
        const auto txLen = static_cast<std::uint8_t>(exchange.requestData.size());
        Bytes answer(255, 0);
        std::uint8_t length = 0;
        DriverStatus status = KZRPROG_ERROR_OK;
        if (exchange.viaSendCmd) {
            length = exchange.answerLength;
            status = driver.sendCmd(exchange.node, exchange.command, txLen, txData, length,
                                    answer.data(), 0);
            if (status != KZRPROG_ERROR_OK && status != KZRPROG_ERROR_TIMEOUT &&
                status != KZRPROG_ERROR_MSG_MISMATCH && status != KZRPROG_ERROR_DATA_MISMATCH)
                std::abort();
        } else {
            if (driver.write(exchange.node, exchange.command, txLen, txData) != KZRPROG_ERROR_OK)
                std::abort();
            status = driver.read(exchange.node, exchange.command, length, answer.data());
            if (status != KZRPROG_ERROR_OK && status != KZRPROG_ERROR_TIMEOUT &&
                status != KZRPROG_ERROR_MSG_MISMATCH)
                std::abort();
            if (length > 98)
                std::abort();
        }
        if (status != KZRPROG_ERROR_OK)
            continue;
        // On any line: never a frame that had come in before the request was complete.
        if (!isAmong(answerable(exchange, request, false), exchange.node, exchange.command,
                     answer.data(), length))
            std::abort();
        // On a line known to echo: never a frame that came before the request's echo.
        if (lineEchoes && !isAmong(answerable(exchange, request, true), exchange.node,
                                   exchange.command, answer.data(), length))
            std::abort();
    }
    return 0;
}
