// kzr-makebundle: writes a firmware bundle (".qfu") from Intel HEX images, or a demonstration
// image, with the tool's own writers. For tests and for the demonstration in scripts/run.
#include "BundleMaker.h"
#include "platform/FileWrite.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int usage() {
    std::cerr << "usage: kzr-makebundle [--method NAME] [--version V] [--device ID] [--ui UIDS]\n"
                 "                      BUNDLE.qfu IMAGE.hex...\n"
                 "       kzr-makebundle --demo-hex FILE.hex SIZE\n";
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--demo-hex") {
        const std::string hex = kzr::demoHexText(static_cast<std::uint32_t>(std::stoul(args[2])));
        return kzr::replaceFile(args[1], std::string_view(hex)) ? 0 : 1;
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

    std::vector<kzr::BundleImageSource> images;
    kzr::BundleMethodSource methodSource{method, {}};
    for (std::size_t i = 1; i < positional.size(); ++i) {
        std::ifstream in(positional[i], std::ios::binary);
        if (!in) {
            std::cerr << "kzr-makebundle: cannot read " << positional[i] << '\n';
            return 1;
        }
        kzr::BundleImageSource source;
        const std::string &file = positional[i];
        source.name = file.substr(file.find_last_of('/') + 1);
        source.hexText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        source.version = version;
        source.device = device;
        source.ui = ui;
        source.description = "application firmware";
        methodSource.images.push_back(source.name);
        images.push_back(std::move(source));
    }
    return kzr::makeBundle(positional[0], images, {methodSource}) ? 0 : 1;
}
