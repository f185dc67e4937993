#include "gui/ViewController.h"

#include "app/FirmwareUpdate.h"
#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "gui/InputDiscard.h"
#include "gui/MessageBoxes.h"
#include "gui/TextConversion.h"

#include "ui_ViewController.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>

namespace kzr {

TKZRConfiguratorFrame *KZRConfiguratorFrame = nullptr;

namespace {

// The client area of the stored form at 96 dpi; Qt scales it on HiDPI screens.
constexpr int clientWidth = 745;
constexpr int clientHeight = 403;
// The column "Error" of the error list keeps its stored width; the others fit their content.
constexpr int errorColumnWidth = 270;

} // namespace

TKZRConfiguratorFrame::TKZRConfiguratorFrame(QWidget *owner)
    : TKZRConfiguratorFrame(WindowTiming{}, owner) {}

TKZRConfiguratorFrame::TKZRConfiguratorFrame(const WindowTiming &timing, QWidget *owner)
    : QMainWindow(owner), waits(timing), ui(std::make_unique<Ui::TKZRConfiguratorFrame>()) {
    ui->setupUi(this);

    // A fixed window: system menu, minimise and close box, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The separator of the File menu, named like the other items.
    for (QAction *action : ui->File1->actions())
        if (action->isSeparator())
            action->setObjectName(QStringLiteral("N1"));

    // The tree keeps showing its selection when it has no focus (it takes the focus only when
    // clicked).
    QPalette treePalette = ui->TabTreeView->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText})
        treePalette.setColor(QPalette::Inactive, role, treePalette.color(QPalette::Active, role));
    ui->TabTreeView->setPalette(treePalette);
    ui->TabTreeView->header()->setSectionResizeMode(QHeaderView::Stretch);

    // The identity fields only show values: disabled, so nothing can be typed, but their text in
    // the normal colour, not the grey of a control that is switched off.
    for (QLineEdit *field :
         {ui->UIDInput, ui->FWVersionInput, ui->ItemNumberInput, ui->SerialNumberInput}) {
        QPalette fieldPalette = field->palette();
        fieldPalette.setColor(QPalette::Disabled, QPalette::Text,
                              fieldPalette.color(QPalette::Active, QPalette::Text));
        field->setPalette(fieldPalette);
    }

    QHeaderView *header = ui->ErrorOutput->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(2, errorColumnWidth);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);

    ui->Tabs->setCurrentWidget(ui->BasicTab);
    // The tree's current item is the card shown from the start, so that a screen reader names it.
    for (int i = 0; i < ui->TabTreeView->topLevelItemCount(); ++i)
        if (cardOf(ui->TabTreeView->topLevelItem(i)->text(0)) == ui->BasicTab)
            ui->TabTreeView->setCurrentItem(ui->TabTreeView->topLevelItem(i));
    keptValues = std::make_unique<KeptValues>(*this);
    connectEvents();
    connectKeys();

    // The node scan's flags start clear (NodeScan); its collector runs from this timer.
    collectorTimer.setInterval(collectInterval);
    connect(&collectorTimer, &QTimer::timeout, this, [this] { collectNodeIds(nodeScan); });

    applyStoredLanguage();
    *appDirectory = QCoreApplication::applicationDirPath();

    fixWindowSize();
}

TKZRConfiguratorFrame::~TKZRConfiguratorFrame() {
    endScans();
}

void TKZRConfiguratorFrame::connectEvents() {
    // While the window waits for the sensor, a click, a closing list or a menu item that assistive
    // technology asked for (it calls the control, beside the input InputDiscard drops) does
    // nothing, then or once the wait is over.
    const auto bind = [this](const auto *sender, auto signal,
                             void (TKZRConfiguratorFrame::*handler)()) {
        connect(sender, signal, this, [this, handler] {
            if (!InputDiscard::holds(*this))
                (this->*handler)();
        });
    };
    bind(ui->TabTreeView, &QTreeWidget::itemClicked, &TKZRConfiguratorFrame::TabTreeView_OnClick);

    bind(ui->PortCombo, &DropDownCombo::dropdown, &TKZRConfiguratorFrame::PortCombo_OnDropdown);
    bind(ui->PortCombo, &DropDownCombo::closeup, &TKZRConfiguratorFrame::PortCombo_OnCloseUp);
    bind(ui->NodeIDCombo, &DropDownCombo::dropdown, &TKZRConfiguratorFrame::NodeIDCombo_OnDropdown);
    bind(ui->NodeIDCombo, &DropDownCombo::closeup, &TKZRConfiguratorFrame::NodeIDCombo_OnCloseup);
    bind(ui->ChangeNodeIdBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::ChangeNodeIdBtnClick);
    bind(ui->DemoBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::DemoBtnClick);

    bind(ui->FWLoadBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::FWLoadBtnClick);
    bind(ui->MethodSelectionCombo, &DropDownCombo::closeup,
         &TKZRConfiguratorFrame::MethodSelectionCombo_OnCloseup);
    bind(ui->FWUpdateBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::FWUpdateBtnClick);
    // clicked() comes after the box has changed its state.
    bind(ui->FWForceCheckbox, &QCheckBox::clicked, &TKZRConfiguratorFrame::FWForceCheckboxClick);

    bind(ui->ErrorLogLoadBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::ErrorLogLoadBtnClick);
    bind(ui->ErrorLogReadBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::ErrorLogReadBtnClick);
    bind(ui->ErrorLogSaveBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::ErrorLogSaveBtnClick);

    bind(ui->DelElogBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::DelElogBtnClick);
    bind(ui->DbgBtn, &QPushButton::clicked, &TKZRConfiguratorFrame::DbgBtnClick);

    bind(ui->File2, &QAction::triggered, &TKZRConfiguratorFrame::File2Click);
    bind(ui->German1, &QAction::triggered, &TKZRConfiguratorFrame::ChangeLanguage_DE);
    bind(ui->English1, &QAction::triggered, &TKZRConfiguratorFrame::ChangeLanguage_EN);
    bind(ui->Chinese1, &QAction::triggered, &TKZRConfiguratorFrame::ChangeLanguage_CN);
    bind(ui->Japanese1, &QAction::triggered, &TKZRConfiguratorFrame::ChangeLanguage_JP);
    bind(ui->Manual1, &QAction::triggered, &TKZRConfiguratorFrame::Manual1Click);
    bind(ui->Help2, &QAction::triggered, &TKZRConfiguratorFrame::AboutMenu_OnClick);
}

