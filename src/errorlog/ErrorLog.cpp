#include "errorlog/ErrorLog.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <span>
#include <string_view>

#include "errorlog/Crc16Xmodem.h"
#include "errorlog/ErrorTables.h"
#include "errorlog/LogEntry.h"
#include "errorlog/NumberText.h"
#include "platform/ByteOrder.h"

namespace kzr {

namespace {

constexpr std::string_view magicText = "-QUARN ErrorLog-";
constexpr std::string_view fileExtension = ".qel";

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

// The value of an error by display kind: V unsigned (1) or signed (2), or the float whose bits
// are `floatBits` (3); other kinds have no value.
template <typename Signed, typename Unsigned>
float valueOfKind(int kind, Unsigned v, std::uint32_t floatBits) {
    switch (kind) {
    case 1:
        return static_cast<float>(v);
    case 2:
        return static_cast<float>(static_cast<Signed>(v));
    case 3:
        return std::bit_cast<float>(floatBits);
    default:
        return 0.0F;
    }
}

// The number text of display kinds 1 to 3 when V is 16 bits wide: kinds 1 and 2 take the low 16
// bits of the integer part, unsigned or signed, divided by 10^decimals in single precision.
std::string numberText16(int kind, int decimals, float value) {
    if (kind == 1 || kind == 2) {
        const auto integer =
            static_cast<std::uint32_t>(std::isfinite(value) && std::abs(value) < 2147483648.0F
                                           ? static_cast<std::int32_t>(value)
                                           : 0);
        const auto low = static_cast<std::uint16_t>(integer & 0xFFFFU);
        const float number = kind == 1 ? static_cast<float>(low)
                                       : static_cast<float>(static_cast<std::int16_t>(low));
        const float divisor = std::pow(10.0F, static_cast<float>(decimals));
        return fixedText(number / divisor, decimals);
    }
    if (kind == 3)
        return fixedText(value, decimals);
    return {};
}

// The number text when V is 32 bits wide: kinds 1 and 2 show all 32 bits of V exactly.
// `valueIsInteger`: the value is V itself (events), so kind 3 writes that integer exactly.
std::string numberText32(int kind, int decimals, float value, std::uint32_t v,
                         bool valueIsInteger) {
    switch (kind) {
    case 1:
        return scaledIntegerText(v, decimals);
    case 2:
        return scaledIntegerText(static_cast<std::int32_t>(v), decimals);
    case 3:
        return valueIsInteger ? fixedText(static_cast<double>(v), decimals)
                              : fixedText(value, decimals);
    default:
        return {};
    }
}

// Every byte of a file, or none when it does not open or a read fails (a folder, an I/O error):
// a file that is only partly read must not pass for the whole log.
std::vector<std::uint8_t> readWholeFile(const std::string &path) {
    std::vector<std::uint8_t> bytes;
    std::ifstream in(path, std::ios::binary);
    std::array<char, 65536> buffer{};
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + in.gcount());
    }
    if (in.bad())
        bytes.clear();
    return bytes;
}

} // namespace

ErrorLog::ErrorLog(int tableIndex, bool filter) : filter(filter) {
    if (const ErrorNameTable *names = errorNameTable(tableIndex))
        errorNames = *names;
    std::copy(magicText.begin(), magicText.end(), magic.begin());
}

bool ErrorLog::setFilter(bool on) {
    filter = on;
    return filter;
}

// ---------------------------------------------------------------------------------------------
// Header writer

