/*
 * Splits a manual's text into its header values and Markdown body, rejecting it with a reason in
 * `problem` when the header is unclosed, malformed or lacks a required key.
 */
#include "ManualSource.h"

#include <QStringList>

namespace kzr {

namespace {

// Each key must have a non-empty value; a key written with nothing after its colon counts as
// missing.
const QStringList requiredKeys{"product", "title", "contents", "figure", "page", "language"};

} // namespace

std::optional<ManualSource> ManualSource::parse(const QString &text, QString &problem) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.isEmpty() || lines.first().trimmed() != QLatin1String("---")) {
        problem = QStringLiteral("the first line must be \"---\", opening the header");
        return std::nullopt;
    }
    ManualSource source;
    qsizetype line = 1;
    for (; line < lines.size(); ++line) {
        const QString entry = lines.at(line).trimmed();
        if (entry == QLatin1String("---"))
            break;
        if (entry.isEmpty() || entry.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        // A colon at index 0 means an empty key, and -1 means no colon; both reject the line.
        if (colon <= 0) {
            problem = QStringLiteral("header line %1 is no \"key: value\" line").arg(line + 1);
            return std::nullopt;
        }
        // A repeated key replaces the earlier value.
        source.values.insert(entry.left(colon).trimmed(), entry.mid(colon + 1).trimmed());
    }
    if (line >= lines.size()) {
        problem = QStringLiteral("the header has no closing \"---\" line");
        return std::nullopt;
    }
    for (const QString &key : requiredKeys) {
        if (source.values.value(key).isEmpty()) {
            problem = QStringLiteral("the header lacks the key \"%1\"").arg(key);
            return std::nullopt;
        }
    }
    source.markdown = lines.mid(line + 1).join(QLatin1Char('\n'));
    return source;
}

} // namespace kzr
