/*
 * Builds DescribedAddress values. of() accepts a field only when every byte lies below memoryEnd;
 * otherwise it returns a damaged value whose reason shows the number in decimal and hexadecimal.
 * unusable() carries any fault and reason, with address 0.
 */
#include "sensor/device/DescribedAddress.h"

#include <utility>

namespace kzr {

namespace {

std::string hexText(std::int64_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    // Negated in unsigned arithmetic, so even the lowest int64 value has a magnitude without
    // overflow; -26 gives 26, shown as "-0x1A".
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // do-while, so zero still yields one digit: "0x0".
    do {
        text.insert(text.begin(), digits[magnitude % 16]);
        magnitude /= 16;
    } while (magnitude != 0);
    return (value < 0 ? "-0x" : "0x") + text;
}

} // namespace

DescribedAddress::DescribedAddress(std::uint16_t at, Fault why, std::string text)
    : address(at), fault_(why), reason_(std::move(text)) {}

DescribedAddress DescribedAddress::of(std::int64_t value, std::uint64_t bytes) {
    // Compares bytes with the room left, so the subtraction cannot overflow: 0xFFFC with 4 bytes
    // fits (room 4), with 5 it is damaged.
    if (value >= 0 && value < memoryEnd && bytes <= static_cast<std::uint64_t>(memoryEnd - value))
        return DescribedAddress(static_cast<std::uint16_t>(value), Fault::None, {});
    const std::string named = std::to_string(value) + " (" + hexText(value) + ")";
    if (value < 0)
        return unusable(Fault::Damaged, named + " is negative");
    if (value >= memoryEnd)
        return unusable(Fault::Damaged, named + " lies past 0xFFFF");
    return unusable(Fault::Damaged,
                    std::to_string(bytes) + " bytes from " + named + " reach past 0xFFFF");
}

DescribedAddress DescribedAddress::unusable(Fault fault, std::string reason) {
    return DescribedAddress(0, fault, std::move(reason));
}

} // namespace kzr
