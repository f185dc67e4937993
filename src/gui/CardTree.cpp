/*
 * Tree widget that emits chosenByKey when a key press selects a different item.
 */
#include "gui/CardTree.h"

namespace kzr {

CardTree::CardTree(QWidget *parent) : QTreeWidget(parent) {}

void CardTree::keyPressEvent(QKeyEvent *event) {
    // Comparing the first selected item before and after the base handling means keys that leave
    // the selection unchanged, or clear it, emit nothing.
    QTreeWidgetItem *before = selectedItem();
    QTreeWidget::keyPressEvent(event);
    QTreeWidgetItem *after = selectedItem();
    if (after != nullptr && after != before)
        emit chosenByKey();
}

QTreeWidgetItem *CardTree::selectedItem() const {
    const QList<QTreeWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

} // namespace kzr
