#pragma once

// Zip archives written byte by byte, for archives that no zip writer makes: extra fields of our
// choice, and central-directory entries that point at another member's bytes. Members are
// stored or deflated with zlib; all numbers least significant byte first.

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kzr::test {

class ZipCraft {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Adds a member: its local record and data, and its central entry. Returns its number.
    std::size_t add(std::string name, std::string_view content, bool deflate = false,
                    Bytes centralExtra = {}) {
        Member member;
        member.size = static_cast<std::uint32_t>(content.size());
        member.crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())));
        member.method = deflate ? 8 : 0;
        member.data = deflate ? deflated(content) : Bytes(content.begin(), content.end());
        member.offset = static_cast<std::uint32_t>(body.size());
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0);
        put16(body, member.method);
        put32(body, 0); // time and date
        put32(body, member.crc);
        put32(body, static_cast<std::uint32_t>(member.data.size()));
        put32(body, member.size);
        put16(body, static_cast<std::uint16_t>(name.size()));
        put16(body, 0);
        body.insert(body.end(), name.begin(), name.end());
        body.insert(body.end(), member.data.begin(), member.data.end());
        members.push_back(member);
        entries.push_back({members.size() - 1, std::move(name), std::move(centralExtra)});
        return members.size() - 1;
    }

    // One more central entry for the bytes of member `member`, under another name.
    void alias(std::size_t member, std::string name, Bytes centralExtra = {}) {
        entries.push_back({member, std::move(name), std::move(centralExtra)});
    }

    // The archive: the members, then the central directory and its end record.
    Bytes bytes() const {
        Bytes out = body;
        const auto directoryOffset = static_cast<std::uint32_t>(out.size());
        for (const Entry &entry : entries) {
            const Member &member = members.at(entry.member);
            put32(out, 0x02014b50);
            put16(out, 20);
            put16(out, 20);
            put16(out, 0);
            put16(out, member.method);
            put32(out, 0);
            put32(out, member.crc);
            put32(out, static_cast<std::uint32_t>(member.data.size()));
            put32(out, member.size);
            put16(out, static_cast<std::uint16_t>(entry.name.size()));
            put16(out, static_cast<std::uint16_t>(entry.centralExtra.size()));
            put16(out, 0); // comment
            put16(out, 0); // disk
            put16(out, 0); // internal attributes
            put32(out, 0); // external attributes
            put32(out, member.offset);
            out.insert(out.end(), entry.name.begin(), entry.name.end());
            out.insert(out.end(), entry.centralExtra.begin(), entry.centralExtra.end());
        }
        const auto directorySize = static_cast<std::uint32_t>(out.size() - directoryOffset);
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<std::uint16_t>(entries.size()));
        put16(out, static_cast<std::uint16_t>(entries.size()));
        put32(out, directorySize);
        put32(out, directoryOffset);
        put16(out, 0);
        return out;
    }

    // An Info-ZIP Unicode Path extra field (0x7075) that names the entry `unicodeName`; it
    // applies to the stored name `storedName` (the field carries that name's CRC-32).
    static Bytes unicodePathField(std::string_view storedName, std::string_view unicodeName) {
        Bytes field;
        put16(field, 0x7075);
        put16(field, static_cast<std::uint16_t>(5 + unicodeName.size()));
        field.push_back(1); // version
        put32(field, static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef *>(storedName.data()),
                               static_cast<uInt>(storedName.size()))));
        field.insert(field.end(), unicodeName.begin(), unicodeName.end());
        return field;
    }

    // Raw deflate of the content, as zip members hold it.
    static Bytes deflated(std::string_view content) {
        z_stream stream{};
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        Bytes out(deflateBound(&stream, static_cast<uLong>(content.size())));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.data()));
        stream.avail_in = static_cast<uInt>(content.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&stream, Z_FINISH);
        deflateEnd(&stream);
        if (result != Z_STREAM_END) {
            throw std::runtime_error("deflate failed");
        }
        out.resize(stream.total_out);
        return out;
    }

private:
    struct Member {
        std::uint32_t offset = 0;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint16_t method = 0;
        Bytes data;
    };
    struct Entry {
        std::size_t member;
        std::string name;
        Bytes centralExtra;
    };

    static void put16(Bytes &out, std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value));
        out.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    static void put32(Bytes &out, std::uint32_t value) {
        put16(out, static_cast<std::uint16_t>(value));
        put16(out, static_cast<std::uint16_t>(value >> 16));
    }

    Bytes body;
    std::vector<Member> members;
    std::vector<Entry> entries;
};

} // namespace kzr::test
