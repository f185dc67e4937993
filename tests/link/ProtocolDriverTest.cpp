#include "link/ProtocolDriver.h"

#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakePort.h"
#include "WaitFor.h"
#include "sim/FrameEncoder.h"

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using test::Delivery;

Bytes frame(const Bytes &payload) {
    return sim::encodeFrame(payload);
}

const Bytes uidAnswer{0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12};

class DriverOnFakePort : public testing::Test {
protected:
    DriverOnFakePort() {
        auto owned = std::make_unique<test::FakePort>();
        port = owned.get();
        driver = std::make_unique<ProtocolDriver>(std::move(owned));
        port->setPortNumber(1);
        port->open();
    }

    void respond(test::FakePort::Responder r) { port->setResponder(std::move(r)); }

    test::FakePort *port = nullptr;
    std::unique_ptr<ProtocolDriver> driver;
};

constexpr milliseconds longPass{300};
// For a stretch where every pass runs out: the attempts and the outcome are the same with
// any pass, a short one only makes them quick.
constexpr milliseconds expiringPass{10};

// How the far side answers one request, and what read must make of it. Cases whose outcome
// hangs on when a frame comes within or after a pass use a longer pass, so that a test
// thread held up by a loaded machine still lands on the same side of each edge; cases
// where every pass runs out use a short one.
struct ReadCase {
    const char *label;
    std::uint8_t command;
    std::function<std::vector<Delivery>(const Bytes &request)> far;
    DriverStatus status;
    Bytes data;
    milliseconds pass{100};
};

// Sets the process-wide pass time for one test and puts the old one back.
class PassTime {
public:
    explicit PassTime(milliseconds pass)
        : saved(readTimeoutMs.exchange(static_cast<std::int32_t>(pass.count()))) {}
    ~PassTime() { readTimeoutMs.store(saved); }
    PassTime(const PassTime &) = delete;
    PassTime &operator=(const PassTime &) = delete;

private:
    std::int32_t saved;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.label;
}

class DriverRead : public DriverOnFakePort, public testing::WithParamInterface<ReadCase> {};

TEST_P(DriverRead, Outcome) {
    const ReadCase &c = GetParam();
    const PassTime passTime(c.pass);
    respond(c.far);
    const std::uint8_t request[] = {0x01};
    ASSERT_EQ(driver->write(1, c.command, 1, request), KZRPROG_ERROR_OK);
    std::uint8_t len = 0xEE;
    Bytes data(98, 0xEE);
    EXPECT_EQ(driver->read(1, c.command, len, data.data()), c.status);
    if (c.status == KZRPROG_ERROR_OK) {
        ASSERT_EQ(len, c.data.size());
        EXPECT_EQ(Bytes(data.begin(), data.begin() + len), c.data);
    } else {
        EXPECT_EQ(len, 0);
    }
}

