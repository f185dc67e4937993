#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace kzr {

class MemoryImage;

// A failure of the Intel HEX reader or writer; what() is one of the IntelHex::k*
// texts.
class IntelHexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Intel HEX reader and writer bound to a MemoryImage (neither text nor image is
// owned). Reads record types 00, 01, 02 and 04 and passes over every other type;
// writes types 00, 02, 04 and 01.
//
// Reader failures:
//  - a line whose checksum fails, or no image: IntelHexError(readBufferFailed);
//    the records before that line are already in the image;
//  - characters that are not hexadecimal pairs, a line that does not start with
//    ':' or holds more than its byte count: std::invalid_argument;
//  - a line shorter than its fields or its byte count: std::out_of_range.
// Text that ends without an end-of-file record is no failure: readBuffer returns 0
// and the records read so far are in the image.
class IntelHex {
public:
    static constexpr const char *readBufferFailed =
        "IntelHex: readBuffer() failed, possibly due to an incorrect line checksum";
    static constexpr const char *readFileFailed = "IntelHex: readFile() failed";

    // Parses the text into the image at once; the reader's failures reach the caller.
    IntelHex(const char *text, std::size_t size, MemoryImage *image, std::int32_t startAddress);
    // For readFile and writeFile; parses nothing.
    IntelHex(std::string fileName, MemoryImage *image, std::int32_t startAddress);

    // Parses the text into the image from its start. Returns the number of
    // characters of the end-of-file line, or 0 when the text has none.
    std::int32_t readBuffer(const char *text, std::uint32_t length);
    // Reads one line from the current position into line, up to and including its
    // LF. Returns the number of characters read, 0 at the end of the text, or -1
    // when the byte sum of the hexadecimal pairs after the line's last ':' is not 0.
    std::int32_t getLine(const char *text, std::uint32_t length, std::string &line);
    // Reads the whole named file and parses it; returns the number of bytes read
    // (0 when the memory for it cannot be had). Throws IntelHexError(readFileFailed)
    // when the file cannot be read.
    std::int32_t readFile();
    // Writes the image as a HEX file, its first byte at the start address: count
    // bytes, or the whole image for -1 (an empty image is written as zero bytes).
    // Gaps are written as the fill byte. Returns the number of data bytes written,
    // 0 when the file cannot be opened, -1 when writing to it failed.
    std::int32_t writeFile(std::int32_t count);
    // The same records into a stream; returns the number of data bytes taken.
    std::int64_t write(std::ostream &out, std::int32_t count);

    const std::string &fileName() const { return fileName_; }
    std::int32_t startAddress() const { return startAddress_; }
    std::uint32_t position() const { return position_; }

private:
    std::string fileName_;
    MemoryImage *image;
    std::int32_t startAddress_;
    std::uint32_t position_ = 0;
};

} // namespace kzr
