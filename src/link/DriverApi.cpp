/*
 * Exported host functions built on one shared, lock-free state record. dllDrvInit binds host
 * callbacks and builds a ProtocolDriver of its own that owns a UartEventThreadDriver, keeping a
 * plain pointer to that port. Framed reads, writes and commands go through that driver, while raw
 * reads and bitrate calls use the port pointer directly. dllDrvFree destroys the driver, and a
 * later dllDrvInit builds a new one. Whenever the message-text callback or a driver changes, the
 * callback is pushed to both the process-wide driver and this one, and the number conversions
 * forward to ProtocolDriver's static helpers.
 */
#include "link/DriverApi.h"

#include <algorithm>
#include <array>
#include <memory>

#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"
#include "platform/Diagnostics.h"
#include "platform/HostModule.h"

namespace kzr {
namespace {

using GetComPortCallback = std::uint8_t (*)();
using ReadTimeoutCallback = std::int32_t (*)();

// The baud rates the interface accepts.
constexpr std::array<std::int32_t, 1> supportedBitrates{38400};
// One wait for input per dllDrvGenericRead call, not a wait per byte nor until len bytes have
// come.
constexpr std::int32_t genericReadWaitMs = 1000;

// State of the interface. Framed requests go through exportLink, a driver of its own on
// exportPort: the process-wide driver's port is opened only by the tool's own windows, so a
// host that has nothing but this interface could not otherwise reach a sensor.
struct ExportState {
    ProtocolDriver *exportDriver = nullptr;     // the process-wide driver, set by dllDrvInit
    std::unique_ptr<ProtocolDriver> exportLink; // owns exportPort
    // Non-owning view of the port inside exportLink. dllDrvFree nulls it before destroying
    // exportLink, so the raw-port functions find null rather than a destroyed object.
    UartEventThreadDriver *exportPort = nullptr;
    // Bound for the host and never called: the system fixes neither their use nor their
    // signatures.
    void *writeToStatusLog = nullptr;
    void *writeToMonitor = nullptr;
    GetComPortCallback getComPort = nullptr;
    ProtocolDriver::MessageTextCallback getMsgString = nullptr;
    ReadTimeoutCallback getReadTimeoutMs = nullptr;
};

// Function-local static built on first use and shared by every exported function without a lock.
ExportState &exportState() {
    static ExportState state;
    return state;
}

// Passes the same pointer to both drivers; a null pointer unbinds it, so monitor then returns
// early.
void bindMessageText(ExportState &s) {
    if (s.exportDriver != nullptr)
        s.exportDriver->setMessageTextCallback(s.getMsgString);
    if (s.exportLink)
        s.exportLink->setMessageTextCallback(s.getMsgString);
}

// Dereferences the handle pointer, so callers check it for null first.
HostModule moduleOf(HINSTANCE *handle) {
    return HostModule(static_cast<void *>(*handle));
}

} // namespace
} // namespace kzr

using kzr::exportState;
using kzr::ProtocolDriver;

// The callback look-ups and the instance pointer are renewed on every call, before the
// existing-link check. A second call therefore rebinds callbacks but keeps the old port and
// returns -8.
std::int32_t dllDrvInit(HINSTANCE *hostModule) {
    auto &s = exportState();
    s.exportDriver = &ProtocolDriver::instance();
    if (hostModule != nullptr) {
        const kzr::HostModule module = kzr::moduleOf(hostModule);
        s.writeToStatusLog = module.symbol("dllCommonLibWriteToStatusLog");
        s.writeToMonitor = module.symbol("dllCommonLibWriteToMonitor");
        s.getComPort = module.function<kzr::GetComPortCallback>("dllCommonLibGetComPort");
    }
    if (s.exportLink)
        return kzr::KZRPROG_ERROR_OPEN_HANDLE;

    auto port = std::make_unique<kzr::UartEventThreadDriver>();
    // Taken before ownership moves into the ProtocolDriver, and stays valid for as long as
    // exportLink lives.
    s.exportPort = port.get();
    s.exportLink = std::make_unique<ProtocolDriver>(std::move(port));
    // Gives the new driver a message callback that dllDrvSetUserInterface may have bound before
    // dllDrvInit.
    kzr::bindMessageText(s);
    // Without the host's COM number there is no port to open; the port object stays closed.
    if (s.getComPort != nullptr) {
        (void)s.exportPort->setPortNumber(s.getComPort());
        (void)s.exportPort->open();
        (void)s.exportPort->configure(38400, 0, 0, 8);
    }
    return kzr::KZRPROG_ERROR_OK;
}

std::int32_t dllDrvSetUserInterface(HINSTANCE *uiModule) {
    auto &s = exportState();
    // Stays negative when there is no module or callback, or when the callback gives a negative
    // value. readTimeoutMs is then left unchanged; for example, 250 is stored, while -1 keeps the
    // current value.
    std::int32_t timeoutMs = -1;
    if (uiModule != nullptr) {
        const kzr::HostModule module = kzr::moduleOf(uiModule);
        s.getMsgString = module.function<ProtocolDriver::MessageTextCallback>("dllUiGetMsgString");
        s.getReadTimeoutMs = module.function<kzr::ReadTimeoutCallback>("dllUiGetReadTimeoutMs");
        kzr::bindMessageText(s);
        if (s.getReadTimeoutMs != nullptr)
            timeoutMs = s.getReadTimeoutMs();
    }
    if (timeoutMs >= 0) {
        kzr::readTimeoutMs.store(timeoutMs);
    } else if (uiModule != nullptr) {
        kzr::Diagnostics::out("Timeout konnte nicht aus der INI-Datei gelesen werden.",
                              " Der Standardwert von ", kzr::readTimeoutMs.load(),
                              "ms wird weiter verwendet.");
    }
    return uiModule != nullptr ? 1 : 0;
}

