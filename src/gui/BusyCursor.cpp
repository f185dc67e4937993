/*
 * Pushes the wait cursor when constructed and pops one override when destroyed.
 */
#include "gui/BusyCursor.h"

#include <QApplication>

namespace kzr {

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace kzr
