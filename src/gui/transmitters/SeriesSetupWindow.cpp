/*
 * Dialog that sets up a series of receivers, each one plugged in getting the same steps (write and
 * check a list, set date and time, update firmware), run by a SeriesSetup job. The window takes a
 * list from the attached receiver, a list file or a kept copy into list_, listName_ and
 * takenSource_, then builds a SeriesPlan at Start and hands it to the job. The job's signals drive
 * showState for the instruction line and buttons, and showRecord for one table row per record.
 * When the series finishes, the session reconnects its first port and a PDF report is written next
 * to the job's CSV or in the report folder, to be opened or printed afterwards. Closing is refused
 * while the series runs.
 */
#include "gui/transmitters/SeriesSetupWindow.h"

#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "core/TranslateCount.h"
#include "firmware/FirmwareCatalogue.h"
#include "gui/common/Dialogs.h"
#include "gui/common/Hints.h"
#include "gui/common/Readable.h"
#include "gui/common/ScreenFit.h"
#include "gui/transmitters/BackupChooser.h"
#include "session/DeviceSession.h"
#include "settings/Folders.h"
#include "transmitters/Cp1252.h"
#include "transmitters/SeriesReportPrint.h"
#include "transmitters/TransmitterListFile.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QUrl>

namespace {
// Item data of the listSource box, and the value kept in takenSource_; NoSource is never added to
// the box.
enum Source { NoSource, ReceiverSource, FileSource, BackupSource };

// Joins a before and an after value in one table cell, as in "A → B".
const QString kArrow = QStringLiteral(" \u2192 ");
// Upper width for every column before Outcome after resizing to contents; longer text wraps or
// stays in its tooltip.
constexpr int kMaxColumnWidth = 170;

// An en dash in place of an empty value, so no table cell is left blank.
QString orDash(const QString& s) {
    return s.isEmpty() ? QStringLiteral("\u2013") : s;
}

// A negative count means unknown and shows as a dash; zero shows as 0.
QString countText(int n) {
    return n < 0 ? QStringLiteral("\u2013") : QString::number(n);
}

} // namespace

// The job is parented to this window; its signals are wired before the attached receiver's list is
// taken.
SeriesSetupWindow::SeriesSetupWindow(DeviceSession& session, QWidget* parent)
    : QDialog(parent), session_(session), job_(new SeriesSetup(session, this)) {
    // openReportClick opens the PDF only through openUrl, so replacing it changes how the report
    // is shown.
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setObjectName(QStringLiteral("SeriesSetupWindow"));
    buildUi();
    connect(job_, &SeriesSetup::stateChanged, this, [this] { showState(); });
    connect(job_, &SeriesSetup::recordChanged, this, [this](int index) { showRecord(index); });
    // csvPath_ is where reportPdf later puts the PDF, beside this CSV.
    connect(job_, &SeriesSetup::recordsSaved, this, [this](const QString& path) {
        csvPath_ = path;
        savedLabel->setText(Tr("The report is kept in %1").arg(QDir::toNativeSeparators(path)));
    });
    connect(job_, &SeriesSetup::finished, this, [this] { seriesFinished(); });
    // Opened without a receiver: the first one read gives the list. A list
    // once taken stays, though its receiver goes and the first receiver of
    // the series is read: choosing "the receiver's list" again takes that one.
    connect(&session_, &DeviceSession::listChanged, this, [this] {
        // Only while the box still names the receiver, no series has run and no list is held; once
        // a list is taken, a later receiver does not replace it.
        if (listSource->currentData().toInt() == ReceiverSource && !ran_ && !haveList_)
            takeReceiverList();
    });
    takeReceiverList();
    showState();
}

SeriesSetupWindow::~SeriesSetupWindow() = default;

