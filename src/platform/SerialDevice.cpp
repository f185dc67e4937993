#include "platform/SerialDevice.h"

#include "platform/TermiosSettings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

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

// Asks the UART driver to hand over bytes at once instead of batching them; devices
// without the request (ptys, some USB adapters) simply keep their default.
void requestLowLatency(int fd) {
#ifdef __linux__
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
        (void)::ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)fd;
#endif
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

SerialDevice::~SerialDevice() {
    close();
}

bool SerialDevice::open(const std::string &path) {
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
    baud = readLineSettings(tio).baud;
    error = 0;
    return true;
}

bool SerialDevice::close() {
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

void SerialDevice::closeWakePipe() {
    for (int *p : {&wakeRead, &wakeWrite}) {
        if (*p >= 0)
            (void)::close(*p);
        *p = -1;
    }
}

bool SerialDevice::getSettings(LineSettings &out) const {
    termios tio{};
    if (!isOpen() || ::tcgetattr(fd, &tio) != 0)
        return false;
    out = readLineSettings(tio);
    return true;
}

bool SerialDevice::setSettings(const LineSettings &settings) {
    termios tio{};
    if (!isOpen() || ::tcgetattr(fd, &tio) != 0) {
        error = isOpen() ? errno : EBADF;
        return false;
    }
    if (!applyLineSettings(settings, tio)) {
        error = EINVAL;
        return false;
    }
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error = errno;
        return false;
    }
    baud = settings.baud;
    return true;
}

std::uint32_t SerialDevice::bytesQueued() const {
    int queued = 0;
    if (!isOpen() || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::uint32_t>(queued);
}

bool SerialDevice::discardInput() {
    if (!isOpen())
        return false;
    if (::tcflush(fd, TCIFLUSH) != 0) {
        error = errno;
        return false;
    }
    return true;
}

SerialDevice::WaitResult SerialDevice::waitForInput(std::int32_t timeoutMs) {
    if (!isOpen())
        return WaitResult::Failed;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs < 0 ? 0 : timeoutMs);
    if (ready < 0)
        return errno == EINTR ? WaitResult::Interrupted : WaitResult::Failed;
    if (ready == 0)
        return WaitResult::TimedOut;
    if (fds[1].revents & POLLIN) {
        std::uint8_t sink[64];
        while (::read(wakeRead, sink, sizeof sink) > 0) {
        }
        return WaitResult::Interrupted;
    }
    if (fds[0].revents & POLLIN)
        return WaitResult::Readable;
    return WaitResult::HungUp; // POLLHUP, POLLERR or POLLNVAL without input
}

void SerialDevice::interruptWait() {
    if (wakeWrite >= 0) {
        const std::uint8_t one = 1;
        (void)!::write(wakeWrite, &one, 1);
    }
}

size_t SerialDevice::readSome(std::uint8_t *dst, size_t n) {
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

size_t SerialDevice::write(const std::uint8_t *src, size_t n, std::int32_t timeoutMs) {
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
void SerialDevice::drainOutput(std::int32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::int32_t rate = baud > 0 ? baud : 9600;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return;
        // Ten bits per byte on the wire; at least 100 us so a stuck queue is not polled hot.
        const auto lineTime = std::chrono::microseconds(
            std::max<std::int64_t>(100, std::int64_t{queued} * 10'000'000 / rate));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(lineTime, deadline - now));
    }
}

} // namespace kzr
