// The update card of the main window, driven end to end against simulated sensors: bundles,
// methods and their versions, updates of one and two images, failing images, Force.
#include "BundleMaker.h"
#include "SimWindow.h"
#include "TempDir.h"

#include "WaitFor.h"

#include "link/ProtocolDriver.h"

#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using kzr::test::SimWindow;

namespace {

const std::string oneSensor = R"(
[sensor]
node = 1
uid = 0x04101000
firmware = 1.4.2.0
serial = 210345
item = 4012001
accesscode = 0x4B5A5201
bootloader = KZRBL01

[sensor]
node = 2
uid = 0x04101001
)" + SimWindow::plainSensorsFrom(3);

constexpr std::uint32_t firstSize = 256;
constexpr std::uint32_t secondSize = 512;

kzr::BundleImageSource image(const std::string &name, const std::string &hex,
                             const std::string &version) {
    kzr::BundleImageSource source;
    source.name = name;
    source.hexText = hex;
    source.version = version;
    source.device = "KZRBL01";
    source.ui = "04101000,06101002";
    source.description = "application firmware";
    return source;
}

// A bundle with the images first.hex, second.hex and broken.hex and the methods "both",
// "broken first" and "missing first".
// Eight bytes below 0x10000 and eight above it: the bootloader's 16-bit address would put the
// upper ones over the bottom of the flash.
const char *const wideHex = ":08FFF8000102030405060708DD\n"
                            ":020000040001F9\n"
                            ":08000000111213141516171854\n"
                            ":00000001FF\n";

QString makeTestBundle(SimWindow &sim) {
    const QString path = sim.path(QStringLiteral("test.qfu"));
    const bool made = kzr::makeBundle(
        path.toStdString(),
        {image("first.hex", kzr::demoHexText(firstSize, 1), "1.1.0.0"),
         image("second.hex", kzr::demoHexText(secondSize, 2), "1.2.0.0"),
         image("broken.hex", ":10000000ZZ\n", "0.0.0.1"), image("wide.hex", wideHex, "0.0.0.2")},
        {{"both", {"first.hex", "second.hex"}},
         {"broken first", {"broken.hex", "second.hex"}},
         {"missing first", {"missing.hex", "second.hex"}},
         {"wide first", {"wide.hex", "second.hex"}}});
    return made ? path : QString();
}

QString demoBundle() {
    return kzr::test::buildDir() + QStringLiteral("/demo/kzr-demo.qfu");
}

std::vector<std::uint8_t> imageBytes(std::uint32_t size, std::uint32_t seed) {
    kzr::MemoryImage memory;
    const std::string hex = kzr::demoHexText(size, seed);
    kzr::IntelHex parse(hex.c_str(), hex.size(), &memory, 0);
    std::vector<std::uint8_t> bytes(size);
    memory.read(bytes.data(), size, 0);
    return bytes;
}

// The lines of one image that the sensor took, between its name and the time line.
QStringList programmedLines(std::uint32_t size) {
    return {QStringLiteral("BL version: 0x105"),
            QStringLiteral("Sensor updates bytewise"),
            QStringLiteral("entering programming mode"),
            QStringLiteral("erasing memory"),
            QStringLiteral("chip erased"),
            QStringLiteral("setting auto increment"),
            QStringLiteral("========= SETUP COMPLETE ========="),
            QStringLiteral("uploading.."),
            QStringLiteral("Size: %1").arg(size - 1),
            QStringLiteral("upload finished"),
            QStringLiteral("leaving programming mode")};
}

// Replaces each "Time passed: N seconds" line by "Time passed", which it must match.
QStringList withoutSeconds(QStringList lines) {
    static const QRegularExpression timeLine(QStringLiteral("^Time passed: \\d+ seconds$"));
    for (QString &line : lines)
        if (timeLine.match(line).hasMatch())
            line = QStringLiteral("Time passed");
    return lines;
}

// A sensor left in its bootloader by an earlier update, on node 1 when it leaves it.
const std::string waitingBootloader =
    "[sensor]\nnode = 1\nuid = 0x0badcafe\nbootloader = KZRBL01\n";

