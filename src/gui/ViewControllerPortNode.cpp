// The connection bar and the node-ID group: port list, node list, identification and the
// node-ID change.
#include "gui/ViewController.h"

#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "gui/BusyCursor.h"
#include "gui/InputDiscard.h"
#include "gui/MessageBoxes.h"
#include "gui/TextConversion.h"
#include "platform/TextParsing.h"

#include "ui_ViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace kzr {

namespace {

// The screen's cursor back to the default: every busy cursor set for the whole screen goes.
void restoreScreenCursor() {
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

// Names what an identification could not read, and why: the fields the flash description gives
// no usable address for, and then the sensor's refusal or the connection.
QString incompleteIdentityText(const IdentityGaps &gaps) {
    QStringList unread;
    if (gaps.firmwareVersion)
        unread << QStringLiteral("firmware version");
    if (gaps.itemNumber)
        unread << QStringLiteral("item number");
    if (gaps.serialNumber)
        unread << QStringLiteral("serial number");
    QString text =
        QStringLiteral("sensor infos incomplete!\nNot read: ") + unread.join(QStringLiteral(", "));

    QStringList undescribed;
    if (gaps.noAccessCodeAddress)
        undescribed << QStringLiteral("access code");
    if (gaps.noItemNumberAddress)
        undescribed << QStringLiteral("item number");
    if (gaps.noSerialNumberAddress)
        undescribed << QStringLiteral("serial number");
    if (!undescribed.isEmpty())
        text +=
            QStringLiteral("\nThe description of this sensor type has no usable address for: ") +
            undescribed.join(QStringLiteral(", "));

    // A gap that no address explains was the sensor's or the line's doing.
    const bool unexplained = gaps.firmwareVersion ||
                             (gaps.itemNumber && !gaps.noItemNumberAddress) ||
                             (gaps.serialNumber && !gaps.noSerialNumberAddress);
    if (gaps.noAccessCodeAddress)
        text += QStringLiteral("\nWithout it the sensor is not unlocked, and firmware version, "
                               "item number and serial number are not read.");
    else if (gaps.accessCodeRefused)
        text += QStringLiteral("\nThe sensor did not accept the access code.");
    else if (unexplained)
        text += QStringLiteral("\nPlease check connection and try again.");
    return text;
}

// Why the identification left the sensor locked, for a node-ID change that sent nothing.
QString notUnlockedText(AccessCodeOutcome accessCode) {
    switch (accessCode) {
    case AccessCodeOutcome::NoAddress:
        return QStringLiteral("The sensor is not unlocked: the flash description of this sensor "
                              "type has no usable address for the access code. Nothing was "
                              "sent.\nPlease reinstall application!");
    case AccessCodeOutcome::Refused:
        return QStringLiteral("The sensor is locked: it did not accept the access code. Nothing "
                              "was sent.\nPlease check the access code and choose the node "
                              "again.");
    case AccessCodeOutcome::NotAnswered:
        return QStringLiteral("The sensor is not unlocked: it did not answer the access code. "
                              "Nothing was sent.\nPlease check connection and choose the node "
                              "again.");
    case AccessCodeOutcome::NotSent:
    case AccessCodeOutcome::Accepted:
        break;
    }
    return QStringLiteral("The sensor is not unlocked. Nothing was sent.");
}

// What the window says when a node-ID change did not end with the sensor at the new node ID;
// empty when there is nothing to say (done, or the new ID was the sensor's own). accessCode: what
// the identification's access code came to.
QString nodeIdChangeFailure(NodeIdChange result, std::int32_t newNodeId, const QString &oldNodeId,
                            AccessCodeOutcome accessCode) {
    const QString failed = QStringLiteral("failed to change Node ID!\n");
    switch (result) {
    case NodeIdChange::Done:
    case NodeIdChange::SameId:
        return {};
    case NodeIdChange::NotStarted:
        return failed + QStringLiteral("Please choose the sensor in the node list first.");
    case NodeIdChange::PortFailed:
        return failed + QStringLiteral("The port took no request: nothing was sent to the "
                                       "sensor.\nPlease check connection and choose the port "
                                       "again.");
    case NodeIdChange::NotUnlocked:
        return failed + notUnlockedText(accessCode);
    case NodeIdChange::WriteRefused:
        // Choosing the node again unlocks it, unless no access code was sent at all: without
        // the setting the identification has nothing to unlock it with.
        return failed +
               QStringLiteral("The sensor refused Node ID %1: it is locked. It keeps Node ID %2.\n")
                   .arg(newNodeId)
                   .arg(oldNodeId) +
               (accessCode == AccessCodeOutcome::NotSent
                    ? QStringLiteral("Please check the access code and choose the node again.")
                    : QStringLiteral("Please choose the node again and try again."));
    case NodeIdChange::NoIdAddress:
        return failed + QStringLiteral("The flash description does not say where this sensor "
                                       "type keeps its Node ID.");
    case NodeIdChange::DamagedIdAddress:
        return failed + QStringLiteral("The flash description of this sensor type is damaged: it "
                                       "has no usable address for the Node ID. Nothing was "
                                       "sent.\nPlease reinstall application!");
    case NodeIdChange::IdInUse:
        return failed + QStringLiteral("Node ID %1 is already used by another sensor.\n"
                                       "Please choose a free Node ID.")
                            .arg(newNodeId);
    case NodeIdChange::IdGarbled:
        return failed + QStringLiteral("Something answers at Node ID %1, but not clearly: it may "
                                       "be used by more than one sensor.\nPlease choose a free "
                                       "Node ID.")
                            .arg(newNodeId);
    case NodeIdChange::KeptOldId:
        return failed + QStringLiteral("The sensor does not answer at Node ID %1; it keeps Node "
                                       "ID %2.\nPlease check connection and try again.")
                            .arg(newNodeId)
                            .arg(oldNodeId);
    case NodeIdChange::NewIdMayStay:
        return failed + QStringLiteral("The sensor does not answer at Node ID %1, and Node ID %2 "
                                       "could not be written back.\nThe sensor may answer at "
                                       "Node ID %1 after its next start.\nPlease check "
                                       "connection and try again.")
                            .arg(newNodeId)
                            .arg(oldNodeId);
    case NodeIdChange::MayShareNewId:
        return failed + QStringLiteral("The sensor may now share Node ID %1 with another "
                                       "sensor.\nDisconnect all other sensors from the line, "
                                       "identify this one at Node ID %1 and give it a Node ID "
                                       "that no other sensor uses; then connect the others "
                                       "again.")
                            .arg(newNodeId);
    }
    return {};
}

} // namespace

void TKZRConfiguratorFrame::PortCombo_OnDropdown() {
    if (!takeLine())
        return;
    GUIProgress progress;
    // From here on the window answers events: the controls that would reach the line wait for
    // the scan (the port list itself is open).
    const BusyScope scanning(*this, Busy::PortScan);
    portScanProgress = &progress;
    const auto states = disableControls(
        {ui->NodeIDCombo, ui->ChangeNodeIdBtn, ui->ErrorLogReadBtn, ui->FWUpdateBtn});
    QApplication::setOverrideCursor(Qt::WaitCursor);

    progress.running = true;
    progress.setProgress(0);
    ui->PortCombo->clear();

    std::atomic<bool> ended{false};
    portScanThread = std::thread([&progress, &ended] {
        scanComPorts(&progress);
        ended = true;
    });
    QCoreApplication::processEvents();

    int shown = 0;
    pollWorker(progress, shown, [this](const QString &line) { ui->PortCombo->addItem(line); });
    waitUntil(ended); // at once, unless closing the window cut the reading short
    portScanThread.join();

    restoreControls(states);
    restoreScreenCursor();
    QCoreApplication::processEvents();
    closeIfRequested();
}

void TKZRConfiguratorFrame::PortCombo_OnCloseUp() {
    if (!takeLine())
        return;
    resetUi();
    if (ui->PortCombo->currentIndex() >= 0) {
        const std::string text = toStdString(ui->PortCombo->currentText());
        const std::optional<std::int32_t> port =
            text.size() > 3 ? parseDecimalPrefix(std::string_view(text).substr(3)) : std::nullopt;
        if (port && openComPort(*port))
            ui->NodeIDCombo->setEnabled(true);
    }
    restoreScreenCursor();
}

void TKZRConfiguratorFrame::NodeIDCombo_OnDropdown() {
    if (!takeLine())
        return;
    resetUi();
    nodeFound = false;
    ui->NodeIDCombo->clear();
    // The running flag reads true from here on, before the collector first looks at it.
    nodeScan.start();
    collectorTimer.start();
}

void TKZRConfiguratorFrame::collectNodeIds(NodeScan &scan) {
    // Read before the list: an ID appended before the scan ended is then still taken below.
    const bool scanRunning = scan.running();
    while (const std::optional<int> id = scan.found().takeFirst()) {
        ui->NodeIDCombo->addItem(QString::number(*id));
        nodeFound = true;
    }
    if (!scanRunning)
        collectorTimer.stop();
}

void TKZRConfiguratorFrame::NodeIDCombo_OnCloseup() {
    // A port scan or an update has the line: the list closed on its way.
    if (waiting())
        return;
    const BusyCursor hourglass; // the end of the scan and the identification keep the window
    // Clicks and keys made meanwhile are not carried out afterwards.
    const InputDiscard unseen(*this);
    // The scan asks no further node; its last request has ended when this returns.
    endScans();

    const int chosen = ui->NodeIDCombo->currentIndex();
    const std::string nodeText =
        chosen >= 0 ? toStdString(ui->NodeIDCombo->itemText(chosen)) : std::string();
    if (!nodeText.empty()) {
        sensorIdentity->nodeId = nodeText;
        IdentityGaps gaps;
        if (identifySensor(gaps)) {
            {
                const KeptValues::OwnChange own;
                const SensorIdentity &identity = *sensorIdentity;
                ui->UIDInput->setText(fromStdString(identity.uid));
                ui->FWVersionInput->setText(fromStdString(identity.firmwareVersion));
                ui->ItemNumberInput->setText(fromStdString(identity.itemNumber));
                ui->SerialNumberInput->setText(fromStdString(identity.serialNumber));
            }
            enableSensorUi();
            if (gaps.any())
                showMessageBox(incompleteIdentityText(gaps), this);
        } else {
            showMessageBox(QStringLiteral("failed to fetch sensor infos!\n"
                                          "Please check connection and try again."),
                           this);
            resetUi();
        }
    } else {
        resetUi();
    }

    // A forced update is offered exactly when the last scan found no sensor.
    if (nodeFound) {
        ui->FWForceCheckbox->setChecked(false);
        ui->FWForceCheckbox->setEnabled(false);
    } else {
        ui->FWForceCheckbox->setEnabled(true);
    }
}

void TKZRConfiguratorFrame::ChangeNodeIdBtnClick() {
    if (waiting())
        return;
    const BusyCursor hourglass; // the end of a node scan and the exchanges keep the window
    const InputDiscard unseen(*this);
    endScans();
    // Leading blanks and a sign are taken, the digits up to the first other character count.
    // A text without a number, or one beyond 32 bits, is out of range as well.
    const std::optional<std::int32_t> newNodeId =
        parseDecimalPrefix(toStdString(ui->NewNodeIdInput->text()));
    if (newNodeId && *newNodeId >= 1 && *newNodeId <= 255) {
        const QString oldNodeId = fromStdString(sensorIdentity->nodeId);
        const AccessCodeOutcome accessCode = sensorIdentity->accessCode;
        const QString failure =
            nodeIdChangeFailure(changeNodeId(*newNodeId), *newNodeId, oldNodeId, accessCode);
        if (!failure.isEmpty())
            showMessageBox(failure, this);
        resetUi(); // no sensor until the node list finds it again, at whichever ID it answers
    } else {
        showMessageBox(QStringLiteral("new Node ID is out of range"), this);
        const KeptValues::OwnChange own;
        ui->NewNodeIdInput->setText(QString());
    }
}

} // namespace kzr
