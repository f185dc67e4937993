// The about box: its texts from version blocks in fixture files and from the built program,
// its form, and its modal showing from the main window's menu.

#include "ElfImage.h"
#include "GuiTestSupport.h"
#include "VersionBlockWriter.h"

#include "gui/AboutForm.h"
#include "platform/VersionBlockFormat.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <memory>

using kzr::TAboutDialog;
using kzr::VersionBlockContents;
using kzr::test::WindowFixture;

namespace {

// An ELF file whose version section holds the block, between two other sections.
QByteArray elfWithBlock(const std::vector<std::byte> &block) {
    // The version section sits between two other sections, so the reader has to find it by its
    // name in the section table rather than by its position as the first or last section.
    kzr::test::ElfImage elf(true, false);
    elf.addSection(".text", {std::byte{0x90}, std::byte{0xC3}});
    elf.addSection(kzr::versionblock::sectionName, block);
    elf.addSection(".data", {std::byte{1}, std::byte{2}});
    // The built image is copied into a QByteArray so that it can travel through the data table as
    // a test column; the file written later holds exactly the bytes that ElfImage produced.
    const std::vector<std::byte> file = elf.build();
    return {reinterpret_cast<const char *>(file.data()), static_cast<qsizetype>(file.size())};
}

// Serialises the contents with the program's own block writer before wrapping them in an ELF file,
// so each row checks the writer and the box's reader together.
QByteArray elfWith(const VersionBlockContents &contents) {
    return elfWithBlock(kzr::writeVersionBlock(contents));
}

// Every table built here holds all four keys the box shows; an empty argument leaves its key
// present but empty, unlike the "missing keys" row, which leaves the keys out.
kzr::VersionStringTable table(std::uint16_t language, std::uint16_t codePage,
                              std::u16string description, std::u16string version,
                              std::u16string comments, std::u16string copyright) {
    return {language,
            codePage,
            {{u"FileDescription", std::move(description)},
             {u"FileVersion", std::move(version)},
             {u"Comments", std::move(comments)},
             {u"LegalCopyright", std::move(copyright)}}};
}

VersionBlockContents standard(std::u16string version, std::u16string comments) {
    return {{{0x0409, 0x04B0}},
            {table(0x0409, 0x04B0, u"QUARN KZR Configurator", std::move(version),
                   std::move(comments), u"\u00A9 2025 QUARN, Freiburg")}};
}

const QString copyright = QStringLiteral("\u00A9 2025 QUARN, Freiburg");

// Points the box at a file while it lives; the executable again afterwards.
class ExecutablePath {
public:
    // Each test declares this before its dialog, so it outlives the dialog and the path is reset
    // to empty only after the box is gone; the empty path then makes later tests read the running
    // executable.
    explicit ExecutablePath(const QString &path) { TAboutDialog::setExecutablePath(path); }
    ~ExecutablePath() { TAboutDialog::setExecutablePath(QString()); }
    ExecutablePath(const ExecutablePath &) = delete;
    ExecutablePath &operator=(const ExecutablePath &) = delete;
};

// The program's global box while it lives.
class GlobalAboutDialog {
public:
    // The Help menu action shows whatever dialog this global points at; clearing it on destruction
    // keeps later tests from reaching a dialog that no longer exists.
    explicit GlobalAboutDialog(TAboutDialog &dialog) { kzr::AboutDialog = &dialog; }
    ~GlobalAboutDialog() { kzr::AboutDialog = nullptr; }
    GlobalAboutDialog(const GlobalAboutDialog &) = delete;
    GlobalAboutDialog &operator=(const GlobalAboutDialog &) = delete;
};

QString labelText(const TAboutDialog &box, const char *name) {
    // The search reaches every descendant of the box; qFatal stops the run, so a missing label
    // cannot pass for the empty text that many rows expect.
    const QLabel *label = box.findChild<QLabel *>(QString::fromLatin1(name));
    if (label == nullptr)
        qFatal("no label %s", name);
    return label->text();
}

} // namespace

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    // A fresh fixture gives each test function its own folder and main window; cleanup destroys it
    // only after the test's local dialog has already gone out of scope.
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() { fixture.reset(); }

    void textsFromTheBlock_data();
    void textsFromTheBlock();
    void showingTwiceReadsTheBlockAgain();
    void withoutAPathTheBoxReadsItsOwnExecutable();
    void theBuiltProgramCarriesItsTexts();
    void formAsStored();
    void longTextsPushTheColumnsApart();
    void helpAboutShowsTheBoxModallyUntilOk();

