/*
 * Renders a Markdown manual into an A4 PDF held in memory. render parses the body into a
 * QTextDocument laid out on the PDF writer. It then calls placeImages, styleBody and
 * numberHeadings in that order, sets the page geometry and moves groups that would split across
 * pages. A contents document is built twice, first to learn its page count and then with the
 * body's real page numbers. The painter draws the title page, the contents pages and the body
 * pages, each one a clipped slice of a tall document, with a footer on each. The image cache, the
 * image paths, the warnings and the error text are member state that each render resets.
 */
#include "ManualRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kzr {

namespace {

// The document is laid out on the PDF's own pixels, so that fonts are measured exactly as they
// are drawn. Lengths come in two units: the painter's and the page size's are these pixels;
// the document's formats (margins, paddings, image sizes) are given in pixels of 96 dpi, which
// the layout scales to the device itself.
constexpr int resolution = 300;
constexpr qreal formatDpi = 96;

// 210 mm gives 210 / 25.4 * 300 ≈ 2480 painter pixels.
qreal mm(qreal value) {
    return value / 25.4 * resolution;
}
// 0.6 pt gives 2.5 pixels at 300 dpi.
qreal pt(qreal value) {
    return value / 72.0 * resolution;
}
// 22 mm gives about 83.1 format pixels at 96 dpi.
qreal docMm(qreal value) {
    return value / 25.4 * formatDpi;
}
// 12 pt gives 16 format pixels.
qreal docPt(qreal value) {
    return value / 72.0 * formatDpi;
}

// A4, in millimetres.
struct PageGeometry {
    // Millimetres, converted with mm() for the painter and the page size and with docMm() for
    // frame margins.
    qreal width = 210;
    qreal height = 297;
    qreal left = 22;
    qreal right = 22;
    qreal top = 20;
    qreal bottom = 24;

    // 210 - 22 - 22 = 166 mm.
    qreal bodyWidth() const { return width - left - right; }
};

// One geometry shared by pagination, page slicing, the footer, the title page and figure widths.
const PageGeometry page;

// Accent colours headings and bars; muted is for secondary text, rule for lines, shade for
// backgrounds and warning for missing images.
const QColor accent(0x1f, 0x4e, 0x79);
const QColor muted(0x55, 0x5b, 0x63);
const QColor rule(0xb4, 0xbc, 0xc6);
const QColor shade(0xee, 0xf1, 0xf5);
const QColor warning(0xb0, 0x1c, 0x1c);

// Marks the caption block that belongs to the figure before it.
constexpr int captionProperty = QTextFormat::UserProperty + 1;

// When the family is not installed, Qt matches a replacement by the style hint.
QFont textFont(qreal points, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    // No ligatures: a reader who searches or copies "fi" must find two letters, not one glyph.
    font.setStyleHint(QFont::SansSerif, QFont::PreferNoShaping);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont monoFont(qreal points) {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace, QFont::PreferNoShaping);
    // Also requested explicitly, so any replacement font stays monospaced.
    font.setFixedPitch(true);
    font.setPointSizeF(points);
    return font;
}

QTextCharFormat charFormat(const QFont &font, const QColor &colour = Qt::black) {
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    return format;
}

// True for blocks inside any table cell.
bool inTable(const QTextBlock &block) {
    return QTextCursor(block).currentTable() != nullptr;
}

// Blocks from a fenced Markdown code block carry the fence property; inline code spans do not.
bool isCode(const QTextBlock &block) {
    return block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

// Because of the validity test, the blocks before the first and after the last count as outside
// any frame.
bool inFrame(const QTextBlock &block) {
    const QTextDocument *document = block.document();
    return block.isValid() && QTextCursor(block).currentFrame() != document->rootFrame();
}

// The empty block that the document keeps between a table or code box and its neighbours.
bool isSpacer(const QTextBlock &block) {
    // The block must be empty, outside every frame, and next to a framed block.
    return block.text().isEmpty() && !inFrame(block) &&
           (inFrame(block.previous()) || inFrame(block.next()));
}

// The block after this one, passing over spacers.
QTextBlock nextContent(const QTextBlock &block) {
    // Returns an invalid block when only spacers or nothing follow.
    QTextBlock next = block.next();
    while (next.isValid() && isSpacer(next))
        next = next.next();
    return next;
}

// One image fragment is enough, even with text beside it.
bool isImageBlock(const QTextBlock &block) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isImageFormat())
            return true;
    }
    return false;
}

