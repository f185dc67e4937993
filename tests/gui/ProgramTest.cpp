// The program around the window: start-up, event loop and exit of ConfiguratorApplication::run,
// exceptions shown in a message box, and the message pump of the progress channel.

#include "GuiTestSupport.h"

#include "gui/ConfiguratorApplication.h"
#include "gui/MessagePump.h"
#include "progress/GUIProgress.h"

#include <QAction>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// Runs once the event loop has started.
void whenRunning(std::function<void()> step) {
    QTimer::singleShot(0, qApp, std::move(step));
}

void closeMainWindow() {
    QVERIFY(kzr::KZRConfiguratorFrame != nullptr);
    kzr::KZRConfiguratorFrame->findChild<QAction *>(QStringLiteral("File2"))->trigger();
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void runShowsTheWindowAndCloseEndsIt();
    void exceptionAtStartUpIsShownAndRunReturnsZero();
    void exceptionInAHandlerIsShownAndTheLoopGoesOn();
    void messagePumpRunsOnTheGuiThreadOnly();
};

void ProgramTest::runShowsTheWindowAndCloseEndsIt() {
    kzr::test::WorkFolder folder;
    kzr::test::MessageBoxRecorder boxes;
    bool seen = false;
    whenRunning([&] {
        QVERIFY(kzr::KZRConfiguratorFrame != nullptr);
        QVERIFY(kzr::KZRConfiguratorFrame->isVisible());
        // Built in their order: the model's objects, then the window unit's globals.
        QVERIFY(kzr::sensorAccess.built());
        QVERIFY(kzr::uidListFamily3.built());
        QVERIFY(kzr::translations.built());
        QVERIFY(kzr::currentLanguage.built());
        seen = true;
        closeMainWindow();
    });
    auto *app = static_cast<kzr::ConfiguratorApplication *>(qApp);
    QCOMPARE(app->run(), 0);
    QVERIFY(seen);
    // Everything is gone again after the loop.
    QCOMPARE(kzr::KZRConfiguratorFrame, nullptr);
    QVERIFY(!kzr::translations.built());
    QVERIFY(!kzr::sensorAccess.built());
    QVERIFY(boxes.texts.isEmpty());
}

void ProgramTest::exceptionAtStartUpIsShownAndRunReturnsZero() {
    kzr::test::WorkFolder folder;
    kzr::test::MessageBoxRecorder boxes;
    // A second set of the model's objects cannot be built while these exist.
    kzr::ModelObjects already;
    bool loopRan = false;
    whenRunning([&] { loopRan = true; });
    auto *app = static_cast<kzr::ConfiguratorApplication *>(qApp);
    QCOMPARE(app->run(), 0);
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("the model's objects exist already")});
    QCOMPARE(boxes.kinds, QList<kzr::MessageKind>{kzr::MessageKind::Exception});
    QCOMPARE(kzr::KZRConfiguratorFrame, nullptr);
    QVERIFY(!kzr::translations.built());
    // The event loop never ran.
    QVERIFY(!loopRan);
    QCoreApplication::processEvents();
    QVERIFY(loopRan);
}

void ProgramTest::exceptionInAHandlerIsShownAndTheLoopGoesOn() {
    kzr::test::WorkFolder folder;
    kzr::test::MessageBoxRecorder boxes;
    whenRunning([] { throw std::runtime_error("handler failed"); });
    whenRunning([] { throw 42; });
    whenRunning([] {
        QVERIFY(kzr::KZRConfiguratorFrame->isVisible());
        closeMainWindow();
    });
    auto *app = static_cast<kzr::ConfiguratorApplication *>(qApp);
    QCOMPARE(app->run(), 0);
    QCOMPARE(boxes.texts, (QStringList{QStringLiteral("handler failed"), QString()}));
    QCOMPARE(boxes.kinds,
             (QList<kzr::MessageKind>{kzr::MessageKind::Exception, kzr::MessageKind::Exception}));
}

void ProgramTest::messagePumpRunsOnTheGuiThreadOnly() {
    kzr::installMessagePump();
    kzr::GUIProgress progress;

    // On the GUI thread the pump handles what is pending.
    bool handled = false;
    QMetaObject::invokeMethod(
        qApp, [&] { handled = true; }, Qt::QueuedConnection);
    progress.setProgress(10);
    QVERIFY(handled);
    QCOMPARE(progress.progress(), 10);

    // On a worker it does nothing: an event posted to an object of that thread stays pending.
    std::atomic<bool> handledOnWorker{false};
    std::atomic<bool> stillPending{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QObject local;
        QMetaObject::invokeMethod(
            &local, [&] { handledOnWorker = true; }, Qt::QueuedConnection);
        progress.setProgress(55);
        stillPending = !handledOnWorker;
        // Qt's own processing would have run it: the pump is what kept it back.
        QCoreApplication::processEvents();
    }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY(stillPending);
    QVERIFY(handledOnWorker);
    QCOMPARE(progress.progress(), 55);
    kzr::GUIProgress::setMessagePump(nullptr);
}

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kzr::ConfiguratorApplication app(argc, argv);
    ProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProgramTest.moc"
