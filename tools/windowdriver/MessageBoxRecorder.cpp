/*
 * Installs for the object's lifetime a message box handler that only appends each box's text and
 * kind, and reinstalls the replaced handler on destruction.
 */
#include "windowdriver/MessageBoxRecorder.h"

#include <utility>

namespace kzr::windowdriver {

MessageBoxRecorder::MessageBoxRecorder()
    : previous(setMessageBoxHandler([this](QWidget *, MessageKind kind, const QString &text) {
          texts << text;
          kinds << kind;
      })) {}

MessageBoxRecorder::~MessageBoxRecorder() {
    setMessageBoxHandler(std::move(previous));
}

} // namespace kzr::windowdriver
