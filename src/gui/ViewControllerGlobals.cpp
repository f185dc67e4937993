/*
 * Defines the window unit's shared state; ViewControllerGlobals builds it in order, destroys it in
 * reverse, and rolls back a failed build.
 */
#include "gui/ViewControllerGlobals.h"

#include <stdexcept>

namespace kzr {

ProcessObject<std::map<std::string, std::string>> translations;
ProcessObject<QString> appDirectory;
ProcessObject<std::string> currentLanguage;
std::atomic<bool> nodeFound{false};

namespace {

void destroyAll() noexcept {
    currentLanguage.destroy();
    appDirectory.destroy();
    translations.destroy();
}

} // namespace

ViewControllerGlobals::ViewControllerGlobals() {
    // A built translations map means another scope is alive.
    if (translations.built())
        throw std::logic_error("the window unit's globals exist already");
    // Cleared per scope, so each scope starts with no node found.
    nodeFound = false;
    try {
        translations.build();
        appDirectory.build();
        currentLanguage.build();
    } catch (...) {
        destroyAll();
        throw;
    }
}

ViewControllerGlobals::~ViewControllerGlobals() {
    destroyAll();
}

} // namespace kzr
