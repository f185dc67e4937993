#pragma once

#include "gui/FileDialog.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <utility>

namespace kzr::windowdriver {

// Answers the file dialogs in turn from a queue (nothing queued: cancelled) and keeps the
// filter and mode of each dialog asked.
class FileDialogAnswers {
public:
    FileDialogAnswers();
    ~FileDialogAnswers();
    FileDialogAnswers(const FileDialogAnswers &) = delete;
    FileDialogAnswers &operator=(const FileDialogAnswers &) = delete;

    void answer(const QString &fileName) { answers.push_back({true, fileName}); }
    void cancel() { answers.push_back({false, QString()}); }

    QStringList filtersAsked;
    QList<FileDialog::Mode> modesAsked;

private:
    std::deque<std::pair<bool, QString>> answers; // chosen, file name
    FileDialog::Handler previous;
};

} // namespace kzr::windowdriver