// Sets the page size and margins; the layout then breaks lines onto pages of that size, stacked
// one below the other in document coordinates.
void paginate(QTextDocument &document) {
    // The page size is in 300-dpi pixels because the layout measures on the PDF writer, while
    // frame margins are in 96-dpi format units.
    document.setPageSize(QSizeF(mm(page.width), mm(page.height)));
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setLeftMargin(docMm(page.left));
    frame.setRightMargin(docMm(page.right));
    frame.setTopMargin(docMm(page.top));
    frame.setBottomMargin(docMm(page.bottom));
    // With no padding or border, the text width is exactly the page width minus the margins.
    frame.setPadding(0);
    frame.setBorder(0);
    document.rootFrame()->setFrameFormat(frame);
}

// The top of a block's first line in document coordinates.
qreal firstLineTop(const QTextDocument &document, const QTextBlock &block) {
    const QRectF rect = document.documentLayout()->blockBoundingRect(block);
    const QTextLayout *layout = block.layout();
    // Falls back to the block's top when it has no lines or is not laid out.
    if (layout == nullptr || layout->lineCount() == 0)
        return rect.top();
    // Line positions are relative to the block, so the block's top is added.
    return rect.top() + layout->lineAt(0).y();
}

// The top of a block's last line in document coordinates.
qreal lastLineTop(const QTextDocument &document, const QTextBlock &block) {
    const QRectF rect = document.documentLayout()->blockBoundingRect(block);
    const QTextLayout *layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0)
        return rect.top();
    return rect.top() + layout->lineAt(layout->lineCount() - 1).y();
}

// Pages are stacked vertically: y = 5000 with a page height of about 3507.9 pixels lies on page 1
// (zero-based).
int pageOf(qreal y) {
    return static_cast<int>(std::floor(y / mm(page.height)));
}

// The translation brings the page's slice to the origin, and the clip keeps lines of the
// neighbouring pages out; save and restore leave the footer in page coordinates.
void drawDocumentPage(QPainter &painter, QTextDocument &document, int index) {
    painter.save();
    const QRectF clip(0, index * mm(page.height), mm(page.width), mm(page.height));
    painter.translate(0, -clip.top());
    painter.setClipRect(clip);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    document.documentLayout()->draw(&painter, context);
    painter.restore();
}

// A fixed-size shaded image with a dashed warning frame and the file name, scaled like a real
// screenshot by placeImages and drawTitlePage.
QImage placeholder(const QString &name) {
    QImage image(1490, 806, QImage::Format_RGB32);
    image.fill(shade);
    QPainter painter(&image);
    QPen pen(warning, 8, Qt::DashLine);
    painter.setPen(pen);
    painter.drawRect(image.rect().adjusted(4, 4, -5, -5));
    painter.setFont(textFont(28, true));
    painter.drawText(image.rect(), Qt::AlignCenter,
                     QStringLiteral("Screenshot\n%1").arg(QFileInfo(name).fileName()));
    return image;
}

} // namespace

ManualRenderer::ManualRenderer(Options renderOptions) : options(std::move(renderOptions)) {}

// The same note goes under a figure and under a cover.
QString ManualRenderer::missingImageNote(const QString &name) {
    return QStringLiteral("[screenshot missing: %1]").arg(name);
}

// The cache is keyed by name. A missing image is cached as a null image, so its warning is given
// once per render; each name's path is recorded on its first request, found or not.
QImage ManualRenderer::loadImage(const QString &name) {
    const auto known = images.constFind(name);
    if (known != images.constEnd())
        return *known;
    const QString path = QDir(options.imageDir).filePath(name);
    imagePaths << path;
    QImage image(path);
    if (image.isNull()) {
        warningLines << QStringLiteral("image %1 not found in %2; drawn as a placeholder frame")
                            .arg(name, options.imageDir);
    } else {
        // A thin frame: a window's light edges would otherwise melt into the white page.
        image = image.convertToFormat(QImage::Format_RGB32);
        QPainter painter(&image);
        // The pen grows with the image: 1800 pixels wide gives 3, and anything under 1200 gives 1.
        const int width = std::max(1, image.width() / 600);
        painter.setPen(QPen(rule, width));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen width, so the whole stroke lies inside the image instead of half
        // of it being cut off at the edge.
        painter.drawRect(
            QRectF(image.rect()).adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0));
    }
    images.insert(name, image);
    return image;
}