std::vector<Delivery> echoThen(const Bytes &request, std::vector<Delivery> more) {
    more.insert(more.begin(), Delivery{milliseconds(0), request});
    return more;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DriverRead,
    testing::Values(
        ReadCase{"EchoAndAnswer",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(5), frame(uidAnswer)}});
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}},
        ReadCase{"LateAnswerWithoutEcho",
                 1,
                 [](const Bytes &) {
                     return std::vector<Delivery>{{longPass * 3 / 2, frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12},
                 longPass},
        // The first frame is not the request, so it is the answer.
        ReadCase{"PromptAnswerWithoutEcho",
                 1,
                 [](const Bytes &) {
                     return std::vector<Delivery>{{milliseconds(0), frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}},
        ReadCase{"OtherNodeThenAnswerWithoutEcho",
                 1,
                 [](const Bytes &) {
                     return std::vector<Delivery>{{milliseconds(0), frame({0x02, 0x01, 0x09})},
                                                  {milliseconds(5), frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}},
        // After the echo the next frame is the answer, whatever it holds.
        ReadCase{"AnswerEqualToTheRequest",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(5), r}});
                 },
                 KZRPROG_ERROR_OK,
                 {0x01}},
        // An echo that comes after the first pass is still the echo, never the answer.
        ReadCase{"LateEchoWithoutAnswer",
                 1,
                 [](const Bytes &r) {
                     return std::vector<Delivery>{{longPass * 3 / 2, r}};
                 },
                 KZRPROG_ERROR_TIMEOUT,
                 {},
                 longPass},
        ReadCase{"EchoCutBeforeItsEndThenAnswer",
                 1,
                 [](const Bytes &r) {
                     return std::vector<Delivery>{{milliseconds(0), Bytes(r.begin(), r.end() - 2)},
                                                  {milliseconds(5), frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_TIMEOUT,
                 {},
                 expiringPass},
        ReadCase{"EchoWithoutItsStartThenAnswer",
                 1,
                 [](const Bytes &r) {
                     return std::vector<Delivery>{{milliseconds(0), Bytes(r.begin() + 1, r.end())},
                                                  {milliseconds(5), frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}},
        ReadCase{"EchoOnly",
                 1,
                 [](const Bytes &r) { return echoThen(r, {}); },
                 KZRPROG_ERROR_TIMEOUT,
                 {},
                 expiringPass},
        ReadCase{"OtherNodeBetweenEchoAndAnswer",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), frame({0x02, 0x01, 0x09})},
                                         {milliseconds(5), frame(uidAnswer)}});
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}},
        ReadCase{"EachOtherNodeFrameRestartsThePassTime",
                 1,
                 [](const Bytes &r) {
                     // Each gap two thirds of a pass; the answer comes two passes after the echo.
                     return echoThen(r, {{longPass * 2 / 3, frame({0x02, 0x01})},
                                         {longPass * 4 / 3, frame({0x03, 0x01})},
                                         {longPass * 2, frame(uidAnswer)}});
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12},
                 longPass},
        ReadCase{"AnswerCommandWithBit7",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), frame({0x01, 0x81, 0x01, 0xAA})}});
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0xAA}},
        ReadCase{"RequestCommandWithBit7NeverMatches",
                 0x81,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), frame({0x01, 0x81, 0x01})}});
                 },
                 KZRPROG_ERROR_MSG_MISMATCH,
                 {}},
        ReadCase{"AnswerWithOtherCommand",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), frame({0x01, 0x02, 0x01})}});
                 },
                 KZRPROG_ERROR_MSG_MISMATCH,
                 {}},
        // A frame error counts only when it is the last thing the pass saw: here the echo's
        // end is broken, so the error is final and the pass counts.
        ReadCase{"BrokenEchoEndThenAnswer",
                 1,
                 [](const Bytes &r) {
                     Bytes echo = r;
                     echo.back() = 0x04;
                     // Half a pass apart, so that a slow test machine does not see both at once.
                     return std::vector<Delivery>{{milliseconds(0), echo},
                                                  {longPass / 2, frame(uidAnswer)}};
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12},
                 longPass},
        ReadCase{"BrokenAnswerEnd",
                 1,
                 [](const Bytes &r) {
                     Bytes answer = frame(uidAnswer);
                     answer.back() = 0x04;
                     return echoThen(r, {{milliseconds(0), answer}});
                 },
                 KZRPROG_ERROR_MSG_MISMATCH,
                 {}},
        // A wrong sum is followed by the ETX, which the codec skips while waiting for STX:
        // the error is not the last result, and the pass runs out of time.
        ReadCase{"BrokenAnswerSum",
                 1,
                 [](const Bytes &r) {
                     Bytes answer = frame(uidAnswer);
                     answer[5] ^= 0x01;
                     return echoThen(r, {{milliseconds(0), answer}});
                 },
                 KZRPROG_ERROR_TIMEOUT,
                 {},
                 expiringPass},
        ReadCase{"LengthAbove100EndsAtOnce",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), Bytes{0x02, 0x65}}});
                 },
                 KZRPROG_ERROR_MSG_MISMATCH,
                 {}},
        ReadCase{"SingleByteFrameOfTheNode",
                 1,
                 [](const Bytes &r) {
                     return echoThen(r, {{milliseconds(0), frame({0x01})}});
                 },
                 KZRPROG_ERROR_MSG_MISMATCH,
                 {}},
        ReadCase{"GarbageBeforeTheFrames",
                 1,
                 [](const Bytes &r) {
                     std::vector<Delivery> d{{milliseconds(0), Bytes{0xFF, 0x03, 0x1B, 0x00}}};
                     d.push_back({milliseconds(0), r});
                     d.push_back({milliseconds(5), frame(uidAnswer)});
                     return d;
                 },
                 KZRPROG_ERROR_OK,
                 {0x01, 0x78, 0x56, 0x34, 0x12}}),
    [](const auto &row) { return std::string(row.param.label); });

TEST_F(DriverOnFakePort, WritePutsTheStuffedRequestOnTheLine) {
    const std::uint8_t data[] = {0x01};
    EXPECT_EQ(driver->write(1, 1, 1, data), KZRPROG_ERROR_OK);
    EXPECT_EQ(port->written(), (Bytes{0x02, 0x1B, 0x03, 0x01, 0x01, 0x01, 0x1B, 0x03, 0x03}));
}

TEST_F(DriverOnFakePort, WriteRefusesDataBeyondTheMessageBuffer) {
    const Bytes data(254, 0x11);
    EXPECT_EQ(driver->write(1, 1, 254, data.data()), KZRPROG_ERROR_INIT);
    EXPECT_TRUE(port->written().empty());
    EXPECT_EQ(driver->write(1, 1, 253, data.data()), KZRPROG_ERROR_OK);
    EXPECT_FALSE(port->written().empty());
}

TEST_F(DriverOnFakePort, SendCmdReturnsTheUid) {
    respond([](const Bytes &r) { return echoThen(r, {{milliseconds(2), frame(uidAnswer)}}); });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 20), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(port->requests().size(), 1u);
}

TEST_F(DriverOnFakePort, ShortAnswerFailsThreeTimesAndLeavesItsBytes) {
    respond([](const Bytes &r) {
        return echoThen(r, {{milliseconds(0), frame({0x01, 0x01, 0x01, 0x78, 0x56, 0x34})}});
    });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_DATA_MISMATCH);
    EXPECT_EQ(port->requests().size(), 3u);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0xEE}));
}

