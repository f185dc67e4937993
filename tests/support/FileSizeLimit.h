#pragma once

#include <cstdint>

namespace kzr::test {

// A full disk for the process while the object lives: no regular file can grow beyond the
// given size (RLIMIT_FSIZE), and a write that would fails with EFBIG instead of raising
// SIGXFSZ, which is ignored meanwhile. The earlier limit and signal action come back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    std::uint64_t previousSoft = 0;
    void (*previousAction)(int) = nullptr;
};

} // namespace kzr::test
