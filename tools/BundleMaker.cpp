/*
 * Builds firmware bundles and the texts that go into them. demoHexText fills a memory image with
 * generated bytes, and hexTextOf turns an image into Intel HEX text. The *Fault functions each
 * return a refusal sentence or nothing, so a caller can check every text before packing.
 * bundleArchive hands images and methods to a FirmwareBundle writer in memory, and makeBundle
 * stores the result through replaceFile, scrambled according to the path.
 */
#include "BundleMaker.h"

#include "platform/Diagnostics.h"
#include "platform/FileWrite.h"
#include "sensor/bundle/FirmwareBundle.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace kzr {

std::string hexTextOf(MemoryImage &image) {
    std::ostringstream out;
    // The writer gets an empty name and the image's own start address, and writes into the string
    // stream rather than a file.
    IntelHex hex(std::string(), &image, static_cast<std::int32_t>(image.startAddress()));
    hex.write(out, -1);
    return out.str();
}

std::string demoHexText(std::uint32_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // Unsigned arithmetic wraps modulo 2^32: the seed is mixed once, then each step of the linear
    // congruential recurrence gives a byte from the state's top 8 bits. The state advances during
    // the first 64 bytes too, so byte 64 comes after 65 steps.
    std::uint32_t state = seed * 2654435761u + 1;
    // Below index 64, every fourth byte is 0x0C and the rest hold their index: 0x0C, 0x01, 0x02,
    // 0x03, 0x0C, 0x05.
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

std::optional<std::string> hexImageFault(std::string_view hexText) {
    if (hexText.empty())
        return "the file is empty";
    // readBuffer takes a 32-bit length, so a longer text is refused before the cast could cut it.
    if (hexText.size() > std::numeric_limits<std::uint32_t>::max())
        return "the HEX text is larger than 4 GiB";
    MemoryImage image;
    IntelHex reader(std::string(), &image, 0);
    try {
        // A return of 0 is taken to mean the text ended without an end-of-file record.
        if (reader.readBuffer(hexText.data(), static_cast<std::uint32_t>(hexText.size())) == 0)
            return "the HEX text ends without an end-of-file record";
    } catch (const IntelHexError &) {
        // The reader stops right after the line whose checksum fails, but does not name it.
        const auto before = hexText.substr(0, std::max<std::uint32_t>(reader.position(), 1) - 1);
        const auto line = std::count(before.begin(), before.end(), '\n') + 1;
        return "IntelHex: line " + std::to_string(line) + " fails its checksum";
    } catch (const std::invalid_argument &error) {
        // The reader's own message becomes the fault.
        return error.what();
    } catch (const std::out_of_range &error) {
        return error.what();
    }
    // A text that reads cleanly but yields no bytes is refused too.
    if (image.empty())
        return "the HEX text holds no data";
    return std::nullopt;
}

namespace {

bool holdsAnyOf(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

} // namespace

// Checks run in order and the first failing one is reported.
std::optional<std::string> imageNameFault(std::string_view name) {
    if (name.empty())
        return "an image name may not be empty";
    if (holdsAnyOf(name, "/\\"))
        return "an image name may not hold a path separator ('/' or '\\')";
    if (holdsAnyOf(name, "=\n"))
        return "an image name may not hold '=' or a line feed (a descriptor line cannot)";
    // A member's extension is its name from the last '.' on.
    if (name.ends_with(".qmd"))
        return "an image name may not end in .qmd (the reader takes such a member for a "
               "descriptor)";
    if (name.ends_with(".qum"))
        return "an image name may not end in .qum (the reader takes such a member for an "
               "update method)";
    return std::nullopt;
}

std::optional<std::string> methodNameFault(std::string_view name) {
    if (name.empty())
        return "a method name may not be empty";
    if (holdsAnyOf(name, "/\\"))
        return "a method name may not hold a path separator ('/' or '\\')";
    return std::nullopt;
}

std::optional<std::string> descriptorTextFault(std::string_view text) {
    // A descriptor line is split at its last '=' and lines at each line feed.
    if (holdsAnyOf(text, "=\n"))
        return "a descriptor text may not hold '=' or a line feed (a descriptor line cannot)";
    return std::nullopt;
}

// Each image is packed with type "hex" and location "flash", carrying its HEX text as given rather
// than decoded bytes. Methods are added after all images, and any failing writer step ends with
// nothing.
std::optional<std::vector<std::uint8_t>>
bundleArchive(const std::vector<BundleImageSource> &images,
              const std::vector<BundleMethodSource> &methods, bool scrambled) {
    FirmwareBundle writer;
    if (!writer.beginWrite())
        return std::nullopt;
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
            return std::nullopt;
    if (!writer.finishInMemory(scrambled))
        return std::nullopt;
    return writer.finishedArchive();
}

bool makeBundle(const std::string &path, const std::vector<BundleImageSource> &images,
                const std::vector<BundleMethodSource> &methods) {
    // Whether to scramble follows from the path alone.
    const auto archive = bundleArchive(images, methods, bundlePathIsScrambled(path));
    if (!archive)
        return false;
    // A failed write is reported with the system error's message.
    if (const FileWriteResult written = replaceFile(path, *archive); !written) {
        Diagnostics::out("cannot write ", path, ": ", written.error.message());
        return false;
    }
    return true;
}

} // namespace kzr
