// Input made while the window waits for the sensor: the identification, the node-ID change and
// the error-log read keep the window from answering, and the clicks and keys made meanwhile are
// dropped, not carried out once the window answers again. A message box shown meanwhile still
// takes its keys and clicks; a close asked meanwhile closes the window as before.
#include "SimWindow.h"

#include "link/ProtocolDriver.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

using kzr::test::SimWindow;

namespace {

// Node 1 with the shipped access code; plain sensors up to node 11, so that a node scan stopped
// when node 1 is chosen asks no absent node, and node 42 free for a node-ID change.
const std::string sensors = R"(
[sensor]
node = 1
uid = 0x04101002
serial = 210345
item = 4012001
accesscode = 0x4B5A5201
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

} // namespace

class InputWhileBusyTest : public QObject {
    Q_OBJECT

private slots:
    void inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards_data();
    void inputMadeMeanwhileIsDroppedAndTheWindowAnswersAfterwards();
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
    auto *set = sim.control<QPushButton>("ChangeNodeIdBtn");
    const auto queueClicksOn = [&](QWidget *started) {
        return [&window, started, nodes] {
            InputDuringExchange::click(*started);
            InputDuringExchange::click(*nodes);
            InputDuringExchange::key(window, Qt::Key_Space, QStringLiteral(" "));
        };
    };

    std::size_t oneRead = 0;
    switch (Operation(operation)) {
    case Operation::Identification:
        KZR_STEP(sim.choosePort());
        nodes->showPopup();
        QVERIFY(SimWindow::waitFor([&] { return SimWindow::choosableItems(nodes).contains("1"); }));
        input.arm(queueClicksOn(nodes));
        KZR_STEP(SimWindow::closeList(nodes, QStringLiteral("1")));
        break;
    case Operation::NodeIdChange:
        KZR_STEP(sim.identify(1));
        sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
        input.arm(queueClicksOn(set));
        QTest::mouseClick(set, Qt::LeftButton);
        break;
    case Operation::ErrorLogRead: {
        KZR_STEP(sim.identify(1));
        KZR_STEP(sim.showCard(QStringLiteral("Error Log")));
        std::size_t before = sim.bus().requestCount();
        QTest::mouseClick(read, Qt::LeftButton);
        oneRead = sim.bus().requestCount() - before;
        QVERIFY(oneRead > 0);
        input.arm(queueClicksOn(read));
        before = sim.bus().requestCount();
        QTest::mouseClick(read, Qt::LeftButton);
        QCOMPARE(sim.bus().requestCount(), before + oneRead);
        break;
    }
    }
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