// The sensor goes into its bootloader; the node scan then finds nothing, which offers Force.
void scanFindingOnlyABootloader(SimWindow &sim) {
    sim.sensor(1).handleRequest({1, 17, {}});
    KZR_STEP(sim.choosePort());
    sim.nodeList()->showPopup();
    // The bootloader takes the scan's bytes as its own: no request is recorded, but bytes come.
    QVERIFY(SimWindow::waitFor([&] { return sim.bus().bytesReceived() > 0; }, 10000));
    kzr::readTimeoutMs = 10; // nothing answers the scan
    KZR_STEP(SimWindow::closeList(sim.nodeList(), QString()));
    kzr::readTimeoutMs = SimWindow::receivePassMs;
}

// Every line added to the update output: when, with what window cursor, and after how many
// waits of the event loop. The window's polling shows one line per pass and each pass is a
// timer event of its own, so two lines of the channel never share a wait count.
class OutputWatch : public QObject {
public:
    struct Line {
        QString text;
        int waitsBefore;
        qint64 atMs;
    };

    explicit OutputWatch(SimWindow &sim) : window(sim.window()) {
        auto *output = sim.control<QPlainTextEdit>("FWUpdateOutput");
        clock.start();
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] {
                    ++waits;
                    if (watching && !lines.empty() && isRebootLine(lines.back().text))
                        cursorsAfterReboot << window.cursor().shape();
                });
        connect(output, &QPlainTextEdit::textChanged, this, [this, output] {
            const QTextDocument *text = output->document();
            const int count = text->isEmpty() ? 0 : text->blockCount();
            for (int i = static_cast<int>(lines.size()); i < count; ++i)
                lines.push_back({text->findBlockByNumber(i).text(), waits, clock.elapsed()});
            if (count < static_cast<int>(lines.size()))
                lines.clear(); // emptied for the update
        });
    }

    static bool isRebootLine(const QString &line) {
        return line == QStringLiteral("Successfully rebooted") ||
               line == QStringLiteral("Failed to reboot!");
    }
    // Two lines of the channel shown in the same pass of the polling, if any.
    QString sharedPass() const {
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (!isRebootLine(lines[i].text) && lines[i].waitsBefore == lines[i - 1].waitsBefore)
                return lines[i - 1].text + " | " + lines[i].text;
        return QString();
    }
    qint64 elapsed() const { return clock.elapsed(); }
    // Records no more cursors: the update has ended.
    void stop() { watching = false; }

    std::vector<Line> lines;
    // The window's cursor whenever the loop waited after a reboot line.
    QList<Qt::CursorShape> cursorsAfterReboot;

private:
    kzr::TKZRConfiguratorFrame &window;
    QElapsedTimer clock;
    int waits = 0;
    bool watching = true;
};

// Orders a step of a test against the lines of an update, by the simulated bus: the bootloader
// holds its answer to the first image's version request, so the worker waits there until the
// window has shown every line before. Then, in one timer callback with the window held in it
// all along, the answer goes out; once the worker has written "BL version: 0x105" and asked its
// next question, that line waits in the channel, unshown, and once the window's next poll is
// due, the step runs: whatever takes in events there shows the line.
class WhileAnUpdateLineWaits {
public:
    WhileAnUpdateLineWaits(SimWindow &sim, std::function<void()> meanwhile)
        : window(sim), step(std::move(meanwhile)) {
        window.sensor(1).bootloader().injectFault(
            kzr::sim::LetterFault{.kind = kzr::sim::LetterFaultKind::HeldAnswer, .letter = 'V'});
        QObject::connect(&look, &QTimer::timeout, &look, [this] { lookAtTheUpdate(); });
        look.start(1);
    }

