// The values of a plain window as KeptValues keeps them: the window's own changes stand, also
// when made in the same pass of the event loop as a screen reader's request; a request stands
// only where the technician could have made the change by hand, never while the window waits.

#include "gui/KeptValues.h"
#include "gui/InputDiscard.h"

#include <QAccessible>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

using kzr::KeptValues;

namespace {

// What a screen reader writes into a text field: an insertion through its editing interface,
// which Qt carries out whatever the field's state.
void writeAsAScreenReader(QWidget *field, const QString &text) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible != nullptr && accessible->editableTextInterface() != nullptr);
    accessible->editableTextInterface()->insertText(0, text);
}

void selectAsAScreenReader(QTreeWidget *tree, int row) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(tree);
    QVERIFY(accessible != nullptr && accessible->tableInterface() != nullptr);
    QVERIFY(accessible->tableInterface()->selectRow(row));
}

// Runs an event loop, as a message box does, in which `request` is made; the loop ends once the
// events the request left behind have been handled.
void requestInALoop(const std::function<void()> &request) {
    QEventLoop box;
    QTimer::singleShot(0, &box, [&] {
        request();
        QTimer::singleShot(0, &box, &QEventLoop::quit);
    });
    box.exec();
}

// A window with a field the technician types into, a field that only shows, an output and a
// tree of three rows; its values kept from the start.
struct Window {
    Window() {
        auto *layout = new QVBoxLayout(&widget);
        for (QWidget *control : std::initializer_list<QWidget *>{field, shown, output, tree})
            layout->addWidget(control);
        shown->setEnabled(false);
        output->setReadOnly(true);
        for (const char *text : {"Basic", "FW Update", "Error Log"})
            tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(text)}));
        kept = std::make_unique<KeptValues>(widget);
        widget.show();
    }
    int selectedRow() const {
        const QList<QTreeWidgetItem *> selected = tree->selectedItems();
        return selected.size() == 1 ? tree->indexOfTopLevelItem(selected.front()) : -1;
    }

    QWidget widget;
    QLineEdit *field = new QLineEdit(&widget);
    QLineEdit *shown = new QLineEdit(&widget);
    QPlainTextEdit *output = new QPlainTextEdit(&widget);
    QTreeWidget *tree = new QTreeWidget(&widget);
    std::unique_ptr<KeptValues> kept;
};

// A control the technician cannot change by hand, and how the window makes it take input.
enum class ShowOnly { DisabledField, ReadOnlyOutput, DisabledTree };

} // namespace

Q_DECLARE_METATYPE(ShowOnly)

class KeptValuesTest : public QObject {
    Q_OBJECT

private slots:
    void whileTheWindowWaitsRequestsArePutBackAndItsOwnChangesStand();
    void aControlThatOnlyShowsTakesNoRequest_data();
    void aControlThatOnlyShowsTakesNoRequest();
};

void KeptValuesTest::whileTheWindowWaitsRequestsArePutBackAndItsOwnChangesStand() {
    Window window;
    QVERIFY(QTest::qWaitForWindowExposed(&window.widget));
    {
        const kzr::InputDiscard guard(window.widget);
        // The window's own work while it waits.
        {
            const KeptValues::OwnChange own;
            window.field->setText(QStringLiteral("5"));
            window.tree->setCurrentItem(window.tree->topLevelItem(0));
            window.output->appendPlainText(QStringLiteral("line 1"));
        }
        // In a loop started meanwhile (a message box's): requests, and the window's own line
        // written in the same pass, between them.
        requestInALoop([&] {
            writeAsAScreenReader(window.field, QStringLiteral("77"));
            writeAsAScreenReader(window.output, QStringLiteral("flashed"));
            {
                const KeptValues::OwnChange own;
                window.output->appendPlainText(QStringLiteral("line 2"));
            }
            writeAsAScreenReader(window.output, QStringLiteral("erased"));
            selectAsAScreenReader(window.tree, 2);
        });
        QCOMPARE(window.field->text(), QStringLiteral("5"));
        QCOMPARE(window.output->toPlainText(), QStringLiteral("line 1\nline 2"));
        QCOMPARE(window.selectedRow(), 0);

        // The window writes again after the box; a request taken in at the end of the wait is
        // put back to that.
        {
            const KeptValues::OwnChange own;
            window.field->setText(QStringLiteral("6"));
        }
        QTimer::singleShot(0, &window.widget,
                           [&] { writeAsAScreenReader(window.field, QStringLiteral("78")); });
    }
    QCOMPARE(window.field->text(), QStringLiteral("6"));

    // Once the wait is over, a request sets what the technician could set by hand.
    writeAsAScreenReader(window.field, QStringLiteral("7"));
    selectAsAScreenReader(window.tree, 1);
    QCoreApplication::processEvents();
    QCOMPARE(window.field->text(), QStringLiteral("76"));
    QCOMPARE(window.selectedRow(), 1);
}

void KeptValuesTest::aControlThatOnlyShowsTakesNoRequest_data() {
    QTest::addColumn<ShowOnly>("control");
    QTest::addRow("disabled field") << ShowOnly::DisabledField;
    QTest::addRow("read-only output") << ShowOnly::ReadOnlyOutput;
    QTest::addRow("disabled tree") << ShowOnly::DisabledTree;
}

// No wait: a request to a control that only shows is put back once it has returned, and the
// window writes on as before; made to take input, the control takes the request.
void KeptValuesTest::aControlThatOnlyShowsTakesNoRequest() {
    QFETCH(ShowOnly, control);
    Window window;
    window.tree->setEnabled(false);
    QVERIFY(QTest::qWaitForWindowExposed(&window.widget));
    const auto value = [&] {
        switch (control) {
        case ShowOnly::DisabledField:
            return window.shown->text();
        case ShowOnly::ReadOnlyOutput:
            return window.output->toPlainText();
        case ShowOnly::DisabledTree:
            return QString::number(window.selectedRow());
        }
        return QString();
    };
    const auto request = [&] {
        switch (control) {
        case ShowOnly::DisabledField:
            writeAsAScreenReader(window.shown, QStringLiteral("0x0bad"));
            break;
        case ShowOnly::ReadOnlyOutput:
            writeAsAScreenReader(window.output, QStringLiteral("flashed\n"));
            break;
        case ShowOnly::DisabledTree:
            selectAsAScreenReader(window.tree, 2);
            break;
        }
    };
    {
        const KeptValues::OwnChange own;
        window.shown->setText(QStringLiteral("0x04101000"));
        window.output->setPlainText(QStringLiteral("line 1"));
        window.tree->setCurrentItem(window.tree->topLevelItem(1));
    }
    QCOMPARE(window.selectedRow(), 1); // a disabled tree takes the window's own choice
    const QString shown = value();

    request();
    QCoreApplication::processEvents();
    QCOMPARE(value(), shown);
    // The window's own changes still stand.
    {
        const KeptValues::OwnChange own;
        window.output->appendPlainText(QStringLiteral("line 2"));
    }
    QCOMPARE(window.output->toPlainText(), QStringLiteral("line 1\nline 2"));

    window.shown->setEnabled(true);
    window.output->setReadOnly(false);
    window.tree->setEnabled(true);
    const QString before = value();
    request();
    QCoreApplication::processEvents();
    QVERIFY2(value() != before, qPrintable(value()));
}

QTEST_MAIN(KeptValuesTest)
#include "KeptValuesTest.moc"
