// Every single-byte change, deletion and insertion of real answer frames goes through
// sendCmd; none may come back as a good answer with other data than the sensor sent.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakePort.h"
#include "link/ProtocolDriver.h"
#include "sim/FrameEncoder.h"

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Exchange {
    const char *label;
    std::uint8_t node;
    std::uint8_t command;
    Bytes request; // data
    Bytes answer;  // data
};

const Exchange exchanges[] = {
    {"Uid", 1, 1, {0x01}, {0x01, 0x78, 0x56, 0x34, 0x12}},
    // Address, count and data full of bytes that need an escape.
    {"MemoryRead", 3, 2, {0x1B, 0x02, 0x04}, {0x1B, 0x02, 0x04, 0x03, 0x1B, 0x02, 0xFF}},
    // No request data: only the length guards the answer.
    {"FirmwareVersion", 27, 14, {}, {0x04, 0x03, 0x02, 0x01}},
};

enum class Damage { Change, Delete, Insert };

struct CorruptionCase {
    const Exchange *exchange;
    Damage damage;
};

std::string caseName(const CorruptionCase &c) {
    static const char *const names[] = {"Change", "Delete", "Insert"};
    return std::string(c.exchange->label) + names[static_cast<int>(c.damage)];
}

void PrintTo(const CorruptionCase &c, std::ostream *os) {
    *os << caseName(c);
}

// Every damaged form of the wire frame.
std::vector<Bytes> damagedFrames(const Bytes &wire, Damage damage) {
    std::vector<Bytes> out;
    switch (damage) {
    case Damage::Change:
        for (size_t i = 0; i < wire.size(); ++i) {
            for (int v = 0; v < 256; ++v) {
                if (v == wire[i])
                    continue;
                Bytes d = wire;
                d[i] = static_cast<std::uint8_t>(v);
                out.push_back(std::move(d));
            }
        }
        break;
    case Damage::Delete:
        for (size_t i = 0; i < wire.size(); ++i) {
            Bytes d = wire;
            d.erase(d.begin() + static_cast<long>(i));
            out.push_back(std::move(d));
        }
        break;
    case Damage::Insert:
        for (size_t i = 0; i <= wire.size(); ++i) {
            for (int v = 0; v < 256; ++v) {
                Bytes d = wire;
                d.insert(d.begin() + static_cast<long>(i), static_cast<std::uint8_t>(v));
                out.push_back(std::move(d));
            }
        }
        break;
    }
    return out;
}

std::string hex(const Bytes &bytes) {
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

class CorruptedAnswer : public testing::TestWithParam<CorruptionCase> {
protected:
    // All bytes of echo and answer are in the buffer before the read starts, and a pass
    // drains the buffer before it looks at the clock: ending every pass as soon as the
    // buffer is drained (a pass time below zero) changes no outcome, it only skips the
    // waits for bytes that never come.
    void SetUp() override { savedTimeout = readTimeoutMs.exchange(-1); }
    void TearDown() override { readTimeoutMs.store(savedTimeout); }

    std::int32_t savedTimeout = 100;
};

TEST_P(CorruptedAnswer, IsNeverTakenForAnotherGoodAnswer) {
    const Exchange &ex = *GetParam().exchange;
    Bytes payload(ex.answer.size() + 2);
    payload[0] = ex.node;
    payload[1] = ex.command;
    std::copy(ex.answer.begin(), ex.answer.end(), payload.begin() + 2);
    const Bytes wire = sim::encodeFrame(payload);

    size_t total = 0, acceptedSame = 0;
    std::vector<std::string> acceptedOther;
    for (const Bytes &damaged : damagedFrames(wire, GetParam().damage)) {
        auto owned = std::make_unique<test::FakePort>();
        test::FakePort &port = *owned;
        ProtocolDriver driver(std::move(owned));
        port.setPortNumber(1);
        port.open();
        port.setWaitsEndWhenLineIsDone(true);
        port.setResponder([&](const Bytes &request) {
            return std::vector<test::Delivery>{{{}, request}, {{}, damaged}};
        });
        Bytes rx(ex.answer.size(), 0xEE);
        const DriverStatus status =
            driver.sendCmd(ex.node, ex.command, static_cast<std::uint8_t>(ex.request.size()),
                           ex.request.empty() ? nullptr : ex.request.data(),
                           static_cast<std::uint8_t>(rx.size()), rx.data(), 0);
        ++total;
        if (status != KZRPROG_ERROR_OK)
            continue;
        if (rx == ex.answer)
            ++acceptedSame;
        else
            acceptedOther.push_back(hex(damaged) + "-> " + hex(rx));
    }
    std::printf("%s: %zu damaged frames, %zu accepted with the sent data, %zu with other data\n",
                caseName(GetParam()).c_str(), total, acceptedSame, acceptedOther.size());
    RecordProperty("damaged", static_cast<int>(total));
    RecordProperty("acceptedSameData", static_cast<int>(acceptedSame));
    RecordProperty("acceptedOtherData", static_cast<int>(acceptedOther.size()));
    for (const auto &line : acceptedOther)
        ADD_FAILURE() << "accepted: " << line;
}

std::vector<CorruptionCase> allCases() {
    std::vector<CorruptionCase> cases;
    for (const Exchange &ex : exchanges)
        for (Damage d : {Damage::Change, Damage::Delete, Damage::Insert})
            cases.push_back({&ex, d});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, CorruptedAnswer, testing::ValuesIn(allCases()),
                         [](const auto &row) { return caseName(row.param); });

} // namespace
} // namespace kzr