private:
    std::unique_ptr<WindowFixture> fixture;
};

void AboutBoxTest::textsFromTheBlock_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file at the path
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("legal");

    const QString title = QStringLiteral("QUARN KZR Configurator");
    // "1, 2, 3, 4" shows as "1.2.3 / 4": the first three numbers are joined by points and the last
    // goes after the slash; the date keeps only the comments' text before the first blank.
    QTest::addRow("commas and blanks in the version")
        << elfWith(standard(u"1, 2, 3, 4", u"2025-05-14 Linux x86_64, GNU 12.2.0")) << title
        << "1.2.3 / 4"
        << "2025-05-14" << copyright;
    QTest::addRow("points in the version")
        << elfWith(standard(u"1.2.3.4", u"2025-05-14 Linux")) << title << "1.2.3 / 4"
        << "2025-05-14" << copyright;
    // With a single number there is nothing to split, so that number fills both the part before
    // the slash and the part after it.
    QTest::addRow("version without a point shows twice")
        << elfWith(standard(u"7", u"2025-05-14")) << title << "7 / 7"
        << "2025-05-14" << copyright;
    QTest::addRow("comments without a blank shown whole")
        << elfWith(standard(u"1, 0, 0, 7", u"14.05.2025")) << title << "1.0.0 / 7"
        << "14.05.2025" << copyright;
    // The date is the text before the first blank even when that text is empty, so a leading blank
    // leaves the date label empty.
    QTest::addRow("comments starting with a blank")
        << elfWith(standard(u"1, 0, 0, 7", u" 2025-05-14")) << title << "1.0.0 / 7"
        << "" << copyright;

    // Inserting the second pair in front makes it the first translation; its table then supplies
    // every text, even though it comes after the English table in the block.
    VersionBlockContents several = standard(u"1, 0, 0, 7", u"2025-05-14 x");
    several.translations.insert(several.translations.begin(), {0x0407, 0x04E4});
    several.tables.push_back(table(0x0407, 0x04E4, u"QUARN KZR Konfigurator", u"2, 0, 0, 1",
                                   u"2025-06-01 y", u"\u00A9 QUARN"));
    QTest::addRow("several pairs: the first counts")
        << elfWith(several) << "QUARN KZR Konfigurator"
        << "2.0.0 / 1"
        << "2025-06-01" << QStringLiteral("\u00A9 QUARN");

    // The first pair has no matching table: the box does not fall back to the second pair, and
    // every text stays empty.
    VersionBlockContents firstWithoutTable = standard(u"1, 0, 0, 7", u"2025-05-14 x");
    firstWithoutTable.translations.insert(firstWithoutTable.translations.begin(), {0x0407, 0x04E4});
    QTest::addRow("first pair without a string table") << elfWith(firstWithoutTable) << ""
                                                       << " / "
                                                       << ""
                                                       << "";

    // Only the description exists, so the title shows it while the version reduces to the bare
    // separator.
    QTest::addRow("missing keys") << elfWith({{{0x0409, 0x04B0}},
                                              {{0x0409, 0x04B0, {{u"FileDescription", u"Only"}}}}})
                                  << "Only"
                                  << " / "
                                  << ""
                                  << "";

    // The tables are still in the block but no pair points at them, so nothing is shown.
    VersionBlockContents noPairs = standard(u"1, 0, 0, 7", u"2025-05-14 x");
    noPairs.translations.clear();
    QTest::addRow("no language and code page") << elfWith(noPairs) << ""
                                               << " / "
                                               << ""
                                               << "";

    // A sound ELF file that simply lacks the version section.
    kzr::test::ElfImage withoutSection(true, false);
    withoutSection.addSection(".text", {std::byte{0xC3}});
    const std::vector<std::byte> plain = withoutSection.build();
    QTest::addRow("file without a block")
        << QByteArray(reinterpret_cast<const char *>(plain.data()),
                      static_cast<qsizetype>(plain.size()))
        << ""
        << " / "
        << ""
        << "";

    std::vector<std::byte> lying = kzr::writeVersionBlock(standard(u"1, 0, 0, 7", u"x"));
    lying[20] = std::byte{0xF0}; // the first table's size reaches past the block
    QTest::addRow("block whose sizes lie") << elfWithBlock(lying) << ""
                                           << " / "
                                           << ""
                                           << "";

    // Cutting the last ten bytes leaves a file that no longer holds everything its headers
    // describe; the box shows empty texts rather than partial ones.
    const QByteArray whole = elfWith(standard(u"1, 0, 0, 7", u"2025-05-14 x"));
    QTest::addRow("truncated file") << whole.left(whole.size() - 10) << ""
                                    << " / "
                                    << ""
                                    << "";
    QTest::addRow("no ELF file") << QByteArray("#!/bin/sh\necho hello\n") << ""
                                 << " / "
                                 << ""
                                 << "";
    QTest::addRow("no file") << QByteArray() << ""
                             << " / "
                             << ""
                             << "";
}

