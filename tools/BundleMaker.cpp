#include "BundleMaker.h"

#include "sensor/FirmwareBundle.h"
#include "sensor/IntelHex.h"
#include "sensor/MemoryImage.h"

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

bool makeBundle(const std::string &path, const std::vector<BundleImageSpec> &images,
                const std::vector<BundleMethodSpec> &methods) {
    FirmwareBundle writer;
    if (!writer.beginWrite())
        return false;
    for (const BundleImageSpec &spec : images) {
        BundleImage image;
        image.name = spec.name;
        image.type = "hex";
        image.description = spec.description;
        image.location = "flash";
        image.startaddress = spec.startAddress;
        image.endaddress = spec.endAddress;
        image.version = spec.version;
        image.device = spec.device;
        image.ui = spec.ui;
        image.setBytes(std::vector<std::uint8_t>(spec.hexText.begin(), spec.hexText.end()));
        writer.addImage(image);
    }
    for (const BundleMethodSpec &method : methods)
        if (!writer.addTextMember(BundleText{method.name, method.images}))
            return false;
    const std::filesystem::path target(path);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    return writer.finish(target.filename().string(), folder, bundlePathIsScrambled(path));
}

} // namespace kzr
