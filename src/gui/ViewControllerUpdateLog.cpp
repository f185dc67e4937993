#include "gui/ViewController.h"

namespace kzr {

void TKZRConfiguratorFrame::FWLoadBtnClick() {}

void TKZRConfiguratorFrame::fillMethodCombo() {}

void TKZRConfiguratorFrame::MethodSelectionCombo_OnCloseup() {}

void TKZRConfiguratorFrame::FWForceCheckboxClick() {}

void TKZRConfiguratorFrame::FWUpdateBtnClick() {}

void TKZRConfiguratorFrame::ErrorLogReadBtnClick() {}

void TKZRConfiguratorFrame::ErrorLogLoadBtnClick() {}

void TKZRConfiguratorFrame::ErrorLogSaveBtnClick() {}

} // namespace kzr
