// Closing the main window while a worker runs: the window stays until the worker has ended.
// A port or node scan is cancelled; an update ends its current image and reboot, then the
// window closes. Closing by the menu, the close box or the application's quit alike.
#include "BundleMaker.h"
#include "SimWindow.h"

#include "WaitFor.h"

#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using kzr::test::SimWindow;

namespace {

const std::string twoSensors = R"(
[sensor]
node = 1
uid = 0x04101000
accesscode = 0x4B5A5201
bootloader = KZRBL01

[sensor]
node = 2
uid = 0x04101001
)";

// For the update: a node scan stopped when node 1 is chosen then asks no absent node.
const std::string updateSensors = twoSensors + SimWindow::plainSensorsFrom(3);

// How a technician closes the window.
enum class Closing { Menu, CloseBox, Quit };

void closeWindow(SimWindow &sim, Closing how) {
    switch (how) {
    case Closing::Menu:
        sim.control<QAction>("File2")->trigger();
        break;
    case Closing::CloseBox:
        sim.window().windowHandle()->close(); // the window system's close request
        break;
    case Closing::Quit: {
        // The desktop asks the application to quit: it asks every window to close first.
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
        break;
    }
    }
}

void addClosingRows() {
    QTest::addColumn<int>("closing");
    QTest::addRow("menu Close") << int(Closing::Menu);
    QTest::addRow("close box") << int(Closing::CloseBox);
    QTest::addRow("quit") << int(Closing::Quit);
}

// Counts the messages the tool's driver sends and takes in, on whichever thread: what the tool
// did, where the bus, on a loaded machine, may take in a request written before only later.
class DriverMessages {
public:
    DriverMessages() { kzr::ProtocolDriver::instance().setMessageTextCallback(&count); }
    ~DriverMessages() { kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr); }
    DriverMessages(const DriverMessages &) = delete;
    DriverMessages &operator=(const DriverMessages &) = delete;

    static std::size_t seen() { return counted.load(); }

private:
    static std::int32_t count(const std::uint8_t *, char *) {
        ++counted;
        return 0;
    }
    static inline std::atomic<std::size_t> counted{0};
};

int lastPortTried() {
    auto *port =
        dynamic_cast<kzr::UartEventThreadDriver *>(&kzr::ProtocolDriver::instance().serialPort());
    return port != nullptr ? port->portNumber() : -1;
}

} // namespace

class CloseWhileBusyTest : public QObject {
    Q_OBJECT

private slots:
    void closingDuringThePortScanCancelsItThenCloses_data() { addClosingRows(); }
    void closingDuringThePortScanCancelsItThenCloses();
    void closingDuringTheNodeScanCancelsItAndCloses_data() { addClosingRows(); }
    void closingDuringTheNodeScanCancelsItAndCloses();
    void closingDuringAnUpdateEndsTheImageAndRebootThenCloses_data() { addClosingRows(); }
    void closingDuringAnUpdateEndsTheImageAndRebootThenCloses();
};

void CloseWhileBusyTest::closingDuringThePortScanCancelsItThenCloses() {
    QFETCH(int, closing);
    SimWindow sim(twoSensors);
    bool stayed = false;
    QTimer::singleShot(0, this, [&] {
        closeWindow(sim, Closing(closing));
        stayed = sim.window().isVisible();
    });
    sim.portList()->showPopup(); // the handler returns once the scan has ended
    QVERIFY(stayed);
    QVERIFY(lastPortTried() < 99); // cancelled before the last port
    QTRY_VERIFY(!sim.window().isVisible());
}

void CloseWhileBusyTest::closingDuringTheNodeScanCancelsItAndCloses() {
    QFETCH(int, closing);
    SimWindow sim(twoSensors);
    KZR_STEP(sim.choosePort());
    sim.nodeList()->showPopup();
    QVERIFY(SimWindow::waitFor(
        [&] { return SimWindow::choosableItems(sim.nodeList()).contains("2"); }, 30000));
    // The scan now asks absent nodes and nothing has to succeed any more: short passes.
    kzr::readTimeoutMs = 10;
    const DriverMessages messages;
    closeWindow(sim, Closing(closing));
    // Returned after the scan's last request had ended: the tool sends nothing more. A scan
    // that went on would ask about every 20 ms with these passes.
    const std::size_t sent = messages.seen();
    QTRY_VERIFY(!sim.window().isVisible());
    QVERIFY(sim.bus().lastRequest()->node < 10);
    QVERIFY(!kzr::test::waitFor([&] { return messages.seen() > sent; },
                                std::chrono::milliseconds(300)));
}

void CloseWhileBusyTest::closingDuringAnUpdateEndsTheImageAndRebootThenCloses() {
    QFETCH(int, closing);
    SimWindow sim(updateSensors);
    const QString bundle = sim.path(QStringLiteral("two.qfu"));
    kzr::BundleImageSource first{
        "first.hex", kzr::demoHexText(256, 1), "1.1.0.0", "KZRBL01", "04101000", "first", "0x0000",
        "0xFFFF"};
    kzr::BundleImageSource second = first;
    second.name = "second.hex";
    second.hexText = kzr::demoHexText(256, 2);
    QVERIFY(kzr::makeBundle(bundle.toStdString(), {first, second},
                            {{"both", {"first.hex", "second.hex"}}}));
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(bundle));
    KZR_STEP(sim.chooseMethod(QStringLiteral("both")));

    // Closed while the first image is being written: the status bar says why the window stays.
    auto *status = sim.control<QStatusBar>("StatusBar1");
    const QString staying =
        QStringLiteral("The window closes once the current image is done and the sensor rebooted.");
    bool stayed = false;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (sim.updateLines().contains(QStringLiteral("erasing memory"))) {
            watch.stop();
            QCOMPARE(status->currentMessage(), QString());
            closeWindow(sim, Closing(closing));
            stayed = sim.window().isVisible();
        }
    });
    watch.start(5);
    QTest::mouseClick(sim.control<QPushButton>("FWUpdateBtn"), Qt::LeftButton);
    QVERIFY(stayed);
    QCOMPARE(status->currentMessage(), staying); // until the window has closed

    const QStringList lines = sim.updateLines();
    QVERIFY2(lines.contains(QStringLiteral("upload finished")), qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), QStringLiteral("Successfully rebooted"));
    QVERIFY(!lines.contains(QStringLiteral("second.hex")));
    QCOMPARE(sim.sensor(1).mode(), kzr::sim::SimSensor::Mode::Application);
    QTRY_VERIFY(!sim.window().isVisible());
}

QTEST_MAIN(CloseWhileBusyTest)
#include "CloseWhileBusyTest.moc"