void ManualRenderer::styleBody(QTextDocument &body, const ManualSource &source) {
    Q_UNUSED(source);
    // Inline code spans first: their ranges are collected before any format changes.
    QList<std::pair<int, int>> codeSpans;
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        if (isCode(block))
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Fixed pitch or a "monospace" family marks Markdown inline code; fenced blocks were
            // skipped above because they are styled below.
            if (!format.isImageFormat() &&
                (format.fontFixedPitch() ||
                 format.fontFamilies().toStringList().contains(QStringLiteral("monospace"))))
                codeSpans.append({fragment.position(), fragment.length()});
        }
    }
    for (const auto &[position, length] : codeSpans) {
        QTextCursor cursor(&body);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        // Only the properties set in monoFont are merged, so bold or italic around a span stays.
        format.setFont(monoFont(9), QTextCharFormat::FontPropertiesSpecifiedOnly);
        format.setFontFamilies({QStringLiteral("DejaVu Sans Mono")});
        format.setForeground(QColor(0x24, 0x29, 0x2f));
        cursor.mergeCharFormat(format);
    }

    // Paragraph spacing, code blocks and table cells.
    QList<std::pair<int, int>> codeRuns; // first and last position of consecutive code lines
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // placeImages has already run, so figure and caption blocks exist here; numberHeadings
        // formats headings afterwards.
        if (format.headingLevel() > 0 || format.hasProperty(captionProperty) || isImageBlock(block))
            continue; // styled by numberHeadings and placeImages
        QTextCursor cursor(block);
        if (isCode(block)) {
            // A run starts at a code line whose previous block is not code, and each line extends
            // its end. The end excludes the block separator: a block at 100 with length 11 ends
            // the run at 110.
            if (!block.previous().isValid() || !isCode(block.previous()))
                codeRuns.append({block.position(), 0});
            codeRuns.last().second = block.position() + block.length() - 1;
            format.setTopMargin(0);
            format.setBottomMargin(0);
            cursor.setBlockFormat(format);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(charFormat(monoFont(8.5), QColor(0x24, 0x29, 0x2f)));
            continue;
        }
        if (inTable(block)) {
            format.setTopMargin(0);
            format.setBottomMargin(0);
            // Table cells are tighter: no paragraph gaps, 115% lines and 9 pt text.
            format.setLineHeight(115, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(format);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat smaller;
            smaller.setFontPointSize(9);
            cursor.mergeCharFormat(smaller);
            continue;
        }
        const QTextList *list = block.textList();
        // itemNumber is zero-based, so the last item gets the full paragraph gap of 7 pt and inner
        // items get 2.5 pt.
        const bool lastItem = list != nullptr && list->itemNumber(block) == list->count() - 1;
        format.setTopMargin(0);
        format.setBottomMargin(list != nullptr && !lastItem ? docPt(2.5) : docPt(7));
        format.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(format);
    }

    // Each run of code lines goes into a shaded frame with some room around the text; from the
    // end, so that the positions before stay valid.
    QTextFrameFormat codeFrame;
    codeFrame.setBackground(shade);
    codeFrame.setPadding(docPt(5));
    codeFrame.setBorder(0);
    codeFrame.setTopMargin(docPt(2));
    codeFrame.setBottomMargin(docPt(9));
    // insertFrame on a selection moves the selected blocks into the new shaded frame.
    for (qsizetype i = codeRuns.size() - 1; i >= 0; --i) {
        QTextCursor cursor(&body);
        cursor.setPosition(codeRuns.at(i).first);
        cursor.setPosition(codeRuns.at(i).second, QTextCursor::KeepAnchor);
        cursor.insertFrame(codeFrame);
    }
    // The spacers around tables and code boxes take no room: the boxes have margins of their
    // own.
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        if (!isSpacer(block))
            continue;
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setTopMargin(0);
        format.setBottomMargin(0);
        // The document keeps these blocks, so a 1-pixel line and a 1 pt font make them nearly
        // heightless instead of removing them.
        format.setLineHeight(1, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(format);
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        cursor.setBlockCharFormat(tiny);
    }

    // Tables: horizontal rules between the rows, a shaded header row that repeats on a new page.
    QList<QTextTable *> tables;
    // Only direct children of the root frame are collected, before any format changes; tables
    // nested in other frames keep their formats.
    for (QTextFrame *frame : body.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            tables.append(table);
    }
    for (QTextTable *table : tables) {
        QTextTableFormat format = table->format();
        format.setBorder(0);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(docPt(3.5));
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setTopMargin(docPt(2));
        format.setBottomMargin(docPt(10));
        format.setHeaderRowCount(1);
        table->setFormat(format);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                cellFormat.setLeftBorder(0);
                cellFormat.setRightBorder(0);
                // The header row gets 0.8 pt accent rules above and below; other rows get only a
                // 0.5 pt rule below.
                cellFormat.setTopBorder(row == 0 ? docPt(0.8) : 0);
                cellFormat.setBottomBorder(docPt(row == 0 ? 0.8 : 0.5));
                cellFormat.setBorderBrush(row == 0 ? QBrush(accent) : QBrush(rule));
                cellFormat.setTopBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                cellFormat.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
                if (row == 0)
                    cellFormat.setBackground(shade);
                cell.setFormat(cellFormat);
            }
        }
    }
}

