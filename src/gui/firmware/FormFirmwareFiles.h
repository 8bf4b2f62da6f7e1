#pragma once

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;
class SettingsStore;

// The file chooser of expert mode: every flash image of the connected kind,
// whatever its version, and whether the EEPROM image is written as well.
// Select or a double click takes the highlighted entry; Esc or closing takes none.
class TFormFirmwareFiles : public QDialog {
    Q_OBJECT
public:
    TFormFirmwareFiles(SettingsStore& settings, QWidget* owner = nullptr);

    // Fills the list from the folder with the mask; call before showing.
    void prepare(const QString& folder, const QString& mask);
    // The entry taken by Select or a double click, as a bare name; empty when
    // none was highlighted or the chooser was closed otherwise.
    QString chosenFile() const;

    QListWidget* fileListBox = nullptr;
    QCheckBox* CheckBox_eeprom = nullptr;
    QPushButton* SelectButton = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void CheckBox_eepromClick();
    void FileListBoxChange();
    void FileListBoxDblClick();
    QString highlighted() const;
    bool highlightedIsFile() const;

    SettingsStore& settings_;
    QString folder_;
};
