#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kzr {

// A bad input of a command-line tool: what() is its one line (without the tool's name), naming
// the argument or file and the reason; the tool ends with exitCode.
class ToolError : public std::runtime_error {
public:
    // Exit codes: 2 for a wrong argument (as for a wrong call), 1 for a file that cannot be read
    // or written.
    static constexpr int badArgument = 2;
    static constexpr int failed = 1;

    explicit ToolError(const std::string &line, int exitCode = failed)
        : std::runtime_error(line), exitCode_(exitCode) {}
    int exitCode() const noexcept { return exitCode_; }

private:
    int exitCode_;
};

// Runs a tool's body and returns its exit code. Whatever ends it early (a ToolError, memory
// running out, any other exception) ends it with one line "<tool>: <reason>" on stderr, never an
// abort; each such line shows control bytes as printableText does, so it stays one line.
int runTool(std::string_view tool, const std::function<int()> &body);

// Prints one line "<tool>: <line>" on stderr, as runTool does.
void printToolError(std::string_view tool, std::string_view line);

// Every byte of an input file named on the command line. A ToolError naming the file and the
// reason when it cannot be read whole: missing, unreadable, a folder (also through a link), or
// more than maxBytes.
std::string readInputFile(const std::string &path, std::uint64_t maxBytes);

// Writes an output file whole or not at all (replaceFile: an earlier file stays byte for byte
// when the write fails). A ToolError naming the file and the reason when it could not.
void writeOutputFile(const std::string &path, std::string_view bytes);

// How a command-line text reads as a whole decimal number: digits alone, an optional '-' first,
// nothing else (no blanks, no sign '+', no hexadecimal).
enum class NumberText { number, notANumber, outOfRange };
// Sets value when the text is a number within the 64-bit signed range.
NumberText parseWholeNumber(std::string_view text, std::int64_t &value);

} // namespace kzr
