// The connection bar and the node-ID group of the main window, driven end to end against
// simulated sensors: port list, node list, identification, node-ID change.
#include "PortMapping.h"
#include "SimWindow.h"
#include "TempDir.h"

#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using kzr::test::SimWindow;

namespace {

// Three sensors at the first node IDs, so a scan finds them without crossing absent nodes; each
// answers with its identity from the addresses of the shipped flash description.
const std::string threeSensors = R"(
[sensor]
node = 1
uid = 0x04101000
firmware = 1.4.2.0
serial = 210345
item = 4012001
accesscode = 0x4B5A5201

[sensor]
node = 2
uid = 0x06101001
firmware = 2.0.1.7
serial = 220871
item = 6012002
accesscode = 0x4B5A5201
serialnumaddr = 512
itemnumaddr = 516
deviceidaddr = 520

[sensor]
node = 3
uid = 0x06101002
firmware = 3.1.0.2
serial = 230016
item = 6012010
accesscode = 0x4B5A5201
serialnumaddr = 768
itemnumaddr = 772
deviceidaddr = 776
)";

constexpr int scanTimeoutMs = 30000;

// The three sensors and plain ones (UID 0x04101001) at nodes 4 to 11; node 42 is free. With UID
// requests at the tool's pace (uidReadsAtTheToolsPace), the scan, stopped when node 1 is chosen,
// is then on a node that answers at once, long before absent node 12.
const std::string sensorsUpTo11 = threeSensors + SimWindow::plainSensorsFrom(4, 11);

// Every attempt of the driver at the command to the node is echoed, and nobody answers it.
kzr::sim::Fault unansweredAttempts(std::uint8_t node, std::uint8_t command) {
    kzr::sim::Fault unanswered;
    unanswered.kind = kzr::sim::FaultKind::EchoOnly;
    unanswered.node = node;
    unanswered.command = command;
    unanswered.count = kzr::ProtocolDriver::attempts;
    return unanswered;
}

kzr::ModelTiming uidReadsAtTheToolsPace() {
    kzr::ModelTiming timing = kzr::test::quickModelTiming();
    timing.access.uidReadDelayMs = kzr::SensorAccess::Timing{}.uidReadDelayMs;
    return timing;
}

// While it lives, the requests of one or two commands, which nobody answers, get the tool's own
// receive pass: they only have to run out. Every other exchange keeps the pass of one that must
// succeed. With `Until::FirstWrite`, only those before the first memory write: a node-ID change
// asks its new node ID for a UID first, and where that ID is free those reads run out.
class ShortPassesFor {
public:
    enum class Until { End, FirstWrite };

    explicit ShortPassesFor(int command, int alsoCommand = -1, Until until = Until::End) {
        unanswered = command;
        alsoUnanswered = alsoCommand;
        onlyBeforeAWrite = until == Until::FirstWrite;
        writeSeen = false;
        kzr::ProtocolDriver::instance().setMessageTextCallback(&passFor);
    }
    ~ShortPassesFor() {
        kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr);
        kzr::readTimeoutMs = SimWindow::receivePassMs;
    }
    ShortPassesFor(const ShortPassesFor &) = delete;
    ShortPassesFor &operator=(const ShortPassesFor &) = delete;

private:
    // Told each request before its answer is read (and each answer that came).
    static std::int32_t passFor(const std::uint8_t *message, char * /*text*/) {
        writeSeen = writeSeen || message[0] == 3;
        const bool runsOut = (message[0] == unanswered || message[0] == alsoUnanswered) &&
                             !(onlyBeforeAWrite && writeSeen);
        kzr::readTimeoutMs = runsOut ? 100 : SimWindow::receivePassMs;
        return 0;
    }
    static inline std::atomic<int> unanswered{0};
    static inline std::atomic<int> alsoUnanswered{-1};
    static inline std::atomic<bool> onlyBeforeAWrite{false};
    static inline std::atomic<bool> writeSeen{false};
};

// While it lives, the requests of a node-ID change from node 1 that lands on a node ID where
// another sensor sits unheard get the tool's own receive pass where they cannot succeed: every
// UID request (at the new ID nothing answers the probe, and afterwards every answer there is
// garbled) and the write that would put node ID 1 back. The change's own write keeps the pass
// of an exchange that must succeed.
class ShortPassesForALandingOnAnOccupiedId {
public:
    ShortPassesForALandingOnAnOccupiedId() {
        kzr::ProtocolDriver::instance().setMessageTextCallback(&passFor);
    }
    ~ShortPassesForALandingOnAnOccupiedId() {
        kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr);
        kzr::readTimeoutMs = SimWindow::receivePassMs;
    }
    ShortPassesForALandingOnAnOccupiedId(const ShortPassesForALandingOnAnOccupiedId &) = delete;
    ShortPassesForALandingOnAnOccupiedId &
    operator=(const ShortPassesForALandingOnAnOccupiedId &) = delete;

