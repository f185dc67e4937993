#include "sensor/bundle/FirmwareBundle.h"

// Reading a bundle: the whole file in memory, descrambled, opened as a zip archive from there;
// member names from our own reading of the central directory, members extracted by libzip
// within the caps of Limits.

#include "platform/FileRead.h"
#include "platform/TextParsing.h"
#include "sensor/bundle/BundleFormat.h"

#include <zip.h>

#include <algorithm>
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

std::string_view textOf(const std::vector<std::uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// Calls `use` with each line of the text (split as splitLines splits), without keeping them.
template <typename Use> void forEachLine(std::string_view text, Use use) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        use(text.substr(start, end - start));
        start = end + 1;
    }
}

// Memory that a list entry takes besides its bytes: the entry itself and the heap blocks of
// its texts, counted generously.
constexpr std::uint64_t entryOverhead = 1024;
constexpr std::uint64_t lineOverhead = sizeof(std::string) + 32;

// What the lines of a method hold in memory: each line's text and its bookkeeping.
std::uint64_t linesCost(std::string_view text) {
    const auto lineFeeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    const std::uint64_t lines = lineFeeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
    return lines * lineOverhead + text.size();
}

// What our copy and the zip library's copy of a central directory hold, counted generously: the
// names and extra fields twice over, and a few hundred bytes of bookkeeping per entry.
std::uint64_t directoryCost(const ZipDirectory &directory) {
    return 3 * directory.directorySize() + entryOverhead * directory.entries().size();
}

} // namespace

std::int32_t FirmwareBundle::open(const std::string &path) {
    clearImages();
    clearTextMembers();
    skipped.clear();
    closeReader();
    archive = {};
    heldBytes = 0;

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

    std::optional<std::int32_t> version;
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (memberName(i) != versionMemberName) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i, bytes)) {
            closeReader();
            return bundleNotOpened;
        }
        const std::string_view text = textOf(bytes);
        const std::size_t equals = text.rfind('=');
        version =
            parseDecimalPrefix(equals == std::string_view::npos ? text : text.substr(equals + 1));
        releaseBytes(bytes.size());
        if (!version) {
            // Without a readable format version nothing in the archive can be trusted.
            closeReader();
            return bundleNotOpened;
        }
    }
    // A bundle without a version member is format 0: its methods are ".qum" members whatever
    // bundle was read before it.
    bundleVersion = version.value_or(0);
    return bundleVersion > supportedBundleVersion ? bundleTooNew : bundleVersion;
}

bool FirmwareBundle::openReader() {
    // Our own reading of the directory comes first: it bounds what the zip library will hold.
    directory = ZipDirectory::read(archive, limits.maxMembers);
    if (!directory || !reserveBytes(directoryCost(*directory))) {
        directory.reset();
        return false;
    }
    ZipErrorGuard guard;
    zip_source_t *source =
        zip_source_buffer_create(archive.data(), archive.size(), 0, &guard.error);
    if (source == nullptr) {
        directory.reset();
        return false;
    }
    // No ZIP_CHECKCONS: it refuses archives with two members of one name, which bundles may
    // hold; the overlap and bounds checks that matter are ZipDirectory's.
    zip_t *opened = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
    if (opened == nullptr) {
        zip_source_free(source); // still ours: the archive did not take it
        directory.reset();
        return false;
    }
    reader.reset(opened);
    if (!libraryAgrees()) {
        closeReader();
        return false;
    }
    return true;
}

// Names and data come from two readings of the directory, ours and the zip library's; they
// must describe the same members in the same order, or a name could label another's data.
bool FirmwareBundle::libraryAgrees() const {
    const auto &entries = directory->entries();
    const zip_int64_t count = zip_get_num_entries(reader.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != entries.size()) {
        return false;
    }
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        const ZipDirectory::Entry &entry = entries[i];
        zip_stat_t stat;
        zip_stat_init(&stat);
        constexpr zip_uint64_t needed =
            ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        if (zip_stat_index(reader.get(), i, 0, &stat) != 0 || (stat.valid & needed) != needed ||
            stat.size != entry.size || stat.comp_size != entry.compressedSize ||
            stat.crc != entry.crc || stat.comp_method != entry.method) {
            return false;
        }
        if (entry.unicodePathField) {
            continue; // libzip shows the field's name, not the stored one
        }
        // libzip shows a NUL byte of a stored name as a blank.
        std::string shown = entry.name;
        std::replace(shown.begin(), shown.end(), '\0', ' ');
        const char *name = zip_get_name(reader.get(), i, ZIP_FL_ENC_RAW);
        if (name == nullptr || shown != name) {
            return false;
        }
    }
    return true;
}

