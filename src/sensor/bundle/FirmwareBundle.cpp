#include "sensor/bundle/FirmwareBundle.h"

#include "platform/TextParsing.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>

namespace kzr {

std::vector<BundleImage> bundleImages;
std::vector<BundleText> bundleTexts;
std::int32_t bundleVersion = 0;

namespace {

constexpr std::string_view versionMemberName = "version.qmd";
constexpr std::string_view descriptorExtension = ".qmd";

struct ZipErrorGuard {
    zip_error_t error;
    ZipErrorGuard() { zip_error_init(&error); }
    ~ZipErrorGuard() { zip_error_fini(&error); }
    ZipErrorGuard(const ZipErrorGuard &) = delete;
    ZipErrorGuard &operator=(const ZipErrorGuard &) = delete;
};

struct ZipFileCloser {
    void operator()(zip_file_t *file) const noexcept { zip_fclose(file); }
};

// The name's text from its last '.' on; empty when it has no '.'.
std::string_view extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// The whole file, or nothing when it cannot be opened or read or is larger than the cap.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string &path,
                                                       std::uint64_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<std::uint64_t>(length) > maxBytes) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char *>(bytes.data()), length);
    if (!in || in.gcount() != length) {
        return std::nullopt;
    }
    return bytes;
}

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

