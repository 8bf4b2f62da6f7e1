#include "gui/app/MainForm.h"

#include "Version.h"
#include "core/ErrorReport.h"
#include "core/ProgramName.h"
#include "core/Timing.h"
#include "core/Translate.h"
#include "desktop/AccessWatch.h"
#include "desktop/UdevRules.h"
#include "discovery/PortLookup.h"
#include "gui/app/WindowPlacement.h"
#include "gui/common/BusyIndicator.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/RecoveryPage.h"
#include "gui/transmitters/CallersForm.h"
#include "gui/transmitters/ListWriteWindow.h"
#include "gui/transmitters/SeriesSetupWindow.h"
#include "gui/webupdate/Formwebupdate.h"
#include "link/Identification.h"
#include "settings/Folders.h"
#include "settings/Language.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <utility>

// The pictures live in a static library, whose resources are not registered by themselves.
static void initPictures() {
    Q_INIT_RESOURCE(pictures);
}

namespace {
const char* const kManualUrl =
    "https://www.tevrin.de/downloads/app/qvm/Quorvan-Mobil_Manual_DE_EN_EU.pdf";
const char* const kWebsiteUrl = "https://www.tevrin.de/";

// Radio buttons of the infrared group, in the order of IrSetting.
constexpr int kIrSettings = 5;

// Drawn at the screen's pixel density, so a HiDPI screen shows it sharp.
QPixmap renderPicture(const QString& name, QSize size, qreal dpr = 1.0) {
    QSvgRenderer svg(QStringLiteral(":/pictures/%1.svg").arg(name));
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QSize def = svg.defaultSize().scaled(size, Qt::KeepAspectRatio);
    svg.render(&p, QRectF(QPointF((size.width() - def.width()) / 2.0,
                                  (size.height() - def.height()) / 2.0),
                          def));
    return pm;
}

// Scrolls the device panel when the window is too small for it (a laptop
// screen, a large font). It asks for the width its page needs, so the picture
// beside it gives way first; below that it scrolls across as well.
class PanelScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        QSize s = QScrollArea::sizeHint();
        if (widget())
            s.setWidth(widget()->minimumSizeHint().width() +
                       verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
        return s;
    }
    QSize minimumSizeHint() const override {
        return QSize(240, QScrollArea::minimumSizeHint().height());
    }

protected:
    // The page's needs change with its texts and the page shown: the window's
    // layout asks again, instead of keeping the width it was first told.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            needsChanged();
        return QScrollArea::viewportEvent(event);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            needsChanged();
        return QScrollArea::event(event);
    }

public:
    std::function<void()> changed;

private:
    void needsChanged() {
        updateGeometry();
        if (changed)
            changed();
    }
};

// The device picture: the design size where there is room, smaller where the
// page needs the width.
class PictureLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> resized;
    QSize sizeHint() const override { return {260, 340}; }
    QSize minimumSizeHint() const override { return {90, 120}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (resized)
            resized();
    }
};

// Calls back when a widget's layout asks to be done again (its contents changed).
class LayoutWatch : public QObject {
public:
    LayoutWatch(QObject* parent, std::function<void()> onChange)
        : QObject(parent), onChange_(std::move(onChange)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            onChange_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onChange_;
};

QLabel* indicatorLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("QLabel { background: #e8f4e8; color: #1f6a2a; border: 1px "
                                    "solid #1f6a2a; border-radius: 9px; padding: 2px 8px; } "
                                    "QLabel:focus { border: 2px solid palette(highlight); }"));
    // The one way to the announcement: reached by Tab, opened by Space or Enter.
    l->setFocusPolicy(Qt::TabFocus);
    l->setProperty("badge", true);
    l->hide();
    return l;
}
} // namespace

TMainform::TMainform() : TMainform(Options{}) {}

TMainform::TMainform(const Options& options)
    : QMainWindow(nullptr), portModels(attachedPortModels),
      openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    initPictures();
    buildUi();
    FormCreate(options);
}

TMainform::~TMainform() {
    TXChangeTimer.stop();
    Connection.ReconnectionTimer.stop();
    // The session outlives the pages it would still report to.
    disconnect(&Session, nullptr, this, nullptr);
    disconnect(&ComPort, nullptr, this, nullptr);
}

void TMainform::connectSession() {
    DeviceSession* s = &Session;
    connect(s, &DeviceSession::portsChanged, this, &TMainform::portListChanged);
    connect(s, &DeviceSession::busyChanged, this, &TMainform::showBusy);
    connect(s, &DeviceSession::searching, this, &TMainform::setWaitCursor);
    connect(s, &DeviceSession::linkStateChanged, this, &TMainform::showLinkState);
    connect(s, &DeviceSession::connecting, this, [this] { setVersionLabel(Tr("connecting...")); });
    connect(s, &DeviceSession::deviceTextChanged, this, &TMainform::setDeviceLabel);
    connect(s, &DeviceSession::deviceRecognised, this, [this](TDeviceEnum device) {
        if (const DeviceIdentity* id = identityFor(device))
            showPicture(QString::fromLatin1(id->picture));
    });
    connect(s, &DeviceSession::deviceCleared, this, &TMainform::showNoDevice);
    connect(s, &DeviceSession::deviceIdentified, this, [this](TDeviceEnum device) {
        // A transmitter that gave its name but no version has closed its port:
        // its infrared code can't be read, and its page is not refreshed with
        // the version and code of the one before.
        if (device == TDeviceEnum::deQA5 && !ComPort.Connected() &&
            Connection.lastState() == LinkState::NotConnected)
            return;
        freshIdentification_ = true;
        UpdateDevicePage();
    });
    connect(s, &DeviceSession::deviceGone, this, &TMainform::showDeviceGone);
    // A pending infrared write belongs to the transmitter it was chosen for.
    connect(s, &DeviceSession::deviceGone, this, &TMainform::dropPendingIrWrite);
    connect(&ComPort, &TComPort::openChanged, this, &TMainform::dropPendingIrWrite);
    connect(s, &DeviceSession::deviceWindowsStale, this, &TMainform::closeDeviceWindows);
    connect(s, &DeviceSession::removalHandled, this, &TMainform::UpdateDevicePage);
    connect(s, &DeviceSession::bootloaderArrived, this, [this] {
        showPicture(QString::fromLatin1(kNoDevicePicture));
        setBootloaderReady();
    });
    connect(s, &DeviceSession::bootloaderLeft, this, &TMainform::bootloaderLeft);
    connect(s, &DeviceSession::listChanged, this,
            [this](ListSource source) { FillSubcriberLists(true, source == ListSource::Read); });
    connect(s, &DeviceSession::listCopyKept, this, &reportReadListCopy);
    connect(s, &DeviceSession::listWritten, this, &TMainform::showListWritten);
    connect(s, &DeviceSession::irCodeRead, this,
            [this](IrSetting setting) { selectIrSetting(int(setting)); });
    connect(s, &DeviceSession::firmwareFilesChanged, this, &TMainform::showFirmwareFiles);
    Session.writeWithoutCopy = askWriteWithoutCopy;
}

