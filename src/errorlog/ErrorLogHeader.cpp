#include "errorlog/ErrorLog.h"

// The 256-byte file header: built from a layout, checked (magic, version, terminator, CRC) and
// parsed back into the held layout.

#include <algorithm>
#include <charconv>
#include <string_view>

#include "errorlog/Crc16Xmodem.h"
#include "errorlog/NumberText.h"
#include "platform/ByteOrder.h"

namespace kzr {

namespace {

constexpr std::size_t patternLength = 8;
constexpr std::size_t errorIndexCount = 32;
constexpr std::uint8_t terminator = 0xFF;
// Event codes start at 122 and the terminator and two CRC bytes must still fit in the header.
constexpr std::size_t maxEventCodes = ErrorLog::headerSize - 122 - 3;

// Where a header version keeps its fields; version 1 has no serial, item or firmware numbers.
struct HeaderOffsets {
    std::uint32_t uid, serialNumber, itemNumber, firmwareVersion, pageSize, pageCount, pageHeader,
        pageStateScheme, errorStruct, enableMask, errorNumbers, displayFormats, eventCodes;
};
constexpr HeaderOffsets version1Offsets{18, 0, 0, 0, 22, 24, 25, 33, 34, 42, 46, 78, 110};
constexpr HeaderOffsets version2Offsets{18, 22, 26, 30, 34, 36, 37, 45, 46, 54, 58, 90, 122};

const HeaderOffsets *offsetsFor(std::uint16_t formatVersion) {
    switch (formatVersion) {
    case 1:
        return &version1Offsets;
    case 2:
        return &version2Offsets;
    default:
        return nullptr;
    }
}

// A pattern as the header stores it: only letters of its set, exactly eight of them. Short
// patterns are filled with 'X', which stands for no byte, so the entry and page-header sizes stay
// as they were; longer ones are cut (they match no entry layout in any case).
std::string headerPattern(const std::string &pattern, std::string_view allowed) {
    std::string out;
    for (char c : pattern)
        if (allowed.find(c) != std::string_view::npos && out.size() < patternLength)
            out.push_back(c);
    out.resize(patternLength, 'X');
    return out;
}

// The four numbers of a firmware version text "a.b.c.d"; a number that is missing or does not
// convert is 0.
std::array<int, 4> firmwareNumbers(const std::string &text) {
    std::array<int, 4> numbers{};
    const char *p = text.data();
    const char *end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                break;
            ++p;
        }
        while (p != end && *p == ' ')
            ++p;
        if (p != end && *p == '+')
            ++p;
        const auto [next, error] = std::from_chars(p, end, numbers[i]);
        if (error != std::errc{}) {
            numbers[i] = 0;
            break;
        }
        p = next;
    }
    return numbers;
}

