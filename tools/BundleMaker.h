#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

class MemoryImage;

// One firmware image of a bundle to be made: its Intel HEX text and its descriptor texts.
struct BundleImageSource {
    std::string name;    // member name, e.g. "app.hex"
    std::string hexText; // the Intel HEX text
    std::string version;
    std::string device; // the bootloader identifier it is built for
    std::string ui;     // the sensor UIDs it supports, e.g. "04101000,06101002"
    std::string description;
    std::string startAddress = "0x0000";
    std::string endAddress = "0xFFFF";
};

// One update method: its name and the names of its images in update order.
struct BundleMethodSource {
    std::string name;
    std::vector<std::string> images;
};

// The Intel HEX text of a memory image, written by the tool's own writer.
std::string hexTextOf(MemoryImage &image);

// A plausible application image of `size` bytes from address 0 (a vector table, then code-like
// bytes), for demonstrations and tests.
std::string demoHexText(std::uint32_t size, std::uint32_t seed = 1);

// Why a text cannot go into a bundle as it stands, or nothing when it can. The bundle maker
// packs only what the tool's own reader gives back unchanged:
// - an image: Intel HEX text that the tool's HEX reader reads whole, up to its end-of-file
//   record, and that holds data;
// - an image name: not empty, no path separator ('/' or '\'), no '=' or line feed (a
//   descriptor line cannot hold them), not ending in ".qmd" or ".qum" (the reader would take
//   the member for a descriptor or an update method);
// - a method name: not empty, no path separator;
// - a descriptor text (version, device, UIDs): no '=' or line feed.
std::optional<std::string> hexImageFault(std::string_view hexText);
std::optional<std::string> imageNameFault(std::string_view name);
std::optional<std::string> methodNameFault(std::string_view name);
std::optional<std::string> descriptorTextFault(std::string_view text);

// A bundle's bytes made with the tool's own bundle writer: format version, every image (type
// "hex") with its descriptor, every method; scrambled when asked, as a ".qfu" file is stored.
// Nothing, with the writer's message on stdout, when it could not be made.
std::optional<std::vector<std::uint8_t>>
bundleArchive(const std::vector<BundleImageSource> &images,
              const std::vector<BundleMethodSource> &methods, bool scrambled);

// Writes bundleArchive to the path, scrambled for a path ending in ".qfu". False, with the
// writer's message or "cannot write <path>: <reason>" on stdout, when it could not be written.
bool makeBundle(const std::string &path, const std::vector<BundleImageSource> &images,
                const std::vector<BundleMethodSource> &methods);

} // namespace kzr
