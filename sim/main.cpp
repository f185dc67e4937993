// kzr-simbus: a simulated sensor bus on a pseudo-terminal, for running the tool without sensors.
//
//   kzr-simbus [--baud N] [--settings FILE --com N] BUSFILE
//
// Starts the sensors of BUSFILE (see SimBusConfig.h), prints the device path the tool is to
// open as the first line on stdout, and runs until SIGINT or SIGTERM. With --settings it maps
// COM<N> to that device in the tool's settings file while it runs.

#include "platform/FileWrite.h"
#include "platform/SettingsFile.h"
#include "sim/SimBus.h"
#include "sim/SimBusConfig.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string>
#include <system_error>

namespace {

struct Options {
    std::string busFile;
    std::optional<unsigned> baud;
    std::string settingsFile;
    unsigned com = 0;
};

[[noreturn]] void usage(const std::string &problem) {
    std::cerr << "kzr-simbus: " << problem << "\n"
              << "usage: kzr-simbus [--baud N] [--settings FILE --com N] BUSFILE\n";
    std::exit(2);
}

unsigned positive(const std::string &option, const char *text) {
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value > 10'000'000 || text[0] == '-')
        usage(option + " needs a decimal number, not '" + text + "'");
    return static_cast<unsigned>(value);
}

Options parseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--baud")
            options.baud = positive(arg, value());
        else if (arg == "--settings")
            options.settingsFile = value();
        else if (arg == "--com")
            options.com = positive(arg, value());
        else if (arg == "-h" || arg == "--help")
            usage("starts a simulated sensor bus");
        else if (!arg.empty() && arg[0] == '-')
            usage("unknown option " + arg);
        else if (options.busFile.empty())
            options.busFile = arg;
        else
            usage("more than one bus file");
    }
    if (options.busFile.empty())
        usage("no bus file");
    if (options.settingsFile.empty() != (options.com == 0))
        usage("--settings and --com (1 or more) go together");
    return options;
}

// The [ports] entry of COM<com> in the tool's settings file, edited through the tool's own
// writer of that file: every other line stays, and the tool never reads half a file.
class PortMapping {
public:
    PortMapping(const std::filesystem::path &file, unsigned com)
        : settings(file), key("COM" + std::to_string(com)) {}

    void set(const std::string &device) {
        const std::filesystem::path &file = settings.path();
        if (file.has_parent_path())
            std::filesystem::create_directories(file.parent_path());
        settings.load();
        if (!settings.store(section, key, device))
            throw std::runtime_error("cannot write " + file.string());
    }
    // Removes the entry, unless it maps to another device by now.
    void clearIf(const std::string &device) {
        settings.load();
        if (settings.value(section, key) == device && !settings.remove(section, key))
            std::cerr << "kzr-simbus: cannot write " << settings.path().string() << '\n';
    }

private:
    static constexpr const char *section = "ports";
    kzr::SettingsFile settings;
    std::string key;
};

} // namespace

int main(int argc, char **argv) {
    // It writes the settings file's [ports] entry: a size limit fails that write, not the bus.
    kzr::ignoreFileSizeSignal();
    const Options options = parseOptions(argc, argv);
    try {
        const auto config = kzr::sim::SimBusConfig::load(options.busFile);

        // Blocked before the bus thread starts, so the signals reach sigwait below only.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

        kzr::sim::SimBus bus;
        config.applyTo(bus);
        if (options.baud)
            bus.setBaud(*options.baud);

        std::cout << bus.slavePath() << std::endl;
        std::cerr << "kzr-simbus: " << config.sensors.size() << " sensor(s) on " << bus.slavePath();
        if (bus.baud() != 0)
            std::cerr << " at " << bus.baud() << " baud";
        std::cerr << '\n';

        std::optional<PortMapping> mapping;
        if (!options.settingsFile.empty()) {
            mapping.emplace(options.settingsFile, options.com);
            mapping->set(bus.slavePath());
            std::cerr << "kzr-simbus: COM" << options.com << " -> " << bus.slavePath() << " in "
                      << options.settingsFile << '\n';
        }

        int signal = 0;
        sigwait(&stopSignals, &signal);

        // Leave no mapping to a device that is about to vanish, unless someone changed it
        // meanwhile.
        if (mapping)
            mapping->clearIf(bus.slavePath());
        std::cerr << "kzr-simbus: stopped after " << bus.requestCount() << " request(s)\n";
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "kzr-simbus: " << e.what() << '\n';
        return 1;
    }
}
