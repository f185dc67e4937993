#pragma once

#include <QComboBox>

namespace kzr {

// A choice-only drop-down list that reports its opening and its closing, as the window's port,
// node and method lists need: dropdown() runs before the list opens (a handler may fill it
// first), closeup() after it has closed and the choice has been taken.
//
// Qt hides the popup before it sets the chosen item, so closeup() is queued and arrives once the
// event that closed the list has been handled. Tests open and close the list with showPopup()
// and hidePopup() and let the event loop run once.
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
    bool open = false;
};

} // namespace kzr
