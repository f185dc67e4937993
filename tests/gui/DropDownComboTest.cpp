// The drop-down list that reports its opening and, once the choice is taken, its closing.

#include "gui/DropDownCombo.h"

#include <QAbstractItemView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Each slot drives one kzr::DropDownCombo through QtTest and checks when its dropdown and closeup
// signals come, compared with the list view opening and the current index changing.
class DropDownComboTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { combo.reset(); }

    void addingItemsChoosesNone();
    void dropdownComesBeforeTheListOpens();
    void closeupComesAfterTheClickedChoiceIsTaken_data();
    void closeupComesAfterTheClickedChoiceIsTaken();
    void closingWithoutChoiceKeepsNone();
    void closingWithKeyboardTakesTheChoice();
    void hidingAClosedListReportsNothing();
    void emptyListOpensAndGrowsWithItsItems();
    void emptyListClosedWithoutChoiceStaysEmpty();
    void choiceTakenAsTheFirstItemArrivesIsThatItem();
    void highlightStaysOnItsRowWhileItemsArrive_data();
    void highlightStaysOnItsRowWhileItemsArrive();
    void disabledListDoesNotOpen();

private:
    // Made again by init and destroyed by cleanup, so no test sees another test's items,
    // connections or open popup.
    std::unique_ptr<kzr::DropDownCombo> combo;
    // Holds one entry per closeup: the current index at that moment. Comparing it with {row}
    // proves both that exactly one closeup came and that the choice was already taken when it did.
    QList<int> indexAtCloseup;
};

void DropDownComboTest::init() {
    combo = std::make_unique<kzr::DropDownCombo>();
    combo->resize(120, 24);
    combo->show();
    // The popup is only opened on an exposed window. If this check fails in init, the test
    // function does not run.
    QVERIFY(QTest::qWaitForWindowExposed(combo.get()));
    indexAtCloseup.clear();
    // Connected after the clear, so the list starts empty for every test.
    connect(combo.get(), &kzr::DropDownCombo::closeup, this,
            [this] { indexAtCloseup << combo->currentIndex(); });
}

void DropDownComboTest::addingItemsChoosesNone() {
    combo->addItems({"COM1", "COM3"});
    // Index -1 and empty text mean that adding items chooses nothing.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(combo->currentText(), QString());
    QVERIFY(!combo->isEditable());
}

void DropDownComboTest::dropdownComesBeforeTheListOpens() {
    // The handler fills the list before it opens.
    connect(combo.get(), &kzr::DropDownCombo::dropdown, this, [this] {
        // The view is still hidden inside the handler, which shows that dropdown comes before the
        // list is shown.
        QVERIFY(!combo->view()->isVisible());
        combo->addItems({"3", "17", "42"});
    });
    combo->showPopup();
    // isOpen is already true on return, while the view becomes visible only later, hence the QTRY
    // on the next line.
    QVERIFY(combo->isOpen());
    QTRY_VERIFY(combo->view()->isVisible());
    // Three rows show that items added by the dropdown handler are in the list that opens.
    QCOMPARE(combo->view()->model()->rowCount(), 3);
    combo->hidePopup();
    // Closeup can arrive after hidePopup returns, so the count is awaited, not read at once.
    QTRY_COMPARE(indexAtCloseup.size(), 1);
}

void DropDownComboTest::closeupComesAfterTheClickedChoiceIsTaken_data() {
    QTest::addColumn<int>("row");
    // The first and the last row cover both ends of the list.
    QTest::addRow("first") << 0;
    QTest::addRow("last") << 2;
}

void DropDownComboTest::closeupComesAfterTheClickedChoiceIsTaken() {
    QFETCH(int, row);
    combo->addItems({"3", "17", "42"});
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    // The row's rectangle is in viewport coordinates, so the click goes to the viewport at its
    // centre.
    const QRect itemRect = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTRY_COMPARE(indexAtCloseup, QList<int>{row});
    QVERIFY(!combo->isOpen());
}

void DropDownComboTest::closingWithoutChoiceKeepsNone() {
    combo->addItems({"3", "17"});
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Escape closes the list without a choice: the one closeup must see -1.
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    QTRY_COMPARE(indexAtCloseup, QList<int>{-1});
}