TEST_F(DriverOnFakePort, FirstAnswerByteMustRepeatTheFirstRequestByte) {
    respond([](const Bytes &r) {
        return echoThen(r, {{milliseconds(0), frame({0x01, 0x02, 0x13, 0x00})}});
    });
    const std::uint8_t tx[] = {0x12, 0x00};
    std::uint8_t rx[2] = {};
    EXPECT_EQ(driver->sendCmd(1, 2, 2, tx, 2, rx, 0), KZRPROG_ERROR_DATA_MISMATCH);
    EXPECT_EQ(port->requests().size(), 3u);
    // A request without data has nothing to compare; its buffer is never read.
    EXPECT_EQ(driver->sendCmd(1, 2, 0, tx, 2, rx, 0), KZRPROG_ERROR_OK);
}

TEST_F(DriverOnFakePort, SecondAttemptRecoversFromASilentFirst) {
    int requests = 0;
    respond([&](const Bytes &r) {
        return ++requests == 1 ? echoThen(r, {})
                               : echoThen(r, {{milliseconds(0), frame(uidAnswer)}});
    });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(rx[4], 0x12);
}

TEST_F(DriverOnFakePort, PromptAnswerWithoutEchoEndsTheReadAtOnce) {
    const PassTime passTime(milliseconds(2000));
    respond([](const Bytes &) {
        return std::vector<Delivery>{{milliseconds(0), frame(uidAnswer)}};
    });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1900))
        << "no pass may wait for a second frame";
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(port->requests().size(), 1u);
}

// A sensor on a line without echo, whose answer to a memory write (command 3) repeats the
// request, as the sensors' answers do.
std::vector<Delivery> answerWithoutEcho(const Bytes &request) {
    if (request.size() > 4 && request[4] == 0x03)
        return {{milliseconds(0), request}};
    return {{milliseconds(0), frame(uidAnswer)}};
}

TEST_F(DriverOnFakePort, LineWithoutEchoAlsoTakesAnAnswerThatRepeatsTheRequest) {
    const PassTime passTime(longPass);
    respond(answerWithoutEcho);
    const std::uint8_t write[] = {0x10, 0x00, 0x01, 0xFF};
    std::uint8_t rx[5] = {};
    {
        // Before any answer has come without echo, such an answer cannot be told from an echo.
        const PassTime expiring(expiringPass);
        EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_TIMEOUT);
        EXPECT_EQ(port->requests().size(), 3u);
        EXPECT_FALSE(driver->lineWithoutEcho());
    }

    const std::uint8_t uid[] = {0x01};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_TRUE(driver->lineWithoutEcho());
    const size_t before = port->requests().size();
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 4), Bytes(write, write + 4));
    EXPECT_EQ(port->requests().size(), before + 1);

    port->close();
    EXPECT_TRUE(driver->openPort(1));
    EXPECT_FALSE(driver->lineWithoutEcho()) << "a port opened anew is expected to echo";
}

TEST_F(DriverOnFakePort, EchoAfterALostOneMakesTheLineOneWithEchoAgain) {
    const PassTime passTime(longPass);
    int requests = 0;
    respond([&](const Bytes &r) {
        if (++requests == 1)
            return answerWithoutEcho(r);
        // The sensor answers a memory write with the request, behind the line's echo.
        return echoThen(r, {{milliseconds(5), r[4] == 0x03 ? r : frame(uidAnswer)}});
    });
    const std::uint8_t uid[] = {0x01};
    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_TRUE(driver->lineWithoutEcho());
    const std::uint8_t write[] = {0x10, 0x00, 0x01, 0xFF};
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_FALSE(driver->lineWithoutEcho());
    EXPECT_EQ(requests, 2);
    // With echo again, an echo without answer is no answer.
    respond([](const Bytes &r) { return echoThen(r, {}); });
    const PassTime expiring(expiringPass);
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_TIMEOUT);
}

