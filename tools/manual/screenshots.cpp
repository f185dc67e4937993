// Build tool: photographs the real main window for the operating manuals and the README.
//
//   kzr-screenshots [--scale N] [--bus BUSFILE --bundle QFU [--update]] WORKDIR OUTDIR
//
// Builds the window offscreen, as the program does, in a temporary working folder that holds
// copies of WORKDIR's config/ and lang/ (the build tree's working folder), so the build tree's
// settings are never touched. Every picture is saved as OUTDIR/window_<card>_<language>.png, in
// English and German, chosen through the window's own menu items "English" and "Deutsch".
//
// With --bus the window works as a technician's does, through its own handlers, against the
// simulated sensors of BUSFILE on a pseudo-terminal mapped to COM1: it scans the ports, chooses
// COM1, scans the node IDs and identifies the first sensor found, reads its error log, opens
// the bundle QFU and chooses its first update method. Then it photographs the cards "Basic"
// (basic), "FW Update" (fwupdate) and "Error Log" (errorlog). With --update it then runs the
// update and photographs the card "FW Update" once more (fwupdated).
//
// Without --bus, or when the simulated bus does not start or does not serve (a warning says
// why), every picture shows the window's start state with the card shown. An exception that
// reaches the window fails the tool.
//
// Message boxes never open: their texts go to stderr. File dialogs are answered by the tool. The
// window's own diagnostics and Qt's notes go to OUTDIR/kzr-screenshots.log. --scale sets the
// pixels per point of the pictures (default 2, sharp in print; 1 for the README).

#include "app/ModelObjects.h"
#include "gui/ConfiguratorApplication.h"
#include "gui/DropDownCombo.h"
#include "gui/MessageBoxes.h"
#include "gui/MessagePump.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"
#include "link/ProtocolDriver.h"
#include "platform/FileWrite.h"
#include "sim/SettingsPorts.h"
#include "sim/SimBus.h"
#include "sim/SimBusConfig.h"
#include "windowdriver/FileDialogAnswers.h"
#include "windowdriver/MessageBoxRecorder.h"
#include "windowdriver/WindowDriver.h"
#include "windowdriver/WorkFolder.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using kzr::windowdriver::Failure;
using kzr::windowdriver::WindowDriver;

struct Card {
    const char *treeItem; // the text of its entry in the navigation tree
    const char *fileName; // the part of the screenshot's name
};

constexpr Card basicCard{"Basic", "basic"};
constexpr Card updateCard{"FW Update", "fwupdate"};
constexpr Card errorLogCard{"Error Log", "errorlog"};
// The card "FW Update" after the update has run; without --update it is not taken.
constexpr Card updatedCard{"FW Update", "fwupdated"};

struct Language {
    const char *menuItem; // the object name of its item in the menu "Language"
    const char *code;
};

constexpr Language languages[] = {
    {"English1", "en"},
    {"German1", "de"},
};

// The COM number of the simulated bus, as scripts/run maps it.
constexpr unsigned busCom = 1;
// The highest COM number the port scan tries.
constexpr unsigned lastCom = 99;
// A receive pass long enough for a busy build machine, for the error-log read and the update.
// The node scan and the identification keep the window's own short pass: the scan's silent
// node IDs pass quickly, and the request that the scan has under way when the list closes does
// not hold the identification up (every exchange of the identification is tried again anyway).
constexpr std::int32_t receivePassMs = 1000;

struct Options {
    QString scale = QStringLiteral("2");
    QString busFile;
    QString bundle;
    bool update = false;
    QString workDir;
    QString outDir;
};

void printLine(const QString &line) {
    std::fprintf(stderr, "kzr-screenshots: %s\n", line.toLocal8Bit().constData());
}

void warn(const QString &line) {
    printLine(QStringLiteral("warning: ") + line);
}

// Options are read before the application object exists: the scale must be set before it.
std::optional<Options> parseOptions(int argc, char **argv) {
    Options options;
    QStringList positional;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool takesValue = arg == QLatin1String("--scale") || arg == QLatin1String("--bus") ||
                                arg == QLatin1String("--bundle");
        if (takesValue) {
            if (i + 1 >= argc)
                return std::nullopt;
            const QString value = QString::fromLocal8Bit(argv[++i]);
            if (arg == QLatin1String("--scale"))
                options.scale = value;
            else if (arg == QLatin1String("--bus"))
                options.busFile = value;
            else
                options.bundle = value;
        } else if (arg == QLatin1String("--update")) {
            options.update = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return std::nullopt;
        } else {
            positional << arg;
        }
    }
    bool scaleIsNumber = false;
    const double scale = options.scale.toDouble(&scaleIsNumber);
    if (positional.size() != 2 || !scaleIsNumber || scale < 0.5 || scale > 4 ||
        options.busFile.isEmpty() != options.bundle.isEmpty() ||
        (options.update && options.busFile.isEmpty()))
        return std::nullopt;
    options.workDir = QFileInfo(positional.at(0)).absoluteFilePath();
    options.outDir = QFileInfo(positional.at(1)).absoluteFilePath();
    if (!options.busFile.isEmpty()) {
        options.busFile = QFileInfo(options.busFile).absoluteFilePath();
        options.bundle = QFileInfo(options.bundle).absoluteFilePath();
    }
    return options;
}

