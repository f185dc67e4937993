#pragma once

#include <QString>

#include <functional>

namespace kzr {

// Opens a document (the manual) with the desktop's viewer for its type. False when it did not
// open; a file that does not exist counts as a failed open.
bool openDocument(const QString &path);

// Replaces the opening for tests; an empty handler restores it. Returns the previous handler.
using DocumentOpenHandler = std::function<bool(const QString &path)>;
DocumentOpenHandler setDocumentOpenHandler(DocumentOpenHandler handler);

} // namespace kzr
