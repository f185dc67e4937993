// The main window without a mouse and as assistive technology sees it: the name of every control
// in both languages, the keys that change the card, open the menus and press buttons, and the
// whole job done with key presses only against simulated sensors.
#include "SimWindow.h"

#include "gui/AboutForm.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <utility>

using kzr::test::SimWindow;
using kzr::test::WindowFixture;

namespace {

// A sensor that can be identified, updated with the demo bundle and whose memory holds a used
// error log; plain sensors on the further nodes.
const std::string sensors = R"(
[sensor]
node = 1
uid = 0x04101000
firmware = 1.4.2.0
serial = 210345
item = 4012001
accesscode = 0x4B5A5201
bootloader = KZRBL01
errorlog = kzrprog.ini
)" + SimWindow::plainSensorsFrom(2);

constexpr int handlerTimeoutMs = 30000;

// The stored language the window starts with; empty: a first start without a settings file.
void storeLanguage(WindowFixture &fixture, const QString &language) {
    const QString settings = QStringLiteral("config/settings.ini");
    if (language.isEmpty())
        fixture.folder.remove(settings);
    else
        fixture.folder.write(settings, fixture.folder.read(settings) +
                                           "\n[lastSession]\nlanguage=" + language.toLatin1() +
                                           "\n");
}