void ManualRenderer::placeImages(QTextDocument &body, const ManualSource &source) {
    struct Figure {
        int position;
        QTextImageFormat format;
    };
    QList<Figure> figures;
    // Every image is collected before any edit, with its position and its format as parsed from
    // Markdown.
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                figures.append({fragment.position(), fragment.charFormat().toImageFormat()});
        }
    }

    // Numbered in reading order, placed from the end so that earlier positions stay valid.
    int captioned = 0;
    QList<int> numbers;
    for (const Figure &figure : figures) {
        const bool hasCaption =
            !figure.format.property(QTextFormat::ImageAltText).toString().isEmpty();
        // Images with alt text, without, and with are numbered 1, 0, 2; the 0 is never printed
        // because only alt text gets a numbered caption.
        numbers.append(hasCaption ? ++captioned : 0);
    }
    for (qsizetype i = figures.size() - 1; i >= 0; --i) {
        const Figure &figure = figures.at(i);
        const QString name = figure.format.name();
        QImage image = loadImage(name);
        const bool missing = image.isNull();
        if (missing)
            image = placeholder(name);
        // The image, real or placeholder, is registered under its name, so the layout finds it
        // without reading the disk.
        body.addResource(QTextDocument::ImageResource, QUrl(name), image);

        // The title of the image reference may give the width as a share of the text width.
        qreal share = 1.0;
        const QString hint = figure.format.property(QTextFormat::ImageTitle).toString().trimmed();
        if (hint.endsWith(QLatin1Char('%'))) {
            bool ok = false;
            // A title of "60%" gives 0.6; "abc%", "0%" or "150%" leaves the full width.
            const qreal percent = hint.chopped(1).toDouble(&ok);
            if (ok && percent > 0 && percent <= 100)
                share = percent / 100.0;
        }
        QTextImageFormat format = figure.format;
        // The full text width of 166 mm is about 627.4 format pixels; an image of 2000 by 1000
        // then gets a height of about 313.7.
        const qreal width = docMm(page.bodyWidth()) * share;
        format.setWidth(width);
        // max guards against a zero width.
        format.setHeight(width * image.height() / std::max(1, image.width()));

        QTextCursor cursor(&body);
        cursor.setPosition(figure.position);
        // An inline image is a single character, so one position past it selects exactly that
        // image.
        cursor.setPosition(figure.position + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);

        QTextBlockFormat blockFormat = cursor.blockFormat();
        blockFormat.setAlignment(Qt::AlignHCenter);
        blockFormat.setTopMargin(docPt(6));
        blockFormat.setBottomMargin(docPt(3));
        blockFormat.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(blockFormat);

        const QString alt = figure.format.property(QTextFormat::ImageAltText).toString();
        // A caption is added when alt text exists or the image is missing; a missing image without
        // alt text gets a caption holding only the note.
        if (alt.isEmpty() && !missing)
            continue;
        cursor.movePosition(QTextCursor::EndOfBlock);
        QTextBlockFormat captionFormat;
        captionFormat.setAlignment(Qt::AlignHCenter);
        captionFormat.setTopMargin(0);
        captionFormat.setBottomMargin(docPt(12));
        captionFormat.setProperty(captionProperty, true);
        QFont captionFont = textFont(8.5);
        captionFont.setItalic(true);
        // The new block carries captionProperty, so styleBody leaves it alone and keepTogether
        // binds it to the figure above.
        cursor.insertBlock(captionFormat, charFormat(captionFont, muted));
        if (!alt.isEmpty()) {
            // The label is the source's "figure" value, followed by the figure's number and its
            // alt text.
            cursor.insertText(QStringLiteral("%1 %2: %3")
                                  .arg(source.value(QStringLiteral("figure")))
                                  .arg(numbers.at(i))
                                  .arg(alt));
        }
        if (missing) {
            if (!alt.isEmpty())
                cursor.insertText(QStringLiteral(" "));
            cursor.insertText(missingImageNote(name), charFormat(textFont(8.5, true), warning));
        }
    }
}

