// Reads arbitrary bytes as an executable's version block: as a whole file (ELF headers and all),
// and as the contents of the version section of a well-formed ELF file; every value a query
// hands out must lie inside the block and end in its NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "ElfImage.h"
#include "platform/VersionBlock.h"
#include "platform/VersionBlockFormat.h"

namespace {

// One in-memory file per process, reached by a path like any other file.
class ScratchFile {
public:
    ScratchFile() : fd(memfd_create("kzr-fuzz-versionblock", 0)) {
        if (fd < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~ScratchFile() { close(fd); }

    void write(const std::vector<std::byte> &bytes) const {
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    }

    std::string path;

private:
    int fd;
};

const ScratchFile &scratchFile() {
    static const ScratchFile file;
    return file;
}

void require(bool condition) {
    if (!condition)
        std::abort();
}

void queryAll(std::span<const std::byte> block) {
    const std::u16string_view translation = u"\\VarFileInfo\\Translation";
    const std::u16string_view paths[] = {
        translation, u"\\StringFileInfo\\040904B0\\FileDescription",
        u"\\StringFileInfo\\040904B0\\FileVersion", u"\\StringFileInfo\\040704E4\\Comments"};
    for (const std::u16string_view path : paths) {
        const std::optional<kzr::VersionValue> value = kzr::queryVersionValue(block, path);
        if (!value)
            continue;
        const auto *begin = static_cast<const std::byte *>(value->data);
        const std::size_t bytes = path == translation ? value->length : 2u * value->length;
        require(begin >= block.data() && begin + bytes <= block.data() + block.size());
        if (path != translation)
            require(value->length >= 1 &&
                    static_cast<const char16_t *>(value->data)[value->length - 1] == 0);
    }
}

void readFile(const std::vector<std::byte> &file) {
    scratchFile().write(file);
    const std::uint32_t size = kzr::fileVersionInfoSize(scratchFile().path);
    if (size == 0)
        return;
    std::vector<std::byte> block(size);
    require(kzr::fileVersionInfo(scratchFile().path, block));
    queryAll(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size != 0)
        std::memcpy(bytes.data(), data, size);

    queryAll(bytes); // as a block already copied (the vector's storage is aligned)
    readFile(bytes); // as a whole file

    kzr::test::ElfImage elf(true, false);
    elf.addSection(kzr::versionblock::sectionName, bytes);
    readFile(elf.build()); // as the version section of a sound file
    return 0;
}
