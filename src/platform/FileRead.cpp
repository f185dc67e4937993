#include "platform/FileRead.h"

#include <array>
#include <fstream>
#include <system_error>

namespace kzr {

namespace {

template <typename Bytes>
std::optional<Bytes> readWhole(const std::filesystem::path &path, std::uint64_t maxBytes) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > maxBytes)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Bytes bytes;
    // Sized once when the size is known: a growing buffer would hold up to twice the file.
    if (!ec)
        bytes.reserve(static_cast<std::size_t>(size));
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count > maxBytes - bytes.size())
            return std::nullopt;
        bytes.insert(bytes.end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }
    if (in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path &path,
                                                       std::uint64_t maxBytes) {
    return readWhole<std::vector<std::uint8_t>>(path, maxBytes);
}

std::optional<std::string> readFileText(const std::filesystem::path &path) {
    return readWhole<std::string>(path, std::numeric_limits<std::uint64_t>::max());
}

} // namespace kzr