    // The step has run.
    bool ran() const { return stepped; }

private:
    void lookAtTheUpdate() {
        if (window.bus().heldAnswers() == 0 || window.updateLines() != QStringList{"first.hex"})
            return;
        look.stop();
        QElapsedTimer held;
        held.start();
        const kzr::sim::SimBootloader &bootloader = window.sensor(1).bootloader();
        window.bus().releaseHeldAnswers();
        QVERIFY(kzr::test::waitFor([&] { return bootloader.commandCount('r') > 0; },
                                   std::chrono::seconds(30)));
        const auto due = 2 * window.window().timing().pollInterval;
        QVERIFY(kzr::test::waitFor([&] { return held.elapsed() >= due.count(); },
                                   std::chrono::seconds(30)));
        QCOMPARE(window.updateLines(), QStringList{"first.hex"});
        step();
        stepped = true;
    }

    SimWindow &window;
    const std::function<void()> step;
    QTimer look;
    bool stepped = false;
};

// The worker may wait on a held answer as long as the test needs: the bootloader's reply wait
// is long (a reply that comes is taken at once).
kzr::ModelTiming holdingReplies() {
    kzr::ModelTiming timing = kzr::test::quickModelTiming();
    timing.access.replyWaitMs = 30000;
    return timing;
}

// The identified sensor at node 1, the test bundle open, its method "both" chosen and the
// update card shown.
void readyForTheUpdate(SimWindow &sim) {
    const QString bundle = makeTestBundle(sim);
    QVERIFY(!bundle.isEmpty());
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(bundle));
    KZR_STEP(sim.chooseMethod(QStringLiteral("both")));
    QCOMPARE(sim.updateLines(),
             (QStringList{QStringLiteral("version: 1.1.0.0"), QStringLiteral("version: 1.2.0.0")}));
    QVERIFY(sim.control<QPushButton>("FWUpdateBtn")->isEnabled());
    sim.showCard(QStringLiteral("FW Update")); // as the technician watches it
}

// What the update of the method "both" writes.
QStringList bothImagesFlashed() {
    QStringList expected{QStringLiteral("first.hex")};
    expected << programmedLines(firstSize) << QStringLiteral("Time passed")
             << QStringLiteral("Successfully rebooted") << QStringLiteral("second.hex")
             << programmedLines(secondSize) << QStringLiteral("Time passed")
             << QStringLiteral("Successfully rebooted");
    return expected;
}

} // namespace

class UpdateHandlersTest : public QObject {
    Q_OBJECT

private slots:
    void demoBundleListsItsMethodAndChoosingItShowsTheVersions();
    void twoImageMethodWritesEveryLineInOrderAndEndsWithoutSensor();
    void screenReaderWritesDuringTheUpdateLeaveTheWindowsLines();
    // Each failing image ends with a reboot that is not confirmed, which waits out every reply
    // wait: two functions, so that they run side by side.
    void imageThatIsNoIntelHexShowsItsLinesAndTheUpdateGoesOn();
    void imageMissingFromTheBundleShowsItsLinesAndTheUpdateGoesOn();
    void imagePastTheBootloadersAddressesShowsItsLinesAndTheUpdateGoesOn();
    void forcedUpdateWithoutNodeFlashesTheWaitingBootloader();
    void forceAppliesToEveryImageAndEachRebootIsFollowedByThePause();
    void openingAnotherBundleDisablesUpdate();
    void bundleThatDoesNotServe_data();
    void bundleThatDoesNotServe();
    void sensorThatDisappearsDuringTheUpdate();

private:
    // The method's first image fails with the lines given; the second is flashed.
    void failingImageShowsItsLinesAndTheUpdateGoesOn(const QString &method,
                                                     const QStringList &firstLines);
};