// Keys reach the active window's focus widget, or the open popup (menu, list). The offscreen
// platform leaves a popup that has closed the active window, where a desktop hands the
// activation back to the window the popup belonged to: the tests do that here.
void activate(QWidget &window) {
    if (QApplication::activeWindow() != &window)
        window.windowHandle()->requestActivate();
    QVERIFY(SimWindow::waitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
}

QWidget *keyTarget() {
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    if (QWidget *focus = QApplication::focusWidget())
        return focus;
    return QApplication::activeWindow();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = keyTarget();
    QVERIFY(target != nullptr);
    QTest::keyClick(target, key, modifiers);
}

// Tab until the control has the focus, as a technician would.
void tabTo(QWidget *control) {
    for (int i = 0; i < 40 && QApplication::focusWidget() != control; ++i)
        KZR_STEP(press(Qt::Key_Tab));
    QVERIFY2(QApplication::focusWidget() == control, qPrintable(control->objectName()));
}

// What a screen reader is told about a menu item: its menu (or the menu bar) has one child per
// item.
QAccessibleInterface *accessibleOf(QAction *action) {
    for (QObject *container : action->associatedObjects()) {
        QAccessibleInterface *owner = QAccessible::queryAccessibleInterface(container);
        for (int i = 0; owner != nullptr && i < owner->childCount(); ++i)
            if (owner->child(i)->object() == action)
                return owner->child(i);
    }
    return nullptr;
}

// ... about a control or a menu item, by its name; a menu by its title or its item in the menu
// above it.
QAccessibleInterface *accessibleOf(QWidget &window, const QString &name) {
    QObject *object = window.findChild<QObject *>(name);
    if (auto *menu = qobject_cast<QMenu *>(object))
        return accessibleOf(menu->menuAction());
    if (auto *action = qobject_cast<QAction *>(object))
        return accessibleOf(action);
    return object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// Opens a list with the keyboard (the lists' handlers run first), waits until the item is in
// it, walks to it with the arrow keys and takes it with Return; returns when the close-up
// handler has run.
void chooseByKeys(kzr::DropDownCombo *list, const QString &item, Qt::Key opening) {
    QCOMPARE(QApplication::focusWidget(), list);
    KZR_STEP(press(opening, opening == Qt::Key_Down ? Qt::AltModifier : Qt::NoModifier));
    QVERIFY(list->isOpen());
    QVERIFY2(SimWindow::waitFor([&] { return SimWindow::choosableItems(list).contains(item); },
                                handlerTimeoutMs),
             qPrintable(SimWindow::choosableItems(list).join(' ')));
    QAbstractItemView *rows = list->view();
    for (int i = 0; i < list->count() && rows->currentIndex().data().toString() != item; ++i)
        KZR_STEP(press(Qt::Key_Down));
    QCOMPARE(rows->currentIndex().data().toString(), item);
    QSignalSpy closed(list, &kzr::DropDownCombo::closeup);
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(SimWindow::waitFor([&] { return closed.count() > 0; }, handlerTimeoutMs));
    QCOMPARE(list->currentText(), item);
    KZR_STEP(activate(*list->window()));
}

// The program's about box while it lives.
class GlobalAboutDialog {
public:
    explicit GlobalAboutDialog(kzr::TAboutDialog &dialog) { kzr::AboutDialog = &dialog; }
    ~GlobalAboutDialog() { kzr::AboutDialog = nullptr; }
    GlobalAboutDialog(const GlobalAboutDialog &) = delete;
    GlobalAboutDialog &operator=(const GlobalAboutDialog &) = delete;
};

QString shownCard(QWidget &window) {
    return window.findChild<QStackedWidget *>(QStringLiteral("Tabs"))
        ->currentWidget()
        ->objectName();
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void noFocusableControlOrMenuItemIsNameless_data();
    void noFocusableControlOrMenuItemIsNameless();
    void cardKeysGoRoundAsATreeClickDoes_data();
    void cardKeysGoRoundAsATreeClickDoes();
    void arrowKeysInTheClickedTreeChooseTheCard();
    void screenReaderNamesTheCardShownFromTheStart();
    void cardKeysRestWhileTheTreeIsDisabled();
    void menuKeysOpenTheMenus_data();
    void menuKeysOpenTheMenus();
    void returnPressesTheFocusedButton_data();
    void returnPressesTheFocusedButton();
    void returnInTheNodeIdFieldPressesSetOnlyWhenEnabled();
    void returnTakesTheHighlightedNodeWhileTheListFills();
    void readingTheErrorLogByKeysOnly();
    void wholeJobByKeyboard();
};

void KeyboardTest::everyControlIsNamed_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");       // the label that names it (its buddy), if any
    QTest::addColumn<QString>("description"); // checked where given

    struct Row {
        const char *control;
        const char *english;
        const char *german;
        const char *label = "";
        const char *englishDescription = "";
        const char *germanDescription = "";
    };
    const Row rows[] = {
        {"TabTreeView", "Navigation", "Navigation"},
        {"PortCombo", "Port:", "Schnittstelle:", "PortLabel"},
        {"NodeIDCombo", "Node ID:", "Knoten-ID:", "NodeIdLabel"},
        // Named by its group box.
        {"NewNodeIdInput", "Node ID", "Knoten-ID"},
        {"ChangeNodeIdBtn", "Set", "Übernehmen"},
        {"UIDInput", "UID:", "UID:", "UIDLabel"},
        {"FWVersionInput", "FW Version:", "FW-Version:", "FWVersionLabel"},
        {"ItemNumberInput", "Item Number:", "Artikelnummer:", "ItemNumberLabel"},
        {"SerialNumberInput", "Serial Number:", "Seriennummer:", "SerialNumberLabel"},
        {"FWUpdateOutput", "Update output", "Ausgabe des Updates"},
        {"FWUpdateProgressBar", "Update progress", "Fortschritt des Updates"},
        {"FWLoadBtn", "Open", "Öffnen", "", "Open firmware file", "Firmware-Datei öffnen"},
        {"MethodSelectionCombo", "Method:", "Methode:", "FWMethodLabel"},
        {"FWUpdateBtn", "Update", "Aktualisieren"},
        {"FWForceCheckbox", "Force", "Erzwingen"},
        {"ErrorOutput", "Error log entries", "Einträge des Fehlerprotokolls"},
        {"ErrorLogLoadBtn", "Open", "Öffnen", "", "Open error-log file",
         "Fehlerprotokolldatei öffnen"},
        {"ErrorLogReadBtn", "Read", "Auslesen"},
        {"ErrorLogSaveBtn", "Save", "Speichern"},
        {"DelElogBtn", "Del Elog", "Del Elog"},
        {"DbgBtn", "Debug", "Debug"},
        {"File1", "File", "Datei"},
        {"Language1", "Language", "Language"},
        {"German1", "Deutsch", "Deutsch"},
        {"English1", "English", "English"},
        {"Chinese1", "Chinese", "Chinese"},
        {"Japanese1", "Japanese", "Japanese"},
        {"File2", "Close", "Beenden"},
        {"Help1", "Help", "Hilfe"},
        {"Manual1", "Manual", "Manual"},
        {"Help2", "About", "Info"},
    };
    for (const Row &row : rows) {
        QTest::addRow("%s en", row.control)
            << "en" << row.control << QString::fromUtf8(row.english) << row.label
            << QString::fromUtf8(row.englishDescription);
        QTest::addRow("%s de", row.control)
            << "de" << row.control << QString::fromUtf8(row.german) << row.label
            << QString::fromUtf8(row.germanDescription);
    }
}

void KeyboardTest::everyControlIsNamed() {
    QFETCH(QString, language);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, label);
    QFETCH(QString, description);

    WindowFixture fixture;
    storeLanguage(fixture, language);
    QAccessibleInterface *iface = accessibleOf(fixture.window(), control);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->text(QAccessible::Name), name);
    if (!description.isEmpty())
        QCOMPARE(iface->text(QAccessible::Description), description);
    if (!label.isEmpty()) {
        // A screen reader on Linux takes a list's label from this relation.
        auto *labelWidget = fixture.control<QLabel>(label.toLatin1().constData());
        QCOMPARE(labelWidget->buddy(), fixture.control<QWidget>(control.toLatin1().constData()));
        // (Qt names the relation from the label's side: the label is this control's Label.)
        bool labelled = false;
        for (const auto &[other, relation] : iface->relations(QAccessible::Label))
            labelled = labelled || other->object() == labelWidget;
        QVERIFY(labelled);
    }
}

