#include "gui/DocumentOpener.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace kzr {

namespace {

DocumentOpenHandler &handler() {
    static DocumentOpenHandler installed;
    return installed;
}

} // namespace

bool openDocument(const QString &path) {
    if (handler())
        return handler()(path);
    // The desktop would report a missing file only in a window of its own.
    if (!QFileInfo(path).isFile())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

DocumentOpenHandler setDocumentOpenHandler(DocumentOpenHandler replacement) {
    return std::exchange(handler(), std::move(replacement));
}

} // namespace kzr