void FirmwareBundle::closeReader() {
    reader.reset();
    directory.reset();
}

std::uint64_t FirmwareBundle::memberCount() const {
    return reader && directory ? directory->entries().size() : 0;
}

const std::string &FirmwareBundle::memberName(std::uint64_t index) const {
    return directory->entries()[index].name;
}

bool FirmwareBundle::reserveBytes(std::uint64_t bytes) {
    if (bytes > limits.maxTotalBytes - heldBytes) {
        return false;
    }
    heldBytes += bytes;
    return true;
}

void FirmwareBundle::releaseBytes(std::uint64_t bytes) noexcept {
    heldBytes -= std::min(bytes, heldBytes);
}

// The list of skipped names is counted too (an archive could name thousands of long members
// that all fail); a name that no longer fits is not listed, the member is skipped all the same.
void FirmwareBundle::noteSkipped(const std::string &name) {
    if (reserveBytes(name.size() + sizeof(std::string))) {
        skipped.push_back(name);
    }
}

bool FirmwareBundle::extract(std::uint64_t index, std::vector<std::uint8_t> &bytes) {
    bytes.clear();
    std::uint64_t reserved = 0;
    const auto skip = [&] {
        bytes = {};
        releaseBytes(reserved);
        noteSkipped(memberName(index));
        return false;
    };
    // Overlapping members are never read: one compressed stream named many times would be
    // extracted as many times.
    if (directory->entries()[index].problem != ZipDirectory::Problem::None) {
        return skip();
    }

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(reader.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return skip();
    }
    const std::uint64_t size = stat.size;
    if (size > limits.maxMemberBytes) {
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
    if (!reserveBytes(size)) {
        return skip();
    }
    reserved = size;

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(reader.get(), index, 0));
    if (!file) {
        return skip();
    }
    // Read no more than the declared size into a buffer of exactly that size (it is counted
    // already; a growing buffer would hold up to twice the bytes while it moves), then require
    // the end: there libzip checks the CRC, and a member longer than declared is damaged.
    std::array<std::uint8_t, 16 * 1024> chunk;
    bytes.reserve(static_cast<std::size_t>(size));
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
    return true;
}

bool FirmwareBundle::readTextMembers() {
    clearTextMembers();
    const std::string_view methodExtension = bundleVersion == 1 ? ".qur" : ".qum";
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string &name = memberName(i);
        if (extensionOf(name) != methodExtension) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i, bytes)) {
            continue;
        }
        // A text of nothing but line feeds holds many lines in few bytes.
        const std::uint64_t cost = linesCost(textOf(bytes)) + name.size() + entryOverhead;
        if (!reserveBytes(cost)) {
            releaseBytes(bytes.size());
            noteSkipped(name);
            continue;
        }
        bundleTexts.push_back(
            BundleText{name.substr(0, name.rfind('.')), splitLines(textOf(bytes))});
        releaseBytes(bytes.size());
        textBytes += cost;
    }
    return !bundleTexts.empty();
}

void FirmwareBundle::readImages() {
    clearImages();
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string &name = memberName(i);
        if (name == versionMemberName || extensionOf(name) != descriptorExtension) {
            continue;
        }
        if (i == 0) {
            // A descriptor in first place has no member before it to describe.
            noteSkipped(name);
            continue;
        }
        std::vector<std::uint8_t> descriptor;
        if (!extract(i, descriptor)) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i - 1, bytes)) {
            releaseBytes(descriptor.size());
            continue;
        }
        // The descriptor's texts end up in the image's fields, which take no more than the
        // descriptor itself, so its share stays counted with the image's bytes.
        const std::uint64_t extracted = descriptor.size() + bytes.size();
        const std::uint64_t extra = memberName(i - 1).size() + entryOverhead;
        if (!reserveBytes(extra)) {
            releaseBytes(extracted);
            noteSkipped(name);
            continue;
        }
        BundleImage image;
        image.name = memberName(i - 1);
        forEachLine(textOf(descriptor),
                    [&](std::string_view line) { applyDescriptorLine(image, line); });
        image.setBytes(std::move(bytes));
        bundleImages.push_back(std::move(image));
        imageBytes += extracted + extra;
    }
}

void FirmwareBundle::clearImages() {
    for (BundleImage &image : bundleImages) {
        image.releaseBytes();
    }
    bundleImages.clear();
    releaseBytes(imageBytes);
    imageBytes = 0;
}

void FirmwareBundle::clearTextMembers() {
    bundleTexts.clear();
    releaseBytes(textBytes);
    textBytes = 0;
}

} // namespace kzr
