#pragma once

#include "webupdate/UpdateChecker.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class SettingsStore;

// The web update window: the update check at start-up and by the command
// "Check Update", with its status line, progress and the question.
class TFormwebupdate : public QDialog, public UpdateView {
    Q_OBJECT
public:
    // settings: Config.ini, where the hidden keys UpdateURL and UpdatePublicKey
    // are read at every check; programFolder: the program's folder (the local
    // version file lies beside it or in the data folder).
    TFormwebupdate(QWidget* parent, SettingsStore* settings, const QString& programFolder);
    ~TFormwebupdate() override;

    UpdateChecker checker;
    bool& verfile = checker.verfile;
    bool& downloadfile = checker.downloadfile;
    bool& stopped = checker.stopped;
    UpdateTransfer& versionFileDownload = checker.versionFileDownload;
    UpdateTransfer& installerDownload = checker.installerDownload;

    QLabel* headerTitle = nullptr;
    QLabel* programLabel = nullptr; // the program line, "Web-Updater" while idle
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* Startbutton = nullptr;
    QPushButton* BtnClose = nullptr;

    // The start-up check: the window stays hidden unless a download begins.
    void CheckAutoUpdate();
    // The check run by the user from the window.
    void StartbuttonClick();
    bool CheckForUpdate(const QString& VersionFileName, const QString& BaseUrl,
                        const QString& LocalFolder, const QString& InstallerFile,
                        const QString& ProgramName) {
        return checker.CheckForUpdate(VersionFileName, BaseUrl, LocalFolder, InstallerFile,
                                      ProgramName);
    }
    void btncloseClick();
    // The main window's "Check Update": shown without blocking, with its Start button.
    void Action_WebupdateExecute();

    // The base address and the key of the next check, from Config.ini or built in.
    QString updateBaseUrl() const;
    QByteArray updatePublicKey() const;

    // Starts the verified installer (default: StartInstaller on the checker's
    // installer, with the desktop's handler); the application is asked to end afterwards.
    std::function<void(const QString& file)> startInstaller;
    // The default start: the checked installer, by its descriptor.
    void startCheckedInstaller();
    std::function<void()> requestQuit;

    // UpdateView
    void setProgramLine(const QString& text) override;
    void setStatus(const QString& text) override;
    void setProgress(qint64 received, qint64 total) override;
    bool askDownload(const QString& question) override;
    void showWarning(const QString& text) override;
    void downloadStarting() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildUi();
    void retranslateUi();
    void runCheck();
    void centreOverParent();

    SettingsStore* settings_;
    QString programFolder_;
};
