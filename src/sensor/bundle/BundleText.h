#pragma once

#include <string>
#include <vector>

namespace kzr {

// One update method of a firmware bundle: its name and the names of its images in update order.
struct BundleText {
    std::string name;               // member name without its extension, folder part included
    std::vector<std::string> lines; // empty lines included
};

} // namespace kzr