// Once an echo that cannot be an answer has come before the answer, a frame ahead of the
// request's echo belongs to an earlier exchange, however well it fits.
TEST_F(DriverOnFakePort, OnceTheLineHasEchoedAFrameBeforeTheEchoIsNoAnswer) {
    const PassTime passTime(expiringPass * 5);
    const Bytes ghost = frame({0x01, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE});
    const std::uint8_t write[] = {0x10, 0x00, 0x01, 0xFF};
    const std::uint8_t uid[] = {0x01};
    std::uint8_t rx[5] = {};
    // A memory write's echo may be its answer: it teaches nothing certain.
    respond([](const Bytes &r) { return echoThen(r, {{milliseconds(0), r}}); });
    ASSERT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_FALSE(driver->lineEchoes());
    respond([&](const Bytes &r) {
        return std::vector<Delivery>{
            {milliseconds(0), ghost}, {milliseconds(0), r}, {milliseconds(0), frame(uidAnswer)}};
    });
    ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(rx[4], 0xDE) << "before the line has shown its echo, the first frame answers";

    // A firmware-version request: its echo cannot be its answer.
    respond([](const Bytes &r) {
        return echoThen(r, {{milliseconds(0), frame({0x01, 0x0E, 0x04, 0x03, 0x02, 0x01})}});
    });
    ASSERT_EQ(driver->sendCmd(1, 14, 0, nullptr, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_TRUE(driver->lineEchoes());
    respond([&](const Bytes &r) {
        return std::vector<Delivery>{
            {milliseconds(0), ghost}, {milliseconds(0), r}, {milliseconds(0), frame(uidAnswer)}};
    });
    std::size_t before = port->requests().size();
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(port->requests().size(), before + 1);
    // Only the frame ahead of the echo: no answer, at any attempt.
    respond([&](const Bytes &r) {
        return std::vector<Delivery>{{milliseconds(0), ghost}, {milliseconds(0), r}};
    });
    before = port->requests().size();
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(port->requests().size(), before + 3);
    EXPECT_TRUE(driver->lineEchoes());

    port->close();
    EXPECT_TRUE(driver->openPort(1));
    EXPECT_FALSE(driver->lineEchoes()) << "a port opened anew is learnt anew";
}

TEST_F(DriverOnFakePort, LateAnswerIsDroppedBeforeTheNextRequest) {
    const PassTime passTime(longPass);
    // The first request's answer (another UID) comes after its read has given up, by half a
    // long pass: a test thread held up on a loaded machine still sees the read end first.
    const Bytes lateAnswer = frame({0x01, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE});
    int requests = 0;
    respond([&](const Bytes &r) {
        if (++requests == 1)
            return echoThen(r, {{expiringPass + longPass / 2, lateAnswer}});
        return echoThen(r, {{milliseconds(5), frame(uidAnswer)}});
    });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t len = 0;
    {
        const PassTime expiring(expiringPass);
        ASSERT_EQ(driver->write(1, 1, 1, tx), KZRPROG_ERROR_OK);
        ASSERT_EQ(driver->read(1, 1, len, nullptr), KZRPROG_ERROR_TIMEOUT);
    }
    (void)test::waitFor([&] { return port->bytesAvailable() >= lateAnswer.size(); },
                        std::chrono::seconds(10));
    ASSERT_EQ(port->bytesAvailable(), lateAnswer.size()) << "the late answer waits in the buffer";

    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(requests, 2) << "the second request succeeds at its first attempt";
    EXPECT_EQ(driver->discardedBytes(), lateAnswer.size());
}

// --- frames that came in before the request went out ------------------------------------

// A UID answer of another sensor, left on the line by an earlier exchange.
const Bytes earlierUidAnswer = frame({0x01, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE});

// What the driver knows of the line's echo, what comes in while a UID request goes out (after
// the driver has dropped what was there), what the far side sends after it, and the outcome.
struct BeforeRequestCase {
    const char *label;
    LineEcho line;
    Bytes early;
    std::function<std::vector<Delivery>(const Bytes &request)> far;
    DriverStatus status;
    milliseconds pass{100};
};

void PrintTo(const BeforeRequestCase &c, std::ostream *os) {
    *os << c.label;
}

class FramesBeforeTheRequest : public DriverOnFakePort,
                               public testing::WithParamInterface<BeforeRequestCase> {
protected:
    // One exchange that teaches the driver the row's line.
    void learn(LineEcho line) {
        std::uint8_t rx[5] = {};
        const std::uint8_t uid[] = {0x01};
        if (line == LineEcho::None) {
            respond(answerWithoutEcho);
            ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
            ASSERT_TRUE(driver->lineWithoutEcho());
        } else if (line == LineEcho::Echoes) {
            respond([](const Bytes &r) {
                return echoThen(r,
                                {{milliseconds(0), frame({0x01, 0x0E, 0x04, 0x03, 0x02, 0x01})}});
            });
            ASSERT_EQ(driver->sendCmd(1, 14, 0, nullptr, 4, rx, 0), KZRPROG_ERROR_OK);
            ASSERT_TRUE(driver->lineEchoes());
        }
    }
};

TEST_P(FramesBeforeTheRequest, NeverAnswerIt) {
    const BeforeRequestCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(learn(c.line));
    const PassTime passTime(c.pass);
    port->arriveDuringNextRequest(c.early);
    respond(c.far);
    const std::uint8_t request[] = {0x01};
    ASSERT_EQ(driver->write(1, 1, 1, request), KZRPROG_ERROR_OK);
    std::uint8_t len = 0;
    Bytes data(98, 0xEE);
    EXPECT_EQ(driver->read(1, 1, len, data.data()), c.status);
    if (c.status == KZRPROG_ERROR_OK) {
        EXPECT_EQ(Bytes(data.begin(), data.begin() + len), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    }
}

std::vector<Delivery> echoAndAnswer(const Bytes &request) {
    return echoThen(request, {{milliseconds(0), frame(uidAnswer)}});
}

std::vector<Delivery> echoOnly(const Bytes &request) {
    return echoThen(request, {});
}

std::vector<Delivery> answerOnly(const Bytes &) {
    return {{milliseconds(0), frame(uidAnswer)}};
}

std::vector<Delivery> nothing(const Bytes &) {
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FramesBeforeTheRequest,
    testing::Values(
        BeforeRequestCase{"LineNotYetKnownThenEchoAndAnswer", LineEcho::Unknown, earlierUidAnswer,
                          echoAndAnswer, KZRPROG_ERROR_OK},
        BeforeRequestCase{"LineNotYetKnownThenEchoOnly", LineEcho::Unknown, earlierUidAnswer,
                          echoOnly, KZRPROG_ERROR_TIMEOUT, expiringPass},
        BeforeRequestCase{"LineWithoutEchoThenAnswer", LineEcho::None, earlierUidAnswer, answerOnly,
                          KZRPROG_ERROR_OK},
        BeforeRequestCase{"LineWithoutEchoThenNothing", LineEcho::None, earlierUidAnswer, nothing,
                          KZRPROG_ERROR_TIMEOUT, expiringPass},
        BeforeRequestCase{"LineThatEchoesThenEchoOnly", LineEcho::Echoes, earlierUidAnswer,
                          echoOnly, KZRPROG_ERROR_TIMEOUT, expiringPass},
        // A frame broken off before the request is no failure of this one, also when the
        // line is quiet after it (the error is then the last thing its pass sees).
        BeforeRequestCase{
            "BrokenFrameThenAPauseThenEchoAndAnswer", LineEcho::Unknown,
            [] {
                Bytes broken = earlierUidAnswer;
                broken.back() = 0x04; // no ETX
                return broken;
            }(),
            [](const Bytes &r) {
                return std::vector<Delivery>{{longPass / 2, r}, {longPass / 2, frame(uidAnswer)}};
            },
            KZRPROG_ERROR_OK, longPass}),
    [](const auto &row) { return std::string(row.param.label); });

// --- what the line's echo teaches -----------------------------------------------------

// A scan shows the echo at its first free node: the request comes back, nothing answers.
// From then on a frame ahead of a request's echo is no answer, though nothing was answered.
TEST_F(DriverOnFakePort, AnUnansweredRequestsEchoTeachesThatTheLineEchoes) {
    const PassTime passTime(expiringPass * 5);
    const std::uint8_t uid[] = {0x01};
    respond(echoOnly);
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, nullptr, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_TRUE(driver->lineEchoes());

    const Bytes ghostOfNode3 = frame({0x03, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE});
    respond([&](const Bytes &r) {
        return std::vector<Delivery>{{milliseconds(0), ghostOfNode3}, {milliseconds(0), r}};
    });
    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(3, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(port->requests().size(), 6u);
}

// Answers that come without their echo on a line known to echo: none of them is taken in
// that exchange, but the next one learns the line anew and takes its answer.
TEST_F(DriverOnFakePort, AnswersWithoutEchoUnlearnTheEchoForTheNextExchange) {
    const PassTime passTime(expiringPass * 5);
    const std::uint8_t uid[] = {0x01};
    respond(echoOnly);
    ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, nullptr, 0), KZRPROG_ERROR_TIMEOUT);
    ASSERT_TRUE(driver->lineEchoes());

    respond(answerOnly);
    std::size_t before = port->requests().size();
    std::uint8_t rx[5] = {};
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(port->requests().size() - before, 3u);
    EXPECT_FALSE(driver->lineEchoes());

    before = port->requests().size();
    EXPECT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(port->requests().size() - before, 1u) << "at the first attempt";
}

// A memory write is answered with the request itself. On a line known to echo, the first
// attempt's echo comes only after the retry has gone out and been echoed; the sensor never
// answers. The late echo is no answer: the write fails rather than pass for done.
TEST_F(DriverOnFakePort, LateEchoOfAnUnansweredWriteIsNoAnswerToItsRetry) {
    const PassTime passTime(longPass);
    const std::uint8_t uid[] = {0x01};
    {
        const PassTime expiring(expiringPass);
        respond(echoOnly);
        ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, nullptr, 0), KZRPROG_ERROR_TIMEOUT);
        ASSERT_TRUE(driver->lineEchoes());
    }
    int requests = 0;
    respond([&](const Bytes &r) {
        if (++requests == 1)
            return std::vector<Delivery>{{longPass * 5 / 2, r}}; // inside the retry's passes
        return echoOnly(r);
    });
    const std::uint8_t write[] = {0x10, 0x00, 0x01, 0xFF};
    std::uint8_t rx[4] = {};
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(requests, 3);

    // The same with the sensor answering the retry: taken, at the retry or the last attempt.
    requests = 0;
    respond([&](const Bytes &r) {
        if (++requests == 1)
            return std::vector<Delivery>{{longPass * 5 / 2, r}};
        return echoThen(r, {{milliseconds(0), r}});
    });
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 4), Bytes(write, write + 4));
}

