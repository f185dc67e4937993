// Build tool: writes a copy of a file with every byte XORed with a one-byte key, the stored
// form of the sensor description files.
//
//   kzr-scramble INPUT OUTPUT KEY      (KEY decimal or 0x-hexadecimal, 0 to 255)

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/FileWrite.h"
#include "sensor/device/Scrambling.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: kzr-scramble INPUT OUTPUT KEY\n";
        return 2;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long key = std::strtoul(argv[3], &end, 0);
    if (errno != 0 || end == argv[3] || *end != '\0' || key > 0xFF) {
        std::cerr << "kzr-scramble: key must be a number from 0 to 255: " << argv[3] << "\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "kzr-scramble: cannot read " << argv[1] << ": " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string scrambled = kzr::scrambled(text, static_cast<std::uint8_t>(key));
    if (const kzr::FileWriteResult written = kzr::replaceFile(argv[2], std::string_view(scrambled));
        !written) {
        std::cerr << "kzr-scramble: cannot write " << argv[2] << ": " << written.error.message()
                  << "\n";
        return 1;
    }
    return 0;
}
