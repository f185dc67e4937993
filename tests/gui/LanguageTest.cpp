// The stored language, the translation files, the language menu and the manual.

#include "GuiTestSupport.h"

#include "gui/DocumentOpener.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <iostream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using kzr::test::WindowFixture;

namespace {

// Tests how the window chooses its language. At start it reads the language from the settings INI
// file. A menu choice rewrites only that value. Translation .po files are parsed into the shared
// translations map, lookups fall back to their keys, and the Manual item builds the PDF paths it
// tries. Every test slot gets a new WindowFixture from init, dropped in cleanup. Tests write or
// remove files before their first fixture->window() call, and the window then reflects those
// files. Helpers below read the translatable texts as one ordered list, capture std::cerr, and
// replace the document opener while they live.
const QString settingsPath = QStringLiteral("config/settings.ini");

// Builds a full settings file so tests can check that a language change touches only the language
// value. The [device] and [ports] sections and the "; COMn" comment line must come back byte for
// byte. For example, after choosing English on settingsWith("de"), the file must equal
// settingsWith("en"), which differs only in "de" versus "en". The value is written as
// "language=xx" without blanks, unlike the "language = xx" form the window writes into a new file.
QByteArray settingsWith(const QByteArray &language) {
    return "[device]\naccesscode = 0x4B5A5201\n\n[lastSession]\nlanguage=" + language +
           "\n\n[ports]\n; COMn = device path\nCOM1 = /dev/null\n";
}

// The texts that translateUi sets, by target, in its order.
QStringList translatedTexts(kzr::TKZRConfiguratorFrame &window) {
    // Menus and group boxes show their caption through title(), other controls through the "text"
    // property, so the accessor is picked by type. The found object is used without a null check,
    // so every listed name must exist in the window.
    auto text = [&](const char *name) {
        QObject *object = window.findChild<QObject *>(QString::fromLatin1(name));
        if (auto *menu = qobject_cast<QMenu *>(object))
            return menu->title();
        if (auto *group = qobject_cast<QGroupBox *>(object))
            return group->title();
        return object->property("text").toString();
    };
    // The order matches storedTexts, keyTexts and germanTexts index for index. Index 4 is
    // PortLabel and index 18 is ErrorLogReadBtn, which
    // germanThenEnglishKeepsGermanTextsEnglishLacks replaces by position.
    QStringList texts;
    for (const char *name : {"File1",
                             "Help1",
                             "File2",
                             "Help2",
                             "PortLabel",
                             "NodeIdLabel",
                             "NodeIdGroupBox",
                             "NodeIDCurrentValueLabel",
                             "ChangeNodeIdBtn",
                             "UIDLabel",
                             "FWVersionLabel",
                             "ItemNumberLabel",
                             "SerialNumberLabel",
                             "FWLoadBtn",
                             "FWMethodLabel",
                             "FWUpdateBtn",
                             "FWForceCheckbox",
                             "ErrorLogLoadBtn",
                             "ErrorLogReadBtn",
                             "ErrorLogSaveBtn"})
        texts << text(name);
    // The four error-list column captions follow the 20 controls, giving 24 texts, the length of
    // each expected list below.
    const QTreeWidgetItem *columns =
        window.findChild<QTreeWidget *>(QStringLiteral("ErrorOutput"))->headerItem();
    for (int i = 0; i < 4; ++i)
        texts << columns->text(i);
    return texts;
}

// The captions the form holds before any translation. They differ from keyTexts in "Port"/"Port:",
// "Node ID"/"Node ID:" and the lower-case "number" in two labels. A match with this list therefore
// shows the translated texts were never applied, while a match with keyTexts shows they were
// applied with no entry found.
const QStringList storedTexts{
    "File",           "Help",           "Close",     "About",        "Port",        "Node ID",
    "Node ID",        "Current Value:", "Set",       "UID:",         "FW Version:", "Item number:",
    "Serial number:", "Open",           "Method:",   "Update",       "Force",       "Open",
    "Read",           "Save",           "Timestamp", "Error Number", "Error",       "Value"};

// The keys the window looks up. A lookup that finds no entry returns its key, so these are the
// texts shown when no translation file entry matches.
const QStringList keyTexts{
    "File",           "Help",           "Close",     "About",        "Port:",       "Node ID:",
    "Node ID",        "Current Value:", "Set",       "UID:",         "FW Version:", "Item Number:",
    "Serial Number:", "Open",           "Method:",   "Update",       "Force",       "Open",
    "Read",           "Save",           "Timestamp", "Error Number", "Error",       "Value"};

// The texts the German translation file gives, in the same order as the keys.
const QStringList germanTexts{"Datei",          "Hilfe",        "Beenden",     "Info",
                              "Schnittstelle:", "Knoten-ID:",   "Knoten-ID",   "Aktueller Wert:",
                              "Übernehmen",     "UID:",         "FW-Version:", "Artikelnummer:",
                              "Seriennummer:",  "Öffnen",       "Methode:",    "Aktualisieren",
                              "Erzwingen",      "Öffnen",       "Auslesen",    "Speichern",
                              "Zeitstempel",    "Fehlernummer", "Fehler",      "Wert"};

// The shipped English is the keys themselves: one English, whether chosen or not.
const QStringList &englishTexts = keyTexts;

// Returns the object name of the first checked language action, or an empty string when none is
// checked. Tests expect the empty string for stored codes such as "cn", "jp" or "DE", which check
// no item.
QString checkedLanguage(WindowFixture &fixture) {
    for (const char *name : {"German1", "English1", "Chinese1", "Japanese1"})
        if (fixture.control<QAction>(name)->isChecked())
            return QString::fromLatin1(name);
    return QString();
}

// Takes what the code writes to std::cerr while it lives.
class CerrCapture {
public:
    // captured is declared before previous, so it is constructed first and its buffer already
    // exists when cerr is pointed at it. The old buffer is kept for the destructor.
    CerrCapture() : previous(std::cerr.rdbuf(captured.rdbuf())) {}
    // Puts the saved buffer back. Otherwise cerr would keep writing into the destroyed string
    // stream once the capture goes out of scope.
    ~CerrCapture() { std::cerr.rdbuf(previous); }
    // Not copyable, so only one object restores the saved buffer.
    CerrCapture(const CerrCapture &) = delete;
    CerrCapture &operator=(const CerrCapture &) = delete;
    // Returns everything written to cerr since construction.
    std::string text() const { return captured.str(); }

private:
    std::ostringstream captured;
    std::streambuf *previous;
};

// Answers the manual's opening: records each path and opens only the ones listed.
class DocumentOpenRecorder {
public:
    // Installs a handler that appends each requested path to tried. The handler reports success
    // only when the part after the last underscore is listed in opens, so "..._DE.pdf" is tested
    // as "DE.pdf". opening is initialised before the handler is installed, and the handler
    // captures this, which is why copying is deleted. The call returns the handler it replaces,
    // and that handler is kept in previous.
    explicit DocumentOpenRecorder(QStringList opens = {})
        : opening(std::move(opens)), previous(kzr::setDocumentOpenHandler([this](const QString &p) {
              tried << p;
              return opening.contains(p.section(QLatin1Char('_'), -1));
          })) {}
    // Puts the replaced handler back, so later tests get the opener that was there before.
    ~DocumentOpenRecorder() { kzr::setDocumentOpenHandler(std::move(previous)); }
    DocumentOpenRecorder(const DocumentOpenRecorder &) = delete;
    DocumentOpenRecorder &operator=(const DocumentOpenRecorder &) = delete;