void TMainform::FormCreate(const Options& options) {
    Cloning = false;
    ConnectedDevice.Device = TDeviceEnum::deNone;
    exepath = options.exePath.isEmpty() ? QCoreApplication::applicationDirPath() : options.exePath;
    if (!exepath.endsWith(QLatin1Char('/')))
        exepath += QLatin1Char('/');
    settings_ = std::make_unique<SettingsStore>(
        options.settingsFile.isEmpty() ? SettingsStore::defaultFilePath() : options.settingsFile);
    createFirmwareWindows();
    installCommand_ = udevRulesInstallCommand(exepath);

    connectSession();
    if (options.watchUsb) {
        AccessWatch::Hooks hooks;
        hooks.connected = [this] { return ComPort.Connected(); };
        hooks.showHint = [this](const QString& text) { setAccessHint(text); };
        hooks.closedOnPurpose = [this] { return Connection.portLeftClosed(); };
        hooks.reconnect = [this] {
            const quint64 openings = ComPort.openings();
            guarded([this] { Session.ConnectFirstPort(); });
            return ComPort.openings() != openings;
        };
        accessWatch_ = new AccessWatch(hooks, installedUdevRules(), installCommand_, this);
        connect(&Session, &DeviceSession::usbEventHandled, this,
                [this](bool portOpened) { accessWatch_->check(!portOpened); });
        Session.watchUsb();
    }

    QString lang = settings_->readString(QStringLiteral("Language"));
    if (lang.isEmpty())
        lang = QStringLiteral("de");
    LoadLanguage(lang, true);

    setWindowTitle(QStringLiteral("%1 (%2)").arg(programCaption(), QLatin1String(QV_VERSION_TEXT)));

    Progress->hide();
    SubscriberList.clear();
    CallersForm = new TCallersForm(Session, this);
    DevicePages->setCurrentWidget(PageNoDevice);
    Connection.SetDeviceInfo(0, 0);

    StartupTimer.setInterval(3500);
    StartupTimer.setSingleShot(true);
    connect(&StartupTimer, &QTimer::timeout, this,
            [this] { guarded([this] { StartupTimerTimer(); }); });
    if (options.startupSearch)
        StartupTimer.start();

    TXChangeTimer.setInterval(1000);
    connect(&TXChangeTimer, &QTimer::timeout, this,
            [this] { guarded([this] { TXChangeTimerTimer(); }); });

    // The command states follow the events that change them (identification
    // and removal refresh the page, which calls updateActions); no polling, so
    // an idle program sleeps.
    connect(&ComPort, &TComPort::openChanged, this, [this] { updateActions(); });
    connect(Action_FirmwareUpdate, &QAction::enabledChanged, this, [this] { updateActions(); });
    updateActions();
    showLabelsAsPlainText(this);
}

