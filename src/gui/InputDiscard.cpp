#include "gui/InputDiscard.h"

#include "gui/KeptValues.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <vector>

namespace kzr {

namespace {

// The longest the guard's end spends delivering what was queued: a timer that keeps firing
// does not hold the handler up for longer.
constexpr int drainLimitMs = 100;
// The longest it waits for the click of a button pressed meanwhile: Qt clicks a button that
// assistive technology pressed 100 ms after the press. A button held down by a mouse press made
// before the wait (its release dropped) comes up no sooner; the wait ends here then.
constexpr qint64 pressedClickLimitMs = 200;
constexpr int pressLookIntervalMs = 2;

// The windows a guard holds, on the GUI thread; guards may nest.
std::vector<const QWidget *> &heldWindows() {
    static std::vector<const QWidget *> windows;
    return windows;
}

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

// The window a widget belongs to. A menu or an open list belongs to the window it opened from;
// another window, such as a message box, is a window of its own.
const QWidget *owningWindow(const QWidget &widget) {
    const QWidget *top = widget.window();
    while (top->windowType() == Qt::Popup && top->parentWidget() != nullptr)
        top = top->parentWidget()->window();
    return top;
}

bool anyButtonDown(const QWidget &window) {
    const QList<QAbstractButton *> buttons = window.findChildren<QAbstractButton *>();
    return std::any_of(buttons.begin(), buttons.end(),
                       [](const QAbstractButton *button) { return button->isDown(); });
}

// Eats the input meant for one window while it is installed on the application.
class InputFilter : public QObject {
public:
    explicit InputFilter(const QWidget &guarded) : window(guarded) {}

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (!isUserInput(event->type()))
            return false;
        const QWidget *widget = widgetOf(receiver);
        return widget != nullptr && owningWindow(*widget) == &window;
    }

private:
    const QWidget &window;
};

} // namespace

InputDiscard::InputDiscard(QWidget &window)
    : guarded(window), filter(std::make_unique<InputFilter>(window)),
      popupAtStart(QApplication::activePopupWidget()),
      exceptionsAtStart(std::uncaught_exceptions()) {
    heldWindows().push_back(&window);
    QCoreApplication::instance()->installEventFilter(filter.get());
    for (const QMenu *menu : window.findChildren<QMenu *>()) {
        for (QAction *item : menu->actions()) {
            if (item->menu() == nullptr && !item->isSeparator() && item->isEnabled()) {
                item->setEnabled(false);
                disabledItems.append(item);
            }
        }
    }
}

InputDiscard::~InputDiscard() {
    if (std::uncaught_exceptions() == exceptionsAtStart) {
        takeInQueuedRequests();
        closeMenusOpenedMeanwhile();
        // A value set by the last requests taken in is put back before the guard stands aside.
        KeptValues::putBackPending();
    }
    for (const QPointer<QAction> &item : disabledItems)
        if (item)
            item->setEnabled(true);
    QCoreApplication::instance()->removeEventFilter(filter.get());
    auto &windows = heldWindows();
    windows.erase(std::find(windows.begin(), windows.end(), &guarded));
}

bool InputDiscard::holds(const QWidget &widget) {
    const auto &windows = heldWindows();
    return std::find(windows.begin(), windows.end(), owningWindow(widget)) != windows.end();
}

void InputDiscard::takeInQueuedRequests() {
    // What the window system queued while the window waited comes in now, into the filter.
    QCoreApplication::processEvents(QEventLoop::AllEvents, drainLimitMs);
    if (!anyButtonDown(guarded))
        return;
    QElapsedTimer waited;
    waited.start();
    QEventLoop loop;
    QTimer look;
    look.setInterval(pressLookIntervalMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (!anyButtonDown(guarded) || waited.elapsed() >= pressedClickLimitMs)
            loop.quit();
    });
    look.start();
    loop.exec(); // returns at once while the application quits: the guard stands aside then
}

void InputDiscard::closeMenusOpenedMeanwhile() {
    while (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
        if (menu == popupAtStart || owningWindow(*menu) != &guarded)
            return;
        menu->hide();
        if (QApplication::activePopupWidget() == menu)
            return; // not taken off the popup stack: leave it
    }
}

} // namespace kzr
