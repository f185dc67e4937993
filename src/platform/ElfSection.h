#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kzr {

// The first bytes of a named section of an ELF file (32 or 64 bit, either byte order), at most
// maxBytes of them; the first section of that name counts. Nothing when the file does not open,
// is not ELF, has no such section, the section occupies no file space, or any offset, size or
// count in the headers reaches past the end of the file. Reads only the headers, the section
// name table and the section, never the whole file.
std::optional<std::vector<std::byte>> readElfSection(const std::filesystem::path &file,
                                                     std::string_view name, std::uint64_t maxBytes);

} // namespace kzr
