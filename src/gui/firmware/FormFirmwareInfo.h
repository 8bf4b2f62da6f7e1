#pragma once

#include <QDialog>

#include <QString>

class QPushButton;
class QTextBrowser;

// The announcement of a new firmware: the release's information text.
class TFormFirmwareInfo : public QDialog {
    Q_OBJECT
public:
    explicit TFormFirmwareInfo(QWidget* owner = nullptr);

    // Shows a release's announcement through announcementMarkup.
    void setAnnouncement(const QString& text);

    QTextBrowser* announcementText = nullptr;
    QPushButton* okButton = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
};

// A release's announcement as markup whose layout costs little whatever it
// says: the rich text engine lays out nested tables and huge spans in time
// that grows without bound, so only a few inline tags without attributes
// (b, i, u, em, strong), line breaks and entities pass, never nested in
// themselves, and the text is cut at kAnnouncementMax characters. Anything
// else is shown as the text it is.
inline constexpr qsizetype kAnnouncementMax = 4096;
QString announcementMarkup(const QString& text);