private:
    // message: the command, then the data; a memory write's value follows address and length.
    static std::int32_t passFor(const std::uint8_t *message, char * /*text*/) {
        const bool putBack = message[0] == 3 && message[4] == 1;
        kzr::readTimeoutMs = message[0] == 1 || putBack ? 100 : SimWindow::receivePassMs;
        return 0;
    }
};

// What the cursor showed whenever the GUI thread sent a request or read an answer: the driver
// hands each message to the host's message-text callback on the thread of the exchange.
class CursorAtExchanges {
public:
    CursorAtExchanges() {
        guiThread = std::this_thread::get_id(); // before any scan thread starts
        busy = 0;
        idle = 0;
        kzr::ProtocolDriver::instance().setMessageTextCallback(&note);
    }
    ~CursorAtExchanges() { kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr); }
    CursorAtExchanges(const CursorAtExchanges &) = delete;
    CursorAtExchanges &operator=(const CursorAtExchanges &) = delete;

    static void reset() {
        busy = 0;
        idle = 0;
    }
    static inline std::atomic<int> busy{0};
    static inline std::atomic<int> idle{0};

private:
    static std::int32_t note(const std::uint8_t *, char *) {
        if (std::this_thread::get_id() != guiThread)
            return 0; // the node scan's worker
        const QCursor *cursor = QApplication::overrideCursor();
        ++(cursor != nullptr && cursor->shape() == Qt::WaitCursor ? busy : idle);
        return 0;
    }
    static inline std::thread::id guiThread;
};

} // namespace

class PortNodeHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void portListFindsTheMappedPortAndChoosingItEnablesTheNodeList();
    void portListClosedWithoutChoiceOnlyResets();
    void nodeListFillsWhileOpenInAscendingOrderAndIdentifiesTheChosenSensor();
    void sensorThatDoesNotAnswerGivesTheMessageAndNoSensor();
    void identificationSaysWhatItCouldNotRead_data();
    void identificationSaysWhatItCouldNotRead();
    void forceIsOfferedExactlyWhenTheScanFoundNoNode_data();
    void forceIsOfferedExactlyWhenTheScanFoundNoNode();
    void newNodeId_data();
    void newNodeId();
    void newNodeIdTheSensorDoesNotTakeGivesTheMessage();
    void newNodeIdWithADamagedAddressGivesTheMessageAndSendsNothing();
    void newNodeIdInUseGivesTheMessageAndSendsNothingToTheSensor();
    void newNodeIdTheSensorMayNowShareGivesTheMessageAndHowToRecover();
    void newNodeIdTheSensorCannotTakeSaysWhy_data();
    void newNodeIdTheSensorCannotTakeSaysWhy();
    void controlsThatReachTheLineWaitWhileThePortScanRuns();
    void eachPortScanListsThePortsItFoundOnce_data();
    void eachPortScanListsThePortsItFoundOnce();
    void busyCursorWhileTheSensorIsAskedButNotOverAMessage();
};

void PortNodeHandlersTest::portListFindsTheMappedPortAndChoosingItEnablesTheNodeList() {
    SimWindow sim(threeSensors);
    QVERIFY(!sim.nodeList()->isEnabled()); // stored state
    KZR_STEP(sim.choosePort());
    QCOMPARE(QApplication::overrideCursor(), nullptr); // busy cursor gone
    QVERIFY(kzr::portOpen);
    QVERIFY(sim.nodeList()->isEnabled());
    QCOMPARE(sim.messages, QStringList());
    // The port is really open: a sensor answers on it.
    std::uint32_t uid = 0;
    QCOMPARE(kzr::sensorAccess->readUid(1, uid), 0);
    QCOMPARE(uid, 0x04101000u);
}

void PortNodeHandlersTest::portListClosedWithoutChoiceOnlyResets() {
    SimWindow sim(threeSensors);
    sim.portList()->showPopup();
    KZR_STEP(SimWindow::closeList(sim.portList(), QString()));
    QVERIFY(sim.nodeList()->isEnabled()); // the reset enables it, port or no port
    QCOMPARE(SimWindow::choosableItems(sim.nodeList()), QStringList());
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(sim.bus().requestCount(), 0u);
}