// Levels 1 and 2 are numbered and deeper levels are not: #A, ##B, ##C, #D give 1, 1.1, 1.2, 2. A
// level-2 heading before any chapter gets 0.1.
QList<ManualRenderer::Heading> ManualRenderer::numberHeadings(QTextDocument &body) {
    int chapter = 0;
    int section = 0;
    QList<QTextBlock> blocks;
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0)
            blocks.append(block);
    }
    for (const QTextBlock &block : blocks) {
        const int level = block.blockFormat().headingLevel();
        QString number;
        if (level == 1) {
            ++chapter;
            section = 0;
            number = QString::number(chapter);
        } else if (level == 2) {
            ++section;
            number = QStringLiteral("%1.%2").arg(chapter).arg(section);
        }
        // 17, 13 and 10.5 pt for levels 1, 2 and 3 or deeper.
        const qreal size = level == 1 ? 17 : level == 2 ? 13 : 10.5;
        const QTextCharFormat format =
            charFormat(textFont(size, true), level <= 2 ? accent : Qt::black);

        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
        if (!number.isEmpty()) {
            cursor.setPosition(block.position());
            // The number is inserted with the heading's own format after the text was formatted,
            // so both match.
            cursor.insertText(number + QStringLiteral("  "), format);
        }

        QTextBlockFormat blockFormat = block.blockFormat();
        blockFormat.setTopMargin(level == 1 ? 0 : level == 2 ? docPt(14) : docPt(9));
        blockFormat.setBottomMargin(level == 1 ? docPt(12) : docPt(5));
        blockFormat.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        // Every chapter begins on a page of its own.
        if (level == 1 && block.previous().isValid())
            blockFormat.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        // The cursor moved to the number's end; it returns to the block's start before setting the
        // format.
        cursor.setPosition(block.position());
        cursor.setBlockFormat(blockFormat);
    }

    QList<Heading> headings;
    // Read after numbering, so the contents show "2.1  Title", and the position is the heading's
    // start.
    for (const QTextBlock &block : blocks)
        headings.append({block.blockFormat().headingLevel(), block.text(), block.position()});
    return headings;
}

