#include "ToolRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace kzr {
namespace {

// What runTool returned and printed on stderr for a body.
std::pair<int, std::string> runCapturing(const std::function<int()> &body) {
    testing::internal::CaptureStderr();
    const int code = runTool("kzr-tool", body);
    return {code, testing::internal::GetCapturedStderr()};
}

// Memory running out, a refused input and any other failure end the tool with one line.
TEST(ToolRun, EndsEveryFailureWithOneLineOnStderr) {
    EXPECT_EQ(runCapturing([]() -> int { throw std::bad_alloc(); }),
              std::make_pair(1, std::string("kzr-tool: out of memory\n")));
    EXPECT_EQ(runCapturing([]() -> int {
                  throw ToolError("SIZE is not a number: x", ToolError::badArgument);
              }),
              std::make_pair(2, std::string("kzr-tool: SIZE is not a number: x\n")));
    // A line feed in a file name or a library's text does not break the line.
    EXPECT_EQ(runCapturing([]() -> int { throw std::runtime_error("cannot read a\nb"); }),
              std::make_pair(1, std::string("kzr-tool: cannot read a0x0Ab\n")));
    EXPECT_EQ(runCapturing([] { return 0; }), std::make_pair(0, std::string()));
}

TEST(ToolRun, InputFileAboveItsCapIsRefusedByName) {
    const test::TempDir dir;
    const std::string path = dir.write("input.ini", "12345");
    EXPECT_EQ(readInputFile(path, 5), "12345");
    try {
        readInputFile(path, 4);
        FAIL() << "a file above the cap was read";
    } catch (const ToolError &error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": larger than 4 bytes");
        EXPECT_EQ(error.exitCode(), ToolError::failed);
    }
}

} // namespace
} // namespace kzr