    // The paths the window asked to open, in request order.
    QStringList tried;

private:
    QStringList opening; // the endings after the last underscore that open: "DE.pdf"
    kzr::DocumentOpenHandler previous;
};

// The path the window is expected to request: the application directory, the fixed document name
// under doc, then the given ending. For example, manualPath(".pdf") is the form expected on a
// first start, when no language code is stored yet.
QString manualPath(const QString &ending) {
    return QCoreApplication::applicationDirPath() +
           QStringLiteral("/doc/Operating Manual QUARN KZR Configurator_") + ending;
}

} // namespace

// Qt Test runs each private slot as a test and calls init before and cleanup after every test
// function and every data row, so no row sees another row's window or files.
class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() { fixture.reset(); }

    void firstStartWithoutSettingsFile();
    void firstStartWithoutConfigFolder();
    void startWithStoredLanguage_data();
    void startWithStoredLanguage();
    void startWithEnglishWhoseFileLacksAKeyShowsTheKey();
    void germanThenEnglishKeepsGermanTextsEnglishLacks();
    void chooseLanguageFromTheMenu_data();
    void chooseLanguageFromTheMenu();
    void choosingEnglishKeepsTheTextsOfTheShippedSettings();
    void chineseIsStoredOnly();
    void choosingGermanWithoutSettingsFileCreatesIt();
    void emptyMsgstrSetsEmptyText();
    void translationFileThatDoesNotOpen();
    void poReader_data();
    void poReader();
    void translateFallsBackToTheKey();
    void settingsThatCannotBeReadAreNeverOverwritten();
    void readOnlySettingsKeepTheirText();
    void settingsWithBinaryBytesAreKept();
    void sharedSettingsKeepTheirOwnerGroupAndMode();
    void manual_data();
    void manual();
    void manualOpenerTreatsAMissingFileAsFailed();

