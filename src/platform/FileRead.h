#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kzr {

// Every byte of a file, or nothing when it does not open, a read fails (a folder, an I/O
// error) or it holds more than maxBytes: a file that is only partly read never passes for the
// whole. A regular file above the cap is refused before anything is read.
std::optional<std::vector<std::uint8_t>>
readFileBytes(const std::filesystem::path &path,
              std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

// The same as text.
std::optional<std::string> readFileText(const std::filesystem::path &path);

// The same as text, and why not when nothing comes back: is_a_directory for a folder (also
// through a link), file_too_large above the cap, else the system's reason for the open or read.
std::optional<std::string> readFileText(const std::filesystem::path &path, std::uint64_t maxBytes,
                                        std::error_code &error);

} // namespace kzr
