#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace kzr {

// What replaceFile did: the file replaced, or why not.
struct FileWriteResult {
    // Empty when the file holds the new bytes.
    std::error_code error;
    // The new bytes were begun beside the file: the failure came while writing or putting them
    // in place, not when the file was looked at or the temporary file created.
    bool started = false;

    explicit operator bool() const { return !error; }
};

// Writes a whole file or nothing, the one way every file of the tool and its tools is written.
// The bytes go into a new file beside the target, which is flushed to the disk and then renamed
// over the target: a write that fails part-way (a full disk, a size limit) leaves the earlier
// file as it was, byte for byte, and removes the temporary file.
//
// - An existing file keeps its owner, group and mode; where they cannot be kept (not permitted)
//   it is not replaced. Until then the temporary file is readable by its owner only, so it
//   never shows the bytes to more users than the file did. A new file gets the mode that the
//   process's umask gives.
// - A file without any write permission is read-only for the tool, also for root; it is not
//   replaced, nor is anything that is not a regular file.
// - A symbolic link stays as it is: the file it names is replaced, or made when it does not
//   exist yet, with the temporary file beside it. A link to a link is followed to its end; a
//   relative link counts from the link's own folder. Links that go round in a loop fail with
//   too_many_symbolic_link_levels and change nothing.
FileWriteResult replaceFile(const std::filesystem::path &path, std::string_view bytes);

// Makes a write beyond the process's file-size limit (`ulimit -f`) fail with EFBIG, which
// replaceFile reports and cleans up after as it does a full disk, instead of ending the process
// by SIGXFSZ with its temporary file left behind. Each program that writes files calls it first.
void ignoreFileSizeSignal();

inline FileWriteResult replaceFile(const std::filesystem::path &path,
                                   std::span<const std::uint8_t> bytes) {
    return replaceFile(
        path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

} // namespace kzr
