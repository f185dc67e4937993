#include "platform/FileRead.h"

#include <array>
#include <cerrno>
#include <fstream>

namespace kzr {

namespace {

// The reason the last failed call left in errno, or a plain I/O error when it left none.
std::error_code lastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

template <typename Bytes>
std::optional<Bytes> readWhole(const std::filesystem::path &path, std::uint64_t maxBytes,
                               std::error_code &error) {
    error.clear();
    if (std::filesystem::is_directory(path, error)) {
        // A folder opens as a stream on some systems and only its first read fails.
        error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = lastError();
        return std::nullopt;
    }
    Bytes bytes;
    // Sized once when the size is known: a growing buffer would hold up to twice the file.
    if (!sizeError)
        bytes.reserve(static_cast<std::size_t>(size));
    std::array<char, 65536> buffer{};
    while (in) {
        errno = 0;
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count > maxBytes - bytes.size()) {
            error = std::make_error_code(std::errc::file_too_large);
            return std::nullopt;
        }
        bytes.insert(bytes.end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (in.bad()) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return bytes;
}

} // namespace

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path &path,
                                                       std::uint64_t maxBytes) {
    std::error_code ignored;
    return readWhole<std::vector<std::uint8_t>>(path, maxBytes, ignored);
}

std::optional<std::string> readFileText(const std::filesystem::path &path) {
    std::error_code ignored;
    return readWhole<std::string>(path, std::numeric_limits<std::uint64_t>::max(), ignored);
}

std::optional<std::string> readFileText(const std::filesystem::path &path, std::uint64_t maxBytes,
                                        std::error_code &error) {
    return readWhole<std::string>(path, maxBytes, error);
}

} // namespace kzr
