/*
 * Serialises VersionBlockContents into little-endian bytes: the magic, a 32-bit block size filled
 * in at the end, the translation and table counts, the translation pairs, then each string table
 * with its own back-filled size and its NUL-terminated UTF-16 key and value pairs. Each pair is
 * padded to vb::alignment. Counts must fit 16 bits and the whole block vb::maxBlockSize, or it
 * throws. strictUtf8ToUtf16 turns command-line UTF-8 into the UTF-16 the tables hold and refuses
 * any malformed sequence instead of repairing it.
 */
#include "VersionBlockWriter.h"

#include "platform/VersionBlockFormat.h"

#include <limits>
#include <stdexcept>

namespace kzr {

namespace vb = versionblock;

namespace {

class ByteWriter {
public:
    void u16(std::uint16_t value) {
        // Low byte first: 0x1234 becomes 34 12.
        bytes.push_back(static_cast<std::byte>(value & 0xFF));
        bytes.push_back(static_cast<std::byte>(value >> 8));
    }
    void u32(std::uint32_t value) {
        // Low half first, so 0x12345678 becomes 78 56 34 12.
        u16(static_cast<std::uint16_t>(value & 0xFFFF));
        u16(static_cast<std::uint16_t>(value >> 16));
    }
    void text(std::u16string_view units) {
        for (const char16_t unit : units)
            u16(unit);
        // The terminating unit is the one that unitsWithNul counts.
        u16(0);
    }
    void pad() {
        // The offsets are measured from the magic, because bytes holds the whole block from its
        // start.
        while (bytes.size() % vb::alignment != 0)
            bytes.push_back(std::byte{0});
    }
    // Overwrites four bytes that were already written, low byte first; the caller must have
    // reserved them with u32(0).
    void patch32(std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
    std::size_t size() const { return bytes.size(); }

    std::vector<std::byte> bytes;
};

std::uint16_t count16(std::size_t count, const char *what) {
    // 65535 entries pass; 65536 throw instead of wrapping round to 0.
    if (count > std::numeric_limits<std::uint16_t>::max())
        throw std::length_error(std::string("version block: too many ") + what);
    return static_cast<std::uint16_t>(count);
}

// Length in units with the terminating NUL.
std::uint16_t unitsWithNul(std::u16string_view text) {
    // A NUL inside a text could not be told apart from its terminator.
    if (text.find(u'\0') != std::u16string_view::npos)
        throw std::invalid_argument("version block: a text holds a NUL");
    // "abc" gives 4; a text of 65535 units is refused because the NUL makes it 65536.
    return count16(text.size() + 1, "characters in a text");
}

} // namespace

std::vector<std::byte> writeVersionBlock(const VersionBlockContents &contents) {
    ByteWriter out;
    for (const char c : vb::magic)
        out.bytes.push_back(static_cast<std::byte>(c));
    out.u32(0); // block size, patched below
    out.u16(count16(contents.translations.size(), "translations"));
    out.u16(count16(contents.tables.size(), "string tables"));
    for (const auto &[language, codePage] : contents.translations) {
        out.u16(language);
        out.u16(codePage);
    }
    for (const VersionStringTable &table : contents.tables) {
        // The table size runs from its own size field through the padding of its last pair.
        const std::size_t tableStart = out.size();
        out.u32(0); // table size, patched below
        out.u16(table.language);
        out.u16(table.codePage);
        out.u16(count16(table.strings.size(), "strings in a table"));
        out.u16(0);
        for (const auto &[key, value] : table.strings) {
            out.u16(unitsWithNul(key));
            out.u16(unitsWithNul(value));
            out.text(key);
            out.text(value);
            // Padding after every pair makes each following pair, and the next table, start
            // aligned.
            out.pad();
        }
        out.patch32(tableStart, static_cast<std::uint32_t>(out.size() - tableStart));
    }
    // This limit applies to the finished size, so the padding and the table headers count toward
    // it.
    if (out.size() > vb::maxBlockSize)
        throw std::length_error("version block: larger than its limit");
    out.patch32(8, static_cast<std::uint32_t>(out.size()));
    return std::move(out.bytes);
}

std::u16string strictUtf8ToUtf16(std::string_view text) {
    std::u16string units;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned lead = byteAt(i);
        std::size_t length = 0;
        char32_t code = 0;
        // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx start sequences of 1 to 4 bytes; a
        // continuation byte or 0xF8 and above in lead position is refused.
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            throw std::invalid_argument("malformed UTF-8");
        }
        // The length is checked before any continuation byte is read, so a truncated sequence
        // never reads past the end.
        if (text.size() - i < length)
            throw std::invalid_argument("malformed UTF-8: text ends inside a character");
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byteAt(i + k);
            if ((next & 0xC0) != 0x80)
                throw std::invalid_argument("malformed UTF-8");
            // Each continuation adds 6 bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point each length may encode, indexed by length; C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw std::invalid_argument("malformed UTF-8: overlong or invalid character");
        // U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD800 + 0x3D = 0xD83D and 0xDC00 +
        // 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return units;
}

} // namespace kzr
