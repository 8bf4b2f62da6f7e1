/*
 * Fills a page for a device waiting in its USB bootloader and lets the user write a firmware into
 * it. showFor stores the controller, the folder and the failed update, and only keeps the update
 * when it matches the controller. It fills the file list from recoveryFiles, picks an entry, and
 * calls fileChosen. fileChosen sets the Write button and the EEPROM box from the chosen file.
 * retranslateUi rebuilds every text from that stored state, so it runs again after each change.
 * The Write button hands the bare file name and the EEPROM choice to onWrite.
 */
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
    // The label's "&Firmware:" mnemonic moves the focus to the file list.
    fileLabel->setBuddy(fileList);
    eepromBox = new QCheckBox(this);
    eepromNote = new QLabel(this);
    eepromNote->setWordWrap(true);
    eepromNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // It stays hidden until retranslateUi gets a non-empty text from eepromNoteText.
    eepromNote->hide();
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
    v->addWidget(eepromNote);
    v->addLayout(buttons);
    v->addStretch();
    // This also fires while showFor clears and refills the list, with half-set state; the
    // fileChosen call at the end of showFor settles it.
    connect(fileList, &QComboBox::currentIndexChanged, this, [this] { fileChosen(); });
    connect(writeButton, &QPushButton::clicked, this, [this] {
        // Nothing is written when the list is empty (index -1) or no handler is set. A disabled
        // EEPROM box never sends the EEPROM, even if it is ticked.
        if (onWrite && fileList->currentIndex() >= 0)
            onWrite(fileList->currentText(), eepromBox->isEnabled() && eepromBox->isChecked());
    });
    // Refresh reads the folder again with the stored controller, folder and failed update; showFor
    // keeps the chosen name when it is still listed.
    connect(refreshButton, &QPushButton::clicked, this,
            [this] { showFor(controller_, folder_, known_); });
    retranslateUi();
}

void RecoveryPage::showFor(TController controller, const QString& folder,
                           const std::optional<FailedUpdate>& known) {
    controller_ = controller;
    folder_ = folder;
    // An update for another controller is dropped, so the text never describes a device that isn't
    // this one.
    known_ = known && known->controller == controller ? known : std::nullopt;
    // The choice is read before clear(), because clearing resets it.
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
        // A negative result means no newest entry was found, and the fallback below uses index 0.
        newest = FindNewUpdate(names, 0, 0);
    }
    // The release the failed update wrote is the one to write again.
    const int failedFile = known_ && keep < 0 ? fileList->findText(known_->file) : -1;
    // The order of choice is: the user's earlier choice, then the failed update's file, then the
    // newest release, then the first entry. On an empty list, index 0 is out of range and the list
    // stays at -1, which leaves Write disabled.
    fileList->setCurrentIndex(keep >= 0         ? keep
                              : failedFile >= 0 ? failedFile
                              : newest >= 0     ? newest
                                                : 0);
    retranslateUi();
    fileChosen();
}

std::optional<AttachedUnit> RecoveryPage::knownUnit() const {
    // The failed device's old firmware counts only for a file of the same model. A file for
    // another model with the same controller yields no unit, so the box and the note fall back to
    // their unknown-device behaviour.
    if (!known_ || fileList->currentIndex() < 0 ||
        firmwareFileModel(fileList->currentText()) != known_->unit.device)
        return std::nullopt;
    return known_->unit;
}

void RecoveryPage::fileChosen() {
    const bool any = fileList->currentIndex() >= 0;
    writeButton->setEnabled(any);
    // The bare name is joined to the folder, and the box is enabled only when the EEPROM image
    // named by eepromImageOf exists as a file.
    const QString image = folder_ + QLatin1Char('/') + fileList->currentText();
    const bool eeprom = any && QFileInfo(eepromImageOf(image)).isFile();
    eepromBox->setEnabled(eeprom);
    // Ticked when the release demands it for the firmware the device had;
    // where that is not known, the note says what the release demands.
    const auto unit = knownUnit();
    // With no known unit the box starts unticked, and the note asks the user to decide.
    eepromBox->setChecked(eeprom && unit && eepromDemanded(image, unit->major, unit->minor));
    retranslateUi();
}

void RecoveryPage::retranslateUi() {
    titleLabel->setText(Tr("Device in its bootloader"));
    const QString models = modelNames(controller_);
    QString text =
        known_ ? Tr("The update of the %1 (firmware %2) to %3 did not end: the device is waiting "
                    "in its USB bootloader, with the controller %4. Write a firmware into it to "
                    "start it again.")
                     .arg(modelName(known_->unit.device),
                          QStringLiteral("V%1.%2").arg(known_->unit.major).arg(known_->unit.minor),
                          flashVersionText(known_->file), ControllerTargetNames(controller_))
               : Tr("A device with the controller %1 is waiting in its USB bootloader. Its last "
                    "firmware update was probably interrupted. Write a firmware into it to start "
                    "it again.")
                     .arg(ControllerTargetNames(controller_));
    if (!models.isEmpty())
        text += QStringLiteral("\n\n") + Tr("Models with this controller: %1.").arg(models);
    // An empty list gets an explanation here, because the Write button is disabled and would
    // otherwise say nothing.
    if (fileList->count() == 0)
        text += QStringLiteral("\n\n") + Tr("The firmware folder %1 holds no firmware for these "
                                            "models. Put the firmware file there and "
                                            "choose Refresh.")
                                             .arg(folder_);
    textLabel->setText(text);
    const QString note = eepromNoteText();
    eepromNote->setText(note);
    // Hiding an empty note keeps a blank line from taking up space under the box.
    eepromNote->setVisible(!note.isEmpty());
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

QString RecoveryPage::eepromNoteText() const {
    // Without a chosen file, or without an EEPROM minimum for the image, there is no note.
    if (fileList->currentIndex() < 0)
        return {};
    const QString image = folder_ + QLatin1Char('/') + fileList->currentText();
    const auto minimum = eepromMinimum(image);
    if (!minimum)
        return {};
    const QString release = flashVersionText(fileList->currentText());
    const QString below = QStringLiteral("V%1.%2").arg(minimum->major).arg(minimum->minor);
    const auto unit = knownUnit();
    // For an unknown device, the note gives the rule, "below" the minimum, and leaves the tick to
    // the user.
    if (!unit)
        return Tr("Release %1 requires its EEPROM image for a device that had firmware below %2. "
                  "Tick the box if this one had.")
            .arg(release, below);
    const QString had = QStringLiteral("V%1.%2").arg(unit->major).arg(unit->minor);
    if (!eepromDemanded(image, unit->major, unit->minor))
        return Tr("Release %1 does not require its EEPROM image for this %2: it had firmware %3.")
            .arg(release, modelName(unit->device), had);
    // For a demanded EEPROM, eepromMissingText may give its own wording first; otherwise the last
    // line names the device's version and the minimum.
    if (const QString missing = eepromMissingText(image, unit->major, unit->minor);
        !missing.isEmpty())
        return missing;
    return Tr("Release %1 requires its EEPROM image for this %2: it had firmware %3, below %4.")
        .arg(release, modelName(unit->device), had, below);
}
