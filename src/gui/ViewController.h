#pragma once

#include "app/NodeIdList.h"
#include "gui/FileDialog.h"
#include "gui/ViewControllerGlobals.h"

#include <QMainWindow>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace Ui {
class TKZRConfiguratorFrame;
}

namespace kzr {

// The main window of the service tool, built from ViewController.ui, whose object names are the
// controls' names used here. Its handlers call the application model and show what comes back;
// all of them run on the GUI thread. Every control event is bound to its handler in
// connectEvents().
class TKZRConfiguratorFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit TKZRConfiguratorFrame(QWidget *owner = nullptr);
    // Ends the node scan and its collector first: both use the window's fields and controls.
    ~TKZRConfiguratorFrame() override;
    TKZRConfiguratorFrame(const TKZRConfiguratorFrame &) = delete;
    TKZRConfiguratorFrame &operator=(const TKZRConfiguratorFrame &) = delete;

    // The state without a sensor; also empties sensorIdentity.
    void resetUi();
    // The state with an identified sensor.
    void enableSensorUi();
    // Locks the controls while a firmware update runs; the menu stays usable.
    void disableForUpdate();

    // Navigation, menu and debug card.
    void TabTreeView_OnClick();
    void File2Click();
    void AboutMenu_OnClick();
    void DemoBtnClick();
    void DbgBtnClick();
    void DelElogBtnClick();

    // Port list, node list and node-ID change (ViewControllerPortNode.cpp).
    void PortCombo_OnDropdown();
    void PortCombo_OnCloseUp();
    void NodeIDCombo_OnDropdown();
    // Runs on a worker thread while the node scan does: moves the IDs it finds into the node
    // list, in the order found, until the scan has ended and the list is empty.
    void collectNodeIds(std::shared_ptr<NodeIdList> found, const std::atomic<bool> *running);
    void NodeIDCombo_OnCloseup();
    void ChangeNodeIdBtnClick();

    // Update card and error-log card (ViewControllerUpdateLog.cpp).
    void FWLoadBtnClick();
    void fillMethodCombo();
    void MethodSelectionCombo_OnCloseup();
    void FWForceCheckboxClick();
    void FWUpdateBtnClick();
    void ErrorLogReadBtnClick();
    void ErrorLogLoadBtnClick();
    void ErrorLogSaveBtnClick();

    // Settings, translations and the manual (ViewControllerLanguage.cpp).
    // Adds the entries of a translation file to translations (a later file replaces the texts
    // of the keys it has); a file that does not open is reported on stderr.
    static void loadTranslation(const std::string &path);
    // The key's translation (also an empty one), else the key itself.
    static QString translate(const std::string &key);
    // Sets the window's 24 translated texts.
    void translateUi();
    void ChangeLanguage_DE();
    void ChangeLanguage_EN();
    void ChangeLanguage_CN();
    void ChangeLanguage_JP();
    void Manual1Click();

    // The three file dialogs; only their filters are set.
    const FileDialog OpenErrorLogDialog{FileDialog::Mode::Open, QStringLiteral("qel|*.qel")};
    const FileDialog SaveErrorLogDialog{FileDialog::Mode::Save, QStringLiteral("qel|*.qel")};
    const FileDialog OpenFWUpdate{FileDialog::Mode::Open, QStringLiteral("qfu|*.qfu")};

private:
    void connectEvents();
    void fixWindowSize();
    // The settings step of the constructor: the stored language, its texts and menu item.
    void applyStoredLanguage();
    void chooseLanguage(const char *code, const char *translationFile);
    // Stops the node scan and joins the scan threads that were started.
    void endScans();

    std::unique_ptr<Ui::TKZRConfiguratorFrame> ui;

    // The window's own fields for the background scans.
    // IDs the running node scan found and the collector has not moved yet; shared by the scan
    // thread and the collector, a new list for every scan.
    std::shared_ptr<NodeIdList> scanIds;
    std::thread portScanThread;
    std::thread nodeScanThread;
    std::thread collectorThread;
    std::atomic<bool> cancelScan{false};
    std::atomic<bool> scanRunning{false};
};

// The program's main window while it exists (set by the program, not by the constructor).
extern TKZRConfiguratorFrame *KZRConfiguratorFrame;

} // namespace kzr
