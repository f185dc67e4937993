#include "gui/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <utility>

namespace kzr {

namespace {

MessageBoxHandler &handler() {
    static MessageBoxHandler installed;
    return installed;
}

void show(QWidget *parent, MessageKind kind, const QString &text) {
    if (handler()) {
        handler()(parent, kind, text);
        return;
    }
    // Plain boxes as the class library's message call made them: the program's name as the
    // title and one OK button.
    QMessageBox box(kind == MessageKind::Exception ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

void showMessageBox(const QString &text, QWidget *parent) {
    show(parent, MessageKind::Message, text);
}

void showExceptionBox(const QString &text, QWidget *parent) {
    show(parent, MessageKind::Exception, text);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler replacement) {
    return std::exchange(handler(), std::move(replacement));
}

} // namespace kzr