// An answer without data has no first byte to hold against the request's: a zero-data answer
// after the echo is taken whatever the request's first byte, and on a line known to echo no
// frame before the echo stands in for it.
TEST_F(DriverOnFakePort, AnswerWithoutDataToARequestWithData) {
    const PassTime passTime(expiringPass * 5);
    const std::uint8_t uid[] = {0x01};
    respond(echoOnly);
    ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, nullptr, 0), KZRPROG_ERROR_TIMEOUT);
    ASSERT_TRUE(driver->lineEchoes());

    const std::uint8_t tx[] = {0x07};
    respond([](const Bytes &r) { return echoThen(r, {{milliseconds(0), frame({0x02, 0x01})}}); });
    EXPECT_EQ(driver->sendCmd(2, 1, 1, tx, 0, nullptr, 0), KZRPROG_ERROR_OK);

    const std::uint8_t zero[] = {0x00};
    respond([](const Bytes &r) {
        return std::vector<Delivery>{{milliseconds(0), frame({0x02, 0x01})}, {milliseconds(0), r}};
    });
    const std::size_t before = port->requests().size();
    EXPECT_EQ(driver->sendCmd(2, 1, 1, zero, 0, nullptr, 0), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(port->requests().size() - before, 3u);
}

// The first attempt's answer comes late, right after the retry's echo, and is taken; the
// retry's own answer (its node byte changed on the line) is still on its way. The exchange
// waits for it, so it cannot answer the next request, which goes out only then.
TEST_F(DriverOnFakePort, RetryAnsweredLateWaitsForItsOwnAnswerBeforeTheNextRequest) {
    const PassTime passTime(longPass);
    const Bytes ownAnswerAsNode3 = frame({0x03, 0x01, 0x01, 0xEF, 0xBE, 0xAD, 0xDE});
    int requests = 0;
    respond([&](const Bytes &r) {
        ++requests;
        if (requests == 1 || requests > 2)
            return echoOnly(r);
        return echoThen(
            r, {{milliseconds(0), frame(uidAnswer)}, {milliseconds(50), ownAnswerAsNode3}});
    });
    const std::uint8_t uid[] = {0x01};
    std::uint8_t rx[5] = {};
    ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(rx, rx + 5), (Bytes{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(port->bytesAvailable(), 0u) << "the retry's own answer was waited for";
    EXPECT_EQ(driver->discardedBytes(), 0u);

    EXPECT_EQ(driver->sendCmd(3, 1, 1, uid, 5, rx, 0), KZRPROG_ERROR_TIMEOUT)
        << "node 3 is free: the frame of node 3 was the retry's answer";
    EXPECT_EQ(requests, 5);
}

// --- frames of earlier requests ----------------------------------------------------------

// Node 1's memory answers on the line: [node][2][address][length 4][four bytes].
Bytes memoryAnswer(std::uint16_t address) {
    const auto high = static_cast<std::uint8_t>(address >> 8);
    const auto low = static_cast<std::uint8_t>(address);
    return frame({0x01, 0x02, high, low, 0x04, low, 0xA1, 0xA2, 0xA3});
}

Bytes memoryEcho(std::uint16_t address) {
    return frame({0x01, 0x02, static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address), 0x04});
}

// What comes back for each request sent, in turn; `echo` stands for the request itself.
struct StaleCase {
    const char *label;
    bool lineWithoutEcho;
    std::vector<std::vector<Bytes>> attempts;
    std::size_t requests;
};

void PrintTo(const StaleCase &c, std::ostream *os) {
    *os << c.label;
}

const Bytes echo{}; // placeholder: the request's own frame

class StaleFrames : public DriverOnFakePort, public testing::WithParamInterface<StaleCase> {
protected:
    // A memory read of 4 bytes at the address, as the device access makes it: the answer
    // repeats the address.
    DriverStatus readAt(std::uint16_t address, Bytes &rx) {
        const std::uint8_t tx[] = {static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), 0x04};
        rx.assign(7, 0xEE);
        return driver->sendCmd(1, 2, 3, tx, 7, rx.data(), 0, 2);
    }

    void respondInTurn(std::vector<std::vector<Bytes>> attempts) {
        respond([attempts = std::move(attempts), turn = std::size_t{0}](const Bytes &r) mutable {
            std::vector<Delivery> d;
            if (turn < attempts.size()) {
                for (const Bytes &b : attempts[turn])
                    d.push_back({milliseconds(0), b.empty() ? r : b});
            }
            ++turn;
            return d;
        });
    }
};

