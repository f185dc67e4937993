/*
 * Runs a tool's body in one guard: runTool ignores the file-size signal, calls the body and turns
 * each exception into one stderr line and an exit code. The syntax overload reads argv into
 * ToolArguments inside that same guard, so a refused argument ends like any other fault.
 * readInputFile and writeOutputFile turn file failures into ToolErrors that name the path.
 */
#include "ToolRun.h"

#include "ToolArguments.h"
#include "platform/FileRead.h"
#include "platform/FileWrite.h"
#include "platform/PrintableText.h"

#include <filesystem>
#include <iostream>
#include <new>

namespace kzr {

void printToolError(std::string_view tool, std::string_view line) {
    std::cerr << tool << ": " << printableText(line) << '\n' << std::flush;
}

int runTool(std::string_view tool, const std::function<int()> &body) {
    ignoreFileSizeSignal();
    try {
        return body();
    } catch (const ToolError &error) {
        printToolError(tool, error.what());
        if (error.exitCode() == ToolError::badArgument)
            std::cerr << "Try '" << tool << " --help'.\n" << std::flush;
        // A ToolError keeps its own code (2 or 1); every other exception falls through to failed.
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

int runTool(const ToolSyntax &syntax, int argc, char **argv,
            const std::function<int(const ToolArguments &)> &body) {
    return runTool(syntax.tool, [&] {
        // argv[0] is the program's name, so the arguments begin at argv + 1; they are read inside
        // the lambda so that a refusal thrown by ToolArguments reaches the catch clauses above.
        const ToolArguments arguments(syntax, std::vector<std::string>(argv + 1, argv + argc));
        if (!arguments.helpAsked())
            return body(arguments);
        std::cout << syntax.usage << std::flush;
        // The stream is tested after the flush, so a closed or full standard output makes --help
        // fail instead of ending with 0 and printing nothing.
        if (!std::cout)
            throw ToolError("cannot write the usage on standard output");
        return 0;
    });
}

std::string readInputFile(const std::string &path, std::uint64_t maxBytes) {
    std::error_code error;
    std::optional<std::string> text = readFileText(path, maxBytes, error);
    if (text)
        return std::move(*text);
    // The error_code is compared with portable std::errc conditions, so each platform's own code
    // for a folder or an oversized file matches.
    if (error == std::errc::is_a_directory)
        throw ToolError("cannot read " + path + ": it is a folder");
    if (error == std::errc::file_too_large)
        throw ToolError("cannot read " + path + ": larger than " + std::to_string(maxBytes) +
                        " bytes");
    throw ToolError("cannot read " + path + ": " + error.message());
}

void writeOutputFile(const std::string &path, std::string_view bytes,
                     const std::vector<std::string> &inputs) {
    // The same device and inode; an output that does not exist yet is no input.
    for (const std::string &input : inputs)
        if (std::error_code ignored; std::filesystem::equivalent(path, input, ignored))
            throw ToolError("cannot write " + path + ": it is the same file as the input " + input);
    if (const FileWriteResult written = replaceFile(path, bytes); !written)
        throw ToolError("cannot write " + path + ": " + written.error.message());
}

} // namespace kzr
