/*
 * Resets a layout by assigning a freshly default-constructed one over it.
 */
#include "errorlog/LogLayout.h"

namespace kzr {

void LogLayout::clear() {
    *this = LogLayout{};
}

} // namespace kzr
