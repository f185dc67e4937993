#pragma once

#include "ManualSource.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QPdfWriter;
class QTextDocument;

namespace kzr {

// Renders a manual source into an A4 PDF: a title page, a table of contents with page numbers,
// then the body with numbered chapter and section headings, figures with numbered captions and
// a footer with the page number on every page after the title page.
//
// Images are looked up by file name in the image folder. One that is missing or does not load
// is drawn as a framed placeholder with a red note under it, and a warning is added: a manual
// without its screenshots is still a manual.
class ManualRenderer {
public:
    struct Options {
        QString imageDir; // where images named in the source are looked up
        QString version;  // the program version for the title page
    };

    explicit ManualRenderer(Options options);

    // The whole PDF; nothing, with error() set, when it could not be made.
    std::optional<QByteArray> render(const ManualSource &source);

    const QStringList &warnings() const { return warningLines; }
    const QString &error() const { return errorText; }
    // The image files the last render looked up, found or not: inputs the PDF may not replace.
    const QStringList &imageFiles() const { return imagePaths; }

    // The texts that stand in the PDF for an image that was not found.
    static QString missingImageNote(const QString &name);

private:
    struct Heading {
        int level = 0;
        QString text;
        int position = 0; // of its block in the body
    };

    QImage loadImage(const QString &name);
    void styleBody(QTextDocument &body, const ManualSource &source);
    void placeImages(QTextDocument &body, const ManualSource &source);
    QList<Heading> numberHeadings(QTextDocument &body);
    void keepTogether(QTextDocument &body);
    void buildContents(QTextDocument &toc, const ManualSource &source,
                       const QList<Heading> &headings, const QList<int> &pages);
    void drawTitlePage(QPainter &painter, const ManualSource &source);
    void drawFooter(QPainter &painter, const ManualSource &source, int page, int pageCount);

    Options options;
    QHash<QString, QImage> images; // by name, null for one that did not load
    QStringList imagePaths;
    QStringList warningLines;
    QString errorText;
};

} // namespace kzr
