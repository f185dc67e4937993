#pragma once

#include "app/ModelObjects.h"
#include "gui/FileDialog.h"
#include "gui/MessageBoxes.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"
#include "windowdriver/FileDialogAnswers.h"
#include "windowdriver/MessageBoxRecorder.h"
#include "windowdriver/WorkFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kzr::test {

// The driver's working folder with the build's config/ and lang/ copied in (each can be left
// out); a folder that cannot be made, filled or written stops the test program. The copied
// settings map every COM number the port scan tries to a path where no device is. The test
// fails when, while the folder lived, a COM number went to the machine's own serial devices
// (a test that writes settings of its own keeps that true).
class WorkFolder : public windowdriver::WorkFolder {
public:
    WorkFolder() : WorkFolder(Contents{}) {}
    explicit WorkFolder(Contents contents);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    void write(const QString &name, const QByteArray &bytes) const;
    // The path, in the folder, that the COM numbers without the bus lead to.
    std::string nowhere() const;

private:
    std::uint64_t systemLookupsBefore;
};

using windowdriver::FileDialogAnswers;
using windowdriver::MessageBoxRecorder;

// Short waits for the tests that do not test them: the window polls its workers every 10 ms and
// does not pause after a reboot; the protocol and the update make no pause of their own, look
// for the end of a chip erase every 10 ms and do not delay the answers to 1, 13 and 12 (the
// simulated sensor answers at once). A reboot reads for its confirmation eleven times 50 ms,
// which a reboot that fails waits out in full. A node probe listens 100 ms after its last
// request. The receive pass and the bootloader's reply wait stay: their replies must come in on
// a loaded machine (an answer to a node probe comes within the pass after its first request).
WindowTiming quickWindowTiming();
ModelTiming quickModelTiming();

// The main window in a working folder of its own, with fresh model objects and window-unit
// globals, message boxes and file dialogs answered by the test.
class WindowFixture {
public:
    explicit WindowFixture(WorkFolder::Contents contents = {});
    ~WindowFixture();

    // The window is made on demand, so that a test can prepare the working folder (and the
    // window's waits) first.
    TKZRConfiguratorFrame &window();

    template <typename T> T *control(const char *name) {
        T *found = window().findChild<T *>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no control %s of the expected kind", name);
        return found;
    }

    WorkFolder folder;
    WindowTiming timing; // the tool's own unless a test sets shorter ones
    MessageBoxRecorder boxes;
    FileDialogAnswers dialogs;

private:
    std::unique_ptr<ModelObjects> model;
    std::unique_ptr<ViewControllerGlobals> globals;
    std::unique_ptr<TKZRConfiguratorFrame> frame;
};

// Saves a PNG of the widget as <name>.png in the build's screenshot folder; returns its path.
QString saveScreenshot(QWidget &widget, const QString &name);

// The folders of the build that the tests read.
QString buildDir();

} // namespace kzr::test
