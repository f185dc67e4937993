#include "GuiTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QtTest>

#include <filesystem>
#include <system_error>

namespace kzr::test {

namespace {

// A plain copy: QFile::copy syncs every file to disk, which a loaded machine makes wait.
void copyFolder(const QString &from, const QString &to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        std::error_code failed;
        const QString target = to + QLatin1Char('/') + it.fileName();
        std::filesystem::copy_file(QFile::encodeName(it.filePath()).constData(),
                                   QFile::encodeName(target).constData(), failed);
        if (failed)
            qFatal("cannot copy %s: %s", qPrintable(it.filePath()), failed.message().c_str());
    }
}

} // namespace

QString buildDir() {
    return QStringLiteral(KZR_BUILD_DIR);
}

WorkFolder::WorkFolder(Contents contents) : previous(QDir::currentPath()) {
    if (!dir.isValid())
        qFatal("no temporary folder");
    if (contents.config)
        copyFolder(buildDir() + QStringLiteral("/config"), dir.filePath(QStringLiteral("config")));
    if (contents.lang)
        copyFolder(buildDir() + QStringLiteral("/lang"), dir.filePath(QStringLiteral("lang")));
    QDir::setCurrent(dir.path());
}

WorkFolder::~WorkFolder() {
    QDir::setCurrent(previous);
}

void WorkFolder::write(const QString &name, const QByteArray &bytes) const {
    const QString path = file(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray WorkFolder::read(const QString &name) const {
    QFile in(file(name));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

bool WorkFolder::exists(const QString &name) const {
    return QFileInfo::exists(file(name));
}

void WorkFolder::remove(const QString &name) const {
    QFileInfo info(file(name));
    if (info.isDir())
        QDir(info.filePath()).removeRecursively();
    else
        QFile::remove(info.filePath());
}

MessageBoxRecorder::MessageBoxRecorder()
    : previous(setMessageBoxHandler([this](QWidget *, MessageKind kind, const QString &text) {
          texts << text;
          kinds << kind;
      })) {}

MessageBoxRecorder::~MessageBoxRecorder() {
    setMessageBoxHandler(std::move(previous));
}

FileDialogAnswers::FileDialogAnswers()
    : previous(FileDialog::setHandler([this](const FileDialog &dialog) {
          filtersAsked << dialog.filter();
          modesAsked << dialog.mode();
          std::optional<QString> chosen;
          if (!answers.empty()) {
              if (answers.front().first)
                  chosen = answers.front().second;
              answers.pop_front();
          }
          return chosen;
      })) {}

FileDialogAnswers::~FileDialogAnswers() {
    FileDialog::setHandler(std::move(previous));
}

WindowTiming quickWindowTiming() {
    WindowTiming quick;
    quick.pollInterval = std::chrono::milliseconds(10);
    quick.rebootPause = std::chrono::milliseconds(0);
    return quick;
}

ModelTiming quickModelTiming() {
    ModelTiming quick;
    quick.access.bootloaderStartMs = 0;
    quick.access.erasePollMs = 10;
    quick.access.nodeIdCommandDelayMs = 0;
    quick.access.uidReadDelayMs = 0;
    quick.access.nodeIdSettleMs = 0;
    // A reboot that is not confirmed waits out all eleven reads; a confirmation still has
    // 550 ms in all to come in.
    quick.access.rebootReplyWaitMs = 50;
    quick.updateFailurePause = std::chrono::milliseconds(0);
    quick.updateLeavePause = std::chrono::milliseconds(0);
    return quick;
}

WindowFixture::WindowFixture(WorkFolder::Contents contents)
    : folder(contents), model(std::make_unique<ModelObjects>()),
      globals(std::make_unique<ViewControllerGlobals>()) {}

WindowFixture::~WindowFixture() {
    frame.reset();
    globals.reset();
    model.reset();
}

TKZRConfiguratorFrame &WindowFixture::window() {
    if (!frame) {
        frame = std::make_unique<TKZRConfiguratorFrame>(timing);
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get()))
            qWarning("the window was not exposed");
    }
    return *frame;
}

QString saveScreenshot(QWidget &widget, const QString &name) {
    const QString folder = buildDir() + QStringLiteral("/tests/gui/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    // The fastest compression: the screenshots are for looking at, many tests take them.
    widget.grab().save(path, "PNG", 80);
    return path;
}

} // namespace kzr::test
