#pragma once

#include <QDialog>

class QPushButton;
class QTextBrowser;

// The announcement of a new firmware: the release's information text.
class TFormFirmwareInfo : public QDialog {
    Q_OBJECT
public:
    explicit TFormFirmwareInfo(QWidget* owner = nullptr);

    QTextBrowser* announcementText = nullptr;
    QPushButton* okButton = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
};