void UpdateHandlersTest::demoBundleListsItsMethodAndChoosingItShowsTheVersions() {
    SimWindow sim(oneSensor);
    KZR_STEP(sim.openBundle(demoBundle()));
    QCOMPARE(sim.messages, QStringList());
    QVERIFY(sim.methodList()->isEnabled());
    QCOMPARE(SimWindow::choosableItems(sim.methodList()),
             QStringList{QStringLiteral("Application update")});
    QCOMPARE(sim.methodList()->currentIndex(), -1);
    auto *update = sim.control<QPushButton>("FWUpdateBtn");
    QVERIFY(!update->isEnabled());

    KZR_STEP(sim.chooseMethod(QStringLiteral("Application update")));
    QCOMPARE(sim.updateLines(), QStringList{QStringLiteral("version: 2.0.0.0")});
    QVERIFY(!update->isEnabled()); // no node chosen and no Force

    // With a sensor identified, choosing the method offers the update.
    KZR_STEP(sim.identify(1));
    QVERIFY(update->isEnabled());
    KZR_STEP(sim.chooseMethod(QStringLiteral("Application update")));
    QVERIFY(update->isEnabled());

    // Closing the list without a choice empties the output and changes nothing else.
    sim.methodList()->setCurrentIndex(-1);
    KZR_STEP(sim.chooseMethod(QString()));
    QCOMPARE(sim.updateLines(), QStringList());
    QVERIFY(update->isEnabled());
}

void UpdateHandlersTest::twoImageMethodWritesEveryLineInOrderAndEndsWithoutSensor() {
    SimWindow sim(oneSensor, kzr::test::quickWindowTiming(), holdingReplies());
    KZR_STEP(readyForTheUpdate(sim));
    auto *update = sim.control<QPushButton>("FWUpdateBtn");

    // During the update the window answers, but nothing else reaches the line: a click on Read,
    // and the handlers of Read, Update and the two lists called as a queued request would call
    // them, while a line of the worker waits to be shown.
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    const std::size_t before = sim.bus().requestCount();
    const WhileAnUpdateLineWaits duringTheUpdate(sim, [&] {
        QCOMPARE(sim.window().cursor().shape(), Qt::WaitCursor);
        QVERIFY(!read->isEnabled());
        QVERIFY(!sim.control<QPushButton>("ChangeNodeIdBtn")->isEnabled());
        QVERIFY(!sim.nodeList()->isEnabled());
        QVERIFY(!sim.portList()->isEnabled());
        QVERIFY(!sim.methodList()->isEnabled());
        QVERIFY(!sim.control<QPushButton>("FWLoadBtn")->isEnabled());
        QTest::mouseClick(read, Qt::LeftButton);
        // A handler asked while the window waits returns at once: it takes in no event.
        bool takenIn = false;
        const QObject step; // what is still queued when the step ends goes with it
        QTimer::singleShot(0, &step, [&] { takenIn = true; });
        sim.window().ErrorLogReadBtnClick();
        sim.window().FWUpdateBtnClick();
        sim.window().NodeIDCombo_OnDropdown();
        sim.window().PortCombo_OnDropdown();
        QVERIFY(!takenIn);
    });
    QList<int> percentages; // as the bar showed them
    connect(sim.control<QProgressBar>("FWUpdateProgressBar"), &QProgressBar::valueChanged, this,
            [&](int value) { percentages << value; });
    QTest::mouseClick(update, Qt::LeftButton); // returns when the update has ended
    QVERIFY(duringTheUpdate.ran());
    // The bar followed the worker up to the end of each upload; the reset put it back to 0.
    QVERIFY(percentages.contains(100));
    QCOMPARE(percentages.last(), 0);

    QCOMPARE(withoutSeconds(sim.updateLines()), bothImagesFlashed());
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(sim.errorRows(), QStringList());

    // Only the update spoke on the line: command 17 once per image, nothing else framed.
    const std::vector<kzr::sim::RequestRecord> requests = sim.bus().requests();
    QCOMPARE(requests.size(), before + 2);
    QCOMPARE(requests[before].command, std::uint8_t{17});
    QCOMPARE(requests[before + 1].command, std::uint8_t{17});

    kzr::sim::SimSensor &sensor = sim.sensor(1);
    QCOMPARE(sensor.mode(), kzr::sim::SimSensor::Mode::Application);
    QCOMPARE(sensor.bootloader().readFlash(0, secondSize), imageBytes(secondSize, 2));

    // The state without a sensor; the method list stays usable, the output keeps its lines.
    QVERIFY(!update->isEnabled());
    QVERIFY(sim.methodList()->isEnabled());
    QCOMPARE(sim.methodList()->currentText(), QStringLiteral("both"));
    QVERIFY(sim.portList()->isEnabled());
    QVERIFY(sim.nodeList()->isEnabled());
    QCOMPARE(sim.nodeList()->count(), 0);
    QVERIFY(sim.control<QPushButton>("FWLoadBtn")->isEnabled());
    QVERIFY(!read->isEnabled());
    QVERIFY(!sim.control<QCheckBox>("FWForceCheckbox")->isEnabled());
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QString());
    QCOMPARE(sim.window().cursor().shape(), Qt::ArrowCursor);

    kzr::test::saveScreenshot(sim.window(), QStringLiteral("update_card_after_update"));
}

