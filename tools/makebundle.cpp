// kzr-makebundle: writes a firmware bundle (".qfu") from Intel HEX images, or a demonstration
// image, with the tool's own writers. For tests and for the demonstration in scripts/run.
//
// It packs only what the tool's own reader gives back: every image is read with the tool's HEX
// reader first, and names and descriptor texts the bundle cannot hold are refused. A bad
// argument, an input it cannot read or pack and an output it cannot write (one of its images
// among them) end it with one line on stderr and a nonzero exit; the output file is then left
// as it was.
#include "BundleMaker.h"
#include "ToolArguments.h"
#include "ToolRun.h"

#include "platform/Diagnostics.h"
#include "sensor/bundle/FirmwareBundle.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using kzr::ToolError;

// The bootloader programs 16-bit addresses: a demonstration image fills at most all of them.
constexpr std::uint64_t maxDemoBytes = 0x10000;

const kzr::ToolSyntax syntax{
    "kzr-makebundle",
    "usage: kzr-makebundle [--method NAME] [--version TEXT] [--device ID] [--ui UIDS]\n"
    "                      BUNDLE.qfu IMAGE.hex...\n"
    "       kzr-makebundle --demo-hex FILE.hex SIZE\n"
    "Packs Intel HEX images into a firmware bundle with one update method that names them in\n"
    "order, scrambled when BUNDLE ends in .qfu. Every image gets the descriptor texts --version\n"
    "(default 1.0.0.0), --device (the bootloader, default KZRBL01) and --ui (the sensor UIDs,\n"
    "e.g. 04101000,06101002; default none); the method is --method (default update).\n"
    "--demo-hex writes a demonstration image of SIZE bytes, 1 to 65536 (decimal, or 0x and\n"
    "hexadecimal digits).\n",
    {{"--method", "NAME"},
     {"--version", "TEXT"},
     {"--device", "ID"},
     {"--ui", "UIDS"},
     {"--demo-hex", ""}}};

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
        throw kzr::argumentError(option + " \"" + value + "\": " + *fault);
}

int writeDemoImage(const kzr::ToolArguments &arguments) {
    for (const auto &[option, value] : arguments.options())
        if (option != "--demo-hex")
            throw kzr::argumentError("--demo-hex takes no " + option);
    const auto &given = arguments.positional({"FILE.hex", "SIZE"});
    const auto size = kzr::readNumber(
        "SIZE", given[1], {1, maxDemoBytes, "1 to 65536 bytes (an image within 16-bit addresses)"});
    kzr::writeOutputFile(given[0], kzr::demoHexText(static_cast<std::uint32_t>(size)), {});
    return 0;
}

int run(const kzr::ToolArguments &arguments) {
    if (arguments.given("--demo-hex"))
        return writeDemoImage(arguments);
    const auto &files = arguments.positional({"BUNDLE.qfu", "IMAGE.hex..."});
    const std::string method = arguments.value("--method").value_or("update");
    const std::string version = arguments.value("--version").value_or("1.0.0.0");
    const std::string device = arguments.value("--device").value_or("KZRBL01");
    const std::string ui = arguments.value("--ui").value_or("");
    checkArgument("--method", method, kzr::methodNameFault(method));
    checkArgument("--version", version, kzr::descriptorTextFault(version));
    checkArgument("--device", device, kzr::descriptorTextFault(device));
    checkArgument("--ui", ui, kzr::descriptorTextFault(ui));

    // The reader would skip an image member above its cap.
    const std::uint64_t maxImageBytes = kzr::FirmwareBundle::Limits{}.maxMemberBytes;
    const std::vector<std::string> imageFiles(files.begin() + 1, files.end());
    std::vector<kzr::BundleImageSource> images;
    kzr::BundleMethodSource methodSource{method, {}};
    std::map<std::string, std::string> fileOfName;
    for (const std::string &file : imageFiles) {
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
    std::optional<std::vector<std::uint8_t>> archive;
    {
        const WriterLines taken(writerLines);
        archive = kzr::bundleArchive(images, {methodSource}, kzr::bundlePathIsScrambled(files[0]));
    }
    if (!archive) {
        for (const std::string &line : writerLines)
            kzr::printToolError(syntax.tool, line);
        if (writerLines.empty())
            kzr::printToolError(syntax.tool, "cannot make the bundle " + files[0]);
        return ToolError::failed;
    }
    kzr::writeOutputFile(
        files[0],
        std::string_view(reinterpret_cast<const char *>(archive->data()), archive->size()),
        imageFiles);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return kzr::runTool(syntax, argc, argv, run);
}