private:
    std::unique_ptr<WindowFixture> fixture;
};

// With no settings file, building the window writes a two-line file naming en and checks English.
// No translation is loaded: the texts stay the stored captions, currentLanguage and translations
// stay empty, and no message box is shown.
void LanguageTest::firstStartWithoutSettingsFile() {
    fixture->folder.remove(settingsPath);
    auto &window = fixture->window();
    QCOMPARE(fixture->folder.read(settingsPath), QByteArray("[lastSession]\nlanguage = en\n"));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("English1"));
    QCOMPARE(translatedTexts(window), storedTexts);
    QVERIFY(kzr::currentLanguage->empty());
    QVERIFY(kzr::translations->empty());
    QVERIFY(fixture->boxes.texts.isEmpty());
}

// The fixture is rebuilt with other folder contents. The check below shows these leave out the
// config folder, so the settings file cannot be created.
void LanguageTest::firstStartWithoutConfigFolder() {
    // The settings file cannot even be made: the window starts all the same, English checked.
    fixture.reset();
    fixture = std::make_unique<WindowFixture>(kzr::test::WorkFolder::Contents{false, true});
    auto &window = fixture->window();
    QVERIFY(!fixture->folder.exists(QStringLiteral("config")));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("English1"));
    QCOMPARE(translatedTexts(window), storedTexts);
    QVERIFY(fixture->boxes.texts.isEmpty());
}

// checked is the expected checked action, where "" means none. language is what currentLanguage
// must hold afterwards. Only "de" and "en" check an item and load texts. Other codes, including
// upper-case "DE", are kept as read but show the keys. Section and key names match without regard
// to case, as the "[LASTSESSION]" row shows. A missing section or key, an empty file or non-INI
// bytes leave the language empty.
void LanguageTest::startWithStoredLanguage_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("language");

    QTest::addRow("de") << settingsWith("de") << "German1" << germanTexts << QByteArray("de");
    QTest::addRow("en") << settingsWith("en") << "English1" << englishTexts << QByteArray("en");
    QTest::addRow("cn") << settingsWith("cn") << "" << keyTexts << QByteArray("cn");
    QTest::addRow("jp") << settingsWith("jp") << "" << keyTexts << QByteArray("jp");
    QTest::addRow("upper case DE") << settingsWith("DE") << "" << keyTexts << QByteArray("DE");
    QTest::addRow("names in other case") << QByteArray("[LASTSESSION]\nLANGUAGE = de\n")
                                         << "German1" << germanTexts << QByteArray("de");
    QTest::addRow("without the section")
        << QByteArray("[device]\naccesscode = 0x4B5A5201\n") << "" << keyTexts << QByteArray();
    QTest::addRow("without the key")
        << QByteArray("[lastSession]\nother = 1\n") << "" << keyTexts << QByteArray();
    QTest::addRow("empty file") << QByteArray() << "" << keyTexts << QByteArray();
    QTest::addRow("no INI text") << QByteArray("this is no settings file\n\x01\x02\xff\n") << ""
                                 << keyTexts << QByteArray();
}