// A fresh working folder with copies of the build's config/ and lang/; the process works in it
// while the object lives.
class WorkFolder : public kzr::windowdriver::WorkFolder {
public:
    explicit WorkFolder(const QString &source) : kzr::windowdriver::WorkFolder(source) {
        if (!failure().isEmpty())
            throw std::runtime_error("cannot prepare a working folder from " +
                                     source.toStdString() + ": " + failure().toStdString());
    }
};

// The scenario did not bring the window into the state the pictures are to show.
struct NotServed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exception reached the window: its handlers are broken, and the build must say so.
struct WindowFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Message boxes and file dialogs, answered by the tool while it runs; the text of every box
// goes to stderr.
class Seams {
public:
    // The boxes shown since the last look, printed; the first exception and the first other
    // message among them.
    struct Shown {
        std::optional<QString> exception;
        std::optional<QString> message;
    };
    Shown look() {
        Shown shown;
        for (; looked < boxes.texts.size(); ++looked) {
            const QString line =
                QString(boxes.texts.at(looked)).replace(QLatin1Char('\n'), QLatin1Char(' '));
            printLine(QStringLiteral("message box: ") + line);
            std::optional<QString> &kind = boxes.kinds.at(looked) == kzr::MessageKind::Exception
                                               ? shown.exception
                                               : shown.message;
            if (!kind)
                kind = line;
        }
        return shown;
    }

    kzr::windowdriver::MessageBoxRecorder boxes;
    kzr::windowdriver::FileDialogAnswers dialogs;

private:
    qsizetype looked = 0;
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The window with fresh model objects and window globals, as the program makes them.
class WindowSession {
public:
    WindowSession()
        : model(std::make_unique<kzr::ModelObjects>()),
          globals(std::make_unique<kzr::ViewControllerGlobals>()),
          frame(std::make_unique<kzr::TKZRConfiguratorFrame>()) {
        kzr::KZRConfiguratorFrame = frame.get();
        frame->show();
        settle();
    }
    ~WindowSession() {
        kzr::KZRConfiguratorFrame = nullptr;
        frame.reset();
        globals.reset();
        model.reset();
        // The driver outlives the model objects: the port goes before the bus does.
        kzr::ProtocolDriver::instance().serialPort().close();
    }
    WindowSession(const WindowSession &) = delete;
    WindowSession &operator=(const WindowSession &) = delete;

    kzr::TKZRConfiguratorFrame &window() { return *frame; }

