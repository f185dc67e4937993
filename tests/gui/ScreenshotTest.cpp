// Every card of the main window in German and English, and before a language is chosen (the
// shipped settings, and no settings file at all): saved as PNG into the build folder for review,
// the manual and the README, and checked for texts that do not fit or controls that overlap.

#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using kzr::test::WindowFixture;

namespace {

// The named controls inside a widget that are shown (the window's own, not Qt's inner parts).
QList<QWidget *> shownControls(QWidget &root) {
    QList<QWidget *> controls;
    for (QWidget *widget : root.findChildren<QWidget *>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !widget->isVisible())
            continue;
        if (qobject_cast<QStackedWidget *>(widget->parentWidget()) != nullptr)
            continue; // a card itself
        controls << widget;
    }
    return controls;
}

bool related(const QWidget *a, const QWidget *b) {
    return a->isAncestorOf(b) || b->isAncestorOf(a);
}

QString problemsOf(QWidget &window) {
    QStringList problems;
    const QList<QWidget *> controls = shownControls(window);
    for (QWidget *control : controls) {
        // A text that is cut: the control got less room than its text asks for.
        if (qobject_cast<QLabel *>(control) || qobject_cast<QAbstractButton *>(control) ||
            qobject_cast<QGroupBox *>(control)) {
            const QSize wanted = control->minimumSizeHint();
            if (control->width() < wanted.width() || control->height() < wanted.height())
                problems << QStringLiteral("%1 is %2x%3 but needs %4x%5")
                                .arg(control->objectName())
                                .arg(control->width())
                                .arg(control->height())
                                .arg(wanted.width())
                                .arg(wanted.height());
        }
        if (!window.rect().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())))
            problems << control->objectName() + QStringLiteral(" reaches out of the window");
    }
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            QWidget *a = controls[i];
            QWidget *b = controls[j];
            if (related(a, b))
                continue;
            const QRect ra(a->mapTo(&window, QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(&window, QPoint(0, 0)), b->size());
            if (ra.intersects(rb))
                problems << a->objectName() + QStringLiteral(" overlaps ") + b->objectName();
        }
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { fixture.reset(); }

    void card_data();
    void card();

private:
    std::unique_ptr<WindowFixture> fixture;
};

void ScreenshotTest::card_data() {
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("treeItem"); // empty: a card the tree does not offer

    const struct {
        const char *card;
        const char *treeItem;
    } cards[] = {{"BasicTab", "Basic"},
                 {"FWUpdateTab", "FW Update"},
                 {"ErrorLogTab", "Error Log"},
                 {"DiagnoseTab", ""},
                 {"DebugTab", ""}};
    // "none": the shipped settings file, which names no language; "first": no settings file.
    for (const char *language : {"en", "de", "none", "first"})
        for (const auto &card : cards)
            QTest::addRow("%s %s", language, card.card)
                << QByteArray(language) << QString::fromLatin1(card.card)
                << QString::fromLatin1(card.treeItem);
}

void ScreenshotTest::card() {
    QFETCH(QByteArray, language);
    QFETCH(QString, card);
    QFETCH(QString, treeItem);

    fixture = std::make_unique<WindowFixture>();
    const QString settings = QStringLiteral("config/settings.ini");
    if (language == "first")
        fixture->folder.remove(settings);
    else if (language != "none")
        fixture->folder.write(settings, "[lastSession]\nlanguage = " + language + "\n");
    auto &window = fixture->window();
    auto *tabs = fixture->control<QStackedWidget>("Tabs");
    if (treeItem.isEmpty()) {
        tabs->setCurrentWidget(fixture->control<QWidget>(card.toLatin1().constData()));
    } else {
        auto *tree = fixture->control<QTreeWidget>("TabTreeView");
        QTreeWidgetItem *item = tree->findItems(treeItem, Qt::MatchExactly).value(0);
        QVERIFY(item != nullptr);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(item).center());
    }
    QCOMPARE(tabs->currentWidget()->objectName(), card);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString problems = problemsOf(window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
    // The menu bar shows both titles in full.
    auto *menuBar = window.menuBar();
    for (QAction *action : menuBar->actions())
        QVERIFY2(menuBar->actionGeometry(action).right() < menuBar->width(),
                 qPrintable(action->text()));

    const QString path = kzr::test::saveScreenshot(
        window, QStringLiteral("main-%1-%2").arg(QString::fromLatin1(language), card));
    QVERIFY2(QImage(path).size() == window.size(), qPrintable(path));
}

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
