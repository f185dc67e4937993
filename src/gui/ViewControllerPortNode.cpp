#include "gui/ViewController.h"

namespace kzr {

void TKZRConfiguratorFrame::PortCombo_OnDropdown() {}

void TKZRConfiguratorFrame::PortCombo_OnCloseUp() {}

void TKZRConfiguratorFrame::NodeIDCombo_OnDropdown() {}

void TKZRConfiguratorFrame::collectNodeIds(std::shared_ptr<NodeIdList> found,
                                           const std::atomic<bool> *running) {
    static_cast<void>(found);
    static_cast<void>(running);
}

void TKZRConfiguratorFrame::NodeIDCombo_OnCloseup() {}

void TKZRConfiguratorFrame::ChangeNodeIdBtnClick() {}

void TKZRConfiguratorFrame::endScans() {
    cancelScan = true;
    for (std::thread *thread : {&portScanThread, &nodeScanThread, &collectorThread})
        if (thread->joinable())
            thread->join();
}

} // namespace kzr
