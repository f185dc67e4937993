// kzr-makebundle: writes a firmware bundle (".qfu") from Intel HEX images, or a demonstration
// image, with the tool's own writers. For tests and for the demonstration in scripts/run.
//
// It packs only what the tool's own reader gives back: every image is read with the tool's HEX
// reader first, and names and descriptor texts the bundle cannot hold are refused. A bad
// argument, an input it cannot read or pack and an output it cannot write end it with one line
// on stderr and a nonzero exit; the output file is then left as it was.
#include "BundleMaker.h"
#include "ToolRun.h"

#include "platform/Diagnostics.h"
#include "sensor/bundle/FirmwareBundle.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using kzr::ToolError;

// The bootloader programs 16-bit addresses: a demonstration image fills at most all of them.
constexpr std::int64_t maxDemoBytes = 0x10000;

int usage() {
    std::cerr << "usage: kzr-makebundle [--method NAME] [--version V] [--device ID] [--ui UIDS]\n"
                 "                      BUNDLE.qfu IMAGE.hex...\n"
                 "       kzr-makebundle --demo-hex FILE.hex SIZE   (SIZE in bytes, 1 to 65536)\n";
    return ToolError::badArgument;
}

std::uint32_t demoSize(const std::string &text) {
    std::int64_t size = 0;
    const kzr::NumberText read = kzr::parseWholeNumber(text, size);
    if (read == kzr::NumberText::notANumber)
        throw ToolError("SIZE is not a number of bytes: " + text, ToolError::badArgument);
    if (read == kzr::NumberText::outOfRange || size < 1 || size > maxDemoBytes)
        throw ToolError("SIZE " + text + " lies outside 1 to " + std::to_string(maxDemoBytes) +
                            " bytes (an image within 16-bit addresses)",
                        ToolError::badArgument);
    return static_cast<std::uint32_t>(size);
}

// Takes the diagnostic lines into a list while it lives.
class WriterLines {
public:
    explicit WriterLines(std::vector<std::string> &lines)
        : earlier(
              kzr::Diagnostics::setHandler([&lines](kzr::DiagnosticStream, std::string_view line) {
                  lines.emplace_back(line);
              })) {}
    ~WriterLines() { kzr::Diagnostics::setHandler(earlier); }
    WriterLines(const WriterLines &) = delete;
    WriterLines &operator=(const WriterLines &) = delete;

private:
    kzr::Diagnostics::Handler earlier;
};

void checkArgument(const std::string &option, const std::string &value,
                   const std::optional<std::string> &fault) {
    if (fault)
        throw ToolError(option + " \"" + value + "\": " + *fault, ToolError::badArgument);
}

int run(const std::vector<std::string> &args) {
    if (args.size() == 3 && args[0] == "--demo-hex") {
        const std::uint32_t size = demoSize(args[2]);
        kzr::writeOutputFile(args[1], kzr::demoHexText(size));
        return 0;
    }
    std::string method = "update", version = "1.0.0.0", device = "KZRBL01", ui;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--method" && hasValue)
            method = args[++i];
        else if (arg == "--version" && hasValue)
            version = args[++i];
        else if (arg == "--device" && hasValue)
            device = args[++i];
        else if (arg == "--ui" && hasValue)
            ui = args[++i];
        else if (arg.rfind("--", 0) == 0)
            return usage();
        else
            positional.push_back(arg);
    }
    if (positional.size() < 2)
        return usage();
    checkArgument("--method", method, kzr::methodNameFault(method));
    checkArgument("--version", version, kzr::descriptorTextFault(version));
    checkArgument("--device", device, kzr::descriptorTextFault(device));
    checkArgument("--ui", ui, kzr::descriptorTextFault(ui));

    // The reader would skip an image member above its cap.
    const std::uint64_t maxImageBytes = kzr::FirmwareBundle::Limits{}.maxMemberBytes;
    std::vector<kzr::BundleImageSource> images;
    kzr::BundleMethodSource methodSource{method, {}};
    std::map<std::string, std::string> fileOfName;
    for (std::size_t i = 1; i < positional.size(); ++i) {
        const std::string &file = positional[i];
        kzr::BundleImageSource source;
        source.name = file.substr(file.find_last_of('/') + 1);
        source.hexText = kzr::readInputFile(file, maxImageBytes);
        if (auto fault = kzr::imageNameFault(source.name))
            throw ToolError("cannot pack " + file + ": " + *fault);
        if (auto fault = kzr::hexImageFault(source.hexText))
            throw ToolError("cannot pack " + file + ": " + *fault);
        if (const auto [earlier, added] = fileOfName.emplace(source.name, file); !added)
            throw ToolError("cannot pack " + file + ": an image named " + source.name +
                            " comes from " + earlier->second + " already");
        source.version = version;
        source.device = device;
        source.ui = ui;
        source.description = "application firmware";
        methodSource.images.push_back(source.name);
        images.push_back(std::move(source));
    }
    // The bundle writer reports on the diagnostic lines; here they are the tool's errors.
    std::vector<std::string> writerLines;
    bool made = false;
    {
        const WriterLines taken(writerLines);
        made = kzr::makeBundle(positional[0], images, {methodSource});
    }
    if (!made) {
        for (const std::string &line : writerLines)
            kzr::printToolError("kzr-makebundle", line);
        if (writerLines.empty())
            kzr::printToolError("kzr-makebundle", "cannot write " + positional[0]);
        return ToolError::failed;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kzr::runTool("kzr-makebundle", [&] { return run(args); });
}
