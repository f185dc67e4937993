// The error-log card of the main window, driven end to end against simulated sensors whose
// memory holds logs in the shipped layouts: reading, saving, opening, and what goes wrong.
#include "ScopedValue.h"
#include "SimWindow.h"
#include "TempDir.h"

#include "app/ErrorLogOperations.h"
#include "link/ProtocolDriver.h"
#include "sim/SimErrorLog.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using kzr::test::SimWindow;

namespace {

// Node 1 and 2: one sensor of each page-state scheme, unlocked by the shipped access code.
// Node 3: a type the description file does not know. Node 4: refuses the access code. Plain
// sensors on the further nodes.
const std::string sensors = R"(
[sensor]
node = 1
uid = 0x04101002
serial = 210345
item = 4012001
accesscode = 0x4B5A5201

[sensor]
node = 2
uid = 0x06101001
serial = 220871
item = 6012002
accesscode = 0x4B5A5201
serialnumaddr = 512
itemnumaddr = 516
deviceidaddr = 520

[sensor]
node = 3
uid = 0x0badcafe

[sensor]
node = 4
uid = 0x04101001
accesscode = 0x11111111
)" + SimWindow::plainSensorsFrom(5);

std::string descriptionSource() {
    return (kzr::test::dataDir() + QStringLiteral("/config/kzrprog.ini")).toStdString();
}

// An event, forty errors of error index 31 (error number 54 in every shipped type) and another
// event, in the sensor type's layout.
void fillLog(kzr::sim::SimSensor &sensor, const std::string &uid, int scheme) {
    const auto format = kzr::sim::ErrorLogFormat::fromDescription(descriptionSource(), uid, scheme);
    std::vector<kzr::sim::ErrorLogEntry> entries{kzr::sim::ErrorLogEntry::event('C', 1, 250)};
    for (int k = 0; k < 40; ++k)
        entries.push_back(kzr::sim::ErrorLogEntry::error(format, 31, std::uint16_t(10 + k),
                                                         std::uint32_t(100 + k)));
    entries.push_back(kzr::sim::ErrorLogEntry::event('A', 65535, 1234));
    kzr::sim::writeErrorLog(sensor, format, entries, 2);
}

QStringList rowsOf(const std::vector<kzr::ErrorLogRecord> &records) {
    QStringList rows;
    for (const kzr::ErrorLogRecord &record : records) {
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(record.time)
                    .arg(static_cast<std::uint32_t>(record.number))
                    .arg(QString::fromStdU16String(std::u16string(record.name())),
                         QString::fromStdU16String(record.valueText()));
    }
    return rows;
}

// The cursor shape while the window sends each request, seen from the driver's message-text
// callback (on the thread that reads).
std::vector<Qt::CursorShape> cursorsWhileSending;

std::int32_t noteCursor(const std::uint8_t *, char *) {
    const QCursor *cursor = QApplication::overrideCursor();
    cursorsWhileSending.push_back(cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
    return 0;
}

} // namespace

class ErrorLogHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void readListsTheRowsAndSavedFileOpensToTheSameRows_data();
    void readListsTheRowsAndSavedFileOpensToTheSameRows();
    void everyShippedLayoutShowsEachColumnWhole_data();
    void everyShippedLayoutShowsEachColumnWhole();
    void savingKeepsTheChosenNameBeyondLatin1();
    void fileThatDoesNotServe_data();
    void fileThatDoesNotServe();
    void sensorTheDescriptionDoesNotServe_data();
    void sensorTheDescriptionDoesNotServe();
    void missingDescriptionFileAsksForReinstallAndCloses();
    void readOnALineThatFails_data();
    void readOnALineThatFails();
};

void ErrorLogHandlersTest::readListsTheRowsAndSavedFileOpensToTheSameRows_data() {
    QTest::addColumn<int>("node");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<int>("scheme");
    QTest::addRow("family 1 layout") << 1 << QStringLiteral("0x04101002") << 0;
    QTest::addRow("family 2 layout") << 2 << QStringLiteral("0x06101001") << 1;
}

