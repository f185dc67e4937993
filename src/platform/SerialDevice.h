#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kzr {

// Line settings in the codes of a Windows DCB, which the serial port's callers use:
// stopBits 0 = one, 1 = one and a half (5 data bits only), 2 = two;
// parity 0 = none, 1 = odd, 2 = even, 3 = mark, 4 = space; byteSize 5 to 8.
struct LineSettings {
    std::int32_t baud = 0;
    std::uint8_t stopBits = 0;
    std::uint8_t parity = 0;
    std::uint8_t byteSize = 8;
};

// One open serial device of the operating system: raw mode, non-blocking, opened
// exclusively (an advisory lock that also holds for root, plus the tty's own exclusive
// mode). One thread may wait for input and read while another writes; open, close and
// the settings belong to one thread at a time.
class SerialDevice {
public:
    enum class WaitResult {
        Readable,    // input is waiting (or the device reports end of input)
        TimedOut,    // nothing happened within the time-out
        Interrupted, // interruptWait was called, or a signal arrived
        HungUp,      // the device went away or reports an error
        Failed,      // the wait itself failed, or no device is open
    };

    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;

    // Opens the device at path. On failure false, with the system's error code in
    // lastError() (EBUSY when another port object or program holds the device).
    bool open(const std::string &path);
    // Releases the device; false when the system reported an error while closing
    // (the handle is released all the same).
    bool close();
    bool isOpen() const { return fd >= 0; }
    int lastError() const { return error; }

    bool getSettings(LineSettings &out) const;
    // Applies all four settings or none; false for a value the device cannot take.
    bool setSettings(const LineSettings &settings);

    // Bytes waiting in the system's input queue (0 when unknown).
    std::uint32_t bytesQueued() const;
    // Drops everything the system has received for the device and not yet handed out, also
    // what it has not yet counted in bytesQueued. False when the system refused.
    bool discardInput();
    // Waits at most timeoutMs for input, a hang-up or interruptWait.
    WaitResult waitForInput(std::int32_t timeoutMs);
    // Ends a waitForInput on another thread at once (or the next one, if none runs).
    void interruptWait();
    // Takes up to n queued bytes without waiting; 0 when none are queued or the device
    // reports an error or end of input.
    size_t readSome(std::uint8_t *dst, size_t n);
    // Writes n bytes and waits until they have left the output queue, all within
    // timeoutMs. Returns the number of bytes the system accepted.
    size_t write(const std::uint8_t *src, size_t n, std::int32_t timeoutMs);

private:
    void drainOutput(std::int32_t timeoutMs) const;
    void closeWakePipe();

    int fd = -1;
    int wakeRead = -1; // self-pipe that ends a poll from another thread
    int wakeWrite = -1;
    std::int32_t baud = 0; // cached for the drain wait
    int error = 0;
};

} // namespace kzr
