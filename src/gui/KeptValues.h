#pragma once

#include <QObject>

#include <memory>
#include <vector>

class QWidget;

namespace kzr {

// The values of a window that assistive technology can set: the texts of its fields and the
// rows selected in its tree and lists (not those of its drop-down lists, which choose nothing
// until they close on a row). A screen reader sets them through the controls' accessible
// interfaces, which look at no state first (a disabled or read-only field takes the text, a
// disabled tree the selection), and Qt offers no hook before the change. So the window marks
// every change of its own (OwnChange), and a change it did not mark is put back wherever the
// technician could not have made it by hand: the control is disabled or read-only, or the window
// waits on an exchange with the sensor (InputDiscard holds it). The technician's own typing and
// clicks on a control that takes them stand as always.
//
// A value is put back once the request that changed it has returned (Qt tells assistive
// technology of a change after the control has signalled it, and the news of the value put back
// must come after that), and at the latest before the window's next own change, so that a line
// the window writes never lands beside a request's text.
class KeptValues {
public:
    // Watches the values of the window's controls as they are now.
    explicit KeptValues(QWidget &window);
    ~KeptValues();
    KeptValues(const KeptValues &) = delete;
    KeptValues &operator=(const KeptValues &) = delete;

    // While an object lives, every change of a kept value is the window's own. It never lives
    // across the event loop (a message box, a wait): a request taken in meanwhile would pass for
    // the window's own. Objects nest.
    class OwnChange {
    public:
        OwnChange();
        ~OwnChange();
        OwnChange(const OwnChange &) = delete;
        OwnChange &operator=(const OwnChange &) = delete;
    };

    // Puts back at once every value that a request changed and that is not yet put back.
    static void putBackPending();

private:
    std::vector<std::unique_ptr<QObject>> values;
};

} // namespace kzr