void ManualRenderer::keepTogether(QTextDocument &body) {
    // A heading stays with what follows it, a figure with its caption, a paragraph that ends in
    // a colon with what it introduces, and a short table or code box with itself: when such a
    // group would be split across two pages, it moves to the next page. Groups are checked in
    // reading order; a move only shifts what comes after it.
    struct Group {
        QTextBlock first; // begins on the page where `last` begins (or, for a frame, ends)
        QTextBlock last;
        QTextFrame *frame = nullptr; // a short table or code box moves as a whole
    };
    // Tables of up to 12 rows and code boxes of fewer than 40 lines move whole; longer ones may
    // split across pages.
    constexpr int shortTableRows = 12;
    constexpr int shortCodeLines = 40;
    QList<Group> groups;
    for (QTextBlock block = body.begin(); block.isValid(); block = block.next()) {
        const QTextBlock next = nextContent(block);
        // The last content block cannot start a group, because nothing follows it.
        if (!next.isValid())
            break;
        if (QTextFrame *frame = QTextCursor(block).currentFrame(); frame != body.rootFrame()) {
            // Only a frame's first block forms its group; the frame's other blocks, table cells
            // included, are skipped.
            if (frame->firstCursorPosition().block() != block)
                continue;
            const QTextBlock last = frame->lastCursorPosition().block();
            const auto *table = qobject_cast<QTextTable *>(frame);
            if (table != nullptr ? table->rows() <= shortTableRows
                                 : last.blockNumber() - block.blockNumber() < shortCodeLines)
                groups.append({block, last, frame});
            continue;
        }
        // A heading, a block followed by a caption, or text ending in ':' is grouped with the next
        // content block, spacers passed over.
        if (block.blockFormat().headingLevel() > 0 ||
            next.blockFormat().hasProperty(captionProperty) ||
            block.text().trimmed().endsWith(QLatin1Char(':')))
            groups.append({block, next, nullptr});
    }

    // A group that already starts a page, whether a chapter or an earlier move, needs no move, and
    // moving it again would gain nothing.
    auto movedAlready = [](const Group &group) {
        const QTextFormat::PageBreakFlags flags = group.frame != nullptr
                                                      ? group.frame->frameFormat().pageBreakPolicy()
                                                      : group.first.blockFormat().pageBreakPolicy();
        return (flags & QTextFormat::PageBreak_AlwaysBefore) != 0;
    };
    // Table cells end at different heights, so the lowest last line of the last row counts; a code
    // box counts its last block's last line, and a plain group counts its last block's first line.
    auto lastPageOf = [&body](const Group &group) {
        int page = pageOf(firstLineTop(body, group.last));
        if (const auto *table = qobject_cast<const QTextTable *>(group.frame)) {
            // The table's end: the lowest last line among the cells of its last row.
            for (int column = 0; column < table->columns(); ++column) {
                const QTextBlock end =
                    table->cellAt(table->rows() - 1, column).lastCursorPosition().block();
                page = std::max(page, pageOf(lastLineTop(body, end)));
            }
        } else if (group.frame != nullptr) {
            page = pageOf(lastLineTop(body, group.last));
        }
        return page;
    };

    qsizetype next = 0;
    // Each pass moves at most one group and then lays the document out again; 200 passes bound the
    // work.
    for (int pass = 0; pass < 200 && next < groups.size(); ++pass) {
        (void)body.pageCount(); // lays the document out
        for (; next < groups.size(); ++next) {
            if (movedAlready(groups.at(next)) ||
                pageOf(firstLineTop(body, groups.at(next).first)) == lastPageOf(groups.at(next)))
                continue;
            // The whole chain moves: a box right under the paragraph that introduces it, right
            // under its heading, goes with both. Under a chapter heading, which opens a page
            // already, it cannot move at all.
            qsizetype chainStart = next;
            // With heading H, paragraph P ending in ':' and table T, the groups (H,P), (P,T's
            // first block) and T are chained, so H is the block that moves.
            while (chainStart > 0 && groups.at(chainStart - 1).frame == nullptr &&
                   groups.at(chainStart - 1).last == groups.at(chainStart).first)
                --chainStart;
            const Group &moving = groups.at(chainStart);
            // When the chain starts with a group that already begins a page, nothing can move, and
            // the split stays.
            if (movedAlready(moving))
                continue;
            if (auto *table = qobject_cast<QTextTable *>(moving.frame)) {
                QTextTableFormat format = table->format();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                table->setFormat(format);
            } else if (moving.frame != nullptr) {
                QTextFrameFormat format = moving.frame->frameFormat();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                moving.frame->setFrameFormat(format);
            } else {
                QTextBlockFormat format = moving.first.blockFormat();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                QTextCursor(moving.first).setBlockFormat(format);
            }
            // next is kept, so after the new layout the moved group is checked again and passes as
            // movedAlready.
            break; // everything after it moved: measure again
        }
    }
}

