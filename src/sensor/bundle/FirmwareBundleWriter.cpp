#include "sensor/bundle/FirmwareBundle.h"

// Writing a bundle: members collected in memory, the archive finished into a buffer and only
// then written to its file, scrambled for ".qfu".

#include "platform/Diagnostics.h"
#include "platform/FileWrite.h"
#include "sensor/bundle/BundleFormat.h"

#include <zip.h>

namespace kzr {

using bundleformat::descriptorText;
using bundleformat::versionMemberName;
using bundleformat::ZipErrorGuard;

bool FirmwareBundle::beginWrite() {
    closeReader();
    endWriter();

    bool ok = true;
    ZipErrorGuard guard;
    zip_source_t *output = zip_source_buffer_create(nullptr, 0, 0, &guard.error);
    if (output != nullptr) {
        writerOutput.reset(output);
        // One reference for the archive, one for us to read the finished bytes back.
        zip_source_keep(output);
        zip_t *opened = zip_open_from_source(output, ZIP_CREATE | ZIP_TRUNCATE, &guard.error);
        if (opened == nullptr) {
            zip_source_free(output); // the archive's reference, never taken
        }
        writer.reset(opened);
    }
    if (!writer) {
        Diagnostics::out("Failed to initialize zip archive.");
        ok = false;
    }
    if (!addMember(std::string(versionMemberName),
                   "version=" + std::to_string(supportedBundleVersion))) {
        Diagnostics::out("Failed to add file to zip archive.");
        endWriter();
        ok = false;
    }
    return ok;
}

bool FirmwareBundle::addMember(const std::string &name, std::string content) {
    if (!writer) {
        return false;
    }
    const std::string &kept = pendingMembers.emplace_back(std::move(content));
    ZipErrorGuard guard;
    zip_source_t *source = zip_source_buffer_create(kept.data(), kept.size(), 0, &guard.error);
    if (source == nullptr) {
        pendingMembers.pop_back();
        return false;
    }
    // Default method and level (deflate), as the library chooses.
    if (zip_file_add(writer.get(), name.c_str(), source, 0) < 0) {
        zip_source_free(source);
        pendingMembers.pop_back();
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
        imageLost = true;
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
        Diagnostics::out("Failed to add file to zip archive.");
        endWriter();
        return false;
    }
    return true;
}

bool FirmwareBundle::finish(const std::string &fileName, const std::string &folder,
                            bool scrambled) {
    if (!finishInMemory(scrambled)) {
        return false;
    }
    const std::string path = folder + "/" + fileName;
    // A bundle of that name is replaced only by the complete new one.
    if (const FileWriteResult written = replaceFile(path, archive); !written) {
        Diagnostics::out("Failed to write bundle file '", path, "': ", written.error.message(),
                         ".");
        return false;
    }
    return true;
}

bool FirmwareBundle::finishInMemory(bool scrambled) {
    closeReader(); // it reads archive, which is dropped here
    archive = {};
    const bool finalized = finalizeWriter();
    const bool complete = !imageLost;
    endWriter();
    if (!finalized) {
        Diagnostics::out("Failed to finalize zip archive.");
        return false;
    }
    if (!complete) {
        // Writing it would leave a bundle whose methods name an image it does not hold.
        Diagnostics::out("Failed to add an image to zip archive; bundle not written.");
        archive = {};
        return false;
    }
    if (scrambled) {
        scramble(bundleKey);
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
    if (!writer) {
        return false;
    }
    if (zip_close(writer.get()) != 0) {
        return false; // endWriter discards the archive
    }
    (void)writer.release(); // zip_close freed it

    zip_source_t *output = writerOutput.get();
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
    archive = std::move(bytes);
    return true;
}

void FirmwareBundle::endWriter() {
    writer.reset();
    writerOutput.reset();
    pendingMembers.clear();
    imageLost = false;
}

} // namespace kzr
