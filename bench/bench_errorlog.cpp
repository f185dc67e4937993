// Error-log decoding of the largest layout the file header allows: 255 pages of 0xFFFF bytes
// (16 MiB of raw log), every slot used, display formats and error numbers as a sensor
// description file gives them. The 5-byte pattern gives about 3.3 million rows, the 8-byte
// patterns about 2.1 million.
//
//   bench_errorlog [benchmark flags]
//   bench_errorlog --decode-once=PATTERN   decodes once and prints the row count and the peak
//                                          heap of the decoding (also for heaptrack)
//
// The diagnostic line of every error goes to a /dev/null file while the benchmark runs, so the
// terminal's speed is not measured; releasing the rows after each decoding is not timed.
//
// Heap: this program counts every byte that operator new hands out and has not got back. The
// counter peakHeapMB is the most held at once during a decoding, everything in the process
// included (the held file image above all); peakPerImage divides it by the file image's size.
#include "errorlog/ErrorLog.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include "VariedLog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Bytes held on the heap now and at most since the last reset, as the allocator sized the blocks.
std::atomic<std::size_t> heapHeld{0};
std::atomic<std::size_t> heapPeak{0};

void noteAllocated(std::size_t bytes) {
    const std::size_t now = heapHeld.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void resetHeapPeak() {
    heapPeak.store(heapHeld.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

} // namespace

// The array, nothrow and sized forms of the library forward to these two. GCC takes the free()
// of a block inside a replaced operator delete for a mismatch; here it is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    noteAllocated(malloc_usable_size(block));
    return block;
}

void operator delete(void *block) noexcept {
    if (block == nullptr)
        return;
    heapHeld.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept {
    operator delete(block);
}
#pragma GCC diagnostic pop

namespace {

constexpr std::uint16_t pageSize = 0xFFFF;
constexpr std::uint8_t pageCount = 255;

// Sends std::cout to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout() : saved(std::cout.rdbuf()) {
        sink.open("/dev/null", std::ios::out | std::ios::binary);
        std::cout.rdbuf(&sink);
    }
    ~QuietStdout() {
        std::cout.flush();
        std::cout.rdbuf(saved);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;

private:
    std::filebuf sink;
    std::streambuf *saved;
};

kzr::ErrorLog largestLog(const std::string &pattern) {
    kzr::test::VariedLog varied(pattern, pageSize, pageCount, 7, true);
    kzr::ErrorLog log(1, true);
    log.buildImage(varied.layout, varied.rawLog(false));
    return log;
}

constexpr double imageSize = kzr::ErrorLog::headerSize + double{pageSize} * pageCount;

void BM_DecodeLargestLayout(benchmark::State &state, const std::string &pattern) {
    kzr::ErrorLog log = largestLog(pattern);
    const QuietStdout quiet;
    std::size_t rows = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        resetHeapPeak();
        std::vector<kzr::ErrorLogRecord> decoded = log.decode();
        rows = decoded.size();
        benchmark::DoNotOptimize(decoded.data());
        // The window keeps the rows until the next log; their release is not decoding.
        state.PauseTiming();
        peak = std::max(peak, heapPeak.load(std::memory_order_relaxed));
        decoded = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peakHeapMB"] = static_cast<double>(peak) / 1e6;
    state.counters["peakPerImage"] = static_cast<double>(peak) / imageSize;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pageSize * pageCount);
}
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, ETTVVXXX, std::string("ETTVVXXX"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, EEEETTVV, std::string("EEEETTVV"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, EEEEVVVV, std::string("EEEEVVVV"))
    ->Unit(benchmark::kMillisecond);

// The texts of every row as the error list asks for them: rows keep no text, so forming them is
// part of showing a log, not of decoding it.
void BM_RowTextsOfLargestLayout(benchmark::State &state, const std::string &pattern) {
    kzr::ErrorLog log = largestLog(pattern);
    std::vector<kzr::ErrorLogRecord> decoded;
    {
        const QuietStdout quiet;
        decoded = log.decode();
    }
    for (auto _ : state) {
        std::size_t units = 0;
        for (const kzr::ErrorLogRecord &row : decoded)
            units += row.name().size() + row.valueText().size();
        benchmark::DoNotOptimize(units);
    }
    state.counters["rows"] = static_cast<double>(decoded.size());
}
BENCHMARK_CAPTURE(BM_RowTextsOfLargestLayout, ETTVVXXX, std::string("ETTVVXXX"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RowTextsOfLargestLayout, EEEEVVVV, std::string("EEEEVVVV"))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    constexpr std::string_view once = "--decode-once=";
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, once.size()) == once) {
            kzr::ErrorLog log = largestLog(std::string(arg.substr(once.size())));
            std::size_t rows = 0;
            resetHeapPeak();
            {
                const QuietStdout quiet;
                rows = log.decode().size();
            }
            const double peak = static_cast<double>(heapPeak.load(std::memory_order_relaxed));
            std::printf("%zu rows; peak heap during the decoding %.1f MB, %.2f times the %.1f MB "
                        "file image\n",
                        rows, peak / 1e6, peak / imageSize, imageSize / 1e6);
            return 0;
        }
        rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