void TMainform::buildUi() {
    setObjectName(QStringLiteral("Mainform"));
    setMinimumSize(700, 496);
    resize(1115, 786);
    // The design size where it fits; on a smaller screen (a 1366x768 laptop)
    // the available area, and the device panel scrolls.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(sizeOnScreen(size(), minimumSize(), screen->availableGeometry().size()));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/app_icon.svg")));
    // White on a light desktop, the dark theme's base colour on a dark one.
    setStyleSheet(QStringLiteral("QMainWindow { background: palette(base); }"));

    // Connection toolbar.
    auto* connBar = addToolBar(QString());
    connBar_ = connBar;
    connBar->setObjectName(QStringLiteral("ConnectionToolbar"));
    connBar->setMovable(false);
    portList = new QComboBox(connBar);
    portList->setMinimumWidth(140);
    // "ttyACM12 – QB5" whole, whatever the font.
    portList->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connBar->addWidget(portList);
    connectionLamp = new QLabel(connBar);
    connectionLamp->setFixedSize(16, 16);
    connBar->addWidget(connectionLamp);
    // The lamp's colour alone says nothing to a colour-blind technician or a screen reader.
    connectionText = new QLabel(connBar);
    connectionText->setTextFormat(Qt::PlainText);
    connectionText->setContentsMargins(4, 0, 0, 0);
    connBar->addWidget(connectionText);
    VersionLabel = new QLabel(connBar);
    VersionLabel->setMinimumWidth(110);
    VersionLabel->setContentsMargins(8, 0, 8, 0);
    connBar->addWidget(VersionLabel);
    DeviceLabel = new QLabel(connBar);
    QFont bold = DeviceLabel->font();
    bold.setBold(true);
    DeviceLabel->setFont(bold);
    connBar->addWidget(DeviceLabel);
    connect(portList, &QComboBox::activated, this,
            [this](int index) { guarded([this, index] { portListChange(index); }); });

    // Program toolbar.
    auto* progBar = addToolBar(QString());
    progBar_ = progBar;
    progBar->setObjectName(QStringLiteral("ProgramToolbar"));
    progBar->setMovable(false);
    progBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    progBar->setIconSize(QSize(32, 32));
    Action_PDFHelp =
        new QAction(style()->standardIcon(QStyle::SP_DialogHelpButton), QString(), this);
    Action_Webupdate =
        new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QString(), this);
    Action_ShowWebsite =
        new QAction(style()->standardIcon(QStyle::SP_DirHomeIcon), QString(), this);
    // A series needs no receiver attached at its start: always offered.
    ActionSeriesSetup =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogListView), QString(), this);
    progBar->addAction(ActionSeriesSetup);
    progBar->addAction(Action_PDFHelp);
    progBar->addAction(Action_Webupdate);
    LanguageButton = new QToolButton(progBar);
    LanguageButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    LanguageButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    LanguageButton->setPopupMode(QToolButton::InstantPopup);
    LanguagePopupMenu = new QMenu(LanguageButton);
    germanAction = LanguagePopupMenu->addAction(QString());
    englishAction = LanguagePopupMenu->addAction(QString());
    germanAction->setCheckable(true);
    englishAction->setCheckable(true);
    // Each language in itself: whoever can't read the current one finds their own.
    germanAction->setText(QStringLiteral("Deutsch"));
    englishAction->setText(QStringLiteral("English"));
    languageGroup = new QActionGroup(LanguagePopupMenu);
    languageGroup->setExclusive(true);
    languageGroup->addAction(germanAction);
    languageGroup->addAction(englishAction);
    LanguageButton->setMenu(LanguagePopupMenu);
    progBar->addWidget(LanguageButton);
    progBar->addAction(Action_ShowWebsite);
    Action_PDFHelp->setShortcut(QKeySequence::HelpContents);
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
    // A device's name or a longer port name widens the bars: they are arranged again.
    auto* watch = new LayoutWatch(
        this, [this] { QTimer::singleShot(0, this, [this] { arrangeToolBars(); }); });
    connBar->installEventFilter(watch);
    progBar->installEventFilter(watch);
    // Tool bar buttons take no focus by default; a technician without a mouse
    // needs them. The lamp and the texts beside it are read, not used: no stop.
    for (QToolBar* bar : {connBar, progBar})
        for (QAction* a : bar->actions())
            if (QWidget* w = bar->widgetForAction(a))
                w->setFocusPolicy(qobject_cast<QLabel*>(w) ? Qt::NoFocus : Qt::StrongFocus);
    connect(germanAction, &QAction::triggered, this,
            [this] { guarded([this] { germanActionTriggered(); }); });
    connect(englishAction, &QAction::triggered, this,
            [this] { guarded([this] { englishActionTriggered(); }); });
    connect(Action_PDFHelp, &QAction::triggered, this,
            [this] { guarded([this] { ActionPDFHelpExecute(); }); });
    connect(Action_ShowWebsite, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWebsiteUrl))); });
    connect(Action_Webupdate, &QAction::triggered, this, [this] {
        if (Formwebupdate)
            Formwebupdate->Action_WebupdateExecute();
    });

    Action_FirmwareUpdate = new QAction(this);
    Action_FirmwareUpdate->setEnabled(false);
    ActionSetTimeDate = new QAction(this);
    ActionTransmitterList = new QAction(this);
    ActionRXResetSettings = new QAction(this);
    connect(ActionSetTimeDate, &QAction::triggered, this,
            [this] { guarded([this] { SendDateTime(); }); });
    connect(ActionTransmitterList, &QAction::triggered, this,
            [this] { guarded([this] { ActionTransmitterListExecute(); }); });
    connect(ActionSeriesSetup, &QAction::triggered, this,
            [this] { guarded([this] { ActionSeriesSetupExecute(); }); });
    connect(ActionRXResetSettings, &QAction::triggered, this,
            [this] { guarded([this] { ActionRXResetSettingsExecute(); }); });

    // Body: picture on the left, the device panel on the right.
    auto* central = new QWidget(this);
    // The desktop's palette, light or dark: fixed colours made light text on
    // white. The text keeps its palette colour, which greys out what is disabled.
    // Buttons keep their own face: a background from the sheet gives every
    // paint of a button a new palette, and Qt's pixmap cache keeps a key for
    // each for good, about 1.4 KB for every plug and unplug of a device.
    central->setStyleSheet(
        QStringLiteral("* { background: palette(base); } QPushButton { background: none; }"));
    auto* body = new QHBoxLayout(central);
    auto* picture = new PictureLabel(central);
    devicePicture = picture;
    devicePicture->setAlignment(Qt::AlignCenter);
    picture->resized = [this] { showPicture(pictureName_); };
    body->addWidget(devicePicture, 2);

    auto* devicePanel = new QWidget(central);
    auto* panel = new QVBoxLayout(devicePanel);
    auto* head = new QHBoxLayout;
    DeviceInfoLabel = new QLabel(devicePanel);
    QFont big = DeviceInfoLabel->font();
    big.setPointSize(big.pointSize() + 8);
    DeviceInfoLabel->setFont(big);
    DeviceInfoLabel->hide();
    Progress = new BusyIndicator(devicePanel);
    Progress->hide();
    head->addWidget(DeviceInfoLabel);
    head->addWidget(Progress);
    head->addStretch();
    panel->addLayout(head);

    DevicePages = new QStackedWidget(devicePanel);
    DevicePages->setStyleSheet(
        QStringLiteral("QStackedWidget { border: 1px solid palette(mid); border-radius: 10px; "
                       "background: palette(alternate-base); }"));
    panel->addWidget(DevicePages, 1);
    auto* panelScroll = new PanelScrollArea(central);
    panelScroll->setObjectName(QStringLiteral("DevicePanelScroll"));
    panelScroll->setWidgetResizable(true);
    panelScroll->setFrameShape(QFrame::NoFrame);
    // It scrolls to the control with the focus; it is no stop of its own.
    panelScroll->setFocusPolicy(Qt::NoFocus);
    panelScroll->setWidget(devicePanel);
    body->addWidget(panelScroll, 3);
    panelScroll_ = panelScroll;
    panelScroll->changed = [this] { balanceBody(); };
    setCentralWidget(central);
    // One line for what a command did; no grip, the window's edge resizes it.
    statusBar()->setSizeGripEnabled(false);

    // QA5: infrared group and system group.
    PageQA5 = new QWidget;
    {
        auto* v = new QVBoxLayout(PageQA5);
        TX_IR_GroupBox = new QGroupBox(PageQA5);
        auto* g = new QVBoxLayout(TX_IR_GroupBox);
        QA5_IR_Code1 = new QRadioButton(TX_IR_GroupBox);
        QA5_IR_Code2 = new QRadioButton(TX_IR_GroupBox);
        QA5_IR_Code3 = new QRadioButton(TX_IR_GroupBox);
        QA5_IR_Code4 = new QRadioButton(TX_IR_GroupBox);
        QA5_IR_Disabled = new QRadioButton(TX_IR_GroupBox);
        for (auto* b : {QA5_IR_Code1, QA5_IR_Code2, QA5_IR_Code3, QA5_IR_Code4, QA5_IR_Disabled})
            g->addWidget(b);
        QA5_IR_Disabled->setChecked(true);
        for (auto* b : {QA5_IR_Code1, QA5_IR_Code2, QA5_IR_Code3, QA5_IR_Code4, QA5_IR_Disabled})
            connect(b, &QRadioButton::toggled, this, [this](bool on) {
                if (on)
                    QA5_IR_Change_();
            });
        v->addWidget(TX_IR_GroupBox);
        v->addWidget(buildSystemGroup(PageQA5, TXVersionLabel, &TX_Reset_Settings_Button,
                                      &TX_NewFirmware_Indicator, false));
        v->addStretch();
    }
    // QB5: paired transmitters and system group.
    PageQB5 = new QWidget;
    {
        auto* v = new QVBoxLayout(PageQB5);
        pairedGroup_ = new QGroupBox(PageQB5);
        auto* g = new QVBoxLayout(pairedGroup_);
        auto* top = new QHBoxLayout;
        LabelPairedTransmitterCount = new QLabel(pairedGroup_);
        manageListButton_ = new QPushButton(pairedGroup_);
        connect(manageListButton_, &QPushButton::clicked, ActionTransmitterList, &QAction::trigger);
        top->addWidget(LabelPairedTransmitterCount);
        top->addStretch();
        top->addWidget(manageListButton_);
        seriesSetupButton_ = new QPushButton(pairedGroup_);
        connect(seriesSetupButton_, &QPushButton::clicked, ActionSeriesSetup, &QAction::trigger);
        top->addWidget(seriesSetupButton_);
        g->addLayout(top);
        Callergrid = new QTableWidget(0, 2, pairedGroup_);
        Callergrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        Callergrid->verticalHeader()->hide();
        Callergrid->horizontalHeader()->setStretchLastSection(true);
        Callergrid->setSelectionBehavior(QAbstractItemView::SelectRows);
        // One Tab stop: the arrows move within it, Tab goes on to the commands below.
        Callergrid->setTabKeyNavigation(false);
        // A few rows at least; the panel scrolls rather than squeezing the list away.
        Callergrid->setMinimumHeight(Callergrid->horizontalHeader()->sizeHint().height() +
                                     4 * Callergrid->verticalHeader()->defaultSectionSize() +
                                     2 * Callergrid->frameWidth());
        // An empty table looks as if the list was not read; this says it was, and is empty.
        noTransmittersLabel = new QLabel(Callergrid->viewport());
        noTransmittersLabel->setTextFormat(Qt::PlainText);
        noTransmittersLabel->setAlignment(Qt::AlignCenter);
        noTransmittersLabel->setWordWrap(true);
        noTransmittersLabel->hide();
        // After a read that failed, the grid says so and offers to read again.
        readListAgainButton_ = new QPushButton(Callergrid->viewport());
        readListAgainButton_->hide();
        connect(readListAgainButton_, &QPushButton::clicked, this,
                [this] { guarded([this] { GetCallerList(); }); });
        auto* inGrid = new QVBoxLayout(Callergrid->viewport());
        inGrid->addStretch();
        inGrid->addWidget(noTransmittersLabel);
        inGrid->addWidget(readListAgainButton_, 0, Qt::AlignHCenter);
        inGrid->addStretch();
        g->addWidget(Callergrid);
        v->addWidget(pairedGroup_, 1);
        v->addWidget(buildSystemGroup(PageQB5, RX_VersionLabel, &RX_Reset_Settings_Button,
                                      &RX_NewFirmware_Indicator, true));
    }
    PageQC5 = new QWidget;
    {
        auto* v = new QVBoxLayout(PageQC5);
        v->addWidget(
            buildSystemGroup(PageQC5, RP_versionLabel, nullptr, &RP_NewFirmware_Indicator, false));
        v->addStretch();
    }
    PageQD5 = new QWidget;
    {
        auto* v = new QVBoxLayout(PageQD5);
        v->addWidget(buildSystemGroup(PageQD5, QD5VersionLabel, nullptr, nullptr, false));
        v->addStretch();
    }
    PageNoDevice = new QWidget;
    {
        auto* v = new QVBoxLayout(PageNoDevice);
        noDeviceText = new QTextEdit(PageNoDevice);
        noDeviceText->setReadOnly(true);
        noDeviceText->setFrameShape(QFrame::NoFrame);
        // As high as its text, so the command box below follows the words that lead up to it;
        // the panel scrolls when the window is too low.
        noDeviceText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(noDeviceText->document()->documentLayout(),
                &QAbstractTextDocumentLayout::documentSizeChanged, noDeviceText,
                [this](const QSizeF& size) {
                    noDeviceText->setFixedHeight(qCeil(size.height()) +
                                                 2 * noDeviceText->frameWidth());
                });
        v->addWidget(noDeviceText);
        // The install command, to be copied whole into a terminal.
        udevCommandPanel = new QWidget(PageNoDevice);
        auto* h = new QHBoxLayout(udevCommandPanel);
        h->setContentsMargins(0, 0, 0, 0);
        udevCommandBox = new QPlainTextEdit(udevCommandPanel);
        udevCommandBox->setReadOnly(true);
        udevCommandBox->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                Qt::TextSelectableByKeyboard);
        udevCommandBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Broken between words where it can be: "sudo" stays "sudo" at the end of a line.
        udevCommandBox->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        udevCommandBox->setTabChangesFocus(true);
        udevCommandBox->setFocusPolicy(Qt::StrongFocus); // selected by keyboard too
        udevCommandBox->setFixedHeight(udevCommandBox->fontMetrics().lineSpacing() * 4 +
                                       2 * udevCommandBox->frameWidth() + 8);
        copyCommandButton = new QPushButton(udevCommandPanel);
        connect(copyCommandButton, &QPushButton::clicked, this, [this] {
            QGuiApplication::clipboard()->setText(udevCommandBox->toPlainText());
            showDone(Tr("Command copied."));
        });
        h->addWidget(udevCommandBox, 1, Qt::AlignTop);
        h->addWidget(copyCommandButton, 0, Qt::AlignTop);
        udevCommandPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        udevCommandPanel->hide();
        v->addWidget(udevCommandPanel);
        v->addStretch(1);
    }
    for (QWidget* p : {PageQA5, PageQB5, PageQC5, PageQD5, PageNoDevice})
        DevicePages->addWidget(p);
    connect(DevicePages, &QStackedWidget::currentChanged, this, [this](int) {
        if (DevicePages->currentWidget() == PageQB5)
            guarded([this] { PageQB5Show(); });
        updateActions();
    });
}

