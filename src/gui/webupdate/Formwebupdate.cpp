/*
 * Runs the web update check and shows its progress in a small dialog. The checker is handed the
 * window at construction, and the UpdateView overrides at the end of the file put its program
 * line, status, progress, question and warnings on screen. The Start button, or CheckAutoUpdate at
 * start-up, leads to runCheck. runCheck sets the key, runs the check, waits for a verified
 * installer, confirms, hands the installer on and asks the application to quit. The stopped flag
 * is shared with the checker, so pressing Close during a check ends that check. The Start button
 * is only shown after Action_WebupdateExecute and is hidden again on every hide.
 */
#include "gui/webupdate/Formwebupdate.h"

#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "gui/common/Dialogs.h"
#include "settings/SettingsStore.h"
#include "webupdate/UpdateCheck.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <limits>

TFormwebupdate::TFormwebupdate(QWidget* parent, SettingsStore* settings,
                               const QString& programFolder)
    : QDialog(parent), checker(this), settings_(settings), programFolder_(programFolder) {
    // The folder always ends in a slash, so file names can be appended to it directly.
    if (!programFolder_.endsWith(QLatin1Char('/')))
        programFolder_ += QLatin1Char('/');
    // The default ignores the file it is given and starts the checker's own installer.
    startInstaller = [this](const QString&) { startCheckedInstaller(); };
    requestQuit = [] {
        // Queued, so quit runs only after runCheck has returned and its guard has kept the
        // installer.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    buildUi();
    retranslateUi();
}

TFormwebupdate::~TFormwebupdate() {
    // Stops the checker before the window's labels and bar, which it reports to, are destroyed.
    checker.stop();
}

void TFormwebupdate::buildUi() {
    setObjectName(QStringLiteral("Formwebupdate"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(360, 230);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    QPalette bar = header->palette();
    bar.setColor(QPalette::Window, QColor(0x6b, 0x71, 0x79));
    bar.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(bar);
    auto* headerRow = new QHBoxLayout(header);
    auto* icon = new QLabel(header);
    icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(24, 24));
    headerTitle = new QLabel(header);
    QFont big = headerTitle->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    headerTitle->setFont(big);
    headerRow->addWidget(icon);
    headerRow->addWidget(headerTitle, 1);
    outer->addWidget(header);

    // The desktop's base colour, light or dark, from the palette: a style
    // sheet would reach the bar and give each of its paints a new palette,
    // which Qt's pixmap cache keeps for good.
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("updatePanel"));
    // Base role with auto-fill paints the panel in the palette's base colour and follows light or
    // dark desktops.
    panel->setBackgroundRole(QPalette::Base);
    panel->setAutoFillBackground(true);
    auto* body = new QVBoxLayout(panel);
    // The lines may carry what the server sent: never read as markup.
    programLabel = new QLabel(panel);
    programLabel->setTextFormat(Qt::PlainText);
    statusLabel = new QLabel(panel);
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    // An empty status line keeps its place, so the bar does not jump when it fills.
    statusLabel->setMinimumHeight(statusLabel->fontMetrics().height());
    progressBar = new QProgressBar(panel);
    // Counts in percent until setProgress learns a total and sets the maximum from it.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setFormat(QStringLiteral("%p%"));
    body->addWidget(programLabel);
    body->addWidget(statusLabel);
    body->addWidget(progressBar);
    body->addStretch();
    outer->addWidget(panel, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 0);
    buttons->setSpacing(6);
    buttons->addStretch();
    Startbutton = new QPushButton(this);
    Startbutton->setDefault(true);
    Startbutton->hide();
    BtnClose = new QPushButton(this);
    buttons->addWidget(Startbutton);
    buttons->addWidget(BtnClose);
    outer->addLayout(buttons);

    connect(Startbutton, &QPushButton::clicked, this,
            [this] { guarded([this] { StartbuttonClick(); }); });
    connect(BtnClose, &QPushButton::clicked, this, [this] { btncloseClick(); });
}

void TFormwebupdate::retranslateUi() {
    setWindowTitle(Tr("Web-Update"));
    headerTitle->setText(Tr("Web Update"));
    // Only fills an empty line, so a language change does not overwrite what a running check has
    // shown there.
    if (programLabel->text().isEmpty())
        programLabel->setText(Tr("Web-Updater: "));
    statusLabel->setAccessibleName(Tr("Status"));
    progressBar->setAccessibleName(Tr("Download progress"));
    Startbutton->setText(Tr("Start"));
    BtnClose->setText(Tr("Close"));
    BtnClose->setToolTip(Tr("Close window"));
}

void TFormwebupdate::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TFormwebupdate::centreOverParent() {
    // Centres over the parent's top-level window, not over the parent widget itself. adjustSize
    // comes first so width() and height() are final. With a frame at 100,100 of 800x600 and a
    // 360x230 dialog, the dialog moves to 320,285.
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (!over)
        return;
    const QRect w = over->frameGeometry();
    adjustSize();
    move(w.left() + w.width() / 2 - width() / 2, w.top() + w.height() / 2 - height() / 2);
}

void TFormwebupdate::showEvent(QShowEvent* event) {
    // Only a show requested by the program resets the bar, the status and the program line. A
    // spontaneous show, such as a restore by the window system, keeps them.
    if (!event->spontaneous()) {
        centreOverParent();
        progressBar->setValue(0);
        statusLabel->clear();
        programLabel->setText(QStringLiteral("Web-Updater"));
    }
    QDialog::showEvent(event);
}

void TFormwebupdate::hideEvent(QHideEvent* event) {
    // Whatever closed it, the start-up check shows the window later without its Start button.
    if (!event->spontaneous())
        Startbutton->hide();
    QDialog::hideEvent(event);
}

void TFormwebupdate::Action_WebupdateExecute() {
    show();
    raise();
    activateWindow();
    Startbutton->setVisible(true);
    // A second check cannot be started while one is still running.
    Startbutton->setEnabled(!checker.running());
}

QString TFormwebupdate::updateBaseUrl() const {
    // A missing store, or a blank or whitespace-only setting, falls back to the built-in address.
    const QString configured =
        settings_ ? settings_->readString(QStringLiteral("UpdateURL")).trimmed() : QString();
    return configured.isEmpty() ? defaultUpdateBaseUrl() : configured;
}

QByteArray TFormwebupdate::updatePublicKey() const {
    const QString configured =
        settings_ ? settings_->readString(QStringLiteral("UpdatePublicKey")).trimmed() : QString();
    // The same fallback applies to the key: a configured key is passed on as Latin-1 bytes.
    return configured.isEmpty() ? defaultUpdatePublicKey() : configured.toLatin1();
}

void TFormwebupdate::runCheck() {
    // An installer that is not started goes; one that is stays for its handler.
    bool handedOn = false;
    // The guard runs on every return path, including exceptions. The installer is kept only once
    // startInstaller has returned without throwing.
    const auto tidy = qScopeGuard([this, &handedOn] {
        if (handedOn)
            checker.keepInstaller();
        else
            checker.discardInstaller();
    });
    // The key has to be set before CheckForUpdate, because the checker reads it during the check.
    checker.publicKey = updatePublicKey();
    if (!CheckForUpdate(QString::fromLatin1(kVersionFileName), updateBaseUrl(),
                        localVersionFolder(programFolder_), QString(),
                        QString::fromLatin1(kUpdateProgramName)))
        return;
    checker.waitForInstaller();
    const QString installer = checker.verifiedInstaller();
    // A stop, for example from Close, prevents both the message and the installer.
    if (installer.isEmpty() || stopped)
        return;
    CenteredMessageDlg(Tr("Download with success.\rApplication will be closed now")
                           .replace(QLatin1Char('\r'), QLatin1Char('\n')),
                       TMsgDlgType::mtConfirmation, QMessageBox::Ok);
    // Checked again after the modal message, so a stop while it was up still keeps the installer
    // from starting.
    if (stopped)
        return;
    startInstaller(installer);
    handedOn = true;
    requestQuit();
}

void TFormwebupdate::startCheckedInstaller() {
    // The desktop's handler for the local file does the launch, and its result is returned to
    // StartInstaller.
    StartInstaller(checker.installer(), [](const QString& f) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(f));
    });
}