// A screen reader writes into the update output (read-only) and the sensor's UID (display only)
// and chooses another card in the tree (disabled) while the update runs, just before the window
// shows its next line: nothing of it stands, and the window's lines all do, in order.
void UpdateHandlersTest::screenReaderWritesDuringTheUpdateLeaveTheWindowsLines() {
    SimWindow sim(oneSensor, kzr::test::quickWindowTiming(), holdingReplies());
    KZR_STEP(readyForTheUpdate(sim));
    auto *output = sim.control<QPlainTextEdit>("FWUpdateOutput");
    auto *uid = sim.control<QLineEdit>("UIDInput");
    auto *tree = sim.control<QTreeWidget>("TabTreeView");
    const auto selectedCards = [tree] {
        QStringList cards;
        for (const QTreeWidgetItem *item : tree->selectedItems())
            cards << item->text(0);
        return cards;
    };
    QCOMPARE(selectedCards(), QStringList{QStringLiteral("FW Update")});

    QString uidMeanwhile;
    const WhileAnUpdateLineWaits duringTheUpdate(sim, [&] {
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(output);
        QVERIFY(text != nullptr && text->editableTextInterface() != nullptr);
        text->editableTextInterface()->insertText(0, QStringLiteral("flashed\n"));
        const int end = text->textInterface()->characterCount();
        text->editableTextInterface()->insertText(end, QStringLiteral("\nerased"));
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(uid);
        QVERIFY(field != nullptr && field->editableTextInterface() != nullptr);
        field->editableTextInterface()->replaceText(0, 10, QStringLiteral("0x0badf00d"));
        QAccessibleInterface *cards = QAccessible::queryAccessibleInterface(tree);
        QVERIFY(cards != nullptr && cards->tableInterface() != nullptr);
        QVERIFY(!tree->isEnabled());
        cards->tableInterface()->selectRow(2);
        // Looked at once the requests have returned, before the window's next own change.
        QTimer::singleShot(0, output, [&] { uidMeanwhile = uid->text(); });
    });
    QTest::mouseClick(sim.control<QPushButton>("FWUpdateBtn"), Qt::LeftButton);
    QVERIFY(duringTheUpdate.ran());

    QCOMPARE(withoutSeconds(sim.updateLines()), bothImagesFlashed());
    QCOMPARE(uidMeanwhile, QStringLiteral("0x04101000"));
    QCOMPARE(selectedCards(), QStringList{QStringLiteral("FW Update")});
    QCOMPARE(sim.control<QStackedWidget>("Tabs")->currentWidget(),
             sim.control<QWidget>("FWUpdateTab"));
    QCOMPARE(sim.messages, QStringList());
}

void UpdateHandlersTest::imageThatIsNoIntelHexShowsItsLinesAndTheUpdateGoesOn() {
    failingImageShowsItsLinesAndTheUpdateGoesOn(
        QStringLiteral("broken first"),
        {QStringLiteral("broken.hex"), QStringLiteral("firmware image is not valid")});
}

void UpdateHandlersTest::imageMissingFromTheBundleShowsItsLinesAndTheUpdateGoesOn() {
    failingImageShowsItsLinesAndTheUpdateGoesOn(
        QStringLiteral("missing first"),
        {QStringLiteral("missing.hex"),
         QStringLiteral("no image of this name in the firmware file")});
}

