#pragma once

#include "session/DeviceSession.h"
#include "settings/SettingsStore.h"
#include "transmitters/SubscriberData.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;
class QTextEdit;
class QToolBar;
class QToolButton;
class QUrl;
class AccessWatch;
class BusyIndicator;
class TFormFirmwareFiles;
class TFormFirmwareInfo;
class TFormFirmwareUpdate;
class TFormMonitor;
class TCallersForm;
class FirmwareGuard;
class TFormwebupdate;

// The main window: shows the page of the connected model and offers its
// commands. The device and what is held of it are the session's; the
// window's operations keep their names and hand on to it.
class TMainform : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        bool watchUsb = true;      // off in tests that feed arrivals by hand
        bool startupSearch = true; // the search 3.5 s after start
        QString settingsFile;      // empty: the user's Config.ini
        QString exePath;           // empty: the program's folder
    };
    explicit TMainform(const Options& options);
    TMainform();
    ~TMainform() override;

    DeviceSession Session;
    DeviceConnection& Connection = Session.Connection;
    DeviceDiscovery& Discovery = Session.Discovery;
    TComPort& ComPort = Session.ComPort;
    TDeviceInfo& ConnectedDevice = Session.ConnectedDevice;
    TSubscriberList& SubscriberList = Session.SubscriberList;
    bool& Cloning = Session.Cloning;
    TCallersForm* CallersForm = nullptr; // the list editor
    QString exepath;
    QString Language;
    SettingsStore& settings() { return *settings_; }

    // Identification and pages.
    void UpdateDevicePage();
    bool VersionAtLeast(int major, int minor, int reqMajor, int reqMinor) const {
        return ::VersionAtLeast(major, minor, reqMajor, reqMinor);
    }
    QString FirmwareUpdatesFolder() const;
    QString TransmitterListsFileFolder() const;
    void LoadLanguage(const QString& lang, bool initial);
    void germanActionTriggered();
    void englishActionTriggered();

    // Transmitter list and setting commands.
    void GetCallerList();
    bool SendCallerList(QString* error = nullptr);
    // Writes list; once the receiver holds it, it is also the page's list.
    bool SendCallerList(const TSubscriberList& list, QString* error = nullptr);
    // Says why the session refused the last write.
    void showRefusal();
    void FillSubcriberLists(bool onMainform, bool onCallersForm);
    void ClearSubscriberlist();
    void SendDateTime();
    void GetIRCode();
    void ActionRXResetSettingsExecute();
    void ActionTransmitterListExecute();
    // One list, the date and the firmware onto receiver after receiver.
    void ActionSeriesSetupExecute();
    void FindTransmitter();
    void ActionPDFHelpExecute();
    void QA5_IR_Change_();
    void TXChangeTimerTimer();
    // A write still waiting when the port closes or opens again is not sent.
    void dropPendingIrWrite();
    // Firmware update (in the firmware folder's files).
    void ShowNewFirmwareIndicator();
    void RefreshFirmwareFiles();
    void showFirmwareFiles();    // the session has read them
    void lookAtFirmwareFolder(); // again, for files copied in meanwhile
    void Action_FirmwareUpdateUpdate();
    void Action_FirmwareUpdateExecute();
    void ActionNewFirmwareInfoExecute();
    TFormFirmwareUpdate* FormFirmwareUpdate = nullptr;
    TFormFirmwareFiles* FormFirmwareFiles = nullptr;
    TFormFirmwareInfo* FormFirmwareInfo = nullptr;
    TFormMonitor* FormMonitor = nullptr;
    FirmwareGuard* firmwareGuard = nullptr; // the list across an update, and recovery
    QPointer<TFormwebupdate> Formwebupdate; // the program's own update; set by its owner

    void StartupTimerTimer();
    void updateActions();
    // Why an attached device does not connect, shown on the no-device page.
    void setAccessHint(const QString& text);
    QString noDeviceMessage() const;
    AccessWatch* accessWatch() const { return accessWatch_; }
    void setVisible(bool visible) override;

    // What the session announces, shown.
    void showBusy(bool on);
    void setDeviceLabel(const QString& text);
    void setVersionLabel(const QString& text);
    void showLinkState(LinkState state);
    void showPicture(const QString& name);
    void showNoDevicePage();
    void clearDeviceDetails();
    void clearDeviceCaptions();
    void showNoDevice();
    void showDeviceGone();
    void setFirmwareActionEnabled(bool on);
    void closeDeviceWindows();
    void setBootloaderReady();
    void bootloaderLeft();
    void setWaitCursor(bool on);
    void portListChanged(const QStringList& items, int selected);
    // What a command did, in the status line for a few seconds: a write that
    // went well needs no box to be clicked away.
    void showDone(const QString& text);
    static constexpr int kDoneMessageMs = 8000;

    // The model of every attached port by tty name (the USB identity), shown
    // beside the port's name in the list.
    std::function<QHash<QString, QString>()> portModels;
    // Opens the manual in the desktop's viewer; false when none took it.
    std::function<bool(const QUrl&)> openUrl;

    // Controls, named as the other windows and the tests reach them.
    QComboBox* portList = nullptr;
    QLabel* connectionLamp = nullptr;
    QLabel* connectionText = nullptr; // "Port open" beside the lamp
    QLabel* VersionLabel = nullptr;
    QLabel* DeviceLabel = nullptr;
    QLabel* devicePicture = nullptr;
    QLabel* DeviceInfoLabel = nullptr;
    BusyIndicator* Progress = nullptr;
    QStackedWidget* DevicePages = nullptr;
    QWidget* PageQA5 = nullptr;
    QWidget* PageQB5 = nullptr;
    QWidget* PageQC5 = nullptr;
    QWidget* PageQD5 = nullptr;
    QWidget* PageNoDevice = nullptr;
    QTextEdit* noDeviceText = nullptr;
    QWidget* udevCommandPanel = nullptr; // shown while the hint gives the command
    QPlainTextEdit* udevCommandBox = nullptr;
    QPushButton* copyCommandButton = nullptr;
    QGroupBox* TX_IR_GroupBox = nullptr;
    QRadioButton* QA5_IR_Code1 = nullptr;
    QRadioButton* QA5_IR_Code2 = nullptr;
    QRadioButton* QA5_IR_Code3 = nullptr;
    QRadioButton* QA5_IR_Code4 = nullptr;
    QRadioButton* QA5_IR_Disabled = nullptr;
    QLabel* TXVersionLabel = nullptr;
    QLabel* RX_VersionLabel = nullptr;
    QLabel* RP_versionLabel = nullptr;
    QLabel* QD5VersionLabel = nullptr;
    QPushButton* TX_Reset_Settings_Button = nullptr;
    QPushButton* RX_Reset_Settings_Button = nullptr;
    QLabel* TX_NewFirmware_Indicator = nullptr;
    QLabel* RX_NewFirmware_Indicator = nullptr;
    QLabel* RP_NewFirmware_Indicator = nullptr;
    QLabel* LabelPairedTransmitterCount = nullptr;
    QTableWidget* Callergrid = nullptr;
    QLabel* noTransmittersLabel = nullptr; // in the grid, when the receiver holds none
    QToolButton* LanguageButton = nullptr;
    QMenu* LanguagePopupMenu = nullptr;
    QAction* germanAction = nullptr;
    QAction* englishAction = nullptr;
    QActionGroup* languageGroup = nullptr;

    QAction* Action_FirmwareUpdate = nullptr;
    QAction* Action_PDFHelp = nullptr;
    QAction* Action_Webupdate = nullptr;
    QAction* Action_ShowWebsite = nullptr;
    QAction* ActionSetTimeDate = nullptr;
    QAction* ActionTransmitterList = nullptr;
    QAction* ActionSeriesSetup = nullptr;
    QAction* ActionRXResetSettings = nullptr;

    QTimer StartupTimer;
    QTimer TXChangeTimer;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate(const Options& options);
    // The program's tool bar goes below the connection's when both don't fit in one row.
    void arrangeToolBars();
    // The device picture gives way where the page needs the width.
    void balanceBody();
    // Once shown, the frame the window manager added is known: the window is
    // made to fit the work area with it.
    void fitOnScreen();
    // A command that the connected device's firmware is too old for says so.
    void explainDisabled(QAction* action, QPushButton* button, const QString& tip,
                         const QString& why);
    void buildUi();
    QWidget* buildSystemGroup(QWidget* page, QLabel*& versionLabel, QPushButton** resetButton,
                              QLabel** indicator, bool withTimeDate);
    void retranslateUi();
    void PageQB5Show();
    void showDevicePage(QWidget* page);
    QRadioButton* irButton(int setting) const;
    int selectedIrSetting() const;
    void selectIrSetting(int setting);
    void portListChange(int index);
    void createFirmwareWindows();
    int findNewUpdate() const;
    QLabel* firmwareIndicator() const;

    void connectSession();
    void showListWritten(const CheckedWriteResult& result, int count);

    std::unique_ptr<SettingsStore> settings_;
    AccessWatch* accessWatch_ = nullptr;
    QString accessHint_;
    QString installCommand_; // of the udev rules, shown apart from the hint
    bool freshIdentification_ = false;
    bool selectingIr_ = false;   // a read selects the code, not the technician
    bool irChosen_ = false;      // the pending infrared write is the technician's
    DeviceSession::Unit irUnit_; // the transmitter the pending infrared write is for
    bool placementRestored_ = false;
    QString pictureName_ = QStringLiteral("img_off");
    QList<QWidget*> firmwareButtons_;
    QPushButton* timeDateButton_ = nullptr;
    QPushButton* manageListButton_ = nullptr;
    QPushButton* seriesSetupButton_ = nullptr;
    QPushButton* readListAgainButton_ = nullptr;
    QList<QGroupBox*> systemGroups_;
    QGroupBox* pairedGroup_ = nullptr;
    QToolBar* connBar_ = nullptr;
    QToolBar* progBar_ = nullptr;
    QWidget* panelScroll_ = nullptr;
    bool toolBarBreak_ = false;
    bool fitted_ = false;
};
