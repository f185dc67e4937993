#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QShowEvent;

namespace Ui {
class TAboutDialog;
}

namespace kzr {

// The texts of the about box as read from the executable's version block at its last showing.
// QString holds UTF-16, as the block does: the texts go from the block to the labels without a
// conversion.
struct VersionInfo {
    QString fileDescription; // "FileDescription": the program's title
    QString exePath;         // the executable whose block was read last
    QString versionMajor;    // the converted "FileVersion" up to its last "."
    QString versionRest;     // the converted "FileVersion" after its last "."
    QString comments;        // "Comments" up to its first blank: the build date
    QString legalCopyright;  // "LegalCopyright"
};

// The process-wide record, built with the about box's unit and refilled by every showing; only
// the box reads it.
extern VersionInfo versionInfo;

// The about box, built from AboutForm.ui (object names are the controls' names): title,
// version, build date and legal notice from the executable's version block, read anew each time
// the box is shown, beside the maker's logo and address and an OK button. A fixed box, centred
// on the window that owns it.
class TAboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit TAboutDialog(QWidget *owner = nullptr);
    ~TAboutDialog() override;
    TAboutDialog(const TAboutDialog &) = delete;
    TAboutDialog &operator=(const TAboutDialog &) = delete;

    // Show handler: reads the version block and fills the four labels.
    void FormShow();
    // Closes the box; shown modally, that ends its modal display.
    void btnOKClick();

    // Fills versionInfo from the version block of the file at the path.
    static void readVersionInfo(const QString &exePath);
    // One string value of the file's version block, read through the block's first language
    // and code page; empty when there is none. "Comments" is cut at its first blank;
    // "FileVersion" has its commas turned into points and its blanks removed.
    static QString queryVersionString(const QString &exePath, const QString &key);

    // The file whose version block FormShow reads: the application's executable, or the path
    // given here (tests point the box at fixture files). An empty path restores the executable.
    // Returns the previous path.
    static QString setExecutablePath(QString path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Labels size themselves to their texts; the columns move apart where a text needs the room
    // and the box grows with them, so that nothing overlaps in any font.
    void arrangeControls();
    void centreOnOwner();
    void showLogo();

    std::unique_ptr<Ui::TAboutDialog> ui;
};

// The program's about box while it exists (set by the program, not by the constructor).
extern TAboutDialog *AboutDialog;

} // namespace kzr