void AboutBoxTest::textsFromTheBlock() {
    QFETCH(QByteArray, file);
    QFETCH(QString, title);
    QFETCH(QString, version);
    QFETCH(QString, date);
    QFETCH(QString, legal);

    // The path is set even when the row has no file, so the box is pointed at a path where nothing
    // exists.
    const QString path = fixture->folder.file(QStringLiteral("kzr-configurator"));
    if (!file.isEmpty())
        fixture->folder.write(QStringLiteral("kzr-configurator"), file);
    const ExecutablePath source(path);

    // Showing the box is what reads the block, so the labels are checked straight after show().
    TAboutDialog box(&fixture->window());
    box.show();
    QCOMPARE(labelText(box, "lblTitle"), title);
    QCOMPARE(labelText(box, "lblVersion"), version);
    QCOMPARE(labelText(box, "lblDate"), date);
    QCOMPARE(labelText(box, "lblCopyright"), legal);

    // The same read fills the global versionInfo; the version label is its major part and its rest
    // joined by " / ".
    QCOMPARE(kzr::versionInfo.exePath, path);
    QCOMPARE(kzr::versionInfo.fileDescription, title);
    QCOMPARE(kzr::versionInfo.versionMajor + QStringLiteral(" / ") + kzr::versionInfo.versionRest,
             version);
    QCOMPARE(kzr::versionInfo.comments, date);
    QCOMPARE(kzr::versionInfo.legalCopyright, legal);
}

void AboutBoxTest::showingTwiceReadsTheBlockAgain() {
    const QString name = QStringLiteral("kzr-configurator");
    fixture->folder.write(name, elfWith(standard(u"1, 0, 0, 7", u"2025-05-14 first")));
    const ExecutablePath source(fixture->folder.file(name));
    TAboutDialog box(&fixture->window());

    box.show();
    QCOMPARE(labelText(box, "lblVersion"), QStringLiteral("1.0.0 / 7"));
    QCOMPARE(labelText(box, "lblDate"), QStringLiteral("2025-05-14"));
    // Closing before the file is rewritten lets the next show() read the block again instead of
    // keeping the old texts.
    box.close();

    fixture->folder.write(name, elfWith(standard(u"1, 0, 1, 0", u"2025-07-30 second")));
    box.show();
    QCOMPARE(labelText(box, "lblVersion"), QStringLiteral("1.0.1 / 0"));
    QCOMPARE(labelText(box, "lblDate"), QStringLiteral("2025-07-30"));
    QCOMPARE(kzr::versionInfo.versionRest, QStringLiteral("0"));
    box.close();

    // Once the file is removed, the third show must clear the texts from the second read instead
    // of leaving them on screen.
    fixture->folder.remove(name);
    box.show();
    QCOMPARE(labelText(box, "lblVersion"), QStringLiteral(" / "));
    QCOMPARE(labelText(box, "lblTitle"), QString());
}