// The contents are rebuilt from scratch on every call. Only levels 1 and 2 get a row, and pages
// runs parallel to headings, so pages.value(i) is the page of heading i.
void ManualRenderer::buildContents(QTextDocument &toc, const ManualSource &source,
                                   const QList<Heading> &headings, const QList<int> &pages) {
    toc.clear();
    QTextCursor cursor(&toc);
    QTextBlockFormat titleFormat;
    titleFormat.setBottomMargin(docPt(14));
    cursor.setBlockFormat(titleFormat);
    cursor.insertText(source.value(QStringLiteral("contents")),
                      charFormat(textFont(17, true), accent));

    QTextTableFormat tableFormat;
    tableFormat.setBorder(0);
    tableFormat.setCellSpacing(0);
    tableFormat.setCellPadding(docPt(1));
    tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    // The titles take the remaining width, and the page numbers a fixed column of 16 mm.
    tableFormat.setColumnWidthConstraints({QTextLength(QTextLength::VariableLength, 0),
                                           QTextLength(QTextLength::FixedLength, docMm(16))});
    int rows = 0;
    for (const Heading &heading : headings)
        rows += heading.level <= 2 ? 1 : 0;
    // Without entries only the title is left, but it is still paginated so that pageCount holds
    // for A4.
    if (rows == 0) {
        paginate(toc);
        return;
    }
    cursor.movePosition(QTextCursor::End);
    QTextTable *table = cursor.insertTable(rows, 2, tableFormat);
    int row = 0;
    for (qsizetype i = 0; i < headings.size(); ++i) {
        const Heading &heading = headings.at(i);
        if (heading.level > 2)
            continue;
        const bool chapter = heading.level == 1;
        const QTextCharFormat format =
            charFormat(textFont(chapter ? 10.5 : 10, chapter), chapter ? accent : Qt::black);
        QTextBlockFormat entry;
        // Every chapter row but the first gets a gap above it, and section rows are indented by 7
        // mm.
        entry.setTopMargin(chapter && row > 0 ? docPt(4) : 0);
        entry.setLeftMargin(chapter ? 0 : docMm(7));
        QTextCursor cell = table->cellAt(row, 0).firstCursorPosition();
        cell.setBlockFormat(entry);
        cell.insertText(heading.text, format);
        QTextBlockFormat number = entry;
        number.setLeftMargin(0);
        number.setAlignment(Qt::AlignRight);
        cell = table->cellAt(row, 1).firstCursorPosition();
        cell.setBlockFormat(number);
        cell.insertText(QString::number(pages.value(i)), format);
        ++row;
    }
    paginate(toc);
}

void ManualRenderer::drawTitlePage(QPainter &painter, const ManualSource &source) {
    const qreal left = mm(page.left);
    const qreal width = mm(page.bodyWidth());
    // The painter works in 300-dpi pixels, so every length goes through mm(); this is a 9 mm
    // accent bar across the top.
    painter.fillRect(QRectF(0, 0, mm(page.width), mm(9)), accent);

    qreal y = mm(42);
    // Each line wraps within the body width and moves y down by the height actually drawn plus the
    // gap.
    auto line = [&](const QString &text, const QFont &font, const QColor &colour, qreal gap) {
        painter.setFont(font);
        painter.setPen(colour);
        const QRectF box(left, y, width, mm(40));
        QRectF used;
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text, &used);
        y += used.height() + gap;
    };
    line(source.value(QStringLiteral("product")), textFont(26, true), accent, mm(3));
    line(source.value(QStringLiteral("title")), textFont(20), Qt::black, mm(4));
    const QString subtitle = source.value(QStringLiteral("subtitle"));
    if (!subtitle.isEmpty())
        line(subtitle, textFont(12), muted, mm(2));
    y += mm(4);
    painter.fillRect(QRectF(left, y, mm(40), mm(1.2)), accent);
    y += mm(14);

    const QString cover = source.value(QStringLiteral("cover"));
    if (!cover.isEmpty()) {
        QImage image = loadImage(cover);
        const bool missing = image.isNull();
        if (missing)
            image = placeholder(cover);
        const qreal imageWidth = width;
        // The cover fills the body width at its own aspect ratio.
        const qreal imageHeight = imageWidth * image.height() / std::max(1, image.width());
        const QRectF target(left, y, imageWidth, imageHeight);
        painter.drawImage(target, image);
        y += imageHeight + mm(3);
        if (missing) {
            painter.setFont(textFont(8.5, true));
            painter.setPen(warning);
            painter.drawText(QRectF(left, y, width, mm(8)), Qt::AlignHCenter,
                             missingImageNote(cover));
        }
    }

    const QString edition = source.value(QStringLiteral("edition"));
    // Drawn only when both the edition text and a version exist; the version fills the edition
    // text's placeholder.
    if (!edition.isEmpty() && !options.version.isEmpty()) {
        painter.setFont(textFont(10));
        painter.setPen(muted);
        painter.drawText(QRectF(left, mm(page.height - 36), width, mm(8)), Qt::AlignLeft,
                         edition.arg(options.version));
    }
}