void DropDownComboTest::closingWithKeyboardTakesTheChoice() {
    combo->addItems({"3", "17"});
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Setting the view's current index highlights row 1 without choosing it. Return then takes it.
    combo->view()->setCurrentIndex(combo->view()->model()->index(1, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_COMPARE(indexAtCloseup, QList<int>{1});
}

void DropDownComboTest::hidingAClosedListReportsNothing() {
    QSignalSpy closeups(combo.get(), &kzr::DropDownCombo::closeup);
    combo->hidePopup();
    // Lets any queued closeup be delivered before the count is read.
    QCoreApplication::processEvents();
    QCOMPARE(closeups.count(), 0);
    // Opening twice reports one opening.
    QSignalSpy dropdowns(combo.get(), &kzr::DropDownCombo::dropdown);
    combo->showPopup();
    // A second showPopup while the list is open must not report another opening.
    combo->showPopup();
    QCOMPARE(dropdowns.count(), 1);
    combo->hidePopup();
    combo->hidePopup();
    QTRY_COMPARE(closeups.count(), 1);
}

void DropDownComboTest::emptyListOpensAndGrowsWithItsItems() {
    // Qt opens no popup for an empty list; the node list must open before anything is found.
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(combo->count(), 1);
    QVERIFY(!(view->model()->flags(view->model()->index(0, 0)) & Qt::ItemIsEnabled));
    const int emptyHeight = view->height();

    combo->addItem(QStringLiteral("3"));
    combo->addItem(QStringLiteral("17"));
    combo->addItem(QStringLiteral("42"));
    // Three items and a count of 3 means the blank row was removed once real items came.
    QTRY_COMPARE(combo->count(), 3); // the blank row went
    QCOMPARE(combo->itemText(0), QStringLiteral("3"));
    QTRY_VERIFY(view->height() > emptyHeight);
    QVERIFY(view->isVisible());
    // Items arriving while the list is open still choose nothing.
    QCOMPARE(combo->currentIndex(), -1);

    const QRect itemRect = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, itemRect.center());
    QTRY_COMPARE(indexAtCloseup, QList<int>{1});
    QCOMPARE(combo->currentText(), QStringLiteral("17"));
}

void DropDownComboTest::emptyListClosedWithoutChoiceStaysEmpty() {
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    QTRY_COMPARE(indexAtCloseup, QList<int>{-1});
    // Closing without a choice removes the blank row again, leaving the list empty.
    QCOMPARE(combo->count(), 0);
    QVERIFY(!combo->isOpen());
    // And it opens again.
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    combo->hidePopup();
    // The second closeup also sees -1, so the list opens again after being emptied.
    QTRY_COMPARE(indexAtCloseup, (QList<int>{-1, -1}));
}

void DropDownComboTest::choiceTakenAsTheFirstItemArrivesIsThatItem() {
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // The item arrives and is clicked before the blank row has gone: Qt hides the popup, then
    // takes the clicked row, which stands behind the blank one.
    combo->addItem(QStringLiteral("5"));
    // The blank row is at 0 and "5" at 1 here. The expected closeup index 0 and count 1 mean the
    // clicked row is mapped past the blank row once it goes.
    combo->hidePopup();
    combo->setCurrentIndex(1);
    QTRY_COMPARE(indexAtCloseup, QList<int>{0});
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->currentText(), QStringLiteral("5"));
}

void DropDownComboTest::highlightStaysOnItsRowWhileItemsArrive_data() {
    QTest::addColumn<int>("key"); // that highlights a row
    QTest::addColumn<int>("insertAt");
    QTest::addColumn<QString>("highlighted");
    // Home highlights "3" and the new item goes below it. End highlights "17" and the item goes
    // above it, moving its row from 1 to 2, so the highlight must follow the item, not the row
    // number.
    QTest::addRow("Home, item added below") << int(Qt::Key_Home) << 2 << "3";
    QTest::addRow("End, item added above") << int(Qt::Key_End) << 0 << "17";
}

// The list fills while it is open (the node scan): the row the keyboard highlights keeps the
// highlight as items arrive, and Return takes it.
void DropDownComboTest::highlightStaysOnItsRowWhileItemsArrive() {
    QFETCH(int, key);
    QFETCH(int, insertAt);
    QFETCH(QString, highlighted);
    combo->addItems({"3", "17"});
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QTRY_VERIFY(view->isVisible());
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(view->currentIndex().data().toString(), highlighted);

    const int heightBefore = view->height();
    combo->insertItem(insertAt, QStringLiteral("added"));
    // Waits for the view to be laid out again before checking the highlight.
    QTRY_VERIFY(view->height() > heightBefore); // laid out anew for the new row
    QCOMPARE(view->currentIndex().data().toString(), highlighted);

    QTest::keyClick(view, Qt::Key_Return);
    QTRY_COMPARE(indexAtCloseup.size(), 1);
    QCOMPARE(combo->currentText(), highlighted);
}

// Assistive technology asks a list to open without looking whether it is enabled.
void DropDownComboTest::disabledListDoesNotOpen() {
    QSignalSpy dropdowns(combo.get(), &kzr::DropDownCombo::dropdown);
    combo->addItems({"3", "17"});
    combo->setEnabled(false);
    // showPopup is called directly, without the enabled check that a click would have.
    combo->showPopup();
    // Gives any deferred opening the chance to happen before the checks.
    QCoreApplication::processEvents();
    QVERIFY(!combo->isOpen());
    QVERIFY(!combo->view()->isVisible());
    QCOMPARE(dropdowns.count(), 0);
    combo->setEnabled(true);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QCOMPARE(dropdowns.count(), 1);
    combo->hidePopup();
    // Once enabled again, the list opens with one dropdown and closes with no choice.
    QTRY_COMPARE(indexAtCloseup, QList<int>{-1});
}

// QTEST_MAIN supplies main and the application object. The .moc include is needed because Q_OBJECT
// is declared in this .cpp file.
QTEST_MAIN(DropDownComboTest)
#include "DropDownComboTest.moc"
