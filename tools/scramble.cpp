// Build tool: writes a copy of a file with every byte XORed with a one-byte key, the stored
// form of the sensor description files.
//
//   kzr-scramble INPUT OUTPUT KEY      (KEY 0 to 255: decimal, or 0x and hexadecimal digits)
//
// A bad argument or a file that cannot be read or written ends it with one line on stderr and
// a nonzero exit; OUTPUT is then left as it was, and it is never INPUT itself.

#include "ToolArguments.h"
#include "ToolRun.h"
#include "sensor/device/Scrambling.h"

#include <string>

namespace {

// Far above any description file; keeps a device file or a stray huge input from eating memory.
constexpr std::uint64_t maxInputBytes = 64ull << 20;

const kzr::ToolSyntax syntax{
    "kzr-scramble",
    "usage: kzr-scramble INPUT OUTPUT KEY\n"
    "Writes OUTPUT as a copy of INPUT with every byte XORed with KEY, a number from 0 to 255\n"
    "(decimal, or 0x and hexadecimal digits). OUTPUT is replaced whole or left as it was; it\n"
    "may not be INPUT.\n",
    {}};

} // namespace

int main(int argc, char **argv) {
    return kzr::runTool(syntax, argc, argv, [](const kzr::ToolArguments &arguments) {
        const auto &files = arguments.positional({"INPUT", "OUTPUT", "KEY"});
        const auto key = kzr::readNumber("KEY", files[2], {0, 0xFF});
        const std::string text = kzr::readInputFile(files[0], maxInputBytes);
        kzr::writeOutputFile(files[1], kzr::scrambled(text, static_cast<std::uint8_t>(key)),
                             {files[0]});
        return 0;
    });
}
