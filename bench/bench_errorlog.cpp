// Error-log decoding of the largest layout the file header allows: 255 pages of 0xFFFF bytes
// (16 MiB of raw log), every slot used, display formats and error numbers as a sensor
// description file gives them. The 5-byte pattern gives about 3.3 million rows, the 8-byte
// patterns about 2.1 million.
//
//   bench_errorlog [benchmark flags]
//   bench_errorlog --decode-once=PATTERN   decodes once and prints the row count (for measuring
//                                          peak memory with /usr/bin/time -v or heaptrack)
//
// The diagnostic line of every error goes to a /dev/null file while the benchmark runs, so the
// terminal's speed is not measured; releasing the rows after each decoding is not timed.
#include "errorlog/ErrorLog.h"

#include <benchmark/benchmark.h>

#include "VariedLog.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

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

void BM_DecodeLargestLayout(benchmark::State &state, const std::string &pattern) {
    kzr::ErrorLog log = largestLog(pattern);
    const QuietStdout quiet;
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<kzr::ErrorLogRecord> decoded = log.decode();
        rows = decoded.size();
        benchmark::DoNotOptimize(decoded.data());
        // The window keeps the rows until the next log; their release is not decoding.
        state.PauseTiming();
        decoded = {};
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pageSize * pageCount);
}
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, ETTVVXXX, std::string("ETTVVXXX"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, EEEETTVV, std::string("EEEETTVV"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLargestLayout, EEEEVVVV, std::string("EEEEVVVV"))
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
            {
                const QuietStdout quiet;
                rows = log.decode().size();
            }
            std::cout << rows << " rows\n";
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
