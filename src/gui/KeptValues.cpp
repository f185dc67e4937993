#include "gui/KeptValues.h"

#include "gui/InputDiscard.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

namespace kzr {

namespace {

// OwnChange objects alive; widgets live on the GUI thread only.
int ownChanges = 0;

class KeptValue : public QObject {
public:
    // Writes the value kept back, if a request changed it since.
    virtual void putBack() = 0;
};

// The values a request changed that are not yet put back.
std::vector<KeptValue *> &pendingValues() {
    static std::vector<KeptValue *> values;
    return values;
}

// One value of one control. A change is kept when the window made it, or when the technician
// could have made it by hand; any other waits to be put back.
template <typename Value> class Kept : public KeptValue {
public:
    Kept(QWidget &owner, std::function<Value()> readValue,
         std::function<void(const Value &)> writeValue, std::function<bool()> takesInput)
        : control(owner), read(std::move(readValue)), write(std::move(writeValue)),
          byHand(std::move(takesInput)), kept(read()) {}
    ~Kept() override { forget(); }
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;

    void changed() {
        if (puttingBack)
            return;
        if (ownChanges > 0 || (byHand() && !InputDiscard::holds(control))) {
            forget();
            kept = read();
            return;
        }
        if (pending)
            return; // already on its way back
        pending = true;
        pendingValues().push_back(this);
        QMetaObject::invokeMethod(
            this, [this] { putBack(); }, Qt::QueuedConnection);
    }

    void putBack() override {
        if (!pending)
            return;
        forget();
        puttingBack = true;
        write(kept);
        puttingBack = false;
    }

private:
    void forget() {
        pending = false;
        auto &values = pendingValues();
        values.erase(std::remove(values.begin(), values.end(), this), values.end());
    }

    QWidget &control;
    const std::function<Value()> read;
    const std::function<void(const Value &)> write;
    const std::function<bool()> byHand;
    Value kept;
    bool pending = false;
    bool puttingBack = false;
};

template <typename Value, typename Sender, typename Signal>
std::unique_ptr<QObject> keep(QWidget &control, Sender *sender, Signal changedSignal,
                              std::function<Value()> read, std::function<void(const Value &)> write,
                              std::function<bool()> byHand) {
    auto kept = std::make_unique<Kept<Value>>(control, std::move(read), std::move(write),
                                              std::move(byHand));
    QObject::connect(sender, changedSignal, kept.get(), &Kept<Value>::changed);
    return kept;
}

} // namespace

KeptValues::KeptValues(QWidget &window) {
    for (QLineEdit *field : window.findChildren<QLineEdit *>()) {
        if (field->window() != &window)
            continue;
        values.push_back(keep<QString>(
            *field, field, &QLineEdit::textChanged, [field] { return field->text(); },
            [field](const QString &text) { field->setText(text); },
            [field] { return field->isEnabled() && !field->isReadOnly(); }));
    }
    for (QPlainTextEdit *text : window.findChildren<QPlainTextEdit *>()) {
        values.push_back(keep<QString>(
            *text, text, &QPlainTextEdit::textChanged, [text] { return text->toPlainText(); },
            [text](const QString &plain) {
                text->setPlainText(plain);
                text->moveCursor(QTextCursor::End); // where the window's lines leave the view
            },
            [text] { return text->isEnabled() && !text->isReadOnly(); }));
    }
    // A tree shares its selection with its header, which takes none by hand.
    std::vector<QItemSelectionModel *> selections;
    for (QAbstractItemView *view : window.findChildren<QAbstractItemView *>()) {
        QItemSelectionModel *selection = view->selectionModel();
        if (view->window() != &window || qobject_cast<QHeaderView *>(view) != nullptr ||
            selection == nullptr ||
            std::find(selections.begin(), selections.end(), selection) != selections.end())
            continue;
        selections.push_back(selection);
        values.push_back(keep<QItemSelection>(
            *view, selection, &QItemSelectionModel::selectionChanged,
            [selection] { return selection->selection(); },
            [selection](const QItemSelection &rows) {
                selection->select(rows, QItemSelectionModel::ClearAndSelect);
            },
            [view] {
                return view->isEnabled() && view->selectionMode() != QAbstractItemView::NoSelection;
            }));
    }
}

KeptValues::~KeptValues() = default;

KeptValues::OwnChange::OwnChange() {
    if (ownChanges == 0)
        putBackPending(); // a request's text goes before the window writes beside it
    ++ownChanges;
}

KeptValues::OwnChange::~OwnChange() {
    --ownChanges;
}

void KeptValues::putBackPending() {
    while (!pendingValues().empty())
        pendingValues().front()->putBack();
}

} // namespace kzr
