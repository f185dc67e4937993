#include "errorlog/ErrorLog.h"

// Error-log files (".qel"): the file image as it is, saved and loaded.

#include <string_view>

#include "platform/Diagnostics.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"

namespace kzr {

namespace {

constexpr std::string_view fileExtension = ".qel";

} // namespace

int ErrorLog::saveFile(const std::string &path) const {
    // Nothing read or loaded yet: an empty file would only replace a log saved earlier.
    if (imageBytes.empty())
        return 0;
    std::string target = path;
    if (target.size() < fileExtension.size() ||
        target.compare(target.size() - fileExtension.size(), fileExtension.size(), fileExtension) !=
            0)
        target += fileExtension;
    // A file of that name is replaced only by the complete new one: a write that fails
    // part-way leaves the log saved earlier.
    return replaceFile(target, imageBytes) ? 1 : 0;
}

std::vector<ErrorLogRecord> ErrorLog::loadFile(const std::string &path, int &status) {
    imageBytes = readFileBytes(path).value_or(std::vector<std::uint8_t>{});
    if (imageBytes.empty()) {
        Diagnostics::out("qel not set");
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
