// Input made while the window waits for the sensor: the identification, the node-ID change and
// the error-log read keep the window from answering, and the clicks and keys made meanwhile are
// dropped, not carried out once the window answers again; so are the presses and openings a
// screen reader asks for, and keys meant for a list or menu that is open meanwhile. A message box
// shown meanwhile still takes its keys and clicks; a close asked meanwhile closes the window as
// before.
#include "SimWindow.h"

#include "gui/InputDiscard.h"
#include "link/ProtocolDriver.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

using kzr::test::SimWindow;

namespace {

// Node 1 with the shipped access code and a used error log; plain sensors up to node 11, so that a
// node scan stopped when node 1 is chosen asks no absent node, and node 42 free for a node-ID
// change.
const std::string sensors = R"(
[sensor]
node = 1
uid = 0x04101002
serial = 210345
item = 4012001
accesscode = 0x4B5A5201
errorlog = kzrprog.ini
)" + SimWindow::plainSensorsFrom(2, 11);

// UID requests at the tool's pace: the scan, stopped when node 1 is chosen, is then still on a
// node that answers, long before absent node 12.
kzr::ModelTiming scanAtTheToolsPace() {
    kzr::ModelTiming timing = kzr::test::quickModelTiming();
    timing.access.uidReadDelayMs = kzr::SensorAccess::Timing{}.uidReadDelayMs;
    return timing;
}

// Queues input for the window while an operation of the GUI thread talks to the sensor: at the
// first request the GUI thread sends after arm(), the armed step posts its events. They wait in
// the queue, as what the window system takes while the window does not answer, until the event
// loop runs again. (The node scan's worker sends requests too; they do not count.)
class InputDuringExchange {
public:
    InputDuringExchange() {
        guiThread = std::this_thread::get_id();
        kzr::ProtocolDriver::instance().setMessageTextCallback(&onMessage);
    }
    ~InputDuringExchange() { kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr); }
    InputDuringExchange(const InputDuringExchange &) = delete;
    InputDuringExchange &operator=(const InputDuringExchange &) = delete;

    void arm(std::function<void()> queueInput) {
        step = std::move(queueInput);
        armed = true;
    }
    // The step ran: the input was queued during the operation.
    bool queued() const { return !armed && !step; }

    // A click at the control's centre.
    static void click(QWidget &control) {
        const QPointF at = control.rect().center();
        const QPointF global = control.mapToGlobal(control.rect().center());
        QCoreApplication::postEvent(&control, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                              Qt::LeftButton, Qt::LeftButton,
                                                              Qt::NoModifier));
        QCoreApplication::postEvent(&control,
                                    new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    }
    // A key to the window, which gives it to its focused control.
    static void key(QWidget &window, Qt::Key key, const QString &text) {
        QCoreApplication::postEvent(window.windowHandle(),
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(window.windowHandle(),
                                    new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    }

private:
    static std::int32_t onMessage(const std::uint8_t *, char *) {
        if (std::this_thread::get_id() == guiThread && armed.exchange(false)) {
            step();
            step = nullptr;
        }
        return 0;
    }
    static inline std::thread::id guiThread;
    static inline std::atomic<bool> armed{false};
    static inline std::function<void()> step;
};

// Hands the events queued so far to the window, as its event loop does once a handler returns.
void deliverQueuedEvents() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

enum class Operation { Identification, NodeIdChange, ErrorLogRead };

// What a screen reader asks of a control or menu item: one of its accessible actions. It calls
// the control through its accessible interface, with no input event on the way.
void askAsAScreenReader(QAccessibleInterface *accessible, const QString &action) {
    QVERIFY(accessible != nullptr && accessible->actionInterface() != nullptr);
    accessible->actionInterface()->doAction(action);
}

void askAsAScreenReader(QWidget *control, const QString &action) {
    askAsAScreenReader(QAccessible::queryAccessibleInterface(control), action);
}

// What a screen reader writes into a text field: the whole value, then an insertion and a
// replacement through its editing interface, whatever the field's state.
void typeAsAScreenReader(QWidget *field, const QString &value) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible != nullptr && accessible->editableTextInterface() != nullptr);
    accessible->setText(QAccessible::Value, value);
    accessible->editableTextInterface()->insertText(0, QStringLiteral("9"));
    accessible->editableTextInterface()->replaceText(0, 1, QStringLiteral("8"));
}

