// The update card and the error-log card.
#include "gui/ViewController.h"

#include "app/ErrorLogOperations.h"
#include "app/FirmwareUpdate.h"
#include "app/ModelObjects.h"
#include "gui/BusyCursor.h"
#include "gui/InputDiscard.h"
#include "gui/MessageBoxes.h"
#include "gui/TextConversion.h"
#include "sensor/bundle/FirmwareBundle.h"

#include "ui_ViewController.h"

#include <QFileInfo>
#include <QTreeWidgetItem>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

namespace {

QString fromUtf16(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool bundleHasImage(const std::string &name) {
    return std::any_of(bundleImages.begin(), bundleImages.end(),
                       [&](const BundleImage &image) { return image.name == name; });
}

} // namespace

void TKZRConfiguratorFrame::FWLoadBtnClick() {
    if (busy == Busy::Update)
        return; // the update reads the loaded bundle
    const std::optional<QString> fileName = OpenFWUpdate.execute(this);
    if (!fileName)
        return;
    ui->MethodSelectionCombo->clear();
    // No method is chosen now: an update must wait for one.
    ui->FWUpdateBtn->setEnabled(false);
    const std::string result = loadFirmwareBundle(toStdString(*fileName));
    if (result.empty()) {
        ui->MethodSelectionCombo->setEnabled(true);
        fillMethodCombo();
        if (bundleTexts.empty())
            showMessageBox(QStringLiteral("The firmware file holds no update method."), this);
    } else if (const QFileInfo file(*fileName); !file.isFile() || !file.isReadable()) {
        // Gone since it was chosen, or no file at all: "out of date" would mislead.
        showMessageBox(QStringLiteral("The firmware file cannot be read:\n") + *fileName, this);
    } else {
        showMessageBox(fromStdString(result), this);
    }
}

void TKZRConfiguratorFrame::fillMethodCombo() {
    for (const BundleText &method : bundleTexts)
        ui->MethodSelectionCombo->addItem(fromStdString(method.name));
}

void TKZRConfiguratorFrame::MethodSelectionCombo_OnCloseup() {
    if (busy == Busy::Update)
        return; // the output shows the update
    const KeptValues::OwnChange own;
    ui->FWUpdateOutput->clear();
    const int chosen = ui->MethodSelectionCombo->currentIndex();
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= bundleTexts.size())
        return;
    for (const std::string &imageName : bundleTexts[static_cast<std::size_t>(chosen)].lines) {
        for (const BundleImage &image : bundleImages) {
            if (image.name == imageName)
                ui->FWUpdateOutput->appendPlainText(QStringLiteral("version: ") +
                                                    fromStdString(image.version));
        }
    }
    const bool noNode = ui->NodeIDCombo->currentIndex() == -1;
    ui->FWUpdateBtn->setEnabled(!(noNode && !ui->FWForceCheckbox->isChecked()));
}

void TKZRConfiguratorFrame::FWForceCheckboxClick() {
    if (busy == Busy::Update)
        return; // Update stays disabled until the update has ended
    ui->FWUpdateBtn->setEnabled(ui->MethodSelectionCombo->currentIndex() != -1 &&
                                ui->FWForceCheckbox->isChecked());
}

void TKZRConfiguratorFrame::FWUpdateBtnClick() {
    if (waiting())
        return;
    const int chosen = ui->MethodSelectionCombo->currentIndex();
    // No method chosen names no image: nothing to update.
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= bundleTexts.size() || !takeLine())
        return;
    const std::vector<std::string> imageNames = bundleTexts[static_cast<std::size_t>(chosen)].lines;

    {
        const KeptValues::OwnChange own;
        ui->FWUpdateOutput->clear();
    }
    disableForUpdate();
    // Read and Set would start an exchange in the middle of the update.
    disableControls({ui->ErrorLogReadBtn, ui->ChangeNodeIdBtn});
    const BusyScope updating(*this, Busy::Update);

    GUIProgress progress; // one channel for every image: each line is shown once, in order
    int shown = 0;
    const auto showLine = [this](const QString &line) {
        const KeptValues::OwnChange own;
        ui->FWUpdateOutput->appendPlainText(line);
    };
    for (const std::string &imageName : imageNames) {
        progress.running = true;
        progress.addMessage(imageName);
        if (!bundleHasImage(imageName))
            progress.addMessage("no image of this name in the firmware file");
        const bool force = ui->FWForceCheckbox->isChecked();
        std::atomic<bool> ended{false};
        std::thread worker([imageName, force, &progress, &ended] {
            updateFirmware(imageName, force, &progress);
            ended = true;
        });
        setCursor(Qt::WaitCursor);
        pollWorker(progress, shown, showLine);
        waitUntil(ended);
        worker.join();

        // Out of the bootloader after every image, whatever its outcome.
        showLine(rebootSensor() ? QStringLiteral("Successfully rebooted")
                                : QStringLiteral("Failed to reboot!"));
        // Closing the window ends the update here: no image is left half-flashed.
        if (closeRequested)
            break;
        pauseFor(waits.rebootPause);
        if (closeRequested)
            break;
    }

    unsetCursor();
    ui->MethodSelectionCombo->setEnabled(true);
    resetUi();
    closeIfRequested();
}

