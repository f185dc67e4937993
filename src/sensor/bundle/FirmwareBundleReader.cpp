#include "sensor/bundle/FirmwareBundle.h"

// Reading a bundle: the whole file in memory, descrambled, opened as a zip archive from there;
// members extracted within the caps of Limits.

#include "platform/FileRead.h"
#include "platform/TextParsing.h"
#include "sensor/bundle/BundleFormat.h"

#include <zip.h>

#include <array>
#include <optional>

namespace kzr {

using bundleformat::applyDescriptorLine;
using bundleformat::descriptorExtension;
using bundleformat::versionMemberName;
using bundleformat::ZipErrorGuard;

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t *file) const noexcept { zip_fclose(file); }
};

// The name's text from its last '.' on; empty when it has no '.'.
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string textOf(const std::vector<std::uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::int32_t FirmwareBundle::open(const std::string &path) {
    clearImages();
    clearTextMembers();
    skipped.clear();
    reader.reset();
    archive = {};

    auto file = readFileBytes(path, limits.maxFileBytes);
    if (!file) {
        return bundleNotOpened;
    }
    archive = std::move(*file);
    if (bundlePathIsScrambled(path)) {
        scramble(bundleKey);
    }
    // libzip takes an empty file for an empty archive; it is no bundle.
    if (archive.empty() || !openReader()) {
        return bundleNotOpened;
    }

    extractedBytes = 0;
    std::optional<std::int32_t> version;
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (memberName(i) != versionMemberName) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i, bytes)) {
            reader.reset();
            return bundleNotOpened;
        }
        const std::string text = textOf(bytes);
        const std::size_t equals = text.rfind('=');
        version = parseDecimalPrefix(equals == std::string::npos ? text : text.substr(equals + 1));
        if (!version) {
            // Without a readable format version nothing in the archive can be trusted.
            reader.reset();
            return bundleNotOpened;
        }
    }
    // A bundle without a version member is format 0: its methods are ".qum" members whatever
    // bundle was read before it.
    bundleVersion = version.value_or(0);
    return bundleVersion > supportedBundleVersion ? bundleTooNew : bundleVersion;
}

bool FirmwareBundle::openReader() {
    ZipErrorGuard guard;
    zip_source_t *source =
        zip_source_buffer_create(archive.data(), archive.size(), 0, &guard.error);
    if (source == nullptr) {
        return false;
    }
    zip_t *opened = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
    if (opened == nullptr) {
        zip_source_free(source); // still ours: the archive did not take it
        return false;
    }
    reader.reset(opened);
    if (memberCount() > limits.maxMembers) {
        reader.reset();
        return false;
    }
    return true;
}

std::uint64_t FirmwareBundle::memberCount() const {
    if (!reader) {
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(reader.get(), 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string FirmwareBundle::memberName(std::uint64_t index) const {
    // Raw: names are compared byte for byte as stored.
    const char *name = zip_get_name(reader.get(), index, ZIP_FL_ENC_RAW);
    return name == nullptr ? std::string{} : std::string(name);
}

bool FirmwareBundle::extract(std::uint64_t index, std::vector<std::uint8_t> &bytes) {
    bytes.clear();
    const auto skip = [&] {
        skipped.push_back(memberName(index));
        bytes.clear();
        return false;
    };

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(reader.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return skip();
    }
    const std::uint64_t size = stat.size;
    if (size > limits.maxMemberBytes || size > limits.maxTotalBytes - extractedBytes) {
        return skip();
    }
    const bool compressedSizeKnown = (stat.valid & ZIP_STAT_COMP_SIZE) != 0;
    if (compressedSizeKnown && stat.comp_size > archive.size()) {
        return skip(); // more compressed bytes than the whole archive holds
    }
    if (size > limits.ratioFloorBytes &&
        (!compressedSizeKnown || stat.comp_size == 0 || size / stat.comp_size >= limits.maxRatio)) {
        return skip();
    }

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(reader.get(), index, 0));
    if (!file) {
        return skip();
    }
    // Read no more than the declared size, growing with the data that really comes, then
    // require the end: there libzip checks the CRC, and a member longer than declared is damaged.
    std::array<std::uint8_t, 16 * 1024> chunk;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
    while (bytes.size() < size) {
        const std::uint64_t wanted = std::min<std::uint64_t>(chunk.size(), size - bytes.size());
        const zip_int64_t got = zip_fread(file.get(), chunk.data(), wanted);
        if (got <= 0) {
            return skip();
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    std::uint8_t probe = 0;
    if (zip_fread(file.get(), &probe, 1) != 0) {
        return skip();
    }
    extractedBytes += size;
    return true;
}

bool FirmwareBundle::readTextMembers() {
    clearTextMembers();
    extractedBytes = 0;
    const std::string_view methodExtension = bundleVersion == 1 ? ".qur" : ".qum";
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = memberName(i);
        if (extensionOf(name) != methodExtension) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i, bytes)) {
            continue;
        }
        bundleTexts.push_back(
            BundleText{name.substr(0, name.rfind('.')), splitLines(textOf(bytes))});
    }
    return !bundleTexts.empty();
}

void FirmwareBundle::readImages() {
    clearImages();
    extractedBytes = 0;
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = memberName(i);
        if (name == versionMemberName || extensionOf(name) != descriptorExtension) {
            continue;
        }
        if (i == 0) {
            // A descriptor in first place has no member before it to describe.
            skipped.push_back(name);
            continue;
        }
        std::vector<std::uint8_t> descriptor;
        std::vector<std::uint8_t> bytes;
        if (!extract(i, descriptor) || !extract(i - 1, bytes)) {
            continue;
        }
        BundleImage image;
        image.name = memberName(i - 1);
        for (const std::string &line : splitLines(textOf(descriptor))) {
            applyDescriptorLine(image, line);
        }
        image.setBytes(std::move(bytes));
        bundleImages.push_back(std::move(image));
    }
}

void FirmwareBundle::clearImages() {
    for (BundleImage &image : bundleImages) {
        image.releaseBytes();
    }
    bundleImages.clear();
}

void FirmwareBundle::clearTextMembers() {
    bundleTexts.clear();
}

} // namespace kzr
