/*
 * Works the main window through its own controls, found by object name, so the window's handlers
 * run as they do for a user. Each step stops at its first unmet expectation and returns it as a
 * sentence, or nullopt when all held. Choosing from a list ends in closeList, which counts
 * close-up signals while waitFor answers events. Message boxes and file dialogs are judged by how
 * many entries the caller's recorder and answers gained during a step.
 */
#include "windowdriver/WindowDriver.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <chrono>
#include <thread>

namespace kzr::windowdriver {

bool WindowDriver::waitFor(const std::function<bool()> &condition, int timeoutMs) {
    // A negative timeout gives a deadline that never expires.
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so one already true returns true even with a
    // timeout of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents leaves deleteLater deletions pending; sending them here lets objects
        // scheduled for deletion go while waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QStringList WindowDriver::choosableItems(const DropDownCombo &list) {
    QStringList items;
    const QAbstractItemModel *rows = list.model();
    for (int row = 0; row < list.count(); ++row) {
        // Rows whose flags lack ItemIsEnabled in the shown column are left out, so a list holding
        // only a disabled blank row gives none.
        if (rows->flags(rows->index(row, list.modelColumn())) & Qt::ItemIsEnabled)
            items << list.itemText(row);
    }
    return items;
}

Failure WindowDriver::closeList(DropDownCombo &list, const QString &item, int timeoutMs) {
    if (!list.isOpen())
        return QStringLiteral("the list %1 is not open").arg(list.objectName());
    // An empty item gives row -1 and means no choice; a non-empty one that matches no item's text
    // also gets -1 from findText and fails here.
    const int row = item.isEmpty() ? -1 : list.findText(item);
    if (!item.isEmpty() && row < 0)
        return QStringLiteral("%1 is not in the list %2 (%3)")
            .arg(item, list.objectName(), choosableItems(list).join(QLatin1Char(' ')));
    int closed = 0;
    // Connected after the window's handler, so it hears the signal once the handler has run.
    const QMetaObject::Connection counter =
        QObject::connect(&list, &DropDownCombo::closeup, [&closed] { ++closed; });
    list.hidePopup();
    if (row >= 0)
        list.setCurrentIndex(row);
    (void)waitFor([&closed] { return closed > 0; }, timeoutMs);
    // Disconnected before returning, as the slot holds a reference to the local counter and a
    // later close-up would write through it.
    QObject::disconnect(counter);
    // Close-ups that arrive before waitFor next checks raise closed past 1, which fails as well.
    if (closed != 1)
        return QStringLiteral("the list %1 closed %2 times, not once")
            .arg(list.objectName())
            .arg(closed);
    return std::nullopt;
}

Failure WindowDriver::choosePort(const QString &com) {
    DropDownCombo *ports = nullptr;
    DropDownCombo *nodes = nullptr;
    // Each find sets its pointer; a failure from the first stops the chain before the second is
    // looked up.
    if (Failure missing = find("PortCombo", ports);
        missing || (missing = find("NodeIDCombo", nodes)))
        return missing;
    ports->showPopup(); // returns when the scan has ended and the list is open
    if (!choosableItems(*ports).contains(com))
        return QStringLiteral("the port scan did not list %1 (found: %2)")
            .arg(com, choosableItems(*ports).join(QLatin1Char(' ')));
    if (Failure failed = closeList(*ports, com))
        return failed;
    // The node list being enabled is taken as the sign that the port opened.
    if (!nodes->isEnabled())
        return com + QStringLiteral(" did not open");
    return std::nullopt;
}

Failure WindowDriver::identify(const QString &node, int listTimeoutMs,
                               const QStringList &expectedMessages) {
    DropDownCombo *nodes = nullptr;
    QLabel *current = nullptr;
    QLineEdit *uid = nullptr;
    if (Failure missing = find("NodeIDCombo", nodes);
        missing || (missing = find("CurrentNodeIdLabel", current)) ||
        (missing = find("UIDInput", uid)))
        return missing;
    nodes->showPopup();
    // Read afresh on each pass of waitFor, as the list fills while events are answered; an empty
    // node is satisfied by any enabled item.
    const auto listed = [&] {
        const QStringList items = choosableItems(*nodes);
        return node.isEmpty() ? !items.isEmpty() : items.contains(node);
    };
    if (!waitFor(listed, listTimeoutMs))
        return QStringLiteral("the node scan did not list %1 (found: %2)")
            .arg(node.isEmpty() ? QStringLiteral("a sensor") : node,
                 choosableItems(*nodes).join(QLatin1Char(' ')));
    const QString chosen = node.isEmpty() ? choosableItems(*nodes).front() : node;
    // Counting the texts first lets mid keep only those shown while the list closed: 2 before and
    // 3 after leaves the one new text.
    const qsizetype boxesBefore = messageBoxes.texts.size();
    if (Failure failed = closeList(*nodes, chosen))
        return failed;
    const QStringList shown = messageBoxes.texts.mid(boxesBefore);
    if (shown != expectedMessages)
        return QStringLiteral(
                   "identifying node %1 showed the message boxes \"%2\" instead of \"%3\"")
            .arg(chosen, shown.join(QStringLiteral("\", \"")),
                 expectedMessages.join(QStringLiteral("\", \"")));
    if (current->text() != chosen)
        return QStringLiteral("node %1 was not identified (the window shows node \"%2\")")
            .arg(chosen, current->text());
    if (uid->text().isEmpty())
        return QStringLiteral("node %1 was identified without its UID").arg(chosen);
    return std::nullopt;
}

Failure WindowDriver::openBundle(const QString &file) {
    QPushButton *open = nullptr;
    if (Failure missing = find("FWLoadBtn", open))
        return missing;
    // Queued before the click so the handler finds it; if Open asks no dialog, the answer stays
    // queued for the next one.
    fileDialogs.answer(file);
    const qsizetype asked = fileDialogs.filtersAsked.size();
    open->click();
    if (fileDialogs.filtersAsked.size() != asked + 1)
        return QStringLiteral("Open asked %1 file dialogs, not one")
            .arg(fileDialogs.filtersAsked.size() - asked);
    if (fileDialogs.filtersAsked.last() != QStringLiteral("qfu|*.qfu"))
        return QStringLiteral("Open asked for \"%1\", not for bundles")
            .arg(fileDialogs.filtersAsked.last());
    return std::nullopt;
}

Failure WindowDriver::chooseMethod(const QString &method) {
    DropDownCombo *methods = nullptr;
    if (Failure missing = find("MethodSelectionCombo", methods))
        return missing;
    if (!methods->isEnabled())
        return QStringLiteral("the method list is not offered");
    methods->showPopup();
    return closeList(*methods, method);
}

Failure WindowDriver::showCard(const QString &item) {
    QTreeWidget *tree = nullptr;
    if (Failure missing = find("TabTreeView", tree))
        return missing;
    // Without MatchRecursive only top-level entries match, on column 0's text; the first match is
    // clicked.
    const QList<QTreeWidgetItem *> found = tree->findItems(item, Qt::MatchExactly);
    if (found.isEmpty())
        return QStringLiteral("no tree entry \"%1\"").arg(item);
    // A press and a release on the item, as a click of the mouse gives the tree.
    QWidget *viewport = tree->viewport();
    // visualItemRect is in viewport coordinates, which is why the events go to the viewport and
    // the global point is mapped from it.
    const QPointF at = tree->visualItemRect(found.front()).center();
    const QPointF global = viewport->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The release carries NoButton as the held buttons, since none is down once the left one is
    // let go.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QCoreApplication::sendEvent(viewport, &release);
    return std::nullopt;
}

QStringList WindowDriver::updateLines() const {
    const auto *output = control<QPlainTextEdit>("FWUpdateOutput");
    const QString text = output != nullptr ? output->toPlainText() : QString();
    // An empty or missing output gives no lines rather than one empty line; a trailing newline
    // gives a last empty line.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList WindowDriver::errorRows() const {
    QStringList rows;
    const auto *list = control<QTreeWidget>("ErrorOutput");
    // A missing list stops the loop before the first row, giving no rows.
    for (int i = 0; list != nullptr && i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = list->topLevelItem(i);
        QStringList columns;
        for (int column = 0; column < list->columnCount(); ++column)
            columns << row->text(column);
        rows << columns.join(QLatin1Char('|'));
    }
    return rows;
}

} // namespace kzr::windowdriver