void ErrorLogHandlersTest::readListsTheRowsAndSavedFileOpensToTheSameRows() {
    QFETCH(int, node);
    QFETCH(QString, uid);
    QFETCH(int, scheme);
    SimWindow sim(sensors);
    fillLog(sim.sensor(static_cast<std::uint8_t>(node)), uid.toStdString(), scheme);
    KZR_STEP(sim.identify(static_cast<std::uint8_t>(node)));
    KZR_STEP(sim.showCard(QStringLiteral("Error Log")));
    auto *save = sim.control<QPushButton>("ErrorLogSaveBtn");
    QVERIFY(!save->isEnabled());

    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList());
    const QStringList rows = sim.errorRows();
    QCOMPARE(rows.size(), 42);
    QVERIFY2(rows.front().startsWith(QStringLiteral("1|203|")), qPrintable(rows.front()));
    QVERIFY2(rows[1].startsWith(QStringLiteral("10|54|")), qPrintable(rows[1]));
    QVERIFY2(rows.back().startsWith(QStringLiteral("65535|201|")), qPrintable(rows.back()));
    for (const QString &row : rows)
        QVERIFY2(!row.section(QLatin1Char('|'), 2, 2).isEmpty(), qPrintable(row)); // named
    QVERIFY(save->isEnabled());
    QVERIFY(QFileInfo::exists(sim.path(QStringLiteral("logoutput.bin"))));
    kzr::test::saveScreenshot(sim.window(), QStringLiteral("error_log_card_") + uid);

    // Saved under a name without extension: ".qel" is added.
    sim.answerDialog(sim.path(QStringLiteral("saved")));
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(QFileInfo::exists(sim.path(QStringLiteral("saved.qel"))));
    QCOMPARE(sim.messages, QStringList());

    // The file lists what the model decodes from it, which is what was read.
    int status = 99;
    QCOMPARE(rowsOf(kzr::loadErrorLogFile(sim.path("saved.qel").toStdString(), &status)), rows);
    QCOMPARE(status, 0);
    // The window cannot answer while the file is read and its rows listed: the busy cursor.
    QList<Qt::CursorShape> cursors;
    const QMetaObject::Connection listing =
        connect(sim.control<QTreeWidget>("ErrorOutput")->model(), &QAbstractItemModel::rowsInserted,
                this, [&] {
                    const QCursor *cursor = QApplication::overrideCursor();
                    cursors << (cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
                });
    sim.answerDialog(sim.path(QStringLiteral("saved.qel")));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogLoadBtn"), Qt::LeftButton);
    disconnect(listing);
    QVERIFY(!cursors.isEmpty());
    QCOMPARE(cursors.count(Qt::WaitCursor), cursors.size());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(sim.errorRows(), rows);
    QVERIFY(!save->isEnabled()); // only a log read from the sensor is saved
    QCOMPARE(sim.messages, QStringList());

    // A log read with records, then an empty one: Save goes off again.
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QVERIFY(save->isEnabled());
    const auto format =
        kzr::sim::ErrorLogFormat::fromDescription(descriptionSource(), uid.toStdString(), scheme);
    sim.sensor(static_cast<std::uint8_t>(node))
        .writeMemory(format.address,
                     std::vector<std::uint8_t>(std::size_t{format.pageSize} * format.pageCount,
                                               kzr::sim::SimSensor::erasedByte));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(sim.errorRows(), QStringList());
    QVERIFY(!save->isEnabled());
}

void ErrorLogHandlersTest::everyShippedLayoutShowsEachColumnWhole_data() {
    QTest::addColumn<QString>("uid");
    for (const char *uid :
         {"0x04101000", "0x04101001", "0x04101002", "0x04101003", "0x04101004", "0x04101005",
          "0x04101006", "0x04101007", "0x06101000", "0x06101001", "0x06101002"})
        QTest::addRow("%s", uid) << QString::fromLatin1(uid);
}