void UpdateHandlersTest::imagePastTheBootloadersAddressesShowsItsLinesAndTheUpdateGoesOn() {
    failingImageShowsItsLinesAndTheUpdateGoesOn(
        QStringLiteral("wide first"),
        {QStringLiteral("wide.hex"), QStringLiteral("firmware image reaches past address 0xFFFF")});
}

void UpdateHandlersTest::failingImageShowsItsLinesAndTheUpdateGoesOn(
    const QString &method, const QStringList &firstLines) {
    SimWindow sim(oneSensor);
    const QString bundle = makeTestBundle(sim);
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(bundle));
    KZR_STEP(sim.chooseMethod(method));
    const std::size_t before = sim.bus().bytesReceived();
    const OutputWatch watch(sim);
    QTest::mouseClick(sim.control<QPushButton>("FWUpdateBtn"), Qt::LeftButton);
    // Both lines of the failing image are in the channel before its first pass.
    QCOMPARE(watch.sharedPass(), QString());

    QStringList lines = withoutSeconds(sim.updateLines());
    QVERIFY2(lines.size() > 4, qPrintable(lines.join('\n')));
    // The failing image: its name, why, the time line; nothing was flashed, the reboot fails.
    QCOMPARE(lines[0], firstLines[0]);
    QVERIFY2(lines[1].startsWith(firstLines[1]), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Time passed"));
    QCOMPARE(lines[3], QStringLiteral("Failed to reboot!"));
    QStringList rest{QStringLiteral("second.hex")};
    rest << programmedLines(secondSize) << QStringLiteral("Time passed")
         << QStringLiteral("Successfully rebooted");
    QCOMPARE(lines.mid(4), rest);
    QVERIFY(sim.bus().bytesReceived() > before);
    QCOMPARE(sim.sensor(1).bootloader().readFlash(0, secondSize), imageBytes(secondSize, 2));
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    sim.showCard(QStringLiteral("FW Update"));
    kzr::test::saveScreenshot(sim.window(),
                              QStringLiteral("update_card_") + QString(method).replace(' ', '_'));
}

void UpdateHandlersTest::forcedUpdateWithoutNodeFlashesTheWaitingBootloader() {
    SimWindow sim(waitingBootloader);
    KZR_STEP(scanFindingOnlyABootloader(sim));

    auto *force = sim.control<QCheckBox>("FWForceCheckbox");
    auto *update = sim.control<QPushButton>("FWUpdateBtn");
    QVERIFY(force->isEnabled());
    KZR_STEP(sim.openBundle(demoBundle()));
    QTest::mouseClick(force, Qt::LeftButton);
    QVERIFY(force->isChecked());
    QVERIFY(!update->isEnabled()); // no method yet
    KZR_STEP(sim.chooseMethod(QStringLiteral("Application update")));
    QVERIFY(update->isEnabled());
    QTest::mouseClick(force, Qt::LeftButton);
    QVERIFY(!update->isEnabled());
    QTest::mouseClick(force, Qt::LeftButton);
    QVERIFY(update->isEnabled());

    QTest::mouseClick(update, Qt::LeftButton);
    QStringList expected{QStringLiteral("application.hex"),
                         QStringLiteral("sensor gets force-flashed")};
    expected << programmedLines(4096) << QStringLiteral("Time passed")
             << QStringLiteral("Successfully rebooted");
    QCOMPARE(withoutSeconds(sim.updateLines()), expected);
    QCOMPARE(sim.sensor(1).mode(), kzr::sim::SimSensor::Mode::Application);
    QCOMPARE(sim.sensor(1).bootloader().readFlash(0, 4096), imageBytes(4096, 1));
    QVERIFY(!force->isChecked());
}