void KeyboardTest::noFocusableControlOrMenuItemIsNameless_data() {
    QTest::addColumn<QString>("language");
    QTest::addRow("first start") << "";
    QTest::addRow("en") << "en";
    QTest::addRow("de") << "de";
}

void KeyboardTest::noFocusableControlOrMenuItemIsNameless() {
    QFETCH(QString, language);
    WindowFixture fixture;
    storeLanguage(fixture, language);
    auto &window = fixture.window();

    QStringList nameless;
    int checked = 0;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->window() != &window || widget->focusPolicy() == Qt::NoFocus)
            continue; // a list's popup, or nothing a technician can reach
        ++checked;
        const QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        if (iface == nullptr || iface->text(QAccessible::Name).isEmpty())
            nameless << widget->objectName() + QStringLiteral(" (") +
                            QString::fromLatin1(widget->metaObject()->className()) + ')';
    }
    for (QAction *action : window.findChildren<QAction *>()) {
        if (action->isSeparator() || action->associatedObjects().isEmpty())
            continue;
        ++checked;
        const QAccessibleInterface *iface = accessibleOf(action);
        if (iface == nullptr || iface->text(QAccessible::Name).isEmpty())
            nameless << action->objectName() + QStringLiteral(" (menu item)");
    }
    QVERIFY(checked > 20);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(", ")));
}

void KeyboardTest::cardKeysGoRoundAsATreeClickDoes_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("cards");

    const QStringList forward{"FWUpdateTab", "ErrorLogTab", "BasicTab", "FWUpdateTab"};
    const QStringList back{"ErrorLogTab", "FWUpdateTab", "BasicTab", "ErrorLogTab"};
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QTest::addRow("Ctrl+Tab in the node-ID field")
        << "NewNodeIdInput" << int(Qt::Key_Tab) << ctrl << forward;
    QTest::addRow("Ctrl+Shift+Tab in the node-ID field")
        << "NewNodeIdInput" << int(Qt::Key_Backtab) << ctrlShift << back;
    QTest::addRow("Ctrl+Shift+Tab as Tab with Shift")
        << "NewNodeIdInput" << int(Qt::Key_Tab) << ctrlShift << back;
    QTest::addRow("Ctrl+PgDn in the node-ID field")
        << "NewNodeIdInput" << int(Qt::Key_PageDown) << ctrl << forward;
    QTest::addRow("Ctrl+PgUp in the node-ID field")
        << "NewNodeIdInput" << int(Qt::Key_PageUp) << ctrl << back;
    QTest::addRow("Ctrl+Tab in the port list")
        << "PortCombo" << int(Qt::Key_Tab) << ctrl << forward;
    QTest::addRow("Ctrl+PgUp in the port list")
        << "PortCombo" << int(Qt::Key_PageUp) << ctrl << back;
    QTest::addRow("Ctrl+PgDn in the tree")
        << "TabTreeView" << int(Qt::Key_PageDown) << ctrl << forward;
}