void ErrorLogHandlersTest::everyShippedLayoutShowsEachColumnWhole() {
    QFETCH(QString, uid);
    // A log as the field leaves it: start-ups, range events and several errors with units.
    std::string bus = "[sensor]\nnode = 1\nuid = " + uid.toStdString() +
                      "\nserial = 1\nitem = 2\naccesscode = 0x4B5A5201\nerrorlog = kzrprog.ini\n";
    if (uid == QStringLiteral("0x06101000") || uid == QStringLiteral("0x06101001"))
        bus += "serialnumaddr = 512\nitemnumaddr = 516\ndeviceidaddr = 520\nerrorlogscheme = 1\n";
    else if (uid == QStringLiteral("0x06101002"))
        bus += "serialnumaddr = 768\nitemnumaddr = 772\ndeviceidaddr = 776\n";
    bus += SimWindow::plainSensorsFrom(2); // the scan stops at once after node 1
    SimWindow sim(bus);
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.showCard(QStringLiteral("Error Log")));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList());
    auto *list = sim.control<QTreeWidget>("ErrorOutput");
    QVERIFY(list->topLevelItemCount() > 0);
    kzr::test::saveScreenshot(sim.window(), QStringLiteral("error_log_demo_") + uid);

    // No text is cut: each fits its column with the cell's margins.
    const QFontMetrics metrics(list->font());
    const int margins =
        2 * list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 2;
    for (int column = 0; column < list->columnCount(); ++column) {
        const QString caption = list->headerItem()->text(column);
        QVERIFY2(metrics.horizontalAdvance(caption) + margins <= list->columnWidth(column),
                 qPrintable(caption));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QString text = list->topLevelItem(i)->text(column);
            QVERIFY2(metrics.horizontalAdvance(text) + margins <= list->columnWidth(column),
                     qPrintable(QStringLiteral("column %1: \"%2\" in %3 pixels")
                                    .arg(column)
                                    .arg(text)
                                    .arg(list->columnWidth(column))));
        }
    }
    // And the four columns fit the list without scrolling sideways.
    int total = 0;
    for (int column = 0; column < list->columnCount(); ++column)
        total += list->columnWidth(column);
    QVERIFY2(total <= list->viewport()->width(),
             qPrintable(QStringLiteral("%1 of %2").arg(total).arg(list->viewport()->width())));
}

void ErrorLogHandlersTest::savingKeepsTheChosenNameBeyondLatin1() {
    SimWindow sim(sensors);
    fillLog(sim.sensor(1), "0x04101002", 0);
    KZR_STEP(sim.identify(1));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    const QString name = QStringLiteral("Prüfung_Ω.qel");
    sim.answerDialog(sim.path(name));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogSaveBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList());
    // Under the chosen name and no other.
    const QStringList saved =
        QDir(sim.path(QString())).entryList({QStringLiteral("*.qel")}, QDir::Files);
    QCOMPARE(saved, QStringList{name});
    sim.answerDialog(sim.path(name));
    const QStringList rows = sim.errorRows();
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogLoadBtn"), Qt::LeftButton);
    QCOMPARE(sim.errorRows(), rows);

    // A folder that cannot take the file: said so, nothing else changes.
    sim.answerDialog(sim.path(QStringLiteral("no/such/folder/log.qel")));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogSaveBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages.size(), 1);
    QVERIFY2(sim.messages.front().startsWith(QStringLiteral("Errorlog not saved:\n")),
             qPrintable(sim.messages.front()));
}

void ErrorLogHandlersTest::fileThatDoesNotServe_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addRow("missing") << QStringLiteral("missing.qel") << QStringLiteral("Errorlog missing");
    QTest::addRow("empty") << QStringLiteral("empty.qel") << QStringLiteral("Errorlog missing");
    QTest::addRow("a folder") << QStringLiteral("folder.qel") << QStringLiteral("Errorlog missing");
    QTest::addRow("no header") << QStringLiteral("garbage.qel")
                               << QStringLiteral("Errorlog not valid");
    QTest::addRow("truncated in its header")
        << QStringLiteral("truncated.qel") << QStringLiteral("Errorlog not valid");
}

