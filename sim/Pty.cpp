#include "sim/Pty.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <system_error>
#include <termios.h>

namespace kzr::sim {

namespace {

[[noreturn]] void fail(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

Pty::Pty() {
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_.valid())
        fail("posix_openpt");
    if (::grantpt(master_.get()) != 0)
        fail("grantpt");
    if (::unlockpt(master_.get()) != 0)
        fail("unlockpt");

    char name[128] = {};
    if (::ptsname_r(master_.get(), name, sizeof name) != 0)
        fail("ptsname_r");
    slavePath_ = name;

    slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave.valid())
        fail("open pty slave");

    // Raw from the start: with the default line discipline the pty itself would echo and
    // translate line ends before the tool has configured the device.
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&tio);
    if (::tcsetattr(slave.get(), TCSANOW, &tio) != 0)
        fail("tcsetattr");
}

void Pty::close() {
    slave.reset();
    master_.reset();
}

} // namespace kzr::sim
