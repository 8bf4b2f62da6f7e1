#include "gui/firmware/RecoveryPage.h"

#include "core/Translate.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/Recovery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RecoveryPage::RecoveryPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PageRecovery"));
    auto* v = new QVBoxLayout(this);
    titleLabel = new QLabel(this);
    QFont big = titleLabel->font();
    big.setPointSize(big.pointSize() + 3);
    big.setBold(true);
    titleLabel->setFont(big);
    textLabel = new QLabel(this);
    textLabel->setWordWrap(true);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileLabel = new QLabel(this);
    fileList = new QComboBox(this);
    fileList->setMinimumWidth(260);
    fileLabel->setBuddy(fileList);
    eepromBox = new QCheckBox(this);
    writeButton = new QPushButton(this);
    refreshButton = new QPushButton(this);
    auto* row = new QHBoxLayout;
    row->addWidget(fileLabel);
    row->addWidget(fileList, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(writeButton);
    buttons->addWidget(refreshButton);
    buttons->addStretch();
    v->addWidget(titleLabel);
    v->addWidget(textLabel);
    v->addSpacing(8);
    v->addLayout(row);
    v->addWidget(eepromBox);
    v->addLayout(buttons);
    v->addStretch();
    connect(fileList, &QComboBox::currentIndexChanged, this, [this] { fileChosen(); });
    connect(writeButton, &QPushButton::clicked, this, [this] {
        if (onWrite && fileList->currentIndex() >= 0)
            onWrite(fileList->currentText(), eepromBox->isEnabled() && eepromBox->isChecked());
    });
    connect(refreshButton, &QPushButton::clicked, this, [this] { showFor(controller_, folder_); });
    retranslateUi();
}

void RecoveryPage::showFor(TController controller, const QString& folder) {
    controller_ = controller;
    folder_ = folder;
    const QString current = fileList->currentText();
    fileList->clear();
    fileList->addItems(recoveryFiles(folder, controller));
    // The newest release of the list is the likely choice; a refill keeps the user's.
    const int keep = fileList->findText(current);
    int newest = -1;
    if (keep < 0) {
        QStringList names;
        for (int i = 0; i < fileList->count(); ++i)
            names << fileList->itemText(i);
        newest = FindNewUpdate(names, 0, 0);
    }
    fileList->setCurrentIndex(keep >= 0 ? keep : (newest >= 0 ? newest : 0));
    retranslateUi();
    fileChosen();
}

void RecoveryPage::fileChosen() {
    const bool any = fileList->currentIndex() >= 0;
    writeButton->setEnabled(any);
    const bool eeprom =
        any && QFileInfo(folder_ + QLatin1Char('/') +
                         replaceExtension(fileList->currentText(), QStringLiteral(".eep")))
                   .isFile();
    eepromBox->setEnabled(eeprom);
    if (!eeprom)
        eepromBox->setChecked(false);
}

void RecoveryPage::retranslateUi() {
    titleLabel->setText(Tr("Device in its bootloader"));
    const QString models = modelNames(controller_);
    QString text =
        Tr("A device with the controller %1 is waiting in its USB bootloader. Its last firmware "
           "update was probably interrupted. Write a firmware into it to start it again.")
            .arg(ControllerTargetNames(controller_));
    if (!models.isEmpty())
        text += QStringLiteral("\n\n") + Tr("Models with this controller: %1.").arg(models);
    if (fileList->count() == 0)
        text += QStringLiteral("\n\n") + Tr("The firmware folder %1 holds no firmware for these "
                                            "models. Put the firmware file there and "
                                            "choose Refresh.")
                                             .arg(folder_);
    textLabel->setText(text);
    fileLabel->setText(Tr("&Firmware:"));
    eepromBox->setText(Tr("Also write the EEPROM image (clears the settings and the list of "
                          "paired transmitters)"));
    writeButton->setText(Tr("&Write firmware"));
    refreshButton->setText(Tr("&Refresh"));
}

void RecoveryPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}
