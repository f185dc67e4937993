#pragma once

namespace kzr {

// The busy cursor over the whole screen while the object lives, for work on the GUI thread that
// keeps the window from answering: an exchange with a sensor, a file read. Guards nest; each
// takes back only its own. A message box shown meanwhile gets the normal cursor
// (MessageBoxes.cpp).
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace kzr