void KeyboardTest::cardKeysGoRoundAsATreeClickDoes() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, cards);

    WindowFixture fixture;
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    auto *tree = fixture.control<QTreeWidget>("TabTreeView");
    auto *field = fixture.control<QLineEdit>("NewNodeIdInput");
    auto *start = fixture.control<QWidget>(focus.toLatin1().constData());
    auto *tabs = fixture.control<QStackedWidget>("Tabs");
    const bool onCard = tabs->isAncestorOf(start);
    start->setFocus();

    for (const QString &card : cards) {
        KZR_STEP(press(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));
        QCOMPARE(shownCard(window), card);
        QCOMPARE(tree->selectedItems().size(), 1);
        QCOMPARE(window.findChild<QWidget *>(card),
                 tabs->widget(tree->indexOfTopLevelItem(tree->selectedItems().front())));
        // Focus on the card left goes on to the card shown (where the next key press comes
        // from); elsewhere it stays.
        if (onCard)
            QVERIFY(tabs->currentWidget()->isAncestorOf(QApplication::focusWidget()));
        else
            QCOMPARE(QApplication::focusWidget(), start);
    }
    QCOMPARE(field->text(), QString());
    QCOMPARE(fixture.boxes.texts, QStringList());
}

void KeyboardTest::arrowKeysInTheClickedTreeChooseTheCard() {
    WindowFixture fixture;
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    auto *tree = fixture.control<QTreeWidget>("TabTreeView");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(0)).center());
    QCOMPARE(QApplication::focusWidget(), tree);

    const struct {
        Qt::Key key;
        const char *card;
    } steps[] = {{Qt::Key_Down, "FWUpdateTab"}, {Qt::Key_Down, "ErrorLogTab"},
                 {Qt::Key_Down, "ErrorLogTab"}, {Qt::Key_Home, "BasicTab"},
                 {Qt::Key_End, "ErrorLogTab"},  {Qt::Key_Up, "FWUpdateTab"}};
    for (const auto &step : steps) {
        KZR_STEP(press(step.key));
        QCOMPARE(shownCard(window), QString::fromLatin1(step.card));
    }
    // Tab leaves the tree for the controls of the card shown.
    KZR_STEP(press(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), fixture.control<QWidget>("FWUpdateOutput"));
    QCOMPARE(fixture.boxes.texts, QStringList());
}

// A screen reader names the card shown by the navigation tree's current item and its selected
// row: so they are the card shown from the start, and after every card key.
void KeyboardTest::screenReaderNamesTheCardShownFromTheStart() {
    WindowFixture fixture;
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    QAccessibleInterface *tree =
        QAccessible::queryAccessibleInterface(fixture.control<QTreeWidget>("TabTreeView"));
    QVERIFY(tree != nullptr && tree->tableInterface() != nullptr);
    const auto namedCard = [tree] {
        const QAccessibleInterface *current = tree->focusChild();
        return current != nullptr ? current->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    const auto selectedCards = [tree] {
        QStringList names;
        for (const QAccessibleInterface *cell : tree->tableInterface()->selectedCells())
            names << cell->text(QAccessible::Name);
        return names;
    };
    const QMap<QString, QString> cardNames{
        {QStringLiteral("BasicTab"), QStringLiteral("Basic")},
        {QStringLiteral("FWUpdateTab"), QStringLiteral("FW Update")},
        {QStringLiteral("ErrorLogTab"), QStringLiteral("Error Log")}};
    QCOMPARE(shownCard(window), QStringLiteral("BasicTab"));
    QCOMPARE(namedCard(), QStringLiteral("Basic"));
    QCOMPARE(selectedCards(), QStringList{QStringLiteral("Basic")});

    fixture.control<QLineEdit>("NewNodeIdInput")->setFocus();
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
        {Qt::Key_Tab, Qt::ControlModifier},
        {Qt::Key_PageDown, Qt::ControlModifier},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_PageUp, Qt::ControlModifier},
        {Qt::Key_PageUp, Qt::ControlModifier}};
    for (const auto &[key, modifiers] : keys) {
        KZR_STEP(press(key, modifiers));
        const QString card = cardNames.value(shownCard(window));
        QCOMPARE(namedCard(), card);
        QCOMPARE(selectedCards(), QStringList{card});
    }
    QCOMPARE(shownCard(window), QStringLiteral("ErrorLogTab")); // went round backwards
}

void KeyboardTest::cardKeysRestWhileTheTreeIsDisabled() {
    WindowFixture fixture;
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    fixture.control<QWidget>("PortCombo")->setFocus();
    window.disableForUpdate();
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_PageDown, Qt::Key_PageUp}) {
        KZR_STEP(press(key, Qt::ControlModifier));
        QCOMPARE(shownCard(window), QStringLiteral("BasicTab"));
    }
}

