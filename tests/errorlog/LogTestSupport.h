#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "errorlog/LogLayout.h"

namespace kzr::test {

using Bytes = std::vector<std::uint8_t>;

// A layout as the application model builds it: 32 error numbers (1 to 32), 32 display formats
// (0x11: unsigned, one decimal), three event codes 1, 2, 3, every error enabled.
inline LogLayout makeLayout(std::string errorStruct, std::string pageHeader, std::uint16_t pageSize,
                            std::uint8_t pageCount, std::uint8_t pageStateScheme = 0) {
    LogLayout layout;
    layout.uid = "0x04101000";
    layout.firmwareVersion = "1.2.3.4";
    layout.itemNumber = 1234;
    layout.serialNumber = 5678;
    layout.pageSize = pageSize;
    layout.pageCount = pageCount;
    layout.pageHeader = std::move(pageHeader);
    layout.pageStateScheme = pageStateScheme;
    layout.errorStruct = std::move(errorStruct);
    layout.enableMask = 0xFFFFFFFF;
    for (int i = 1; i <= 32; ++i) {
        layout.errorNumbers.push_back(i);
        layout.displayFormats.push_back(0x11);
    }
    layout.eventCodes = {1, 2, 3};
    return layout;
}

// Fields of an entry, each written least significant byte first: {value, width in bytes}.
inline Bytes entryBytes(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
    Bytes out;
    for (auto [value, width] : fields)
        for (int i = 0; i < width; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// A raw log memory of erased (0xFF) pages, filled page by page.
class RawLog {
public:
    RawLog(std::size_t bytesPerPage, std::size_t pageCount)
        : pageSize(bytesPerPage), bytes(bytesPerPage * pageCount, 0xFF) {}

    RawLog &state(std::size_t page, std::uint8_t first, std::uint8_t second) {
        return put(page, 0, {first, second});
    }
    RawLog &put(std::size_t page, std::size_t offset, const Bytes &data) {
        std::copy(data.begin(), data.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(page * pageSize + offset));
        return *this;
    }

    std::size_t pageSize;
    Bytes bytes;
};

inline Bytes readFileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFileBytes(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace kzr::test
