#pragma once

// The driver interface of libkzrlink.so for host programs: sixteen functions through which a
// host uses the device link without the tool's windows.
//
// Calling order: dllDrvInit first; dllDrvSetUserInterface at any time; then the others;
// dllDrvFree last. After dllDrvFree, dllDrvInit may start again. The functions hold no lock:
// a host calls them from one thread at a time.
//
// Module handles: a host passes a pointer to a handle it got from dlopen for one of its own
// modules (dlopen(nullptr, ...) for the program itself). The library looks the host's
// callbacks up in that module by these names, each optional, so the host defines them
// extern "C" and exports them (a program links with -rdynamic). One callback a line, its
// signature, then what it is for:
//
// clang-format off
//   std::uint8_t dllCommonLibGetComPort();                                    the COM number dllDrvInit opens; without it, no port
//   dllCommonLibWriteToStatusLog                                              any signature: bound by dllDrvInit, never called
//   dllCommonLibWriteToMonitor                                                any signature: bound by dllDrvInit, never called
//   std::int32_t dllUiGetMsgString(const std::uint8_t *message, char *text);  each request sent and answer read: message [command][data...], text of 512 bytes; result unused
//   std::int32_t dllUiGetReadTimeoutMs();                                     ms per receive pass, asked by dllDrvSetUserInterface; < 0 keeps the current
// clang-format on
//
// COM numbers resolve as the tool's do: the [ports] section of "config/settings.ini" in the
// working folder, else the n-th serial device of the system.
//
// dllDrvInit and dllDrvSetUserInterface are C++ functions: look them up as
// "_Z10dllDrvInitPP11HINSTANCE__" and "_Z22dllDrvSetUserInterfacePP11HINSTANCE__". The other
// fourteen have C names.

#include <cstdint>

#define KZRLINK_API __attribute__((visibility("default")))

// The handle of a host module, as the host got it from dlopen.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__ *;

// Binds the host's callbacks from *hostModule and opens the interface's own port on the COM
// number that dllCommonLibGetComPort gives, at 38400 baud, 8 data bits, no parity, one stop
// bit. 0, also when the port did not open (dllDrvGetBitrate then gives 0); -8 when the port
// object exists already (the look-ups happen all the same). A host without
// dllCommonLibGetComPort gets no port.
KZRLINK_API std::int32_t dllDrvInit(HINSTANCE *hostModule);

// Binds dllUiGetMsgString and takes the read time-out of dllUiGetReadTimeoutMs from
// *uiModule. 1 when a module was given, else 0.
KZRLINK_API std::int32_t dllDrvSetUserInterface(HINSTANCE *uiModule);

extern "C" {

// Closes and destroys the port; unbinds dllUiGetMsgString. Always 0.
KZRLINK_API std::int32_t dllDrvFree();

// The baud rate of the open port; 0 without one.
KZRLINK_API std::int32_t dllDrvGetBitrate();
// Sets a supported baud rate on the port, keeping stop bits, parity and byte size. Always 0.
KZRLINK_API std::int32_t dllDrvSetBitrate(std::int32_t baud);
// 1 for a supported rate (38400), else 0.
KZRLINK_API std::int32_t dllDrvIsBitrateSupported(std::int32_t baud);

// Takes len raw bytes from the port: at once when they are buffered, else after waiting at
// most 1000 ms for input, as many as there are then. The count taken; 0 without an open port
// or a buffer.
KZRLINK_API std::uint32_t dllDrvGenericRead(std::uint8_t *buffer, std::uint32_t len);

// Framed requests on the interface's port, with the device link's status values
// (0 OK, -1 request data missing, nothing sent, -2 time-out, -3 message mismatch or no port,
// -4 data mismatch). dllDrvRead writes at most 98 bytes into data and their count into *len.
// dllDrvWrite and dllDrvSendCmd first drop what the port has received and nobody has taken
// (a late answer to an earlier request); a host that wants those bytes takes them with
// dllDrvGenericRead before. A line without echo works as one with echo.
KZRLINK_API std::int32_t dllDrvRead(std::uint8_t node, std::uint8_t command, std::uint8_t *len,
                                    std::uint8_t *data);
KZRLINK_API std::int32_t dllDrvWrite(std::uint8_t node, std::uint8_t command, std::uint8_t len,
                                     const std::uint8_t *data);
KZRLINK_API std::int32_t dllDrvSendCmd(std::uint8_t node, std::uint8_t command, std::uint8_t txLen,
                                       const std::uint8_t *txData, std::uint8_t rxLen,
                                       std::uint8_t *rxData, std::uint16_t delayMs);

// Numbers in the byte order of sensor data, least significant byte first. A null source reads
// as 0; the writers give 1, or 0 for a null destination.
KZRLINK_API float dllDrvDataBytesToFloat(const std::uint8_t *bytes);
KZRLINK_API std::int32_t dllDrvFloatToDataBytes(std::uint8_t *out, float value);
KZRLINK_API std::int32_t dllDrvDataBytesToInt(const std::uint8_t *bytes);
KZRLINK_API std::int32_t dllDrvIntToDataBytes(std::uint8_t *out, std::int32_t value);
KZRLINK_API std::int16_t dllDrvDataBytesToShort(const std::uint8_t *bytes);
KZRLINK_API std::int32_t dllDrvShortToDataBytes(std::uint8_t *out, std::int16_t value);

} // extern "C"
