#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kzr {

// One image of a firmware bundle: the nine descriptor texts and the image bytes.
//
// The bytes are immutable and shared: a copy refers to the same bytes as the entry of
// bundleImages it was taken from, so the update worker can use its copy while the GUI thread
// keeps the list. Shared ownership means a copy never dangles, even after clearImages or the
// next open have released the list's share.
class BundleImage {
public:
    std::string name;
    std::string type;
    std::string description;
    std::string location;
    std::string startaddress;
    std::string endaddress;
    std::string version;
    std::string device;
    std::string ui;

    // The image member's uncompressed bytes; null when the image holds none.
    const std::uint8_t *data() const noexcept { return bytes ? bytes->data() : nullptr; }
    std::uint64_t size() const noexcept { return bytes ? bytes->size() : 0; }

    void setBytes(std::vector<std::uint8_t> content) {
        bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(content));
    }
    // Drops this object's share of the bytes; copies keep theirs.
    void releaseBytes() noexcept { bytes.reset(); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

} // namespace kzr
