#pragma once

#include "gui/DropDownCombo.h"
#include "gui/ViewController.h"
#include "windowdriver/FileDialogAnswers.h"
#include "windowdriver/MessageBoxRecorder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kzr::windowdriver {

// What a step did not do, in a sentence; empty when it did what it should.
using Failure = std::optional<QString>;

// Drives the main window as a technician does, through its own controls and handlers, and
// reports what went wrong as a value: the window tests turn it into a check, the screenshot
// tool and the benchmark into a warning or a skipped run. Message boxes and file dialogs go
// through the seams the caller holds.
class WindowDriver {
public:
    // Long enough for a close-up handler that waits for a node scan's request and identifies.
    static constexpr int handlerTimeoutMs = 30000;

    WindowDriver(TKZRConfiguratorFrame &window, const MessageBoxRecorder &boxes,
                 FileDialogAnswers &dialogs)
        : frame(window), messageBoxes(boxes), fileDialogs(dialogs) {}

    // A control by its object name; nullptr when the window has none of that kind.
    template <typename T> T *control(const char *name) const {
        return frame.findChild<T *>(QString::fromLatin1(name));
    }

    // Answers events until the condition holds (true) or the time is up (false), looking after
    // every millisecond: a coarser look would be waited out by most steps.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs);

    // The items of a list that can be chosen (an empty open list shows one blank row that
    // cannot).
    static QStringList choosableItems(const DropDownCombo &list);
    // Closes an open list on the item, as a click does (Qt hides the popup, then takes the
    // row), or without a choice for the empty text; returns when its close-up handler has run.
    static Failure closeList(DropDownCombo &list, const QString &item,
                             int timeoutMs = handlerTimeoutMs);

    // Opens the port list (the scan runs before it opens) and closes it on the COM name; the
    // node list must then be offered.
    Failure choosePort(const QString &com);
    // Opens the node list, waits until the node is listed (an empty node: any sensor) and
    // chooses it; the message boxes shown must be the expected ones (none unless given), and the
    // sensor must show as identified.
    Failure identify(const QString &node, int listTimeoutMs = handlerTimeoutMs,
                     const QStringList &expectedMessages = {});
    // Opens a bundle through the update card's Open, its file dialog answered with the file.
    Failure openBundle(const QString &file);
    // Opens the method list and chooses the method, or closes it without a choice for the empty
    // text.
    Failure chooseMethod(const QString &method);
    // Clicks the tree item that shows a card.
    Failure showCard(const QString &item);

    // The update output's lines.
    QStringList updateLines() const;
    // The error list's rows, columns joined by '|'.
    QStringList errorRows() const;

private:
    template <typename T> Failure find(const char *name, T *&found) const {
        found = control<T>(name);
        if (found == nullptr)
            return QStringLiteral("the window has no control %1").arg(QLatin1String(name));
        return std::nullopt;
    }

    TKZRConfiguratorFrame &frame;
    const MessageBoxRecorder &messageBoxes;
    FileDialogAnswers &fileDialogs;
};

} // namespace kzr::windowdriver
