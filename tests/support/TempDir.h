#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzr::test {

// A fresh folder of its own under the system's temporary folder (mkdtemp, so two runs of the
// suite at once never meet), removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return root; }
    // The full path of a name below the folder; nothing is created.
    std::string file(std::string_view name) const;
    // Writes text into a file below the folder, creating folders on the way; its full path.
    std::string write(const std::string &relative, const std::string &text) const;

private:
    std::string root;
};

// Whole-file helpers for tests; the writers throw std::runtime_error when the file could not be
// written, so a test never goes on with a fixture that is not there.
void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
void writeText(const std::string &path, std::string_view text);
// Every byte of the file; empty when it does not open.
std::vector<std::uint8_t> readBytes(const std::string &path);
// The same as text.
std::string readText(const std::string &path);

} // namespace kzr::test
