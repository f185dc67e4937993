#include "sensor/bundle/FirmwareBundle.h"

// One class, one source file per topic: what reader and writer share here, the reader in
// FirmwareBundleReader.cpp, the writer (used by the tools and tests) in
// FirmwareBundleWriter.cpp.

#include <zip.h>

namespace kzr {

std::vector<BundleImage> bundleImages;
std::vector<BundleText> bundleTexts;
std::int32_t bundleVersion = 0;

bool bundlePathIsScrambled(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t from = dot == std::string_view::npos ? 0 : dot + 1;
    return path.substr(from, 3) == "qfu";
}

std::string bundleFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void FirmwareBundle::ArchiveCloser::operator()(zip *opened) const noexcept {
    zip_discard(opened);
}

void FirmwareBundle::SourceReleaser::operator()(zip_source *source) const noexcept {
    zip_source_free(source);
}

FirmwareBundle::FirmwareBundle() : FirmwareBundle(Limits{}) {}

FirmwareBundle::FirmwareBundle(const Limits &caps) : limits(caps) {}

FirmwareBundle::~FirmwareBundle() = default;

void FirmwareBundle::scramble(std::int32_t key) {
    const auto keyByte = static_cast<std::uint8_t>(key & 0xFF);
    for (std::uint8_t &byte : archive) {
        byte ^= keyByte;
    }
}

} // namespace kzr