void UpdateHandlersTest::openingAnotherBundleDisablesUpdate() {
    SimWindow sim(oneSensor);
    const QString bundle = makeTestBundle(sim);
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(demoBundle()));
    KZR_STEP(sim.chooseMethod(QStringLiteral("Application update")));
    auto *update = sim.control<QPushButton>("FWUpdateBtn");
    QVERIFY(update->isEnabled());

    KZR_STEP(sim.openBundle(bundle));
    QCOMPARE(SimWindow::choosableItems(sim.methodList()),
             (QStringList{"both", "broken first", "missing first", "wide first"}));
    QCOMPARE(sim.methodList()->currentIndex(), -1);
    QVERIFY(!update->isEnabled());
    // A click that got through anyway finds no method and does nothing.
    const QStringList lines = sim.updateLines();
    const std::uint64_t bytes = sim.bus().bytesReceived();
    sim.window().FWUpdateBtnClick();
    QCOMPARE(sim.updateLines(), lines);
    QCOMPARE(sim.bus().bytesReceived(), bytes);
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("1"));

    // A cancelled dialog changes nothing.
    KZR_STEP(sim.chooseMethod(QStringLiteral("both")));
    QVERIFY(update->isEnabled());
    QTest::mouseClick(sim.control<QPushButton>("FWLoadBtn"), Qt::LeftButton);
    QVERIFY(update->isEnabled());
    QCOMPARE(sim.methodList()->currentText(), QStringLiteral("both"));
}

void UpdateHandlersTest::bundleThatDoesNotServe_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("listEnabled");
    QTest::addRow("no archive") << QStringLiteral("plain.qfu")
                                << QStringLiteral("QFU file is out of date.") << false;
    QTest::addRow("gone before it was read")
        << QStringLiteral("vanished.qfu") << QStringLiteral("The firmware file cannot be read:\n")
        << false;
    QTest::addRow("a folder") << QStringLiteral("folder.qfu")
                              << QStringLiteral("The firmware file cannot be read:\n") << false;
    QTest::addRow("no update method")
        << QStringLiteral("nomethod.qfu")
        << QStringLiteral("The firmware file holds no update method.") << true;
}

void UpdateHandlersTest::bundleThatDoesNotServe() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(bool, listEnabled);
    SimWindow sim(oneSensor);
    kzr::test::writeText(sim.path(QStringLiteral("plain.qfu")).toStdString(), "no archive");
    QDir().mkdir(sim.path(QStringLiteral("folder.qfu")));
    QVERIFY(kzr::makeBundle(sim.path(QStringLiteral("nomethod.qfu")).toStdString(),
                            {image("first.hex", kzr::demoHexText(firstSize, 1), "1.1.0.0")}, {}));
    KZR_STEP(sim.openBundle(sim.path(file)));
    // A file that cannot be read is named.
    if (message.endsWith(QLatin1Char('\n')))
        message += sim.path(file);
    QCOMPARE(sim.messages, QStringList{message});
    QCOMPARE(sim.methodList()->count(), 0);
    QCOMPARE(sim.methodList()->isEnabled(), listEnabled);
    QVERIFY(!sim.control<QPushButton>("FWUpdateBtn")->isEnabled());
    QVERIFY(sim.control<QPushButton>("FWLoadBtn")->isEnabled());
}

