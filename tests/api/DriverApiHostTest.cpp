// A host program of the driver interface: loads libkzrlink.so with dlopen, hands over a
// handle of its own module and exports the callbacks the library looks up in it.

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriverApi.h"
#include "PortMapping.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "sim/SimBus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// What the host's callbacks answer and what they were handed.
std::uint8_t hostComPort = 0;
std::int32_t hostReadTimeoutMs = -1;
std::vector<Bytes> messagesShown;

} // namespace

// The host's callbacks, found by name in this program's module.
extern "C" {

std::uint8_t dllCommonLibGetComPort() {
    return hostComPort;
}

std::int32_t dllCommonLibWriteToStatusLog() {
    ADD_FAILURE() << "the library never calls the status log";
    return 0;
}

std::int32_t dllUiGetMsgString(const std::uint8_t *message, char *text) {
    // The host is not told the data length; the first eight bytes are enough here.
    messagesShown.emplace_back(message, message + 8);
    std::strcpy(text, "seen");
    return 0;
}

std::int32_t dllUiGetReadTimeoutMs() {
    return hostReadTimeoutMs;
}

} // extern "C"

namespace {

// The interface's functions, looked up in the loaded library by their exported names.
struct DriverApi {
    void *library = nullptr;
    decltype(&dllDrvInit) init = nullptr;
    decltype(&dllDrvFree) free = nullptr;
    decltype(&dllDrvGetBitrate) getBitrate = nullptr;
    decltype(&dllDrvSetBitrate) setBitrate = nullptr;
    decltype(&dllDrvIsBitrateSupported) isBitrateSupported = nullptr;
    decltype(&dllDrvGenericRead) genericRead = nullptr;
    decltype(&dllDrvRead) read = nullptr;
    decltype(&dllDrvWrite) write = nullptr;
    decltype(&dllDrvSendCmd) sendCmd = nullptr;
    decltype(&dllDrvDataBytesToFloat) dataBytesToFloat = nullptr;
    decltype(&dllDrvFloatToDataBytes) floatToDataBytes = nullptr;
    decltype(&dllDrvDataBytesToInt) dataBytesToInt = nullptr;
    decltype(&dllDrvIntToDataBytes) intToDataBytes = nullptr;
    decltype(&dllDrvDataBytesToShort) dataBytesToShort = nullptr;
    decltype(&dllDrvShortToDataBytes) shortToDataBytes = nullptr;
    decltype(&dllDrvSetUserInterface) setUserInterface = nullptr;

    template <typename F> void bind(F &function, const char *name) {
        function = reinterpret_cast<F>(dlsym(library, name));
        if (function == nullptr)
            throw std::runtime_error(std::string("libkzrlink.so lacks ") + name);
    }

    DriverApi() {
        library = dlopen(KZRLINK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error(dlerror());
        bind(init, "_Z10dllDrvInitPP11HINSTANCE__");
        bind(free, "dllDrvFree");
        bind(getBitrate, "dllDrvGetBitrate");
        bind(setBitrate, "dllDrvSetBitrate");
        bind(isBitrateSupported, "dllDrvIsBitrateSupported");
        bind(genericRead, "dllDrvGenericRead");
        bind(read, "dllDrvRead");
        bind(write, "dllDrvWrite");
        bind(sendCmd, "dllDrvSendCmd");
        bind(dataBytesToFloat, "dllDrvDataBytesToFloat");
        bind(floatToDataBytes, "dllDrvFloatToDataBytes");
        bind(dataBytesToInt, "dllDrvDataBytesToInt");
        bind(intToDataBytes, "dllDrvIntToDataBytes");
        bind(dataBytesToShort, "dllDrvDataBytesToShort");
        bind(shortToDataBytes, "dllDrvShortToDataBytes");
        bind(setUserInterface, "_Z22dllDrvSetUserInterfacePP11HINSTANCE__");
    }
};

// One library for the whole program, as a host loads it once; never unloaded, since its
// process-wide driver lives to the end of the process.
DriverApi &api() {
    static DriverApi loaded;
    return loaded;
}

constexpr std::uint8_t sensorNode = 1;
constexpr std::uint32_t sensorUid = 0x12345678;
constexpr std::uint8_t busPort = 4;    // COM4: the simulated bus
constexpr std::uint8_t absentPort = 9; // COM9: a device that does not exist
// Pass time the host hands over. Well above the 100 ms default: the simulated sensor runs
// on a thread of its own and must answer within a pass also on a loaded test machine.
constexpr std::int32_t hostPassMs = 1000;

// A simulated sensor bus mapped to COM4 in the settings of a temporary working folder, which
// the library resolves COM numbers through; COM9, as every other COM number, names no device.
// The interface's state is process-wide, so every test ends with dllDrvFree.
class HostProgram : public testing::Test {
protected:
    void SetUp() override {
        bus.addSensor({sensorNode, sensorUid, 0x01020304});
        dir.write("config/settings.ini",
                  kzr::test::mapEveryPort("", dir.file("no-such-tty"), busPort, bus.slavePath()));
        previousDir = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        self = static_cast<HINSTANCE>(dlopen(nullptr, RTLD_NOW));
        ASSERT_NE(self, nullptr);
        hostComPort = busPort;
        hostReadTimeoutMs = hostPassMs;
        // The pass time is process-wide; dllDrvFree unbinds the message-text callback
        // again, so each test starts with the host's pass time and nothing bound.
        ASSERT_EQ(api().setUserInterface(&self), 1);
        ASSERT_EQ(api().free(), 0);
        messagesShown.clear();
    }

