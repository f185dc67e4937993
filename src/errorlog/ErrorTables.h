#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

// Error names (UTF-16) and units (UTF-8) by error number: position n - 1 belongs to error
// number n, 1 to 54. Event names (201 to 203) belong to the decoder, not to these tables.
// The names are views of literals, valid for the whole life of the process.
inline constexpr std::size_t errorNameCount = 54;
using ErrorNameTable = std::array<std::u16string_view, errorNameCount>;
using ErrorUnitTable = std::vector<std::string>;

// Table indices that name an error-name table; the three tables hold the same texts.
inline constexpr int errorNameTableCount = 3;

ErrorNameTable buildErrorNameTable();
ErrorUnitTable buildErrorUnitTable();

// The process-wide tables. The name tables are constant data; the unit table is built on first
// use and read-only afterwards (a reader that is itself process-wide must call errorUnitTable
// from its constructor, so that the table outlives it). Returns nullptr for a table index outside
// 0 to 2.
const ErrorNameTable *errorNameTable(int tableIndex);
const ErrorUnitTable &errorUnitTable();

} // namespace kzr
