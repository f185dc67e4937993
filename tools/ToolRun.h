#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The ToolError of a bad argument.
inline ToolError argumentError(const std::string &line) {
    return ToolError(line, ToolError::badArgument);
}

struct ToolSyntax;
class ToolArguments;

// Runs a tool's body and returns its exit code. Whatever ends it early (a ToolError, memory
// running out, any other exception) ends it with one line "<tool>: <reason>" on stderr, never an
// abort; each such line shows control bytes as printableText does, so it stays one line. A bad
// argument adds the hint "Try '<tool> --help'." as a second line. A write beyond a file-size
// limit fails as on a full disk (ignoreFileSizeSignal) rather than ending the tool.
int runTool(std::string_view tool, const std::function<int()> &body);

// The same for a tool with a command line: reads it by the syntax (ToolArguments), prints the
// usage on stdout and ends with 0 for --help, else runs the body with what it read.
int runTool(const ToolSyntax &syntax, int argc, char **argv,
            const std::function<int(const ToolArguments &)> &body);

// Prints one line "<tool>: <line>" on stderr, as runTool does.
void printToolError(std::string_view tool, std::string_view line);

// Every byte of an input file named on the command line. A ToolError naming the file and the
// reason when it cannot be read whole: missing, unreadable, a folder (also through a link), or
// more than maxBytes.
std::string readInputFile(const std::string &path, std::uint64_t maxBytes);

// Writes an output file whole or not at all (replaceFile: an earlier file stays byte for byte
// when the write fails). A ToolError "cannot write <path>: <reason>" when it could not, and
// before anything is written when the output is one of the tool's input files, also through a
// link or under another spelling of its path: a tool never writes over what it reads.
void writeOutputFile(const std::string &path, std::string_view bytes,
                     const std::vector<std::string> &inputs);

} // namespace kzr
