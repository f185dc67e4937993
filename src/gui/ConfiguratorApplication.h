#pragma once

#include <QApplication>

namespace kzr {

// The program's application object. An exception that a handler lets out is caught where Qt
// delivers the event, shown in a message box with its text, and the event loop goes on (Qt
// cannot pass an exception through its event loop).
class ConfiguratorApplication : public QApplication {
    Q_OBJECT

public:
    ConfiguratorApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The program after its application object: the model's objects in their start-up order,
    // the window unit's globals, the main window, the about box (owned by the main window), the
    // event loop; then everything destroyed in the reverse order. An exception that leaves
    // start-up or the event loop is shown in a message box with its text. Always 0.
    int run();
};

} // namespace kzr
