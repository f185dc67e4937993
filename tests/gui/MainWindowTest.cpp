// The main window's form and its state helpers: every control in its stored state, the order of
// tree items, cards, columns and menu items, the three states of the window and the tree.

#include "GuiTestSupport.h"

#include "app/ModelObjects.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using kzr::test::WindowFixture;

namespace {

// Checks the main window's form after a first start. It covers each named control's class,
// caption, enabled and hidden state, and the order of tree items, cards, error-list columns and
// menu items. It also covers window size and flags, file-dialog filters answered through the
// fixture, and the state helpers resetUi, enableSensorUi and disableForUpdate. Expect states what
// a helper must do to one control's enabled flag; Unchanged means the flag keeps its prior value.
// stateHelpers runs each row from all-on and from all-off, which tells Unchanged apart from On and
// Off. Tree clicks are checked against the card shown and the message texts the fixture recorded.
enum class Expect { On, Off, Unchanged };

// Every control whose enabled state one of the window's states sets.
const char *const stateControls[] = {"PortCombo",       "NodeIDCombo",     "TabTreeView",
                                     "ChangeNodeIdBtn", "FWLoadBtn",       "MethodSelectionCombo",
                                     "FWUpdateBtn",     "FWForceCheckbox", "ErrorLogReadBtn",
                                     "ErrorLogSaveBtn", "ErrorLogLoadBtn"};

// A menu-bar or submenu entry is named after its menu, so expected lists can use names such as
// "File1" or "Language1". Plain actions and separators use their own object name.
QStringList actionNames(const QList<QAction *> &actions) {
    QStringList names;
    for (const QAction *action : actions)
        names << (action->menu() != nullptr ? action->menu()->objectName() : action->objectName());
    return names;
}

} // namespace

// Registers Expect with Qt's meta-type system, which QTest::addColumn<Expect> and QFETCH need.
Q_DECLARE_METATYPE(Expect)

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fixture = std::make_unique<WindowFixture>();
        // A first start: without a settings file the window keeps every stored text.
        fixture->folder.remove(QStringLiteral("config/settings.ini"));
    }
    void cleanup() { fixture.reset(); }

    void storedControl_data();
    void storedControl();
    void treeHoldsThreeItemsAndIsNoTabStop();
    void cardsInOrderBasicShownFirst();
    void errorListHasFourColumnsReadOnlyWholeRows();
    void menuItemsInOrder_data();
    void menuItemsInOrder();
    void languageItemsAreRadioItems();
    void fileDialogsHoldTheirFilters();
    void windowHasFixedSizeWithoutMaximiseBox();
    void identityFieldsAreDisabledButReadableInTheNormalColour();
    void stateHelpers_data();
    void stateHelpers();
    void resetUiEmptiesTheSensorFieldsAndKeepsUpdateOutput();
    void enableSensorUiShowsNodeIdAndKeepsUpdateButtonWithoutMethod();
    void enableSensorUiEnablesUpdateWhenMethodChosen();
    void treeClick_data();
    void treeClick();
    void treeClickWithoutSelectionDoesNothing();
    void treeClickLeavesEveryControlState();
    void closeMenuClosesTheWindow();

private:
    std::unique_ptr<WindowFixture> fixture;
};

