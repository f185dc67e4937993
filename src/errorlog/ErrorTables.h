#pragma once

#include <string>
#include <vector>

namespace kzr {

// Error names (UTF-16) and units (UTF-8) by error number: position n - 1 belongs to error
// number n, 1 to 54. Event names (201 to 203) belong to the decoder, not to these tables.
using ErrorNameTable = std::vector<std::u16string>;
using ErrorUnitTable = std::vector<std::string>;

// Table indices that name an error-name table; the three tables hold the same texts.
inline constexpr int errorNameTableCount = 3;

ErrorNameTable buildErrorNameTable();
ErrorUnitTable buildErrorUnitTable();

// The process-wide tables, built on first use and read-only afterwards. A reader that is
// itself process-wide must call these from its constructor, so that the tables outlive it.
// Returns nullptr for a table index outside 0 to 2.
const ErrorNameTable *errorNameTable(int tableIndex);
const ErrorUnitTable &errorUnitTable();

} // namespace kzr