QWidget* TMainform::buildSystemGroup(QWidget* page, QLabel*& versionLabel,
                                     QPushButton** resetButton, QLabel** indicator,
                                     bool withTimeDate) {
    auto* box = new QGroupBox(page);
    systemGroups_ << box;
    auto* g = new QGridLayout(box);
    versionLabel = new QLabel(box);
    g->addWidget(versionLabel, 0, 0, 1, 2);
    int row = 1;
    if (withTimeDate) {
        timeDateButton_ = new QPushButton(box);
        connect(timeDateButton_, &QPushButton::clicked, ActionSetTimeDate, &QAction::trigger);
        g->addWidget(timeDateButton_, row++, 0);
    }
    auto* update = new QPushButton(box);
    connect(update, &QPushButton::clicked, Action_FirmwareUpdate, &QAction::trigger);
    firmwareButtons_ << update;
    g->addWidget(update, row++, 0);
    if (resetButton) {
        *resetButton = new QPushButton(box);
        connect(*resetButton, &QPushButton::clicked, ActionRXResetSettings, &QAction::trigger);
        g->addWidget(*resetButton, row++, 0);
    }
    if (indicator) {
        *indicator = indicatorLabel(box);
        g->addWidget(*indicator, 1, 1);
        // In reading order: right after the first button of its row.
        QList<QWidget*> order;
        for (int r = 1; r < row; ++r)
            order << g->itemAtPosition(r, 0)->widget();
        order.insert(1, *indicator);
        for (qsizetype i = 0; i + 1 < order.size(); ++i)
            QWidget::setTabOrder(order[i], order[i + 1]);
    }
    g->setColumnStretch(1, 1);
    return box;
}

