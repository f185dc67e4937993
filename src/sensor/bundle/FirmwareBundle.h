#pragma once

#include "sensor/bundle/BundleImage.h"
#include "sensor/bundle/BundleText.h"
#include "sensor/bundle/ZipDirectory.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libzip's handles, kept opaque so that users of the bundle need not see zip.h.
struct zip;
struct zip_source;

namespace kzr {

// The images and update methods of the bundle read last (process-wide; GUI thread writes,
// the update worker reads copies of bundleImages entries while the window is locked).
extern std::vector<BundleImage> bundleImages;
extern std::vector<BundleText> bundleTexts;
// The format version of the bundle read last; 0 for a bundle without a version member.
extern std::int32_t bundleVersion;

// Highest format version the reader accepts and the one the writer stores.
inline constexpr std::int32_t supportedBundleVersion = 2;

// Every byte of a ".qfu" bundle file is the archive's byte XORed with this key.
inline constexpr std::uint8_t bundleKey = 0x6B;

// Results of FirmwareBundle::open besides the format version itself.
inline constexpr std::int32_t bundleNotOpened = -1; // unreadable file, no zip, bad version text
inline constexpr std::int32_t bundleTooNew = -2;    // format version above supportedBundleVersion

// True when the path names a scrambled bundle: the three characters after the path's last '.'
// (from its first character when it has none) are "qfu", compared case-sensitively.
bool bundlePathIsScrambled(std::string_view path);

// The part of a path after its last '/' or '\'; the whole path when it has neither.
std::string bundleFileName(std::string_view path);

// Reads and writes firmware bundles: zip archives of images, their ".qmd" descriptors,
// ".qum" update methods and a "version.qmd" member, scrambled when stored as ".qfu".
// Reading fills bundleImages and bundleTexts; the whole archive is held in memory.
//
// One class, one source file per topic: FirmwareBundleReader.cpp (open and the two reads),
// FirmwareBundleWriter.cpp (beginWrite to finish), FirmwareBundle.cpp (what both share).
class FirmwareBundle {
public:
    // Caps that keep a damaged or hostile archive (a zip bomb) from exhausting memory. Each is
    // far above any real sensor bundle; a member that breaks one is skipped, as is a member
    // that fails to extract; a file or member count above its cap does not open.
    //
    // maxTotalBytes bounds what one open bundle holds besides the file itself, over all its
    // passes: the central directory (the reader's and the zip library's copies), the member
    // being read, and bundleTexts and bundleImages as the reads fill them (each line and entry
    // counted with its bookkeeping). A list's share is given back when it is emptied, so a
    // second read of the same bundle reads what the first did. The reader's peak memory thus
    // stays below the file's size plus maxTotalBytes, whatever the archive says.
    struct Limits {
        std::uint64_t maxFileBytes = 128ull << 20;
        std::uint64_t maxMembers = 4096;
        std::uint64_t maxMemberBytes = 64ull << 20;
        std::uint64_t maxTotalBytes = 256ull << 20;
        std::uint64_t maxRatio = 256;               // uncompressed : compressed size ...
        std::uint64_t ratioFloorBytes = 1ull << 20; // ... checked for members above this size
    };

    FirmwareBundle();
    explicit FirmwareBundle(const Limits &limits);
    ~FirmwareBundle();
    FirmwareBundle(const FirmwareBundle &) = delete;
    FirmwareBundle &operator=(const FirmwareBundle &) = delete;

    // Reads the file, descrambles it when its path asks for it and reads the format version.
    // Returns the version (0 without a version member), bundleTooNew or bundleNotOpened.
    // Empties both lists first; the archive stays open for the two reads below.
    std::int32_t open(const std::string &path);
    // Refills bundleTexts from the ".qum" members (".qur" for format version 1).
    bool readTextMembers();
    // Refills bundleImages: one entry per descriptor, describing the member before it.
    void readImages();
    void clearImages();
    void clearTextMembers();
    // Names of the members skipped since the last open because they failed to extract, broke
    // a cap, share bytes with another member or lie outside the members' part of the archive,
    // or (a descriptor in first place) had nothing to describe.
    const std::vector<std::string> &skippedMembers() const noexcept { return skipped; }

    // XORs every archive byte with the key's low byte.
    void scramble(std::int32_t key);
    std::int32_t supportedVersion() const noexcept { return supportedBundleVersion; }

    // Writer: beginWrite, any number of addImage and addTextMember, then finish.
    // Failures are printed on stdout.
    bool beginWrite();
    void addImage(const BundleImage &image);
    bool addTextMember(const BundleText &text);
    // Writes folder + "/" + fileName. False, and no file touched, when the archive could not
    // be finished whole; false too when the file could not be written.
    bool finish(const std::string &fileName, const std::string &folder, bool scrambled);
    // finish without the file, for a caller that writes the bytes itself: false, with the
    // same lines, when the archive could not be finished whole. The bytes stay in
    // finishedArchive until the next open or finish.
    bool finishInMemory(bool scrambled);
    const std::vector<std::uint8_t> &finishedArchive() const noexcept { return archive; }
    void finishPlain(const std::string &fileName, const std::string &folder);
    void finishScrambled(const std::string &fileName, const std::string &folder);

private:
    struct ArchiveCloser {
        void operator()(zip *opened) const noexcept;
    };
    struct SourceReleaser {
        void operator()(zip_source *source) const noexcept;
    };
    using ArchivePtr = std::unique_ptr<zip, ArchiveCloser>;
    using SourcePtr = std::unique_ptr<zip_source, SourceReleaser>;

    bool openReader();
    bool libraryAgrees() const;
    void closeReader();
    std::uint64_t memberCount() const;
    // The name as the central directory stores it.
    const std::string &memberName(std::uint64_t index) const;
    // The member's bytes, counted against maxTotalBytes until the caller releases them; or
    // nothing (and the member noted as skipped) when a cap or the extraction fails.
    bool extract(std::uint64_t index, std::vector<std::uint8_t> &bytes);
    bool reserveBytes(std::uint64_t bytes);
    void releaseBytes(std::uint64_t bytes) noexcept;
    void noteSkipped(const std::string &name);
    bool addMember(const std::string &name, std::string content);
    void endWriter();
    bool finalizeWriter();

    Limits limits;
    std::vector<std::uint8_t> archive;     // the file read last, or the archive finished last
    ArchivePtr reader;                     // open on archive between open and the next open
    std::optional<ZipDirectory> directory; // archive's central directory while reader is open
    std::uint64_t heldBytes = 0;           // counted against maxTotalBytes since the last open
    std::uint64_t textBytes = 0;           // the share of bundleTexts in heldBytes
    std::uint64_t imageBytes = 0;          // the share of bundleImages in heldBytes
    std::vector<std::string> skipped;

    // Writer state. libzip reads a member's data only when the archive is closed, so the
    // contents stay here until then; a list keeps each string where libzip was told it is.
    std::list<std::string> pendingMembers;
    SourcePtr writerOutput;
    ArchivePtr writer;
    bool imageLost = false;
};

} // namespace kzr