void UpdateHandlersTest::sensorThatDisappearsDuringTheUpdate() {
    // Once the line has gone, the read under way waits out its reply waits: half the tool's
    // still leaves a loaded machine time for every reply before.
    kzr::ModelTiming timing = kzr::test::quickModelTiming();
    timing.access.replyWaitMs = 500;
    SimWindow sim(oneSensor, kzr::test::quickWindowTiming(), timing);
    const QString bundle = makeTestBundle(sim);
    KZR_STEP(sim.identify(1));
    KZR_STEP(sim.openBundle(bundle));
    KZR_STEP(sim.chooseMethod(QStringLiteral("both")));

    // The line goes while the first image is being uploaded (a paced line, so that the upload
    // takes a while): after the first data byte reached the bootloader.
    sim.bus().setBaud(38400);
    QTimer pull;
    connect(&pull, &QTimer::timeout, this, [&] {
        const std::vector<std::uint8_t> commands = sim.sensor(1).bootloader().commands();
        if (std::find(commands.begin(), commands.end(), 'c') != commands.end()) {
            sim.bus().hangUp();
            pull.stop();
            kzr::readTimeoutMs = 10; // nothing can answer any more
        }
    });
    pull.start(1);
    QTest::mouseClick(sim.control<QPushButton>("FWUpdateBtn"), Qt::LeftButton);
    QVERIFY(!pull.isActive());

    QStringList expected{QStringLiteral("first.hex")};
    expected << programmedLines(firstSize).mid(0, 9)
             << QStringLiteral("An error occured while updating")
             << QStringLiteral("=== DO NOT UNPLUG THE SENSOR AND TRY AGAIN ===")
             << QStringLiteral("Time passed") << QStringLiteral("Failed to reboot!")
             << QStringLiteral("second.hex") << QStringLiteral("unable to enter bootloader")
             << QStringLiteral("rebooting device") << QStringLiteral("Time passed")
             << QStringLiteral("Failed to reboot!");
    QCOMPARE(withoutSeconds(sim.updateLines()), expected);
    // The state without a sensor.
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QVERIFY(sim.portList()->isEnabled());
    QVERIFY(sim.methodList()->isEnabled());
}

void UpdateHandlersTest::forceAppliesToEveryImageAndEachRebootIsFollowedByThePause() {
    // The tool's pause after a reboot; the other waits short.
    kzr::WindowTiming timing = kzr::test::quickWindowTiming();
    timing.rebootPause = kzr::WindowTiming{}.rebootPause;
    SimWindow sim(waitingBootloader, timing);
    const QString bundle = makeTestBundle(sim);
    KZR_STEP(scanFindingOnlyABootloader(sim));
    KZR_STEP(sim.openBundle(bundle));
    QTest::mouseClick(sim.control<QCheckBox>("FWForceCheckbox"), Qt::LeftButton);
    KZR_STEP(sim.chooseMethod(QStringLiteral("both")));

    OutputWatch watch(sim);
    QTest::mouseClick(sim.control<QPushButton>("FWUpdateBtn"), Qt::LeftButton);
    const qint64 endedAt = watch.elapsed();
    watch.stop();

    // The first image is forced and flashed; its reboot leaves the bootloader. The second is
    // forced too: it looks for the bootloader (and finds none) instead of refusing a sensor
    // without UID, as an update without Force would.
    QStringList expected{QStringLiteral("first.hex"), QStringLiteral("sensor gets force-flashed")};
    expected << programmedLines(firstSize) << QStringLiteral("Time passed")
             << QStringLiteral("Successfully rebooted") << QStringLiteral("second.hex")
             << QStringLiteral("unable to find a connected sensor!")
             << QStringLiteral("Time passed") << QStringLiteral("Failed to reboot!");
    QCOMPARE(withoutSeconds(sim.updateLines()), expected);
    QCOMPARE(sim.sensor(1).bootloader().readFlash(0, firstSize), imageBytes(firstSize, 1));

    // A second at least after each reboot: before the next image's first line, and before the
    // handler ends; the window keeps its busy cursor meanwhile.
    const auto at = [&](const QString &text) {
        for (const OutputWatch::Line &line : watch.lines)
            if (line.text == text)
                return line.atMs;
        return qint64(-1);
    };
    const qint64 pauseMs = kzr::WindowTiming{}.rebootPause.count();
    QVERIFY(at(QStringLiteral("Successfully rebooted")) >= 0);
    QVERIFY(at(QStringLiteral("second.hex")) - at(QStringLiteral("Successfully rebooted")) >=
            pauseMs);
    QVERIFY(endedAt - at(QStringLiteral("Failed to reboot!")) >= pauseMs);
    QVERIFY(!watch.cursorsAfterReboot.isEmpty());
    QCOMPARE(watch.cursorsAfterReboot.count(Qt::WaitCursor), watch.cursorsAfterReboot.size());
}

QTEST_MAIN(UpdateHandlersTest)
#include "UpdateHandlersTest.moc"
