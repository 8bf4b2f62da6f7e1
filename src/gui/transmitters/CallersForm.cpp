#include "gui/transmitters/CallersForm.h"

#include "core/Devices.h"
#include "core/ErrorReport.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ScreenFit.h"
#include "gui/transmitters/BackupChooser.h"
#include "gui/transmitters/ListTools.h"
#include "gui/transmitters/ListWriteWindow.h"
#include "session/DeviceSession.h"
#include "settings/Folders.h"
#include "transmitters/Cp1252.h"
#include "transmitters/TransmitterListFile.h"

#include <QAction>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kMaxNameLength = 15;

// The grid of the editor; it can end an in-place edit on request, as the
// commands that act on the whole list need.
class CallerTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

protected:
    // A key starts editing the name of the row, wherever in the row the cursor is.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        const bool byKey = trigger == EditKeyPressed || trigger == AnyKeyPressed;
        if (byKey && index.isValid() && index.column() != 0) {
            const QModelIndex name = index.siblingAtColumn(0);
            setCurrentIndex(name);
            return QTableWidget::edit(name, trigger, event);
        }
        return QTableWidget::edit(index, trigger, event);
    }

public:
    void endEdit() {
        if (state() != EditingState)
            return;
        if (QWidget* editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }
};

// Takes an edited name only when the window accepts it. While the window
// explains a refusal, the editor's loss of focus must not commit again.
class NameDelegate : public QStyledItemDelegate {
public:
    NameDelegate(TCallersForm& form, QObject* parent) : QStyledItemDelegate(parent), form_(&form) {}
    // The window is going: an editor still open is dropped, not validated.
    void detach() { form_ = nullptr; }

    // No more can be typed than the receiver keeps; a longer name from a
    // file is shown whole, never cut by merely opening it.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(
                std::max<int>(kMaxNameLength, int(index.data(Qt::EditRole).toString().size())));
        return editor;
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line || validating_ || !form_)
            return;
        const QString value = line->text();
        if (value == index.data(Qt::EditRole).toString())
            return; // nothing was edited
        validating_ = true;
        const bool valid = form_->CallerGridCellValidate(index.column(), index.row(), value);
        validating_ = false;
        // Shown as stored: a character the code page lacks is a '?' in the list too.
        if (valid)
            model->setData(index, cp1252ToString(stringToCp1252(value)), Qt::EditRole);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (validating_)
            return false;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TCallersForm* form_;
    mutable bool validating_ = false;
};

void showNameRefusal(const QString& text) {
    CenteredMessageDlg(text, TMsgDlgType::mtCustom, QMessageBox::Ok);
}
} // namespace

