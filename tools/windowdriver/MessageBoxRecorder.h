#pragma once

#include "gui/MessageBoxes.h"

#include <QList>
#include <QStringList>

namespace kzr::windowdriver {

// Takes every message box instead of showing it, and keeps its text and kind.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    QStringList texts;
    QList<MessageKind> kinds;

private:
    MessageBoxHandler previous;
};

} // namespace kzr::windowdriver
