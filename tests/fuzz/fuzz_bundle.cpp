// Opens arbitrary bytes as a firmware bundle, both as a plain archive and as a scrambled
// ".qfu" file, and reads its methods and images.
#include "sensor/bundle/FirmwareBundle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

class ScratchDir {
public:
    ScratchDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("kzr-fuzz-bundle-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const char *name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

// External, so the compiler keeps the loads that feed it.
extern "C" {
unsigned kzrFuzzBundleSink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const ScratchDir dir;
    for (const char *name : {"input.zip", "input.qfu"}) {
        const std::string path = dir.file(name);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
        }
        kzr::FirmwareBundle bundle;
        const std::int32_t result = bundle.open(path);
        if (result == kzr::bundleNotOpened) {
            check(kzr::bundleImages.empty() && kzr::bundleTexts.empty());
        }
        bundle.readTextMembers();
        bundle.readImages();
        // Touch every byte the lists hand out, so a dangling or short buffer shows.
        unsigned sum = 0;
        for (const auto &image : kzr::bundleImages) {
            for (std::uint64_t i = 0; i < image.size(); ++i) {
                sum += image.data()[i];
            }
        }
        for (const auto &text : kzr::bundleTexts) {
            for (const auto &line : text.lines) {
                sum += static_cast<unsigned>(line.size());
            }
        }
        kzrFuzzBundleSink += sum;
    }
    return 0;
}