void TMainform::retranslateUi() {
    portList->setAccessibleName(Tr("Port"));
    portList->setToolTip(Tr("Serial port of the device"));
    devicePicture->setAccessibleName(Tr("Picture of the device"));
    Progress->setAccessibleName(Tr("Busy"));
    Action_FirmwareUpdate->setText(Tr("Update Device"));
    Action_PDFHelp->setText(Tr("Manual"));
    Action_Webupdate->setText(Tr("Check Update"));
    Action_ShowWebsite->setText(Tr("Tevrin Website"));
    ActionSetTimeDate->setText(Tr("Set Date+Time"));
    ActionTransmitterList->setText(Tr("Transmitter"));
    ActionRXResetSettings->setText(Tr("Reset Settings"));
    LanguageButton->setText(Tr("Language"));
    TX_IR_GroupBox->setTitle(Tr(" IR Receiver "));
    QA5_IR_Code1->setText(Tr("Code 1 (default)"));
    QA5_IR_Code2->setText(Tr("Code 2"));
    QA5_IR_Code3->setText(Tr("Code 3"));
    QA5_IR_Code4->setText(Tr("Code 4"));
    QA5_IR_Disabled->setText(Tr("Disabled"));
    for (QGroupBox* g : systemGroups_)
        g->setTitle(Tr(" System "));
    pairedGroup_->setTitle(Tr(" Paired Transmitters "));
    manageListButton_->setText(Tr("Manage list"));
    ActionSeriesSetup->setText(Tr("Series setup…"));
    ActionSeriesSetup->setToolTip(
        Tr("Write one list, the date and the newest firmware to receiver after receiver"));
    seriesSetupButton_->setText(ActionSeriesSetup->text());
    seriesSetupButton_->setToolTip(ActionSeriesSetup->toolTip());
    timeDateButton_->setText(Tr("Set Date+Time"));
    for (QWidget* b : firmwareButtons_)
        static_cast<QPushButton*>(b)->setText(Tr("Update Device"));
    TX_Reset_Settings_Button->setText(Tr("Reset Settings"));
    RX_Reset_Settings_Button->setText(Tr("Reset Settings"));
    for (QLabel* l : {TX_NewFirmware_Indicator, RX_NewFirmware_Indicator, RP_NewFirmware_Indicator})
        l->setText(Tr("New Firmware available"));
    ShowNewFirmwareIndicator(); // the badge of the connected device names its version
    Callergrid->setAccessibleName(Tr("Paired transmitters"));
    noDeviceText->setAccessibleName(Tr("Information"));
    udevCommandBox->setAccessibleName(Tr("Command that installs the udev rules"));
    copyCommandButton->setText(Tr("Copy"));
    copyCommandButton->setToolTip(Tr("Copy the command to the clipboard"));
    readListAgainButton_->setText(Tr("Read again"));
    readListAgainButton_->setToolTip(Tr("Read the list of paired transmitters again"));
    FillSubcriberLists(true, false);
}

bool TMainform::event(QEvent* event) {
    // Config.ini may have been edited by hand while the window was in the
    // background; its settings take part in the command states.
    if (event->type() == QEvent::WindowActivate)
        updateActions();
    return QMainWindow::event(event);
}

void TMainform::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
        // After the mnemonics are set, which run after this.
        QTimer::singleShot(0, this, [this] { arrangeToolBars(); });
    }
    QMainWindow::changeEvent(event);
}

void TMainform::setVisible(bool visible) {
    // The stored placement is applied once, just before the window first appears.
    if (visible && !placementRestored_) {
        placementRestored_ = true;
        restorePlacement(*settings_, *this);
    }
    QMainWindow::setVisible(visible);
    if (visible && !fitted_) {
        fitted_ = true;
        // After the window manager has framed it.
        QTimer::singleShot(100, this, [this] { fitOnScreen(); });
        QTimer::singleShot(0, this, [this] { arrangeToolBars(); });
    }
}

void TMainform::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    arrangeToolBars();
    balanceBody();
}

void TMainform::balanceBody() {
    // Picture and page share the width two to three; where that leaves the
    // page less than it needs, the picture gives way.
    QWidget* central = centralWidget();
    if (!central || !central->layout())
        return;
    const QMargins m = central->layout()->contentsMargins();
    const int room = central->width() - m.left() - m.right() - central->layout()->spacing();
    const int forPicture =
        std::max(devicePicture->minimumSizeHint().width(), room - panelScroll_->sizeHint().width());
    if (devicePicture->maximumWidth() != forPicture)
        devicePicture->setMaximumWidth(forPicture);
}

void TMainform::arrangeToolBars() {
    // Every button of both bars in sight: none hidden behind the bar's extension arrow.
    // What the buttons ask for now: a bar's own size hint may still be the one
    // from before the texts of the language were set.
    int needed = 0;
    for (QToolBar* bar : {connBar_, progBar_}) {
        const QMargins m = bar->contentsMargins();
        needed += m.left() + m.right() + style()->pixelMetric(QStyle::PM_ToolBarHandleExtent) +
                  2 * style()->pixelMetric(QStyle::PM_ToolBarItemMargin) +
                  2 * style()->pixelMetric(QStyle::PM_ToolBarFrameWidth);
        for (QAction* a : bar->actions())
            if (QWidget* w = bar->widgetForAction(a); w && a->isVisible()) {
                w->ensurePolished();
                needed +=
                    w->sizeHint().width() + style()->pixelMetric(QStyle::PM_ToolBarItemSpacing);
            }
    }
    const bool wrap = needed > width();
    if (wrap == toolBarBreak_)
        return;
    toolBarBreak_ = wrap;
    if (wrap)
        insertToolBarBreak(progBar_);
    else
        removeToolBarBreak(progBar_);
}

