/*
 * Maps the nine descriptor keys to BundleImage text fields through one table of member pointers,
 * so parsing a line and writing a descriptor use the same keys in the same order.
 */
#include "sensor/bundle/BundleFormat.h"

#include <array>
#include <utility>

namespace kzr::bundleformat {

namespace {

using TextField = std::string BundleImage::*;
constexpr std::array<std::pair<std::string_view, TextField>, 9> descriptorKeys{{
    {"name", &BundleImage::name},
    {"type", &BundleImage::type},
    {"description", &BundleImage::description},
    {"location", &BundleImage::location},
    {"startaddress", &BundleImage::startaddress},
    {"endaddress", &BundleImage::endaddress},
    {"version", &BundleImage::version},
    {"device", &BundleImage::device},
    {"ui", &BundleImage::ui},
}};

} // namespace

void applyDescriptorLine(BundleImage &image, std::string_view line) {
    // Splitting at the last '=' means "a=b=c" gives key "a=b", which matches no key, so the line
    // is ignored; a bare "name" sets name to "name".
    const std::size_t equals = line.rfind('=');
    const std::string_view key = equals == std::string_view::npos ? line : line.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? line : line.substr(equals + 1);
    // An unknown key sets nothing.
    for (const auto &[name, field] : descriptorKeys) {
        if (key == name) {
            image.*field = std::string(value);
        }
    }
}

std::string descriptorText(const BundleImage &image) {
    std::string text;
    for (const auto &[name, field] : descriptorKeys) {
        text.append(name).append("=").append(image.*field).append("\n");
    }
    return text;
}

} // namespace kzr::bundleformat