// Each case ends with the answer to 0x1005 on the line; the next exchange, to 0x100A, first
// meets a duplicate of that answer, then gets its own at its first attempt.
TEST_P(StaleFrames, PassByWithoutChangingWhatIsKnownOfTheLine) {
    const StaleCase &c = GetParam();
    const PassTime passTime(expiringPass * 5);
    if (c.lineWithoutEcho) {
        respond([](const Bytes &) {
            return std::vector<Delivery>{{milliseconds(0), frame(uidAnswer)}};
        });
        const std::uint8_t tx[] = {0x01};
        ASSERT_EQ(driver->sendCmd(1, 1, 1, tx, 5, nullptr, 0), KZRPROG_ERROR_OK);
        ASSERT_TRUE(driver->lineWithoutEcho());
    }
    const std::size_t before = port->requests().size();
    respondInTurn(c.attempts);
    Bytes rx;
    EXPECT_EQ(readAt(0x1005, rx), KZRPROG_ERROR_OK);
    EXPECT_EQ(rx, (Bytes{0x10, 0x05, 0x04, 0x05, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(port->requests().size() - before, c.requests);
    EXPECT_EQ(driver->lineWithoutEcho(), c.lineWithoutEcho);

    respondInTurn({{memoryAnswer(0x1005), c.lineWithoutEcho ? memoryAnswer(0x100A) : echo,
                    memoryAnswer(0x100A)}});
    EXPECT_EQ(readAt(0x100A, rx), KZRPROG_ERROR_OK);
    EXPECT_EQ(rx, (Bytes{0x10, 0x0A, 0x04, 0x0A, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(port->requests().size() - before, c.requests + 1) << "at the first attempt";
    EXPECT_EQ(driver->lineWithoutEcho(), c.lineWithoutEcho);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleFrames,
    testing::Values(
        StaleCase{"LateAnswerBeforeTheEcho",
                  false,
                  {{memoryAnswer(0x1000), echo, memoryAnswer(0x1005)}},
                  1},
        StaleCase{"LateAnswerBetweenEchoAndAnswer",
                  false,
                  {{echo, memoryAnswer(0x1000), memoryAnswer(0x1005)}},
                  1},
        StaleCase{"LateEchoOfAnEarlierRequestFirst",
                  false,
                  {{memoryEcho(0x1000), echo, memoryAnswer(0x1005)}},
                  1},
        StaleCase{"AnswerOfAnotherCommandFirst",
                  false,
                  {{frame(uidAnswer), echo, memoryAnswer(0x1005)}},
                  1},
        // The first attempt's answer comes after its read has given up, just before the
        // retry's echo: it answers the same request, and teaches nothing about the echo.
        StaleCase{"RetryMeetsTheFirstAttemptsLateAnswer",
                  false,
                  {{echo}, {memoryAnswer(0x1005), echo, memoryAnswer(0x1005)}},
                  2},
        StaleCase{"LateAnswerOnALineWithoutEcho",
                  true,
                  {{memoryAnswer(0x1000), memoryAnswer(0x1005)}},
                  1}),
    [](const auto &row) { return std::string(row.param.label); });

// On a line without echo a memory write is answered with the request itself. The first
// attempt's answer comes late, just before the retry's: it looks like an echo, but what the
// driver knows of the line stays.
TEST_F(DriverOnFakePort, RetriedWriteOnALineWithoutEchoTeachesNothing) {
    const PassTime passTime(expiringPass * 5);
    respond(answerWithoutEcho);
    const std::uint8_t uid[] = {0x01};
    ASSERT_EQ(driver->sendCmd(1, 1, 1, uid, 5, nullptr, 0), KZRPROG_ERROR_OK);
    ASSERT_TRUE(driver->lineWithoutEcho());

    int requests = 0;
    respond([&](const Bytes &r) {
        return ++requests == 1 ? std::vector<Delivery>{}
                               : std::vector<Delivery>{{milliseconds(0), r}, {milliseconds(0), r}};
    });
    const std::uint8_t write[] = {0x10, 0x00, 0x01, 0xFF};
    std::uint8_t rx[4] = {};
    EXPECT_EQ(driver->sendCmd(1, 3, 4, write, 4, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(driver->lineWithoutEcho());
}

TEST_F(DriverOnFakePort, RawExchangeStartsOnAnEmptyBuffer) {
    port->preload({'V', 0x12}); // the tail of an earlier bootloader reply
    {
        const ProtocolDriver::Exchange exchange = driver->beginRawExchange();
        EXPECT_TRUE(driver->exchangeRunning());
        EXPECT_EQ(driver->discardedBytes(), 2u);
        EXPECT_EQ(driver->writeByte('P'), 1);
        std::uint8_t b = 0;
        EXPECT_EQ(driver->readByte(&b, 10), 0) << "nothing left from before";
    }
    EXPECT_FALSE(driver->exchangeRunning());
}

// Holds an exchange open on a thread of its own until it goes away.
class ExchangeOnOtherThread {
public:
    explicit ExchangeOnOtherThread(ProtocolDriver &driver)
        : thread([this, &driver] {
              const ProtocolDriver::Exchange exchange(driver);
              started.count_down();
              release.wait();
          }) {
        started.wait();
    }
    ~ExchangeOnOtherThread() {
        release.count_down();
        thread.join();
    }
    ExchangeOnOtherThread(const ExchangeOnOtherThread &) = delete;
    ExchangeOnOtherThread &operator=(const ExchangeOnOtherThread &) = delete;

private:
    std::latch started{1};
    std::latch release{1};
    std::thread thread;
};

TEST_F(DriverOnFakePort, ExchangesOfOneThreadNestAndThreadsTakeTurns) {
    respond([](const Bytes &r) { return echoThen(r, {{milliseconds(0), frame(uidAnswer)}}); });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {};
    {
        const ProtocolDriver::Exchange outer(*driver);
        EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_OK);
        EXPECT_TRUE(driver->exchangeRunning()) << "the outer exchange still runs";
    }
    EXPECT_FALSE(driver->exchangeRunning());

    DriverStatus status = KZRPROG_ERROR_INIT;
    std::thread other([&] { status = driver->sendCmd(1, 1, 1, tx, 5, rx, 0); });
    other.join();
    EXPECT_EQ(status, KZRPROG_ERROR_OK);
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_FALSE(driver->exchangeRunning());
    EXPECT_EQ(driver->overlappedExchanges(), 0u);
}

TEST_F(DriverOnFakePort, ExchangeBeginningWhileAnotherThreadsRunsIsCaught) {
    if (ProtocolDriver::overlapIsFatal) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_DEATH(
            {
                const ExchangeOnOtherThread running(*driver);
                const std::uint8_t tx[] = {0x01};
                (void)driver->sendCmd(1, 1, 1, tx, 0, nullptr, 0);
            },
            "another thread's exchange");
    } else {
        const ExchangeOnOtherThread running(*driver);
        { const ProtocolDriver::Exchange second(*driver); }
        EXPECT_EQ(driver->overlappedExchanges(), 1u);
        EXPECT_TRUE(driver->exchangeRunning()) << "the first exchange still runs";
    }
}

TEST_F(DriverOnFakePort, ClosedPortSendsNothingAndFailsAtOnce) {
    port->preload(frame(uidAnswer));
    port->close();
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[5] = {};
    std::uint8_t len = 0;
    // Each operation that waited would take a second at least (a pass, or readByte's wait);
    // the bound stays below that and leaves room for a loaded machine.
    const PassTime passTime(milliseconds(1000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->read(1, 1, len, rx), KZRPROG_ERROR_MSG_MISMATCH);
    EXPECT_EQ(driver->sendCmd(1, 1, 1, tx, 5, rx, 0), KZRPROG_ERROR_MSG_MISMATCH);
    EXPECT_EQ(driver->writeByte(0x55), 0);
    EXPECT_EQ(driver->writeBytes(tx, 1), 0);
    std::uint8_t b = 0;
    EXPECT_EQ(driver->readByte(&b, 1000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(900));
    EXPECT_TRUE(port->written().empty());
    EXPECT_EQ(port->bytesAvailable(), frame(uidAnswer).size()) << "nothing taken from the buffer";
}

TEST_F(DriverOnFakePort, RawBytesPassUnframed) {
    const std::uint8_t block[] = {'R', 0x02, 0x03};
    EXPECT_EQ(driver->writeBytes(block, 3), 3);
    EXPECT_EQ(driver->writeByte('a'), 1);
    EXPECT_EQ(port->written(), (Bytes{'R', 0x02, 0x03, 'a'}));
    EXPECT_EQ(driver->writeBytes(block, 0), 0);

    port->preload({'Y'});
    std::uint8_t b = 0;
    EXPECT_EQ(driver->readByte(&b, 10), 1);
    EXPECT_EQ(b, 'Y');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->readByte(&b, 10), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(10));
}

TEST_F(DriverOnFakePort, OpenPortOpensOnlyAClosedPortAndConfiguresIt) {
    EXPECT_FALSE(driver->openPort(2)) << "already open";
    EXPECT_EQ(port->configureCalls(), 0);
    port->close();
    EXPECT_TRUE(driver->openPort(0)) << "0 keeps the number set before";
    EXPECT_EQ(port->portNumber(), 2);
    std::int32_t baud = 0;
    std::uint8_t stop = 9, parity = 9, size = 0;
    ASSERT_EQ(port->getConfiguration(baud, stop, parity, size), 0);
    EXPECT_EQ(baud, 38400);
    EXPECT_EQ(port->configureCalls(), 1);
}

TEST(ProtocolDriver, TheProcessWideDriverStartsWithAClosedPort) {
    ProtocolDriver &driver = ProtocolDriver::instance();
    EXPECT_EQ(&driver, &ProtocolDriver::instance());
    EXPECT_FALSE(driver.isPortOpen());
    EXPECT_EQ(driver.bytesAvailable(), 0u);
    std::uint8_t len = 0;
    EXPECT_EQ(driver.read(1, 1, len, nullptr), KZRPROG_ERROR_MSG_MISMATCH);
}

TEST(ProtocolDriver, ErrorNames) {
    EXPECT_EQ(ProtocolDriver::errorName(0), "KZRPROG_ERROR_OK");
    EXPECT_EQ(ProtocolDriver::errorName(-4), "KZRPROG_ERROR_DATA_MISMATCH");
    EXPECT_EQ(ProtocolDriver::errorName(-8), "KZRPROG_ERROR_OPEN_HANDLE");
    EXPECT_EQ(ProtocolDriver::errorName(-9), "(-9) ERROR UNKNOWN!");
    EXPECT_EQ(ProtocolDriver::errorName(5), "(5) ERROR UNKNOWN!");
}

Bytes monitored;

std::int32_t recordMessage(const std::uint8_t *message, char *text) {
    monitored.assign(message, message + 6);
    text[511] = 'x'; // the whole text buffer belongs to the callback
    return 0;
}

TEST_F(DriverOnFakePort, MonitorHandsCommandAndDataToTheHost) {
    driver->setMessageTextCallback(&recordMessage);
    respond([](const Bytes &r) {
        return echoThen(r, {{milliseconds(0), frame({0x01, 0x81, 0x01, 0xAA})}});
    });
    const std::uint8_t tx[] = {0x01};
    std::uint8_t rx[2] = {};
    ASSERT_EQ(driver->sendCmd(1, 1, 1, tx, 2, rx, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(monitored, (Bytes{0x01, 0x01, 0xAA, 0x00, 0x00, 0x00})) << "last: the answer";

    monitored.clear();
    const std::uint8_t message[] = {0x01, 0x02, 0x03};
    driver->monitor(1, message, 3, KZRPROG_ERROR_TIMEOUT);
    EXPECT_TRUE(monitored.empty()) << "only successful messages";
    driver->setMessageTextCallback(nullptr);
}

} // namespace
} // namespace kzr
