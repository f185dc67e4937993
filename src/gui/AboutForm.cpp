#include "gui/AboutForm.h"

#include "platform/VersionBlock.h"

#include "ui_AboutForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QShowEvent>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The logo and the icon are compiled into the GUI library; a static library needs its resources
// named once so that the linker keeps them.
static void initAboutResources() {
    Q_INIT_RESOURCE(about);
}

namespace kzr {

VersionInfo versionInfo;
TAboutDialog *AboutDialog = nullptr;

namespace {

QString executablePathOverride;

// The stored form's client area, and where its right-hand column (logo, legal notice, address)
// and the value column (version, date) begin.
constexpr int clientWidth = 348;
constexpr int clientHeight = 118;
constexpr int rightColumnX = 189;
constexpr int valueColumnX = 76;
constexpr int columnGap = 8;
constexpr int rightMargin = 10;
constexpr int bottomMargin = 4;

// Pixels of the logo this close to the colour of its bottom-left corner are its background and
// let the window show through (a JPEG has no transparency of its own).
constexpr int backgroundTolerance = 24;

std::filesystem::path toFilePath(const QString &path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString textOf(const VersionValue &value) {
    // The length counts the terminating NUL; a text never runs past its first NUL.
    const std::u16string_view units(static_cast<const char16_t *>(value.data), value.length);
    return QString::fromUtf16(units.data(),
                              static_cast<qsizetype>(std::min(units.find(u'\0'), units.size())));
}

// The part before (before = true) or after the last "." of a version; all of it without a ".".
QString versionPart(const QString &version, bool before) {
    const qsizetype dot = version.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return version;
    return before ? version.left(dot) : version.mid(dot + 1);
}

QPixmap transparentLogo(const QImage &jpeg) {
    QImage image = jpeg.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    const QRgb background = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            if (std::abs(qRed(pixel) - qRed(background)) <= backgroundTolerance &&
                std::abs(qGreen(pixel) - qGreen(background)) <= backgroundTolerance &&
                std::abs(qBlue(pixel) - qBlue(background)) <= backgroundTolerance)
                line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

TAboutDialog::TAboutDialog(QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::TAboutDialog>()) {
    initAboutResources();
    ui->setupUi(this);
    // A fixed box with a system menu and a close box only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(clientWidth, clientHeight);
    showLogo();
    connect(ui->btnOK, &QPushButton::clicked, this, &TAboutDialog::btnOKClick);
}

TAboutDialog::~TAboutDialog() = default;

void TAboutDialog::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Only a showing by the program, not the window system's restoring of a shown box.
    if (event->spontaneous())
        return;
    FormShow();
    centreOnOwner();
    ui->btnOK->setFocus();
}

void TAboutDialog::FormShow() {
    const QString exePath = executablePathOverride.isEmpty()
                                ? QCoreApplication::applicationFilePath()
                                : executablePathOverride;
    readVersionInfo(exePath);
    ui->lblTitle->setText(versionInfo.fileDescription);
    ui->lblVersion->setText(versionInfo.versionMajor + QStringLiteral(" / ") +
                            versionInfo.versionRest);
    ui->lblDate->setText(versionInfo.comments);
    ui->lblCopyright->setText(versionInfo.legalCopyright);
    arrangeControls();
}

void TAboutDialog::btnOKClick() {
    close();
}

void TAboutDialog::readVersionInfo(const QString &exePath) {
    versionInfo.exePath = exePath;
    versionInfo.fileDescription = queryVersionString(exePath, QStringLiteral("FileDescription"));
    versionInfo.versionMajor =
        versionPart(queryVersionString(exePath, QStringLiteral("FileVersion")), true);
    versionInfo.versionRest =
        versionPart(queryVersionString(exePath, QStringLiteral("FileVersion")), false);
    versionInfo.comments = queryVersionString(exePath, QStringLiteral("Comments"));
    versionInfo.legalCopyright = queryVersionString(exePath, QStringLiteral("LegalCopyright"));
}

QString TAboutDialog::queryVersionString(const QString &exePath, const QString &key) {
    QString value;
    const std::filesystem::path file = toFilePath(exePath);
    if (const std::uint32_t size = fileVersionInfoSize(file); size != 0) {
        std::vector<std::byte> block(size);
        if (fileVersionInfo(file, block)) {
            const std::optional<VersionValue> pairs =
                queryVersionValue(block, u"\\VarFileInfo\\Translation");
            const std::uint32_t length = pairs ? pairs->length : 0;
            if (length >= 4) {
                // Only the first pair is used: language and code page as eight hex digits.
                std::uint16_t words[2];
                std::memcpy(words, pairs->data, sizeof words);
                const std::uint32_t pair = std::uint32_t{words[0]} * 65536u + words[1];
                const QString translation =
                    QStringLiteral("%1").arg(pair, 8, 16, QLatin1Char('0')).toUpper();
                const QString path =
                    QStringLiteral("\\StringFileInfo\\") + translation + QLatin1Char('\\') + key;
                if (const std::optional<VersionValue> text =
                        queryVersionValue(block, path.toStdU16String()))
                    value = textOf(*text);
            }
        }
    }

    if (key == QLatin1String("Comments")) {
        const qsizetype blank = value.indexOf(QLatin1Char(' '));
        if (blank >= 0)
            value.truncate(blank);
    } else if (key == QLatin1String("FileVersion")) {
        value.replace(QLatin1Char(','), QLatin1Char('.'));
        value.remove(QLatin1Char(' '));
    }
    return value;
}

QString TAboutDialog::setExecutablePath(QString path) {
    QString previous = std::move(executablePathOverride);
    executablePathOverride = std::move(path);
    return previous;
}

void TAboutDialog::arrangeControls() {
    for (QLabel *label : {ui->lblTitle, ui->Label2, ui->lblVersion, ui->Label5, ui->lblDate,
                          ui->lblCopyright, ui->Label1, ui->Label3, ui->Label4})
        label->adjustSize();

    const int valueX = std::max(
        valueColumnX,
        std::max(ui->Label2->geometry().right(), ui->Label5->geometry().right()) + 1 + columnGap);
    ui->lblVersion->move(valueX, ui->lblVersion->y());
    ui->lblDate->move(valueX, ui->lblDate->y());

    int leftRight = 0;
    for (const QWidget *widget :
         std::initializer_list<QWidget *>{ui->lblTitle, ui->lblVersion, ui->lblDate, ui->btnOK})
        leftRight = std::max(leftRight, widget->geometry().right() + 1);
    const int rightX = std::max(rightColumnX, leftRight + columnGap);

    int width = clientWidth;
    int height = clientHeight;
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->ImageLogo, ui->lblCopyright,
                                                            ui->Label1, ui->Label3, ui->Label4}) {
        widget->move(rightX, widget->y());
        width = std::max(width, widget->geometry().right() + 1 + rightMargin);
    }
    for (const QWidget *widget : findChildren<QWidget *>())
        height = std::max(height, widget->geometry().bottom() + 1 + bottomMargin);
    if (size() != QSize(width, height) || minimumSize() != maximumSize())
        setFixedSize(width, height);
}

void TAboutDialog::centreOnOwner() {
    const QWidget *owner = parentWidget();
    if (!owner)
        return;
    const QRect area = owner->window()->frameGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void TAboutDialog::showLogo() {
    // Stretched proportionally into the stored frame, sharp on high-density screens.
    const QPixmap logo = transparentLogo(QImage(QStringLiteral(":/about/logo.jpg")));
    if (logo.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    QPixmap scaled =
        logo.scaled(ui->ImageLogo->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    ui->ImageLogo->setPixmap(scaled);
}

} // namespace kzr
