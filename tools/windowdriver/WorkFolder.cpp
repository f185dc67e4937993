/*
 * Makes a fresh temporary folder, copies config and lang into it with std::filesystem and makes it
 * the process's current folder, restoring on destruction the folder that was current at
 * construction. The first step that fails leaves its reason in failed, and the later steps are
 * skipped. Names given to the file helpers are resolved inside the temporary folder.
 */
#include "windowdriver/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace kzr::windowdriver {

namespace {

// A plain copy with everything below: QFile::copy syncs every file to disk, which a loaded
// machine makes wait. Empty on success, else what failed.
QString copyFolder(const QString &from, const QString &to) {
    namespace fs = std::filesystem;
    std::error_code failed;
    // The target is made even when the source is missing, so a missing sub-folder leaves an empty
    // one rather than a failure.
    fs::create_directories(QFile::encodeName(to).constData(), failed);
    if (!failed && QFileInfo(from).isDir())
        fs::copy(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, failed);
    if (failed)
        return QStringLiteral("cannot copy %1 to %2: %3")
            .arg(from, to, QString::fromStdString(failed.message()));
    return {};
}

} // namespace

// previous is read before anything here can change the current folder.
WorkFolder::WorkFolder(const QString &source, Contents contents) : previous(QDir::currentPath()) {
    if (!dir.isValid()) {
        failed = QStringLiteral("no temporary folder: ") + dir.errorString();
        return;
    }
    if (contents.config)
        failed = copyFolder(source + QStringLiteral("/config"), file(QStringLiteral("config")));
    if (failed.isEmpty() && contents.lang)
        failed = copyFolder(source + QStringLiteral("/lang"), file(QStringLiteral("lang")));
    // Switched only after the copies asked for have succeeded.
    if (failed.isEmpty() && !QDir::setCurrent(dir.path()))
        failed = QStringLiteral("cannot work in ") + dir.path();
}

WorkFolder::~WorkFolder() {
    QDir::setCurrent(previous);
}

bool WorkFolder::write(const QString &name, const QByteArray &bytes) const {
    const QString path = file(name);
    // A failed mkpath shows up as a failed open below.
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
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

} // namespace kzr::windowdriver
