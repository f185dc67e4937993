#include "gui/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace kzr {

namespace {

MessageBoxHandler &handler() {
    static MessageBoxHandler installed;
    return installed;
}

// Over a busy cursor, the normal one while a box is shown: the box waits for the user, not the
// other way round.
class NormalCursor {
public:
    NormalCursor() : lifted(QApplication::overrideCursor() != nullptr) {
        if (lifted)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor() {
        if (lifted)
            QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor &) = delete;
    NormalCursor &operator=(const NormalCursor &) = delete;

private:
    const bool lifted;
};

void show(QWidget *parent, MessageKind kind, const QString &text) {
    const NormalCursor normal;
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