// A screen reader selects a row of a tree or list through the row's own action...
void selectAsAScreenReader(QWidget *view, const QString &rowText) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
    QVERIFY(accessible != nullptr);
    for (int i = 0; i < accessible->childCount(); ++i) {
        QAccessibleInterface *row = accessible->child(i);
        if (row->role() != QAccessible::ColumnHeader && row->text(QAccessible::Name) == rowText) {
            askAsAScreenReader(row, QAccessibleActionInterface::toggleAction());
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no row ") + rowText));
}

// ...or through the table the rows make up.
void selectRowAsAScreenReader(QWidget *view, int row) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
    QVERIFY(accessible != nullptr && accessible->tableInterface() != nullptr);
    QVERIFY(accessible->tableInterface()->selectRow(row));
}

QStringList selectedRows(const QTreeWidget *view) {
    QStringList rows;
    for (const QTreeWidgetItem *item : view->selectedItems())
        rows << item->text(0);
    return rows;
}

// A menu item as a screen reader sees it: a child of its menu or of the menu bar.
QAccessibleInterface *accessibleItem(QWidget *container, const QAction *item) {
    QAccessibleInterface *owner = QAccessible::queryAccessibleInterface(container);
    for (int i = 0; owner != nullptr && i < owner->childCount(); ++i)
        if (owner->child(i)->object() == item)
            return owner->child(i);
    return nullptr;
}

// Runs the operation with `meanwhile` armed for its first request; the click that starts it is
// `started` (the node list for an identification). An error-log read is made once before, so
// that the armed one can be checked to make no request beyond its own; returns the requests of
// one read (0 for the other operations).
std::size_t runOperation(SimWindow &sim, InputDuringExchange &input, Operation operation,
                         const std::function<void(QWidget *started)> &meanwhile) {
    kzr::DropDownCombo *nodes = sim.nodeList();
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    auto *set = sim.control<QPushButton>("ChangeNodeIdBtn");
    std::size_t oneRead = 0;
    switch (operation) {
    case Operation::Identification:
        sim.choosePort();
        if (QTest::currentTestFailed())
            return 0;
        nodes->showPopup();
        if (!SimWindow::waitFor([&] { return SimWindow::choosableItems(nodes).contains("1"); })) {
            QTest::qFail("node 1 was not listed", __FILE__, __LINE__);
            return 0;
        }
        input.arm([meanwhile, nodes] { meanwhile(nodes); });
        SimWindow::closeList(nodes, QStringLiteral("1"));
        break;
    case Operation::NodeIdChange:
        sim.identify(1);
        if (QTest::currentTestFailed())
            return 0;
        sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
        input.arm([meanwhile, set] { meanwhile(set); });
        QTest::mouseClick(set, Qt::LeftButton);
        break;
    case Operation::ErrorLogRead: {
        sim.identify(1);
        sim.showCard(QStringLiteral("Error Log"));
        if (QTest::currentTestFailed())
            return 0;
        std::size_t before = sim.bus().requestCount();
        QTest::mouseClick(read, Qt::LeftButton);
        oneRead = sim.bus().requestCount() - before;
        if (oneRead == 0)
            QTest::qFail("the read made no request", __FILE__, __LINE__);
        input.arm([meanwhile, read] { meanwhile(read); });
        before = sim.bus().requestCount();
        QTest::mouseClick(read, Qt::LeftButton);
        if (sim.bus().requestCount() != before + oneRead)
            QTest::qFail("the read made requests beyond its own", __FILE__, __LINE__);
        break;
    }
    }
    return oneRead;
}

} // namespace

