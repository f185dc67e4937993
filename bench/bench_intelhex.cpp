// Intel HEX reading and writing on an 8 MiB image: 16-byte data records in ascending
// order, an extended linear address record for each 64 KiB bank, and a 512-byte gap
// after every 16 KiB of data. Also a text whose every record is its own run.
//
//   bench_intelhex [benchmark flags]
//   bench_intelhex --write-sample=PATH [--many-runs]   writes the generated text and exits
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <benchmark/benchmark.h>

#include "TempDir.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Eight MiB of data, which at 16 bytes a record makes 524,288 data records in the sample text.
constexpr std::size_t dataBytes = 8u << 20;

// Writes one record as ':' then count, address, type, data and checksum, each byte as two
// upper-case hex digits, followed by CR LF.
void appendRecord(std::string &text, std::uint16_t address, std::uint8_t type,
                  const std::uint8_t *data, std::uint8_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    auto put = [&](std::uint8_t byte) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    };
    // The checksum runs over the count, both address bytes, the type and then the data. For the
    // end record, count 0, address 0 and type 1 sum to 1, and 0x100 - 1 gives 0xFF, as in
    // ":00000001FF".
    auto sum = static_cast<unsigned>(count + (address >> 8) + (address & 0xFF) + type);
    text.push_back(':');
    put(count);
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (std::uint8_t i = 0; i < count; ++i) {
        put(data[i]);
        sum += data[i];
    }
    // The cast turns 0x100 into 0x00 when the low byte of the sum is zero.
    put(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    text += "\r\n";
}

// dataPerGap bytes of data, then gap bytes skipped, until dataBytes are placed.
std::string makeHex(std::size_t dataPerGap, std::size_t gap, std::size_t total) {
    std::string text;
    // Each 16-byte record takes 45 characters: 1 + 2 + 4 + 2 + 32 + 2 checksum + 2 CR LF.
    text.reserve(total / 16 * 45 + 4096);
    // The seed is fixed, so every call with the same arguments yields the same text.
    std::uint32_t state = 12345;
    std::uint32_t address = 0;
    // No address shifted right by 16 can equal this value, so the first pass always emits a type
    // 04 record, here for bank 0.
    std::uint32_t bank = 0xFFFFFFFF;
    for (std::size_t placed = 0; placed < total; placed += 16) {
        if ((address >> 16) != bank) {
            bank = address >> 16;
            // The upper 16 bits of the address go high byte first. Data records carry only the
            // lower 16 bits.
            const std::uint8_t value[2] = {static_cast<std::uint8_t>(bank >> 8),
                                           static_cast<std::uint8_t>(bank)};
            appendRecord(text, 0, 0x04, value, 2);
        }
        std::uint8_t data[16];
        for (auto &byte : data) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        appendRecord(text, static_cast<std::uint16_t>(address), 0x00, data, 16);
        address += 16;
        // The gap is skipped after every dataPerGap placed bytes. With 16 and 16 (manyRunsText),
        // each record stands alone: 1 MiB / 16 = 65,536 runs. With 16,384 and 512, addresses stay
        // multiples of 16, so no record crosses a 64 KiB bank.
        if ((placed + 16) % dataPerGap == 0) {
            address += static_cast<std::uint32_t>(gap);
        }
    }
    text += ":00000001FF\r\n";
    return text;
}

const std::string &sampleText() {
    // This static is built on first use and shared by all benchmarks and by --write-sample.
    static const std::string text = makeHex(16 * 1024, 512, dataBytes);
    return text;
}

const std::string &manyRunsText() {
    static const std::string text = makeHex(16, 16, 1u << 20);
    return text;
}

// A file in the program's own temporary folder, removed when it ends.
std::filesystem::path scratch(const char *name) {
    // One temporary folder holds every scratch file and lives until the program exits.
    static const kzr::test::TempDir dir;
    return std::filesystem::path(dir.path()) / name;
}

void parse(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        kzr::MemoryImage image;
        // The constructor alone reads the buffer into the image, and BM_WriteFile relies on this
        // too.
        kzr::IntelHex hex(text.data(), text.size(), &image, 0);
        benchmark::DoNotOptimize(image.endAddress());
    }
    // Throughput counts characters of hex text, not data bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadBuffer(benchmark::State &state) {
    parse(state, sampleText());
}
BENCHMARK(BM_ReadBuffer)->Unit(benchmark::kMillisecond);

// 65536 separate runs: the lookup must not walk every run for every byte.
void BM_ReadBufferManyRuns(benchmark::State &state) {
    parse(state, manyRunsText());
}
BENCHMARK(BM_ReadBufferManyRuns)->Unit(benchmark::kMillisecond);

void BM_WriteFile(benchmark::State &state) {
    const std::string &text = sampleText();
    kzr::MemoryImage image;
    // The image is filled once, before the loop, so only writing is timed.
    kzr::IntelHex(text.data(), text.size(), &image, 0);
    const auto path = scratch("kzr_bench_intelhex_write.hex");
    for (auto _ : state) {
        kzr::IntelHex hex(path.string(), &image, static_cast<std::int32_t>(image.startAddress()));
        benchmark::DoNotOptimize(hex.writeFile(-1));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

// File to file, the same job as "srec_cat in.hex -intel -o out.hex -intel".
void BM_ConvertFile(benchmark::State &state) {
    const auto in = scratch("kzr_bench_intelhex_in.hex");
    const auto out = scratch("kzr_bench_intelhex_out.hex");
    {
        std::ofstream file(in, std::ios::binary);
        file << sampleText();
    }
    for (auto _ : state) {
        kzr::MemoryImage image;
        // A fresh image in each iteration means both reading and writing are timed.
        kzr::IntelHex(in.string(), &image, 0).readFile();
        kzr::IntelHex writer(out.string(), &image, static_cast<std::int32_t>(image.startAddress()));
        benchmark::DoNotOptimize(writer.writeFile(-1));
    }
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}
BENCHMARK(BM_ConvertFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    constexpr std::string_view option = "--write-sample=";
    std::string samplePath;
    bool manyRuns = false;
    std::vector<char *> rest;
    // The loop starts at 0, so argv[0] stays first in rest, where benchmark::Initialize expects
    // the program name.
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, option.size()) == option) {
            samplePath = arg.substr(option.size());
        } else if (arg == "--many-runs") {
            manyRuns = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!samplePath.empty()) {
        std::ofstream file(samplePath, std::ios::binary);
        file << (manyRuns ? manyRunsText() : sampleText());
        // A file that could not be opened also leaves the stream failed, so it is reported here
        // too.
        if (!file.flush()) {
            std::cerr << "cannot write " << samplePath << '\n';
            return 1;
        }
        return 0;
    }
    int count = static_cast<int>(rest.size());
    // Initialize removes the flags it knows and lowers count, so anything left is unrecognized.
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
