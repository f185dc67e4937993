#pragma once

#include <QList>
#include <QPointer>

#include <memory>

class QAction;
class QObject;
class QWidget;

namespace kzr {

// While the object lives, the mouse, wheel, key, shortcut and touch input meant for a window (its
// controls, its menus and open lists, its shortcuts and actions) is dropped. For work on the GUI
// thread that keeps the window from answering, beside the busy cursor: the clicks and keys the
// technician makes meanwhile would otherwise all be carried out once the window takes its
// queued input in. Paint, timer and close events pass as always, and so does input to other
// windows: a message box shown meanwhile takes its keys and clicks.
//
// Assistive technology does not send input events: a screen reader's "press", "open" or menu
// choice calls the control itself, whenever the window next handles events. So while the guard
// holds, the window's menu items are disabled (Qt's accessible menu items then do nothing),
// holds() tells the window's handlers and lists to refuse what they are asked, and a menu opened
// meanwhile is closed at the end. A screen reader also sets values itself (a field's text, a
// list's selection): KeptValues puts back what it set while the guard holds.
//
// Input made while the window waits reaches it only when the event loop runs again, so at its
// end the guard has the events queued by then delivered, and dropped, before it stands aside:
// place it where the handler's work ends, and build it only once the handler knows that it has
// work to do (a window that waits on something else refuses at once, taking nothing in). A
// screen reader's press animates the button and clicks it a moment later; the guard waits for
// that click too, so that it comes while the window still refuses it. Left by an exception, the
// guard stands aside at once.
class InputDiscard {
public:
    explicit InputDiscard(QWidget &window);
    ~InputDiscard();
    InputDiscard(const InputDiscard &) = delete;
    InputDiscard &operator=(const InputDiscard &) = delete;

    // True while a guard holds the widget's window; a menu or an open list counts as the window
    // it opened from.
    static bool holds(const QWidget &widget);

private:
    // Delivers what came in meanwhile, then waits for the clicks of buttons pressed meanwhile.
    void takeInQueuedRequests();
    void closeMenusOpenedMeanwhile();

    QWidget &guarded;
    std::unique_ptr<QObject> filter;
    QList<QPointer<QAction>> disabledItems; // the menu items this guard disabled
    QPointer<QWidget> popupAtStart;         // the open menu or list, if any, when it began
    const int exceptionsAtStart;
};

} // namespace kzr