void ErrorLog::buildImage(LogLayout layout, std::vector<std::uint8_t> raw) {
    heldLayout = std::move(layout);
    rawLog = std::move(raw);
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

    imageBytes = headerBytes;
    imageBytes.insert(imageBytes.end(), rawLog.begin(), rawLog.end());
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

// ---------------------------------------------------------------------------------------------
// Decoding

std::vector<ErrorLogRecord> ErrorLog::decode() {
    return decodeEntries(imageBytes);
}

std::vector<ErrorLogRecord> ErrorLog::decodeEntries(std::vector<std::uint8_t> image) {
    imageBytes = std::move(image);
    if (readHeader() != 0)
        return {};
    const std::string &pattern = heldLayout.errorStruct;
    if (pattern == "EEEETTVV" || pattern == "EEEEVVVV")
        return decodePages<LogEntry8>();
    if (pattern == "ETTVVXXX" || pattern == "EVVVVXXX")
        return decodePages<LogEntry5>();
    if (pattern == "ETTVVDXX")
        return decodePages<LogEntry6>();
    return {};
}

// The page where the ring begins. Pages whose state bytes lie outside the raw log carry no mark.
// Without an origin mark the search for the start mark begins at page 0.
std::size_t ErrorLog::findRingStart(std::size_t rawSize) const {
    const std::size_t pages = heldLayout.pageCount;
    const std::size_t pageSize = heldLayout.pageSize;
    const auto stateByte = [&](std::size_t page, std::size_t i) -> int {
        const std::size_t at = headerSize + page * pageSize + i;
        return page * pageSize + i < rawSize ? imageBytes[at] : -1;
    };
    const bool scheme1 = heldLayout.pageStateScheme == 1;
    const auto isOrigin = [&](std::size_t k) {
        return scheme1 ? stateByte(k, 0) == 'C' : stateByte(k, 0) == 'B' && stateByte(k, 1) == 0xFF;
    };
    const auto isStart = [&](std::size_t k) {
        return scheme1 ? stateByte(k, 0) == 'B' : stateByte(k, 0) == 'B' && stateByte(k, 1) == 'S';
    };

    std::size_t origin = 0;
    for (std::size_t k = 0; k < pages; ++k) {
        if (isOrigin(k)) {
            origin = k;
            break;
        }
    }
    for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t k = (origin + i) % pages;
        if (isStart(k))
            return k;
    }
    return origin;
}

// Walks the pages in ring order from the start page and decodes every entry up to the first
// empty slot of each page. Only slots that lie wholly inside their page and inside the raw log
// are read, whatever the header says.
template <typename Entry> std::vector<ErrorLogRecord> ErrorLog::decodePages() const {
    std::vector<ErrorLogRecord> rows;
    const std::size_t pages = heldLayout.pageCount;
    const std::size_t pageSize = heldLayout.pageSize;
    const auto headerLength = static_cast<std::size_t>(
        std::count_if(heldLayout.pageHeader.begin(), heldLayout.pageHeader.end(),
                      [](char c) { return c != 'X'; }));
    if (pages == 0 || pageSize < headerLength + Entry::size)
        return rows;
    const std::size_t slots = (pageSize - headerLength) / Entry::size;
    const std::span<const std::uint8_t> raw =
        std::span<const std::uint8_t>(imageBytes).subspan(headerSize);
    const bool hasTime = heldLayout.errorStruct.find('T') != std::string::npos;

    const std::size_t start = findRingStart(raw.size());
    for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t page = (start + i) % pages;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const std::size_t offset = page * pageSize + headerLength + slot * Entry::size;
            if (offset + Entry::size > raw.size())
                break;
            const Entry entry = Entry::read(raw.subspan(offset, Entry::size));
            // An empty slot ends its page; the next page is still read.
            if (entry.empty())
                break;
            std::optional<ErrorLogRecord> row =
                entry.eventIndex() >= 0 ? decodeEvent(entry, hasTime) : decodeError(entry, hasTime);
            if (row)
                rows.push_back(std::move(*row));
        }
    }
    return rows;
}

