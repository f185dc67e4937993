#pragma once

#include <cstdint>
#include <string>

namespace kzr {

// An address in sensor memory that a description file gives for a field of some bytes, checked
// against what a memory request can reach. Commands 2 and 3 carry address bits 15-0 only, so a
// field is reachable only when it lies whole within 0x0000-0xFFFF; any other value would go out
// cut to its low 16 bits and read or write another place of the sensor's memory. Such a value is
// damaged, and nothing may be sent for it.
class DescribedAddress {
public:
    enum class Fault {
        None,         // usable
        NotDescribed, // the description has no section for the sensor type
        Missing,      // the type's section has no such key
        Damaged,      // no number, or the field does not lie whole within 0x0000-0xFFFF
    };

    // One past the highest address that a memory request carries.
    static constexpr std::int64_t memoryEnd = 0x10000;

    // The field of `bytes` bytes from `value` on: usable, or damaged.
    static DescribedAddress of(std::int64_t value, std::uint64_t bytes);
    // No usable address, and why (for a diagnostic line).
    static DescribedAddress unusable(Fault fault, std::string reason);

    explicit operator bool() const { return fault_ == Fault::None; }
    // The address, when usable.
    std::uint16_t operator*() const { return address; }
    Fault fault() const { return fault_; }
    // What is wrong with it; empty when usable.
    const std::string &reason() const { return reason_; }

private:
    DescribedAddress(std::uint16_t at, Fault why, std::string text);

    std::uint16_t address;
    Fault fault_;
    std::string reason_;
};

} // namespace kzr
