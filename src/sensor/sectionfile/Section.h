#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzr {

// One bracketed section of a section file.
struct Section {
    std::string name;            // the 4 characters after the header's '[', in the header's case
    bool valid = true;           // false when a body line lacks '=' or the "SubNumber" check fails
    std::int32_t headerLine = 0; // index of the header in SectionFile::lines()
    std::vector<std::string> keys;
    std::vector<std::string> values; // one per key, same order
};

} // namespace kzr
