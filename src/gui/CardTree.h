#pragma once

#include <QTreeWidget>

namespace kzr {

// The window's navigation tree. A click on an item reports itemClicked(), as any tree does; a
// key that selects another item (arrows, Home, End, a typed letter) reports chosenByKey(), so
// that the keyboard shows a card just as a click does. Keys that select nothing new report
// nothing.
class CardTree : public QTreeWidget {
    Q_OBJECT

public:
    explicit CardTree(QWidget *parent = nullptr);

signals:
    void chosenByKey();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QTreeWidgetItem *selectedItem() const;
};

} // namespace kzr
