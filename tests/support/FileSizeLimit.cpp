/*
 * Lowers the soft file size limit for the object's lifetime, and ignores SIGXFSZ so an oversized
 * write fails instead of ending the process.
 */
#include "FileSizeLimit.h"

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace kzr::test {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("getrlimit(RLIMIT_FSIZE) failed");
    previousSoft = limit.rlim_cur;
    // The signal is ignored before the limit drops, so no write can raise it in between. The old
    // action comes back if setrlimit refuses, as it does above the hard limit.
    previousAction = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::signal(SIGXFSZ, previousAction);
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
    }
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previousSoft);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousAction);
}

} // namespace kzr::test
