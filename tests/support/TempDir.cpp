/*
 * Provides a test's own temporary folder and whole-file helpers. The constructor makes a unique
 * folder with mkdtemp and keeps its path. file and write build paths below that folder, and the
 * destructor removes the whole tree. The free functions read or write a whole file in binary mode;
 * readText goes through readBytes and writeText through writeBytes.
 */
#include "TempDir.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

namespace kzr::test {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to be a writable buffer,
    // which std::string::data gives since C++17.
    std::string pattern = (std::filesystem::temp_directory_path() / "kzr-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    root = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when the tree cannot be removed.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::string TempDir::file(std::string_view name) const {
    return (std::filesystem::path(root) / name).string();
}

std::string TempDir::write(const std::string &relative, const std::string &text) const {
    const auto file = std::filesystem::path(root) / relative;
    // Creating the parent folders first lets a name like a/app.hex be written without the caller
    // making folder a.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // good() is false after a failed open as well as after a failed write, so both cases throw.
    if (!out.good())
        throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string &path, std::string_view text) {
    writeBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator takes bytes unformatted, so no whitespace is skipped; a stream that
    // failed to open yields an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string &path) {
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kzr::test