template <typename Entry>
std::optional<ErrorLogRecord> ErrorLog::decodeEvent(const Entry &entry, bool hasTime) const {
    const auto index = static_cast<std::size_t>(entry.eventIndex());
    if (index >= heldLayout.eventCodes.size())
        return std::nullopt; // no code for this letter: nothing to name the event by

    ErrorLogRecord row;
    row.number =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(heldLayout.eventCodes[index]) + 200U);
    row.code = static_cast<std::int32_t>(entry.e);
    // The value of an event is V as an unsigned integer, 16 or 32 bits wide.
    row.time = hasTime ? entry.time() : 0;
    row.value = hasTime ? static_cast<float>(entry.value16()) : static_cast<float>(entry.value32());
    switch (row.number) {
    case 201:
        row.name = u"OVER RANGE", row.displayKind = 2, row.decimals = 1;
        break;
    case 202:
        row.name = u"UNDER RANGE", row.displayKind = 2, row.decimals = 1;
        break;
    case 203:
        row.name = u"START UP", row.displayKind = 3, row.decimals = 0;
        break;
    default:
        break;
    }
    std::string text =
        hasTime ? numberText16(row.displayKind, row.decimals, row.value)
                : numberText32(row.displayKind, row.decimals, row.value, entry.value32(), true);
    if (row.displayKind == 1 || row.displayKind == 2)
        text += '%';
    row.valueText = widenBytes(text);
    return row;
}

template <typename Entry>
std::optional<ErrorLogRecord> ErrorLog::decodeError(const Entry &entry, bool hasTime) const {
    std::size_t index = 0;
    bool enabled = false;
    std::uint32_t code = 0;
    if constexpr (Entry::eWidth == 4) {
        if (entry.e == 0)
            return std::nullopt;
        index = static_cast<std::size_t>(std::countr_zero(entry.e));
        enabled = (entry.e & heldLayout.enableMask) != 0;
        code = entry.e;
    } else {
        if (entry.e < 1 || entry.e > 32)
            return std::nullopt;
        index = entry.e - 1;
        enabled = ((heldLayout.enableMask >> index) & 1U) != 0;
        code = std::uint32_t{1} << index;
    }
    if (index >= heldLayout.errorNumbers.size() || index >= heldLayout.displayFormats.size())
        return std::nullopt;
    const std::int32_t number = heldLayout.errorNumbers[index];
    if (number < 1 || static_cast<std::size_t>(number) > errorNames.size())
        return std::nullopt;

    std::cout << heldLayout.errorStruct << '\n';

    ErrorLogRecord row;
    row.number = number;
    row.code = static_cast<std::int32_t>(code);
    const std::int32_t format = heldLayout.displayFormats[index];
    row.displayKind = (format & 0xF0) >> 4;
    row.decimals = format & 0x0F;
    row.name = errorNames[static_cast<std::size_t>(number) - 1];

    std::string text;
    if (hasTime) {
        row.time = entry.time();
        row.value = valueOfKind<std::int16_t>(row.displayKind, entry.value16(), entry.value32());
        text = numberText16(row.displayKind, row.decimals, row.value);
    } else {
        const std::uint32_t v = entry.value32();
        row.value = valueOfKind<std::int32_t>(row.displayKind, v, v);
        text = numberText32(row.displayKind, row.decimals, row.value, v, false);
    }
    const ErrorUnitTable &units = errorUnitTable();
    const auto unitIndex = static_cast<std::size_t>(number) - 1;
    text += ' ';
    if (unitIndex < units.size())
        text += units[unitIndex];
    row.valueText = utf8ToUtf16(text);

    if (filter && !enabled)
        return std::nullopt;
    return row;
}

// ---------------------------------------------------------------------------------------------
// Files

int ErrorLog::saveFile(const std::string &path) const {
    // Nothing read or loaded yet: an empty file would only replace a log saved earlier.
    if (imageBytes.empty())
        return 0;
    std::string target = path;
    if (target.size() < fileExtension.size() ||
        target.compare(target.size() - fileExtension.size(), fileExtension.size(), fileExtension) !=
            0)
        target += fileExtension;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    out.write(reinterpret_cast<const char *>(imageBytes.data()),
              static_cast<std::streamsize>(imageBytes.size()));
    out.close();
    return out ? 1 : 0;
}

std::vector<ErrorLogRecord> ErrorLog::loadFile(const std::string &path, int &status) {
    imageBytes = readWholeFile(path);
    if (imageBytes.empty()) {
        std::cout << "qel not set\n";
        status = -1;
        return {};
    }
    if (readHeader() != 0) {
        status = -2;
        return {};
    }
    status = 0;
    return decode();
}

} // namespace kzr
