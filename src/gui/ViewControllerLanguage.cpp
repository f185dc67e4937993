// Settings, translations and the manual: the stored language, the translation files, the 24
// translated texts and the names that assistive technology reads, the language menu and the menu
// item "Manual".

#include "gui/ViewController.h"

#include "gui/DocumentOpener.h"
#include "gui/TextConversion.h"
#include "platform/Diagnostics.h"
#include "platform/FileRead.h"
#include "platform/SettingsFile.h"
#include "platform/TextParsing.h"

#include "ui_ViewController.h"

namespace kzr {

namespace {

constexpr const char *settingsSection = "lastSession"; // SimpleIni finds it as "lastsession"
constexpr const char *languageKey = "language";
constexpr const char *germanTranslation = "lang/de_DE.po";
constexpr const char *englishTranslation = "lang/en.po";
const QString manualName = QStringLiteral("/doc/Operating Manual QUARN KZR Configurator_");

// The part of a line from `from` on, without its double quotes.
std::string unquoted(const std::string &line, std::size_t from) {
    std::string text;
    if (from < line.size())
        text.reserve(line.size() - from);
    for (std::size_t i = from; i < line.size(); ++i)
        if (line[i] != '"')
            text += line[i];
    return text;
}

} // namespace

void TKZRConfiguratorFrame::applyStoredLanguage() {
    SettingsFile settings;
    if (!settings.load()) {
        // First start: the file is made with English; no translation is loaded and the texts
        // stay as stored. A file that is there but cannot be read is left as it is.
        ui->English1->setChecked(true);
        settings.store(settingsSection, languageKey, "en");
        return;
    }
    // A file without the section or the key is taken as a language other than "de" and "en".
    *currentLanguage = settings.value(settingsSection, languageKey).value_or(std::string());
    if (*currentLanguage == "de") {
        loadTranslation(germanTranslation);
        ui->German1->setChecked(true);
    } else if (*currentLanguage == "en") {
        loadTranslation(englishTranslation);
        ui->English1->setChecked(true);
    }
    translateUi();
}

void TKZRConfiguratorFrame::loadTranslation(const std::string &path) {
    const auto text = readFileText(path);
    if (!text) {
        Diagnostics::err("Failed to open translation file.");
        return;
    }
    // Only single-line entries count: "msgid " and "msgstr " at the start of a line, the text
    // from the character after the opening quote on, every double quote removed and backslash
    // escapes left as they are. "msgid " or "msgstr " with nothing after it: an empty key or
    // text. Continuation, plural and comment lines are passed over.
    static const std::string msgid = "msgid ";
    static const std::string msgstr = "msgstr ";
    std::string key;
    for (std::string line : splitLines(*text)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(msgid)) {
            key = unquoted(line, msgid.size() + 1);
        } else if (line.starts_with(msgstr)) {
            (*translations)[key] = unquoted(line, msgstr.size() + 1);
            key.clear();
        }
    }
}

QString TKZRConfiguratorFrame::translate(const std::string &key) {
    const auto found = translations->find(key);
    return fromStdString(found != translations->end() ? found->second : key);
}

void TKZRConfiguratorFrame::translateUi() {
    ui->File1->setTitle(translate("File"));
    ui->Help1->setTitle(translate("Help"));
    ui->File2->setText(translate("Close"));
    ui->Help2->setText(translate("About"));
    ui->PortLabel->setText(translate("Port:"));
    ui->NodeIdLabel->setText(translate("Node ID:"));
    ui->NodeIdGroupBox->setTitle(translate("Node ID"));
    ui->NodeIDCurrentValueLabel->setText(translate("Current Value:"));
    ui->ChangeNodeIdBtn->setText(translate("Set"));
    ui->UIDLabel->setText(translate("UID:"));
    ui->FWVersionLabel->setText(translate("FW Version:"));
    ui->ItemNumberLabel->setText(translate("Item Number:"));
    ui->SerialNumberLabel->setText(translate("Serial Number:"));
    ui->FWLoadBtn->setText(translate("Open"));
    ui->FWMethodLabel->setText(translate("Method:"));
    ui->FWUpdateBtn->setText(translate("Update"));
    ui->FWForceCheckbox->setText(translate("Force"));
    ui->ErrorLogLoadBtn->setText(translate("Open"));
    ui->ErrorLogReadBtn->setText(translate("Read"));
    ui->ErrorLogSaveBtn->setText(translate("Save"));
    QTreeWidgetItem *columns = ui->ErrorOutput->headerItem();
    columns->setText(0, translate("Timestamp"));
    columns->setText(1, translate("Error Number"));
    columns->setText(2, translate("Error"));
    columns->setText(3, translate("Value"));
    // Then the names of the controls that no label names, and what tells the two Open buttons
    // apart. The form holds the English keys, shown until a language is applied.
    ui->TabTreeView->setAccessibleName(translate("Navigation"));
    ui->FWUpdateOutput->setAccessibleName(translate("Update output"));
    ui->FWUpdateProgressBar->setAccessibleName(translate("Update progress"));
    ui->ErrorOutput->setAccessibleName(translate("Error log entries"));
    ui->FWLoadBtn->setAccessibleDescription(translate("Open firmware file"));
    ui->ErrorLogLoadBtn->setAccessibleDescription(translate("Open error-log file"));
    fixWindowSize();
}

void TKZRConfiguratorFrame::chooseLanguage(const char *code, const char *translationFile) {
    SettingsFile settings;
    settings.load(); // a file that does not load starts empty (and is written only if missing)
    settings.store(settingsSection, languageKey, code);
    if (translationFile == nullptr)
        return;
    *currentLanguage = settings.value(settingsSection, languageKey).value_or(std::string());
    loadTranslation(translationFile);
    translateUi();
}

void TKZRConfiguratorFrame::ChangeLanguage_DE() {
    chooseLanguage("de", germanTranslation);
}

void TKZRConfiguratorFrame::ChangeLanguage_EN() {
    chooseLanguage("en", englishTranslation);
}

void TKZRConfiguratorFrame::ChangeLanguage_CN() {
    chooseLanguage("cn", nullptr);
}

void TKZRConfiguratorFrame::ChangeLanguage_JP() {
    chooseLanguage("jp", nullptr);
}

void TKZRConfiguratorFrame::Manual1Click() {
    QString language;
    for (const char c : *currentLanguage)
        language += QChar(static_cast<unsigned char>(c)).toUpper();
    if (!openDocument(*appDirectory + manualName + language + QStringLiteral(".pdf")))
        openDocument(*appDirectory + manualName + QStringLiteral("EN.pdf"));
}

} // namespace kzr