void PortNodeHandlersTest::nodeListFillsWhileOpenInAscendingOrderAndIdentifiesTheChosenSensor() {
    // Node 4 answers late with UID 0, which lists no sensor: when the list closes, the scan is in
    // a short exchange, not in the silence of an absent node. (Were the list closed later, the
    // scan would wait out absent node 5: slower, but the same.)
    SimWindow sim(threeSensors + "[sensor]\nnode = 4\nuid = 0\n");
    kzr::sim::Fault late;
    late.kind = kzr::sim::FaultKind::LateAnswer;
    late.node = 4;
    late.delay = std::chrono::milliseconds(300);
    sim.bus().injectFault(late);
    KZR_STEP(sim.choosePort());
    kzr::DropDownCombo *nodes = sim.nodeList();

    QStringList arrived; // in the order the rows reach the list
    connect(nodes->model(), &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex &, int first, int last) {
                for (int row = first; row <= last; ++row)
                    if (!nodes->itemText(row).isEmpty())
                        arrived << nodes->itemText(row);
            });
    nodes->showPopup();
    QVERIFY(nodes->view()->isVisible()); // open before anything was found
    const QStringList found{"1", "2", "3"};
    (void)SimWindow::waitFor([&] { return SimWindow::choosableItems(nodes) == found; },
                             scanTimeoutMs);
    QCOMPARE(SimWindow::choosableItems(nodes), found);
    QVERIFY(nodes->isOpen());
    QVERIFY(nodes->view()->isVisible());
    QCOMPARE(arrived, (QStringList{"1", "2", "3"}));

    KZR_STEP(SimWindow::closeList(nodes, QStringLiteral("2")));
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QStringLiteral("0x06101001"));
    QCOMPARE(sim.control<QLineEdit>("FWVersionInput")->text(), QStringLiteral("2.0.1.7"));
    QCOMPARE(sim.control<QLineEdit>("ItemNumberInput")->text(), QStringLiteral("6012002"));
    QCOMPARE(sim.control<QLineEdit>("SerialNumberInput")->text(), QStringLiteral("220871"));
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("2"));
    QVERIFY(sim.control<QPushButton>("ErrorLogReadBtn")->isEnabled());
    QVERIFY(sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
    QVERIFY(!sim.control<QPushButton>("FWUpdateBtn")->isEnabled()); // no method chosen
    QVERIFY(!sim.control<QCheckBox>("FWForceCheckbox")->isEnabled());
    QCOMPARE(nodes->currentText(), QStringLiteral("2"));

    // The scan ended before the identification began: after the last request to node 2 nothing
    // of the scan comes any more, and it stopped long before node 254.
    const std::vector<kzr::sim::RequestRecord> requests = sim.bus().requests();
    QVERIFY(!requests.empty());
    QCOMPARE(requests.back().node, std::uint8_t{2});
    std::size_t firstOfIdentification = requests.size();
    while (firstOfIdentification > 0 && requests[firstOfIdentification - 1].node == 2)
        --firstOfIdentification;
    for (std::size_t i = 0; i < firstOfIdentification; ++i)
        QVERIFY2(requests[i].node <= 6, "the scan went on after the list closed");
    // Nothing has to succeed any more: with short passes a scan that went on would ask about
    // every 20 ms.
    kzr::readTimeoutMs = 10;
    QVERIFY(!sim.bus().waitForRequests(requests.size() + 1, std::chrono::milliseconds(300)));
}