// One row per control, named after it. kind is compared with the exact class name from the
// meta-object, so the custom combo and tree classes must be named as such. An empty
// captionProperty skips the caption check. hidden defaults to false; only DemoBtn is expected
// hidden.
void MainWindowTest::storedControl_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("captionProperty");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hidden");

    auto row = [](const char *name, const char *kind, const char *property, const char *caption,
                  bool enabled, bool hidden = false) {
        QTest::addRow("%s", name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                  << QString::fromLatin1(property) << QString::fromUtf8(caption)
                                  << enabled << hidden;
    };
    // On the window.
    row("TabTreeView", "kzr::CardTree", "", "", true);
    row("Tabs", "QStackedWidget", "", "", true);
    row("PortLabel", "QLabel", "text", "Port", true);
    row("PortCombo", "kzr::DropDownCombo", "currentText", "", true);
    row("NodeIdLabel", "QLabel", "text", "Node ID", true);
    row("NodeIDCombo", "kzr::DropDownCombo", "currentText", "", false);
    row("DemoBtn", "QPushButton", "text", "Demo", false, true);
    row("StatusBar1", "QStatusBar", "", "", true);
    // Card BasicTab.
    row("NodeIdGroupBox", "QGroupBox", "title", "Node ID", true);
    row("NodeIDCurrentValueLabel", "QLabel", "text", "Current Value:", true);
    row("CurrentNodeIdLabel", "QLabel", "text", "n/a", true);
    row("NewNodeIdInput", "QLineEdit", "text", "", true);
    row("ChangeNodeIdBtn", "QPushButton", "text", "Set", false);
    row("UIDLabel", "QLabel", "text", "UID:", true);
    row("FWVersionLabel", "QLabel", "text", "FW Version:", true);
    row("ItemNumberLabel", "QLabel", "text", "Item number:", true);
    row("SerialNumberLabel", "QLabel", "text", "Serial number:", true);
    row("UIDInput", "QLineEdit", "text", "", false);
    row("FWVersionInput", "QLineEdit", "text", "", false);
    row("ItemNumberInput", "QLineEdit", "text", "", false);
    row("SerialNumberInput", "QLineEdit", "text", "", false);
    // Card FWUpdateTab.
    row("FWUpdateOutput", "QPlainTextEdit", "plainText", "", true);
    row("FWUpdateProgressBar", "QProgressBar", "value", "0", true);
    row("FWLoadBtn", "QPushButton", "text", "Open", true);
    row("FWMethodLabel", "QLabel", "text", "Method:", true);
    row("MethodSelectionCombo", "kzr::DropDownCombo", "currentText", "", false);
    row("FWUpdateBtn", "QPushButton", "text", "Update", false);
    row("FWForceCheckbox", "QCheckBox", "text", "Force", false);
    // Card ErrorLogTab.
    row("ErrorOutput", "QTreeWidget", "", "", true);
    row("ErrorLogLoadBtn", "QPushButton", "text", "Open", true);
    row("ErrorLogReadBtn", "QPushButton", "text", "Read", false);
    row("ErrorLogSaveBtn", "QPushButton", "text", "Save", false);
    // Cards DiagnoseTab and DebugTab (disabled, so its buttons are too).
    row("DiagnoseTab", "QWidget", "", "", true);
    row("DebugTab", "QWidget", "", "", false);
    row("DelElogBtn", "QPushButton", "text", "Del Elog", false);
    row("DbgBtn", "QPushButton", "text", "Debug", false);
}

// The caption is read as a string, so the progress bar's integer value 0 is compared as "0".
void MainWindowTest::storedControl() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, captionProperty);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QFETCH(bool, hidden);

    auto *control = fixture->window().findChild<QWidget *>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    if (!captionProperty.isEmpty())
        QCOMPARE(control->property(captionProperty.toLatin1().constData()).toString(), caption);
    QCOMPARE(control->isEnabled(), enabled);
    // The card panel shows one card and hides the others itself.
    if (control->parentWidget()->objectName() != QLatin1String("Tabs"))
        QCOMPARE(control->isHidden(), hidden);
}

// The four identity fields are disabled. Their disabled text colour must equal the active text
// colour of an ordinary line edit, so they read like normal text.
void MainWindowTest::identityFieldsAreDisabledButReadableInTheNormalColour() {
    const QColor normal = fixture->window()
                              .findChild<QLineEdit *>(QStringLiteral("NewNodeIdInput"))
                              ->palette()
                              .color(QPalette::Active, QPalette::Text);
    for (const char *name :
         {"UIDInput", "FWVersionInput", "ItemNumberInput", "SerialNumberInput"}) {
        const auto *field = fixture->window().findChild<QLineEdit *>(QString::fromLatin1(name));
        QVERIFY2(field != nullptr, name);
        QVERIFY(!field->isEnabled());
        QCOMPARE(field->palette().color(QPalette::Disabled, QPalette::Text), normal);
    }
}