void TFormwebupdate::CheckAutoUpdate() {
    // Remembers whether Start was usable, so the start-up check leaves the button as it found it,
    // hidden or not.
    const bool startable = Startbutton->isEnabled();
    Startbutton->setEnabled(false);
    const auto restore = qScopeGuard([this, startable] { Startbutton->setEnabled(startable); });
    runCheck();
}

void TFormwebupdate::StartbuttonClick() {
    progressBar->setValue(0);
    Startbutton->setEnabled(false);
    // A click always re-enables the button, because the button is visible and was enabled when
    // clicked.
    const auto restore = qScopeGuard([this] { Startbutton->setEnabled(true); });
    runCheck();
}

void TFormwebupdate::btncloseClick() {
    // Stopping first sets the checker's stop state before the window closes.
    checker.stop();
    close();
}

// --- what the check shows ------------------------------------------------------

void TFormwebupdate::setProgramLine(const QString& text) {
    programLabel->setText(text);
}

void TFormwebupdate::setStatus(const QString& text) {
    statusLabel->setText(text);
    // repaint draws the new text at once instead of waiting for the event loop to get round to it.
    statusLabel->repaint();
}

void TFormwebupdate::setProgress(qint64 received, qint64 total) {
    // An unknown or zero total leaves the bar as it is, which also avoids dividing by a zero size.
    if (total <= 0)
        return; // no size known: the bar keeps what it shows
    // The bar counts in int; big installers are counted in larger steps.
    const qint64 scale = total / std::numeric_limits<int>::max() + 1;
    progressBar->setMaximum(int(total / scale));
    progressBar->setValue(int(qMin(received, total) / scale));
}

bool TFormwebupdate::askDownload(const QString& question) {
    return CenteredMessageDlg(question, TMsgDlgType::mtInformation,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TFormwebupdate::showWarning(const QString& text) {
    CenteredMessageDlg(text, TMsgDlgType::mtWarning, QMessageBox::Ok);
}

void TFormwebupdate::downloadStarting() {
    // The start-up check runs with the window hidden, so the window appears only once a download
    // begins.
    if (!isVisible())
        show();
    raise();
    activateWindow();
}
