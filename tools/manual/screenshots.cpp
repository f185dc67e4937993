// Build tool: photographs the real main window for the operating manuals.
//
//   kzr-screenshots WORKDIR OUTDIR
//
// Builds the window offscreen, as the program does, in a temporary working folder that holds
// copies of WORKDIR's config/ and lang/ (the build tree's working folder), so the build tree's
// settings are never touched. For each language, chosen through the window's own menu items
// "English" and "Deutsch", it shows each card through the navigation tree and saves the window
// as OUTDIR/window_<card>_<language>.png. Message boxes and file dialogs never open: their texts
// go to stderr and every dialog counts as cancelled.

#include "app/ModelObjects.h"
#include "gui/FileDialog.h"
#include "gui/MessageBoxes.h"
#include "gui/MessagePump.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <exception>

namespace {

struct Card {
    const char *treeItem; // the text of its entry in the navigation tree
    const char *fileName; // the part of the screenshot's name
};

constexpr Card cards[] = {
    {"Basic", "basic"},
    {"FW Update", "fwupdate"},
    {"Error Log", "errorlog"},
};

struct Language {
    const char *menuItem; // the object name of its item in the menu "Language"
    const char *code;
};

constexpr Language languages[] = {
    {"English1", "en"},
    {"German1", "de"},
};

void printLine(const QString &line) {
    std::fprintf(stderr, "kzr-screenshots: %s\n", line.toLocal8Bit().constData());
}

// Copies a folder with everything in it; a folder that does not exist copies nothing.
bool copyFolder(const QString &from, const QString &to) {
    if (!QFileInfo(from).isDir())
        return true;
    QDir target;
    if (!target.mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString copy = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        const bool done = it.fileInfo().isDir() ? target.mkpath(copy) : QFile::copy(path, copy);
        if (!done)
            return false;
    }
    return true;
}

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

bool showCard(kzr::TKZRConfiguratorFrame &window, const Card &card) {
    auto *tree = window.findChild<QTreeWidget *>(QStringLiteral("TabTreeView"));
    if (tree == nullptr)
        return false;
    const QList<QTreeWidgetItem *> items =
        tree->findItems(QString::fromLatin1(card.treeItem), Qt::MatchExactly);
    if (items.isEmpty())
        return false;
    tree->setCurrentItem(items.front());
    window.TabTreeView_OnClick();
    settle();
    return true;
}

bool chooseLanguage(kzr::TKZRConfiguratorFrame &window, const Language &language) {
    auto *item = window.findChild<QAction *>(QString::fromLatin1(language.menuItem));
    if (item == nullptr || !item->isEnabled())
        return false;
    item->trigger();
    settle();
    return true;
}

int photograph(const QString &outDir) {
    kzr::installMessagePump();
    kzr::ModelObjects model;
    kzr::ViewControllerGlobals globals;
    kzr::TKZRConfiguratorFrame window;
    kzr::KZRConfiguratorFrame = &window;
    window.show();
    settle();

    int failures = 0;
    for (const Language &language : languages) {
        if (!chooseLanguage(window, language))
            printLine(QStringLiteral("warning: no menu item %1; the window keeps its language")
                          .arg(QLatin1String(language.menuItem)));
        for (const Card &card : cards) {
            if (!showCard(window, card)) {
                printLine(QStringLiteral("no tree entry \"%1\"").arg(QLatin1String(card.treeItem)));
                ++failures;
                continue;
            }
            const QString path =
                QStringLiteral("%1/window_%2_%3.png")
                    .arg(outDir, QLatin1String(card.fileName), QLatin1String(language.code));
            if (!window.grab().save(path)) {
                printLine(QStringLiteral("cannot write %1").arg(path));
                ++failures;
            }
        }
    }
    kzr::KZRConfiguratorFrame = nullptr;
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Twice the pixels of the stored form, so that the printed screenshots stay sharp.
    qputenv("QT_SCALE_FACTOR", "2");
    QTemporaryDir runtimeDir; // Qt wants a private runtime folder; build machines often have none
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    QApplication app(argc, argv);

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: kzr-screenshots WORKDIR OUTDIR\n");
        return 2;
    }
    const QString source = QFileInfo(arguments.at(1)).absoluteFilePath();
    const QString outDir = QFileInfo(arguments.at(2)).absoluteFilePath();
    if (!QDir().mkpath(outDir)) {
        printLine(QStringLiteral("cannot make %1").arg(outDir));
        return 1;
    }

    QTemporaryDir workDir;
    if (!workDir.isValid() ||
        !copyFolder(source + QStringLiteral("/config"),
                    workDir.filePath(QStringLiteral("config"))) ||
        !copyFolder(source + QStringLiteral("/lang"), workDir.filePath(QStringLiteral("lang"))) ||
        !QDir::setCurrent(workDir.path())) {
        printLine(QStringLiteral("cannot prepare a working folder from %1").arg(source));
        return 1;
    }

    kzr::setMessageBoxHandler([](QWidget *, kzr::MessageKind, const QString &text) {
        printLine(QStringLiteral("message box: ") +
                  QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    });
    kzr::FileDialog::setHandler([](const kzr::FileDialog &) { return std::optional<QString>(); });

    try {
        return photograph(outDir);
    } catch (const std::exception &error) {
        printLine(QString::fromUtf8(error.what()));
        return 1;
    }
}
