#pragma once

// The member layout both the bundle reader and writer follow; only their sources include this.

#include "sensor/bundle/BundleImage.h"

#include <zip.h>

#include <string>
#include <string_view>

namespace kzr::bundleformat {

inline constexpr std::string_view versionMemberName = "version.qmd";
inline constexpr std::string_view descriptorExtension = ".qmd";

// A libzip error record, released when it goes.
struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
    ZipErrorGuard(const ZipErrorGuard &) = delete;
    ZipErrorGuard &operator=(const ZipErrorGuard &) = delete;
};

// key=value, split at the last '='; a line without '=' is key and value at once.
void applyDescriptorLine(BundleImage &image, std::string_view line);
// The descriptor member of an image: its nine texts, one key=value line each.
std::string descriptorText(const BundleImage &image);

} // namespace kzr::bundleformat