void TMainform::fitOnScreen() {
    const QScreen* s = screen();
    if (!s || isMaximized() || isFullScreen())
        return;
    const QRect area = s->availableGeometry();
    const QRect frame = frameGeometry();
    const QSize extra = frame.size() - size();
    QSize fitted = size().boundedTo(area.size() - extra).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
    QRect now = frameGeometry();
    // Back inside the work area where it sticks out.
    QPoint at = now.topLeft();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - now.width() + 1)));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - now.height() + 1)));
    if (at != now.topLeft())
        move(at);
}

void TMainform::closeEvent(QCloseEvent* event) {
    savePlacement(*settings_, *this);
    event->accept();
}

QString TMainform::FirmwareUpdatesFolder() const {
    return ::FirmwareUpdatesFolder();
}
QString TMainform::TransmitterListsFileFolder() const {
    return ::TransmitterListsFileFolder();
}

void TMainform::LoadLanguage(const QString& lang, bool initial) {
    Q_UNUSED(initial); // every window follows through Qt's LanguageChange event
    Language = lang.toLower();
    const bool loaded = applyLanguage(exepath, Language);
    const bool german = germanChecked(Language, loaded);
    germanAction->setChecked(german);
    englishAction->setChecked(!german);
    retranslateUi();
    if (accessWatch_)
        accessWatch_->retranslate();
    UpdateDevicePage();
}

void TMainform::germanActionTriggered() {
    settings_->writeString(QStringLiteral("Language"), QStringLiteral("de"));
    LoadLanguage(QStringLiteral("de"), false);
    UpdateDevicePage();
}

void TMainform::englishActionTriggered() {
    settings_->writeString(QStringLiteral("Language"), QStringLiteral("en"));
    LoadLanguage(QStringLiteral("en"), false);
    UpdateDevicePage();
}

// --- connection view -------------------------------------------------------

void TMainform::showBusy(bool on) {
    Progress->setVisible(on);
}

void TMainform::setDeviceLabel(const QString& text) {
    DeviceLabel->setText(text);
}

void TMainform::setVersionLabel(const QString& text) {
    VersionLabel->setText(text);
}

void TMainform::showPicture(const QString& name) {
    pictureName_ = name;
    // No larger than designed, smaller where the label was given less room.
    const QSize design(240, 320);
    QSize size = design;
    if (devicePicture->isVisible())
        size = design.scaled(devicePicture->size().boundedTo(design), Qt::KeepAspectRatio);
    if (!devicePicture->pixmap().isNull() &&
        devicePicture->pixmap().deviceIndependentSize().toSize() == size &&
        devicePicture->property("picture").toString() == name)
        return;
    devicePicture->setProperty("picture", name);
    devicePicture->setPixmap(renderPicture(name, size, devicePixelRatioF()));
}

void TMainform::showNoDevicePage() {
    showDevicePage(PageNoDevice);
}

void TMainform::clearDeviceDetails() {
    noDeviceText->clear();
    FormFirmwareUpdate->FirmwareFiles.clear();
    RX_VersionLabel->setText(QStringLiteral("Version:"));
}

void TMainform::clearDeviceCaptions() {
    DeviceInfoLabel->clear();
    DeviceLabel->clear();
    VersionLabel->clear();
}

void TMainform::setFirmwareActionEnabled(bool on) {
    Action_FirmwareUpdate->setEnabled(on);
}
void TMainform::closeDeviceWindows() {
    FormFirmwareUpdate->requestClose();
}
void TMainform::setBootloaderReady() {
    FormFirmwareUpdate->setBootloaderReady();
    firmwareGuard->bootloaderArrived();
}
void TMainform::bootloaderLeft() {
    firmwareGuard->bootloaderLeft();
}

