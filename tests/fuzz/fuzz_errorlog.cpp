// Loads arbitrary bytes as an error-log file and decodes them; then seals the same bytes with a
// valid magic, version and CRC so that the decoder also runs on arbitrary layouts and raw logs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "errorlog/Crc16Xmodem.h"
#include "errorlog/ErrorLog.h"
#include "platform/Diagnostics.h"

namespace {

// One scratch file per process, removed when the process exits.
struct ScratchFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("kzr-fuzz-errorlog-" + std::to_string(std::random_device{}()) + ".qel");
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path &scratchFile() {
    static const ScratchFile file;
    return file.path;
}

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Makes the header pass the check: magic, version 1 or 2, a terminator and its CRC.
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> image) {
    const std::string magic = "-QUARN ErrorLog-";
    std::copy(magic.begin(), magic.end(), image.begin());
    image[16] = 0;
    image[17] = (image[17] & 1) != 0 ? 1 : 2;
    const auto first = image.begin() + (image[17] == 1 ? 110 : 122);
    auto end = std::find(first, image.begin() + 254, 0xFF);
    if (end == image.begin() + 254)
        *--end = 0xFF;
    const auto t = static_cast<std::size_t>(end - image.begin());
    const std::uint16_t crc = kzr::crc16Xmodem({image.data(), t + 1});
    image[t + 1] = static_cast<std::uint8_t>(crc >> 8);
    image[t + 2] = static_cast<std::uint8_t>(crc & 0xFF);
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The decoder's diagnostic lines are noise here.
    kzr::Diagnostics::setHandler([](kzr::DiagnosticStream, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    {
        std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    kzr::ErrorLog log(1, (size & 1) != 0);
    int status = 1;
    const auto rows = log.loadFile(scratchFile().string(), status);
    require(status == 0 || status == -1 || status == -2);
    require(status == 0 || rows.empty());
    require(log.fileImage() == input);

    if (size < kzr::ErrorLog::headerSize)
        return 0;
    const std::vector<std::uint8_t> image = sealed(input);
    // Rows keep no texts: forming them is where an arbitrary display format meets the number text.
    for (const kzr::ErrorLogRecord &row : log.decodeEntries(image))
        require(row.valueText().size() <= 600 && row.name().size() <= 40);
    require(log.checkHeader() == 0);

    // Whatever layout a header gives, the writer makes a header that reads back.
    const std::vector<std::uint8_t> raw(image.begin() + kzr::ErrorLog::headerSize, image.end());
    log.buildImage(log.layout(), raw);
    require(log.readHeader() == 0);
    log.decode();
    return 0;
}