void PortNodeHandlersTest::sensorThatDoesNotAnswerGivesTheMessageAndNoSensor() {
    SimWindow sim(threeSensors);
    KZR_STEP(sim.choosePort());
    sim.nodeList()->showPopup();
    QVERIFY(SimWindow::waitFor(
        [&] { return SimWindow::choosableItems(sim.nodeList()).contains("3"); }, scanTimeoutMs));
    // From now on node 3 keeps silent; nothing has to succeed any more, so short passes.
    kzr::sim::Fault silent;
    silent.kind = kzr::sim::FaultKind::Silent;
    silent.node = 3;
    silent.command = 1;
    silent.count = 1000;
    sim.bus().injectFault(silent);
    kzr::readTimeoutMs = 10;

    KZR_STEP(SimWindow::closeList(sim.nodeList(), QStringLiteral("3")));
    QCOMPARE(sim.messages, QStringList{QStringLiteral(
                               "failed to fetch sensor infos!\nPlease check connection and try "
                               "again.")});
    for (const char *field : {"UIDInput", "FWVersionInput", "ItemNumberInput", "SerialNumberInput"})
        QCOMPARE(sim.control<QLineEdit>(field)->text(), QString());
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QCOMPARE(sim.nodeList()->count(), 0);
    QVERIFY(sim.nodeList()->isEnabled());
    QVERIFY(!sim.control<QPushButton>("ErrorLogReadBtn")->isEnabled());
    QVERIFY(!sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
    QVERIFY(!sim.control<QCheckBox>("FWForceCheckbox")->isEnabled()); // nodes were found
    QCOMPARE(kzr::sensorIdentity->uid, std::string());
}

void PortNodeHandlersTest::identificationSaysWhatItCouldNotRead_data() {
    QTest::addColumn<QString>("sensor1Code");
    QTest::addColumn<int>("unansweredCommand"); // all attempts of it; 0: none
    // A key of sensor 1's type in the flash description, and its value (empty: left out).
    QTest::addColumn<QString>("flashKey");
    QTest::addColumn<QString>("flashValue");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("serial");
    const QString code = QStringLiteral("0x4B5A5201");
    QTest::addRow("firmware version not answered")
        << code << 14 << QString() << QString()
        << QStringLiteral("sensor infos incomplete!\nNot read: firmware version\n"
                          "Please check connection and try again.")
        << QString() << QStringLiteral("4012001") << QStringLiteral("210345");
    QTest::addRow("access code refused")
        << QStringLiteral("0x11111111") << 0 << QString() << QString()
        << QStringLiteral("sensor infos incomplete!\n"
                          "Not read: firmware version, item number, serial number\n"
                          "The sensor did not accept the access code.")
        << QString() << QString() << QString();
    // Cut to 16 bits, 0x10100 is where the serial number lies: it is not read all the same.
    QTest::addRow("serial number address past 16 bits")
        << code << 0 << QStringLiteral("serialnumaddr") << QStringLiteral("65792")
        << QStringLiteral("sensor infos incomplete!\nNot read: serial number\n"
                          "The description of this sensor type has no usable address for: "
                          "serial number")
        << QStringLiteral("1.4.2.0") << QStringLiteral("4012001") << QString();
    QTest::addRow("access code address missing")
        << code << 0 << QStringLiteral("passwordaddr") << QString()
        << QStringLiteral("sensor infos incomplete!\n"
                          "Not read: firmware version, item number, serial number\n"
                          "The description of this sensor type has no usable address for: "
                          "access code\n"
                          "Without it the sensor is not unlocked, and firmware version, item "
                          "number and serial number are not read.")
        << QString() << QString() << QString();
}

void PortNodeHandlersTest::identificationSaysWhatItCouldNotRead() {
    QFETCH(QString, sensor1Code);
    QFETCH(int, unansweredCommand);
    QFETCH(QString, flashKey);
    QFETCH(QString, flashValue);
    QFETCH(QString, message);
    QFETCH(QString, firmware);
    QFETCH(QString, item);
    QFETCH(QString, serial);
    std::string bus = threeSensors;
    bus.replace(bus.find("0x4B5A5201"), 10, sensor1Code.toStdString()); // sensor 1's code
    // Plain sensors on every further node: the scan, stopped when node 1 is chosen, never waits
    // out an absent node.
    SimWindow sim(bus + SimWindow::plainSensorsFrom(4), kzr::test::quickWindowTiming(),
                  kzr::test::quickModelTiming(), [&](const SimWindow &folder) {
                      if (!flashKey.isEmpty())
                          folder.changeDescription(QStringLiteral("kzrprog_flash.ini"),
                                                   QStringLiteral("0x04101000"), flashKey,
                                                   flashValue);
                  });
    std::optional<ShortPassesFor> shortPasses;
    if (unansweredCommand != 0) {
        shortPasses.emplace(unansweredCommand);
        kzr::sim::Fault unanswered;
        unanswered.kind = kzr::sim::FaultKind::EchoOnly;
        unanswered.node = 1;
        unanswered.command = static_cast<std::uint8_t>(unansweredCommand);
        unanswered.count = kzr::ProtocolDriver::attempts;
        sim.bus().injectFault(unanswered);
    }
    KZR_STEP(sim.choosePort());
    sim.nodeList()->showPopup();
    QVERIFY(SimWindow::waitFor(
        [&] { return SimWindow::choosableItems(sim.nodeList()).contains("1"); }, scanTimeoutMs));
    KZR_STEP(SimWindow::closeList(sim.nodeList(), QStringLiteral("1")));

    QCOMPARE(sim.messages, QStringList{message});
    // What was read is shown, what was not stays empty; the sensor is there to work with.
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QStringLiteral("0x04101000"));
    QCOMPARE(sim.control<QLineEdit>("FWVersionInput")->text(), firmware);
    QCOMPARE(sim.control<QLineEdit>("ItemNumberInput")->text(), item);
    QCOMPARE(sim.control<QLineEdit>("SerialNumberInput")->text(), serial);
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("1"));
    QVERIFY(sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
}

void PortNodeHandlersTest::forceIsOfferedExactlyWhenTheScanFoundNoNode_data() {
    QTest::addColumn<bool>("withSensor");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("forceOffered");
    QTest::addRow("no sensor on the bus") << false << QString() << true;
    QTest::addRow("a sensor found, none chosen") << true << QString() << false;
    QTest::addRow("a sensor found and chosen") << true << QStringLiteral("1") << false;
}