// Each row writes its settings before the window is built, so the window starts from them.
void LanguageTest::startWithStoredLanguage() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, checked);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, language);

    fixture->folder.write(settingsPath, settings);
    auto &window = fixture->window();
    QCOMPARE(checkedLanguage(*fixture), checked);
    QCOMPARE(translatedTexts(window), texts);
    QCOMPARE(QByteArray::fromStdString(*kzr::currentLanguage), language);
    // A file that loads is only read at start.
    QCOMPARE(fixture->folder.read(settingsPath), settings);
    QVERIFY(fixture->boxes.texts.isEmpty());
}

// The test replaces en.po with a single entry. "Item Number:" takes its translation, while "Port:"
// has no entry and shows its key, not the stored caption "Port".
void LanguageTest::startWithEnglishWhoseFileLacksAKeyShowsTheKey() {
    fixture->folder.write(settingsPath, settingsWith("en"));
    fixture->folder.write(QStringLiteral("lang/en.po"),
                          "msgid \"Item Number:\"\nmsgstr \"Article:\"\n");
    auto &window = fixture->window();
    QCOMPARE(fixture->control<QLabel>("PortLabel")->text(), QStringLiteral("Port:"));
    QCOMPARE(fixture->control<QLabel>("ItemNumberLabel")->text(), QStringLiteral("Article:"));
    // The cast only marks window as used; it is built above so that the file is read.
    static_cast<void>(window);
}

// An English file with just two entries. After switching from German, only the texts those entries
// cover change; every other text keeps its German wording instead of turning back into its key.
// The settings file still changes only its language value.
void LanguageTest::germanThenEnglishKeepsGermanTextsEnglishLacks() {
    fixture->folder.write(settingsPath, settingsWith("de"));
    fixture->folder.write(QStringLiteral("lang/en.po"), "msgid \"Read\"\nmsgstr \"Read\"\n"
                                                        "msgid \"Port:\"\nmsgstr \"Port:\"\n");
    auto &window = fixture->window();
    QCOMPARE(translatedTexts(window), germanTexts);

    fixture->control<QAction>("English1")->trigger();

    // Positions 4 and 18 are PortLabel and ErrorLogReadBtn in translatedTexts order.
    QStringList expected = germanTexts;
    expected[4] = QStringLiteral("Port:");
    expected[18] = QStringLiteral("Read");
    QCOMPARE(translatedTexts(window), expected);
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("English1"));
    QCOMPARE(*kzr::currentLanguage, std::string("en"));
    // Only the value changed; [device], [ports] and the comment stay.
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("en"));
}

// "cn to en" starts with no item checked and the keys shown. "de to de" chooses the already
// checked language and must leave texts and file as they were.
void LanguageTest::chooseLanguageFromTheMenu_data() {
    QTest::addColumn<QByteArray>("startLanguage");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("stored");

    QTest::addRow("en to de") << QByteArray("en") << "German1" << germanTexts << QByteArray("de");
    // The shipped en.po has every key, so nothing German stays.
    QTest::addRow("de to en") << QByteArray("de") << "English1" << englishTexts << QByteArray("en");
    QTest::addRow("cn to en") << QByteArray("cn") << "English1" << englishTexts << QByteArray("en");
    QTest::addRow("de to de") << QByteArray("de") << "German1" << germanTexts << QByteArray("de");
}

// trigger() fires the action as a menu click would. The action name is passed to control() as
// Latin-1 bytes.
void LanguageTest::chooseLanguageFromTheMenu() {
    QFETCH(QByteArray, startLanguage);
    QFETCH(QString, item);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, stored);

    fixture->folder.write(settingsPath, settingsWith(startLanguage));
    auto &window = fixture->window();
    fixture->control<QAction>(item.toLatin1().constData())->trigger();
    QCOMPARE(translatedTexts(window), texts);
    QCOMPARE(checkedLanguage(*fixture), item);
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith(stored));
    QCOMPARE(QByteArray::fromStdString(*kzr::currentLanguage), stored);
}