class InputWhileBusyTest : public QObject {
    Q_OBJECT

private slots:
    void inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards_data();
    void inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards();
    void screenReaderRequestsMadeMeanwhileAreNotCarriedOut_data();
    void screenReaderRequestsMadeMeanwhileAreNotCarriedOut();
    void keysForAListOrMenuOpenMeanwhileAreDropped_data();
    void keysForAListOrMenuOpenMeanwhileAreDropped();
    void messageBoxShownMeanwhileTakesKeysAndClicks();
    void closeAskedDuringAReadClosesTheWindowOnceTheReadIsDone();
};

void InputWhileBusyTest::inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards_data() {
    QTest::addColumn<int>("operation");
    QTest::addRow("identification") << int(Operation::Identification);
    QTest::addRow("node-ID change") << int(Operation::NodeIdChange);
    QTest::addRow("error-log read") << int(Operation::ErrorLogRead);
}

// During the operation the technician clicks the control that started it and the node list (a
// click there would start a node scan), and presses Space (which presses a focused button and
// opens a focused list). None of it is carried out afterwards: no request follows the
// operation's own, no list opens. Then the window takes clicks as before.
void InputWhileBusyTest::inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards() {
    QFETCH(int, operation);
    InputDuringExchange input;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), scanAtTheToolsPace());
    QWidget &window = sim.window();
    kzr::DropDownCombo *nodes = sim.nodeList();
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    const auto queueClicks = [&window, nodes](QWidget *started) {
        InputDuringExchange::click(*started);
        InputDuringExchange::click(*nodes);
        InputDuringExchange::key(window, Qt::Key_Space, QStringLiteral(" "));
    };
    const std::size_t oneRead = runOperation(sim, input, Operation(operation), queueClicks);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(input.queued());
    const std::size_t afterTheOperation = sim.bus().requestCount();
    deliverQueuedEvents();
    QCOMPARE(sim.bus().requestCount(), afterTheOperation);
    QVERIFY(!nodes->isOpen());
    QCOMPARE(sim.messages, QStringList());
    const auto shownNode = [&] { return sim.control<QLabel>("CurrentNodeIdLabel")->text(); };

    // The operation had its effect once, and the window answers again.
    switch (Operation(operation)) {
    case Operation::Identification:
        QCOMPARE(shownNode(), QStringLiteral("1"));
        QTest::mouseClick(read, Qt::LeftButton);
        QVERIFY(sim.bus().requestCount() > afterTheOperation);
        break;
    case Operation::NodeIdChange:
        QVERIFY(sim.bus().sensorAt(42) != nullptr);
        QCOMPARE(shownNode(), QStringLiteral("n/a"));
        QTest::keyClicks(sim.control<QLineEdit>("NewNodeIdInput"), QStringLiteral("17"));
        QCOMPARE(sim.control<QLineEdit>("NewNodeIdInput")->text(), QStringLiteral("17"));
        break;
    case Operation::ErrorLogRead:
        QTest::mouseClick(read, Qt::LeftButton);
        QCOMPARE(sim.bus().requestCount(), afterTheOperation + oneRead);
        break;
    }
    QCOMPARE(sim.messages, QStringList());
}

void InputWhileBusyTest::screenReaderRequestsMadeMeanwhileAreNotCarriedOut_data() {
    inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards_data();
}

