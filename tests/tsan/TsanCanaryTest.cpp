// A deliberate data race in our own code, inside a running Qt application: the ThreadSanitizer
// build must report it under the very options the window tests run with, or those options hide
// races they are meant to find.

#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <thread>

class TsanCanaryTest : public QObject {
    Q_OBJECT

private slots:
    void raceBetweenAWorkerAndTheEventLoopIsReported();

private:
    int plainValue = 0; // written by two threads with nothing ordering the writes
};

void TsanCanaryTest::raceBetweenAWorkerAndTheEventLoopIsReported() {
    // Qt's own threads at work beside ours, as in the window tests.
    QLabel label(QStringLiteral("Canary"));
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QVERIFY(!label.grab().isNull());

    std::thread worker([this] { plainValue = 1; });
    // The main thread's write comes from the event loop, through Qt's frames, as a slot would,
    // and before the join that would order it after the worker's.
    bool mainWrote = false;
    QTimer::singleShot(0, this, [this, &mainWrote] {
        plainValue = 2;
        mainWrote = true;
    });
    QTRY_VERIFY(mainWrote);
    worker.join();
}

QTEST_MAIN(TsanCanaryTest)
#include "TsanCanaryTest.moc"
