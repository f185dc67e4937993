#include "SimWindow.h"

#include "gui/MessagePump.h"
#include "link/ProtocolDriver.h"
#include "sim/SimBusConfig.h"

#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <sstream>

namespace kzr::test {

namespace {

// Long enough for a close-up handler that waits for a node scan's request and identifies.
constexpr int handlerTimeoutMs = 30000;

} // namespace

QString dataDir() {
    return QStringLiteral(KZR_DATA_DIR);
}

SimWindow::SimWindow(const std::string &busText, const WindowTiming &windowTiming,
                     const ModelTiming &modelTiming) {
    simBus = std::make_unique<sim::SimBus>();
    std::istringstream busFile(busText);
    sim::SimBusConfig::parse(busFile, (dataDir() + QStringLiteral("/config")).toStdString())
        .applyTo(*simBus);
    // The shipped settings end in their [ports] section.
    const QString settings = QStringLiteral("config/settings.ini");
    folder.write(settings, folder.read(settings) + "\nCOM" + QByteArray::number(comPort) + " = " +
                               QByteArray::fromStdString(simBus->slavePath()) + "\n");

    previousReceivePass = readTimeoutMs.exchange(receivePassMs);
    overlapsBefore = ProtocolDriver::instance().overlappedExchanges();
    installMessagePump();
    model = std::make_unique<ModelObjects>(modelTiming);
    globals = std::make_unique<ViewControllerGlobals>();
    frame = std::make_unique<TKZRConfiguratorFrame>(windowTiming);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get()))
        qWarning("the window was not exposed");
}

SimWindow::~SimWindow() {
    frame.reset();
    globals.reset();
    model.reset();
    ProtocolDriver &driver = ProtocolDriver::instance();
    if (driver.overlappedExchanges() != overlapsBefore)
        QTest::qFail("two exchanges overlapped on the line", __FILE__, __LINE__);
    driver.serialPort().close();
    simBus.reset();
    readTimeoutMs = previousReceivePass;
}

sim::SimSensor &SimWindow::sensor(std::uint8_t node) {
    sim::SimSensor *found = simBus->sensorAt(node);
    if (found == nullptr)
        qFatal("no simulated sensor at node %d", node);
    return *found;
}

QString SimWindow::path(const QString &name) const {
    return folder.file(name);
}

std::string SimWindow::plainSensorsFrom(int firstNode, int lastNode) {
    std::string text;
    for (int node = firstNode; node <= lastNode; ++node)
        text += "[sensor]\nnode = " + std::to_string(node) + "\nuid = 0x04101001\n";
    return text;
}

bool SimWindow::waitFor(const std::function<bool()> &condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(1);
    }
    return true;
}

QStringList SimWindow::choosableItems(const DropDownCombo *list) {
    QStringList items;
    const QAbstractItemModel *rows = list->model();
    for (int row = 0; row < list->count(); ++row) {
        if (rows->flags(rows->index(row, list->modelColumn())) & Qt::ItemIsEnabled)
            items << list->itemText(row);
    }
    return items;
}

void SimWindow::closeList(DropDownCombo *list, const QString &item) {
    QVERIFY(list->isOpen());
    const int row = item.isEmpty() ? -1 : list->findText(item);
    QVERIFY2(item.isEmpty() || row >= 0, qPrintable(item + " is not in the list"));
    QSignalSpy closed(list, &DropDownCombo::closeup);
    list->hidePopup();
    if (row >= 0)
        list->setCurrentIndex(row);
    // The handler runs before the spy hears the signal: it was connected first.
    (void)waitFor([&] { return closed.count() > 0; }, handlerTimeoutMs);
    QCOMPARE(closed.count(), 1);
}

void SimWindow::choosePort() {
    DropDownCombo *ports = portList();
    ports->showPopup(); // returns when the scan has ended and the list is open
    const QString com = QStringLiteral("COM%1").arg(comPort);
    QVERIFY2(choosableItems(ports).contains(com), qPrintable(choosableItems(ports).join(' ')));
    KZR_STEP(closeList(ports, com));
    QVERIFY(nodeList()->isEnabled());
}

void SimWindow::identify(std::uint8_t node, const QStringList &identificationMessages) {
    KZR_STEP(choosePort());
    DropDownCombo *nodes = nodeList();
    nodes->showPopup();
    const QString id = QString::number(node);
    QVERIFY2(waitFor([&] { return choosableItems(nodes).contains(id); }, handlerTimeoutMs),
             qPrintable(choosableItems(nodes).join(' ')));
    KZR_STEP(closeList(nodes, id));
    QCOMPARE(messages, identificationMessages);
    QCOMPARE(control<QLabel>("CurrentNodeIdLabel")->text(), id);
    QVERIFY(!control<QLineEdit>("UIDInput")->text().isEmpty());
}

void SimWindow::openBundle(const QString &file) {
    answerDialog(file);
    const qsizetype asked = dialogs.filtersAsked.size();
    QTest::mouseClick(control<QPushButton>("FWLoadBtn"), Qt::LeftButton);
    QCOMPARE(dialogs.filtersAsked.size(), asked + 1);
    QCOMPARE(dialogs.filtersAsked.last(), QStringLiteral("qfu|*.qfu"));
}

void SimWindow::chooseMethod(const QString &method) {
    DropDownCombo *methods = methodList();
    QVERIFY(methods->isEnabled());
    methods->showPopup();
    KZR_STEP(closeList(methods, method));
}

void SimWindow::showCard(const QString &item) {
    auto *tree = control<QTreeWidget>("TabTreeView");
    const QList<QTreeWidgetItem *> found = tree->findItems(item, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    const QRect area = tree->visualItemRect(found.front());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, area.center());
}

QStringList SimWindow::updateLines() {
    const QString text = control<QPlainTextEdit>("FWUpdateOutput")->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList SimWindow::errorRows() {
    QStringList rows;
    const QTreeWidget *list = control<QTreeWidget>("ErrorOutput");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        QStringList columns;
        for (int column = 0; column < list->columnCount(); ++column)
            columns << row->text(column);
        rows << columns.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace kzr::test