void PortNodeHandlersTest::forceIsOfferedExactlyWhenTheScanFoundNoNode() {
    QFETCH(bool, withSensor);
    QFETCH(QString, choice);
    QFETCH(bool, forceOffered);
    // With a sensor, plain ones on the further nodes: the scan, stopped when the list closes,
    // then asks no absent node, whose silence would cost three receive passes.
    SimWindow sim(withSensor
                      ? "[sensor]\nnode = 1\nuid = 0x04101000\n" + SimWindow::plainSensorsFrom(2)
                      : std::string());
    KZR_STEP(sim.choosePort());
    auto *force = sim.control<QCheckBox>("FWForceCheckbox");
    force->setEnabled(true);
    force->setChecked(true);

    sim.nodeList()->showPopup();
    if (withSensor) {
        QVERIFY(SimWindow::waitFor(
            [&] { return SimWindow::choosableItems(sim.nodeList()).contains("1"); },
            scanTimeoutMs));
    } else {
        QVERIFY(sim.bus().waitForRequests(1, std::chrono::seconds(10)));
        kzr::readTimeoutMs = 10; // nothing answers: no need to wait long for it
    }
    KZR_STEP(SimWindow::closeList(sim.nodeList(), choice));
    QCOMPARE(force->isEnabled(), forceOffered);
    QCOMPARE(force->isChecked(), false); // reset, or unchecked because a node was found
    QCOMPARE(sim.messages, QStringList());
}

void PortNodeHandlersTest::newNodeId_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("expected"); // the sensor's node afterwards; 0: refused
    QTest::addRow("lowest") << QStringLiteral("1") << 1;
    QTest::addRow("highest") << QStringLiteral("255") << 255;
    QTest::addRow("digits then letters") << QStringLiteral("12abc") << 12;
    QTest::addRow("blanks and plus sign") << QStringLiteral("  +42") << 42;
    QTest::addRow("zero") << QStringLiteral("0") << 0;
    QTest::addRow("above 255") << QStringLiteral("256") << 0;
    QTest::addRow("negative") << QStringLiteral("-1") << 0;
    QTest::addRow("no number") << QStringLiteral("abc") << 0;
    QTest::addRow("empty") << QString() << 0;
    QTest::addRow("beyond 32 bits") << QStringLiteral("4294967297") << 0;
}

void PortNodeHandlersTest::newNodeId() {
    QFETCH(QString, input);
    QFETCH(int, expected);
    constexpr int ownNodeId = 1;
    // The nodes the sensor moves to are free.
    SimWindow sim(sensorsUpTo11, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace());
    KZR_STEP(sim.identify(ownNodeId));
    const std::size_t before = sim.bus().requestCount();

    const ShortPassesFor freeCheck(1, -1, ShortPassesFor::Until::FirstWrite);
    sim.control<QLineEdit>("NewNodeIdInput")->setText(input);
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);

    if (expected == ownNodeId) {
        QCOMPARE(sim.bus().requestCount(), before); // its own ID: nothing to send
    }
    if (expected != 0) {
        QCOMPARE(sim.messages, QStringList());
        const kzr::sim::SimSensor *moved = sim.bus().sensorAt(static_cast<std::uint8_t>(expected));
        QVERIFY(moved != nullptr);
        QCOMPARE(moved->uid(), 0x04101000u);
        // The window is without a sensor until the node list is opened again.
        QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
        QCOMPARE(sim.nodeList()->count(), 0);
        QVERIFY(!sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
    } else {
        QCOMPARE(sim.messages, QStringList{QStringLiteral("new Node ID is out of range")});
        QCOMPARE(sim.control<QLineEdit>("NewNodeIdInput")->text(), QString());
        QCOMPARE(sim.bus().requestCount(), before); // nothing sent
        QCOMPARE(sim.sensor(1).nodeId(), std::uint8_t{1});
        QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("1"));
    }
}

void PortNodeHandlersTest::newNodeIdTheSensorDoesNotTakeGivesTheMessage() {
    SimWindow sim(sensorsUpTo11, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    // The sensor never sees command 12 of the change: it stays at node 1 with 42 in its memory,
    // and nobody answers at 42. UID reads at 42 and the lost 12s only have to run out.
    sim.bus().injectFault(unansweredAttempts(1, 12));
    const ShortPassesFor shortPasses(12, 1);

    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages,
             QStringList{QStringLiteral("failed to change Node ID!\n"
                                        "The sensor does not answer at Node ID 42; it keeps Node "
                                        "ID 1.\nPlease check connection and try again.")});
    kzr::sim::SimSensor &sensor = sim.sensor(1);
    QCOMPARE(sensor.readMemory(sensor.layout().nodeId, 1), std::vector<std::uint8_t>{1});
    // Without a sensor, as after any change: the node list finds it where it answers.
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QString());
    QVERIFY(!sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
}

