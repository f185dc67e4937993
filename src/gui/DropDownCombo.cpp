#include "gui/DropDownCombo.h"

#include <QMetaObject>

namespace kzr {

DropDownCombo::DropDownCombo(QWidget *parent) : QComboBox(parent) {
    setEditable(false);
    // Adding items to an empty list chooses none: the chosen index stays -1 until the user
    // picks an item. (Qt chooses the first item unless a placeholder is set; the blank one
    // looks like the empty list it stands for.)
    setPlaceholderText(QStringLiteral(" "));
}

void DropDownCombo::showPopup() {
    if (open)
        return;
    open = true;
    emit dropdown();
    QComboBox::showPopup();
}

void DropDownCombo::hidePopup() {
    QComboBox::hidePopup();
    if (!open)
        return;
    open = false;
    QMetaObject::invokeMethod(this, &DropDownCombo::closeup, Qt::QueuedConnection);
}

} // namespace kzr
