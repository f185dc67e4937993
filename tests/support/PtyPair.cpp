/*
 * Opens a pseudo-terminal pair and keeps only the master descriptor, in raw mode, along with the
 * slave's path for the code under test to open. send writes every byte, retrying on EINTR and
 * EAGAIN. receive collects up to count bytes until the deadline, and hangUp closes the master.
 */
#include "PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kzr::test {

PtyPair::PtyPair() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw std::system_error(errno, std::generic_category(), "posix_openpt");
    termios tio{};
    // errno is saved before close can change it, and the master is closed so the throw leaves no
    // descriptor open.
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::tcgetattr(master, &tio) != 0) {
        const int code = errno;
        ::close(master);
        throw std::system_error(code, std::generic_category(), "pty setup");
    }
    ::cfmakeraw(&tio);
    (void)::tcsetattr(master, TCSANOW, &tio);
    path = ::ptsname(master);
}

PtyPair::~PtyPair() {
    hangUp();
}

void PtyPair::send(const std::vector<std::uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(master, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno != EINTR && errno != EAGAIN)
            throw std::system_error(errno, std::generic_category(), "pty write");
        if (put > 0)
            done += static_cast<size_t>(put);
    }
}

std::vector<std::uint8_t> PtyPair::receive(size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd in{master, POLLIN, 0};
        // A poll timeout, a poll error or a read of 0 or less ends the loop, and the caller gets
        // whatever came.
        if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buf[256];
        const ssize_t n = ::read(master, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPair::hangUp() {
    // Resetting to -1 makes a second call do nothing, such as the destructor's call after an
    // explicit hangUp.
    if (master >= 0)
        ::close(master);
    master = -1;
}

} // namespace kzr::test
