// The window's background work: keeping exchanges on the line apart, polling a worker's channel
// without blocking the window, and closing only once no worker runs.
#include "gui/ViewController.h"

#include "gui/InputDiscard.h"
#include "gui/TextConversion.h"

#include "ui_ViewController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

namespace kzr {

namespace {

// How often a wait for a worker's end looks at its flag.
constexpr std::chrono::milliseconds endCheckInterval{5};

// Runs the local loop until something quits it. Once the application has been told to exit,
// every new loop returns at once without handling an event; the worker still runs then, so the
// events are handled here, one wait at a time, until the caller's condition holds.
void runLoop(QEventLoop &loop) {
    if (loop.exec() < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

void TKZRConfiguratorFrame::endScans() {
    nodeScan.stop();
    collectNodeIds(nodeScan);
}

bool TKZRConfiguratorFrame::waiting() const {
    return busy != Busy::None || InputDiscard::holds(*this);
}

bool TKZRConfiguratorFrame::takeLine() {
    if (waiting())
        return false;
    endScans();
    return true;
}

std::vector<std::pair<QWidget *, bool>>
TKZRConfiguratorFrame::disableControls(std::initializer_list<QWidget *> controls) {
    std::vector<std::pair<QWidget *, bool>> states;
    for (QWidget *control : controls) {
        states.emplace_back(control, control->isEnabled());
        control->setEnabled(false);
    }
    return states;
}

void TKZRConfiguratorFrame::restoreControls(const std::vector<std::pair<QWidget *, bool>> &states) {
    for (const auto &[control, enabled] : states)
        control->setEnabled(enabled);
}

void TKZRConfiguratorFrame::pollWorker(GUIProgress &progress, int &shown,
                                       const std::function<void(const QString &)> &showLine) {
    const auto morePasses = [&] {
        return progress.running.load() || progress.messageCount() > shown;
    };
    if (!morePasses())
        return;
    QEventLoop loop;
    QTimer pass;
    pass.setInterval(waits.pollInterval);
    connect(&pass, &QTimer::timeout, &loop, [&] {
        if (progress.messageCount() > shown) {
            showLine(fromStdString(progress.message(shown)));
            ++shown;
        }
        ui->FWUpdateProgressBar->setValue(progress.progress());
        if (!morePasses())
            loop.quit();
    });
    pass.start();
    // The loop also returns when the application tells every loop to exit; the worker still
    // runs then, so polling goes on.
    while (morePasses())
        runLoop(loop);
}

void TKZRConfiguratorFrame::waitUntil(const std::atomic<bool> &done) {
    if (done)
        return;
    QEventLoop loop;
    QTimer check;
    check.setInterval(endCheckInterval);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (done)
            loop.quit();
    });
    check.start();
    while (!done)
        runLoop(loop);
}

void TKZRConfiguratorFrame::pauseFor(std::chrono::milliseconds time) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + time;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(end - now));
        runLoop(loop);
    }
}

void TKZRConfiguratorFrame::closeEvent(QCloseEvent *event) {
    if (busy != Busy::None) {
        // The handler that polls the worker closes the window when it has ended.
        closeRequested = true;
        if (busy == Busy::Update)
            ui->StatusBar1->showMessage(QStringLiteral(
                "The window closes once the current image is done and the sensor rebooted."));
        if (busy == Busy::PortScan && portScanProgress != nullptr)
            portScanProgress->running = false; // the scan stops after the port it is trying
        event->ignore();
        return;
    }
    endScans();
    QMainWindow::closeEvent(event);
}

void TKZRConfiguratorFrame::closeIfRequested() {
    if (!closeRequested)
        return;
    closeRequested = false;
    // After the handler has returned to the event loop that called it.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

} // namespace kzr
