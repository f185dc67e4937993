#pragma once

#include <memory>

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
// Input made while the window waits reaches it only when the event loop runs again, so at its
// end the guard has the events queued by then delivered, and dropped, before it stands aside:
// place it where the handler's work ends. Left by an exception, it stands aside at once.
class InputDiscard {
public:
    explicit InputDiscard(QWidget &window);
    ~InputDiscard();
    InputDiscard(const InputDiscard &) = delete;
    InputDiscard &operator=(const InputDiscard &) = delete;

private:
    std::unique_ptr<QObject> filter;
    const int exceptionsAtStart;
};

} // namespace kzr