// During the operation a screen reader presses a button (Read, enabled again by the end of an
// identification; Set), opens the node list, which would start a node scan and empty the error
// list, chooses "Deutsch" in the language menu and opens the menu "File". It also sets values:
// writes into the node-ID field, into the UID field and into the update output (display-only
// both), ticks "Force", selects the tree's other cards and a row of the error list. The requests
// reach the window when it handles events again, before the operation's handler has ended: none
// is carried out, then or afterwards (a press clicks the button a moment later); every value is
// what the window itself left, the card shown is the one before. Then the screen reader's
// requests work as before.
void InputWhileBusyTest::screenReaderRequestsMadeMeanwhileAreNotCarriedOut() {
    QFETCH(int, operation);
    InputDuringExchange input;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), scanAtTheToolsPace());
    kzr::DropDownCombo *nodes = sim.nodeList();
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    auto *set = sim.control<QPushButton>("ChangeNodeIdBtn");
    auto *save = sim.control<QPushButton>("ErrorLogSaveBtn");
    auto *menuBar = sim.window().menuBar();
    auto *file = sim.control<QMenu>("File1");
    auto *german = sim.control<QAction>("German1");
    auto *nodeId = sim.control<QLineEdit>("NewNodeIdInput");
    auto *uid = sim.control<QLineEdit>("UIDInput");
    auto *output = sim.control<QPlainTextEdit>("FWUpdateOutput");
    auto *force = sim.control<QCheckBox>("FWForceCheckbox");
    auto *tree = sim.control<QTreeWidget>("TabTreeView");
    auto *errors = sim.control<QTreeWidget>("ErrorOutput");
    auto *cards = sim.control<QStackedWidget>("Tabs");
    const bool germanBefore = german->isChecked();
    // What the window showed when the requests came: its own work is done by then.
    struct Shown {
        QString nodeId, uid, output;
        bool force = false;
        QStringList cardsSelected, errorsSelected;
        QWidget *card = nullptr;
    } shown;
    bool errorRowAsked = false;
    const auto nowShown = [&] {
        return Shown{nodeId->text(),        uid->text(),        output->toPlainText(),
                     force->isChecked(),    selectedRows(tree), selectedRows(errors),
                     cards->currentWidget()};
    };
    // Pressed meanwhile: Read, or Set during its own node-ID change.
    const auto askMeanwhile = [&, set, read](QWidget *started) {
        QPushButton *pressed = started == set ? set : read;
        QTimer::singleShot(0, &sim.window(), [&, pressed] {
            shown = nowShown();
            askAsAScreenReader(pressed, QAccessibleActionInterface::pressAction());
            askAsAScreenReader(nodes, QAccessibleActionInterface::showMenuAction());
            askAsAScreenReader(accessibleItem(sim.control<QMenu>("Language1"), german),
                               QAccessibleActionInterface::pressAction());
            askAsAScreenReader(accessibleItem(menuBar, file->menuAction()),
                               QAccessibleActionInterface::showMenuAction());
            typeAsAScreenReader(nodeId, QStringLiteral("77"));
            typeAsAScreenReader(uid, QStringLiteral("0x0badf00d"));
            typeAsAScreenReader(output, QStringLiteral("flashed"));
            // Unavailable in every one of these waits: Qt then refuses to tick it.
            QVERIFY(!force->isEnabled());
            askAsAScreenReader(force, QAccessibleActionInterface::toggleAction());
            selectAsAScreenReader(tree, QStringLiteral("FW Update"));
            selectRowAsAScreenReader(tree, 0);
            // The error list shows its new rows to assistive technology once it has laid them
            // out: a moment later, while the window still waits.
            if (errors->topLevelItemCount() > 0) {
                QTimer::singleShot(0, &sim.window(), [&] {
                    QVERIFY(kzr::InputDiscard::holds(*errors));
                    selectAsAScreenReader(errors, errors->topLevelItem(0)->text(0));
                    errorRowAsked = true;
                });
            }
        });
    };
    KZR_STEP(runOperation(sim, input, Operation(operation), askMeanwhile));
    const QStringList rows = sim.errorRows();
    QCOMPARE(rows.isEmpty(), Operation(operation) != Operation::ErrorLogRead);
    QVERIFY(input.queued());
    const std::size_t afterTheOperation = sim.bus().requestCount();
    // A press the window took would click its button now.
    QVERIFY(SimWindow::waitFor([&] { return !read->isDown() && !set->isDown(); }, 5000));
    deliverQueuedEvents();
    QCOMPARE(sim.bus().requestCount(), afterTheOperation);
    QVERIFY(!nodes->isOpen());
    QVERIFY(!file->isVisible());
    QCOMPARE(german->isChecked(), germanBefore);
    QCOMPARE(set->text(), QStringLiteral("Set"));
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(nodeId->text(), shown.nodeId);
    QCOMPARE(uid->text(), shown.uid);
    QCOMPARE(output->toPlainText(), shown.output);
    QCOMPARE(force->isChecked(), shown.force);
    QCOMPARE(selectedRows(tree), shown.cardsSelected);
    QCOMPARE(selectedRows(errors), shown.errorsSelected);
    QCOMPARE(cards->currentWidget(), shown.card);
    const QString shownNode = sim.control<QLabel>("CurrentNodeIdLabel")->text();
    switch (Operation(operation)) {
    case Operation::Identification:
        QCOMPARE(shownNode, QStringLiteral("1"));
        QCOMPARE(uid->text(), QStringLiteral("0x04101002"));
        break;
    case Operation::NodeIdChange:
        QVERIFY(sim.bus().sensorAt(42) != nullptr);
        QCOMPARE(shownNode, QStringLiteral("n/a"));
        QCOMPARE(nodeId->text(), QString()); // emptied by the change itself
        QCOMPARE(uid->text(), QString());
        break;
    case Operation::ErrorLogRead:
        QCOMPARE(sim.errorRows(), rows);
        QVERIFY(save->isEnabled());
        QCOMPARE(cards->currentWidget(), sim.control<QWidget>("ErrorLogTab"));
        QCOMPARE(selectedRows(tree), QStringList{QStringLiteral("Error Log")});
        QVERIFY(errorRowAsked);
        break;
    }

    // Asked now, a value is set.
    typeAsAScreenReader(nodeId, QStringLiteral("77"));
    QCOMPARE(nodeId->text(), QStringLiteral("877"));

    // Asked now, the list opens and its scan begins; a new scan empties the error list, and
    // Save goes with it.
    if (Operation(operation) == Operation::NodeIdChange)
        kzr::readTimeoutMs = 10; // node 1 is free now: its silence need not take long
    askAsAScreenReader(nodes, QAccessibleActionInterface::showMenuAction());
    QVERIFY(nodes->isOpen());
    QVERIFY(SimWindow::waitFor([&] { return sim.bus().requestCount() > afterTheOperation; }));
    QVERIFY(sim.errorRows().isEmpty());
    QVERIFY(!save->isEnabled());
    KZR_STEP(SimWindow::closeList(nodes, QString()));
}