    template <typename T> T *control(const char *name) {
        T *found = frame->findChild<T *>(QString::fromLatin1(name));
        if (found == nullptr)
            throw WindowFailed(std::string("the window has no control ") + name);
        return found;
    }

private:
    std::unique_ptr<kzr::ModelObjects> model;
    std::unique_ptr<kzr::ViewControllerGlobals> globals;
    std::unique_ptr<kzr::TKZRConfiguratorFrame> frame;
};

bool chooseLanguage(WindowSession &session, const Language &language) {
    auto *item = session.window().findChild<QAction *>(QString::fromLatin1(language.menuItem));
    if (item == nullptr || !item->isEnabled())
        return false;
    item->trigger();
    settle();
    return true;
}

// Writes the picture as PNG, whole or not at all, as every file of the tools is written.
bool savePicture(const QPixmap &picture, const QString &path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return false;
    return static_cast<bool>(
        kzr::replaceFile(QFile::encodeName(path).toStdString(),
                         std::string_view(png.constData(), static_cast<std::size_t>(png.size()))));
}

// Photographs the cards in every language; the number of pictures that could not be taken.
int photograph(WindowSession &session, WindowDriver &driver, const QString &outDir,
               std::initializer_list<Card> shown) {
    int failures = 0;
    for (const Language &language : languages) {
        if (!chooseLanguage(session, language))
            warn(QStringLiteral("no menu item %1; the window keeps its language")
                     .arg(QLatin1String(language.menuItem)));
        for (const Card &card : shown) {
            if (const Failure failed = driver.showCard(QString::fromLatin1(card.treeItem))) {
                printLine(*failed);
                ++failures;
                continue;
            }
            settle();
            const QString path =
                QStringLiteral("%1/window_%2_%3.png")
                    .arg(outDir, QLatin1String(card.fileName), QLatin1String(language.code));
            if (!savePicture(session.window().grab(), path)) {
                printLine(QStringLiteral("cannot write %1").arg(path));
                ++failures;
            }
        }
    }
    return failures;
}

// Each step checks that the window shows what it is to show; a message box means it does not.
void expectNoMessage(Seams &seams, const char *step) {
    const Seams::Shown shown = seams.look();
    if (shown.exception)
        throw WindowFailed(std::string(step) + ": " + shown.exception->toStdString());
    if (shown.message)
        throw NotServed(std::string(step) + ": " + shown.message->toStdString());
}

void expect(bool condition, const std::string &what) {
    if (!condition)
        throw NotServed(what);
}

// A step of the driver: a message box it brought says more than the step's own failure.
void expectDone(const Failure &failed, Seams &seams, const char *step) {
    expectNoMessage(seams, step);
    if (failed)
        throw NotServed(std::string(step) + ": " + failed->toStdString());
}

// The port scan, then COM1 chosen.
void choosePort(WindowDriver &driver, Seams &seams) {
    expectDone(driver.choosePort(QStringLiteral("COM%1").arg(busCom)), seams, "choosing the port");
}

// The node scan, then the first sensor it lists chosen and identified.
void identifySensor(WindowSession &session, WindowDriver &driver, Seams &seams) {
    expectDone(driver.identify(QString()), seams, "identifying the sensor");
    const QString node = session.control<QLabel>("CurrentNodeIdLabel")->text();
    const struct {
        const char *control;
        const char *what;
    } fields[] = {{"FWVersionInput", "firmware version"},
                  {"ItemNumberInput", "item number"},
                  {"SerialNumberInput", "serial number"}};
    for (const auto &field : fields)
        expect(!session.control<QLineEdit>(field.control)->text().isEmpty(),
               "node " + node.toStdString() + " was identified without its " + field.what);
}

void readErrorLog(WindowSession &session, Seams &seams) {
    session.control<QPushButton>("ErrorLogReadBtn")->click();
    expectNoMessage(seams, "reading the error log");
    expect(session.control<QTreeWidget>("ErrorOutput")->topLevelItemCount() > 0,
           "the sensor's error log has no entries");
}

// Opens the bundle through "Open" and chooses its first method.
void openBundle(WindowSession &session, WindowDriver &driver, Seams &seams, const QString &bundle) {
    expectDone(driver.openBundle(bundle), seams, "opening the bundle");
    const QStringList offered =
        WindowDriver::choosableItems(*session.control<kzr::DropDownCombo>("MethodSelectionCombo"));
    expect(!offered.isEmpty(), "the bundle offers no method");
    expectDone(driver.chooseMethod(offered.front()), seams, "choosing the method");
    expect(!driver.updateLines().isEmpty(), "choosing the method showed no version");
    expect(session.control<QPushButton>("FWUpdateBtn")->isEnabled(), "Update is not offered");
}

// Runs the update; returns when it has ended.
void runUpdate(WindowSession &session, WindowDriver &driver, Seams &seams) {
    session.control<QPushButton>("FWUpdateBtn")->click();
    expectNoMessage(seams, "updating the firmware");
    const QStringList lines = driver.updateLines();
    expect(lines.contains(QStringLiteral("upload finished")) &&
               lines.last() == QStringLiteral("Successfully rebooted"),
           "the update did not succeed: " + lines.join(QStringLiteral(" / ")).toStdString());
}

// The start state, for a build without the simulated bus.
int photographStartState(const Options &options, Seams &seams) {
    WindowSession session;
    WindowDriver driver(session.window(), seams.boxes, seams.dialogs);
    int failures =
        photograph(session, driver, options.outDir, {basicCard, updateCard, errorLogCard});
    if (options.update)
        failures += photograph(session, driver, options.outDir, {updatedCard});
    if (const Seams::Shown shown = seams.look(); shown.exception)
        throw WindowFailed(shown.exception->toStdString());
    return failures;
}

// Every COM number leads to the bus or to nothing: the port scan never opens the build
// machine's own serial devices.
void mapPorts(const WorkFolder &folder, const std::string &busDevice) {
    const QString settingsPath = folder.file(QStringLiteral("config/settings.ini"));
    QFile in(settingsPath);
    std::string text;
    if (in.open(QIODevice::ReadOnly))
        text = in.readAll().toStdString();
    in.close();
    const std::string nowhere = folder.file(QStringLiteral("no-device")).toStdString();
    for (unsigned com = 1; com <= lastCom; ++com)
        text = kzr::sim::SettingsPorts::set(text, com, com == busCom ? busDevice : nowhere);
    if (!kzr::replaceFile(settingsPath.toStdString(), std::string_view(text)))
        throw NotServed("cannot write " + settingsPath.toStdString());
}

// The window at work against the simulated bus. Throws NotServed when the bus does not start
// or the window does not reach a state to show.
int photographAtWork(const Options &options, const WorkFolder &folder, Seams &seams) {
    if (!QFileInfo(options.bundle).isFile())
        throw NotServed("no firmware bundle " + options.bundle.toStdString());
    std::unique_ptr<kzr::sim::SimBus> bus;
    try {
        const auto config = kzr::sim::SimBusConfig::load(options.busFile.toStdString());
        bus = std::make_unique<kzr::sim::SimBus>();
        config.applyTo(*bus);
    } catch (const std::exception &error) {
        throw NotServed(std::string("the simulated bus did not start: ") + error.what());
    }
    // The line's pacing would only stretch the build: the pictures are the same but for the
    // seconds of the update's time line.
    bus->setBaud(0);
    mapPorts(folder, bus->slavePath());

    QElapsedTimer clock;
    clock.start();
    int failures = 0;
    QString summary;
    {
        WindowSession session;
        WindowDriver driver(session.window(), seams.boxes, seams.dialogs);
        choosePort(driver, seams);
        identifySensor(session, driver, seams);
        kzr::readTimeoutMs = receivePassMs;
        readErrorLog(session, seams);
        openBundle(session, driver, seams, options.bundle);
        summary =
            QStringLiteral("node %1 (UID %2) identified, %3 error-log entries read, "
                           "method \"%4\" chosen")
                .arg(session.control<QLabel>("CurrentNodeIdLabel")->text(),
                     session.control<QLineEdit>("UIDInput")->text())
                .arg(session.control<QTreeWidget>("ErrorOutput")->topLevelItemCount())
                .arg(session.control<kzr::DropDownCombo>("MethodSelectionCombo")->currentText());
        failures +=
            photograph(session, driver, options.outDir, {basicCard, updateCard, errorLogCard});
        if (options.update) {
            runUpdate(session, driver, seams);
            summary += QStringLiteral(", update done");
            failures += photograph(session, driver, options.outDir, {updatedCard});
        }
        expectNoMessage(seams, "photographing");
    }
    bus.reset();
    printLine(summary + QStringLiteral(", in %1 ms").arg(clock.elapsed()));
    return failures;
}

// Qt's notes (the offscreen platform has no keyboard grab, no raising of popups) go to the log;
// what is critical reaches the build's output as well.
void logQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    const QByteArray line = qFormatLogMessage(type, context, text).toLocal8Bit();
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
    if (type == QtCriticalMsg || type == QtFatalMsg)
        printLine(QString::fromLocal8Bit(line));
}