void TKZRConfiguratorFrame::fixWindowSize() {
    // The stored client area below the menu bar, or more where the texts of the language
    // shown or a larger font need it; never resizable.
    const QSize stored(clientWidth, clientHeight + ui->MainMenu1->sizeHint().height());
    setFixedSize(stored.expandedTo(minimumSizeHint()));
}

void TKZRConfiguratorFrame::resetUi() {
    const KeptValues::OwnChange own;
    ui->NodeIDCombo->clear();
    ui->UIDInput->clear();
    ui->FWVersionInput->clear();
    ui->ItemNumberInput->clear();
    ui->SerialNumberInput->clear();
    ui->NewNodeIdInput->clear();
    ui->CurrentNodeIdLabel->setText(QStringLiteral("n/a"));
    ui->FWUpdateBtn->setEnabled(false);
    ui->FWLoadBtn->setEnabled(true);
    ui->FWForceCheckbox->setEnabled(false);
    ui->FWForceCheckbox->setChecked(false);
    ui->FWUpdateProgressBar->setValue(0);
    ui->ErrorLogReadBtn->setEnabled(false);
    ui->TabTreeView->setEnabled(true);
    ui->PortCombo->setEnabled(true);
    ui->NodeIDCombo->setEnabled(true);
    ui->ChangeNodeIdBtn->setEnabled(false);
    ui->ErrorOutput->clear();
    // Save writes the log the list shows: with the list empty there is nothing to save.
    ui->ErrorLogSaveBtn->setEnabled(false);
    sensorIdentity->clear();
}

void TKZRConfiguratorFrame::enableSensorUi() {
    ui->ErrorLogReadBtn->setEnabled(true);
    ui->ChangeNodeIdBtn->setEnabled(true);
    ui->FWUpdateProgressBar->setValue(0);
    ui->CurrentNodeIdLabel->setText(fromStdString(sensorIdentity->nodeId));
    if (ui->MethodSelectionCombo->currentIndex() != -1)
        ui->FWUpdateBtn->setEnabled(true);
}

void TKZRConfiguratorFrame::disableForUpdate() {
    ui->TabTreeView->setEnabled(false);
    ui->FWUpdateBtn->setEnabled(false);
    ui->FWForceCheckbox->setEnabled(false);
    ui->FWLoadBtn->setEnabled(false);
    ui->PortCombo->setEnabled(false);
    ui->NodeIDCombo->setEnabled(false);
    ui->MethodSelectionCombo->setEnabled(false);
}

void TKZRConfiguratorFrame::TabTreeView_OnClick() {
    const QList<QTreeWidgetItem *> selected = ui->TabTreeView->selectedItems();
    if (selected.isEmpty())
        return;
    if (QWidget *card = cardOf(selected.front()->text(0)))
        ui->Tabs->setCurrentWidget(card);
    else
        showMessageBox(QStringLiteral("Nothing to see"), this);
}

QWidget *TKZRConfiguratorFrame::cardOf(const QString &itemText) const {
    const std::pair<QString, QWidget *> cards[] = {
        {QStringLiteral("Basic"), ui->BasicTab},
        {QStringLiteral("FW Update"), ui->FWUpdateTab},
        {QStringLiteral("Error Log"), ui->ErrorLogTab},
        {QStringLiteral("Debug"), ui->DebugTab},
    };
    for (const auto &[text, card] : cards)
        if (itemText == text)
            return card;
    return nullptr;
}

void TKZRConfiguratorFrame::File2Click() {
    close();
}

void TKZRConfiguratorFrame::DemoBtnClick() {
    if (!takeLine())
        return;
    demoEnterBootloader();
}

void TKZRConfiguratorFrame::DbgBtnClick() {}

void TKZRConfiguratorFrame::DelElogBtnClick() {
    if (!takeLine())
        return;
    deleteErrorLog();
}

} // namespace kzr