// Three flat items with no children and no root decoration, in the order the card tree shows them.
void MainWindowTest::treeHoldsThreeItemsAndIsNoTabStop() {
    auto *tree = fixture->control<QTreeWidget>("TabTreeView");
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Basic"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("FW Update"));
    QCOMPARE(tree->topLevelItem(2)->text(0), QStringLiteral("Error Log"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tree->topLevelItem(i)->childCount(), 0);
    QVERIFY(!tree->rootIsDecorated());
    QCOMPARE(tree->indentation(), 5);
    // Tab passes it by; a click gives it the focus, for the arrow keys.
    QCOMPARE(tree->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The selection is drawn the same with and without focus.
    QCOMPARE(tree->palette().color(QPalette::Inactive, QPalette::Highlight),
             tree->palette().color(QPalette::Active, QPalette::Highlight));
}

// Five cards in stack order, with BasicTab current. DiagnoseTab holds no child objects at all.
void MainWindowTest::cardsInOrderBasicShownFirst() {
    auto *tabs = fixture->control<QStackedWidget>("Tabs");
    const QStringList expected{"BasicTab", "FWUpdateTab", "ErrorLogTab", "DiagnoseTab", "DebugTab"};
    QCOMPARE(tabs->count(), expected.size());
    for (int i = 0; i < tabs->count(); ++i)
        QCOMPARE(tabs->widget(i)->objectName(), expected[i]);
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("BasicTab"));
    QVERIFY(fixture->control<QWidget>("DiagnoseTab")->children().isEmpty());
}

// The Error column is fixed at 270 pixels while the other three fit their contents. Rows are
// selected whole and cannot be edited, and the list starts empty.
void MainWindowTest::errorListHasFourColumnsReadOnlyWholeRows() {
    auto *list = fixture->control<QTreeWidget>("ErrorOutput");
    QCOMPARE(list->columnCount(), 4);
    const QStringList captions{"Timestamp", "Error Number", "Error", "Value"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(list->headerItem()->text(i), captions[i]);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!list->rootIsDecorated());
    QHeaderView *header = list->header();
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(header->sectionResizeMode(1), QHeaderView::ResizeToContents);
    QCOMPARE(header->sectionResizeMode(2), QHeaderView::Fixed);
    QCOMPARE(header->sectionSize(2), 270);
    QCOMPARE(header->sectionResizeMode(3), QHeaderView::ResizeToContents);
    QCOMPARE(list->topLevelItemCount(), 0);
}

// Only the MainMenu1 row names the menu bar, whose title column is unused. "N1" is a separator, so
// its caption is expected empty.
void MainWindowTest::menuItemsInOrder_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("captions");

    QTest::addRow("MainMenu1") << "MainMenu1"
                               << "" << QStringList{"File1", "Help1"}
                               << QStringList{"File", "Help"};
    QTest::addRow("File1") << "File1"
                           << "File" << QStringList{"Language1", "N1", "File2"}
                           << QStringList{"Language", "", "Close"};
    QTest::addRow("Language1") << "Language1"
                               << "Language"
                               << QStringList{"German1", "English1", "Chinese1", "Japanese1"}
                               << QStringList{"Deutsch", "English", "Chinese", "Japanese"};
    QTest::addRow("Help1") << "Help1"
                           << "Help" << QStringList{"Manual1", "Help2"}
                           << QStringList{"Manual", "About"};
}

