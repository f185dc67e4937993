#pragma once

#include "GuiTestSupport.h"
#include "app/ModelObjects.h"
#include "gui/DropDownCombo.h"
#include "gui/FileDialog.h"
#include "gui/MessageBoxes.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"
#include "sim/SimBus.h"
#include "windowdriver/WindowDriver.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Stops the test function when a helper that checks with QVERIFY/QCOMPARE has failed.
#define KZR_STEP(call)                                                                             \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace kzr::test {

// The plain source folder of the description files.
QString dataDir();

// The main window as a technician meets it: a working folder of its own with the build's
// config/ and lang/ (scrambled description files, settings with COM7 mapped to the bus and every
// other COM number to no device), a simulated bus on a pty of its own, fresh model objects and
// window globals; message boxes and file dialogs are answered by the test. The test fails when
// two exchanges overlapped on the line while the window lived.
//
// The bus file text is the simulator's format (sim/SimBusConfig.h); "errorlog = kzrprog.ini"
// names the shipped description. Exchanges that must succeed get a receive pass of 1000 ms.
// The window and the model run with the short waits of quickWindowTiming and quickModelTiming;
// a test of a wait passes the tool's own (WindowTiming{}, ModelTiming{}).
class SimWindow {
public:
    static constexpr int comPort = 7;
    static constexpr std::int32_t receivePassMs = 1000;

    // `prepare` runs before the model reads the working folder's files: a test may change them.
    explicit SimWindow(const std::string &busText,
                       const WindowTiming &windowTiming = quickWindowTiming(),
                       const ModelTiming &modelTiming = quickModelTiming(),
                       const std::function<void(const SimWindow &)> &prepare = {});
    ~SimWindow();
    SimWindow(const SimWindow &) = delete;
    SimWindow &operator=(const SimWindow &) = delete;

    TKZRConfiguratorFrame &window() { return *frame; }
    sim::SimBus &bus() { return *simBus; }
    sim::SimSensor &sensor(std::uint8_t node);
    // A file name in the working folder.
    QString path(const QString &name) const;
    // Stores the shipped plain description file ("kzrprog_flash.ini" or "kzrprog.ini") with the
    // key of the section set to the value (an empty value: left out) scrambled in config/, as
    // the build makes it. The flash description counts only when changed in `prepare`.
    void changeDescription(const QString &plainFile, const QString &section, const QString &key,
                           const QString &value) const;

    template <typename T> T *control(const char *name) {
        T *found = frame->findChild<T *>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no control %s of the expected kind", name);
        return found;
    }
    DropDownCombo *portList() { return control<DropDownCombo>("PortCombo"); }
    DropDownCombo *nodeList() { return control<DropDownCombo>("NodeIDCombo"); }
    DropDownCombo *methodList() { return control<DropDownCombo>("MethodSelectionCombo"); }

    // Bus text for plain sensors on every node from firstNode to lastNode. A node scan that is
    // stopped when an earlier node is chosen then asks no absent node, whose silence would cost
    // three receive passes.
    static std::string plainSensorsFrom(int firstNode, int lastNode = 254);

    // Answers events until the condition holds (true) or the time is up (false), looking after
    // every millisecond: QTRY_ and qWaitFor sleep 50 and 10 ms between looks, which most window
    // tests would wait out.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);

    // The items of a list that can be chosen (an empty open list shows one blank row that
    // cannot).
    static QStringList choosableItems(const DropDownCombo *list);
    // Closes an open list on the item, as a click does (Qt hides the popup, then takes the
    // row), or without a choice for the empty text; returns when its close-up handler has run.
    static void closeList(DropDownCombo *list, const QString &item);
    // Opens the port list (the scan runs before it opens) and closes it on COM7.
    void choosePort();
    // Opens the node list, waits for the node to be listed, chooses it; checks that the
    // sensor was identified and that the identification showed these messages (none unless
    // told).
    void identify(std::uint8_t node, const QStringList &identificationMessages = {});
    // Opens a bundle through the update card's Open and chooses the method.
    void openBundle(const QString &file);
    void chooseMethod(const QString &method);
    // Clicks the tree item that shows a card.
    void showCard(const QString &item);
    // The update output's lines.
    QStringList updateLines();
    // The error list's rows, columns joined by '|'.
    QStringList errorRows();

    // File dialogs answer from a queue in turn; an empty queue cancels.
    void answerDialog(const QString &fileName) { dialogs.answer(fileName); }

    // The driver under the steps above, for callers that take its failures as values.
    windowdriver::WindowDriver &driver() { return *drive; }

private:
    WorkFolder folder; // the working folder while the object lives
    std::int32_t previousReceivePass = 0;
    std::uint64_t overlapsBefore = 0;
    std::unique_ptr<sim::SimBus> simBus;
    MessageBoxRecorder boxes;
    FileDialogAnswers dialogs;

public:
    // Every message box shown, in order.
    QStringList &messages = boxes.texts;

private:
    std::unique_ptr<ModelObjects> model;
    std::unique_ptr<ViewControllerGlobals> globals;
    std::unique_ptr<TKZRConfiguratorFrame> frame;
    std::unique_ptr<windowdriver::WindowDriver> drive;
};

} // namespace kzr::test
