/*
 * Converts between QString and std::string through UTF-8, passing explicit byte counts so that
 * embedded NUL characters survive.
 */
#include "gui/TextConversion.h"

#include <QByteArray>

namespace kzr {

std::string toStdString(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromStdString(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace kzr
