// The window without a mouse: the keys that change the card, open the menus and press Set or a
// focused button, beside the keys every control brings (Tab, the arrows, Alt+Down or F4 on a
// list, Space on a button or the check box).
#include "gui/ViewController.h"

#include "gui/CardTree.h"

#include "ui_ViewController.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

namespace kzr {

void TKZRConfiguratorFrame::connectKeys() {
    // Window shortcuts come before the focused control, so none of these keys is typed into the
    // node-ID field. They rest while a menu, a list or another window is open.
    const auto bind = [this](QKeyCombination keys, auto action) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this, action);
    };
    // The cards, as in a tab widget: forward and back, going round. (Ctrl+Shift+Tab also
    // matches the Backtab key that Shift+Tab gives.)
    bind(Qt::CTRL | Qt::Key_Tab, [this] { showNeighbourCard(1); });
    bind(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, [this] { showNeighbourCard(-1); });
    bind(Qt::CTRL | Qt::Key_PageDown, [this] { showNeighbourCard(1); });
    bind(Qt::CTRL | Qt::Key_PageUp, [this] { showNeighbourCard(-1); });
    // The menu titles carry no mnemonic (their texts are translated as they stand), so their
    // keys are fixed here, the same in every language; F10 opens the first menu.
    bind(Qt::ALT | Qt::Key_F, [this] { openMenu(ui->File1); });
    bind(Qt::ALT | Qt::Key_H, [this] { openMenu(ui->Help1); });
    bind(QKeyCombination(Qt::Key_F10), [this] { openMenu(ui->File1); });

    // Once the tree has the focus (a click gives it), the arrow keys choose a card.
    connect(ui->TabTreeView, &CardTree::chosenByKey, this,
            &TKZRConfiguratorFrame::TabTreeView_OnClick);
    // Return in the node-ID field presses Set; the window's buttons take Return when focused
    // (autoDefault in the form).
    connect(ui->NewNodeIdInput, &QLineEdit::returnPressed, this, [this] {
        if (ui->ChangeNodeIdBtn->isEnabled())
            ui->ChangeNodeIdBtn->click();
    });
}

void TKZRConfiguratorFrame::showNeighbourCard(int step) {
    CardTree *tree = ui->TabTreeView;
    const int count = tree->topLevelItemCount();
    if (!tree->isEnabled() || count == 0)
        return;
    int shown = -1;
    for (int i = 0; i < count && shown < 0; ++i)
        if (cardOf(tree->topLevelItem(i)->text(0)) == ui->Tabs->currentWidget())
            shown = i;
    // From a card the tree does not offer, forward starts at the first item and back at the last.
    const int next =
        shown >= 0 ? ((shown + step) % count + count) % count : (step > 0 ? 0 : count - 1);
    // What a click on the item does: it becomes the tree's current and chosen item (which a
    // screen reader names), then its card shows.
    {
        const KeptValues::OwnChange own;
        tree->setCurrentItem(tree->topLevelItem(next));
    }
    TabTreeView_OnClick();
}

void TKZRConfiguratorFrame::openMenu(QMenu *menu) {
    ui->MainMenu1->setActiveAction(menu->menuAction());
    // Opened by a key, the menu starts on its first item, as with a mnemonic: the menu's own Down
    // key chooses it without opening a submenu there.
    if (menu->isVisible() && menu->activeAction() == nullptr) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &down);
    }
}

} // namespace kzr