void InputWhileBusyTest::keysForAListOrMenuOpenMeanwhileAreDropped_data() {
    QTest::addColumn<bool>("menu");
    QTest::addRow("method list") << false;
    QTest::addRow("File menu") << true;
}

// A list or a menu of the window is open when a read starts (the click a screen reader asked
// for comes while it is open). Its keys belong to the window: Escape pressed meanwhile neither
// closes it then nor afterwards.
void InputWhileBusyTest::keysForAListOrMenuOpenMeanwhileAreDropped() {
    QFETCH(bool, menu);
    InputDuringExchange input;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), scanAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(kzr::test::buildDir() + QStringLiteral("/demo/kzr-demo.qfu")));
    kzr::DropDownCombo *methods = sim.methodList();
    auto *file = sim.control<QMenu>("File1");
    QWidget *popup = nullptr;
    if (menu) {
        sim.window().menuBar()->setActiveAction(file->menuAction());
        QVERIFY(SimWindow::waitFor([&] { return file->isVisible(); }, 5000));
        popup = file;
    } else {
        methods->showPopup();
        QVERIFY(SimWindow::waitFor([&] { return methods->view()->isVisible(); }, 5000));
        popup = methods->view()->window();
    }
    QCOMPARE(QApplication::activePopupWidget(), popup);

    input.arm([popup] { InputDuringExchange::key(*popup, Qt::Key_Escape, QString()); });
    const std::size_t before = sim.bus().requestCount();
    sim.control<QPushButton>("ErrorLogReadBtn")->click();
    QVERIFY(input.queued());
    QVERIFY(sim.bus().requestCount() > before);
    QVERIFY(!sim.errorRows().isEmpty());
    deliverQueuedEvents();

    QVERIFY(popup->isVisible());
    if (menu) {
        QVERIFY(sim.window().isVisible());
        QTest::keyClick(popup, Qt::Key_Escape);
        QVERIFY(SimWindow::waitFor([&] { return !file->isVisible(); }, 5000));
    } else {
        QVERIFY(methods->isOpen());
        KZR_STEP(SimWindow::closeList(methods, QString()));
        QCOMPARE(methods->currentIndex(), -1);
    }
    QCOMPARE(sim.messages, QStringList());
}

