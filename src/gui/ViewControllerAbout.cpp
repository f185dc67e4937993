#include "gui/ViewController.h"

namespace kzr {

void TKZRConfiguratorFrame::AboutMenu_OnClick() {}

} // namespace kzr