void KeyboardTest::menuKeysOpenTheMenus_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("firstItem");

    for (const char *language : {"en", "de"}) {
        QTest::addRow("Alt+F %s", language)
            << language << int(Qt::Key_F) << int(Qt::AltModifier) << "File1"
            << "Language1";
        QTest::addRow("Alt+H %s", language)
            << language << int(Qt::Key_H) << int(Qt::AltModifier) << "Help1"
            << "Manual1";
        QTest::addRow("F10 %s", language)
            << language << int(Qt::Key_F10) << int(Qt::NoModifier) << "File1"
            << "Language1";
    }
}

void KeyboardTest::menuKeysOpenTheMenus() {
    QFETCH(QString, language);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    QFETCH(QString, firstItem);

    WindowFixture fixture;
    storeLanguage(fixture, language);
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    auto *field = fixture.control<QLineEdit>("NewNodeIdInput");
    field->setFocus();

    // As typed: Alt goes down first and comes up last, which must leave the menu open.
    const bool alt = Qt::KeyboardModifiers(modifiers).testFlag(Qt::AltModifier);
    if (alt)
        QTest::keyPress(keyTarget(), Qt::Key_Alt, Qt::AltModifier);
    KZR_STEP(press(Qt::Key(key), Qt::KeyboardModifiers(modifiers)));
    if (alt)
        QTest::keyRelease(keyTarget(), Qt::Key_Alt, Qt::AltModifier);
    auto *opened = fixture.control<QMenu>(menu.toLatin1().constData());
    QVERIFY(opened->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), opened);
    QObject *first = window.findChild<QObject *>(firstItem);
    if (auto *submenu = qobject_cast<QMenu *>(first))
        first = submenu->menuAction();
    QCOMPARE(opened->activeAction(), first);
    QCOMPARE(window.menuBar()->activeAction(), opened->menuAction());
    KZR_STEP(press(Qt::Key_Escape));
    QVERIFY(!opened->isVisible());
    QCOMPARE(field->text(), QString());
}

void KeyboardTest::returnPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("filter");
    QTest::addRow("Open of the update card, Return")
        << "FWLoadBtn" << int(Qt::Key_Return) << "qfu|*.qfu";
    QTest::addRow("Open of the error-log card, Return")
        << "ErrorLogLoadBtn" << int(Qt::Key_Return) << "qel|*.qel";
    QTest::addRow("Open of the error-log card, keypad Enter")
        << "ErrorLogLoadBtn" << int(Qt::Key_Enter) << "qel|*.qel";
}

void KeyboardTest::returnPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, filter);

    WindowFixture fixture;
    auto &window = fixture.window();
    KZR_STEP(activate(window));
    auto *control = fixture.control<QPushButton>(button.toLatin1().constData());
    fixture.control<QStackedWidget>("Tabs")->setCurrentWidget(control->parentWidget());
    control->setFocus();
    KZR_STEP(press(Qt::Key(key)));
    // The button's handler asked its file dialog (cancelled: nothing queued).
    QCOMPARE(fixture.dialogs.filtersAsked, QStringList{filter});
}

void KeyboardTest::returnInTheNodeIdFieldPressesSetOnlyWhenEnabled() {
    SimWindow sim(sensors);
    KZR_STEP(activate(sim.window()));
    auto *field = sim.control<QLineEdit>("NewNodeIdInput");

    // No sensor yet: Set is disabled, so Return sends nothing and shows nothing.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("300"));
    KZR_STEP(press(Qt::Key_Return));
    QCOMPARE(sim.messages, QStringList());
    QCOMPARE(field->text(), QStringLiteral("300"));

    KZR_STEP(sim.identify(1));
    KZR_STEP(activate(sim.window()));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("300"));
    KZR_STEP(press(Qt::Key_Return));
    QCOMPARE(sim.messages, QStringList{QStringLiteral("new Node ID is out of range")});
    QCOMPARE(field->text(), QString());
    QCOMPARE(sim.sensor(1).nodeId(), 1);

    // 255: the plain sensors hold every node from 2 to 254.
    QTest::keyClicks(field, QStringLiteral("255"));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(sim.bus().sensorAt(1) == nullptr);
    QVERIFY(sim.bus().sensorAt(255) != nullptr);
    QCOMPARE(sim.control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
}