// A node-ID change the sensor does not take ends in a message box while the window's input is
// dropped: the box itself takes Return and a click on OK. (The recorder of SimWindow is set
// aside for real boxes.)
void InputWhileBusyTest::messageBoxShownMeanwhileTakesKeysAndClicks() {
    InputDuringExchange input;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), scanAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    kzr::sim::Fault unanswered;
    unanswered.kind = kzr::sim::FaultKind::EchoOnly;
    unanswered.node = 1;
    unanswered.command = 3;
    unanswered.count = kzr::ProtocolDriver::attempts;
    sim.bus().injectFault(unanswered);
    kzr::readTimeoutMs = 10; // nothing has to succeed any more

    QStringList shown;
    bool closedByKey = false;
    bool closedByClick = false;
    const auto closedBy = [](QWidget *parent, const QString &text,
                             const std::function<void(QMessageBox &)> &answer) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("KZR Configurator"), text,
                        QMessageBox::Ok, parent);
        box.setDefaultButton(QMessageBox::Ok);
        box.show();
        answer(box);
        return box.isHidden() && box.clickedButton() == box.button(QMessageBox::Ok);
    };
    const kzr::MessageBoxHandler recorder =
        kzr::setMessageBoxHandler([&](QWidget *parent, kzr::MessageKind, const QString &text) {
            shown << text;
            closedByKey = closedBy(parent, text,
                                   [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Return); });
            closedByClick = closedBy(parent, text, [](QMessageBox &box) {
                QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
            });
        });
    kzr::DropDownCombo *nodes = sim.nodeList();
    input.arm([nodes] { InputDuringExchange::click(*nodes); });
    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    kzr::setMessageBoxHandler(recorder);

    QVERIFY(input.queued());
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.front().startsWith(QStringLiteral("failed to change Node ID!")),
             qPrintable(shown.front()));
    QVERIFY(closedByKey);
    QVERIFY(closedByClick);
    deliverQueuedEvents();
    QVERIFY(!nodes->isOpen()); // the click meant for the window was dropped all the same
}

// A close asked while the log is read (the window system's close request, queued) closes the
// window once the read is done, as it did before input was dropped; the read is whole.
void InputWhileBusyTest::closeAskedDuringAReadClosesTheWindowOnceTheReadIsDone() {
    InputDuringExchange input;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), scanAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.showCard(QStringLiteral("Error Log")));
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    std::size_t before = sim.bus().requestCount();
    QTest::mouseClick(read, Qt::LeftButton);
    const std::size_t oneRead = sim.bus().requestCount() - before;

    QPointer<QWindow> window = sim.window().windowHandle();
    input.arm([window] { QCoreApplication::postEvent(window, new QCloseEvent); });
    before = sim.bus().requestCount();
    QTest::mouseClick(read, Qt::LeftButton);
    QVERIFY(input.queued());
    QVERIFY(SimWindow::waitFor([&] { return !sim.window().isVisible(); }));
    QCOMPARE(sim.bus().requestCount(), before + oneRead);
    QCOMPARE(sim.messages, QStringList());
}

QTEST_MAIN(InputWhileBusyTest)
#include "InputWhileBusyTest.moc"
