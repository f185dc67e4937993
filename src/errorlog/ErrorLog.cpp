#include "errorlog/ErrorLog.h"

// One class, one source file per topic: the header's build, check and parse in
// ErrorLogHeader.cpp, the ring decoding in ErrorLogDecode.cpp, the ".qel" files in
// ErrorLogFile.cpp.

#include <algorithm>
#include <string_view>

#include "errorlog/ErrorTables.h"

namespace kzr {

namespace {

constexpr std::string_view magicText = "-QUARN ErrorLog-";

} // namespace

ErrorLog::ErrorLog(int tableIndex, bool filterOn) : filter(filterOn) {
    if (const ErrorNameTable *names = errorNameTable(tableIndex))
        errorNames = *names;
    std::copy(magicText.begin(), magicText.end(), magic.begin());
}

bool ErrorLog::setFilter(bool on) {
    filter = on;
    return filter;
}

} // namespace kzr