// The QMenuBar lookup succeeds only for the menu bar row, which must also be the window's own menu
// bar. Other rows look up a QMenu by name and check its title. A separator is recorded as an empty
// caption whatever text it holds.
void MainWindowTest::menuItemsInOrder() {
    QFETCH(QString, menu);
    QFETCH(QString, title);
    QFETCH(QStringList, items);
    QFETCH(QStringList, captions);

    QList<QAction *> actions;
    if (auto *bar = fixture->window().findChild<QMenuBar *>(menu)) {
        QCOMPARE(fixture->window().menuBar(), bar);
        actions = bar->actions();
    } else {
        auto *popup = fixture->control<QMenu>(menu.toLatin1().constData());
        QCOMPARE(popup->title(), title);
        actions = popup->actions();
    }
    QCOMPARE(actionNames(actions), items);
    QStringList shown;
    for (const QAction *action : actions)
        shown << (action->isSeparator() ? QString() : action->text());
    QCOMPARE(shown, captions);
    if (items.contains(QStringLiteral("N1")))
        QVERIFY(actions[items.indexOf(QStringLiteral("N1"))]->isSeparator());
}

// Membership in an exclusive group makes the four language actions behave as radio items. Chinese
// and Japanese are disabled. The other three menu actions must not be checkable.
void MainWindowTest::languageItemsAreRadioItems() {
    auto &window = fixture->window();
    auto *group = window.findChild<QActionGroup *>(QStringLiteral("LanguageGroup"));
    QVERIFY(group != nullptr);
    QCOMPARE(group->exclusionPolicy(), QActionGroup::ExclusionPolicy::Exclusive);
    const struct {
        const char *name;
        bool enabled;
    } items[] = {{"German1", true}, {"English1", true}, {"Chinese1", false}, {"Japanese1", false}};
    for (const auto &item : items) {
        auto *action = fixture->control<QAction>(item.name);
        QVERIFY2(action->isCheckable(), item.name);
        QCOMPARE(action->actionGroup(), group);
        QCOMPARE(action->isEnabled(), item.enabled);
    }
    for (const char *name : {"File2", "Manual1", "Help2"})
        QVERIFY2(!fixture->control<QAction>(name)->isCheckable(), name);
}

// A filter is stored as "label|patterns" pairs. nameFilter turns each pair into "label
// (patterns)", with each ';' in the patterns replaced by a blank, and joins the pairs with ";;".
// For example, "a|*.a;*.b|all|*" becomes "a (*.a *.b);;all (*)". The fixture's one prepared answer
// goes to the first execute. The second gets nullopt, as a cancelled dialog would. filtersAsked
// records each filter asked for, in order.
void MainWindowTest::fileDialogsHoldTheirFilters() {
    auto &window = fixture->window();
    QCOMPARE(window.OpenErrorLogDialog.mode(), kzr::FileDialog::Mode::Open);
    QCOMPARE(window.OpenErrorLogDialog.filter(), QStringLiteral("qel|*.qel"));
    QCOMPARE(window.SaveErrorLogDialog.mode(), kzr::FileDialog::Mode::Save);
    QCOMPARE(window.SaveErrorLogDialog.filter(), QStringLiteral("qel|*.qel"));
    QCOMPARE(window.OpenFWUpdate.mode(), kzr::FileDialog::Mode::Open);
    QCOMPARE(window.OpenFWUpdate.filter(), QStringLiteral("qfu|*.qfu"));
    // What Qt's dialog is given.
    QCOMPARE(window.OpenFWUpdate.nameFilter(), QStringLiteral("qfu (*.qfu)"));
    QCOMPARE(kzr::FileDialog(kzr::FileDialog::Mode::Open, QStringLiteral("a|*.a;*.b|all|*"))
                 .nameFilter(),
             QStringLiteral("a (*.a *.b);;all (*)"));

    // Answered through the seam, without a modal dialog.
    fixture->dialogs.answer(QStringLiteral("/tmp/x.qfu"));
    QCOMPARE(window.OpenFWUpdate.execute(&window), std::optional<QString>("/tmp/x.qfu"));
    QCOMPARE(window.SaveErrorLogDialog.execute(&window), std::nullopt);
    QCOMPARE(fixture->dialogs.filtersAsked, (QStringList{"qfu|*.qfu", "qel|*.qel"}));
}

