#pragma once

#include <array>

namespace kzr {

// The UID texts of the three sensor families, in list order; the model's UID lists are built
// from them. Family 2 keeps its error-log pages with the page-state scheme 1.
inline constexpr std::array<const char *, 8> family1Uids{"0x04101000", "0x04101001", "0x04101002",
                                                         "0x04101003", "0x04101004", "0x04101005",
                                                         "0x04101006", "0x04101007"};
inline constexpr std::array<const char *, 2> family2Uids{"0x06101000", "0x06101001"};
inline constexpr std::array<const char *, 1> family3Uids{"0x06101002"};

} // namespace kzr