void AboutBoxTest::withoutAPathTheBoxReadsItsOwnExecutable() {
    // This test program carries no version block: the texts stay empty.
    TAboutDialog box(&fixture->window());
    box.show();
    // Without an ExecutablePath the box reads the path Qt reports for the running test program.
    QCOMPARE(kzr::versionInfo.exePath, QCoreApplication::applicationFilePath());
    QCOMPARE(labelText(box, "lblTitle"), QString());
    QCOMPARE(labelText(box, "lblVersion"), QStringLiteral(" / "));
}

void AboutBoxTest::theBuiltProgramCarriesItsTexts() {
    const ExecutablePath source(kzr::test::buildDir() + QStringLiteral("/kzr-configurator"));
    fixture->window().show();
    TAboutDialog box(&fixture->window());
    box.show();

    // FileVersion holds the project's version as four numbers.
    QStringList numbers = QStringLiteral(KZR_PROJECT_VERSION).split(QLatin1Char('.'));
    // Pads the version to four numbers, e.g. "1.2" becomes 1, 2, 0, 0; the last "0" goes after the
    // slash and the label reads "1.2.0 / 0".
    while (numbers.size() < 4)
        numbers << QStringLiteral("0");
    const QString rest = numbers.takeLast();
    QCOMPARE(labelText(box, "lblTitle"), QStringLiteral("QUARN KZR Configurator"));
    QCOMPARE(labelText(box, "lblVersion"), numbers.join(QLatin1Char('.')) + " / " + rest);
    // The date label must be exactly a four-digit year, month and day separated by hyphens; on
    // failure the message shows what the label held.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"))
                 .match(labelText(box, "lblDate"))
                 .hasMatch(),
             qPrintable(labelText(box, "lblDate")));
    QCOMPARE(labelText(box, "lblCopyright"), QStringLiteral("\u00A9 2025 QUARN"));

    // The saved screenshot must have the box's own size, which shows that the box itself was
    // captured.
    const QString shot = kzr::test::saveScreenshot(box, QStringLiteral("about"));
    QVERIFY2(QImage(shot).size() == box.size(), qPrintable(shot));
}

