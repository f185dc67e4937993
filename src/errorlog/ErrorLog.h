#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errorlog/ErrorLogRecord.h"
#include "errorlog/LogLayout.h"

namespace kzr {

// The error-log component: holds the layout in force and the file image (the 256-byte
// error-log file header followed by the raw log memory), builds, checks and parses that header,
// decodes the raw log into records, and saves and loads error-log files (".qel").
// Used from one thread at a time; no lock.
//
// One class, one source file per topic: construction in ErrorLog.cpp, the header (build,
// check, parse) in ErrorLogHeader.cpp, the ring decoding in ErrorLogDecode.cpp, the files in
// ErrorLogFile.cpp.
class ErrorLog {
public:
    static constexpr std::size_t headerSize = 256;
    static constexpr std::uint16_t writtenFormatVersion = 2;

    // `tableIndex` 0 to 2 picks an error-name table; any other index leaves the names empty,
    // so that errors are skipped and only events decode. `filterOn` drops disabled errors.
    ErrorLog(int tableIndex, bool filterOn);

    bool setFilter(bool filter);
    std::vector<std::uint8_t> fileImage() const { return imageBytes; }
    LogLayout layout() const { return heldLayout; }

    // Makes the file image from a layout and the raw log memory read from the sensor. A layout
    // outside what the header can carry is adjusted in the header (see ErrorLog.cpp), so the
    // image built here always passes the header check. The raw log is not kept beside the image,
    // which holds it byte for byte.
    void buildImage(LogLayout layout, std::vector<std::uint8_t> rawLog);

    // 0 when the header of the file image passes the check (and is then parsed into the held
    // layout), -2 when it fails (the held layout stays as it was).
    int readHeader();
    int checkHeader();

    // Decodes the held file image where it lies; the image itself stays as it is. The rows
    // refer to no text of this object: they stay valid after it is gone.
    std::vector<ErrorLogRecord> decode();
    // Makes `image` the held file image and decodes it. An image whose header fails the check
    // gives no records: its raw part cannot be read without its own layout.
    std::vector<ErrorLogRecord> decodeEntries(std::vector<std::uint8_t> image);

    // Writes the file image to `path`, ".qel" appended unless the path ends in it. Returns 1 when
    // every byte was written, 0 when the file could not be created or written, or when there is
    // no file image yet (nothing is written then).
    int saveFile(const std::string &path) const;

    // Reads an error-log file into the file image and decodes it. `status`: 0 decoded, -1 no byte
    // could be read (missing or empty file; "qel not set" on stdout), -2 the header fails the
    // check.
    std::vector<ErrorLogRecord> loadFile(const std::string &path, int &status);

private:
    std::vector<ErrorLogRecord> decodeHeldImage();
    template <typename Entry> std::vector<ErrorLogRecord> decodePages() const;
    std::size_t findRingStart(std::size_t rawSize) const;

    void pushHeaderByte(std::uint8_t byte);
    void pushBigEndian(std::uint32_t value, int bytes);
    void updateCrc(std::uint8_t byte);
    void padHeader();

    void parseHeader();
    void readPageHeader(std::uint32_t offset);
    void readErrorStruct(std::uint32_t offset);
    void readErrorNumbers(std::uint32_t offset);
    void readDisplayFormats(std::uint32_t offset);
    void readEventCodes(std::uint32_t offset);
    void readFirmwareVersion(std::uint32_t offset);
    std::optional<std::size_t> findTerminator() const;
    std::span<const std::uint8_t> headerField(std::uint32_t offset, std::size_t length) const;

    LogLayout heldLayout;
    std::vector<std::uint8_t> imageBytes;
    std::vector<std::uint8_t> headerBytes;
    bool filter = true;
    // The chosen error-name table, constant data of the process; empty for a table index
    // outside 0 to 2.
    std::span<const std::u16string_view> errorNames;
    std::int32_t crcRegister = 0;
    std::int32_t storedCrc = 0;
    std::array<char, 16> magic{};
};

} // namespace kzr
