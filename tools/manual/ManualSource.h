#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace kzr {

// One manual source: a block of "key: value" lines between two "---" lines, then the body in
// Markdown (GitHub dialect). The keys name what the renderer draws around the body:
//
//   product    the product name on the title page and in the footer
//   title      the document's title ("Operating Manual")
//   subtitle   one line under the title (optional)
//   edition    the version line, "%1" standing for the program version (optional)
//   contents   the heading of the table of contents
//   figure     the word before a figure number ("Figure")
//   page       the page footer, "%1" the page and "%2" the page count ("Page %1 of %2")
//   cover      a screenshot shown on the title page (optional)
//   language   the document's language code ("en", "de")
class ManualSource {
public:
    // Parses the text; nothing, with `problem` set, when the header is missing or lacks a key.
    static std::optional<ManualSource> parse(const QString &text, QString &problem);

    QString value(const QString &key) const { return values.value(key); }
    const QString &body() const { return markdown; }

private:
    QMap<QString, QString> values;
    QString markdown;
};

} // namespace kzr
