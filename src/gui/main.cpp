// kzr-configurator: the service tool's main program.

#include "gui/ConfiguratorApplication.h"
#include "platform/FileWrite.h"

int main(int argc, char **argv) {
    // Under a file-size limit a save fails with its reason instead of ending the program.
    kzr::ignoreFileSizeSignal();
    kzr::ConfiguratorApplication app(argc, argv);
    return app.run();
}