void TKZRConfiguratorFrame::ErrorLogReadBtnClick() {
    if (waiting())
        return;
    // A second click on Read while the window waits would read the whole log again.
    const InputDiscard unseen(*this);
    endScans();
    {
        const KeptValues::OwnChange own;
        ui->ErrorOutput->clear();
    }
    ui->ErrorLogSaveBtn->setEnabled(false);
    int status = errorLogOk;
    std::vector<ErrorLogRecord> records;
    {
        const BusyCursor reading;
        records = readErrorLog(&status);
    }
    ui->ErrorLogSaveBtn->setEnabled(status == errorLogOk && !records.empty());
    if (handleErrorLogStatus(status))
        showErrorLogRecords(records);
}

void TKZRConfiguratorFrame::ErrorLogLoadBtnClick() {
    const std::optional<QString> fileName = OpenErrorLogDialog.execute(this);
    if (!fileName)
        return;
    const BusyCursor hourglass; // reading and decoding the file keep the window
    ui->ErrorLogSaveBtn->setEnabled(false);
    {
        const KeptValues::OwnChange own;
        ui->ErrorOutput->clear();
    }
    int status = errorLogOk;
    const std::vector<ErrorLogRecord> records = loadErrorLogFile(toStdString(*fileName), &status);
    // Save stays disabled: only a log read from the sensor can be saved.
    if (handleErrorLogStatus(status))
        showErrorLogRecords(records);
}

void TKZRConfiguratorFrame::ErrorLogSaveBtnClick() {
    const std::optional<QString> fileName = SaveErrorLogDialog.execute(this);
    if (!fileName)
        return;
    // The name as the user chose it, in the file system's encoding like every other path.
    const std::string path = toStdString(*fileName);
    if (!saveErrorLog(path))
        showMessageBox(QStringLiteral("Errorlog not saved:\n") + *fileName, this);
}

bool TKZRConfiguratorFrame::handleErrorLogStatus(int status) {
    if (status >= errorLogOk)
        return true;
    const QString uid = fromStdString(sensorIdentity->uid);
    switch (status) {
    case errorLogMissing:
        showMessageBox(QStringLiteral("Errorlog missing"), this);
        return false;
    case errorLogNotValid:
        showMessageBox(QStringLiteral("Errorlog not valid"), this);
        return false;
    case errorLogConfigMissing:
        showMessageBox(QStringLiteral("Config files are missing. \n"
                                      "Please reinstall application!"),
                       this);
        close();
        return false;
    // A sensor the description does not serve must not end the program: other sensors can
    // still be served.
    case errorLogSensorNotDescribed:
        showMessageBox(QStringLiteral("The error log of sensor %1 cannot be read:\n"
                                      "config/kzrprog.dev does not describe this sensor.")
                           .arg(uid),
                       this);
        return false;
    case errorLogDescriptionDamaged:
        showMessageBox(QStringLiteral("The error log of sensor %1 cannot be read:\n"
                                      "its description in config/kzrprog.dev is damaged.\n"
                                      "Please reinstall application!")
                           .arg(uid),
                       this);
        return false;
    case errorLogSensorNotIdentified:
        showMessageBox(QStringLiteral("The error log of sensor %1 cannot be read:\n"
                                      "its item and serial number are unknown.\n"
                                      "Please check the access code and choose the node again.")
                           .arg(uid),
                       this);
        return false;
    case errorLogReadFailed:
        showMessageBox(QStringLiteral("The error log of sensor %1 at node %2 cannot be read:\n"
                                      "the sensor did not answer every request.\n"
                                      "Please check the connection and read again.")
                           .arg(uid, fromStdString(sensorIdentity->nodeId)),
                       this);
        return false;
    default:
        showMessageBox(QStringLiteral("Major failure. Please contact support.\nCode: ") +
                           QString::number(status),
                       this);
        close();
        return false;
    }
}

void TKZRConfiguratorFrame::showErrorLogRecords(const std::vector<ErrorLogRecord> &records) {
    const KeptValues::OwnChange own;
    QList<QTreeWidgetItem *> rows;
    rows.reserve(static_cast<qsizetype>(records.size()));
    for (const ErrorLogRecord &record : records) {
        rows.append(new QTreeWidgetItem(QStringList{
            QString::number(record.time),
            QString::number(static_cast<std::uint32_t>(record.number)),
            fromUtf16(record.name()),
            fromUtf16(record.valueText()),
        }));
    }
    ui->ErrorOutput->addTopLevelItems(rows); // the list takes the rows
}

} // namespace kzr