    void TearDown() override {
        api().free();
        std::filesystem::current_path(previousDir);
        dlclose(self);
    }

    // Reads raw bytes until count came or the deadline passed.
    Bytes genericReadAll(size_t count) {
        Bytes got(count);
        size_t n = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (n < count && std::chrono::steady_clock::now() < deadline)
            n += api().genericRead(got.data() + n, static_cast<std::uint32_t>(count - n));
        got.resize(n);
        return got;
    }

    // How long one framed read lasts when the node never answers: the echo counts as the
    // first frame, then a pass of the read time-out passes without one.
    milliseconds silentReadTime() {
        const std::uint8_t request = 1;
        EXPECT_EQ(api().write(77, 1, 1, &request), 0);
        std::uint8_t len = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(api().read(77, 1, &len, nullptr), -2);
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    }

    kzr::sim::SimBus bus;
    kzr::test::TempDir dir;
    std::filesystem::path previousDir;
    HINSTANCE self = nullptr;
};

TEST_F(HostProgram, TalksToASensorThroughTheFramedExports) {
    ASSERT_EQ(api().init(&self), 0);
    ASSERT_EQ(api().setUserInterface(&self), 1);

    const std::uint8_t readUid = 1;
    std::array<std::uint8_t, 5> uid{};
    EXPECT_EQ(api().sendCmd(sensorNode, 1, 1, &readUid, 5, uid.data(), 20), 0);
    EXPECT_EQ(uid, (std::array<std::uint8_t, 5>{0x01, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(api().dataBytesToInt(uid.data() + 1), static_cast<std::int32_t>(sensorUid));

    // Write and read apart: command 14 answers the firmware version.
    EXPECT_EQ(api().write(sensorNode, 14, 0, nullptr), 0);
    std::uint8_t len = 0;
    std::array<std::uint8_t, 98> data{};
    EXPECT_EQ(api().read(sensorNode, 14, &len, data.data()), 0);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));

    // The host's message-text callback saw each request and answer: command, then data.
    ASSERT_GE(messagesShown.size(), 4u);
    EXPECT_EQ(messagesShown[0], (Bytes{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(messagesShown.back(), (Bytes{14, 0x04, 0x03, 0x02, 0x01, 0, 0, 0}));
}

TEST_F(HostProgram, ReadsRawBytesFromItsPort) {
    ASSERT_EQ(api().init(&self), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(api().genericRead(&byte, 0), 0u);
    EXPECT_EQ(api().genericRead(nullptr, 4), 0u);

    bus.sendRaw({0x10, 0x20, 0x30});
    ASSERT_TRUE(bus.waitUntilIdle(milliseconds(2000)));
    // Fewer bytes than asked for: after at most one wait, the ones that came.
    const auto start = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 8> buffer{};
    const std::uint32_t first = api().genericRead(buffer.data(), 8);
    // One wait is 1000 ms; a second one would make it 2000 at least.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1900));
    ASSERT_GE(first, 1u);
    Bytes got(buffer.begin(), buffer.begin() + first);
    const Bytes rest = genericReadAll(3 - first);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, (Bytes{0x10, 0x20, 0x30}));

    const Bytes block{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bus.sendRaw(block);
    EXPECT_EQ(genericReadAll(block.size()), block);
}

TEST_F(HostProgram, SetsAndQueriesTheBitRate) {
    ASSERT_EQ(api().init(&self), 0);
    EXPECT_EQ(api().getBitrate(), 38400);
    EXPECT_EQ(api().isBitrateSupported(38400), 1);
    EXPECT_EQ(api().isBitrateSupported(9600), 0);
    EXPECT_EQ(api().setBitrate(9600), 0);
    EXPECT_EQ(api().getBitrate(), 38400) << "an unsupported rate changes nothing";
    EXPECT_EQ(api().setBitrate(38400), 0);
    EXPECT_EQ(api().getBitrate(), 38400);

    ASSERT_EQ(api().free(), 0);
    EXPECT_EQ(api().getBitrate(), 0);
    EXPECT_EQ(api().setBitrate(38400), 0);
}

TEST_F(HostProgram, InitOpensOnePortAtATime) {
    ASSERT_EQ(api().init(&self), 0);
    EXPECT_EQ(api().init(&self), -8);
    EXPECT_EQ(api().getBitrate(), 38400) << "the open port stays as it was";

    EXPECT_EQ(api().free(), 0);
    EXPECT_EQ(api().free(), 0);
    ASSERT_EQ(api().init(&self), 0);
    EXPECT_EQ(api().getBitrate(), 38400) << "a new port opened";
    const std::uint8_t readUid = 1;
    EXPECT_EQ(api().sendCmd(sensorNode, 1, 1, &readUid, 5, nullptr, 20), 0);
}

TEST_F(HostProgram, PortThatDoesNotOpenLeavesInitSucceedingWithoutAPort) {
    hostComPort = absentPort;
    ASSERT_EQ(api().init(&self), 0);
    EXPECT_EQ(api().getBitrate(), 0);
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(api().genericRead(buffer.data(), 4), 0u);
    const std::uint8_t readUid = 1;
    EXPECT_EQ(api().sendCmd(sensorNode, 1, 1, &readUid, 5, nullptr, 0), -3);
}

TEST_F(HostProgram, HostWithoutItsComPortCallbackGetsNoPort) {
    // libkzrlink.so's own module lacks every host callback.
    auto bare = static_cast<HINSTANCE>(api().library);
    ASSERT_EQ(api().init(&bare), 0);
    EXPECT_EQ(api().getBitrate(), 0);
    EXPECT_EQ(bus.requestCount(), 0u);
}

TEST_F(HostProgram, ExportsWithoutAPortFailCleanly) {
    // After dllDrvFree (as before the first dllDrvInit) there is no port to talk through.
    ASSERT_EQ(api().free(), 0);
    const std::uint8_t request = 1;
    std::uint8_t len = 9;
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(api().write(sensorNode, 1, 1, &request), -3);
    EXPECT_EQ(api().read(sensorNode, 1, &len, buffer.data()), -3);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(api().sendCmd(sensorNode, 1, 1, &request, 5, buffer.data(), 0), -3);
    EXPECT_EQ(api().genericRead(buffer.data(), 8), 0u);
    EXPECT_EQ(api().getBitrate(), 0);
}

TEST_F(HostProgram, NullPointersFromTheHostAreRefusedOrSkipped) {
    ASSERT_EQ(api().init(&self), 0);
    EXPECT_EQ(api().write(sensorNode, 1, 2, nullptr), -1) << "request data missing";
    EXPECT_EQ(api().sendCmd(sensorNode, 1, 1, nullptr, 5, nullptr, 0), -1);
    EXPECT_EQ(bus.requestCount(), 0u) << "nothing was sent";

    const std::uint8_t readUid = 1;
    EXPECT_EQ(api().write(sensorNode, 1, 1, &readUid), 0);
    EXPECT_EQ(api().read(sensorNode, 1, nullptr, nullptr), 0) << "answer taken, nothing copied";

    ASSERT_EQ(api().setUserInterface(&self), 1);
    EXPECT_EQ(api().setUserInterface(nullptr), 0);
    EXPECT_EQ(api().write(sensorNode, 1, 1, &readUid), 0);
    EXPECT_EQ(messagesShown.size(), 1u) << "without a module the callbacks stay bound";
    HINSTANCE none = nullptr;
    EXPECT_EQ(api().setUserInterface(&none), 1);
    EXPECT_EQ(api().write(sensorNode, 1, 1, &readUid), 0);
    EXPECT_EQ(messagesShown.size(), 1u) << "a null handle has no callbacks to bind";

    EXPECT_EQ(api().dataBytesToInt(nullptr), 0);
    EXPECT_EQ(api().dataBytesToShort(nullptr), 0);
    EXPECT_EQ(api().dataBytesToFloat(nullptr), 0.0f);
    EXPECT_EQ(api().intToDataBytes(nullptr, 5), 0);
    EXPECT_EQ(api().floatToDataBytes(nullptr, 1.0f), 0);
    EXPECT_EQ(api().shortToDataBytes(nullptr, 5), 0);
}

TEST_F(HostProgram, ReadTimeOutComesFromTheHostUnlessItHasNone) {
    ASSERT_EQ(api().init(&self), 0);
    // Not the driver's own default, so that keeping it differs from falling back to that.
    constexpr std::int32_t setBeforeMs = 300;
    hostReadTimeoutMs = setBeforeMs;
    ASSERT_EQ(api().setUserInterface(&self), 1);
    hostReadTimeoutMs = -1;
    EXPECT_EQ(api().setUserInterface(&self), 1);
    const milliseconds kept = silentReadTime();
    EXPECT_GE(kept, milliseconds(setBeforeMs)) << "-1 falls back to another time-out";
    // Far below the pass times set before and after, wide enough for a loaded machine.
    EXPECT_LT(kept, milliseconds(hostPassMs)) << "-1 keeps the time-out it had";

    hostReadTimeoutMs = hostPassMs + 200;
    EXPECT_EQ(api().setUserInterface(&self), 1);
    EXPECT_GE(silentReadTime(), milliseconds(hostPassMs + 200));
}

TEST(DriverApi, ConversionsUseLeastSignificantByteFirst) {
    struct IntCase {
        std::int32_t value;
        Bytes bytes;
    };
    for (const IntCase &c :
         {IntCase{258, {0x02, 0x01, 0x00, 0x00}}, IntCase{-2, {0xFE, 0xFF, 0xFF, 0xFF}},
          IntCase{0x12345678, {0x78, 0x56, 0x34, 0x12}}}) {
        std::array<std::uint8_t, 4> out{};
        EXPECT_EQ(api().intToDataBytes(out.data(), c.value), 1);
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.bytes) << c.value;
        EXPECT_EQ(api().dataBytesToInt(c.bytes.data()), c.value);
    }

    struct FloatCase {
        float value;
        Bytes bytes;
    };
    for (const FloatCase &c :
         {FloatCase{1.0f, {0x00, 0x00, 0x80, 0x3F}}, FloatCase{-1.5f, {0x00, 0x00, 0xC0, 0xBF}},
          FloatCase{0.1f, {0xCD, 0xCC, 0xCC, 0x3D}}}) {
        std::array<std::uint8_t, 4> out{};
        EXPECT_EQ(api().floatToDataBytes(out.data(), c.value), 1);
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.bytes) << c.value;
        EXPECT_EQ(api().dataBytesToFloat(c.bytes.data()), c.value);
    }

    struct ShortCase {
        std::int16_t value;
        Bytes bytes;
    };
    for (const ShortCase &c : {ShortCase{-2, {0xFE, 0xFF}}, ShortCase{258, {0x02, 0x01}},
                               ShortCase{-32768, {0x00, 0x80}}}) {
        std::array<std::uint8_t, 4> out{0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(api().shortToDataBytes(out.data(), c.value), 1);
        EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{c.bytes[0], c.bytes[1], 0xAA, 0xAA}))
            << c.value << ": two bytes written, no more";
        EXPECT_EQ(api().dataBytesToShort(c.bytes.data()), c.value);
    }
}

} // namespace
