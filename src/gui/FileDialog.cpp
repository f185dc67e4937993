/*
 * Wraps Qt's static open and save dialogs. The stored "description|pattern" filter is converted
 * into Qt's name-filter syntax. A process-wide handler, installed with setHandler(), replaces
 * every dialog when set.
 */
#include "gui/FileDialog.h"

#include <QFileDialog>
#include <QStringList>

#include <utility>

namespace kzr {

namespace {

FileDialog::Handler &installedHandler() {
    static FileDialog::Handler handler;
    return handler;
}

} // namespace

FileDialog::FileDialog(Mode mode, QString filter)
    : dialogMode(mode), storedFilter(std::move(filter)) {}

QString FileDialog::nameFilter() const {
    // Pairs of description and pattern; a pattern may itself list several, split by ";".
    const QStringList parts = storedFilter.split(QLatin1Char('|'));
    QStringList filters;
    // For example, "qel|*.qel|all|*.a;*.b" becomes "qel (*.qel);;all (*.a *.b)". A trailing
    // description without a pattern is dropped, and an empty filter yields an empty string.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<QString> FileDialog::execute(QWidget *parent) const {
    if (installedHandler())
        return installedHandler()(*this);
    const QString name =
        dialogMode == Mode::Open
            ? QFileDialog::getOpenFileName(parent, QString(), QString(), nameFilter())
            : QFileDialog::getSaveFileName(parent, QString(), QString(), nameFilter());
    // Qt's dialogs return an empty name when cancelled.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

FileDialog::Handler FileDialog::setHandler(Handler handler) {
    return std::exchange(installedHandler(), std::move(handler));
}

} // namespace kzr
