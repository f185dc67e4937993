#pragma once

#include <QList>
#include <QPointer>

#include <memory>
#include <vector>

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
// meanwhile is closed at the end. A screen reader also sets values itself: it writes into a text
// field (disabled and read-only ones too) and selects rows of the tree and the lists, and Qt looks
// at no state first. The window's own code runs in the event loop where the guard began; a
// field's text or a list's selection that changes anywhere else (while the guard takes in queued
// requests, or in an event loop started meanwhile, such as a message box's) was changed by such a
// request, and is put back once the request has returned.
//
// Input made while the window waits reaches it only when the event loop runs again, so at its
// end the guard has the events queued by then delivered, and dropped, before it stands aside:
// place it where the handler's work ends. A screen reader's press animates the button and clicks
// it a moment later; the guard waits for that click too, so that it comes while the window still
// refuses it. Left by an exception, the guard stands aside at once.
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
    // Watches the window's text fields and the selections of its tree and lists.
    void keepValues();
    // True where a change can only come from a request made meanwhile.
    bool takingInRequests() const;
    // Delivers what came in meanwhile, then waits for the clicks of buttons pressed meanwhile.
    void takeInQueuedRequests();
    void closeMenusOpenedMeanwhile();

    QWidget &guarded;
    std::unique_ptr<QObject> filter;
    std::vector<std::unique_ptr<QObject>> keptValues; // watched while the guard lives
    const int loopLevelAtStart;                       // the event loops running when it began
    bool draining = false;                            // taking in what was queued meanwhile
    QList<QPointer<QAction>> disabledItems;           // the menu items this guard disabled
    QPointer<QWidget> popupAtStart; // the open menu or list, if any, when it began
    const int exceptionsAtStart;
};

} // namespace kzr
