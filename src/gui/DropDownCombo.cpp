#include "gui/DropDownCombo.h"

#include "gui/InputDiscard.h"

#include <QAbstractItemView>
#include <QMetaObject>
#include <QStandardItemModel>

namespace kzr {

DropDownCombo::DropDownCombo(QWidget *parent) : QComboBox(parent) {
    setEditable(false);
    // Adding items to an empty list chooses none: the chosen index stays -1 until the user
    // picks an item. (Qt chooses the first item unless a placeholder is set; the blank one
    // looks like the empty list it stands for.)
    setPlaceholderText(QStringLiteral(" "));
    connect(model(), &QAbstractItemModel::rowsInserted, this, &DropDownCombo::itemsAdded);
}

void DropDownCombo::showPopup() {
    // Assistive technology opens a list without looking at its state: a disabled list, or one
    // whose window waits, stays closed.
    if (open || !isEnabled() || InputDiscard::holds(*this))
        return;
    open = true;
    emit dropdown();
    if (count() == 0)
        addStandIn();
    QComboBox::showPopup();
}

void DropDownCombo::hidePopup() {
    QComboBox::hidePopup();
    if (!open)
        return;
    open = false;
    // The blank row goes only now: Qt takes the chosen row after this call, by a model index
    // that removing a row before it would spoil.
    QMetaObject::invokeMethod(
        this,
        [this] {
            removeStandIn();
            emit closeup();
        },
        Qt::QueuedConnection);
}

void DropDownCombo::addStandIn() {
    addingStandIn = true;
    addItem(QString());
    addingStandIn = false;
    auto *items = qobject_cast<QStandardItemModel *>(model());
    if (items != nullptr) {
        if (QStandardItem *row = items->item(count() - 1))
            row->setFlags(Qt::NoItemFlags); // shown, never chosen
    }
    standIn = model()->index(count() - 1, modelColumn(), rootModelIndex());
}

void DropDownCombo::removeStandIn() {
    if (!standIn.isValid())
        return;
    const int row = standIn.row();
    standIn = QPersistentModelIndex();
    removeItem(row);
}

void DropDownCombo::itemsAdded() {
    if (!open || fitQueued || addingStandIn)
        return;
    // Not inside the model's signal: the view still takes the new rows in after this slot.
    fitQueued = true;
    QMetaObject::invokeMethod(this, &DropDownCombo::fitOpenPopup, Qt::QueuedConnection);
}

void DropDownCombo::fitOpenPopup() {
    fitQueued = false;
    if (!open)
        return;
    // The row the keyboard highlights, followed wherever rows come in above or below it.
    const QPersistentModelIndex highlighted = view()->currentIndex();
    if (standIn.isValid() && count() > 1)
        removeStandIn();
    // Showing the popup again while it is open lays it out anew for its rows. It also puts the
    // highlight back on the chosen item (none while the list fills): the highlighted row keeps
    // it, so that Return takes the row the technician sees.
    if (view()->isVisible()) {
        QComboBox::showPopup();
        if (highlighted.isValid())
            view()->setCurrentIndex(highlighted);
    }
}

} // namespace kzr
