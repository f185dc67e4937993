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
#include "gui/FileDialog.h"
#include "gui/MessageBoxes.h"
#include "gui/MessagePump.h"
#include "gui/ViewController.h"
#include "gui/ViewControllerGlobals.h"
#include "link/ProtocolDriver.h"
#include "platform/FileWrite.h"
#include "sim/SettingsPorts.h"
#include "sim/SimBus.h"
#include "sim/SimBusConfig.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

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
// How long the tool waits for the node scan to list a sensor and for a list's close-up handler.
constexpr int scanWaitMs = 30000;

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

// A fresh working folder with copies of the build's config/ and lang/; the process works in it
// while the object lives.
class WorkFolder {
public:
    explicit WorkFolder(const QString &source) : previous(QDir::currentPath()) {
        if (!dir.isValid() ||
            !copyFolder(source + QStringLiteral("/config"),
                        dir.filePath(QStringLiteral("config"))) ||
            !copyFolder(source + QStringLiteral("/lang"), dir.filePath(QStringLiteral("lang"))) ||
            !QDir::setCurrent(dir.path()))
            throw std::runtime_error("cannot prepare a working folder from " +
                                     source.toStdString());
    }
    ~WorkFolder() { QDir::setCurrent(previous); }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    QString file(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

// The scenario did not bring the window into the state the pictures are to show.
struct NotServed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exception reached the window: its handlers are broken, and the build must say so.
struct WindowFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Message boxes and file dialogs, answered by the tool while it runs.
class Seams {
public:
    Seams() {
        previousBoxes = kzr::setMessageBoxHandler(
            [this](QWidget *, kzr::MessageKind kind, const QString &text) {
                const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
                printLine(QStringLiteral("message box: ") + line);
                if (kind == kzr::MessageKind::Exception)
                    exceptions << line;
                else
                    messages << line;
            });
        previousDialogs = kzr::FileDialog::setHandler([this](const kzr::FileDialog &) {
            std::optional<QString> chosen;
            if (!answers.empty()) {
                chosen = answers.front();
                answers.pop_front();
            }
            return chosen;
        });
    }
    ~Seams() {
        kzr::FileDialog::setHandler(std::move(previousDialogs));
        kzr::setMessageBoxHandler(std::move(previousBoxes));
    }
    Seams(const Seams &) = delete;
    Seams &operator=(const Seams &) = delete;

    // The next file dialog chooses this file; with none queued, a dialog counts as cancelled.
    void answer(const QString &file) { answers.push_back(file); }

    QStringList messages;
    QStringList exceptions;

private:
    std::deque<QString> answers;
    kzr::MessageBoxHandler previousBoxes;
    kzr::FileDialog::Handler previousDialogs;
};

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Lets the event loop run until the condition holds; false when the time is up first.
bool waitFor(const std::function<bool()> &condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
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

bool showCard(WindowSession &session, const Card &card) {
    auto *tree = session.control<QTreeWidget>("TabTreeView");
    const QList<QTreeWidgetItem *> items =
        tree->findItems(QString::fromLatin1(card.treeItem), Qt::MatchExactly);
    if (items.isEmpty())
        return false;
    tree->setCurrentItem(items.front());
    session.window().TabTreeView_OnClick();
    settle();
    return true;
}

bool chooseLanguage(WindowSession &session, const Language &language) {
    auto *item = session.window().findChild<QAction *>(QString::fromLatin1(language.menuItem));
    if (item == nullptr || !item->isEnabled())
        return false;
    item->trigger();
    settle();
    return true;
}

// Photographs the cards in every language; the number of pictures that could not be taken.
int photograph(WindowSession &session, const QString &outDir, std::initializer_list<Card> shown) {
    int failures = 0;
    for (const Language &language : languages) {
        if (!chooseLanguage(session, language))
            warn(QStringLiteral("no menu item %1; the window keeps its language")
                     .arg(QLatin1String(language.menuItem)));
        for (const Card &card : shown) {
            if (!showCard(session, card)) {
                printLine(QStringLiteral("no tree entry \"%1\"").arg(QLatin1String(card.treeItem)));
                ++failures;
                continue;
            }
            const QString path =
                QStringLiteral("%1/window_%2_%3.png")
                    .arg(outDir, QLatin1String(card.fileName), QLatin1String(language.code));
            if (!session.window().grab().save(path)) {
                printLine(QStringLiteral("cannot write %1").arg(path));
                ++failures;
            }
        }
    }
    return failures;
}

// The items of a list that can be chosen (an open empty list shows a blank row that cannot).
QStringList choosableItems(const kzr::DropDownCombo &list) {
    QStringList items;
    const QAbstractItemModel *rows = list.model();
    for (int row = 0; row < list.count(); ++row) {
        if (rows->flags(rows->index(row, list.modelColumn())) & Qt::ItemIsEnabled)
            items << list.itemText(row);
    }
    return items;
}

// Closes an open list on the item as a click does (Qt hides the popup, then takes the row);
// returns when the list's close-up handler has run.
void closeList(kzr::DropDownCombo &list, const QString &item) {
    const int row = list.findText(item);
    if (row < 0)
        throw NotServed(
            QStringLiteral("%1 is not in the list %2").arg(item, list.objectName()).toStdString());
    int closed = 0;
    // Connected after the window's handler, so it hears the signal once the handler has run.
    const QMetaObject::Connection counter =
        QObject::connect(&list, &kzr::DropDownCombo::closeup, [&closed] { ++closed; });
    list.hidePopup();
    list.setCurrentIndex(row);
    const bool handled = waitFor([&closed] { return closed > 0; }, scanWaitMs);
    QObject::disconnect(counter);
    if (!handled)
        throw NotServed("the list " + list.objectName().toStdString() + " did not close");
}

// Each step checks that the window shows what it is to show; a message box means it does not.
void expectNoMessage(const Seams &seams, const char *step) {
    if (!seams.exceptions.isEmpty())
        throw WindowFailed(std::string(step) + ": " + seams.exceptions.front().toStdString());
    if (!seams.messages.isEmpty())
        throw NotServed(std::string(step) + ": " + seams.messages.front().toStdString());
}

void expect(bool condition, const std::string &what) {
    if (!condition)
        throw NotServed(what);
}

// The port scan, then COM1 chosen.
void choosePort(WindowSession &session, const Seams &seams) {
    auto *ports = session.control<kzr::DropDownCombo>("PortCombo");
    ports->showPopup(); // returns when the scan has ended and the list is open
    const QString com = QStringLiteral("COM%1").arg(busCom);
    expect(choosableItems(*ports).contains(com),
           "the port scan did not list " + com.toStdString() +
               " (found: " + choosableItems(*ports).join(QLatin1Char(' ')).toStdString() + ")");
    closeList(*ports, com);
    expectNoMessage(seams, "choosing the port");
    expect(session.control<kzr::DropDownCombo>("NodeIDCombo")->isEnabled(),
           com.toStdString() + " did not open");
}

// The node scan, then the first sensor it lists chosen and identified.
void identifySensor(WindowSession &session, const Seams &seams) {
    auto *nodes = session.control<kzr::DropDownCombo>("NodeIDCombo");
    nodes->showPopup();
    const bool listed = waitFor([nodes] { return !choosableItems(*nodes).isEmpty(); }, scanWaitMs);
    expect(listed, "the node scan found no sensor");
    const QString node = choosableItems(*nodes).front();
    closeList(*nodes, node);
    expectNoMessage(seams, "identifying the sensor");
    expect(session.control<QLabel>("CurrentNodeIdLabel")->text() == node,
           "node " + node.toStdString() + " was not identified");
    const struct {
        const char *control;
        const char *what;
    } fields[] = {{"UIDInput", "UID"},
                  {"FWVersionInput", "firmware version"},
                  {"ItemNumberInput", "item number"},
                  {"SerialNumberInput", "serial number"}};
    for (const auto &field : fields)
        expect(!session.control<QLineEdit>(field.control)->text().isEmpty(),
               "node " + node.toStdString() + " was identified without its " + field.what);
}

void readErrorLog(WindowSession &session, const Seams &seams) {
    session.control<QPushButton>("ErrorLogReadBtn")->click();
    expectNoMessage(seams, "reading the error log");
    expect(session.control<QTreeWidget>("ErrorOutput")->topLevelItemCount() > 0,
           "the sensor's error log has no entries");
}

// Opens the bundle through "Open" and chooses its first method.
void openBundle(WindowSession &session, Seams &seams, const QString &bundle) {
    seams.answer(bundle);
    session.control<QPushButton>("FWLoadBtn")->click();
    expectNoMessage(seams, "opening the bundle");
    auto *methods = session.control<kzr::DropDownCombo>("MethodSelectionCombo");
    methods->showPopup();
    const QStringList offered = choosableItems(*methods);
    expect(!offered.isEmpty(), "the bundle offers no method");
    closeList(*methods, offered.front());
    expect(!session.control<QPlainTextEdit>("FWUpdateOutput")->toPlainText().isEmpty(),
           "choosing the method showed no version");
    expect(session.control<QPushButton>("FWUpdateBtn")->isEnabled(), "Update is not offered");
}

// Runs the update; returns when it has ended.
void runUpdate(WindowSession &session, const Seams &seams) {
    session.control<QPushButton>("FWUpdateBtn")->click();
    expectNoMessage(seams, "updating the firmware");
    const QStringList lines =
        session.control<QPlainTextEdit>("FWUpdateOutput")->toPlainText().split(QLatin1Char('\n'));
    expect(lines.contains(QStringLiteral("upload finished")) &&
               lines.last() == QStringLiteral("Successfully rebooted"),
           "the update did not succeed: " + lines.join(QStringLiteral(" / ")).toStdString());
}

// The start state, for a build without the simulated bus.
int photographStartState(const Options &options, Seams &seams) {
    WindowSession session;
    int failures = photograph(session, options.outDir, {basicCard, updateCard, errorLogCard});
    if (options.update)
        failures += photograph(session, options.outDir, {updatedCard});
    if (!seams.exceptions.isEmpty())
        throw WindowFailed(seams.exceptions.front().toStdString());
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
        choosePort(session, seams);
        identifySensor(session, seams);
        kzr::readTimeoutMs = receivePassMs;
        readErrorLog(session, seams);
        openBundle(session, seams, options.bundle);
        summary =
            QStringLiteral("node %1 (UID %2) identified, %3 error-log entries read, "
                           "method \"%4\" chosen")
                .arg(session.control<QLabel>("CurrentNodeIdLabel")->text(),
                     session.control<QLineEdit>("UIDInput")->text())
                .arg(session.control<QTreeWidget>("ErrorOutput")->topLevelItemCount())
                .arg(session.control<kzr::DropDownCombo>("MethodSelectionCombo")->currentText());
        failures += photograph(session, options.outDir, {basicCard, updateCard, errorLogCard});
        if (options.update) {
            runUpdate(session, seams);
            summary += QStringLiteral(", update done");
            failures += photograph(session, options.outDir, {updatedCard});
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
        seams.messages.clear();
    }
    const WorkFolder folder(options.workDir);
    return photographStartState(options, seams) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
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
