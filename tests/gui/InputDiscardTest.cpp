// The input guard on a plain window: which changes of its values it keeps and which it puts back.
// A value that changes in an event loop started while the guard holds (a message box's) was set
// by a request of assistive technology; what the window's own code sets stays.

#include "gui/InputDiscard.h"

#include <QAccessible>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

namespace {

void typeAsAScreenReader(QLineEdit *field, const QString &value) {
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible != nullptr);
    accessible->setText(QAccessible::Value, value);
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

} // namespace

class InputDiscardTest : public QObject {
    Q_OBJECT

private slots:
    void valuesSetInALoopStartedMeanwhileArePutBack();
};

void InputDiscardTest::valuesSetInALoopStartedMeanwhileArePutBack() {
    QWidget window;
    auto *field = new QLineEdit(&window);
    auto *tree = new QTreeWidget(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(tree);
    for (const char *text : {"Basic", "FW Update", "Error Log"})
        tree->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromLatin1(text)}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto selectedRow = [tree] {
        const QList<QTreeWidgetItem *> selected = tree->selectedItems();
        return selected.size() == 1 ? tree->indexOfTopLevelItem(selected.front()) : -1;
    };

    {
        const kzr::InputDiscard guard(window);
        // The window's own work while it waits.
        field->setText(QStringLiteral("5"));
        tree->setCurrentItem(tree->topLevelItem(0));
        requestInALoop([&] {
            typeAsAScreenReader(field, QStringLiteral("77"));
            selectAsAScreenReader(tree, 2);
        });
        QCOMPARE(field->text(), QStringLiteral("5"));
        QCOMPARE(selectedRow(), 0);

        // The window writes again after the box; a request taken in at the end of the wait is
        // put back to that.
        field->setText(QStringLiteral("6"));
        QTimer::singleShot(0, &window, [&] { typeAsAScreenReader(field, QStringLiteral("78")); });
    }
    QCOMPARE(field->text(), QStringLiteral("6"));

    // Once the guard has gone, a request sets the value.
    typeAsAScreenReader(field, QStringLiteral("79"));
    selectAsAScreenReader(tree, 1);
    QCOMPARE(field->text(), QStringLiteral("79"));
    QCOMPARE(selectedRow(), 1);
}

QTEST_MAIN(InputDiscardTest)
#include "InputDiscardTest.moc"
