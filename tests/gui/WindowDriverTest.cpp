// The shared window driver reports what a step did not do as a value, in words that say why;
// the steps that succeed leave the window as a technician's click would.

#include "windowdriver/WindowDriver.h"
#include "GuiTestSupport.h"
#include "gui/DropDownCombo.h"

#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using kzr::DropDownCombo;
using kzr::windowdriver::Failure;
using kzr::windowdriver::WindowDriver;

namespace {

// A step's outcome as the test output shows it.
QString said(const Failure &failed) {
    // An empty Failure means the step succeeded and shows as "done", so a failed QCOMPARE prints
    // the driver's reason instead of an empty value.
    return failed.value_or(QStringLiteral("done"));
}

// Shows the list "Letters" with the items a and b; false when it was not exposed.
bool showLetters(DropDownCombo &list) {
    list.setObjectName(QStringLiteral("Letters"));
    list.addItems({QStringLiteral("a"), QStringLiteral("b")});
    list.show();
    // Later steps open the popup, so each caller checks this result with QVERIFY and stops if the
    // list never appeared.
    return QTest::qWaitForWindowExposed(&list);
}

} // namespace

class WindowDriverTest : public QObject {
    Q_OBJECT

private slots:
    void closeListTakesTheItemOnceTheHandlerHasRun();
    void closeListSaysWhyItCannotClose();
    void waitForAnswersEventsUntilTheConditionHolds();
    void showCardClicksTheTreeEntry();
    void stepsThatCannotBeTakenSayWhy();
};

void WindowDriverTest::closeListTakesTheItemOnceTheHandlerHasRun() {
    DropDownCombo list;
    QVERIFY(showLetters(list));
    QString takenByHandler;
    // The handler reads currentText when closeup is emitted, so the check below shows the chosen
    // item was already current at that moment.
    QObject::connect(&list, &DropDownCombo::closeup, [&] { takenByHandler = list.currentText(); });
    list.showPopup();
    // While the popup is open, both items are listed in their order.
    QCOMPARE(WindowDriver::choosableItems(list), (QStringList{"a", "b"}));
    QCOMPARE(said(WindowDriver::closeList(list, QStringLiteral("b"))), QStringLiteral("done"));
    QCOMPARE(takenByHandler, QStringLiteral("b"));
    QVERIFY(!list.isOpen());
}

void WindowDriverTest::closeListSaysWhyItCannotClose() {
    DropDownCombo list;
    QVERIFY(showLetters(list));
    // A list whose popup is shut cannot be closed, and the reason names the list by the object
    // name that showLetters set.
    QCOMPARE(said(WindowDriver::closeList(list, QStringLiteral("a"))),
             QStringLiteral("the list Letters is not open"));
    list.showPopup();
    // An unknown item is refused, and the reason lists the items offered, separated by spaces.
    QCOMPARE(said(WindowDriver::closeList(list, QStringLiteral("c"))),
             QStringLiteral("c is not in the list Letters (a b)"));
    QVERIFY2(list.isOpen(), "a step that fails leaves the list as it was");
    // Shuts the popup that the failed step left open.
    list.hidePopup();
}

void WindowDriverTest::waitForAnswersEventsUntilTheConditionHolds() {
    bool fired = false;
    // The timer fires after 20 ms only if events are processed, so a true result shows that
    // waitFor runs them while it waits; 5000 ms is only an upper bound.
    QTimer::singleShot(20, [&] { fired = true; });
    QVERIFY(WindowDriver::waitFor([&] { return fired; }, 5000));
    // A condition that never holds gives false once its 20 ms have passed.
    QVERIFY(!WindowDriver::waitFor([] { return false; }, 20));
}

void WindowDriverTest::showCardClicksTheTreeEntry() {
    kzr::test::WindowFixture fixture;
    WindowDriver driver(fixture.window(), fixture.boxes, fixture.dialogs);
    auto *tabs = fixture.control<QStackedWidget>("Tabs");
    QCOMPARE(said(driver.showCard(QStringLiteral("Error Log"))), QStringLiteral("done"));
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("ErrorLogTab"));
    QCOMPARE(said(driver.showCard(QStringLiteral("FW Update"))), QStringLiteral("done"));
    QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("FWUpdateTab"));
    // Switching cards through the tree raised no message boxes.
    QCOMPARE(fixture.boxes.texts, QStringList());
}

void WindowDriverTest::stepsThatCannotBeTakenSayWhy() {
    kzr::test::WindowFixture fixture;
    WindowDriver driver(fixture.window(), fixture.boxes, fixture.dialogs);
    QCOMPARE(said(driver.showCard(QStringLiteral("Nowhere"))),
             QStringLiteral("no tree entry \"Nowhere\""));
    // A fresh fixture does not show the method list, so choosing a method fails.
    QCOMPARE(said(driver.chooseMethod(QStringLiteral("Application update"))),
             QStringLiteral("the method list is not offered"));
}

QTEST_MAIN(WindowDriverTest)
#include "WindowDriverTest.moc"
