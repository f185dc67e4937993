// Build tool: writes a copy of a file with every byte XORed with a one-byte key, the stored
// form of the sensor description files.
//
//   kzr-scramble INPUT OUTPUT KEY      (KEY 0 to 255: decimal, 0x-hexadecimal, or octal
//                                      with a leading 0)
//
// A bad argument or a file that cannot be read or written ends it with one line on stderr and
// a nonzero exit; OUTPUT is then left as it was.

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ToolRun.h"
#include "sensor/device/Scrambling.h"

namespace {

// Far above any description file; keeps a device file or a stray huge input from eating memory.
constexpr std::uint64_t maxInputBytes = 64ull << 20;

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: kzr-scramble INPUT OUTPUT KEY\n";
        return kzr::ToolError::badArgument;
    }
    return kzr::runTool("kzr-scramble", [&] {
        char *end = nullptr;
        errno = 0;
        const unsigned long key = std::strtoul(argv[3], &end, 0);
        if (errno != 0 || end == argv[3] || *end != '\0' || key > 0xFF)
            throw kzr::ToolError(std::string("key must be a number from 0 to 255: ") + argv[3],
                                 kzr::ToolError::badArgument);
        const std::string text = kzr::readInputFile(argv[1], maxInputBytes);
        kzr::writeOutputFile(argv[2], kzr::scrambled(text, static_cast<std::uint8_t>(key)));
        return 0;
    });
}
