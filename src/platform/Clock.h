#pragma once

#include <cstdint>

namespace kzr {

// Milliseconds of a monotonic clock; wraps like a 32-bit tick count, so compare
// differences (now - start), never absolute values.
std::uint32_t tickCountMs();

// Sleeps the calling thread; values below 1 return at once.
void sleepMs(std::int32_t ms);

} // namespace kzr