int run(const Options &options) {
    if (!QDir().mkpath(options.outDir)) {
        printLine(QStringLiteral("cannot make %1").arg(options.outDir));
        return 1;
    }
    // The window's diagnostics (every port tried, every log page decoded) would bury the build's
    // output: they go to a log beside the pictures.
    const QString log = options.outDir + QStringLiteral("/kzr-screenshots.log");
    if (std::freopen(QFile::encodeName(log).constData(), "w", stdout) == nullptr) {
        printLine(QStringLiteral("cannot write %1").arg(log));
        return 1;
    }
    qInstallMessageHandler(logQtMessage);
    kzr::installMessagePump();
    Seams seams;
    if (!options.busFile.isEmpty()) {
        const std::int32_t windowPass = kzr::readTimeoutMs;
        try {
            const WorkFolder folder(options.workDir);
            return photographAtWork(options, folder, seams) == 0 ? 0 : 1;
        } catch (const NotServed &problem) {
            warn(QString::fromStdString(problem.what()));
            warn(
                QStringLiteral("the screenshots show the window's start state (log: %1)").arg(log));
        }
        kzr::readTimeoutMs = windowPass;
        // The attempt's messages are not held against the start state; an exception is.
        if (const Seams::Shown shown = seams.look(); shown.exception)
            throw WindowFailed(shown.exception->toStdString());
    }
    const WorkFolder folder(options.workDir);
    return photographStartState(options, seams) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    kzr::ignoreFileSizeSignal(); // a size limit fails a picture's write, not the run
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: kzr-screenshots [--scale N] [--bus BUSFILE --bundle QFU "
                             "[--update]] WORKDIR OUTDIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", options->scale.toLatin1());
    QTemporaryDir runtimeDir; // Qt wants a private runtime folder; build machines often have none
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    // The program's own application object: an exception that a handler lets out becomes an
    // exception box, which fails the tool.
    kzr::ConfiguratorApplication app(argc, argv);

    try {
        return run(*options);
    } catch (const std::exception &error) {
        printLine(QString::fromUtf8(error.what()));
        return 1;
    }
}
