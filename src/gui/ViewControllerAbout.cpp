#include "gui/AboutForm.h"
#include "gui/ViewController.h"

namespace kzr {

void TKZRConfiguratorFrame::AboutMenu_OnClick() {
    // The box exists from start-up on; a window made without one (as in some tests) shows none.
    if (AboutDialog)
        AboutDialog->exec();
}

} // namespace kzr