// The shipped file names no language, yet the keys are shown, unlike the stored captions of a
// start with no settings file at all. Choosing English then changes nothing visible.
void LanguageTest::choosingEnglishKeepsTheTextsOfTheShippedSettings() {
    // The shipped settings file names no language: the window shows the English keys.
    QVERIFY(!fixture->folder.read(settingsPath).contains("lastSession"));
    auto &window = fixture->window();
    QCOMPARE(translatedTexts(window), keyTexts);
    fixture->control<QAction>("English1")->trigger();
    QCOMPARE(translatedTexts(window), keyTexts);
}

// Calling the Chinese and Japanese slots directly only rewrites the stored code. currentLanguage
// and the texts stay German, so these codes take effect only at the next start, where they show
// the keys.
void LanguageTest::chineseIsStoredOnly() {
    fixture->folder.write(settingsPath, settingsWith("de"));
    auto &window = fixture->window();
    // Disabled in the menu: choosing it does nothing there.
    fixture->control<QAction>("Chinese1")->trigger();
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("de"));

    // A direct call goes past the disabled menu item.
    window.ChangeLanguage_CN();
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("cn"));
    QCOMPARE(*kzr::currentLanguage, std::string("de"));
    QCOMPARE(translatedTexts(window), germanTexts);

    window.ChangeLanguage_JP();
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("jp"));
    QCOMPARE(*kzr::currentLanguage, std::string("de"));
}

// The settings file is removed after the window is built, so the menu choice itself must create
// it, in the minimal two-line form.
void LanguageTest::choosingGermanWithoutSettingsFileCreatesIt() {
    auto &window = fixture->window();
    fixture->folder.remove(settingsPath);
    fixture->control<QAction>("German1")->trigger();
    QCOMPARE(fixture->folder.read(settingsPath), QByteArray("[lastSession]\nlanguage = de\n"));
    QCOMPARE(translatedTexts(window), germanTexts);
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("German1"));
}

// de_DE.po is the German file this test replaces. An empty msgstr counts as a found entry, so the
// Read button gets an empty text rather than its key.
void LanguageTest::emptyMsgstrSetsEmptyText() {
    fixture->folder.write(settingsPath, settingsWith("de"));
    fixture->folder.write(QStringLiteral("lang/de_DE.po"),
                          "msgid \"Read\"\nmsgstr \"\"\nmsgid \"Save\"\nmsgstr \"Speichern\"\n");
    fixture->window();
    QCOMPARE(fixture->control<QPushButton>("ErrorLogReadBtn")->text(), QString());
    QCOMPARE(fixture->control<QPushButton>("ErrorLogSaveBtn")->text(), QStringLiteral("Speichern"));
}

// With the lang folder gone, loading writes one line to cerr and does not open a message box.
// German stays checked and the keys are shown. The capture must exist before window() because the
// message is written while the window is built.
void LanguageTest::translationFileThatDoesNotOpen() {
    fixture->folder.write(settingsPath, settingsWith("de"));
    fixture->folder.remove(QStringLiteral("lang"));
    CerrCapture cerr;
    auto &window = fixture->window();
    QCOMPARE(cerr.text(), std::string("Failed to open translation file.\n"));
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("German1"));
    QCOMPARE(translatedTexts(window), keyTexts);
    QVERIFY(fixture->boxes.texts.isEmpty());
}