void AboutBoxTest::formAsStored() {
    fixture->folder.write(QStringLiteral("exe"), elfWith(standard(u"1, 0, 0, 7", u"2025-05-14")));
    const ExecutablePath source(fixture->folder.file(QStringLiteral("exe")));
    fixture->window().show();
    TAboutDialog box(&fixture->window());
    box.show();

    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QVERIFY(box.width() >= 348 && box.height() >= 118);
    QVERIFY(box.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(box.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!(box.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(box.windowFlags() & Qt::WindowMinimizeButtonHint));
    // The window icon has to offer a 48 by 48 image.
    QVERIFY(box.windowIcon().availableSizes().contains(QSize(48, 48)));

    QCOMPARE(labelText(box, "Label2"), QStringLiteral("Version"));
    QCOMPARE(labelText(box, "Label5"), QStringLiteral("Erstellt"));
    // These labels only need some text; their content is not checked.
    for (const char *address : {"Label1", "Label3", "Label4"})
        QVERIFY2(!labelText(box, address).isEmpty(), address);
    const auto *ok = box.findChild<QPushButton *>(QStringLiteral("btnOK"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    // OK holds the focus as soon as the box is shown, so pressing Enter closes it.
    QCOMPARE(box.focusWidget(), ok);

    // The logo fills its frame proportionally, and its background lets the window through.
    const auto *logo = box.findChild<QLabel *>(QStringLiteral("ImageLogo"));
    QVERIFY(logo);
    const QPixmap picture = logo->pixmap();
    QVERIFY(!picture.isNull());
    // deviceIndependentSize removes the device pixel ratio, so the 149 by 29 frame bound holds on
    // high-density screens; half a pixel of slack allows for rounding, and one side fills the
    // frame while the other may fall short to keep the aspect ratio.
    const QSizeF shown = picture.deviceIndependentSize();
    QVERIFY(shown.width() <= 149.5 && shown.height() <= 29.5);
    QVERIFY(qAbs(shown.width() - 149) < 1 || qAbs(shown.height() - 29) < 1);
    const QImage image = picture.toImage();
    // The bottom-left corner must be transparent, and at least one of two inner points opaque, so
    // the logo is neither a filled rectangle nor blank.
    QCOMPARE(qAlpha(image.pixel(0, image.height() - 1)), 0);
    QVERIFY(qAlpha(image.pixel(image.width() / 2, image.height() / 3)) > 0 ||
            qAlpha(image.pixel(image.width() / 10, image.height() / 2)) > 0);

    // Placed at the centre of the main window.
    const QPoint offset = box.frameGeometry().center() - fixture->window().frameGeometry().center();
    // Allows two pixels in all, for rounding when the two window sizes differ by an odd number.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

void AboutBoxTest::longTextsPushTheColumnsApart() {
    fixture->folder.write(
        QStringLiteral("exe"),
        elfWith({{{0x0409, 0x04B0}},
                 {table(0x0409, 0x04B0, u"QUARN KZR Configurator for every sensor family",
                        u"10, 20, 300, 4000", u"2025-05-14", u"\u00A9 2025 QUARN and partners")}}));
    const ExecutablePath source(fixture->folder.file(QStringLiteral("exe")));
    TAboutDialog box(&fixture->window());
    box.show();

    // Every text shown whole, nothing overlapping, everything inside the box.
    for (const QLabel *label : box.findChildren<QLabel *>())
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
    // Every child must lie within the box and no two children may intersect.
    const QList<QWidget *> controls = box.findChildren<QWidget *>();
    for (const QWidget *a : controls) {
        QVERIFY2(box.rect().contains(a->geometry()), qPrintable(a->objectName()));
        for (const QWidget *b : controls)
            if (a != b)
                QVERIFY2(!a->geometry().intersects(b->geometry()),
                         qPrintable(a->objectName() + " overlaps " + b->objectName()));
    }
    // The screenshot is only kept for inspection; nothing here checks it.
    kzr::test::saveScreenshot(box, QStringLiteral("about-long-texts"));
}

void AboutBoxTest::helpAboutShowsTheBoxModallyUntilOk() {
    fixture->folder.write(QStringLiteral("exe"), elfWith(standard(u"1, 0, 0, 7", u"2025-05-14")));
    const ExecutablePath source(fixture->folder.file(QStringLiteral("exe")));
    fixture->window().show();
    TAboutDialog box(&fixture->window());
    const GlobalAboutDialog global(box);

    // The poll runs inside the modal loop that the menu action enters; it waits until the box is
    // visible, stops itself so that OK is clicked only once, and records modality and title while
    // the box is still up.
    bool wasModal = false;
    QString titleWhileShown;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, &box, [&] {
        if (!box.isVisible())
            return;
        poll.stop();
        wasModal = box.isModal() && QApplication::activeModalWidget() == &box;
        titleWhileShown = labelText(box, "lblTitle");
        QTest::mouseClick(box.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    // Should OK fail to close the box, this ends the modal loop so the test can report it.
    bool rescued = false;
    // If OK does not close the box within ten seconds, this ends the loop; rescued then records
    // that the box was still visible.
    QTimer::singleShot(10000, &box, [&] {
        rescued = box.isVisible();
        box.done(QDialog::Rejected);
    });
    poll.start();

    // The checks below depend on trigger() returning only after the modal box has closed; if the
    // box were shown without a modal loop, the poll would not yet have fired and wasModal would
    // stay false.
    fixture->window().findChild<QAction *>(QStringLiteral("Help2"))->trigger();

    // A rescue means clicking OK did not close the box.
    QVERIFY(!rescued);
    QVERIFY(wasModal);
    QCOMPARE(titleWhileShown, QStringLiteral("QUARN KZR Configurator"));
    QVERIFY(!box.isVisible());
}

// Creates the QApplication and runs each private slot, with init() before and cleanup() after
// every test function.
QTEST_MAIN(AboutBoxTest)
#include "AboutBoxTest.moc"
