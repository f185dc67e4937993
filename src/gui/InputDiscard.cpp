#include "gui/InputDiscard.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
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

// One value of the window that a request made meanwhile could set: a field's text or a list's
// selection. A change the window makes itself becomes the value kept; any other is put back once
// the request that made it has returned (Qt still tells assistive technology of the change after
// the control has signalled it, and the news of the value put back must come after that).
template <typename Value> class KeptValue : public QObject {
public:
    KeptValue(std::function<Value()> readValue, std::function<void(const Value &)> writeValue,
              std::function<bool()> fromRequest)
        : read(std::move(readValue)), write(std::move(writeValue)),
          madeByRequest(std::move(fromRequest)), kept(read()) {}

    void changed() {
        if (puttingBack)
            return;
        if (!madeByRequest()) {
            kept = read();
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, left = read()] {
                if (read() != left)
                    return; // changed again since: that change decides
                puttingBack = true;
                write(kept);
                puttingBack = false;
            },
            Qt::QueuedConnection);
    }

private:
    const std::function<Value()> read;
    const std::function<void(const Value &)> write;
    const std::function<bool()> madeByRequest;
    Value kept;
    bool puttingBack = false;
};

template <typename Value, typename Control, typename Signal>
std::unique_ptr<QObject> keep(Control *control, Signal changedSignal, std::function<Value()> read,
                              std::function<void(const Value &)> write,
                              std::function<bool()> fromRequest) {
    auto kept = std::make_unique<KeptValue<Value>>(std::move(read), std::move(write),
                                                   std::move(fromRequest));
    QObject::connect(control, changedSignal, kept.get(), &KeptValue<Value>::changed);
    return kept;
}

} // namespace

InputDiscard::InputDiscard(QWidget &window)
    : guarded(window), filter(std::make_unique<InputFilter>(window)),
      loopLevelAtStart(QThread::currentThread()->loopLevel()),
      popupAtStart(QApplication::activePopupWidget()),
      exceptionsAtStart(std::uncaught_exceptions()) {
    heldWindows().push_back(&window);
    keepValues();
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
        for (const std::unique_ptr<QObject> &kept : keptValues)
            QCoreApplication::sendPostedEvents(kept.get(), QEvent::MetaCall);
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

void InputDiscard::keepValues() {
    const auto fromRequest = [this] { return takingInRequests(); };
    for (QLineEdit *field : guarded.findChildren<QLineEdit *>()) {
        keptValues.push_back(keep<QString>(
            field, &QLineEdit::textChanged, [field] { return field->text(); },
            [field](const QString &text) { field->setText(text); }, fromRequest));
    }
    for (QPlainTextEdit *text : guarded.findChildren<QPlainTextEdit *>()) {
        keptValues.push_back(keep<QString>(
            text, &QPlainTextEdit::textChanged, [text] { return text->toPlainText(); },
            [text](const QString &plain) { text->setPlainText(plain); }, fromRequest));
    }
    // The lists of the window itself; an open list's rows choose nothing until it closes on one.
    // A tree shares its selection with its header.
    std::vector<QItemSelectionModel *> selections;
    for (const QAbstractItemView *view : guarded.findChildren<QAbstractItemView *>()) {
        QItemSelectionModel *selection = view->selectionModel();
        if (view->window() != &guarded || selection == nullptr ||
            std::find(selections.begin(), selections.end(), selection) != selections.end())
            continue;
        selections.push_back(selection);
        keptValues.push_back(keep<QItemSelection>(
            selection, &QItemSelectionModel::selectionChanged,
            [selection] { return selection->selection(); },
            [selection](const QItemSelection &rows) {
                selection->select(rows, QItemSelectionModel::ClearAndSelect);
            },
            fromRequest));
    }
}

bool InputDiscard::takingInRequests() const {
    return draining || QThread::currentThread()->loopLevel() > loopLevelAtStart;
}

void InputDiscard::takeInQueuedRequests() {
    const QScopedValueRollback<bool> takingIn(draining, true);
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