// entries holds key/text pairs flattened in the map's iteration order. The rows show how the
// reader parses a file. Only lines starting exactly with "msgid " or "msgstr " count, so
// continuation, plural, comment and indented lines add nothing. A msgstr line stores its text
// under the last key and resets that key to empty. The character after the blank is skipped and
// every double quote is dropped from the rest; backslashes stay. So msgid Read" gives "ead", and
// "a\"b" gives a\b.
void LanguageTest::poReader_data() {
    QTest::addColumn<QByteArray>("po");
    QTest::addColumn<QList<QByteArray>>("entries"); // key, text, key, text, ...

    using Entries = QList<QByteArray>;
    // Minimal case: one key/text pair.
    QTest::addRow("single entry") << QByteArray("msgid \"Set\"\nmsgstr \"Setzen\"\n")
                                  << Entries{"Set", "Setzen"};
    // The header's msgid and msgstr are both empty, and its continuation line is ignored.
    QTest::addRow("header stores an empty text under the empty key")
        << QByteArray("msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n")
        << Entries{"", ""};
    QTest::addRow("continuation lines add nothing")
        << QByteArray("msgid \"Open\"\n\"ed\"\nmsgstr \"Offen\"\n\"en\"\n")
        << Entries{"Open", "Offen"};
    // Carriage returns before the line end are stripped, so CRLF files give the same entry as LF
    // files.
    QTest::addRow("carriage returns dropped")
        << QByteArray("msgid \"Set\"\r\nmsgstr \"Setzen\"\r\n") << Entries{"Set", "Setzen"};
    QTest::addRow("backslashes stay, quotes go")
        << QByteArray("msgid \"a\\\"b\"\nmsgstr \"x\\ny\"\n") << Entries{"a\\b", "x\\ny"};
    // "msgid_plural" and "msgstr[n]" lack the blank after the keyword, so they are skipped. The
    // msgid "file" alone stores nothing because no msgstr line follows it.
    QTest::addRow("plural lines passed over")
        << QByteArray("msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\n"
                      "msgstr[1] \"Dateien\"\n")
        << Entries{};
    QTest::addRow("comments passed over")
        << QByteArray("#msgid \"a\"\n# msgstr \"b\"\n#, fuzzy\n") << Entries{};
    QTest::addRow("msgid with nothing after the blank")
        << QByteArray("msgid \nmsgstr \"x\"\n") << Entries{"", "x"};
    QTest::addRow("msgstr with nothing after the blank")
        << QByteArray("msgid \"Save\"\nmsgstr \n") << Entries{"Save", ""};
    // Without the blank, "msgid" is not a key line, so the msgstr goes under the empty key.
    QTest::addRow("msgid without blank is no entry")
        << QByteArray("msgid\nmsgstr \"x\"\n") << Entries{"", "x"};
    QTest::addRow("indented msgid is no entry")
        << QByteArray("  msgid \"Read\"\nmsgstr \"x\"\n") << Entries{"", "x"};
    QTest::addRow("missing opening quotes cost the first character")
        << QByteArray("msgid Read\"\nmsgstr Lesen\n") << Entries{"ead", "esen"};
    QTest::addRow("missing closing quotes")
        << QByteArray("msgid \"Read\nmsgstr \"Lesen\n") << Entries{"Read", "Lesen"};
    QTest::addRow("later entry replaces")
        << QByteArray("msgid \"Set\"\nmsgstr \"A\"\nmsgid \"Set\"\nmsgstr \"B\"\n")
        << Entries{"Set", "B"};
    // The first msgstr resets the key, so the second one is stored under the empty key.
    QTest::addRow("msgstr after msgstr goes under the empty key")
        << QByteArray("msgid \"Set\"\nmsgstr \"A\"\nmsgstr \"B\"\n")
        << Entries{"", "B", "Set", "A"};
    QTest::addRow("no line end at the end")
        << QByteArray("msgid \"Set\"\nmsgstr \"Setzen\"") << Entries{"Set", "Setzen"};
    // The explicit length keeps the bytes after the embedded NUL that would otherwise end the
    // literal. The NUL in the key and the non-UTF-8 bytes in the text must come through unchanged.
    QTest::addRow("binary bytes kept")
        << QByteArray("msgid \"R\0d\"\nmsgstr \"\xff\xfe\x01\"\n", 24)
        << Entries{QByteArray("R\0d", 3), "\xff\xfe\x01"};
    // A line of 1 << 20, that is 1048576, characters checks that long lines are read in full.
    const QByteArray longKey(1 << 20, 'k');
    QTest::addRow("very long line") << "msgid \"" + longKey + "\"\nmsgstr \"" + longKey + "v\"\n"
                                    << Entries{longKey, longKey + "v"};
    QTest::addRow("empty file") << QByteArray() << Entries{};
}

