#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kzr {

// One of the window's file dialogs: an open or save dialog of which only the filter is set, as
// a description and a pattern joined by a vertical bar ("qel|*.qel"); no default extension,
// title or start folder, so a name typed without extension comes back as typed.
//
// Tests answer the dialogs through setHandler() instead of a modal dialog.
class FileDialog {
public:
    enum class Mode { Open, Save };

    FileDialog(Mode mode, QString filter);

    Mode mode() const { return dialogMode; }
    // As stored: "qel|*.qel".
    const QString &filter() const { return storedFilter; }
    // The same filter as Qt's dialog takes it: "qel (*.qel)".
    QString nameFilter() const;

    // Shows the dialog modally; the chosen file name, or nothing when it was cancelled.
    std::optional<QString> execute(QWidget *parent) const;

    using Handler = std::function<std::optional<QString>(const FileDialog &)>;
    // Replaces every dialog; an empty handler restores them. Returns the previous handler.
    static Handler setHandler(Handler handler);

private:
    Mode dialogMode;
    QString storedFilter;
};

} // namespace kzr
