#pragma once

#include "app/NodeScan.h"
#include "errorlog/ErrorLogRecord.h"
#include "gui/FileDialog.h"
#include "gui/KeptValues.h"
#include "gui/ViewControllerGlobals.h"
#include "progress/GUIProgress.h"

#include <QMainWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QCloseEvent;
class QMenu;

namespace Ui {
class TKZRConfiguratorFrame;
}

namespace kzr {

// The window's own waits. The defaults are the tool's; a test that does not test a time builds
// the window with shorter ones.
struct WindowTiming {
    // The pass of the loops that poll a worker.
    std::chrono::milliseconds pollInterval{100};
    // The pause after each reboot of an update.
    std::chrono::milliseconds rebootPause{1000};
};

// The main window of the service tool, built from ViewController.ui, whose object names are the
// controls' names used here. Its handlers call the application model and show what comes back;
// all of them run on the GUI thread. Every control event is bound to its handler in
// connectEvents(), which refuses them while the window waits for the sensor (InputDiscard); the
// window's keys (cards, menus, Return) in connectKeys() (ViewControllerKeyboard.cpp). Every
// change the window makes to a field's text or a list's selection is marked as its own
// (KeptValues::OwnChange); a screen reader's change stands only where the technician could
// have made it by hand.
class TKZRConfiguratorFrame : public QMainWindow {
    Q_OBJECT

public:
    explicit TKZRConfiguratorFrame(QWidget *owner = nullptr);
    explicit TKZRConfiguratorFrame(const WindowTiming &timing, QWidget *owner = nullptr);
    // Ends the node scan first: it uses the window's fields.
    ~TKZRConfiguratorFrame() override;
    TKZRConfiguratorFrame(const TKZRConfiguratorFrame &) = delete;
    TKZRConfiguratorFrame &operator=(const TKZRConfiguratorFrame &) = delete;

    // The state without a sensor, with the error list empty and Save disabled; also empties
    // sensorIdentity.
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
    // The collector: runs on the GUI thread, from a timer, while the node scan runs. Moves every
    // ID the scan has found so far into the node list, in the order found, and stops its timer
    // once the scan has ended and every ID has been moved.
    void collectNodeIds(NodeScan &scan);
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
    // Sets the window's 24 translated texts, then the accessible names and descriptions that
    // no label gives.
    void translateUi();
    void ChangeLanguage_DE();
    void ChangeLanguage_EN();
    void ChangeLanguage_CN();
    void ChangeLanguage_JP();
    void Manual1Click();

    // The waits the window was built with.
    const WindowTiming &timing() const { return waits; }
    // How often the collector looks for new node IDs.
    static constexpr std::chrono::milliseconds collectInterval{10};

    // The three file dialogs; only their filters are set.
    const FileDialog OpenErrorLogDialog{FileDialog::Mode::Open, QStringLiteral("qel|*.qel")};
    const FileDialog SaveErrorLogDialog{FileDialog::Mode::Save, QStringLiteral("qel|*.qel")};
    const FileDialog OpenFWUpdate{FileDialog::Mode::Open, QStringLiteral("qfu|*.qfu")};

protected:
    // While a port scan or an update runs, the window stays: a port scan is cancelled, an update
    // ends its current image and reboot, and the window closes when the handler has ended.
    void closeEvent(QCloseEvent *event) override;

private:
    // What a handler that polls a worker is doing; nothing else may reach the line meanwhile.
    enum class Busy { None, PortScan, Update };
    // Marks the window busy while it lives; a handler left by an exception does not leave the
    // window busy for good (it could never close then).
    class BusyScope {
    public:
        BusyScope(TKZRConfiguratorFrame &frame, Busy what) : window(frame) { window.busy = what; }
        ~BusyScope() {
            window.busy = Busy::None;
            window.portScanProgress = nullptr;
        }
        BusyScope(const BusyScope &) = delete;
        BusyScope &operator=(const BusyScope &) = delete;

    private:
        TKZRConfiguratorFrame &window;
    };

    void connectEvents();
    // The window's keys (ViewControllerKeyboard.cpp).
    void connectKeys();
    // Shows the card of the tree item `step` places after (or before) the one of the card shown,
    // going round, as a click on that item does; nothing while the tree is disabled.
    void showNeighbourCard(int step);
    // Opens a menu of the menu bar with its first item chosen, as a mnemonic does.
    void openMenu(QMenu *menu);
    // The card a tree item's text shows, or nullptr.
    QWidget *cardOf(const QString &itemText) const;
    void fixWindowSize();
    // The settings step of the constructor: the stored language, its texts and menu item.
    void applyStoredLanguage();
    void chooseLanguage(const char *code, const char *translationFile);
    // The background work (ViewControllerWorkers.cpp).
    // True while a handler waits: a port scan or an update is polled, or an exchange on the GUI
    // thread keeps the window (InputDiscard). A handler asked meanwhile returns at once.
    bool waiting() const;
    // Stops the node scan (its last request has ended when this returns) and moves the IDs it
    // found into the node list.
    void endScans();
    // Before a handler's exchange: false while the window waits (the handler then does
    // nothing); otherwise ends a node scan and gives the line to the caller.
    bool takeLine();
    // Disables the controls and returns their earlier states, for restoreControls.
    std::vector<std::pair<QWidget *, bool>>
    disableControls(std::initializer_list<QWidget *> controls);
    static void restoreControls(const std::vector<std::pair<QWidget *, bool>> &states);
    // The channel's reading protocol: a pass every waits.pollInterval in a local event loop, so the
    // window keeps answering; each pass shows at most one new line and the percentage. Returns
    // when the worker has cleared `running` and every line is shown.
    void pollWorker(GUIProgress &progress, int &shown,
                    const std::function<void(const QString &)> &showLine);
    // Waits, answering events, until the flag is set (the worker's function has returned).
    static void waitUntil(const std::atomic<bool> &done);
    // Waits, answering events, for the given time.
    static void pauseFor(std::chrono::milliseconds time);
    // Closes the window once a handler that was asked to close has ended its work.
    void closeIfRequested();
    // Shows what a negative error-log status means. True when the rows may be listed.
    bool handleErrorLogStatus(int status);
    void showErrorLogRecords(const std::vector<ErrorLogRecord> &records);

    const WindowTiming waits;
    std::unique_ptr<Ui::TKZRConfiguratorFrame> ui;
    // The fields' texts and the lists' selections, as the window set them.
    std::unique_ptr<KeptValues> keptValues;

    // The window's own fields for the background work.
    // The worker of the port scan, started and joined by its handler.
    std::thread portScanThread;
    // The node scan: its worker, its list of found IDs not yet in the node list, its cancel and
    // running flags (stop() returns when the scan's last request has ended).
    NodeScan nodeScan;
    // Runs the collector on the GUI thread while a node scan's IDs come in.
    QTimer collectorTimer;
    Busy busy = Busy::None;
    // The channel of the port scan being polled, so that closing the window can cancel it.
    GUIProgress *portScanProgress = nullptr;
    // The window was asked to close while a handler polled a worker.
    bool closeRequested = false;
};

// The program's main window while it exists (set by the program, not by the constructor).
extern TKZRConfiguratorFrame *KZRConfiguratorFrame;

} // namespace kzr