// The node list is open and the scan still adds nodes: Home highlights the first node, another
// node comes in, and Return takes the highlighted node.
void KeyboardTest::returnTakesTheHighlightedNodeWhileTheListFills() {
    // UID requests at the tool's pace, so that the scan is far from its end.
    kzr::ModelTiming timing = kzr::test::quickModelTiming();
    timing.access.uidReadDelayMs = kzr::SensorAccess::Timing{}.uidReadDelayMs;
    SimWindow sim(sensors, kzr::test::quickWindowTiming(), timing);
    KZR_STEP(sim.choosePort());
    KZR_STEP(activate(sim.window()));
    kzr::DropDownCombo *nodes = sim.nodeList();
    nodes->setFocus();
    KZR_STEP(press(Qt::Key_F4));
    QVERIFY(nodes->isOpen());
    QVERIFY(SimWindow::waitFor([&] { return SimWindow::choosableItems(nodes).size() >= 2; },
                               handlerTimeoutMs));
    KZR_STEP(press(Qt::Key_Home));
    QAbstractItemView *rows = nodes->view();
    QCOMPARE(rows->currentIndex().data().toString(), QStringLiteral("1"));
    const int listed = nodes->count();
    QVERIFY(SimWindow::waitFor([&] { return nodes->count() > listed; }, handlerTimeoutMs));
    QCoreApplication::processEvents(); // the open list takes the new row in

    QCOMPARE(rows->currentIndex().data().toString(), QStringLiteral("1"));
    QSignalSpy closed(nodes, &kzr::DropDownCombo::closeup);
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(SimWindow::waitFor([&] { return closed.count() > 0; }, handlerTimeoutMs));
    QCOMPARE(nodes->currentText(), QStringLiteral("1"));
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QStringLiteral("0x04101000"));
}

void KeyboardTest::readingTheErrorLogByKeysOnly() {
    SimWindow sim(sensors);
    KZR_STEP(sim.identify(1));
    KZR_STEP(activate(sim.window()));
    sim.control<QWidget>("PortCombo")->setFocus();
    KZR_STEP(press(Qt::Key_PageUp, Qt::ControlModifier));
    QCOMPARE(shownCard(sim.window()), QStringLiteral("ErrorLogTab"));
    auto *read = sim.control<QPushButton>("ErrorLogReadBtn");
    KZR_STEP(tabTo(read));
    KZR_STEP(press(Qt::Key_Return));
    QCOMPARE(sim.messages, QStringList());
    QVERIFY(!sim.errorRows().isEmpty());
    QVERIFY(sim.control<QPushButton>("ErrorLogSaveBtn")->isEnabled());
}

