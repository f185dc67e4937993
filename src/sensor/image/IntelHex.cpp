/*
 * Parses Intel HEX text into a MemoryImage and writes an image back out as HEX records. On
 * reading, getLine cuts the text at each LF and checks the line's byte sum, RecordLine then checks
 * the layout and yields its fields, and readBuffer applies data records at the base that 02 and 04
 * records set, stopping at 01. On writing, write takes the image's bytes through its read cursor
 * into 16-byte data records, with address records at 64 KiB bank boundaries and an end-of-file
 * record last, and writeFile passes the whole text to replaceFile. position_ is shared reading
 * state: getLine advances it and readBuffer sets it back to 0.
 */
#include "sensor/image/IntelHex.h"

#include "sensor/image/EndOfFileRecord.h"
#include "sensor/image/ExtAddressRecord.h"
#include "sensor/image/ExtLinearAddressRecord.h"
#include "sensor/image/MemoryImage.h"
#include "sensor/image/NormalRecord.h"

#include "platform/FileWrite.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace kzr {

namespace {

// Maps each byte code to its digit value, upper and lower case alike, and every other code to -1.
constexpr std::array<std::int8_t, 256> makeHexTable() {
    std::array<std::int8_t, 256> table{};
    for (auto &value : table) {
        value = -1;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        table['0' + i] = static_cast<std::int8_t>(i);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<std::int8_t>(10 + i);
        table['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> hexValues = makeHexTable();

// The cast to unsigned char keeps codes above 0x7F at indexes 128 to 255 instead of negative ones.
int hexValue(char c) {
    return hexValues[static_cast<unsigned char>(c)];
}

// Printable ASCII is shown quoted, anything else as its code, so a tab reads "byte 0x09".
std::string describe(char c) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F) {
        return std::string("'") + c + "'";
    }
    return "byte " + toHexString(code, 2, true);
}

std::string lineText(std::uint32_t number) {
    return "IntelHex: line " + std::to_string(number);
}

// One record of a line that has passed its checksum, checked against its layout.
struct Record {
    std::uint8_t count;
    std::uint16_t address;
    std::uint8_t type;
};

// Holds a reference to the line text, so it must not outlive the string it was built from.
class RecordLine {
public:
    // end_ leaves out the trailing CR and LF, so ":00000001FF\r\n" (13 characters) has end_ 11.
    RecordLine(const std::string &text, std::uint32_t number) : line(text), number_(number) {
        end_ = text.size();
        while (end_ > 0 && (text[end_ - 1] == '\n' || text[end_ - 1] == '\r')) {
            --end_;
        }
    }

    Record parse() const {
        // 11 is the smallest record: ':' plus count (2), address (4), type (2) and checksum (2)
        // digits.
        if (end_ < 11) {
            throw std::out_of_range(lineText(number_) + " is too short for a record");
        }
        if (line[0] != ':') {
            throw std::invalid_argument(lineText(number_) + " does not start with ':'");
        }
        // The address field is big-endian: digits "1234" give 0x1234.
        Record record{byteAt(1), static_cast<std::uint16_t>(byteAt(3) << 8 | byteAt(5)), byteAt(7)};
        // Each data byte adds two digits, so count 0x10 expects 43 characters.
        const std::size_t expected = 11 + 2 * std::size_t{record.count};
        if (end_ < expected) {
            throw std::out_of_range(lineText(number_) + ": byte count " +
                                    toHexString(record.count, 2, true) +
                                    " runs past the end of the line");
        }
        if (end_ > expected) {
            throw std::invalid_argument(lineText(number_) +
                                        " holds more characters than its byte count");
        }
        // getLine lets a ':' inside the line through, so the data and checksum pairs are checked
        // again here; end_ equals 9 + 2 * (count + 1), so the loop ends on the checksum pair.
        for (std::size_t pos = 9; pos < end_; pos += 2) {
            byteAt(pos); // every pair must be hexadecimal, the checksum included
        }
        return record;
    }

    // The data byte at index i (its digits at 9 + 2i).
    std::uint8_t data(std::size_t i) const { return byteAt(9 + 2 * i); }

private:
    // The error names the bad digit and its 1-based column: a bad high digit at pos 1 is column 2.
    std::uint8_t byteAt(std::size_t pos) const {
        const int high = hexValue(line[pos]);
        const int low = hexValue(line[pos + 1]);
        if (high < 0 || low < 0) {
            throw std::invalid_argument(lineText(number_) + ": " +
                                        describe(line[high < 0 ? pos : pos + 1]) + " at column " +
                                        std::to_string(high < 0 ? pos + 1 : pos + 2) +
                                        " is not a hexadecimal digit");
        }
        return static_cast<std::uint8_t>(high << 4 | low);
    }

    const std::string &line;
    std::uint32_t number_;
    std::size_t end_;
};

} // namespace

IntelHex::IntelHex(const char *text, std::size_t size, MemoryImage *target,
                   std::int32_t startAddress)
    : image(target), startAddress_(startAddress) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        // Cutting the length to 32 bits would drop the end of the image silently.
        throw std::length_error("IntelHex: text larger than 4 GiB");
    }
    // The result is dropped; failures arrive only as exceptions.
    readBuffer(text, static_cast<std::uint32_t>(size));
}

