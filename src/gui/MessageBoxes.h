#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace kzr {

// Every message box of the program goes through here, so that a test can close them and read
// their texts instead of a modal box waiting for a click.
enum class MessageKind {
    Message,   // a plain message of a handler, an OK button
    Exception, // an exception that reached the top of the program or of the event loop
};

using MessageBoxHandler = std::function<void(QWidget *parent, MessageKind kind, const QString &)>;

// Shows the text modally (or hands it to the handler) and returns when it has been closed.
void showMessageBox(const QString &text, QWidget *parent = nullptr);
void showExceptionBox(const QString &text, QWidget *parent = nullptr);

// Replaces the modal boxes; an empty handler restores them. Returns the previous handler.
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

} // namespace kzr
