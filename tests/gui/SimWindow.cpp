/*
 * Builds the main window against a simulated bus for a test, drives its steps, and checks
 * afterwards that the line stayed orderly. The constructor fills a sim::SimBus from bus text,
 * points the working folder's settings at it, runs the test's `prepare`, and then builds the model
 * objects, the window globals, the frame and the window driver, in that order. The destructor
 * tears them down in reverse. Each step helper forwards to the WindowDriver and turns a returned
 * Failure into a failed test through KZR_DRIVE.
 */
#include "SimWindow.h"

#include "DescriptionEdit.h"
#include "PortMapping.h"
#include "TempDir.h"

#include "gui/MessagePump.h"
#include "link/ProtocolDriver.h"
#include "sensor/device/Scrambling.h"
#include "sim/SimBusConfig.h"

#include <sstream>

namespace kzr::test {

using windowdriver::Failure;
using windowdriver::WindowDriver;

// Fails the test function with the driver's words when a step did not do what it should.
#define KZR_DRIVE(step)                                                                            \
    do {                                                                                           \
        if (const Failure failed = (step))                                                         \
            QFAIL(qPrintable(*failed));                                                            \
    } while (false)

QString dataDir() {
    return QStringLiteral(KZR_DATA_DIR);
}

SimWindow::SimWindow(const std::string &busText, const WindowTiming &windowTiming,
                     const ModelTiming &modelTiming,
                     const std::function<void(const SimWindow &)> &prepare) {
    simBus = std::make_unique<sim::SimBus>();
    std::istringstream busFile(busText);
    // File names in the bus text are looked up in the plain config source folder, not in the
    // working folder.
    sim::SimBusConfig::parse(busFile, (dataDir() + QStringLiteral("/config")).toStdString())
        .applyTo(*simBus);
    const QString settings = QStringLiteral("config/settings.ini");
    // The port named COM7 leads to the bus's slave path and the other ports to the folder's
    // nowhere path; this happens before `prepare`, so `prepare` sees the mapped settings.
    folder.write(settings, QByteArray::fromStdString(
                               mapEveryPort(folder.read(settings).toStdString(), folder.nowhere(),
                                            comPort, simBus->slavePath())));

    // Runs before the model objects exist, so any file it changes is the one the model reads.
    if (prepare)
        prepare(*this);

    // The global receive pass is saved here and put back at the end of the destructor.
    previousReceivePass = readTimeoutMs.exchange(receivePassMs);
    // Baseline for the destructor's check: only overlaps that happen while this window lives
    // count.
    overlapsBefore = ProtocolDriver::instance().overlappedExchanges();
    installMessagePump();
    model = std::make_unique<ModelObjects>(modelTiming);
    globals = std::make_unique<ViewControllerGlobals>();
    frame = std::make_unique<TKZRConfiguratorFrame>(windowTiming);
    drive = std::make_unique<WindowDriver>(*frame, boxes, dialogs);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get()))
        qWarning("the window was not exposed");
}

SimWindow::~SimWindow() {
    // Reverse of the build order: driver, window, globals, then model.
    drive.reset();
    frame.reset();
    globals.reset();
    model.reset();
    ProtocolDriver &driver = ProtocolDriver::instance();
    // qFail, not QFAIL, because QFAIL would return from the destructor and skip the rest of the
    // teardown.
    if (driver.overlappedExchanges() != overlapsBefore)
        QTest::qFail("two exchanges overlapped on the line", __FILE__, __LINE__);
    driver.serialPort().close();
    simBus.reset();
    readTimeoutMs = previousReceivePass;
}

sim::SimSensor &SimWindow::sensor(std::uint8_t node) {
    sim::SimSensor *found = simBus->sensorAt(node);
    // qFatal ends the whole test run, not just this test function.
    if (found == nullptr)
        qFatal("no simulated sensor at node %d", node);
    return *found;
}

QString SimWindow::path(const QString &name) const {
    return folder.file(name);
}

void SimWindow::changeDescription(const QString &plainFile, const QString &section,
                                  const QString &key, const QString &value) const {
    const std::string plain =
        readText((dataDir() + QStringLiteral("/config/") + plainFile).toStdString());
    // An empty value becomes std::nullopt, so the key is left out.
    const std::string changed =
        withKey(plain, section.toStdString(), key.toStdString(),
                value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString()));
    QString stored = plainFile;
    // For example, "kzrprog.ini" is stored scrambled as config/kzrprog.dev.
    stored.replace(QStringLiteral(".ini"), QStringLiteral(".dev"));
    folder.write(QStringLiteral("config/") + stored,
                 QByteArray::fromStdString(scrambled(changed, descriptionKey)));
}

std::string SimWindow::plainSensorsFrom(int firstNode, int lastNode) {
    std::string text;
    // For example, (3, 4) gives two sections, nodes 3 and 4, both with UID 0x04101001.
    for (int node = firstNode; node <= lastNode; ++node)
        text += "[sensor]\nnode = " + std::to_string(node) + "\nuid = 0x04101001\n";
    return text;
}

bool SimWindow::waitFor(const std::function<bool()> &condition, int timeoutMs) {
    return WindowDriver::waitFor(condition, timeoutMs);
}

QStringList SimWindow::choosableItems(const DropDownCombo *list) {
    return WindowDriver::choosableItems(*list);
}

void SimWindow::closeList(DropDownCombo *list, const QString &item) {
    // QFAIL inside KZR_DRIVE returns only from this helper, so callers wrap the call in KZR_STEP
    // to stop too.
    KZR_DRIVE(WindowDriver::closeList(*list, item));
}

void SimWindow::choosePort() {
    KZR_DRIVE(drive->choosePort(QStringLiteral("COM%1").arg(comPort)));
}

void SimWindow::identify(std::uint8_t node, const QStringList &identificationMessages) {
    // If choosing the port failed, identify returns before the node list is touched.
    KZR_STEP(choosePort());
    KZR_DRIVE(drive->identify(QString::number(node), WindowDriver::handlerTimeoutMs,
                              identificationMessages));
}

void SimWindow::openBundle(const QString &file) {
    KZR_DRIVE(drive->openBundle(file));
}

void SimWindow::chooseMethod(const QString &method) {
    KZR_DRIVE(drive->chooseMethod(method));
}

void SimWindow::showCard(const QString &item) {
    KZR_DRIVE(drive->showCard(item));
}

QStringList SimWindow::updateLines() {
    return drive->updateLines();
}

QStringList SimWindow::errorRows() {
    return drive->errorRows();
}

} // namespace kzr::test