void ErrorLogHandlersTest::fileThatDoesNotServe() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    SimWindow sim(sensors);
    fillLog(sim.sensor(1), "0x04101002", 0);
    KZR_STEP(sim.identify(1));
    // A log read before, with Save offered.
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    sim.answerDialog(sim.path(QStringLiteral("good.qel")));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogSaveBtn"), Qt::LeftButton);
    QFile good(sim.path(QStringLiteral("good.qel")));
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    QVERIFY(bytes.size() > 256);

    kzr::test::writeText(sim.path(QStringLiteral("empty.qel")).toStdString(), "");
    kzr::test::writeText(sim.path(QStringLiteral("garbage.qel")).toStdString(),
                         std::string(300, 'x'));
    kzr::test::writeText(sim.path(QStringLiteral("truncated.qel")).toStdString(),
                         bytes.left(100).toStdString());
    QDir().mkdir(sim.path(QStringLiteral("folder.qel")));

    QVERIFY(sim.control<QPushButton>("ErrorLogSaveBtn")->isEnabled());
    sim.answerDialog(sim.path(file));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogLoadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList{message});
    QCOMPARE(sim.errorRows(), QStringList());
    QVERIFY(!sim.control<QPushButton>("ErrorLogSaveBtn")->isEnabled());
    QVERIFY(sim.window().isVisible());
}

void ErrorLogHandlersTest::sensorTheDescriptionDoesNotServe_data() {
    QTest::addColumn<int>("node");
    // A key of the section of node 1's type, and its value (empty: left out).
    QTest::addColumn<QString>("damagedKey");
    QTest::addColumn<QString>("damagedValue");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("atIdentification");
    QTest::addRow("type not described")
        << 3 << QString() << QString()
        << QStringLiteral("The error log of sensor 0x0badcafe cannot be read:\n"
                          "config/kzrprog.dev does not describe this sensor.")
        << QStringList();
    QTest::addRow("access code refused, no item and serial number")
        << 4 << QString() << QString()
        << QStringLiteral("The error log of sensor 0x04101001 cannot be read:\n"
                          "its item and serial number are unknown.\n"
                          "Please check the access code and choose the node again.")
        << QStringList{QStringLiteral("sensor infos incomplete!\n"
                                      "Not read: firmware version, item number, serial number\n"
                                      "The sensor did not accept the access code.")};
    const QString damaged = QStringLiteral("The error log of sensor 0x04101002 cannot be read:\n"
                                           "its description in config/kzrprog.dev is damaged.\n"
                                           "Please reinstall application!");
    QTest::addRow("description of the type without page size")
        << 1 << QStringLiteral("pagesize") << QString() << damaged << QStringList();
    // 0x800 bytes from 0xFF00 on: the requests past 0xFFFF would read from 0x0000 on.
    QTest::addRow("error log reaching past 0xFFFF")
        << 1 << QStringLiteral("virtaddr") << QStringLiteral("FF00") << damaged << QStringList();
}

void ErrorLogHandlersTest::sensorTheDescriptionDoesNotServe() {
    QFETCH(int, node);
    QFETCH(QString, damagedKey);
    QFETCH(QString, damagedValue);
    QFETCH(QString, message);
    QFETCH(QStringList, atIdentification);
    SimWindow sim(sensors);
    if (!damagedKey.isEmpty())
        sim.changeDescription(QStringLiteral("kzrprog.ini"), QStringLiteral("0x04101002"),
                              damagedKey, damagedValue);
    KZR_STEP(sim.identify(static_cast<std::uint8_t>(node), atIdentification));
    sim.messages.clear();
    const std::size_t before = sim.bus().requestCount();
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList{message});
    QCOMPARE(sim.errorRows(), QStringList());
    QCOMPARE(sim.bus().requestCount(), before); // nothing read
    QVERIFY(!sim.control<QPushButton>("ErrorLogSaveBtn")->isEnabled());
    QVERIFY(sim.window().isVisible()); // one sensor is no reason to end the program
    QVERIFY(sim.control<QPushButton>("ErrorLogReadBtn")->isEnabled());
}

