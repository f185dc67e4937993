// kzr-configurator: the service tool's main program.

#include "gui/ConfiguratorApplication.h"

int main(int argc, char **argv) {
    kzr::ConfiguratorApplication app(argc, argv);
    return app.run();
}