void TMainform::setWaitCursor(bool on) {
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TMainform::portListChanged(const QStringList& items, int selected) {
    const QSignalBlocker block(portList);
    // Only the text shown names the model; the item stays the port, as the connection has it.
    const QHash<QString, QString> models =
        items.isEmpty() || !portModels ? QHash<QString, QString>() : portModels();
    portList->clear();
    for (const QString& item : items) {
        const QString model = models.value(QFileInfo(item).fileName());
        portList->addItem(model.isEmpty() ? item : item + QStringLiteral(" \u2013 ") + model, item);
    }
    portList->setCurrentIndex(selected);
}

void TMainform::showDone(const QString& text) {
    statusBar()->showMessage(text, kDoneMessageMs);
}

void TMainform::showListWritten(const CheckedWriteResult& r, int count) {
    // Failures, refusals and different lists are reported in a box by whoever wrote.
    const QString text = listWrittenText(r, count);
    if (!text.isEmpty())
        showDone(text);
}

void TMainform::portListChange(int index) {
    Session.choosePort(index);
}

void TMainform::showLinkState(LinkState state) {
    switch (state) {
    case LinkState::NotConnected:
        setVersionLabel(Tr("not connected"));
        return;
    case LinkState::Reconnecting:
        setVersionLabel(Tr("reconnecting"));
        return;
    case LinkState::Unrecognised:
    case LinkState::Identified:
        setVersionLabel(versionText(Connection.Version_Major, Connection.Version_Minor));
        return;
    }
}

void TMainform::showNoDevice() {
    setVersionLabel(Tr("not connected"));
    showNoDevicePage();
    clearDeviceDetails();
    setDeviceLabel(QString());
    showPicture(QString::fromLatin1(kNoDevicePicture));
    UpdateDevicePage();
}

void TMainform::showDeviceGone() {
    setFirmwareActionEnabled(false);
    showPicture(QString::fromLatin1(kNoDevicePicture));
    clearDeviceCaptions();
    showNoDevicePage();
}

void TMainform::showDevicePage(QWidget* page) {
    if (DevicePages->currentWidget() != page)
        DevicePages->setCurrentWidget(page);
    else if (page == PageQB5 && freshIdentification_)
        PageQB5Show(); // another receiver on the same page: its list, not the last one
}

void TMainform::UpdateDevicePage() {
    if (!DevicePages)
        return;
    noDeviceText->clear();
    const int major = Connection.Version_Major;
    const int minor = Connection.Version_Minor;
    const QString firmware = Tr("Firmware V") + QStringLiteral("%1.%2").arg(major).arg(minor);
    const DeviceIdentity* id = identityFor(ConnectedDevice.Device);
    const DeviceCapabilities can = Session.offered();
    switch (ConnectedDevice.Device) {
    case TDeviceEnum::deQA5:
        showDevicePage(PageQA5);
        TX_IR_GroupBox->setVisible(can.infrared);
        TX_Reset_Settings_Button->setVisible(can.reset);
        TXVersionLabel->setText(firmware);
        break;
    case TDeviceEnum::deQB5:
        showDevicePage(PageQB5);
        RX_Reset_Settings_Button->setVisible(can.reset);
        RX_VersionLabel->setText(firmware);
        break;
    case TDeviceEnum::deQC5:
        showDevicePage(PageQC5);
        RP_versionLabel->setText(firmware);
        break;
    case TDeviceEnum::deQD5:
        showDevicePage(PageQD5);
        QD5VersionLabel->setText(firmware);
        break;
    case TDeviceEnum::deBootloader:
    case TDeviceEnum::deNone:
        // An update under way, or a device left in its bootloader.
        if (QWidget* page = firmwareGuard->pageInstead(ConnectedDevice.Device)) {
            showDevicePage(page);
            DeviceInfoLabel->setText(firmwareGuard->pageCaption());
            break;
        }
        showDevicePage(PageNoDevice);
        DeviceInfoLabel->setText(Tr("No device connected"));
        noDeviceText->setPlainText(noDeviceMessage());
        break;
    }
    if (id) {
        DeviceInfoLabel->setText(Tr(id->displayName));
        DeviceInfoLabel->setVisible(true);
    }
    freshIdentification_ = false;
    ShowNewFirmwareIndicator();
    updateActions();
}

void TMainform::updateActions() {
    const DeviceCapabilities can = Session.offered();
    const bool lit = ComPort.Connected();
    // A setting command on a closed port could only fail (a device that gave
    // no version is shown with its port closed).
    ActionSetTimeDate->setEnabled(can.timeDate && lit);
    ActionRXResetSettings->setEnabled(lit);
    readListAgainButton_->setEnabled(lit);
    TX_IR_GroupBox->setEnabled(lit);
    TX_Reset_Settings_Button->setEnabled(lit);
    RX_Reset_Settings_Button->setEnabled(lit);
    ActionTransmitterList->setEnabled(can.list);
    timeDateButton_->setEnabled(ActionSetTimeDate->isEnabled());
    manageListButton_->setEnabled(ActionTransmitterList->isEnabled());
    // A receiver whose firmware predates the list and the clock: the way out is an update.
    const bool oldReceiver = ConnectedDevice.Device == TDeviceEnum::deQB5 && !can.list;
    const QString why =
        oldReceiver ? Tr("from firmware V%1.%2 – update first").arg(kListMajor).arg(kListMinor)
                    : QString();
    explainDisabled(ActionSetTimeDate, timeDateButton_,
                    Tr("Set the receiver's clock to this computer's date and time"), why);
    explainDisabled(ActionTransmitterList, manageListButton_,
                    Tr("Manage list of paired transmitters"), why);
    seriesSetupButton_->setEnabled(ActionSeriesSetup->isEnabled());
    Action_FirmwareUpdateUpdate();
    for (QWidget* b : firmwareButtons_)
        b->setEnabled(Action_FirmwareUpdate->isEnabled());
    // A new style sheet repaints even when it is the same: only on a change.
    if (connectionLamp->property("lit") != QVariant(lit)) {
        connectionLamp->setProperty("lit", lit);
        connectionLamp->setStyleSheet(
            lit ? QStringLiteral("background:#2fbf3f; border-radius:8px;")
                : QStringLiteral("background:#9a9a9a; border-radius:8px;"));
    }
    const QString state = lit ? Tr("Port open") : Tr("Port closed");
    connectionLamp->setToolTip(state);
    connectionLamp->setAccessibleName(state);
    connectionText->setText(state);
}

void TMainform::explainDisabled(QAction* action, QPushButton* button, const QString& tip,
                                const QString& why) {
    const QString text = why.isEmpty() ? tip : tip + QLatin1Char('\n') + why;
    action->setToolTip(text);
    button->setToolTip(text);
    button->setAccessibleDescription(why);
}

QString TMainform::noDeviceMessage() const {
    return Tr("Please connect the Quorvan Mobil device with the USB port of the computer.") +
           QStringLiteral("\n\n") +
           Tr("If the Quorvan Mobil device is switched off, you have to switch the device on "
              "again.") +
           (accessHint_.isEmpty() ? QString() : QStringLiteral("\n\n") + accessHint_);
}

void TMainform::setAccessHint(const QString& text) {
    accessHint_ = text;
    // The command goes in its own box, where it can be selected and copied whole.
    const bool command = !installCommand_.isEmpty() && text.endsWith(installCommand_);
    if (command) {
        accessHint_.chop(installCommand_.size());
        while (accessHint_.endsWith(QLatin1Char('\n')))
            accessHint_.chop(1);
    }
    udevCommandBox->setPlainText(command ? installCommand_ : QString());
    udevCommandPanel->setVisible(command);
    if (!text.isEmpty() && !ComPort.Connected())
        setVersionLabel(Tr("not connected")); // not "connecting..." for ever
    if (DevicePages->currentWidget() == PageNoDevice)
        noDeviceText->setPlainText(noDeviceMessage());
}

void TMainform::StartupTimerTimer() {
    StartupTimer.stop();
    // The port search comes first: a receiver attached at the start must not
    // wait unconnected while the update check asks, or its download runs.
    const quint64 openings = ComPort.openings();
    if (!ComPort.Connected())
        Session.ConnectFirstPort();
    firmwareGuard->checkAttachedBootloader();
    if (accessWatch_)
        accessWatch_->check(ComPort.openings() == openings);
    // A failed installer start is reported.
    if (Formwebupdate)
        guarded([this] { Formwebupdate->CheckAutoUpdate(); });
}

// --- transmitter list --------------------------------------------------------

void TMainform::PageQB5Show() {
    GetCallerList();
}

void TMainform::GetCallerList() {
    Session.GetCallerList();
}

// Keeps the receiver's list before and checks it after; says itself what went wrong.
bool TMainform::SendCallerList(QString* error) {
    return SendCallerList(SubscriberList, error);
}

bool TMainform::SendCallerList(const TSubscriberList& list, QString* error) {
    // The page's list is the receiver's it was read from; before any read, the attached one's.
    const DeviceSession::Unit unit =
        Session.listUnit().port.isEmpty() ? Session.attachedUnit() : Session.listUnit();
    return reportListWrite(Session.SendCallerList(list, unit), error);
}

void TMainform::showRefusal() {
    reportError(Session.lastRefusal());
}

void TMainform::ClearSubscriberlist() {
    SubscriberList.clear();
}

void TMainform::FillSubcriberLists(bool onMainform, bool onCallersForm) {
    // An editor with edits keeps them; one without follows the receiver.
    if (onCallersForm && CallersForm && !CallersForm->Changed)
        CallersForm->takeList(SubscriberList);
    LabelPairedTransmitterCount->setText(Tr("Count: ") + QString::number(SubscriberList.size()));
    if (!onMainform)
        return;
    Callergrid->setUpdatesEnabled(false);
    Callergrid->clearContents();
    Callergrid->setRowCount(0);
    Callergrid->setHorizontalHeaderLabels({Tr("Name"), Tr("Transmitter ID")});
    Callergrid->setColumnHidden(1, true);
    // Names as the receiver keeps them, also of a list written with longer ones.
    for (const TSubscriberData& e : TCallersForm::asStored(SubscriberList)) {
        const int row = Callergrid->rowCount();
        Callergrid->insertRow(row);
        Callergrid->setItem(row, 0, new QTableWidgetItem(cp1252ToString(e.Name)));
        auto* id = new QTableWidgetItem(QString::fromLatin1(e.SerialNum));
        id->setForeground(QColor(0x80, 0x80, 0x80));
        Callergrid->setItem(row, 1, id);
    }
    Callergrid->setUpdatesEnabled(true);
    // Only a receiver whose firmware has a list can say it holds none, and
    // only when its list was read: an empty grid after a failed read is no
    // empty receiver.
    const bool unread = Session.listReadFailed;
    noTransmittersLabel->setText(unread ? Tr("The list could not be read from the receiver.")
                                        : Tr("No transmitters paired"));
    noTransmittersLabel->setVisible(SubscriberList.isEmpty() && Session.offered().list);
    readListAgainButton_->setVisible(noTransmittersLabel->isVisibleTo(Callergrid) && unread);
    timingMark(QStringLiteral("grid-filled %1").arg(Callergrid->rowCount()));
    updateActions();
}

// --- setting commands --------------------------------------------------------

void TMainform::SendDateTime() {
    LocalTimeInfo sent;
    if (!Session.SendDateTime(Session.attachedUnit(), &sent))
        return showRefusal();
    const QLocale locale = germanAction->isChecked()
                               ? QLocale(QLocale::German, QLocale::Germany)
                               : QLocale(QLocale::English, QLocale::UnitedKingdom);
    showDone(Tr("Date and time set to %1.")
                 .arg(locale.toString(QDateTime(sent.date, sent.time), QLocale::ShortFormat)));
}

void TMainform::ActionRXResetSettingsExecute() {
    // What is lost can't be brought back: No unless Yes is chosen, and the
    // device it happens to named. No other takes the page while it is open.
    const DeviceSession::Unit unit = Session.attachedUnit();
    DeviceSession::ArrivalHold hold(Session);
    // The question's own words stand; the device follows them.
    const QString question =
        Tr("Reset all Settings?\n\r(The pairing of transmitter(s) with Receiver(s) remains "
           "unaffected.)") +
        QStringLiteral("\n\n") + unit.text();
    const auto answer = CenteredMessageDlg(question, TMsgDlgType::mtInformation,
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (!Session.ResetSettings(unit))
        return showRefusal();
    showDone(Tr("Settings reset."));
}

void TMainform::ActionPDFHelpExecute() {
    const QUrl manual(QString::fromLatin1(kManualUrl));
    if (openUrl(manual))
        return;
    CenteredMessageDlg(Tr("The manual could not be opened: this computer has no program that "
                          "shows it. It can be downloaded from:") +
                           QStringLiteral("\n") + manual.toString(),
                       TMsgDlgType::mtWarning, QMessageBox::Ok);
}

void TMainform::ActionTransmitterListExecute() {
    FillSubcriberLists(true, true);
    CallersForm->exec();
}

void TMainform::ActionSeriesSetupExecute() {
    SeriesSetupWindow window(Session, this);
    window.exec();
}

void TMainform::FindTransmitter() {
    if (!Session.FindTransmitter(Session.attachedUnit()))
        showRefusal();
}

QRadioButton* TMainform::irButton(int setting) const {
    switch (IrSetting(setting)) {
    case IrSetting::Disabled:
        return QA5_IR_Disabled;
    case IrSetting::Code1:
        return QA5_IR_Code1;
    case IrSetting::Code2:
        return QA5_IR_Code2;
    case IrSetting::Code3:
        return QA5_IR_Code3;
    case IrSetting::Code4:
        return QA5_IR_Code4;
    }
    return QA5_IR_Disabled;
}

int TMainform::selectedIrSetting() const {
    for (int s = 0; s < kIrSettings; ++s)
        if (irButton(s)->isChecked())
            return s;
    return int(IrSetting::Disabled);
}

void TMainform::selectIrSetting(int setting) {
    selectingIr_ = true;
    irButton(setting)->setChecked(true);
    selectingIr_ = false;
}

void TMainform::GetIRCode() {
    Session.GetIRCode();
}

void TMainform::QA5_IR_Change_() {
    // Only what the technician chose is confirmed; the write-back of a code
    // just read is not news to anyone.
    irChosen_ = !selectingIr_;
    irUnit_ = Session.attachedUnit();
    Progress->show();
    TXChangeTimer.stop();
    TXChangeTimer.start();
}

void TMainform::TXChangeTimerTimer() {
    TXChangeTimer.stop();
    const auto busyOff = qScopeGuard([this] { Progress->hide(); }); // also when the write fails
    const IrSetting setting = IrSetting(selectedIrSetting());
    const bool chosen = std::exchange(irChosen_, false);
    if (!Session.WriteIRCode(irUnit_, setting)) {
        if (chosen)
            showRefusal();
        return;
    }
    if (chosen)
        showDone(
            setting == IrSetting::Disabled
                ? Tr("Infrared receiver disabled.")
                : Tr("Infrared code set to %1.").arg(int(setting) - int(IrSetting::Code1) + 1));
}

void TMainform::dropPendingIrWrite() {
    if (!TXChangeTimer.isActive())
        return;
    TXChangeTimer.stop();
    Progress->hide();
    if (std::exchange(irChosen_, false))
        showDone(Tr("The infrared setting was not sent: the transmitter was disconnected first."));
}