// Cut to 16 bits, the damaged node-ID address 0x10100 would be the serial number's low byte.
void PortNodeHandlersTest::newNodeIdWithADamagedAddressGivesTheMessageAndSendsNothing() {
    SimWindow sim(sensorsUpTo11, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace(),
                  [](const SimWindow &folder) {
                      folder.changeDescription(
                          QStringLiteral("kzrprog_flash.ini"), QStringLiteral("0x04101000"),
                          QStringLiteral("deviceidaddr"), QStringLiteral("65792"));
                  });
    KZR_STEP(sim.identify(1));
    kzr::sim::SimSensor &sensor = sim.sensor(1);
    const std::vector<std::uint8_t> memory = sensor.readMemory(0, kzr::sim::SimSensor::memorySize);
    const std::size_t before = sim.bus().requestCount();

    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages,
             QStringList{QStringLiteral("failed to change Node ID!\n"
                                        "The flash description of this sensor type is damaged: "
                                        "it has no usable address for the Node ID. Nothing was "
                                        "sent.\nPlease reinstall application!")});
    QCOMPARE(sim.bus().requestCount(), before);
    QVERIFY(sensor.readMemory(0, kzr::sim::SimSensor::memorySize) == memory);
    QCOMPARE(sensor.nodeId(), std::uint8_t{1});
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
}

