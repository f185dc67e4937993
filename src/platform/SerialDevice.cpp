#include "platform/SerialDevice.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace kzr {

namespace {

constexpr std::array<std::pair<int32_t, speed_t>, 31> kBaudRates{{
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}, {0, B0},
}};

bool toSpeed(int32_t baud, speed_t& out)
{
    for (const auto& [rate, code] : kBaudRates) {
        if (rate == baud && rate != 0) {
            out = code;
            return true;
        }
    }
    return false;
}

int32_t fromSpeed(speed_t code)
{
    for (const auto& [rate, c] : kBaudRates) {
        if (c == code)
            return rate;
    }
    return 0;
}

// Asks the UART driver to hand over bytes at once instead of batching them; devices
// without the request (ptys, some USB adapters) simply keep their default.
void requestLowLatency(int fd)
{
#ifdef __linux__
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)fd;
#endif
}

int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SerialDevice::~SerialDevice()
{
    close();
}

bool SerialDevice::open(const std::string& path)
{
    if (isOpen()) {
        error = EBUSY;
        return false;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        error = errno;
        return false;
    }
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
    for (int p : pipeFds) {
        (void)::fcntl(p, F_SETFL, O_NONBLOCK);
        (void)::fcntl(p, F_SETFD, FD_CLOEXEC);
    }

    const int candidate = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (candidate < 0) {
        error = errno;
        closeWakePipe();
        return false;
    }
    auto fail = [&](int code) {
        (void)::close(candidate);
        closeWakePipe();
        error = code;
        return false;
    };

    termios tio{};
    if (::tcgetattr(candidate, &tio) != 0)
        return fail(errno); // not a terminal device
    // TIOCEXCL keeps other openers out but not root; the lock keeps out every other port
    // object that plays by the same rule, whoever runs it.
    if (::flock(candidate, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (::ioctl(candidate, TIOCEXCL) != 0)
        return fail(errno);

    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(candidate, TCSANOW, &tio) != 0) {
        const int code = errno;
        (void)::ioctl(candidate, TIOCNXCL);
        return fail(code);
    }
    requestLowLatency(candidate);

    fd = candidate;
    baud = fromSpeed(::cfgetospeed(&tio));
    error = 0;
    return true;
}

bool SerialDevice::close()
{
    if (!isOpen())
        return true;
    // Leave the tty shareable again: a pty keeps its exclusive mode while its master lives.
    (void)::ioctl(fd, TIOCNXCL);
    const bool closed = ::close(fd) == 0;
    if (!closed)
        error = errno;
    fd = -1;
    closeWakePipe();
    return closed;
}

void SerialDevice::closeWakePipe()
{
    for (int* p : {&wakeRead, &wakeWrite}) {
        if (*p >= 0)
            (void)::close(*p);
        *p = -1;
    }
}

bool SerialDevice::getSettings(LineSettings& out) const
{
    termios tio{};
    if (!isOpen() || ::tcgetattr(fd, &tio) != 0)
        return false;
    out.baud = fromSpeed(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
    case CS5: out.byteSize = 5; break;
    case CS6: out.byteSize = 6; break;
    case CS7: out.byteSize = 7; break;
    default: out.byteSize = 8; break;
    }
    if (tio.c_cflag & CSTOPB)
        out.stopBits = out.byteSize == 5 ? 1 : 2;
    else
        out.stopBits = 0;
    if (!(tio.c_cflag & PARENB)) {
        out.parity = 0;
    } else {
        const bool odd = (tio.c_cflag & PARODD) != 0;
#ifdef CMSPAR
        if (tio.c_cflag & CMSPAR) {
            out.parity = odd ? 3 : 4;
            return true;
        }
#endif
        out.parity = odd ? 1 : 2;
    }
    return true;
}

bool SerialDevice::setSettings(const LineSettings& settings)
{
    termios tio{};
    if (!isOpen() || ::tcgetattr(fd, &tio) != 0) {
        error = isOpen() ? errno : EBADF;
        return false;
    }
    speed_t speed{};
    tcflag_t size{};
    switch (settings.byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: error = EINVAL; return false;
    }
    const bool stopValid = settings.stopBits == 0 || settings.stopBits == 2 ||
                           (settings.stopBits == 1 && settings.byteSize == 5);
    if (!toSpeed(settings.baud, speed) || !stopValid || settings.parity > 4) {
        error = EINVAL;
        return false;
    }
    tcflag_t parity = 0;
    switch (settings.parity) {
    case 1: parity = PARENB | PARODD; break;
    case 2: parity = PARENB; break;
#ifdef CMSPAR
    case 3: parity = PARENB | PARODD | CMSPAR; break;
    case 4: parity = PARENB | CMSPAR; break;
#else
    case 3:
    case 4: error = EINVAL; return false;
#endif
    default: break;
    }
    tcflag_t cleared = CSIZE | CSTOPB | PARENB | PARODD;
#ifdef CMSPAR
    cleared |= CMSPAR;
#endif
    tio.c_cflag = (tio.c_cflag & ~cleared) | size | parity | (settings.stopBits != 0 ? CSTOPB : 0);
    tio.c_iflag &= ~(INPCK | ISTRIP);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = errno;
        return false;
    }
    baud = settings.baud;
    return true;
}

uint32_t SerialDevice::bytesQueued() const
{
    int queued = 0;
    if (!isOpen() || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<uint32_t>(queued);
}

SerialDevice::WaitResult SerialDevice::waitForInput(int32_t timeoutMs)
{
    if (!isOpen())
        return WaitResult::Failed;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0)
        return errno == EINTR ? WaitResult::Interrupted : WaitResult::Failed;
    if (ready == 0)
        return WaitResult::TimedOut;
    if (fds[1].revents & POLLIN) {
        uint8_t sink[64];
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
        return WaitResult::Interrupted;
    }
    if (fds[0].revents & POLLIN)
        return WaitResult::Readable;
    return WaitResult::HungUp; // POLLHUP, POLLERR or POLLNVAL without input
}

void SerialDevice::interruptWait()
{
    if (wakeWrite >= 0) {
        const uint8_t one = 1;
        (void)!::write(wakeWrite, &one, 1);
    }
}

size_t SerialDevice::readSome(uint8_t* dst, size_t n)
{
    if (!isOpen() || dst == nullptr || n == 0)
        return 0;
    for (;;) {
        const ssize_t got = ::read(fd, dst, n);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        return 0; // EAGAIN, end of input after a hang-up, or EIO of a vanished device
    }
}

size_t SerialDevice::write(const uint8_t* src, size_t n, int32_t timeoutMs)
{
    if (!isOpen() || src == nullptr)
        return 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::write(fd, src + done, n - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN)
            return done; // the device failed or went away
        pollfd out{fd, POLLOUT, 0};
        const int left = remainingMs(deadline);
        if (left == 0 || ::poll(&out, 1, left) <= 0 || (out.revents & (POLLERR | POLLHUP)))
            return done;
    }
    drainOutput(remainingMs(deadline));
    return done;
}

// Waits until the output queue is empty or the time is up. tcdrain has no time-out, so
// the queue is watched and the wait is sized to the bytes still queued at the line's speed.
void SerialDevice::drainOutput(int32_t timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const int32_t rate = baud > 0 ? baud : 9600;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        // Ten bits per byte on the wire; at least 100 us so a stuck queue is not polled hot.
        const auto lineTime = std::chrono::microseconds(
            std::max<int64_t>(100, int64_t{queued} * 10'000'000 / rate));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            lineTime, deadline - now));
    }
}

} // namespace kzr