IntelHex::IntelHex(std::string fileName, MemoryImage *target, std::int32_t startAddress)
    : fileName_(std::move(fileName)), image(target), startAddress_(startAddress) {}

std::int32_t IntelHex::getLine(const char *text, std::uint32_t length, std::string &line) {
    line.clear();
    // Returns 0 once the whole text has been consumed.
    if (position_ >= length) {
        return 0;
    }
    // sum is the running byte sum mod 256; pending holds the high digit of an unfinished pair, -1
    // when none.
    unsigned sum = 0;
    int pending = -1;
    std::int32_t read = 0;
    for (;;) {
        const char c = text[position_];
        // A ':' restarts the sum, so only the pairs after the line's last ':' count.
        if (c == ':') {
            sum = 0;
            pending = -1;
        } else if (c != '\r' && c != '\n') {
            const int digit = hexValue(c);
            if (digit < 0) {
                throw std::invalid_argument("IntelHex: " + describe(c) + " at offset " +
                                            std::to_string(position_) +
                                            " is not a hexadecimal digit");
            }
            if (pending < 0) {
                pending = digit;
            } else {
                // A good record's bytes plus its checksum total 0 mod 256, e.g. 00 + 0000 + 01 +
                // FF = 0x100.
                sum = (sum + static_cast<unsigned>(pending << 4 | digit)) & 0xFF;
                pending = -1;
            }
        }
        line.push_back(c);
        ++read;
        ++position_;
        // The LF stays in line; a last line without LF ends at the text's end.
        if (c == '\n' || position_ >= length) {
            break;
        }
    }
    // A blank line sums to 0 and returns 1 here; parse then rejects it as too short.
    return sum != 0 ? -1 : read;
}

std::int32_t IntelHex::readBuffer(const char *text, std::uint32_t length) {
    if (image == nullptr) {
        throw IntelHexError(readBufferFailed);
    }
    // The image's write cursor is reset before any byte goes in; startAddress_ plays no part in
    // reading.
    image->resetWriteCursor();
    // Each call parses from the start of the text.
    position_ = 0;
    // Before any address record, data lands at its plain 16-bit address.
    std::uint32_t base = 0;
    std::string line;
    // number is 1-based and only names lines in error messages.
    for (std::uint32_t number = 1;; ++number) {
        const std::int32_t read = getLine(text, length, line);
        // Records already applied stay in the image when a checksum fails.
        if (read < 0) {
            throw IntelHexError(readBufferFailed);
        }
        // Text without an end-of-file record is no error; the image keeps what was read.
        if (read == 0) {
            return 0;
        }
        const RecordLine recordLine(line, number);
        const Record record = recordLine.parse();
        switch (record.type) {
        case 0x00:
            for (std::uint8_t i = 0; i < record.count; ++i) {
                // Example: base 0x10000, address 0x0010 and i 2 put the byte at 0x10012.
                const std::uint8_t value = recordLine.data(i);
                // The address is summed in 32 bits, as the 32-bit HEX address space wraps.
                image->write(&value, 1, std::uint32_t{base + record.address + i});
            }
            break;
        case 0x01:
            // The count includes the line end, so ":00000001FF\n" returns 12; text after it is
            // never read.
            return read;
        case 0x02:
        case 0x04:
            // Only the first two data bytes are used; a longer address record is accepted.
            if (record.count < 2) {
                throw std::out_of_range(lineText(number) +
                                        ": address record without its 2 data bytes");
            }
            // Segment value 0x1000 gives base 0x10000 (times 16); linear value 0x0001 gives
            // 0x10000 as well (times 65536).
            base = std::uint32_t{recordLine.data(0)} << 8 | recordLine.data(1);
            base <<= record.type == 0x02 ? 4 : 16;
            break;
        default:
            break; // 03, 05 and others carry nothing for the image
        }
    }
}

