#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kzr::windowdriver {

// A fresh temporary folder that is the process's working folder while the object lives, with
// copies of a working folder's config/ and lang/ (each can be left out), so that the window
// never touches the settings of the folder it was copied from. A folder that could not be made
// or filled says why in failure(); the process's working folder is then left as it was.
class WorkFolder {
public:
    struct Contents {
        bool config = true;
        bool lang = true;
    };
    // source: the folder that holds config/ and lang/; a sub-folder it lacks copies nothing.
    explicit WorkFolder(const QString &source) : WorkFolder(source, Contents{}) {}
    WorkFolder(const QString &source, Contents contents);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // Empty when the folder is ready.
    const QString &failure() const { return failed; }

    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
    // Writes the file (and the folders on its way); false when it could not be written whole.
    [[nodiscard]] bool write(const QString &name, const QByteArray &bytes) const;
    // The file's bytes; empty when it does not open.
    QByteArray read(const QString &name) const;
    bool exists(const QString &name) const;
    void remove(const QString &name) const;

private:
    QTemporaryDir dir;
    QString previous;
    QString failed;
};

} // namespace kzr::windowdriver
