#include "platform/FileWrite.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kzr {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The file that a write to path replaces: path itself, or the file its symbolic links name,
// followed link by link (a relative link counts from its own folder) to a name that is no link.
// That file need not exist yet. The links themselves are never written.
std::filesystem::path realTarget(const std::filesystem::path &path, std::error_code &ec) {
    constexpr int linksAtMost = 40; // the kernel's own bound: a loop ends here, not in a hang
    std::filesystem::path target = path;
    for (int followed = 0;; ++followed) {
        struct stat entry {};
        if (::lstat(target.c_str(), &entry) != 0) {
            if (errno != ENOENT)
                ec = lastError();
            return target; // not there yet: the file to make
        }
        if (!S_ISLNK(entry.st_mode))
            return target;
        if (followed == linksAtMost) {
            ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return target;
        }
        const std::filesystem::path named = std::filesystem::read_symlink(target, ec);
        if (ec)
            return target;
        target = named.is_absolute() ? named : target.parent_path() / named;
    }
}

// A name of its own in the target's folder; hidden, so a folder listing does not offer it.
std::filesystem::path temporaryBeside(const std::filesystem::path &target) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr std::size_t keptNameChars = 200; // the whole name stays below NAME_MAX
    const std::string name = target.filename().string().substr(0, keptNameChars);
    return target.parent_path() /
           ("." + name + ".kzr-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the folder's new entry last as well; a folder that cannot be synced changes nothing.
void syncFolder(const std::filesystem::path &folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// The temporary file while it is written; removed unless it was put in place.
class Temporary {
public:
    Temporary() = default;
    ~Temporary() {
        if (fd >= 0)
            ::close(fd);
        if (created && !placed)
            ::unlink(path.c_str());
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    // Creates a new file of this name; false (errno set) when it cannot, or it exists.
    bool create(std::filesystem::path name, mode_t mode) {
        path = std::move(name);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        created = fd >= 0;
        return created;
    }
    bool close() {
        const int closing = fd;
        fd = -1;
        return ::close(closing) == 0;
    }

    std::filesystem::path path;
    int fd = -1;
    bool created = false;
    bool placed = false;
};

} // namespace

FileWriteResult replaceFile(const std::filesystem::path &path, std::string_view bytes) {
    FileWriteResult result;
    std::error_code ec;
    const std::filesystem::path target = realTarget(path, ec);
    if (ec) {
        result.error = ec;
        return result;
    }

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        result.error = lastError();
        return result;
    }
    if (exists) {
        if (!S_ISREG(existing.st_mode)) {
            result.error =
                std::make_error_code(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory
                                                               : std::errc::invalid_argument);
            return result;
        }
        // No write bit at all: someone made it read-only, which the tool respects even where
        // the system would let it write.
        if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
            ::access(target.c_str(), W_OK) != 0) {
            result.error = std::make_error_code(std::errc::permission_denied);
            return result;
        }
    }

    // Owner-only while it is written over a file that may hold a secret; a new file is made as
    // any other.
    Temporary temporary;
    constexpr int attempts = 8; // names are random: a second clash is all but impossible
    for (int attempt = 0; attempt < attempts && !temporary.created; ++attempt) {
        if (!temporary.create(temporaryBeside(target), exists ? S_IRUSR | S_IWUSR : 0666) &&
            errno != EEXIST) {
            result.error = lastError();
            return result;
        }
    }
    if (!temporary.created) {
        result.error = std::make_error_code(std::errc::file_exists);
        return result;
    }
    result.started = true;

    if (exists) {
        struct stat made {};
        if (::fstat(temporary.fd, &made) != 0 ||
            ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
             ::fchown(temporary.fd, existing.st_uid, existing.st_gid) != 0) ||
            ::fchmod(temporary.fd, existing.st_mode & 07777) != 0) {
            result.error = lastError();
            return result;
        }
    }
    if (!writeAll(temporary.fd, bytes) || ::fsync(temporary.fd) != 0 || !temporary.close() ||
        ::rename(temporary.path.c_str(), target.c_str()) != 0) {
        result.error = lastError();
        return result;
    }
    temporary.placed = true;
    syncFolder(target.parent_path());
    return result;
}

void ignoreFileSizeSignal() {
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    (void)::sigaction(SIGXFSZ, &ignored, nullptr);
}

} // namespace kzr