// key=value, split at the last '='; a line without '=' is key and value at once.
void applyDescriptorLine(BundleImage &image, std::string_view line) {
    const std::size_t equals = line.rfind('=');
    const std::string_view key = equals == std::string_view::npos ? line : line.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? line : line.substr(equals + 1);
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

std::string textOf(const std::vector<std::uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

bool bundlePathIsScrambled(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t from = dot == std::string_view::npos ? 0 : dot + 1;
    return path.substr(from, 3) == "qfu";
}

std::string bundleFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void FirmwareBundle::ArchiveCloser::operator()(zip *archive) const noexcept {
    zip_discard(archive);
}

void FirmwareBundle::SourceReleaser::operator()(zip_source *source) const noexcept {
    zip_source_free(source);
}

FirmwareBundle::FirmwareBundle() : FirmwareBundle(Limits{}) {}

FirmwareBundle::FirmwareBundle(const Limits &limits) : limits_(limits) {}

FirmwareBundle::~FirmwareBundle() = default;

// ---- reading ----

std::int32_t FirmwareBundle::open(const std::string &path) {
    clearImages();
    clearTextMembers();
    skipped_.clear();
    reader_.reset();
    archive_ = {};

    auto file = readWholeFile(path, limits_.maxFileBytes);
    if (!file) {
        return bundleNotOpened;
    }
    archive_ = std::move(*file);
    if (bundlePathIsScrambled(path)) {
        scramble(bundleKey);
    }
    // libzip takes an empty file for an empty archive; it is no bundle.
    if (archive_.empty() || !openReader()) {
        return bundleNotOpened;
    }

    extractedBytes_ = 0;
    std::optional<std::int32_t> version;
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (memberName(i) != versionMemberName) {
            continue;
        }
        std::vector<std::uint8_t> bytes;
        if (!extract(i, bytes)) {
            reader_.reset();
            return bundleNotOpened;
        }
        const std::string text = textOf(bytes);
        const std::size_t equals = text.rfind('=');
        version = parseDecimalPrefix(equals == std::string::npos ? text : text.substr(equals + 1));
        if (!version) {
            // Without a readable format version nothing in the archive can be trusted.
            reader_.reset();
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
        zip_source_buffer_create(archive_.data(), archive_.size(), 0, &guard.error);
    if (source == nullptr) {
        return false;
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &guard.error);
    if (archive == nullptr) {
        zip_source_free(source); // still ours: the archive did not take it
        return false;
    }
    reader_.reset(archive);
    if (memberCount() > limits_.maxMembers) {
        reader_.reset();
        return false;
    }
    return true;
}

std::uint64_t FirmwareBundle::memberCount() const {
    if (!reader_) {
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(reader_.get(), 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string FirmwareBundle::memberName(std::uint64_t index) const {
    // Raw: names are compared byte for byte as stored.
    const char *name = zip_get_name(reader_.get(), index, ZIP_FL_ENC_RAW);
    return name == nullptr ? std::string{} : std::string(name);
}

bool FirmwareBundle::extract(std::uint64_t index, std::vector<std::uint8_t> &bytes) {
    bytes.clear();
    const auto skip = [&] {
        skipped_.push_back(memberName(index));
        bytes.clear();
        return false;
    };

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(reader_.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return skip();
    }
    const std::uint64_t size = stat.size;
    if (size > limits_.maxMemberBytes || size > limits_.maxTotalBytes - extractedBytes_) {
        return skip();
    }
    const bool compressedSizeKnown = (stat.valid & ZIP_STAT_COMP_SIZE) != 0;
    if (compressedSizeKnown && stat.comp_size > archive_.size()) {
        return skip(); // more compressed bytes than the whole archive holds
    }
    if (size > limits_.ratioFloorBytes && (!compressedSizeKnown || stat.comp_size == 0 ||
                                           size / stat.comp_size >= limits_.maxRatio)) {
        return skip();
    }

    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(reader_.get(), index, 0));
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
    extractedBytes_ += size;
    return true;
}

bool FirmwareBundle::readTextMembers() {
    clearTextMembers();
    extractedBytes_ = 0;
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
    extractedBytes_ = 0;
    const std::uint64_t count = memberCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string name = memberName(i);
        if (name == versionMemberName || extensionOf(name) != descriptorExtension) {
            continue;
        }
        if (i == 0) {
            // A descriptor in first place has no member before it to describe.
            skipped_.push_back(name);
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

void FirmwareBundle::scramble(std::int32_t key) {
    const auto keyByte = static_cast<std::uint8_t>(key & 0xFF);
    for (std::uint8_t &byte : archive_) {
        byte ^= keyByte;
    }
}

// ---- writing ----

bool FirmwareBundle::beginWrite() {
    reader_.reset();
    endWriter();

    bool ok = true;
    ZipErrorGuard guard;
    zip_source_t *output = zip_source_buffer_create(nullptr, 0, 0, &guard.error);
    if (output != nullptr) {
        writerOutput_.reset(output);
        // One reference for the archive, one for us to read the finished bytes back.
        zip_source_keep(output);
        zip_t *archive = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &guard.error);
        if (archive == nullptr) {
            zip_source_free(output); // the archive's reference, never taken
        }
        writer_.reset(archive);
    }
    if (!writer_) {
        std::cout << "Failed to initialize zip archive.\n";
        ok = false;
    }
    if (!addMember(std::string(versionMemberName),
                   "version=" + std::to_string(supportedBundleVersion))) {
        std::cout << "Failed to add file to zip archive.\n";
        endWriter();
        ok = false;
    }
    return ok;
}

bool FirmwareBundle::addMember(const std::string &name, std::string content) {
    if (!writer_) {
        return false;
    }
    const std::string &kept = pendingMembers_.emplace_back(std::move(content));
    ZipErrorGuard guard;
    zip_source_t *source = zip_source_buffer_create(kept.data(), kept.size(), 0, &guard.error);
    if (source == nullptr) {
        pendingMembers_.pop_back();
        return false;
    }
    // Default method and level (deflate), as the library chooses.
    if (zip_file_add(writer_.get(), name.c_str(), source, 0) < 0) {
        zip_source_free(source);
        pendingMembers_.pop_back();
        return false;
    }
    return true;
}

void FirmwareBundle::addImage(const BundleImage &image) {
    std::string bytes;
    if (image.size() > 0) {
        bytes.assign(reinterpret_cast<const char *>(image.data()), image.size());
    }
    // A descriptor describes the member before it, so it must not be added without its image.
    if (!addMember(image.name, std::move(bytes)) ||
        !addMember(image.name + ".qmd", descriptorText(image))) {
        imageLost_ = true;
    }
}

bool FirmwareBundle::addTextMember(const BundleText &text) {
    std::string content;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (i > 0) {
            content += '\n';
        }
        content += text.lines[i];
    }
    if (!addMember(text.name + ".qum", std::move(content))) {
        std::cout << "Failed to add file to zip archive.\n";
        endWriter();
        return false;
    }
    return true;
}

bool FirmwareBundle::finish(const std::string &fileName, const std::string &folder,
                            bool scrambled) {
    reader_.reset(); // it reads archive_, which is dropped here
    archive_ = {};
    const bool finalized = finalizeWriter();
    const bool complete = !imageLost_;
    endWriter();
    if (!finalized) {
        std::cout << "Failed to finalize zip archive.\n";
        return false;
    }
    if (!complete) {
        // Writing it would leave a bundle whose methods name an image it does not hold.
        std::cout << "Failed to add an image to zip archive; bundle not written.\n";
        return false;
    }
    if (scrambled) {
        scramble(bundleKey);
    }
    const std::string path = folder + "/" + fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(archive_.data()),
              static_cast<std::streamsize>(archive_.size()));
    out.close();
    if (!out) {
        std::cout << "Failed to write bundle file '" << path << "'.\n";
        return false;
    }
    return true;
}

void FirmwareBundle::finishPlain(const std::string &fileName, const std::string &folder) {
    finish(fileName, folder, false);
}

void FirmwareBundle::finishScrambled(const std::string &fileName, const std::string &folder) {
    finish(fileName, folder, true);
}

bool FirmwareBundle::finalizeWriter() {
    if (!writer_) {
        return false;
    }
    if (zip_close(writer_.get()) != 0) {
        return false; // endWriter discards the archive
    }
    (void)writer_.release(); // zip_close freed it

    zip_source_t *output = writerOutput_.get();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(output, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        zip_source_open(output) != 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stat.size));
    std::uint64_t done = 0;
    while (done < bytes.size()) {
        const zip_int64_t got = zip_source_read(output, bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(got);
    }
    zip_source_close(output);
    if (done != bytes.size()) {
        return false;
    }
    archive_ = std::move(bytes);
    return true;
}

void FirmwareBundle::endWriter() {
    writer_.reset();
    writerOutput_.reset();
    pendingMembers_.clear();
    imageLost_ = false;
}

} // namespace kzr
