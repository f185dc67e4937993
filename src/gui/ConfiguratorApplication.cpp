/*
 * Runs the program under a Qt application object that keeps exceptions out of Qt's event loop:
 * notify() catches whatever an event handler throws and shows its text in an exception box, and
 * run() does the same for start-up and the loop itself. run() builds the model, the window unit's
 * globals, the main window and the about box on its stack. Two small guards point the global
 * window and about-box pointers at them for exactly as long as they live. Because the guards are
 * declared after what they point to, they are destroyed first.
 */
#include "gui/ConfiguratorApplication.h"

#include "app/ModelObjects.h"
#include "gui/AboutForm.h"
#include "gui/MessageBoxes.h"
#include "gui/MessagePump.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"
#include "platform/Diagnostics.h"

#include <exception>

namespace kzr {

namespace {

// The text of the exception being handled; empty for one that is no std::exception.
QString currentExceptionText() {
    // A bare rethrow is valid only while an exception is being handled, so this helper may only be
    // called from inside a catch block.
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return {};
    }
}

// Clears the global window pointer when the window goes.
class MainWindowPointer {
public:
    explicit MainWindowPointer(TKZRConfiguratorFrame &window) { KZRConfiguratorFrame = &window; }
    ~MainWindowPointer() { KZRConfiguratorFrame = nullptr; }
    MainWindowPointer(const MainWindowPointer &) = delete;
    MainWindowPointer &operator=(const MainWindowPointer &) = delete;
};

// Clears the global about-box pointer when the box goes.
class AboutDialogPointer {
public:
    explicit AboutDialogPointer(TAboutDialog &dialog) { AboutDialog = &dialog; }
    ~AboutDialogPointer() { AboutDialog = nullptr; }
    AboutDialogPointer(const AboutDialogPointer &) = delete;
    AboutDialogPointer &operator=(const AboutDialogPointer &) = delete;
};

} // namespace

ConfiguratorApplication::ConfiguratorApplication(int &argc, char **argv)
    : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("KZR Configurator"));
}

bool ConfiguratorApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString text = currentExceptionText();
        // A box that itself fails while showing must not start another one.
        static bool showing = false;
        if (showing) {
            Diagnostics::err("unhandled exception: ", text.toStdString());
            return false;
        }
        // The flag is cleared again whether or not the box succeeded, because the inner catch
        // swallows its failure.
        showing = true;
        try {
            showExceptionBox(text);
        } catch (...) {
            Diagnostics::err("unhandled exception: ", text.toStdString());
        }
        showing = false;
        // Reporting the event as not handled lets the event loop go on.
        return false;
    }
}

int ConfiguratorApplication::run() {
    installMessagePump();
    try {
        ModelObjects model;
        ViewControllerGlobals globals;
        TKZRConfiguratorFrame window;
        // Declared after the window, so the pointer is cleared before the window is destroyed.
        MainWindowPointer mainWindow(window);
        TAboutDialog about(&window);
        AboutDialogPointer aboutDialog(about);
        window.show();
        exec();
    } catch (...) {
        // By now the try block's objects have been destroyed in reverse order, so the box has no
        // parent window.
        showExceptionBox(currentExceptionText());
    }
    return 0;
}

} // namespace kzr
