#include "ToolRun.h"

#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/PrintableText.h"

#include <charconv>
#include <iostream>
#include <new>

namespace kzr {

void printToolError(std::string_view tool, std::string_view line) {
    std::cerr << tool << ": " << printableText(line) << '\n' << std::flush;
}

int runTool(std::string_view tool, const std::function<int()> &body) {
    try {
        return body();
    } catch (const ToolError &error) {
        printToolError(tool, error.what());
        return error.exitCode();
    } catch (const std::bad_alloc &) {
        printToolError(tool, "out of memory");
    } catch (const std::exception &error) {
        printToolError(tool, error.what());
    } catch (...) {
        printToolError(tool, "stopped by an unknown failure");
    }
    return ToolError::failed;
}

std::string readInputFile(const std::string &path, std::uint64_t maxBytes) {
    std::error_code error;
    std::optional<std::string> text = readFileText(path, maxBytes, error);
    if (text)
        return std::move(*text);
    if (error == std::errc::is_a_directory)
        throw ToolError("cannot read " + path + ": it is a folder");
    if (error == std::errc::file_too_large)
        throw ToolError("cannot read " + path + ": larger than " + std::to_string(maxBytes) +
                        " bytes");
    throw ToolError("cannot read " + path + ": " + error.message());
}

void writeOutputFile(const std::string &path, std::string_view bytes) {
    if (const FileWriteResult written = replaceFile(path, bytes); !written)
        throw ToolError("cannot write " + path + ": " + written.error.message());
}

NumberText parseWholeNumber(std::string_view text, std::int64_t &value) {
    const std::size_t digitsFrom = text.starts_with('-') ? 1 : 0;
    if (text.size() == digitsFrom ||
        text.find_first_not_of("0123456789", digitsFrom) != std::string_view::npos)
        return NumberText::notANumber;
    std::int64_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc::result_out_of_range)
        return NumberText::outOfRange;
    if (error != std::errc() || end != text.data() + text.size())
        return NumberText::notANumber;
    value = parsed;
    return NumberText::number;
}

} // namespace kzr
