// A harness with deliberate undefined behaviour: the fuzz build must stop at it, or a fuzzer's
// finding of the kind would only print a line and the run would count as clean.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    volatile int largest = INT_MAX; // kept from the optimiser, which would fold the overflow
    const int overflowed = largest + static_cast<int>(data[0] | 1);
    std::fprintf(stderr, "went on after undefined behaviour (%d)\n", overflowed);
    return 0;
}