void ErrorLogHandlersTest::missingDescriptionFileAsksForReinstallAndCloses() {
    SimWindow sim(sensors);
    KZR_STEP(sim.identify(1));
    QVERIFY(QFile::remove(sim.path(QStringLiteral("config/kzrprog.dev"))));
    QTest::mouseClick(sim.control<QPushButton>("ErrorLogReadBtn"), Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList{QStringLiteral("Config files are missing. \n"
                                                      "Please reinstall application!")});
    QCOMPARE(sim.errorRows(), QStringList());
    QTRY_VERIFY(!sim.window().isVisible());
}

void ErrorLogHandlersTest::readOnALineThatFails_data() {
    QTest::addColumn<bool>("vanishes");
    QTest::addRow("one answer after the pass") << false;
    QTest::addRow("sensor vanishes") << true;
}

// A log read before; then a read in which one answer comes after its pass, or after which the
// sensor answers no more. The window lists exactly the sensor's log, or none with a message
// and Save disabled; the busy cursor shows while it reads.
void ErrorLogHandlersTest::readOnALineThatFails() {
    QFETCH(bool, vanishes);
    SimWindow sim(sensors);
    fillLog(sim.sensor(1), "0x04101002", 0);
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.showCard(QStringLiteral("Error Log")));
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    auto *save = sim.control<QPushButton>("ErrorLogSaveBtn");
    QTest::mouseClick(read, Qt::LeftButton);
    const QStringList rows = sim.errorRows();
    QCOMPARE(rows.size(), 42);
    QVERIFY(save->isEnabled());

    // The tool's own receive pass: the late answer comes after it.
    const kzr::test::ScopedValue pass(kzr::readTimeoutMs, 100);
    cursorsWhileSending.clear();
    kzr::ProtocolDriver::instance().setMessageTextCallback(&noteCursor);
    kzr::sim::SimBus &bus = sim.bus();
    bus.setBaud(38400);
    bus.clearRequests();
    constexpr std::size_t beforeTheFault = 20; // requests of the read
    std::thread injector([&bus, vanishes] {
        if (!bus.waitForRequests(beforeTheFault, std::chrono::seconds(30)))
            return;
        kzr::sim::Fault fault;
        fault.kind = vanishes ? kzr::sim::FaultKind::Silent : kzr::sim::FaultKind::LateAnswer;
        fault.count = vanishes ? 100000 : 1;
        fault.delay = std::chrono::milliseconds(150);
        bus.injectFault(fault);
        // Once the next request has come and the late answer is on the line, the pace has done
        // its part: the rest of the read goes unpaced, which is quicker.
        if (!vanishes && bus.waitForRequests(beforeTheFault + 2, std::chrono::seconds(10)) &&
            bus.waitUntilIdle(std::chrono::seconds(10)))
            bus.setBaud(0);
    });
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(read, Qt::LeftButton);
    const auto took = std::chrono::steady_clock::now() - start;
    injector.join();
    kzr::ProtocolDriver::instance().setMessageTextCallback(nullptr);
    QVERIFY(!cursorsWhileSending.empty());
    QVERIFY(std::all_of(cursorsWhileSending.begin(), cursorsWhileSending.end(),
                        [](Qt::CursorShape shape) { return shape == Qt::WaitCursor; }));
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    const QString failed = QStringLiteral("The error log of sensor 0x04101002 at node 1 cannot be "
                                          "read:\nthe sensor did not answer every request.\n"
                                          "Please check the connection and read again.");
    if (vanishes || !sim.messages.isEmpty()) {
        QCOMPARE(sim.messages, QStringList{failed});
        QCOMPARE(sim.errorRows(), QStringList());
        QVERIFY(!save->isEnabled());
    } else {
        QCOMPARE(sim.errorRows(), rows);
        QVERIFY(save->isEnabled());
    }
    if (vanishes) {
        // One request's attempts end the read; the bound leaves room for a loaded machine.
        QVERIFY2(took < std::chrono::seconds(5),
                 qPrintable(QString::number(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
        return;
    }
    // The next read is about what the faulty one left behind, not about the line's pace:
    // unpaced, it is quicker.
    bus.setBaud(0);
    sim.messages.clear();
    QTest::mouseClick(read, Qt::LeftButton);
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(sim.errorRows(), rows);
}

QTEST_MAIN(ErrorLogHandlersTest)
#include "ErrorLogHandlersTest.moc"
