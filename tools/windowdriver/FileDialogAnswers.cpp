/*
 * Installs for the object's lifetime a file dialog handler that logs each dialog's filter and mode
 * and answers it from the queue's front, then reinstalls the replaced handler on destruction.
 */
#include "windowdriver/FileDialogAnswers.h"

#include <optional>

namespace kzr::windowdriver {

FileDialogAnswers::FileDialogAnswers()
    : previous(FileDialog::setHandler([this](const FileDialog &dialog) {
          filtersAsked << dialog.filter();
          modesAsked << dialog.mode();
          std::optional<QString> chosen;
          if (!answers.empty()) {
              // A queued cancel is popped but leaves chosen empty, as an empty queue does.
              if (answers.front().first)
                  chosen = answers.front().second;
              answers.pop_front();
          }
          return chosen;
      })) {}

FileDialogAnswers::~FileDialogAnswers() {
    FileDialog::setHandler(std::move(previous));
}

} // namespace kzr::windowdriver
