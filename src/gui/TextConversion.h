#pragma once

#include <QString>

#include <string>

namespace kzr {

// The window's texts and file names as the model takes them: UTF-8, the narrow encoding of the
// system (and of its file names) here.
std::string toStdString(const QString &text);

// A narrow text of the model (UTF-8) as a window text.
QString fromStdString(const std::string &text);

} // namespace kzr