void KeyboardTest::wholeJobByKeyboard() {
    SimWindow sim(sensors);
    auto &window = sim.window();
    kzr::TAboutDialog about(&window);
    const GlobalAboutDialog global(about);
    KZR_STEP(activate(window));
    QVERIFY(QApplication::focusWidget() != nullptr);

    // Port, node and identification.
    KZR_STEP(tabTo(sim.portList()));
    KZR_STEP(chooseByKeys(sim.portList(), QStringLiteral("COM7"), Qt::Key_Down));
    KZR_STEP(tabTo(sim.nodeList()));
    KZR_STEP(chooseByKeys(sim.nodeList(), QStringLiteral("1"), Qt::Key_F4));
    QCOMPARE(sim.control<QLineEdit>("UIDInput")->text(), QStringLiteral("0x04101000"));
    QCOMPARE(sim.messages, QStringList());

    // Error log: read, save, open the saved file.
    KZR_STEP(press(Qt::Key_Tab, Qt::ControlModifier));
    KZR_STEP(press(Qt::Key_Tab, Qt::ControlModifier));
    QCOMPARE(shownCard(window), QStringLiteral("ErrorLogTab"));
    KZR_STEP(tabTo(sim.control<QPushButton>("ErrorLogReadBtn")));
    KZR_STEP(press(Qt::Key_Space));
    const QStringList rows = sim.errorRows();
    QVERIFY(!rows.isEmpty());
    sim.answerDialog(sim.path(QStringLiteral("log")));
    KZR_STEP(tabTo(sim.control<QPushButton>("ErrorLogSaveBtn")));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(QFileInfo::exists(sim.path(QStringLiteral("log.qel"))));
    sim.answerDialog(sim.path(QStringLiteral("log.qel")));
    KZR_STEP(tabTo(sim.control<QPushButton>("ErrorLogLoadBtn")));
    KZR_STEP(press(Qt::Key_Return));
    QCOMPARE(sim.errorRows(), rows);

    // Firmware update with the demo bundle.
    KZR_STEP(press(Qt::Key_PageUp, Qt::ControlModifier));
    QCOMPARE(shownCard(window), QStringLiteral("FWUpdateTab"));
    sim.answerDialog(kzr::test::buildDir() + QStringLiteral("/demo/kzr-demo.qfu"));
    KZR_STEP(tabTo(sim.control<QPushButton>("FWLoadBtn")));
    KZR_STEP(press(Qt::Key_Return));
    KZR_STEP(tabTo(sim.methodList()));
    KZR_STEP(chooseByKeys(sim.methodList(), QStringLiteral("Application update"), Qt::Key_F4));
    KZR_STEP(tabTo(sim.control<QPushButton>("FWUpdateBtn")));
    KZR_STEP(press(Qt::Key_Return));
    QCOMPARE(sim.updateLines().value(0), QStringLiteral("application.hex"));
    QCOMPARE(sim.updateLines().last(), QStringLiteral("Successfully rebooted"));
    QCOMPARE(sim.messages, QStringList());

    // Identified again, the sensor gets a new node ID.
    KZR_STEP(press(Qt::Key_PageUp, Qt::ControlModifier));
    QCOMPARE(shownCard(window), QStringLiteral("BasicTab"));
    KZR_STEP(tabTo(sim.nodeList()));
    KZR_STEP(chooseByKeys(sim.nodeList(), QStringLiteral("1"), Qt::Key_F4));
    KZR_STEP(tabTo(sim.control<QLineEdit>("NewNodeIdInput")));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("255"));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(sim.bus().sensorAt(1) == nullptr);
    QVERIFY(sim.bus().sensorAt(255) != nullptr);

    // German from the menu: File, Language (a submenu), Deutsch.
    KZR_STEP(press(Qt::Key_F, Qt::AltModifier));
    KZR_STEP(press(Qt::Key_Right));
    QCOMPARE(sim.control<QMenu>("Language1")->activeAction(), sim.control<QAction>("German1"));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(sim.control<QAction>("German1")->isChecked());
    KZR_STEP(activate(window));
    QCOMPARE(sim.control<QPushButton>("ChangeNodeIdBtn")->text(), QStringLiteral("Übernehmen"));

    // The about box, closed with Return on its OK button. The box is modal as soon as it shows,
    // but keys reach it only once the window system has made it the active window: until then
    // the focus is still the main window's, where a Return does not belong.
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("btnOK"));
    QVERIFY(ok != nullptr);
    QSignalSpy okPressed(ok, &QPushButton::clicked);
    bool aboutShown = false;
    bool aboutLeftOpen = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, &about, [&] {
        if (QApplication::activeModalWidget() != &about ||
            QApplication::activePopupWidget() != nullptr ||
            QApplication::activeWindow() != &about || QApplication::focusWidget() != ok)
            return;
        poll.stop();
        aboutShown = true;
        press(Qt::Key_Return);
    });
    // Only so that a failing step cannot hang the run: the test fails on it.
    QTimer::singleShot(handlerTimeoutMs, &about, [&] {
        aboutLeftOpen = true;
        about.done(QDialog::Rejected);
    });
    poll.start();
    KZR_STEP(press(Qt::Key_H, Qt::AltModifier));
    KZR_STEP(press(Qt::Key_Down));
    QCOMPARE(sim.control<QMenu>("Help1")->activeAction(), sim.control<QAction>("Help2"));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(aboutShown);
    QVERIFY2(!aboutLeftOpen, "the about box did not close on Return");
    QCOMPARE(okPressed.count(), 1);
    QVERIFY(!about.isVisible());

    // Close from the menu.
    KZR_STEP(activate(window));
    KZR_STEP(press(Qt::Key_F, Qt::AltModifier));
    KZR_STEP(press(Qt::Key_Down));
    QCOMPARE(sim.control<QMenu>("File1")->activeAction(), sim.control<QAction>("File2"));
    KZR_STEP(press(Qt::Key_Return));
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