void PortNodeHandlersTest::newNodeIdInUseGivesTheMessageAndSendsNothingToTheSensor() {
    const CursorAtExchanges cursor; // outlives the window
    SimWindow sim(sensorsUpTo11, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    const std::size_t before = sim.bus().requestCount();
    CursorAtExchanges::reset();

    QStringList shown;
    Qt::CursorShape overTheBox = Qt::WaitCursor;
    const kzr::MessageBoxHandler recorder =
        kzr::setMessageBoxHandler([&](QWidget *, kzr::MessageKind, const QString &text) {
            shown << text;
            const QCursor *cursorShown = QApplication::overrideCursor();
            overTheBox = cursorShown != nullptr ? cursorShown->shape() : Qt::ArrowCursor;
        });
    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("5"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    kzr::setMessageBoxHandler(recorder);

    QCOMPARE(shown, QStringList{QStringLiteral("failed to change Node ID!\n"
                                               "Node ID 5 is already used by another sensor.\n"
                                               "Please choose a free Node ID.")});
    QVERIFY(CursorAtExchanges::busy > 0);
    QCOMPARE(CursorAtExchanges::idle.load(), 0);
    QCOMPARE(overTheBox, Qt::ArrowCursor);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // Only the UID read at node 5 went out; both sensors are where they were.
    const std::vector<kzr::sim::RequestRecord> requests = sim.bus().requests();
    QVERIFY(requests.size() > before);
    for (std::size_t i = before; i < requests.size(); ++i) {
        QCOMPARE(requests[i].node, std::uint8_t{5});
        QCOMPARE(requests[i].command, std::uint8_t{1});
    }
    QCOMPARE(sim.sensor(1).uid(), 0x04101000u);
    QCOMPARE(sim.sensor(5).uid(), 0x04101001u);
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
}

void PortNodeHandlersTest::newNodeIdTheSensorMayNowShareGivesTheMessageAndHowToRecover() {
    // A sensor at node 42 that does not answer the probe of the new ID: the change goes
    // through, and from then on the two sensors' answers at 42 collide.
    SimWindow sim(sensorsUpTo11 + "[sensor]\nnode = 42\nuid = 0x04101001\nserial = 777\n",
                  kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    sim.bus().injectFault(unansweredAttempts(42, 1));
    const ShortPassesForALandingOnAnOccupiedId shortPasses;

    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages,
             QStringList{QStringLiteral(
                 "failed to change Node ID!\n"
                 "The sensor may now share Node ID 42 with another sensor.\n"
                 "Disconnect all other sensors from the line, identify this one at Node ID 42 "
                 "and give it a Node ID that no other sensor uses; then connect the others "
                 "again.")});
    QCOMPARE(sim.bus().sensorsAt(42), std::size_t{2});
    QCOMPARE(sim.bus().sensorsAt(1), std::size_t{0});
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QVERIFY(!sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
}

// Why a sensor cannot take a new node ID, and what reaches it.
enum class CannotTake {
    CodeRefused,        // its identification's access code was refused
    CodeNotAnswered,    // or not answered
    CodeAddressDamaged, // the flash description gives "0x0" for the access code's address
    LockedAgain,        // it was switched off and on after its identification
    NoAccessCode,       // the settings hold no access code: nothing unlocked it
    AdapterPulled,      // the port is gone after the identification
};

void PortNodeHandlersTest::newNodeIdTheSensorCannotTakeSaysWhy_data() {
    QTest::addColumn<int>("cause");
    QTest::addColumn<QStringList>("identificationMessages");
    QTest::addColumn<bool>("writeSent"); // after the free check; otherwise nothing is sent
    QTest::addColumn<QString>("message");
    const QString failed = QStringLiteral("failed to change Node ID!\n");
    const QString nothingRead =
        QStringLiteral("sensor infos incomplete!\nNot read: firmware version, item number, "
                       "serial number\n");
    QTest::addRow("access code refused")
        << int(CannotTake::CodeRefused)
        << QStringList{nothingRead + QStringLiteral("The sensor did not accept the access code.")}
        << false
        << failed + QStringLiteral("The sensor is locked: it did not accept the access code. "
                                   "Nothing was sent.\nPlease check the access code and choose "
                                   "the node again.");
    QTest::addRow("access code not answered")
        << int(CannotTake::CodeNotAnswered)
        << QStringList{nothingRead + QStringLiteral("Please check connection and try again.")}
        << false
        << failed + QStringLiteral("The sensor is not unlocked: it did not answer the access "
                                   "code. Nothing was sent.\nPlease check connection and choose "
                                   "the node again.");
    QTest::addRow("access code address hexadecimal")
        << int(CannotTake::CodeAddressDamaged)
        << QStringList{nothingRead +
                       QStringLiteral("The description of this sensor type has no usable "
                                      "address for: access code\nWithout it the sensor is not "
                                      "unlocked, and firmware version, item number and serial "
                                      "number are not read.")}
        << false
        << failed + QStringLiteral("The sensor is not unlocked: the flash description of this "
                                   "sensor type has no usable address for the access code. "
                                   "Nothing was sent.\nPlease reinstall application!");
    QTest::addRow("locked again") << int(CannotTake::LockedAgain) << QStringList() << true
                                  << failed + QStringLiteral("The sensor refused Node ID 42: it "
                                                             "is locked. It keeps Node ID 1.\n"
                                                             "Please choose the node again and "
                                                             "try again.");
    QTest::addRow("no access code setting")
        << int(CannotTake::NoAccessCode) << QStringList() << true
        << failed + QStringLiteral("The sensor refused Node ID 42: it is locked. It keeps Node ID "
                                   "1.\nPlease check the access code and choose the node again.");
    QTest::addRow("adapter pulled")
        << int(CannotTake::AdapterPulled) << QStringList() << false
        << failed + QStringLiteral("The port took no request: nothing was sent to the sensor.\n"
                                   "Please check connection and choose the port again.");
}

// Set stays offered after an identification that could not unlock the sensor: it says why and
// sends nothing. A sensor that refuses the new ID keeps its own, and nothing is put back.
void PortNodeHandlersTest::newNodeIdTheSensorCannotTakeSaysWhy() {
    QFETCH(int, cause);
    QFETCH(QStringList, identificationMessages);
    QFETCH(bool, writeSent);
    QFETCH(QString, message);
    std::string bus = sensorsUpTo11;
    if (cause == int(CannotTake::CodeRefused))
        bus.replace(bus.find("0x4B5A5201"), 10, "0x11111111"); // sensor 1's code
    SimWindow sim(bus, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace(),
                  [&](const SimWindow &folder) {
                      if (cause == int(CannotTake::CodeAddressDamaged))
                          folder.changeDescription(
                              QStringLiteral("kzrprog_flash.ini"), QStringLiteral("0x04101000"),
                              QStringLiteral("passwordaddr"), QStringLiteral("0x0"));
                      if (cause == int(CannotTake::NoAccessCode)) {
                          const std::string settings =
                              folder.path(QStringLiteral("config/settings.ini")).toStdString();
                          std::string text = kzr::test::readText(settings);
                          text.replace(text.find("\naccesscode"), 1, "\n;");
                          kzr::test::writeText(settings, text);
                      }
                  });
    {
        std::optional<ShortPassesFor> lostCode;
        if (cause == int(CannotTake::CodeNotAnswered)) {
            // Not even echoed: a write's answer repeats the request, and a late echo must not
            // stand in for it.
            kzr::sim::Fault unheard = unansweredAttempts(1, 3);
            unheard.kind = kzr::sim::FaultKind::Silent;
            sim.bus().injectFault(unheard);
            lostCode.emplace(3);
        }
        KZR_STEP(sim.identify(1, identificationMessages));
    }
    QVERIFY(sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
    kzr::sim::SimSensor &sensor = sim.sensor(1);
    if (cause == int(CannotTake::LockedAgain))
        sensor.powerCycle();
    if (cause == int(CannotTake::AdapterPulled))
        sim.bus().hangUp();
    const std::size_t before = sim.bus().requestCount();

    const ShortPassesFor freeCheck(1, -1, ShortPassesFor::Until::FirstWrite);
    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, identificationMessages + QStringList{message});

    std::vector<std::pair<int, int>> sent; // node, command
    const std::vector<kzr::sim::RequestRecord> requests = sim.bus().requests();
    for (std::size_t i = before; i < requests.size(); ++i)
        sent.emplace_back(requests[i].node, requests[i].command);
    const std::vector<std::pair<int, int>> freeCheckAndWrite{{42, 1}, {42, 1}, {42, 1}, {1, 3}};
    QVERIFY(sent == (writeSent ? freeCheckAndWrite : std::vector<std::pair<int, int>>{}));
    QCOMPARE(sensor.nodeId(), std::uint8_t{1});
    QCOMPARE(sensor.readMemory(sensor.layout().nodeId, 1), std::vector<std::uint8_t>{1});
    QCOMPARE(sensor.nodeIdAtNextStart(), std::uint8_t{1});
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
}

void PortNodeHandlersTest::controlsThatReachTheLineWaitWhileThePortScanRuns() {
    SimWindow sim(threeSensors + SimWindow::plainSensorsFrom(4)); // a scan that stops at once
    KZR_STEP(sim.identify(1));
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    auto *set = sim.control<QPushButton>("ChangeNodeIdBtn");
    QVERIFY(read->isEnabled() && set->isEnabled());
    const std::size_t before = sim.bus().requestCount();

    // While the scan runs, the window answers: clicks arrive, but none reaches the line.
    bool clickedDuringScan = false;
    QTimer::singleShot(0, this, [&] {
        clickedDuringScan = true;
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!read->isEnabled());
        QVERIFY(!set->isEnabled());
        QVERIFY(!sim.nodeList()->isEnabled());
        QTest::mouseClick(read, Qt::LeftButton);
        // Even a click that got through (a queued event) starts nothing.
        sim.window().ErrorLogReadBtnClick();
        sim.window().ChangeNodeIdBtnClick();
        sim.window().NodeIDCombo_OnDropdown();
    });
    sim.portList()->showPopup();
    QVERIFY(clickedDuringScan);
    QCOMPARE(sim.bus().requestCount(), before);
    QCOMPARE(sim.errorRows(), QStringList());
    QCOMPARE(sim.messages, QStringList());
    // Afterwards they are as they were, until the list closes.
    QVERIFY(read->isEnabled() && set->isEnabled());
    KZR_STEP(SimWindow::closeList(sim.portList(), QStringLiteral("COM7")));
}

void PortNodeHandlersTest::eachPortScanListsThePortsItFoundOnce_data() {
    QTest::addColumn<bool>("withBus");
    QTest::addColumn<QStringList>("listed");
    QTest::addRow("the bus on COM7") << true << QStringList{QStringLiteral("COM7")};
    QTest::addRow("no port at all") << false << QStringList();
}

void PortNodeHandlersTest::eachPortScanListsThePortsItFoundOnce() {
    QFETCH(bool, withBus);
    QFETCH(QStringList, listed);
    SimWindow sim(threeSensors);
    if (!withBus) {
        const std::string settings = sim.path(QStringLiteral("config/settings.ini")).toStdString();
        kzr::test::writeText(
            settings, kzr::test::mapEveryPort(kzr::test::readText(settings),
                                              sim.path(QStringLiteral("no-device")).toStdString()));
    }
    for (int scan = 1; scan <= 2; ++scan) {
        sim.portList()->showPopup(); // returns when the scan has ended
        QCOMPARE(SimWindow::choosableItems(sim.portList()), listed);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        KZR_STEP(SimWindow::closeList(sim.portList(), QString()));
    }
    QCOMPARE(sim.messages, QStringList());
}

void PortNodeHandlersTest::busyCursorWhileTheSensorIsAskedButNotOverAMessage() {
    const CursorAtExchanges cursor; // outlives the window
    SimWindow sim(sensorsUpTo11, kzr::test::quickWindowTiming(), uidReadsAtTheToolsPace());
    KZR_STEP(sim.identify(1));
    QVERIFY(CursorAtExchanges::busy > 0);
    QCOMPARE(CursorAtExchanges::idle.load(), 0);
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    CursorAtExchanges::reset();
    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("42"));
    QTest::mouseClick(sim.control<QPushButton>("ChangeNodeIdBtn"), Qt::LeftButton);
    QVERIFY(sim.bus().sensorAt(42) != nullptr);
    QVERIFY(CursorAtExchanges::busy > 0);
    QCOMPARE(CursorAtExchanges::idle.load(), 0);
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // A message box waits for the technician: the normal cursor over it.
    Qt::CursorShape overTheBox = Qt::WaitCursor;
    const kzr::MessageBoxHandler recorder =
        kzr::setMessageBoxHandler([&](QWidget *, kzr::MessageKind, const QString &) {
            const QCursor *shown = QApplication::overrideCursor();
            overTheBox = shown != nullptr ? shown->shape() : Qt::ArrowCursor;
        });
    sim.control<QLineEdit>("NewNodeIdInput")->setText(QStringLiteral("0"));
    sim.window().ChangeNodeIdBtnClick();
    kzr::setMessageBoxHandler(recorder);
    QCOMPARE(overTheBox, Qt::ArrowCursor);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

QTEST_MAIN(PortNodeHandlersTest)
#include "PortNodeHandlersTest.moc"
