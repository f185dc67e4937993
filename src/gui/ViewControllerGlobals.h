#pragma once

#include "app/ProcessObject.h"

#include <QString>

#include <atomic>
#include <map>
#include <string>

namespace kzr {

// The globals of the window unit, built at start-up after the model's objects and destroyed at
// exit in the reverse order (see ViewControllerGlobals).

// msgid to msgstr of every translation file loaded so far (UTF-8); never cleared.
extern ProcessObject<std::map<std::string, std::string>> translations;
// The executable's folder, without a trailing separator.
extern ProcessObject<QString> appDirectory;
// The language code read from the settings file; empty until the file gives one.
extern ProcessObject<std::string> currentLanguage;
// Cleared when a node scan starts; set for every ID moved into the node list.
extern std::atomic<bool> nodeFound;

// Builds the unit's globals in the order translations, appDirectory, currentLanguage (nodeFound
// cleared) and destroys them in the reverse order. One scope at a time: the program makes one
// after the model's objects, a test one per case.
class ViewControllerGlobals {
public:
    ViewControllerGlobals();
    ~ViewControllerGlobals();
    ViewControllerGlobals(const ViewControllerGlobals &) = delete;
    ViewControllerGlobals &operator=(const ViewControllerGlobals &) = delete;
};

} // namespace kzr
