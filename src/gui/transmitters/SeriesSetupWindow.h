#pragma once

#include "session/SeriesReport.h"
#include "session/SeriesSetup.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>

class DeviceSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QUrl;

// Sets up receiver after receiver with one list, the date and the newest
// firmware: the technician chooses the list, names the site and the steps,
// starts, and then only plugs and unplugs while the table fills. When the
// series ends, its report can be opened or printed.
class SeriesSetupWindow : public QDialog {
    Q_OBJECT
public:
    SeriesSetupWindow(DeviceSession& session, QWidget* parent = nullptr);
    ~SeriesSetupWindow() override;

    // The job the window shows.
    SeriesSetup& job() { return *job_; }

    // The list to write: the receiver's as read, a list file or a kept copy.
    // Tests call these instead of choosing in the box.
    void takeReceiverList();
    bool takeListFile(const QString& path, const QString& name, bool backup = false);

    // Asks for a list file (backup false) or a kept copy; empty when the
    // user cancels. Tests put their own answer here.
    std::function<QString(bool backup)> chooseListFile;
    // Asks where to print (the print dialog); false when the user cancels.
    std::function<bool(QPrinter& printer)> choosePrinter;
    // Opens the report in the desktop's viewer; false when none took it.
    std::function<bool(const QUrl&)> openUrl;

    void startClick();
    void stopClick();
    // Writes the report as PDF beside the CSV and opens it.
    void openReportClick();
    void printClick();
    // The report's PDF, written when needed; empty with *error set when it can't be.
    QString reportPdf(QString* error = nullptr);

    // The outcome's text colour: green or red that reads on the window's palette.
    QColor outcomeColour(SeriesOutcome outcome) const;

    // Controls, named as the tests reach them.
    QComboBox* listSource = nullptr;
    QLabel* listLabel = nullptr;      // the chosen list's name and size, or why none
    QLabel* listNamesLabel = nullptr; // the names it will write
    QLineEdit* siteEdit = nullptr;
    QCheckBox* writeListBox = nullptr;
    QCheckBox* setTimeBox = nullptr;
    QCheckBox* firmwareBox = nullptr;
    QSpinBox* countBox = nullptr; // 0: until stopped
    QPushButton* startButton = nullptr;
    QPushButton* stopButton = nullptr;
    QLabel* instructionLabel = nullptr;
    QTableWidget* table = nullptr;
    QLabel* savedLabel = nullptr; // where the report is kept
    QPushButton* openReportButton = nullptr;
    QPushButton* printButton = nullptr;
    QPushButton* closeButton = nullptr;

    // The table's columns.
    enum Column {
        ColTime,
        ColPort,
        ColSerial,
        ColFirmware,
        ColTransmitters,
        ColTimeSet,
        ColCheck,
        ColBackup,
        ColOutcome,
        ColumnCount
    };

public slots:
    void reject() override;

private:
    void buildUi();
    void sourceChosen(int index);
    void noList(const QString& why);
    void describeFirmware();
    void showListNames();
    void updateButtons();
    void showRecord(int index);
    void showState();
    void seriesFinished();
    SeriesReportHeader reportHeader() const;

    DeviceSession& session_;
    SeriesSetup* job_ = nullptr;
    bool haveList_ = false;
    int takenSource_ = 0; // where the list was taken from, as in the box
    TSubscriberList list_;
    QString listName_;
    AttachedUnit listFrom_; // the receiver the list was read from; port empty: none
    QString csvPath_;       // the report as the job saved it last
    QString pdfPath_;       // written for the finished series
    QDateTime started_;
    bool ran_ = false; // a series was started in this window
};
