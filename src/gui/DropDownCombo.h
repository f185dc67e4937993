#pragma once

#include <QComboBox>
#include <QPersistentModelIndex>

namespace kzr {

// A choice-only drop-down list that reports its opening and its closing, as the window's port,
// node and method lists need: dropdown() runs before the list opens (a handler may fill it
// first), closeup() after it has closed and the choice has been taken.
//
// Qt hides the popup before it sets the chosen item, so closeup() is queued and arrives once the
// event that closed the list has been handled. Tests open and close the list with showPopup()
// and hidePopup() and let the event loop run once.
//
// Qt opens no popup for an empty list, yet the node list must open empty and fill while it is
// open, and a port scan may find nothing. An empty list therefore opens with one blank row that
// cannot be chosen; the row goes as soon as a real item arrives, and the open popup grows with
// the items added to it, keeping the row the keyboard highlights.
//
// A disabled list does not open, nor does one whose window waits (InputDiscard): assistive
// technology asks a list to open without looking at its state.
class DropDownCombo : public QComboBox {
    Q_OBJECT

public:
    explicit DropDownCombo(QWidget *parent = nullptr);

    void showPopup() override;
    void hidePopup() override;

    // True between showPopup() and hidePopup().
    bool isOpen() const { return open; }

signals:
    void dropdown();
    void closeup();

private:
    void addStandIn();
    void removeStandIn();
    void itemsAdded();
    void fitOpenPopup();

    bool open = false;
    bool fitQueued = false;
    bool addingStandIn = false;
    QPersistentModelIndex standIn; // the blank row of an empty open list
};

} // namespace kzr
