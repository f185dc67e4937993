/*
 * Gives GUIProgress a pump that processes pending Qt events on the application's thread.
 */
#include "gui/MessagePump.h"

#include "progress/GUIProgress.h"

#include <QCoreApplication>
#include <QThread>

namespace kzr {

void pumpGuiMessages() {
    const QCoreApplication *app = QCoreApplication::instance();
    // With no application yet, or on a worker thread, nothing runs.
    if (app == nullptr || QThread::currentThread() != app->thread())
        return;
    QCoreApplication::processEvents();
}

void installMessagePump() {
    GUIProgress::setMessagePump(&pumpGuiMessages);
}

} // namespace kzr