void ManualRenderer::drawFooter(QPainter &painter, const ManualSource &source, int pageNumber,
                                int pageCount) {
    // 297 - 24 + 8 = 281 mm: a rule and a line of text inside the bottom margin.
    const qreal y = mm(page.height - page.bottom + 8);
    painter.save();
    painter.setPen(QPen(rule, pt(0.6)));
    painter.drawLine(QPointF(mm(page.left), y), QPointF(mm(page.width - page.right), y));
    painter.setFont(textFont(8));
    painter.setPen(muted);
    const QRectF box(mm(page.left), y + mm(1.5), mm(page.bodyWidth()), mm(6));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop,
                     source.value(QStringLiteral("product")) + QStringLiteral("  \u00B7  ") +
                         source.value(QStringLiteral("title")));
    // The "page" text's first placeholder gets the page number and its second the page count.
    painter.drawText(box, Qt::AlignRight | Qt::AlignTop,
                     source.value(QStringLiteral("page")).arg(pageNumber).arg(pageCount));
    painter.restore();
}

std::optional<QByteArray> ManualRenderer::render(const ManualSource &source) {
    // The per-render state is cleared, so warnings and paths describe this render only.
    warningLines.clear();
    errorText.clear();
    images.clear();
    imagePaths.clear();

    QByteArray pdf;
    QBuffer file(&pdf);
    file.open(QIODevice::WriteOnly);
    QPdfWriter writer(&file);
    writer.setResolution(resolution);
    // With zero margins, the painter's origin is the paper's edge; every margin comes from the
    // document frames or from the PageGeometry offsets.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    writer.setTitle(source.value(QStringLiteral("title")) + QLatin1Char(' ') +
                    source.value(QStringLiteral("product")));
    writer.setCreator(QStringLiteral("kzr-manual"));

    QTextDocument body;
    body.documentLayout()->setPaintDevice(&writer);
    body.setDefaultFont(textFont(10));
    body.setIndentWidth(docMm(6));
    // The GitHub dialect gives the tables and fenced code that styleBody looks for.
    body.setMarkdown(source.body(), QTextDocument::MarkdownDialectGitHub);
    // This order matters: styleBody skips the image and caption blocks that placeImages made, and
    // keepTogether measures only after the numbers and page size are set.
    placeImages(body, source);
    styleBody(body, source);
    const QList<Heading> headings = numberHeadings(body);
    paginate(body);
    keepTogether(body);
    const int bodyPages = body.pageCount();

    QTextDocument toc;
    toc.documentLayout()->setPaintDevice(&writer);
    toc.setDefaultFont(textFont(10));
    // Placeholder numbers, because the first contents pass only measures how many pages the
    // contents take.
    QList<int> pages(headings.size(), 999);
    buildContents(toc, source, headings, pages);
    const int tocPages = toc.pageCount();
    // The title is page 1 and the contents follow, so with 2 contents pages the body starts on
    // page 4.
    const int firstBodyPage = 1 + tocPages + 1;
    for (qsizetype i = 0; i < headings.size(); ++i) {
        const QTextBlock block = body.findBlock(headings.at(i).position);
        pages[i] = firstBodyPage + pageOf(firstLineTop(body, block));
    }
    // Rebuilt with the real numbers; the total page count is read from this second build.
    buildContents(toc, source, headings, pages);
    const int pageCount = 1 + toc.pageCount() + bodyPages;

    QPainter painter;
    // On failure errorText holds the reason, and nothing is returned.
    if (!painter.begin(&writer)) {
        errorText = QStringLiteral("the PDF writer did not start");
        return std::nullopt;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawTitlePage(painter, source);
    int pageNumber = 1;
    // The title page is already on the first page, so each later page starts with newPage.
    for (int i = 0; i < toc.pageCount(); ++i) {
        writer.newPage();
        drawDocumentPage(painter, toc, i);
        drawFooter(painter, source, ++pageNumber, pageCount);
    }
    for (int i = 0; i < bodyPages; ++i) {
        writer.newPage();
        drawDocumentPage(painter, body, i);
        drawFooter(painter, source, ++pageNumber, pageCount);
    }
    if (!painter.end()) {
        errorText = QStringLiteral("the PDF writer did not finish");
        return std::nullopt;
    }
    // The buffer is closed before the bytes it wrote into pdf are returned.
    file.close();
    return pdf;
}

} // namespace kzr
