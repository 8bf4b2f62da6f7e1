/*
 * Builds the expert-mode firmware chooser and keeps its Select button and EEPROM box in step with
 * the list and the settings. prepare fills the list from the catalogue's listing, drops names that
 * are not files and marks the result rejected, so chosenFile returns a name only after accept. A
 * selection change enables Select only while the highlighted entry names an existing file in the
 * prepared folder, and a double click accepts on the same test. The EEPROM box is loaded from the
 * settings in prepare and written back on each click.
 */
#include "gui/firmware/FormFirmwareFiles.h"

#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFormFirmwareFiles::TFormFirmwareFiles(SettingsStore& settings, QWidget* owner)
    : QDialog(owner), settings_(settings) {
    setObjectName(QStringLiteral("FormFirmwareFiles"));
    resize(420, 320);
    auto* v = new QVBoxLayout(this);
    fileListBox = new QListWidget(this);
    v->addWidget(fileListBox, 1);
    auto* bottom = new QHBoxLayout;
    CheckBox_eeprom = new QCheckBox(this);
    SelectButton = new QPushButton(this);
    SelectButton->setDefault(true);
    bottom->addWidget(CheckBox_eeprom);
    bottom->addStretch();
    bottom->addWidget(SelectButton);
    v->addLayout(bottom);
    connect(CheckBox_eeprom, &QCheckBox::clicked, this, [this] { CheckBox_eepromClick(); });
    // After the selection has followed the highlight.
    connect(fileListBox, &QListWidget::itemSelectionChanged, this, [this] { FileListBoxChange(); });
    connect(fileListBox, &QListWidget::itemActivated, this, [this] { FileListBoxDblClick(); });
    connect(SelectButton, &QPushButton::clicked, this, &QDialog::accept);
    retranslateUi();
}

void TFormFirmwareFiles::retranslateUi() {
    setWindowTitle(Tr("Select firmware"));
    CheckBox_eeprom->setText(Tr("Overwrite EEPROM "));
    SelectButton->setText(Tr("&Select"));
    fileListBox->setAccessibleName(Tr("Firmware files"));
}

void TFormFirmwareFiles::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TFormFirmwareFiles::prepare(const QString& folder, const QString& mask) {
    folder_ = folder;
    // The box starts from the stored setting on every prepare; a click writes it back at once, so
    // the next prepare shows the last choice.
    CheckBox_eeprom->setChecked(Flash_EEPROM(settings_));
    QStringList files;
    GetFilenames(folder, mask, files);
    // Only files can be written into a device; the catalogue's listing is left as it is.
    files.removeIf(
        [&](const QString& name) { return !QFileInfo(folder + QLatin1Char('/') + name).isFile(); });
    files.sort(Qt::CaseInsensitive); // only for reading; the catalogue itself keeps its order
    fileListBox->clear();
    fileListBox->addItems(files);
    // Enabled before anything is selected: with nothing highlighted and selected, chosenFile still
    // yields an empty name, so Select alone starts no flash.
    SelectButton->setEnabled(true);
    // Without this, the Accepted result of an earlier exec would stand until this one ends, and
    // chosenFile could return a name nobody chose this time.
    setResult(QDialog::Rejected);
    fileListBox->setFocus();
}

QString TFormFirmwareFiles::chosenFile() const {
    // Only Select or a double click takes the highlighted entry: Esc or the
    // title bar's close must not start a flash of whatever was highlighted.
    return result() == QDialog::Accepted ? highlighted() : QString();
}

QString TFormFirmwareFiles::highlighted() const {
    const QListWidgetItem* item = fileListBox->currentItem();
    // The current item alone is not enough: after a Ctrl+click deselect the item stays current but
    // unselected, and it then counts as no choice.
    return item && item->isSelected() ? item->text() : QString();
}

bool TFormFirmwareFiles::highlightedIsFile() const {
    const QString name = highlighted();
    return !name.isEmpty() && QFileInfo(folder_ + QLatin1Char('/') + name).isFile();
}

void TFormFirmwareFiles::CheckBox_eepromClick() {
    settings_.writeBool(QStringLiteral("Flash_EEPROM"), CheckBox_eeprom->isChecked());
}

void TFormFirmwareFiles::FileListBoxChange() {
    SelectButton->setEnabled(highlightedIsFile());
}

void TFormFirmwareFiles::FileListBoxDblClick() {
    if (highlightedIsFile())
        accept();
}