std::uint8_t lowByte(std::int64_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Header writer

void ErrorLog::buildImage(LogLayout layout, std::vector<std::uint8_t> raw) {
    heldLayout = std::move(layout);
    headerBytes.clear();
    imageBytes.clear();

    const LogLayout &l = heldLayout;
    for (char c : magic)
        pushHeaderByte(static_cast<std::uint8_t>(c));
    pushBigEndian(writtenFormatVersion, 2);
    pushBigEndian(static_cast<std::uint32_t>(parseNumber(l.uid)), 4);
    pushBigEndian(l.serialNumber, 4);
    pushBigEndian(l.itemNumber, 4);
    for (int number : firmwareNumbers(l.firmwareVersion))
        pushHeaderByte(lowByte(number));
    pushBigEndian(l.pageSize, 2);
    pushHeaderByte(l.pageCount);
    for (char c : headerPattern(l.pageHeader, "AFEX"))
        pushHeaderByte(static_cast<std::uint8_t>(c));
    pushHeaderByte(l.pageStateScheme);
    for (char c : headerPattern(l.errorStruct, "ETVXD"))
        pushHeaderByte(static_cast<std::uint8_t>(c));
    pushBigEndian(l.enableMask, 4);
    // Both lists take exactly one byte per error index; a missing entry is 0 (no error number,
    // no display kind), which the decoder skips or shows without a number.
    for (const auto *list : {&l.errorNumbers, &l.displayFormats})
        for (std::size_t i = 0; i < errorIndexCount; ++i)
            pushHeaderByte(i < list->size() ? lowByte((*list)[i]) : 0);
    // A code whose low byte is 0xFF would read back as the terminator, and more codes than
    // fit would push the raw log past offset 256: the list ends before either.
    for (std::size_t i = 0; i < l.eventCodes.size() && i < maxEventCodes; ++i) {
        if (lowByte(l.eventCodes[i]) == terminator)
            break;
        pushHeaderByte(lowByte(l.eventCodes[i]));
    }
    pushHeaderByte(terminator);

    crcRegister = 0;
    for (std::uint8_t b : headerBytes)
        updateCrc(b);
    pushHeaderByte(static_cast<std::uint8_t>((crcRegister >> 8) & 0xFF));
    pushHeaderByte(static_cast<std::uint8_t>(crcRegister & 0xFF));
    padHeader();

    // The raw log goes into the image once; its own buffer is released on return.
    imageBytes.reserve(headerBytes.size() + raw.size());
    imageBytes.assign(headerBytes.begin(), headerBytes.end());
    imageBytes.insert(imageBytes.end(), raw.begin(), raw.end());
}

void ErrorLog::pushHeaderByte(std::uint8_t byte) {
    headerBytes.push_back(byte);
}

void ErrorLog::pushBigEndian(std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        pushHeaderByte(static_cast<std::uint8_t>((value >> shift) & 0xFFU));
}

void ErrorLog::updateCrc(std::uint8_t byte) {
    crcRegister = crc16XmodemUpdate(static_cast<std::uint16_t>(crcRegister), byte);
}

void ErrorLog::padHeader() {
    if (headerBytes.size() < headerSize)
        headerBytes.resize(headerSize, 0xFF);
}

// ---------------------------------------------------------------------------------------------
// Header reader

int ErrorLog::readHeader() {
    const int result = checkHeader();
    if (result == 0)
        parseHeader();
    return result;
}

// The terminator is the first 0xFF from the event codes on; it must leave room for the two CRC
// bytes inside the header. Version 1 keeps its event codes from offset 110, version 2 from 122.
std::optional<std::size_t> ErrorLog::findTerminator() const {
    const HeaderOffsets *offsets = offsetsFor(readBigEndian<std::uint16_t>(imageBytes, 16, 2));
    if (offsets == nullptr)
        return std::nullopt;
    const auto first = imageBytes.begin() + offsets->eventCodes;
    const auto last = imageBytes.begin() + (headerSize - 2);
    const auto found = std::find(first, last, terminator);
    if (found == last)
        return std::nullopt;
    return static_cast<std::size_t>(found - imageBytes.begin());
}

int ErrorLog::checkHeader() {
    if (imageBytes.size() < headerSize)
        return -2;
    int result = 0;
    if (!std::equal(magic.begin(), magic.end(), imageBytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
        result = -2;
    // Unknown format versions are refused: their fields cannot be located, and decoding their
    // raw log with the layout of an earlier file would show wrong records.
    const std::optional<std::size_t> end = findTerminator();
    if (!end)
        return -2;
    storedCrc = readBigEndian<std::uint16_t>(imageBytes, static_cast<std::uint32_t>(*end + 1), 2);
    crcRegister = 0;
    for (std::size_t i = 0; i <= *end; ++i)
        updateCrc(imageBytes[i]);
    if (crcRegister != storedCrc)
        result = -2;
    return result;
}

// Runs only after the check passed: the image holds the whole header and a terminator.
void ErrorLog::parseHeader() {
    const std::span<const std::uint8_t> image(imageBytes);
    heldLayout.formatVersion = readBigEndian<std::uint16_t>(image, 16, 2);
    const HeaderOffsets *o = offsetsFor(heldLayout.formatVersion);
    if (o == nullptr)
        return;

    // The UID text as the tool writes it everywhere: "0x" and eight digits, zero-filled.
    const std::string digits = toHex2(readBigEndian<std::uint32_t>(image, o->uid, 4));
    heldLayout.uid = "0x" + std::string(digits.size() < 8 ? 8 - digits.size() : 0, '0') + digits;
    heldLayout.pageSize = readBigEndian<std::uint16_t>(image, o->pageSize, 2);
    heldLayout.pageCount = readBigEndian<std::uint8_t>(image, o->pageCount, 1);
    heldLayout.pageStateScheme = readBigEndian<std::uint8_t>(image, o->pageStateScheme, 1);
    heldLayout.enableMask = readBigEndian<std::uint32_t>(image, o->enableMask, 4);
    readPageHeader(o->pageHeader);
    readErrorStruct(o->errorStruct);
    readErrorNumbers(o->errorNumbers);
    readDisplayFormats(o->displayFormats);
    readEventCodes(o->eventCodes);
    if (heldLayout.formatVersion == 1) {
        heldLayout.itemNumber = 0;
        heldLayout.serialNumber = 0;
        heldLayout.firmwareVersion = "n/a";
    } else {
        heldLayout.serialNumber = readBigEndian<std::uint32_t>(image, o->serialNumber, 4);
        heldLayout.itemNumber = readBigEndian<std::uint32_t>(image, o->itemNumber, 4);
        readFirmwareVersion(o->firmwareVersion);
    }
}

std::span<const std::uint8_t> ErrorLog::headerField(std::uint32_t offset,
                                                    std::size_t length) const {
    return std::span<const std::uint8_t>(imageBytes).subspan(offset, length);
}

void ErrorLog::readPageHeader(std::uint32_t offset) {
    const auto field = headerField(offset, patternLength);
    heldLayout.pageHeader.assign(field.begin(), field.end());
}

void ErrorLog::readErrorStruct(std::uint32_t offset) {
    const auto field = headerField(offset, patternLength);
    heldLayout.errorStruct.assign(field.begin(), field.end());
}

void ErrorLog::readErrorNumbers(std::uint32_t offset) {
    const auto field = headerField(offset, errorIndexCount);
    heldLayout.errorNumbers.assign(field.begin(), field.end());
}

void ErrorLog::readDisplayFormats(std::uint32_t offset) {
    const auto field = headerField(offset, errorIndexCount);
    heldLayout.displayFormats.assign(field.begin(), field.end());
}

void ErrorLog::readEventCodes(std::uint32_t offset) {
    const auto first = imageBytes.begin() + offset;
    heldLayout.eventCodes.assign(first, std::find(first, imageBytes.end(), terminator));
}

void ErrorLog::readFirmwareVersion(std::uint32_t offset) {
    std::string text;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(imageBytes[offset + i]);
    }
    heldLayout.firmwareVersion = text;
}

} // namespace kzr