// loadTranslation is static and fills the shared translations map that translate reads. The second
// loop checks that translate returns QString::fromUtf8 of each stored text, whatever bytes it
// holds.
void LanguageTest::poReader() {
    QFETCH(QByteArray, po);
    QFETCH(QList<QByteArray>, entries);

    fixture->folder.write(QStringLiteral("lang/test.po"), po);
    kzr::TKZRConfiguratorFrame::loadTranslation("lang/test.po");
    QList<QByteArray> found;
    for (const auto &[key, text] : *kzr::translations)
        found << QByteArray::fromStdString(key) << QByteArray::fromStdString(text);
    QCOMPARE(found, entries);
    // Whatever the bytes, the texts reach the window.
    for (const auto &[key, text] : *kzr::translations)
        QCOMPARE(kzr::TKZRConfiguratorFrame::translate(key), QString::fromUtf8(text));
}

// The shared map is written directly. An empty text is returned as found rather than replaced by
// the key. Lookup is case-sensitive, so "open" misses the "Open" entry and returns itself.
void LanguageTest::translateFallsBackToTheKey() {
    (*kzr::translations)["Read"] = "";
    (*kzr::translations)["Open"] = "Öffnen";
    QCOMPARE(kzr::TKZRConfiguratorFrame::translate("Read"), QString());
    QCOMPARE(kzr::TKZRConfiguratorFrame::translate("Open"), QStringLiteral("Öffnen"));
    QCOMPARE(kzr::TKZRConfiguratorFrame::translate("Save"), QStringLiteral("Save"));
    QCOMPARE(kzr::TKZRConfiguratorFrame::translate("open"), QStringLiteral("open"));
}

// The folder at the settings path does not load, so English is checked but the stored captions
// stay. Choosing German still translates the window, while the folder and its file stay untouched.
void LanguageTest::settingsThatCannotBeReadAreNeverOverwritten() {
    // A folder where the file should be: it does not load, and is neither replaced at start
    // nor by a language choice.
    fixture->folder.remove(settingsPath);
    fixture->folder.write(settingsPath + QStringLiteral("/keep"), "x");
    auto &window = fixture->window();
    QCOMPARE(checkedLanguage(*fixture), QStringLiteral("English1"));
    QCOMPARE(translatedTexts(window), storedTexts);
    fixture->control<QAction>("German1")->trigger();
    QCOMPARE(translatedTexts(window), germanTexts);
    QCOMPARE(fixture->folder.read(settingsPath + QStringLiteral("/keep")), QByteArray("x"));
}