std::int32_t IntelHex::readFile() {
    std::error_code error;
    // The error_code overload does not throw: a failed status check falls through to opening the
    // file.
    if (std::filesystem::is_directory(fileName_, error)) {
        throw IntelHexError(readFileFailed);
    }
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
        throw IntelHexError(readFileFailed);
    }
    // The size comes from seeking to the end; tellg gives -1 when that fails.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        throw IntelHexError(readFileFailed);
    }
    // The byte count must fit the int32 return value.
    if (size > std::numeric_limits<std::int32_t>::max()) {
        throw std::length_error("IntelHex: file larger than 2 GiB");
    }
    std::vector<char> text;
    try {
        text.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc &) {
        // An empty file also ends with 0, so 0 alone does not tell the two apart.
        return 0;
    }
    in.seekg(0, std::ios::beg);
    in.read(text.data(), size);
    // A short read counts as failure, so a partly read file is never parsed.
    if (in.gcount() != size) {
        throw IntelHexError(readFileFailed);
    }
    // readBuffer's count is dropped; the caller gets the file size.
    readBuffer(text.data(), static_cast<std::uint32_t>(size));
    return static_cast<std::int32_t>(size);
}

std::int32_t IntelHex::writeFile(std::int32_t count) {
    std::ostringstream text;
    // The whole text is built in memory first, so a write failure cannot leave half a file.
    const std::int64_t taken = write(text, count);
    // The file is replaced only by the complete new text.
    if (const FileWriteResult written = replaceFile(fileName_, std::move(text).str()); !written) {
        // A failure with started unset gives 0, one with started set gives -1.
        return written.started ? -1 : 0;
    }
    return static_cast<std::int32_t>(taken);
}

// Records hold up to 16 bytes and never cross a 64 KiB bank: at each bank boundary
// the record ends and an address record for the new bank follows, so every byte lands
// at start address + its offset in the image, whatever the start address. Banks below
// 1 MiB get extended segment records (02, value bank * 0x1000); when the output reaches
// 1 MiB or more, every bank record is an extended linear record (04, value bank), as a
// segment record cannot address that far and the two kinds are best not mixed.
std::int64_t IntelHex::write(std::ostream &out, std::int32_t count) {
    if (image == nullptr) {
        throw std::invalid_argument("IntelHex: no image to write");
    }
    // -1 selects the whole image; lower values are refused.
    if (count < -1) {
        throw std::invalid_argument("IntelHex: byte count " + std::to_string(count) +
                                    " is negative");
    }
    const std::uint64_t total = count >= 0       ? static_cast<std::uint64_t>(count)
                                : image->empty() ? 0
                                                 : image->size() + 1;
    // Holds up to 16 data bytes per line.
    NormalRecord data(16);
    ExtAddressRecord segment;
    ExtLinearAddressRecord linear;
    EndOfFileRecord endOfFile;

    // target is the output address of the next byte; a negative start address wraps into the top
    // of the 32-bit space.
    std::uint32_t target = static_cast<std::uint32_t>(startAddress_);
    // Decided once from the last address: start 0 with 0x100000 bytes ends at 0xFFFFF and keeps
    // segment records, one byte more switches all banks to linear.
    const bool useLinear = total > 0 && std::uint64_t{target} + total - 1 > 0xFFFFF;
    // Segment values are bank << 12, so bank 3 gives 0x3000, which a reader multiplies by 16 to
    // 0x30000.
    auto writeBank = [&](std::uint32_t bank) {
        if (useLinear) {
            linear.setValue(static_cast<std::uint16_t>(bank));
            linear.write(out);
        } else {
            segment.setValue(static_cast<std::uint16_t>(bank << 12));
            segment.write(out);
        }
    };

    image->resetReadCursor();
    // Bank 0 needs no record, as a reader starts at base 0.
    if ((target >> 16) != 0) {
        writeBank(target >> 16);
    }
    // The address field carries only the offset within the bank.
    data.setAddress(static_cast<std::uint16_t>(target));
    std::uint64_t written = 0;
    while (written < total) {
        std::uint8_t value = 0;
        image->getByte(value);
        // written > 0 keeps the first byte from repeating the bank record written above.
        const bool newBank = (target & 0xFFFF) == 0 && written > 0;
        // Example: start 0xFFF8 flushes an 8-byte record when target reaches 0x10000, writes bank
        // 1 and restarts at address 0x0000.
        if (data.count() == data.getCapacity() || newBank) {
            data.write(out);
            if (newBank) {
                writeBank(target >> 16);
            }
            data.setAddress(static_cast<std::uint16_t>(target));
        }
        data.append(value);
        ++written;
        ++target;
    }
    // The last, possibly short, record goes out before the end-of-file record.
    data.write(out);
    endOfFile.write(out);
    return static_cast<std::int64_t>(written);
}

} // namespace kzr
