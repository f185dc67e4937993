// Feeds arbitrary text to the Intel HEX reader. Malformed text must end in one of the
// reader's documented exceptions, never in a crash or a read past the text; text that
// parses must survive write -> read with every address unchanged.
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

void checkRoundTrip(kzr::MemoryImage &image) {
    if (image.empty() || image.highest() < image.lowest() || image.size() > 4096) {
        return;
    }
    std::ostringstream out;
    kzr::IntelHex writer(std::string(), &image, static_cast<std::int32_t>(image.startAddress()));
    writer.write(out, -1);
    const std::string text = out.str();

    kzr::MemoryImage back;
    kzr::IntelHex reader(text.data(), text.size(), &back, 0);
    const std::size_t span = image.size() + 1;
    std::vector<std::uint8_t> expected(span), actual(span);
    image.read(expected.data(), static_cast<std::uint32_t>(span), image.lowest());
    back.read(actual.data(), static_cast<std::uint32_t>(span), image.lowest());
    if (expected != actual || back.lowest() != image.lowest() ||
        back.highest() != image.highest()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    kzr::MemoryImage image;
    try {
        kzr::IntelHex hex(reinterpret_cast<const char *>(data), size, &image, 0);
    } catch (const kzr::IntelHexError &) {
        return 0;
    } catch (const std::invalid_argument &) {
        return 0;
    } catch (const std::out_of_range &) {
        return 0;
    }
    checkRoundTrip(image);
    return 0;
}