// Equal minimum, maximum and current sizes fix the window's size. The client height is the window
// height minus the menu bar's, checked within a range rather than against one number. The maximise
// button is left out of the window flags.
void MainWindowTest::windowHasFixedSizeWithoutMaximiseBox() {
    auto &window = fixture->window();
    QCOMPARE(window.windowTitle(), QStringLiteral("QUARN KZR Configurator"));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.size(), window.minimumSize());
    QCOMPARE(window.width(), 745);
    const int clientHeight = window.height() - window.menuBar()->height();
    QVERIFY2(clientHeight >= 403 && clientHeight <= 410, qPrintable(QString::number(clientHeight)));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!fixture->control<QStatusBar>("StatusBar1")->isSizeGripEnabled());
}

// Each table row gives one control's expectation under the three helpers, and is expanded into
// three data rows named "helper control". That is 33 rows for the 11 controls, which are the same
// controls as stateControls.
void MainWindowTest::stateHelpers_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("control");
    QTest::addColumn<Expect>("expected");

    using E = Expect;
    const struct {
        const char *control;
        Expect reset, sensor, update;
    } table[] = {
        {"PortCombo", E::On, E::Unchanged, E::Off},
        {"NodeIDCombo", E::On, E::Unchanged, E::Off},
        {"TabTreeView", E::On, E::Unchanged, E::Off},
        {"ChangeNodeIdBtn", E::Off, E::On, E::Unchanged},
        {"FWLoadBtn", E::On, E::Unchanged, E::Off},
        {"MethodSelectionCombo", E::Unchanged, E::Unchanged, E::Off},
        // Without a chosen method; with one, see enableSensorUiEnablesUpdateWhenMethodChosen.
        {"FWUpdateBtn", E::Off, E::Unchanged, E::Off},
        {"FWForceCheckbox", E::Off, E::Unchanged, E::Off},
        {"ErrorLogReadBtn", E::Off, E::On, E::Unchanged},
        {"ErrorLogSaveBtn", E::Off, E::Unchanged, E::Unchanged}, // resetUi empties the list
        {"ErrorLogLoadBtn", E::Unchanged, E::Unchanged, E::Unchanged},
    };
    for (const auto &row : table) {
        QTest::addRow("resetUi %s", row.control) << "resetUi" << row.control << row.reset;
        QTest::addRow("enableSensorUi %s", row.control)
            << "enableSensorUi" << row.control << row.sensor;
        QTest::addRow("disableForUpdate %s", row.control)
            << "disableForUpdate" << row.control << row.update;
    }
}

// Every control in stateControls is set to before, the named helper is run, and the one control is
// compared. For example, ErrorLogLoadBtn is Unchanged under every helper, so it must stay on in
// the first pass and stay off in the second. A helper that turned it on would fail only the second
// pass.
void MainWindowTest::stateHelpers() {
    QFETCH(QString, helper);
    QFETCH(QString, control);
    QFETCH(Expect, expected);

    auto &window = fixture->window();
    auto *widget = fixture->control<QWidget>(control.toLatin1().constData());
    // From every control on, then from every control off: "unchanged" must keep either.
    for (const bool before : {true, false}) {
        for (const char *name : stateControls)
            fixture->control<QWidget>(name)->setEnabled(before);
        if (helper == QLatin1String("resetUi"))
            window.resetUi();
        else if (helper == QLatin1String("enableSensorUi"))
            window.enableSensorUi();
        else
            window.disableForUpdate();
        // On and Off fix the expected flag; Unchanged expects the starting value.
        const bool wanted = expected == Expect::On    ? true
                            : expected == Expect::Off ? false
                                                      : before;
        QVERIFY2(widget->isEnabled() == wanted,
                 qPrintable(QStringLiteral("starting from %1").arg(before ? "on" : "off")));
    }
}

