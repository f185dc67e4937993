// Loading firmware bundles as the update sequence does (open, methods, images): a realistic
// bundle of a few MiB, and two archives made to exhaust memory:
//   overlap: 0.5 MB, 4,001 central-directory entries that all name one deflated member of
//            60 MiB (ratio just under the ratio cap), as ".qum" methods and ".qmd" descriptors;
//   spread:  five distinct such members, two methods and three images, 300 MiB in all: no
//            overlap, so only the cap over all passes of one open bounds them.
//
//   bench_bundle [benchmark flags]
//   bench_bundle --write-samples=DIR   writes realistic.qfu, overlap.zip and spread.zip
//   bench_bundle --load=PATH           loads one bundle once and prints what it holds (for
//                                      measuring peak memory with /usr/bin/time -v or heaptrack)
#include "sensor/bundle/FirmwareBundle.h"

#include <benchmark/benchmark.h>

#include "TempDir.h"
#include "ZipCraft.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kzr::test::ZipCraft;

constexpr std::size_t bigMember = 60u << 20;

// Intel HEX text of `bytes` random bytes in 16-byte records, as a real image looks.
std::string hexImage(std::size_t bytes, unsigned seed) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::mt19937 random(seed);
    std::string text;
    text.reserve(bytes / 16 * 45 + 64);
    for (std::size_t address = 0; address < bytes; address += 16) {
        if (address % 0x10000 == 0) {
            const auto bank = static_cast<unsigned>(address >> 16);
            const unsigned sum = (0x100 - ((2 + 4 + (bank >> 8) + (bank & 0xFF)) & 0xFF)) & 0xFF;
            text += ":02000004";
            for (unsigned byte : {bank >> 8, bank & 0xFFU, sum}) {
                text += digits[byte >> 4];
                text += digits[byte & 0xF];
            }
            text += "\r\n";
        }
        unsigned sum = 16 + static_cast<unsigned>(((address >> 8) & 0xFF) + (address & 0xFF));
        text += ":10";
        for (unsigned byte : {static_cast<unsigned>((address >> 8) & 0xFF),
                              static_cast<unsigned>(address & 0xFF), 0U}) {
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = random() & 0xFF;
            sum += byte;
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
        }
        const unsigned check = (0x100 - (sum & 0xFF)) & 0xFF;
        text += digits[check >> 4];
        text += digits[check & 0xF];
        text += "\r\n";
    }
    return text + ":00000001FF\r\n";
}

kzr::BundleImage image(const std::string &name, const std::string &text) {
    kzr::BundleImage result;
    result.name = name;
    result.type = "hex";
    result.version = "2.4.1";
    result.device = "KZRBL-A";
    result.ui = "06101002 06101003";
    result.setBytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    return result;
}

// Three Intel HEX images (0.7, 2.9 and 1.4 MB of text, 2.5 MB deflated) and two methods,
// written by our own writer.
void writeRealistic(const std::filesystem::path &folder) {
    kzr::FirmwareBundle writer;
    writer.beginWrite();
    writer.addImage(image("boot", hexImage(256u << 10, 1)));
    writer.addImage(image("app", hexImage(1u << 20, 2)));
    writer.addImage(image("params", hexImage(512u << 10, 3)));
    writer.addTextMember({"full", {"boot", "app", "params"}});
    writer.addTextMember({"app only", {"app"}});
    writer.finish("realistic.qfu", folder.string(), true);
}

// 60 MiB that deflate to just over 1/256 of their size: zeros with a random byte every 1000.
std::string lowRatioText(unsigned seed) {
    std::string text(bigMember, '\0');
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < text.size(); i += 1000) {
        text[i] = static_cast<char>(random());
    }
    return text;
}

ZipCraft::Bytes overlapArchive() {
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    const std::size_t payload = craft.add("payload.bin", lowRatioText(1), true);
    for (int i = 0; i < 2000; ++i) {
        craft.alias(payload, "m" + std::to_string(i) + ".qum");
        craft.alias(payload, "d" + std::to_string(i) + ".qmd");
    }
    return craft.bytes();
}

ZipCraft::Bytes spreadArchive() {
    ZipCraft craft;
    craft.add("version.qmd", "version=2");
    craft.add("first.qum", lowRatioText(11), true);
    craft.add("second.qum", lowRatioText(12), true);
    for (unsigned i = 0; i < 3; ++i) {
        const std::string name = "image" + std::to_string(i);
        craft.add(name, lowRatioText(20 + i), true);
        craft.add(name + ".qmd", "type=bin");
    }
    return craft.bytes();
}

void writeBytes(const std::filesystem::path &path, const ZipCraft::Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t load(kzr::FirmwareBundle &bundle, const std::string &path) {
    const std::int32_t result = bundle.open(path);
    if (result >= 0 && result <= kzr::supportedBundleVersion && bundle.readTextMembers()) {
        bundle.readImages();
    }
    std::uint64_t held = 0;
    for (const auto &entry : kzr::bundleImages) {
        held += entry.size();
    }
    for (const auto &text : kzr::bundleTexts) {
        for (const auto &line : text.lines) {
            held += line.size();
        }
    }
    return held;
}

// The samples, written once into the program's own temporary folder.
const kzr::test::TempDir &samples() {
    static const kzr::test::TempDir dir;
    static const bool written = [] {
        writeRealistic(dir.path());
        writeBytes(std::filesystem::path(dir.path()) / "overlap.zip", overlapArchive());
        writeBytes(std::filesystem::path(dir.path()) / "spread.zip", spreadArchive());
        return true;
    }();
    (void)written;
    return dir;
}

void BM_LoadBundle(benchmark::State &state, const char *name) {
    const std::string path = samples().file(name);
    for (auto _ : state) {
        kzr::FirmwareBundle bundle;
        benchmark::DoNotOptimize(load(bundle, path));
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK_CAPTURE(BM_LoadBundle, realistic, "realistic.qfu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadBundle, overlap, "overlap.zip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadBundle, spread, "spread.zip")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    constexpr std::string_view writeOption = "--write-samples=";
    constexpr std::string_view loadOption = "--load=";
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, writeOption.size()) == writeOption) {
            const std::filesystem::path folder(arg.substr(writeOption.size()));
            writeRealistic(folder);
            writeBytes(folder / "overlap.zip", overlapArchive());
            writeBytes(folder / "spread.zip", spreadArchive());
            return 0;
        }
        if (arg.substr(0, loadOption.size()) == loadOption) {
            kzr::FirmwareBundle bundle;
            const std::uint64_t held = load(bundle, std::string(arg.substr(loadOption.size())));
            std::cout << kzr::bundleTexts.size() << " methods, " << kzr::bundleImages.size()
                      << " images, " << held << " bytes held, " << bundle.skippedMembers().size()
                      << " members skipped\n";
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
