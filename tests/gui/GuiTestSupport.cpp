/*
 * Helpers shared by the GUI tests: a work folder under the build directory whose settings send
 * every port to a path that is no device, shortened window and model timings, a fixture that
 * builds the main window on first use, and a screenshot saver. The work folder notes
 * ComPortResolver's system lookup count when it is built and fails the running test if the count
 * changed by the time it is destroyed.
 */
#include "GuiTestSupport.h"

#include "PortMapping.h"
#include "platform/ComPortResolver.h"

#include <QDir>
#include <QPixmap>
#include <QtTest>

namespace kzr::test {

QString buildDir() {
    // KZR_BUILD_DIR is fixed when the file is compiled.
    return QStringLiteral(KZR_BUILD_DIR);
}

WorkFolder::WorkFolder(Contents contents)
    : windowdriver::WorkFolder(buildDir(), contents),
      systemLookupsBefore(ComPortResolver::systemLookups()) {
    // Without a usable folder no test can run, so the whole process stops.
    if (!failure().isEmpty())
        qFatal("%s", qPrintable(failure()));
    const QString settings = QStringLiteral("config/settings.ini");
    // Only a folder with config holds settings.ini to rewrite.
    if (contents.config)
        write(settings,
              QByteArray::fromStdString(mapEveryPort(read(settings).toStdString(), nowhere())));
}

WorkFolder::~WorkFolder() {
    if (ComPortResolver::systemLookups() != systemLookupsBefore)
        QTest::qFail("a COM number without a [ports] entry went to the machine's serial devices",
                     __FILE__, __LINE__);
}

std::string WorkFolder::nowhere() const {
    // The path of "no-device" inside the work folder, which every port mapping is pointed at.
    return file(QStringLiteral("no-device")).toStdString();
}

void WorkFolder::write(const QString &name, const QByteArray &bytes) const {
    if (!windowdriver::WorkFolder::write(name, bytes))
        qFatal("cannot write %s", qPrintable(file(name)));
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
    quick.access.probeListenMs = 100;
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
    // Resetting by hand fixes the teardown order (frame, then globals, then model), whatever order
    // the members are declared in.
    frame.reset();
    globals.reset();
    model.reset();
}

TKZRConfiguratorFrame &WindowFixture::window() {
    // Built on first call, so a test can change timing before the window exists.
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