TCallersForm::TCallersForm(DeviceSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
    setObjectName(QStringLiteral("CallersForm"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setModal(true);
    buildUi();
    addListTools(*this, session_);
    retranslateUi();
    takeList(session_.SubscriberList);
}

TCallersForm::~TCallersForm() {
    // The main window's members may be gone already when it deletes this window.
    static_cast<NameDelegate*>(nameDelegate_)->detach();
}

void TCallersForm::buildUi() {
    auto* layout = new QVBoxLayout(this);
    receiverLabel = new QLabel(this);
    receiverLabel->setObjectName(QStringLiteral("receiverLabel"));
    receiverLabel->setTextFormat(Qt::PlainText); // names come from the device
    layout->addWidget(receiverLabel);
    auto* grid = new CallerTable(0, 2, this);
    CallerGrid = grid;
    CallerGrid->setObjectName(QStringLiteral("CallerGrid"));
    CallerGrid->verticalHeader()->hide();
    CallerGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    CallerGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // One Tab stop: the arrows move within the list, Tab goes on to the buttons.
    CallerGrid->setTabKeyNavigation(false);
    CallerGrid->setEditTriggers(QAbstractItemView::DoubleClicked |
                                QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed);
    nameDelegate_ = new NameDelegate(*this, CallerGrid);
    CallerGrid->setItemDelegateForColumn(0, static_cast<NameDelegate*>(nameDelegate_));
    CallerGrid->setColumnWidth(0, 400);
    CallerGrid->horizontalHeader()->setStretchLastSection(true);
    CallerGrid->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { font-weight: bold; }"));
    layout->addWidget(CallerGrid, 1);
    doneLabel = new QLabel(this);
    doneLabel->setObjectName(QStringLiteral("doneLabel"));
    doneLabel->setTextFormat(Qt::PlainText);
    doneLabel->setWordWrap(true);
    doneLabel->hide();
    layout->addWidget(doneLabel);

    ActionSaveToReceiver = new QAction(this);
    ActionCloneList = new QAction(this);
    ActionDeleteTransmitter = new QAction(this);
    ActionFindTransmitter = new QAction(this);
    // Del on the grid deletes too; inside a name editor it stays the editor's key.
    ActionDeleteTransmitter->setShortcut(QKeySequence::Delete);
    ActionDeleteTransmitter->setShortcutContext(Qt::WidgetShortcut);
    CallerGrid->addAction(ActionDeleteTransmitter);
    connect(ActionSaveToReceiver, &QAction::triggered, this,
            [this] { guarded([this] { ActionSaveToReceiverExecute(); }); });
    connect(ActionCloneList, &QAction::triggered, this,
            [this] { guarded([this] { ActionCloneListExecute(); }); });
    connect(ActionDeleteTransmitter, &QAction::triggered, this,
            [this] { guarded([this] { ActionDeleteTransmitterExecute(); }); });
    connect(ActionFindTransmitter, &QAction::triggered, this,
            [this] { guarded([this] { ActionFindTransmitterExecute(); }); });

    auto* row = new QHBoxLayout;
    buttonRow_ = row;
    const auto button = [this, row](QStyle::StandardPixmap icon, QAction* action) {
        auto* b = new QToolButton(this);
        b->setIcon(style()->standardIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(b);
        // Not the button's default action: that would drop the mnemonic of its text.
        if (action) {
            connect(b, &QToolButton::clicked, action, &QAction::trigger);
            connect(action, &QAction::changed, b,
                    [b, action] { b->setEnabled(action->isEnabled()); });
        }
        return b;
    };
    saveToReceiverButton = button(QStyle::SP_DialogSaveButton, ActionSaveToReceiver);
    cloneButton = button(QStyle::SP_FileDialogNewFolder, ActionCloneList);
    saveToFileButton = button(QStyle::SP_DriveFDIcon, nullptr);
    loadFromFileButton = button(QStyle::SP_DialogOpenButton, nullptr);
    restoreBackupButton = button(QStyle::SP_BrowserReload, nullptr);
    deleteButton = button(QStyle::SP_TrashIcon, ActionDeleteTransmitter);
    findButton = button(QStyle::SP_FileDialogContentsView, ActionFindTransmitter);
    closeButton = button(QStyle::SP_DialogCloseButton, nullptr);
    connect(saveToFileButton, &QToolButton::clicked, this,
            [this] { guarded([this] { saveToFileClick(); }); });
    connect(loadFromFileButton, &QToolButton::clicked, this,
            [this] { guarded([this] { loadFromFileClick(); }); });
    connect(restoreBackupButton, &QToolButton::clicked, this,
            [this] { guarded([this] { restoreBackupClick(); }); });
    connect(closeButton, &QToolButton::clicked, this,
            [this] { guarded([this] { closeClick(); }); });
    layout->addLayout(row);

    connect(CallerGrid, &QTableWidget::currentCellChanged, this,
            [this] { ActionDeleteTransmitterUpdate(); });
    ActionDeleteTransmitterUpdate();
}

void TCallersForm::retranslateUi() {
    showTitle();
    saveToReceiverButton->setText(Tr("&Save to Receiver"));
    saveToReceiverButton->setToolTip(Tr("Save the list of transmitters back to the receiver"));
    cloneButton->setText(Tr("Cl&one"));
    cloneButton->setToolTip(Tr("Clone list of transmitters to another receiver "));
    saveToFileButton->setText(Tr("Save to file"));
    saveToFileButton->setToolTip(Tr("Save the list of transmitters to file"));
    loadFromFileButton->setText(Tr("Load from file"));
    loadFromFileButton->setToolTip(Tr("Load the list of transmitters from file"));
    restoreBackupButton->setText(Tr("&Restore backup…"));
    restoreBackupButton->setToolTip(
        Tr("Load a copy of a receiver's list that was kept when it was read or written"));
    deleteButton->setText(Tr("&Delete"));
    deleteButton->setToolTip(Tr("Delete selected transmitter from list"));
    findButton->setText(Tr("Find"));
    closeButton->setText(Tr("&Close"));
    ActionSaveToReceiver->setText(saveToReceiverButton->text());
    ActionCloneList->setText(cloneButton->text());
    ActionDeleteTransmitter->setText(deleteButton->text());
    ActionFindTransmitter->setText(findButton->text());
    CallerGrid->setHorizontalHeaderLabels({Tr("Name"), Tr("Transmitter ID")});
    CallerGrid->setAccessibleName(Tr("List of Transmitters"));
    showReceiver();
    // Wide enough for every caption of the language: a button never shows half its text.
    layout()->activate();
    resizeWithinScreen(*this, QSize(std::max(640, minimumSizeHint().width()), 440));
}

void TCallersForm::showTitle() {
    // "*" as editors mark a file that is not saved: here, a list the receiver doesn't hold.
    setWindowTitle(Tr("List of Transmitters") + (Changed ? QStringLiteral(" *") : QString()));
}

void TCallersForm::setChanged(bool changed) {
    Changed = changed;
    showTitle();
    if (changed)
        doneLabel->hide(); // what was written is no longer what is shown
}

void TCallersForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TCallersForm::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        setChanged(false);
        doneLabel->hide();
        takeList(session_.SubscriberList);
    }
    QDialog::showEvent(event);
}

TSubscriberList TCallersForm::asStored(TSubscriberList list) {
    for (TSubscriberData& e : list)
        e.Name.truncate(kMaxNameLength);
    return list;
}

void TCallersForm::takeList(const TSubscriberList& list) {
    // Names whole: only a write to the receiver cuts them, and says so.
    List = list;
    // The receiver the list came from, not whichever is attached now: after a
    // cancelled clone they differ until the page has read the attached one.
    const bool fromList = !session_.listUnit().port.isEmpty() &&
                          &list == &session_.SubscriberList && session_.ComPort.Connected();
    openedFor_ = fromList ? session_.listUnit() : session_.attachedUnit();
    showReceiver();
    FillCallerGrid(List);
}

void TCallersForm::showReceiver() {
    receiverLabel->setText(Tr("Receiver: %1").arg(openedFor_.text()));
}

void TCallersForm::FillCallerGrid(const TSubscriberList& list) {
    const int current = CallerGrid->currentRow();
    CallerGrid->setUpdatesEnabled(false);
    CallerGrid->clearContents();
    CallerGrid->setRowCount(0);
    CallerGrid->setHorizontalHeaderLabels({Tr("Name"), Tr("Transmitter ID")});
    CallerGrid->setRowCount(int(list.size()));
    for (int r = 0; r < list.size(); ++r) {
        auto* name = new QTableWidgetItem(cp1252ToString(list[r].Name));
        name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
        CallerGrid->setItem(r, 0, name);
        auto* id = new QTableWidgetItem(cp1252ToString(list[r].SerialNum));
        id->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        id->setForeground(QColor(0x80, 0x80, 0x80));
        CallerGrid->setItem(r, 1, id);
    }
    // The selection stays where it was, so deleting row after row needs no mouse.
    if (current >= 0 && CallerGrid->rowCount() > 0)
        CallerGrid->setCurrentCell(std::min(current, CallerGrid->rowCount() - 1), 0);
    CallerGrid->setUpdatesEnabled(true);
    ActionDeleteTransmitterUpdate();
}

bool TCallersForm::selectedDataRow() const {
    return CallerGrid->currentRow() >= 0 && CallerGrid->currentRow() < CallerGrid->rowCount();
}

void TCallersForm::endEdit() {
    static_cast<CallerTable*>(CallerGrid)->endEdit();
}

bool TCallersForm::CallerGridCanEditCell(int row, int column) const {
    return column == 0 && row >= 0 && row < CallerGrid->rowCount();
}

bool TCallersForm::CallerGridCellValidate(int column, int row, const QString& value) {
    bool valid = true;
    if (value.size() > kMaxNameLength) {
        showNameRefusal(Tr("The name can only have up to 15 characters!"));
        valid = false;
    }
    if (value.isEmpty()) {
        showNameRefusal(Tr("The name must have at least one character!"));
        valid = false;
    }
    // The first equal name from the top decides; the edited row still holds
    // its old name, so a change of case alone finds the row itself. Names are
    // compared as the receiver keeps them: a longer one from a file is the
    // same name there when its first 15 characters are.
    for (int r = 0; r < CallerGrid->rowCount(); ++r) {
        const QTableWidgetItem* item = CallerGrid->item(r, column);
        if (item && item->text()
                            .left(kMaxNameLength)
                            .compare(value.left(kMaxNameLength), Qt::CaseInsensitive) == 0) {
            if (r != row) {
                showNameRefusal(Tr("The name already exists!"));
                valid = false;
            }
            break;
        }
    }
    if (!valid)
        return false;
    setChanged(true);
    if (row >= 0 && row < List.size())
        List[row].Name = stringToCp1252(value);
    return true;
}

void TCallersForm::ActionDeleteTransmitterUpdate() {
    ActionDeleteTransmitter->setEnabled(selectedDataRow() && !List.isEmpty());
    deleteButton->setEnabled(ActionDeleteTransmitter->isEnabled());
}

void TCallersForm::ActionDeleteTransmitterExecute() {
    if (!selectedDataRow())
        return;
    // Which one, so the question is answered about the right transmitter.
    const int asked = CallerGrid->currentRow();
    const TSubscriberList before = List;
    const QString which = asked < List.size() ? QStringLiteral("\n\n%1 (%2)")
                                                    .arg(cp1252ToString(List[asked].Name),
                                                         cp1252ToString(List[asked].SerialNum))
                                              : QString();
    if (CenteredMessageDlg(Tr("Delete transmitter?") + which, TMsgDlgType::mtConfirmation,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Events ran while the question was open: the answer is about the row
    // asked for, and only while the list is the one it was asked about.
    if (List != before || asked < 0 || asked >= List.size())
        return;
    List.removeAt(asked);
    FillCallerGrid(List);
    setChanged(true);
}

bool TCallersForm::writeToReceiver(const DeviceSession::Unit* destination) {
    const bool cloning = destination != nullptr;
    if (!session_.ComPort.Connected() || session_.ConnectedDevice.Device != TDeviceEnum::deQB5) {
        CenteredMessageDlg(Tr("No receiver is connected. The list was not written."),
                           TMsgDlgType::mtError, QMessageBox::Ok);
        return false;
    }
    // The questions are about this receiver: another arrival does not take it.
    DeviceSession::ArrivalHold hold(session_);
    // Receivers were swapped behind the editor's back: writing would replace
    // another receiver's list with this one.
    if (cloning && destination->port.isEmpty()) {
        CenteredMessageDlg(Tr("No destination receiver was found: only the source receiver is "
                              "connected. The list was not written."),
                           TMsgDlgType::mtError, QMessageBox::Ok);
        return false;
    }
    const DeviceSession::Unit now = cloning ? *destination : session_.attachedUnit();
    if (!cloning && !openedFor_.port.isEmpty() && !isUnitDecided(openedFor_, now) &&
        CenteredMessageDlg(Tr("This list was taken from another receiver (%1). The receiver "
                              "connected now is the %2. Write the list to this receiver?")
                               .arg(openedFor_.text(), now.text()),
                           TMsgDlgType::mtWarning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return false;
    // An empty list clears the receiver: never on a single click.
    if (List.isEmpty() &&
        CenteredMessageDlg(Tr("The list is empty. Writing it removes every transmitter from the "
                              "receiver. Write the empty list?"),
                           TMsgDlgType::mtWarning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return false;
    const CheckedWriteResult result = session_.SendCallerList(List, now);
    if (!reportListWrite(result, nullptr)) // says why a write failed
        return false;
    // Said here, where the technician looks, not only behind the editor.
    doneLabel->setText(listWrittenText(result, int(List.size())));
    doneLabel->setVisible(!doneLabel->text().isEmpty());
    // The receiver holds the list now: it is the one the editor is for.
    openedFor_ = now;
    showReceiver();
    return true;
}

void TCallersForm::ActionSaveToReceiverExecute() {
    endEdit();
    // A failed write keeps the changes marked, so closing still asks.
    if (writeToReceiver(nullptr))
        setChanged(false);
}

void TCallersForm::ActionCloneListExecute() {
    session_.Cloning = true;
    struct EndCloning {
        bool& cloning;
        QMessageBox*& box;
        ~EndCloning() {
            cloning = false;
            box = nullptr;
        }
    } endCloning{session_.Cloning, cloneBox};
    const DeviceSession::Unit source = session_.attachedUnit();
    // The receivers are swapped while this box is open: its event loop runs
    // the removal and arrival handling, and it shows them as they happen.
    QMessageBox box(QMessageBox::Information, programCaption(),
                    Tr("1. Please remove the source receiver.\n\r2. Now connect the destination "
                       "receiver to the PC and close this window with OK button."),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    cloneBox = &box;
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setEnabled(false); // until a receiver to write to is there
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    QStringList steps;
    const auto step = [&](const QString& text) {
        steps << text;
        box.setInformativeText(steps.join(QLatin1Char('\n')));
    };
    const auto destinationReady = [&](bool ready) {
        ok->setEnabled(ready);
        box.setDefaultButton(ready ? QMessageBox::Ok : QMessageBox::Cancel);
        box.defaultButton()->setFocus();
    };
    bool destination = false;
    bool sourceGone = false;
    DeviceSession::Unit target;
    connect(&session_, &DeviceSession::deviceGone, &box, [&] {
        step(destination ? Tr("Receiver removed.") : Tr("Source receiver removed."));
        sourceGone = true;
        destination = false;
        target = {};
        destinationReady(false);
    });
    connect(&session_, &DeviceSession::deviceIdentified, &box, [&](TDeviceEnum device) {
        const DeviceSession::Unit unit = session_.attachedUnit();
        if (unit.port.isEmpty())
            return;
        if (device != TDeviceEnum::deQB5) {
            step(Tr("A %1 was found on %2; it is no receiver.").arg(modelName(device), unit.port));
            return;
        }
        // Once the source has gone, any receiver identified is the destination,
        // also one on the source's port name: only a serial number says it is
        // the source again.
        const bool sameSerial = !source.serial.isEmpty() && unit.serial == source.serial;
        if (sameSerial || (!sourceGone && unit.sameAs(source))) {
            target = {};
            step(Tr("The source receiver is connected again."));
            return;
        }
        target = unit;
        // Counted once the identification is over, from the box's own loop, for
        // the technician's eyes only (no box on screen, no read): a read of its
        // own, which neither replaces the session's list nor keeps a copy.
        QTimer::singleShot(0, &box, [&, unit] {
            if (!box.isVisible() || !isUnitDecided(unit, session_.attachedUnit()))
                return;
            const std::optional<int> count = session_.countListEntries();
            if (!isUnitDecided(unit, session_.attachedUnit()))
                return;
            step(count ? Tr("Receiver found on %1 with %2 transmitters.").arg(unit.port).arg(*count)
                       : Tr("Receiver found on %1; its list could not be read.").arg(unit.port));
            destination = true;
            destinationReady(true);
        });
    });
    const bool accepted = execMessageBox(box, TMsgDlgType::mtInformation) == QMessageBox::Ok;
    if (accepted)
        writeToReceiver(&target);
    session_.Cloning = false;
    // The page shows the list of the receiver attached now, whichever it is:
    // after a cancelled or refused clone it is read again.
    const DeviceSession::Unit attached = session_.attachedUnit();
    if (!attached.port.isEmpty() && !isUnitDecided(session_.listUnit(), attached) &&
        session_.offered().list)
        session_.GetCallerList();
}

void TCallersForm::ActionFindTransmitterExecute() {
    if (!selectedDataRow())
        return;
    const DeviceSession::Unit unit = session_.attachedUnit();
    DeviceSession::ArrivalHold hold(session_);
    if (CenteredMessageDlg(Tr("Find transmitter?"), TMsgDlgType::mtConfirmation,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!session_.FindTransmitter(unit))
        CenteredMessageDlg(session_.lastRefusal(), TMsgDlgType::mtError, QMessageBox::Ok);
}

QString TCallersForm::askForFile(bool save, const QString& folder) {
    if (chooseListFile)
        return chooseListFile(save);
    QFileDialog dialog(this);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("*.json"));
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void TCallersForm::saveToFileClick() {
    endEdit();
    const QString file = askForFile(true, TransmitterListsFileFolder());
    if (!file.isEmpty())
        WriteJson(file, programCaption());
}

void TCallersForm::loadFromFileClick() {
    const QString file = askForFile(false, TransmitterListsFileFolder());
    // The receiver doesn't hold the loaded list: closing asks until it is written.
    if (!file.isEmpty() && ReadJson(file))
        setChanged(true);
}

void TCallersForm::restoreBackupClick() {
    endEdit();
    const QString file = chooseListFile ? chooseListFile(false) : chooseListBackup(this);
    // The receiver doesn't hold the restored list yet: closing asks until it is written.
    if (!file.isEmpty() && ReadJson(file))
        setChanged(true);
}

bool TCallersForm::WriteJson(const QString& filename, const QString& Info) {
    const ListFileResult r = writeListFile(filename, List, Info);
    if (!r.ok)
        CenteredMessageDlg(r.error, TMsgDlgType::mtError, QMessageBox::Ok);
    return r.ok;
}

bool TCallersForm::ReadJson(const QString& filename) {
    TSubscriberList read;
    const ListFileResult r = readListFile(filename, read);
    if (!r.ok) {
        CenteredMessageDlg(r.error, TMsgDlgType::mtError, QMessageBox::Ok);
        return false;
    }
    List = read;
    FillCallerGrid(List);
    return true;
}

void TCallersForm::closeClick() {
    endEdit();
    reject();
}

bool TCallersForm::FormCloseQuery() {
    if (!Changed)
        return true;
    // Enter keeps the edits: only a deliberate Yes throws them away.
    return CenteredMessageDlg(
               Tr("You have made changes to the list? Do you want to exit without saving?"),
               TMsgDlgType::mtConfirmation, QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No) == QMessageBox::Yes;
}

void TCallersForm::reject() {
    // Every way of closing comes here: the title bar, Esc and "Close".
    if (FormCloseQuery())
        QDialog::reject();
}