// The settings file is made read-only for its owner. Choosing German changes the texts and
// currentLanguage, while the file keeps "en". The last statement gives write permission back.
void LanguageTest::readOnlySettingsKeepTheirText() {
    fixture->folder.write(settingsPath, settingsWith("en"));
    QFile::setPermissions(fixture->folder.file(settingsPath), QFileDevice::ReadOwner);
    auto &window = fixture->window();
    fixture->control<QAction>("German1")->trigger();
    QCOMPARE(translatedTexts(window), germanTexts);
    QCOMPARE(*kzr::currentLanguage, std::string("de"));
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("en"));
    QFile::setPermissions(fixture->folder.file(settingsPath),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The explicit length keeps the NUL and the bytes after it. The window finds no language in this
// file, and choosing German leaves the file byte for byte as written.
void LanguageTest::settingsWithBinaryBytesAreKept() {
    const QByteArray binary("[ports]\nCOM1 = /dev/null\n\0\x01\x02[lastSession]\n", 41);
    fixture->folder.write(settingsPath, binary);
    auto &window = fixture->window();
    QCOMPARE(checkedLanguage(*fixture), QString());
    fixture->control<QAction>("German1")->trigger();
    QCOMPARE(translatedTexts(window), germanTexts);
    QCOMPARE(*kzr::currentLanguage, std::string("de"));
    QCOMPARE(fixture->folder.read(settingsPath), binary);
}

// Needs root because chown to another user is refused otherwise. After the choice the file holds
// the new value but must keep the owner 1234, group 4321 and mode 0640 given to it here.
void LanguageTest::sharedSettingsKeepTheirOwnerGroupAndMode() {
    if (::geteuid() != 0)
        QSKIP("needs root to give the settings file another owner");
    // A shared installation: the service group reads the settings, the access code among them.
    fixture->folder.write(settingsPath, settingsWith("en"));
    const QByteArray path = QFile::encodeName(fixture->folder.file(settingsPath));
    QCOMPARE(::chown(path.constData(), 1234, 4321), 0);
    QCOMPARE(::chmod(path.constData(), 0640), 0);
    auto &window = fixture->window();
    fixture->control<QAction>("German1")->trigger();
    QCOMPARE(translatedTexts(window), germanTexts);
    QCOMPARE(fixture->folder.read(settingsPath), settingsWith("de"));
    struct stat after {};
    QCOMPARE(::stat(path.constData(), &after), 0);
    QCOMPARE(after.st_uid, uid_t{1234});
    QCOMPARE(after.st_gid, gid_t{4321});
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits of
    // st_mode.
    QCOMPARE(after.st_mode & 07777, mode_t{0640});
}

// tried lists the paths the window must request, in order. German tries its own manual first and
// falls back to English. A first start has an empty code, so it asks for the "_.pdf" ending. A
// stored "cn" becomes "CN.pdf". English is tried only once, and requests stop at the first one
// that opens.
void LanguageTest::manual_data() {
    QTest::addColumn<QByteArray>("settings"); // empty: first start without a settings file
    QTest::addColumn<QStringList>("opens");
    QTest::addColumn<QStringList>("tried");

    QTest::addRow("German manual") << settingsWith("de") << QStringList{"DE.pdf", "EN.pdf"}
                                   << QStringList{manualPath("DE.pdf")};
    QTest::addRow("German missing, English instead")
        << settingsWith("de") << QStringList{"EN.pdf"}
        << QStringList{manualPath("DE.pdf"), manualPath("EN.pdf")};
    QTest::addRow("neither opens") << settingsWith("de") << QStringList{}
                                   << QStringList{manualPath("DE.pdf"), manualPath("EN.pdf")};
    QTest::addRow("first start has no language yet")
        << QByteArray() << QStringList{"EN.pdf"}
        << QStringList{manualPath(".pdf"), manualPath("EN.pdf")};
    QTest::addRow("cn stored") << settingsWith("cn") << QStringList{"EN.pdf"}
                               << QStringList{manualPath("CN.pdf"), manualPath("EN.pdf")};
    QTest::addRow("English") << settingsWith("en") << QStringList{"EN.pdf"}
                             << QStringList{manualPath("EN.pdf")};
}

// The recorder is installed after the window is built and before Manual is triggered, so it sees
// every request. appDirectory must equal the application directory without a trailing slash, so
// manualPath's "/doc/" gives one separator. No message box appears, even when neither file opens.
void LanguageTest::manual() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, opens);
    QFETCH(QStringList, tried);

    if (settings.isEmpty())
        fixture->folder.remove(settingsPath);
    else
        fixture->folder.write(settingsPath, settings);
    auto &window = fixture->window();
    QCOMPARE(*kzr::appDirectory, QCoreApplication::applicationDirPath());
    QVERIFY(!kzr::appDirectory->endsWith(QLatin1Char('/')));

    DocumentOpenRecorder opener(opens);
    fixture->control<QAction>("Manual1")->trigger();
    QCOMPARE(opener.tried, tried);
    QVERIFY(fixture->boxes.texts.isEmpty());
    static_cast<void>(window);
}

// openDocument reports failure for a path that does not exist and for a path that is a folder.
void LanguageTest::manualOpenerTreatsAMissingFileAsFailed() {
    QVERIFY(!kzr::openDocument(fixture->folder.file(QStringLiteral("doc/none.pdf"))));
    QVERIFY(!kzr::openDocument(fixture->folder.file(QStringLiteral("config"))));
}

// Builds the application object and runs every test slot.
QTEST_MAIN(LanguageTest)
#include "LanguageTest.moc"