// exportDriver is kept, so the bindMessageText call below also clears the process-wide driver's
// callback.
std::int32_t dllDrvFree() {
    auto &s = exportState();
    // The driver's destructor closes the port and joins its event thread.
    s.exportPort = nullptr;
    s.exportLink.reset();
    s.getMsgString = nullptr;
    kzr::bindMessageText(s);
    return kzr::KZRPROG_ERROR_OK;
}

std::int32_t dllDrvGetBitrate() {
    auto *port = exportState().exportPort;
    std::int32_t baud = 0;
    std::uint8_t stopBits = 0, parity = 0, byteSize = 0;
    if (port == nullptr || port->getConfiguration(baud, stopBits, parity, byteSize) != 0)
        return 0;
    return baud;
}

// Reads the current settings first so that stop bits, parity and byte size are kept. An
// unsupported rate, a missing port or a failed read leave the port as it was, and the result never
// tells.
std::int32_t dllDrvSetBitrate(std::int32_t baud) {
    auto *port = exportState().exportPort;
    std::int32_t current = 0;
    std::uint8_t stopBits = 0, parity = 0, byteSize = 0;
    if (dllDrvIsBitrateSupported(baud) == 1 && port != nullptr &&
        port->getConfiguration(current, stopBits, parity, byteSize) == 0)
        (void)port->configure(baud, stopBits, parity, byteSize);
    return 0;
}

std::int32_t dllDrvIsBitrateSupported(std::int32_t baud) {
    return std::ranges::find(kzr::supportedBitrates, baud) != kzr::supportedBitrates.end() ? 1 : 0;
}

// With fewer than len bytes buffered, it waits once for the receive signal and then takes what
// read gives. For example, len 10 with 4 buffered yields between 4 and 10 bytes, or 4 after the
// wait runs out.
std::uint32_t dllDrvGenericRead(std::uint8_t *buffer, std::uint32_t len) {
    auto *port = exportState().exportPort;
    if (port == nullptr || port->isStopped() || buffer == nullptr)
        return 0;
    if (port->bytesAvailable() < len) {
        port->rxEvent().reset();
        // Bytes that came between the look and the reset left no signal behind.
        if (port->bytesAvailable() < len)
            (void)port->rxEvent().wait(kzr::genericReadWaitMs);
    }
    return port->read(buffer, len);
}

std::int32_t dllDrvRead(std::uint8_t node, std::uint8_t command, std::uint8_t *len,
                        std::uint8_t *data) {
    auto &link = exportState().exportLink;
    std::uint8_t count = 0;
    // Without a link the count stays 0 and -3 is returned; *len is written on failure too.
    const std::int32_t status =
        link ? link->read(node, command, count, data) : kzr::KZRPROG_ERROR_MSG_MISMATCH;
    if (len != nullptr)
        *len = count;
    return status;
}

std::int32_t dllDrvWrite(std::uint8_t node, std::uint8_t command, std::uint8_t len,
                         const std::uint8_t *data) {
    auto &link = exportState().exportLink;
    if (!link)
        return kzr::KZRPROG_ERROR_MSG_MISMATCH;
    // A null buffer with a positive length is refused before anything is sent; lengths above the
    // driver's limit are refused inside write.
    if (data == nullptr && len > 0)
        return kzr::KZRPROG_ERROR_INIT;
    return link->write(node, command, len, data);
}

std::int32_t dllDrvSendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                           const std::uint8_t *txData, std::uint8_t rxLen, std::uint8_t *rxData,
                           std::uint16_t delayMs) {
    auto &link = exportState().exportLink;
    if (!link)
        return kzr::KZRPROG_ERROR_MSG_MISMATCH;
    if (txData == nullptr && txLen > 0)
        return kzr::KZRPROG_ERROR_INIT;
    return link->sendCmd(node, command, txLen, txData, rxLen, rxData, delayMs);
}

// These conversions read and write the bytes least significant first and treat a null pointer as
// shown in ProtocolDriver.
float dllDrvDataBytesToFloat(const std::uint8_t *bytes) {
    return ProtocolDriver::dataBytesToFloat(bytes);
}

std::int32_t dllDrvFloatToDataBytes(std::uint8_t *out, float value) {
    return ProtocolDriver::floatToDataBytes(out, value);
}

std::int32_t dllDrvDataBytesToInt(const std::uint8_t *bytes) {
    return ProtocolDriver::dataBytesToInt(bytes);
}

std::int32_t dllDrvIntToDataBytes(std::uint8_t *out, std::int32_t value) {
    return ProtocolDriver::intToDataBytes(out, value);
}

std::int16_t dllDrvDataBytesToShort(const std::uint8_t *bytes) {
    return ProtocolDriver::dataBytesToShort(bytes);
}

std::int32_t dllDrvShortToDataBytes(std::uint8_t *out, std::int16_t value) {
    return ProtocolDriver::shortToDataBytes(out, value);
}