void SeriesSetupWindow::buildUi() {
    setWindowTitle(Tr("Series Setup"));
    // Everything above the closing row scrolls where the screen is too small
    // for the window (a laptop, a large font); that row stays in sight.
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("seriesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // it follows the focus; no stop of its own
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* setup = new QGroupBox(Tr("What every receiver gets"), this);
    auto* form = new QFormLayout(setup);
    listSource = new QComboBox(setup);
    listSource->setObjectName(QStringLiteral("listSource"));
    listSource->addItem(Tr("The receiver's list as read"), ReceiverSource);
    listSource->addItem(Tr("A list file…"), FileSource);
    listSource->addItem(Tr("A kept copy…"), BackupSource);
    listSource->setAccessibleName(Tr("List"));
    // activated fires only on a user's choice, not on setCurrentIndex, so sourceChosen resetting
    // the box does not start another choice.
    connect(listSource, &QComboBox::activated, this,
            [this](int index) { guarded([this, index] { sourceChosen(index); }); });
    form->addRow(Tr("&List:"), listSource);
    listLabel = new QLabel(setup);
    listLabel->setObjectName(QStringLiteral("listLabel"));
    listLabel->setTextFormat(Qt::PlainText);
    listLabel->setWordWrap(true);
    form->addRow(QString(), listLabel);
    // The names it will write, read before Start.
    listNamesLabel = new QLabel(setup);
    listNamesLabel->setObjectName(QStringLiteral("listNamesLabel"));
    listNamesLabel->setTextFormat(Qt::PlainText);
    listNamesLabel->setWordWrap(true);
    form->addRow(QString(), listNamesLabel);
    siteEdit = new QLineEdit(setup);
    siteEdit->setObjectName(QStringLiteral("siteEdit"));
    siteEdit->setPlaceholderText(Tr("Building, floor or customer"));
    siteEdit->setAccessibleName(Tr("Site"));
    form->addRow(Tr("&Site:"), siteEdit);
    auto* steps = new QVBoxLayout;
    writeListBox = new QCheckBox(Tr("&Write the list and check it"), setup);
    writeListBox->setObjectName(QStringLiteral("writeListBox"));
    writeListBox->setChecked(true);
    setTimeBox = new QCheckBox(Tr("Set &date and time"), setup);
    setTimeBox->setObjectName(QStringLiteral("setTimeBox"));
    firmwareBox = new QCheckBox(setup);
    firmwareBox->setObjectName(QStringLiteral("firmwareBox"));
    // The firmware text is read from the folder once, when the window is built.
    describeFirmware();
    for (QCheckBox* b : {writeListBox, setTimeBox, firmwareBox}) {
        steps->addWidget(b);
        // Each step changes whether Start can be pressed.
        connect(b, &QCheckBox::toggled, this, [this] { updateButtons(); });
    }
    form->addRow(Tr("Steps:"), steps);
    countBox = new QSpinBox(setup);
    countBox->setObjectName(QStringLiteral("countBox"));
    // Zero shows as "until stopped" and goes into plan.count as 0.
    countBox->setRange(0, 999);
    countBox->setSpecialValueText(Tr("until stopped"));
    countBox->setAccessibleName(Tr("Number of receivers"));
    form->addRow(Tr("&Number of receivers:"), countBox);
    layout->addWidget(setup);

    auto* run = new QHBoxLayout;
    startButton = new QPushButton(Tr("S&tart"), this);
    startButton->setObjectName(QStringLiteral("startButton"));
    startButton->setToolTip(Tr("Wait for receivers and set up each one that is plugged in"));
    stopButton = new QPushButton(Tr("St&op"), this);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setToolTip(Tr("End the series after the receiver being set up"));
    connect(startButton, &QPushButton::clicked, this,
            [this] { guarded([this] { startClick(); }); });
    connect(stopButton, &QPushButton::clicked, this, [this] { guarded([this] { stopClick(); }); });
    run->addWidget(startButton);
    run->addWidget(stopButton);
    run->addStretch();
    layout->addLayout(run);

    // What to do now, readable from a step away while the hands are on the receiver.
    instructionLabel = new QLabel(this);
    instructionLabel->setObjectName(QStringLiteral("instructionLabel"));
    instructionLabel->setTextFormat(Qt::PlainText);
    instructionLabel->setWordWrap(true);
    QFont big = instructionLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    instructionLabel->setFont(big);
    instructionLabel->setAccessibleName(Tr("What to do now"));
    layout->addWidget(instructionLabel);

    // ColumnCount, ColBackup and ColOutcome come from the header; the nine labels below and the
    // cells in showRecord must follow the same order.
    table = new QTableWidget(0, ColumnCount, this);
    table->setObjectName(QStringLiteral("seriesTable"));
    table->setAccessibleName(Tr("Receivers of the series"));
    table->setHorizontalHeaderLabels({Tr("Time"), Tr("Port"), Tr("Serial number"), Tr("Firmware"),
                                      Tr("Transmitters"), Tr("Time set"), Tr("Check"),
                                      Tr("Kept list"), Tr("Outcome")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    // A reason is a sentence: it wraps within its row instead of being cut.
    table->setWordWrap(true);
    // Every heading whole at any font: a column is never narrower than its heading.
    table->resizeColumnsToContents();
    layout->addWidget(table, 1);

    savedLabel = new QLabel(this);
    savedLabel->setObjectName(QStringLiteral("savedLabel"));
    savedLabel->setTextFormat(Qt::PlainText);
    // Selectable so the report's path can be copied.
    savedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(savedLabel);

    auto* end = new QHBoxLayout;
    openReportButton = new QPushButton(Tr("Open &report"), this);
    openReportButton->setObjectName(QStringLiteral("openReportButton"));
    openReportButton->setToolTip(Tr("Show the series' report as PDF"));
    printButton = new QPushButton(Tr("&Print…"), this);
    printButton->setObjectName(QStringLiteral("printButton"));
    printButton->setToolTip(Tr("Print the series' report"));
    closeButton = new QPushButton(Tr("&Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(openReportButton, &QPushButton::clicked, this,
            [this] { guarded([this] { openReportClick(); }); });
    connect(printButton, &QPushButton::clicked, this,
            [this] { guarded([this] { printClick(); }); });
    // Close goes through the overridden reject, which refuses while a series runs.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    end->addWidget(openReportButton);
    end->addWidget(printButton);
    end->addStretch();
    end->addWidget(closeButton);
    outer->addLayout(end);
    // Enter must not start a series by accident while the site is being typed.
    for (QPushButton* b : {startButton, stopButton, openReportButton, printButton, closeButton})
        b->setAutoDefault(false);
    // The design size at the desktop's usual font, grown with a larger one:
    // every heading whole and the table a few rows high.
    int columns = table->verticalHeader()->sizeHint().width() + 2 * table->frameWidth();
    for (int c = 0; c < ColumnCount; ++c)
        columns += table->horizontalHeader()->sectionSizeHint(c);
    // Height counts the header plus ten rows, in place of the table's own size hint.
    const int rows = table->horizontalHeader()->sizeHint().height() +
                     10 * table->verticalHeader()->defaultSectionSize();
    const QMargins m = contentsMargins() + outer->contentsMargins();
    // Columns of 900 with margins 11 and 11 give max(980, 900 + 22 + 24 = 946) = 980; a larger
    // font pushing columns to 1100 gives 1146.
    const QSize design(std::max(980, columns + m.left() + m.right() + 24),
                       std::max(640, content->sizeHint().height() - table->sizeHint().height() +
                                         rows + closeButton->sizeHint().height() + m.top() +
                                         m.bottom() + 3 * outer->spacing()));
    resizeWithinScreen(*this, design);
}

void SeriesSetupWindow::describeFirmware() {
    // The version it will install, read from the folder as the series will read it.
    QString folder =
        session_.firmwareFolder.isEmpty() ? FirmwareUpdatesFolder() : session_.firmwareFolder;
    // The folder is joined to file names by plain concatenation below, so it needs a trailing
    // slash.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    QStringList files;
    GetFilenames(folder, firmwareMask(TDeviceEnum::deQB5), files);
    // newest is an index into files; a negative value means no update was found.
    const int newest = FindNewUpdate(files, 0, 0);
    if (newest < 0) {
        firmwareBox->setText(Tr("&Update firmware (no receiver firmware in the firmware folder)"));
        firmwareBox->setToolTip(plainToolTip(QDir::toNativeSeparators(folder)));
        return;
    }
    firmwareBox->setText(
        Tr("&Update firmware to V%1 where it is older").arg(indicatorVersionText(files[newest])));
    firmwareBox->setToolTip(plainToolTip(QDir::toNativeSeparators(folder + files[newest])));
}

void SeriesSetupWindow::showListNames() {
    if (!haveList_) {
        listNamesLabel->clear();
        listNamesLabel->hide();
        return;
    }
    // Enough to recognise the list; the rest counted.
    constexpr int kShown = 12;
    QStringList names;
    // Fifteen entries show twelve names, each converted from cp1252 and trimmed, then "and 3
    // more".
    for (qsizetype i = 0; i < list_.size() && i < kShown; ++i)
        names << cp1252ToString(list_[i].Name).trimmed();
    QString text = names.join(QStringLiteral(", "));
    if (list_.size() > kShown)
        text += QLatin1Char(' ') + TrN("and %n more", "and %n more", int(list_.size() - kShown));
    listNamesLabel->setText(text);
    // An empty list, or a single entry with a blank name, hides the label.
    listNamesLabel->setVisible(!text.isEmpty());
}

// Drops the list but records the box's current source in takenSource_, so a later cancelled choice
// returns the box there; Start stays off while the write step is checked.
void SeriesSetupWindow::noList(const QString& why) {
    haveList_ = false;
    takenSource_ = listSource->currentData().toInt();
    list_.clear();
    listName_.clear();
    listFrom_ = {};
    listLabel->setText(why);
    showListNames();
    updateButtons();
}

void SeriesSetupWindow::takeReceiverList() {
    // Set first so that a failure below makes noList record ReceiverSource.
    listSource->setCurrentIndex(listSource->findData(ReceiverSource));
    // Only a QB5 device counts as a receiver with a list.
    if (session_.ConnectedDevice.Device != TDeviceEnum::deQB5) {
        noList(Tr("No receiver is attached: plug in the receiver with the list, or choose a file "
                  "or a kept copy."));
        return;
    }
    haveList_ = true;
    takenSource_ = ReceiverSource;
    // Taken at this moment; a later change of the session's list reaches the window only through
    // the listChanged handler, and only while no list is held.
    list_ = session_.SubscriberList;
    listName_ = Tr("receiver");
    // Passed to the plan as listFrom at Start, and only while the taken source is still the
    // receiver.
    listFrom_ = session_.attachedUnit();
    listLabel->setText(
        TrN("The list of %1: %n transmitter", "The list of %1: %n transmitters", int(list_.size()))
            .arg(session_.attachedUnit().text()));
    showListNames();
    updateButtons();
}

bool SeriesSetupWindow::takeListFile(const QString& path, const QString& name, bool backup) {
    // Set before reading, so a failed read makes noList record the file or backup source.
    listSource->setCurrentIndex(listSource->findData(backup ? BackupSource : FileSource));
    TSubscriberList list;
    const ListFileResult r = readListFile(path, list);
    if (!r.ok) {
        // A failed read shows r.error and drops the list held before; the earlier list is not
        // kept.
        noList(r.error);
        return false;
    }
    haveList_ = true;
    takenSource_ = backup ? BackupSource : FileSource;
    list_ = list;
    listName_ = name;
    // A list file has no source unit.
    listFrom_ = {};
    listLabel->setText(
        TrN("%1: %n transmitter", "%1: %n transmitters", int(list.size())).arg(name));
    showListNames();
    updateButtons();
    return true;
}

void SeriesSetupWindow::sourceChosen(int index) {
    const int source = listSource->itemData(index).toInt();
    if (source == ReceiverSource) {
        takeReceiverList();
        return;
    }
    const bool backup = source == BackupSource;
    QString path;
    // chooseListFile, when set, replaces both dialogs.
    if (chooseListFile) {
        path = chooseListFile(backup);
    } else if (backup) {
        path = chooseListBackup(this);
    } else {
        path = QFileDialog::getOpenFileName(this, Tr("Open list file"),
                                            TransmitterListsFileFolder(), QStringLiteral("*.json"));
    }
    if (path.isEmpty()) {
        // Nothing chosen: the list stays what it was, and the box says so.
        listSource->setCurrentIndex(listSource->findData(takenSource_));
        return;
    }
    const QString name =
        backup ? Tr("kept copy %1").arg(QFileInfo(path).fileName()) : QFileInfo(path).fileName();
    takeListFile(path, name, backup);
}

void SeriesSetupWindow::updateButtons() {
    const SeriesState state = job_->state();
    // Every state other than Idle and Finished counts as running.
    const bool running = state != SeriesState::Idle && state != SeriesState::Finished;
    const bool anyStep =
        writeListBox->isChecked() || setTimeBox->isChecked() || firmwareBox->isChecked();
    // The list is needed only where it is written.
    const bool listReady = haveList_ || !writeListBox->isChecked();
    // Start needs at least one step, and a list only when writing: with only date and time checked
    // and no list, Start is enabled.
    startButton->setEnabled(!running && anyStep && listReady);
    stopButton->setEnabled(running);
    for (QWidget* w : std::initializer_list<QWidget*>{listSource, siteEdit, writeListBox,
                                                      setTimeBox, firmwareBox, countBox})
        w->setEnabled(!running);
    closeButton->setEnabled(!running);
    // The report buttons appear only after a series this window started has finished.
    const bool report = ran_ && state == SeriesState::Finished;
    openReportButton->setVisible(report);
    printButton->setVisible(report);
}

void SeriesSetupWindow::startClick() {
    SeriesPlan plan;
    plan.list = list_;
    plan.listName = listName_;
    plan.steps.writeList = writeListBox->isChecked();
    plan.steps.setTime = setTimeBox->isChecked();
    plan.steps.firmware = firmwareBox->isChecked();
    plan.site = siteEdit->text().trimmed();
    plan.count = countBox->value();
    // The source unit goes in only when the list came from the receiver; a file list sends an
    // empty unit.
    plan.listFrom = takenSource_ == ReceiverSource ? listFrom_ : AttachedUnit{};
    // An empty list clears every receiver: never on a single click.
    if (plan.steps.writeList && plan.list.isEmpty()) {
        if (CenteredMessageDlg(Tr("The list is empty. Writing it removes every transmitter from "
                                  "each receiver of the series. Write the empty list?"),
                               TMsgDlgType::mtWarning, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
            return;
        plan.allowEmpty = true;
    }
    plan.askSameAgain = [](const AttachedUnit& unit, SeriesOutcome last) {
        // A failed receiver is plugged again to be tried again: Enter does
        // that. A done one is not written twice by Enter or a stray key.
        if (last == SeriesOutcome::Failed)
            return CenteredMessageDlg(
                       Tr("%1 failed in this series.\n\nTry to set it up again?").arg(unit.text()),
                       TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::Yes) == QMessageBox::Yes;
        return CenteredMessageDlg(
                   Tr("%1 was set up in this series already.\n\nSet it up again?").arg(unit.text()),
                   TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
    };
    // The table and the report paths of the earlier series are cleared before the new one starts.
    table->setRowCount(0);
    csvPath_.clear();
    pdfPath_.clear();
    savedLabel->clear();
    // started_ goes into the report header.
    started_ = QDateTime::currentDateTime();
    // Set before start and undone if start refuses, so the report buttons appear only for a series
    // that began.
    ran_ = true;
    if (!job_->start(plan)) {
        ran_ = false;
        CenteredMessageDlg(Tr("The series could not be started."), TMsgDlgType::mtError,
                           QMessageBox::Ok);
    }
    showState();
}

void SeriesSetupWindow::stopClick() {
    job_->stop();
    showState();
}

void SeriesSetupWindow::showState() {
    QString line = job_->instruction();
    // Before Start: the receiver left alone only where the list comes from one.
    if (job_->state() == SeriesState::Idle && (!haveList_ || takenSource_ != ReceiverSource))
        line = Tr("At Start, every receiver attached now is set up");
    instructionLabel->setText(line);
    // A failure in red, on the window's own palette; otherwise the text's colour.
    QPalette p = instructionLabel->palette();
    // instructionWarns picks the failure colour; otherwise the dialog's text colour, which also
    // resets a red left from before.
    p.setColor(QPalette::WindowText, job_->instructionWarns()
                                         ? outcomeColour(SeriesOutcome::Failed)
                                         : palette().color(QPalette::WindowText));
    instructionLabel->setPalette(p);
    // Every state change comes here, so the buttons follow the job.
    updateButtons();
}

QColor SeriesSetupWindow::outcomeColour(SeriesOutcome outcome) const {
    switch (outcome) {
    case SeriesOutcome::Done:
        return successColour(palette(), QPalette::Base);
    case SeriesOutcome::Failed:
        return warningColour(palette(), QPalette::Base);
    case SeriesOutcome::Skipped:
    case SeriesOutcome::Ignored:
        break;
    }
    // Skipped and Ignored fall through to the plain text colour.
    return palette().color(QPalette::Text);
}

void SeriesSetupWindow::showRecord(int index) {
    const QList<SeriesRecord>& records = job_->records();
    // An index outside the job's records is ignored.
    if (index < 0 || index >= records.size())
        return;
    const SeriesRecord& r = records[index];
    // The first call for an index grows the table to it; a later call for the same index rewrites
    // that row.
    const bool added = table->rowCount() <= index;
    if (added)
        table->setRowCount(index + 1);
    // A record without a valid end time is still in progress: its Time set cell stays blank and
    // Outcome shows the current step.
    const bool working = !r.ended.isValid();
    QString firmware = orDash(r.firmwareBefore);
    // An arrow only when the firmware changed, as in "A → B"; the same before and after is shown
    // once.
    if (!r.firmwareAfter.isEmpty() && r.firmwareAfter != r.firmwareBefore)
        firmware += kArrow + r.firmwareAfter;
    QString transmitters = countText(r.transmittersBefore);
    // A negative written count means nothing was written; before unknown and five written reads "–
    // → 5".
    if (r.transmittersWritten >= 0)
        transmitters += kArrow + countText(r.transmittersWritten);
    QString outcome =
        working ? (r.step.isEmpty() ? Tr("Working…") : r.step) : seriesOutcomeText(r.outcome);
    if (!working && !r.reason.isEmpty())
        outcome += QStringLiteral(": ") + r.reason;
    const QStringList cells{
        r.started.isValid() ? r.started.toString(QStringLiteral("HH:mm:ss")) : QString(),
        orDash(r.port),
        orDash(r.serial),
        firmware,
        transmitters,
        working     ? QString()
        : r.timeSet ? Tr("yes")
                    : Tr("no"),
        orDash(r.check),
        r.backupFile.isEmpty() ? QStringLiteral("\u2013") : QFileInfo(r.backupFile).fileName(),
        outcome};
    for (int c = 0; c < ColumnCount; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setToolTip(plainToolTip(cells[c]));
        table->setItem(index, c, item);
    }
    // One numbering: the receiver's, which the line and the report use; a
    // unit that is no receiver has none.
    table->setVerticalHeaderItem(
        index, new QTableWidgetItem(r.receiver > 0 ? QString::number(r.receiver) : QString()));
    if (!r.backupFile.isEmpty())
        table->item(index, ColBackup)
            ->setToolTip(plainToolTip(QDir::toNativeSeparators(r.backupFile)));
    QTableWidgetItem* o = table->item(index, ColOutcome);
    // A later attempt on the same receiver takes this one's place: greyed, and
    // its outcome no longer counts as the receiver's.
    bool replaced = false;
    // Looks for a later record of the same receiver; receiver 0 is never matched.
    for (int later = index + 1; later < records.size() && !replaced; ++later)
        replaced = r.receiver != 0 && records[later].receiver == r.receiver;
    if (replaced) {
        const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
        for (int c = 0; c < ColumnCount; ++c)
            table->item(index, c)->setForeground(grey);
        o->setText(Tr("%1 (tried again below)").arg(outcome));
    } else if (!working) {
        o->setForeground(outcomeColour(r.outcome));
        // Bold only for Done and Failed; Skipped and Ignored keep the plain font.
        if (r.outcome == SeriesOutcome::Done || r.outcome == SeriesOutcome::Failed) {
            QFont f = o->font();
            f.setBold(true);
            o->setFont(f);
        }
    }
    // Long checks and file names wrap or stay in their tooltips: the outcome stays in sight.
    table->resizeColumnsToContents();
    // Never narrower than the heading, which stays whole at any font.
    for (int c = 0; c < ColOutcome; ++c)
        table->setColumnWidth(c, std::max(table->horizontalHeader()->sectionSizeHint(c),
                                          std::min(table->columnWidth(c), kMaxColumnWidth)));
    table->resizeRowsToContents();
    table->scrollToItem(table->item(index, 0));
    // Its earlier attempts are greyed now.
    if (added && r.receiver != 0) {
        for (int earlier = 0; earlier < index; ++earlier)
            if (records[earlier].receiver == r.receiver)
                showRecord(earlier);
    }
}

SeriesReportHeader SeriesSetupWindow::reportHeader() const {
    SeriesReportHeader h;
    h.site = siteEdit->text().trimmed();
    h.started = started_;
    h.listName = listName_;
    h.listCount = int(list_.size());
    // The list itself goes into the report only when the write step is checked; its count always
    // does.
    h.list = writeListBox->isChecked() ? list_ : TSubscriberList{};
    return h;
}

void SeriesSetupWindow::seriesFinished() {
    showState();
    // The page gets its device back from the ports the series handed out.
    session_.ConnectFirstPort();
    QString error;
    // A failed PDF puts its reason in the saved label.
    if (reportPdf(&error).isEmpty())
        savedLabel->setText(error);
}

QString SeriesSetupWindow::reportPdf(QString* error) {
    // The PDF is written once per series and reused while its file exists; startClick clears
    // pdfPath_ for the next series.
    if (!pdfPath_.isEmpty() && QFileInfo::exists(pdfPath_))
        return pdfPath_;
    QString path;
    if (!csvPath_.isEmpty()) {
        const QFileInfo csv(csvPath_);
        // A CSV at dir/series.csv gives dir/series.pdf.
        path = csv.dir().filePath(csv.completeBaseName() + QStringLiteral(".pdf"));
    } else {
        // Without a CSV, the report folder is created and the file name comes from the header.
        const QString folder = seriesReportFolder();
        QDir().mkpath(folder);
        path = QDir(folder).filePath(seriesReportBaseName(reportHeader()) + QStringLiteral(".pdf"));
    }
    const QString why = writeSeriesReportPdf(path, reportHeader(), job_->report());
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return {};
    }
    pdfPath_ = path;
    return path;
}

void SeriesSetupWindow::openReportClick() {
    QString error;
    const QString pdf = reportPdf(&error);
    if (pdf.isEmpty()) {
        CenteredMessageDlg(error, TMsgDlgType::mtError, QMessageBox::Ok);
        return;
    }
    // openUrl returning false is reported as no program for PDF files.
    if (!openUrl(QUrl::fromLocalFile(pdf)))
        CenteredMessageDlg(Tr("The report could not be opened: this computer has no program that "
                              "shows PDF files. It is kept in %1")
                               .arg(QDir::toNativeSeparators(pdf)),
                           TMsgDlgType::mtWarning, QMessageBox::Ok);
}

void SeriesSetupWindow::printClick() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(Tr("Series setup %1").arg(siteEdit->text().trimmed()));
    printer.setPageOrientation(QPageLayout::Landscape);
    // choosePrinter, when set, replaces the print dialog.
    if (choosePrinter) {
        if (!choosePrinter(printer))
            return;
    } else {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // Printed to a file: written as every file the user names is.
    if (const QString file = printer.outputFileName(); !file.isEmpty()) {
        if (const QString why = writeSeriesReportPdf(file, reportHeader(), job_->report());
            !why.isEmpty())
            CenteredMessageDlg(why, TMsgDlgType::mtError, QMessageBox::Ok);
        return;
    }
    // Otherwise the pages are drawn on the chosen printer from the same header and records as the
    // PDF.
    paintSeriesReportPages(printer, reportHeader(), job_->report());
}

void SeriesSetupWindow::reject() {
    // A receiver may be half written: the window stays until the series has ended.
    const SeriesState state = job_->state();
    // QDialog's Escape and window close both end here, so both are held back while the series
    // runs.
    if (state != SeriesState::Idle && state != SeriesState::Finished) {
        CenteredMessageDlg(Tr("The series is still running. Press Stop and wait until the receiver "
                              "being set up is finished."),
                           TMsgDlgType::mtInformation, QMessageBox::Ok);
        return;
    }
    QDialog::reject();
}