// Fills every field resetUi is meant to clear, plus the FW output and the method choice it must
// keep. Afterwards the node combo, text fields, force checkbox, progress bar, error list and both
// shared sensorIdentity fields must be empty. The current node label must show "n/a".
void MainWindowTest::resetUiEmptiesTheSensorFieldsAndKeepsUpdateOutput() {
    auto &window = fixture->window();
    auto *nodes = fixture->control<QComboBox>("NodeIDCombo");
    nodes->addItems({"3", "17"});
    nodes->setCurrentIndex(1);
    auto *methods = fixture->control<QComboBox>("MethodSelectionCombo");
    methods->addItems({"standard"});
    methods->setCurrentIndex(0);
    {
        // Shown by the window itself (a screen reader's text would be put back).
        const kzr::KeptValues::OwnChange shownByTheWindow;
        for (const char *name : {"UIDInput", "FWVersionInput", "ItemNumberInput",
                                 "SerialNumberInput", "NewNodeIdInput"})
            fixture->control<QLineEdit>(name)->setText(QStringLiteral("x"));
        fixture->control<QPlainTextEdit>("FWUpdateOutput")
            ->setPlainText(QStringLiteral("version: 1"));
    }
    fixture->control<QLabel>("CurrentNodeIdLabel")->setText(QStringLiteral("17"));
    fixture->control<QCheckBox>("FWForceCheckbox")->setChecked(true);
    fixture->control<QProgressBar>("FWUpdateProgressBar")->setValue(40);
    // The tree is given as parent, so it owns the new item.
    new QTreeWidgetItem(fixture->control<QTreeWidget>("ErrorOutput"), {"1", "2", "3", "4"});
    kzr::sensorIdentity->nodeId = "17";
    kzr::sensorIdentity->uid = "0x06101001";

    window.resetUi();

    QCOMPARE(nodes->count(), 0);
    QCOMPARE(nodes->currentText(), QString());
    for (const char *name :
         {"UIDInput", "FWVersionInput", "ItemNumberInput", "SerialNumberInput", "NewNodeIdInput"})
        QVERIFY2(fixture->control<QLineEdit>(name)->text().isEmpty(), name);
    QCOMPARE(fixture->control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("n/a"));
    QVERIFY(!fixture->control<QCheckBox>("FWForceCheckbox")->isChecked());
    QCOMPARE(fixture->control<QProgressBar>("FWUpdateProgressBar")->value(), 0);
    QCOMPARE(fixture->control<QTreeWidget>("ErrorOutput")->topLevelItemCount(), 0);
    QVERIFY(kzr::sensorIdentity->nodeId.empty());
    QVERIFY(kzr::sensorIdentity->uid.empty());
    // Left as they were.
    QCOMPARE(fixture->control<QPlainTextEdit>("FWUpdateOutput")->toPlainText(),
             QStringLiteral("version: 1"));
    QCOMPARE(methods->count(), 1);
    QCOMPARE(methods->currentIndex(), 0);
}

// enableSensorUi copies the node ID from sensorIdentity to the label and sets the progress bar to
// 0. The method combo is empty here, so the update button keeps whichever state it had, on or off.
void MainWindowTest::enableSensorUiShowsNodeIdAndKeepsUpdateButtonWithoutMethod() {
    auto &window = fixture->window();
    kzr::sensorIdentity->nodeId = "17";
    fixture->control<QProgressBar>("FWUpdateProgressBar")->setValue(70);
    auto *update = fixture->control<QPushButton>("FWUpdateBtn");
    for (const bool before : {true, false}) {
        update->setEnabled(before);
        window.enableSensorUi();
        QCOMPARE(update->isEnabled(), before);
    }
    QCOMPARE(fixture->control<QLabel>("CurrentNodeIdLabel")->text(), QStringLiteral("17"));
    QCOMPARE(fixture->control<QProgressBar>("FWUpdateProgressBar")->value(), 0);
}

// Once a method is chosen, enableSensorUi enables the update button.
void MainWindowTest::enableSensorUiEnablesUpdateWhenMethodChosen() {
    auto &window = fixture->window();
    auto *methods = fixture->control<QComboBox>("MethodSelectionCombo");
    methods->addItems({"standard", "full"});
    // Adding items chooses none.
    QCOMPARE(methods->currentIndex(), -1);
    methods->setCurrentIndex(1);
    window.enableSensorUi();
    QVERIFY(fixture->control<QPushButton>("FWUpdateBtn")->isEnabled());
}

