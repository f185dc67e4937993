#include "gui/InputDiscard.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>
#include <QWindow>

#include <exception>

namespace kzr {

namespace {

// The longest the guard's end spends delivering what was queued: a timer that keeps firing
// does not hold the handler up for longer.
constexpr int drainLimitMs = 100;

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}

// The widget an event's receiver stands for: itself, the widget of a window-system window, or
// for an action or shortcut the widget it belongs to.
QWidget *widgetOf(QObject *receiver) {
    if (receiver->isWidgetType())
        return static_cast<QWidget *>(receiver);
    if (receiver->isWindowType()) {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->windowHandle() == receiver)
                return top;
        return nullptr;
    }
    for (QObject *owner = receiver->parent(); owner != nullptr; owner = owner->parent())
        if (owner->isWidgetType())
            return static_cast<QWidget *>(owner);
    return nullptr;
}

// Eats the input meant for one window while it is installed on the application.
class InputFilter : public QObject {
public:
    explicit InputFilter(QWidget &guarded) : window(guarded) {}

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override {
        return isUserInput(event->type()) && meantForWindow(receiver);
    }

private:
    bool meantForWindow(QObject *receiver) const {
        for (QWidget *widget = widgetOf(receiver); widget != nullptr;) {
            QWidget *top = widget->window();
            if (top == &window)
                return true;
            // A menu or an open list belongs to the window it opened from; another window, such
            // as a message box, is not this one's.
            widget = top->windowType() == Qt::Popup ? top->parentWidget() : nullptr;
        }
        return false;
    }

    QWidget &window;
};

} // namespace

InputDiscard::InputDiscard(QWidget &window)
    : filter(std::make_unique<InputFilter>(window)), exceptionsAtStart(std::uncaught_exceptions()) {
    QCoreApplication::instance()->installEventFilter(filter.get());
}

InputDiscard::~InputDiscard() {
    // What the window system queued while the window waited comes in now, into the filter.
    if (std::uncaught_exceptions() == exceptionsAtStart)
        QCoreApplication::processEvents(QEventLoop::AllEvents, drainLimitMs);
    QCoreApplication::instance()->removeEventFilter(filter.get());
}

} // namespace kzr
