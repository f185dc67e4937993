#include "BundleMaker.h"

#include "sensor/bundle/FirmwareBundle.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <filesystem>
#include <sstream>

namespace kzr {

std::string hexTextOf(MemoryImage &image) {
    std::ostringstream out;
    IntelHex hex(std::string(), &image, static_cast<std::int32_t>(image.startAddress()));
    hex.write(out, -1);
    return out.str();
}

std::string demoHexText(std::uint32_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Reset and interrupt vectors first, then code; no byte is the erased value everywhere.
        bytes[i] = i < 64 ? static_cast<std::uint8_t>(i % 4 == 0 ? 0x0C : i)
                          : static_cast<std::uint8_t>(state >> 24);
    }
    MemoryImage image;
    image.write(bytes.data(), size, 0);
    return hexTextOf(image);
}

bool makeBundle(const std::string &path, const std::vector<BundleImageSource> &images,
                const std::vector<BundleMethodSource> &methods) {
    FirmwareBundle writer;
    if (!writer.beginWrite())
        return false;
    for (const BundleImageSource &source : images) {
        BundleImage image;
        image.name = source.name;
        image.type = "hex";
        image.description = source.description;
        image.location = "flash";
        image.startaddress = source.startAddress;
        image.endaddress = source.endAddress;
        image.version = source.version;
        image.device = source.device;
        image.ui = source.ui;
        image.setBytes(std::vector<std::uint8_t>(source.hexText.begin(), source.hexText.end()));
        writer.addImage(image);
    }
    for (const BundleMethodSource &method : methods)
        if (!writer.addTextMember(BundleText{method.name, method.images}))
            return false;
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    return writer.finish(target.filename().string(), folder, bundlePathIsScrambled(path));
}

} // namespace kzr