// card is the card expected afterwards; an empty card means the panel stays on DiagnoseTab.
// message is the expected message-box text. Text matching is exact and case-sensitive, so "basic"
// goes to the message like any unknown text.
void MainWindowTest::treeClick_data() {
    QTest::addColumn<QString>("itemText");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("message");

    QTest::addRow("Basic") << "Basic"
                           << "BasicTab"
                           << "";
    QTest::addRow("FW Update") << "FW Update"
                               << "FWUpdateTab"
                               << "";
    QTest::addRow("Error Log") << "Error Log"
                               << "ErrorLogTab"
                               << "";
    // Not in the tree, but the handler knows it.
    QTest::addRow("Debug") << "Debug"
                           << "DebugTab"
                           << "";
    QTest::addRow("another text") << "Diagnose"
                                  << ""
                                  << "Nothing to see";
    QTest::addRow("case counts") << "basic"
                                 << ""
                                 << "Nothing to see";
}

// An item missing from the tree is added with the tree as its owner. The click lands on the centre
// of the item's rectangle, which selects the item, and the handler acts on the selected item's
// text.
void MainWindowTest::treeClick() {
    QFETCH(QString, itemText);
    QFETCH(QString, card);
    QFETCH(QString, message);

    auto &window = fixture->window();
    auto *tree = fixture->control<QTreeWidget>("TabTreeView");
    auto *tabs = fixture->control<QStackedWidget>("Tabs");
    // Start from a card that no row shows.
    tabs->setCurrentWidget(fixture->control<QWidget>("DiagnoseTab"));
    QList<QTreeWidgetItem *> found = tree->findItems(itemText, Qt::MatchExactly);
    QTreeWidgetItem *item =
        found.isEmpty() ? new QTreeWidgetItem(tree, QStringList{itemText}) : found.front();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());

    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem *>{item});
    QCOMPARE(tabs->currentWidget()->objectName(), card.isEmpty() ? "DiagnoseTab" : card);
    QCOMPARE(fixture->boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
    static_cast<void>(window);
}

// With nothing selected, the handler leaves the current card alone and shows no message.
void MainWindowTest::treeClickWithoutSelectionDoesNothing() {
    auto &window = fixture->window();
    auto *tabs = fixture->control<QStackedWidget>("Tabs");
    tabs->setCurrentWidget(fixture->control<QWidget>("ErrorLogTab"));
    fixture->control<QTreeWidget>("TabTreeView")->clearSelection();
    window.TabTreeView_OnClick();
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("ErrorLogTab"));
    QVERIFY(fixture->boxes.texts.isEmpty());
}

// The snapshot records, for each named widget, its name, "+" or "-" for enabled, and "h" when
// hidden. It skips Qt's "qt_" widgets and the cards themselves. Clicking "FW Update" must switch
// the card and leave every recorded state as it was.
void MainWindowTest::treeClickLeavesEveryControlState() {
    auto &window = fixture->window();
    auto snapshot = [&] {
        QStringList states;
        for (const QWidget *widget : window.findChildren<QWidget *>())
            if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_") &&
                widget->parentWidget()->objectName() != QLatin1String("Tabs"))
                states << widget->objectName() + (widget->isEnabled() ? "+" : "-") +
                              (widget->isHidden() ? "h" : "");
        states.sort(); // showing a card reorders the panel's children
        return states;
    };
    const QStringList before = snapshot();
    auto *tree = fixture->control<QTreeWidget>("TabTreeView");
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualItemRect(tree->topLevelItem(1)).center());
    QCOMPARE(fixture->control<QStackedWidget>("Tabs")->currentWidget()->objectName(),
             QStringLiteral("FWUpdateTab"));
    QCOMPARE(snapshot(), before);
}

// Triggering the File menu's Close item hides the window.
void MainWindowTest::closeMenuClosesTheWindow() {
    auto &window = fixture->window();
    QVERIFY(window.isVisible());
    fixture->control<QAction>("File2")->trigger();
    QVERIFY(!window.isVisible());
}

// Builds the application object and runs every test slot.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
