// The list editor: renaming with its checks, deleting, the close question,
// writing back and cloning to another receiver, the list file, find.

#include "SimHarness.h"
#include "TestForm.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/transmitters/CallersForm.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Builds a simulator list entry from an ASCII ID literal and a display name; the ID is read as
// Latin-1, so only plain characters belong in it.
SimListEntry simEntry(const char* id, const QString& name) {
    return SimListEntry::make(QString::fromLatin1(id), name);
}

// The receiver list most cases start from, in this order: the first name holds a character outside
// ASCII (ü) and the third holds a space, so comparisons against it also cover how names are
// encoded and stored.
const QList<SimListEntry> kThree{simEntry("0123456789:ABCD:EF00:11", QStringLiteral("K\u00fcche")),
                                 simEntry("0A0B0C0D0E:0F10:1112:13", QStringLiteral("Flur")),
                                 simEntry("1111111111:2222:3333:44", QStringLiteral("Bad oben"))};

// Decodes each stored CP1252 name back to text, keeping list order, so an editor or page list
// compares directly with a QStringList or with names(kThree).
QStringList names(const TSubscriberList& list) {
    QStringList n;
    for (const auto& e : list)
        n << cp1252ToString(e.Name);
    return n;
}
// The same for the simulator's own entries, so what the receiver holds compares with what the
// editor or page holds.
QStringList names(const QList<SimListEntry>& list) {
    QStringList n;
    for (const auto& e : list)
        n << e.nameText();
    return n;
}
} // namespace

// Each private slot is one Qt Test case; init and cleanup run around every one of them, and every
// message box the program raises is answered through the hook that init sets up rather than shown.
class TestCallersForm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void manageListOpensTheEditorModally();
    void keyboardReachesEveryCommand();
    void rename_data();
    void rename();
    void deleteDownToTheHeaderRow();
    void closeQuestion_data();
    void closeQuestion();
    void closeQuestionKeepsTheEditsOnEnter();
    void pageKeepsTheReceiversListUntilWritten_data();
    void pageKeepsTheReceiversListUntilWritten();
    void emptyListIsWrittenOnlyAfterAYes();
    void saveToReceiverWritesTheEditedList();
    void writeIsKeptCheckedAndReported_data();
    void writeIsKeptCheckedAndReported();
    void restoreBackupLoadsAKeptCopy();
    void restoreBackupListsTheKeptCopies();
    void failedWriteSaysSoAndKeepsTheChanges();
    void cloneCancelledSendsNothing();
    void cloneAfterAReceiverSwapWritesToTheNewReceiver();
    void clonePulledWithNothingInItsPlaceSaysSo();
    void cloneBoxShowsTheSwapAsItHappens();
    void editorNamesTheReceiverItIsFor();
    void saveToAnotherReceiverAsksFirst_data();
    void saveToAnotherReceiverAsksFirst();
    void fileSavedAndLoadedBack();
    void refusedFileLeavesListAndGrids_data();
    void refusedFileLeavesListAndGrids();
    void findNeedsASelectedRowAndAYes();
    void namesAreTypedAndShownAsStored();

private:
    // A new main form for this test's folder, switched to English so the compared texts match.
    std::unique_ptr<TMainform> makeForm();
    // Connects the form to the simulator's port; the cases that follow expect the page to have
    // read the receiver's list by the time this returns.
    void connectTo(TMainform& form, SimHarness& sim);
    // A receiver holding the three test entries, connected, its editor shown.
    std::unique_ptr<TMainform> editorOnReceiver(SimHarness& sim);

    // A fresh folder per case; replacing it in init destroys the previous QTemporaryDir, which
    // removes that folder with it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Every message text the program asked or reported, in order, so a case can compare both how
    // many there were and their wording.
    QStringList questions_;
    // Reply given when onQuestion_ is unset; init puts it back to Yes for each case.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
    // A per-case reply that can also act while the question is open, such as unplugging or
    // swapping a simulated receiver, and that can answer differently by message text.
    std::function<QMessageBox::StandardButton(const QString&)> onQuestion_;
};

// Points HOME and XDG_CONFIG_HOME into the fresh folder, so listBackups sees only the copies kept
// during this case, and resets the recorded questions and both replies.
void TestCallersForm::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The backups of every list read and write land in this test's documents folder.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
    questions_.clear();
    answer_ = QMessageBox::Yes;
    onQuestion_ = nullptr;
    // Records the message before replying; onQuestion_, when set, wins over answer_.
    setDialogAnswerer([this](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
        questions_ << msg;
        return onQuestion_ ? onQuestion_(msg) : answer_;
    });
}

// Removes the answerer, so no message box after this case is answered by its lambda or adds to its
// questions_.
void TestCallersForm::cleanup() {
    setDialogAnswerer(nullptr);
}

// The options come from the temporary folder, so the files the form writes stay inside it.
std::unique_ptr<TMainform> TestCallersForm::makeForm() {
    const TMainform::Options o = testFormOptions(*dir_);
    auto form = std::make_unique<TMainform>(o);
    form->englishAction->trigger(); // the texts below are the program's own
    return form;
}

// Offers the simulator's port as the only one, selects it and runs the same handler as a changed
// port list would, which is what makes the form open it.
void TestCallersForm::connectTo(TMainform& form, SimHarness& sim) {
    form.Connection.setPortItems({sim.portPath()});
    form.Connection.selectPort(0);
    form.Connection.portListChange();
}

// The list is set before the form exists, so the read made on connecting already finds the three
// entries.
std::unique_ptr<TMainform> TestCallersForm::editorOnReceiver(SimHarness& sim) {
    sim.setList(kThree);
    auto form = makeForm();
    connectTo(*form, sim);
    form->CallersForm->show();
    return form;
}

// The single-shot timer fires only once an event loop runs, which is the modal loop started at the
// trigger below; trigger returns only after Escape has closed the editor, so seen is checked
// afterwards.
void TestCallersForm::manageListOpensTheEditorModally() {
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList(kThree);
    auto form = makeForm();
    form->show();
    connectTo(*form, sim);
    TCallersForm* editor = form->CallersForm;
    bool seen = false;
    // Runs inside the editor's modal loop: checks it is up and modal, shows the receiver's three
    // rows, lets only the name column be edited and has no row chosen yet.
    QTimer::singleShot(0, editor, [&] {
        seen = editor->isVisible() && editor->isModal();
        QCOMPARE(editor->windowTitle(), QStringLiteral("List of Transmitters"));
        QCOMPARE(editor->CallerGrid->rowCount(), 3);
        // Column 1 holds the transmitter ID, column 0 the name; the ID cell is read-only both as
        // an item flag and through CallerGridCanEditCell.
        QCOMPARE(editor->CallerGrid->item(0, 1)->text(), QStringLiteral("0123456789:ABCD:EF00:11"));
        QVERIFY(!editor->CallerGrid->item(0, 1)->flags().testFlag(Qt::ItemIsEditable));
        QVERIFY(editor->CallerGrid->item(0, 0)->flags().testFlag(Qt::ItemIsEditable));
        QVERIFY(!editor->CallerGridCanEditCell(0, 1));
        QVERIFY(!editor->ActionDeleteTransmitter->isEnabled()); // no row chosen yet
        QTest::keyClick(editor, Qt::Key_Escape);                // nothing changed: no question
    });
    form->ActionTransmitterList->trigger(); // what "Manage list" does
    QVERIFY(seen);
    QVERIFY(!editor->isVisible());
    QVERIFY(questions_.isEmpty());
}

// Drives each command from the keyboard alone: F2 to rename, Delete, and the Alt mnemonics for
// delete, clone, restore and close.
void TestCallersForm::keyboardReachesEveryCommand() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    // Key events and mnemonics reach the editor only while its window is active, hence the wait.
    editor->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(editor));
    QTableWidget* grid = editor->CallerGrid;
    grid->setFocus();
    // F2 on the ID column edits the row's name.
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid, Qt::Key_F2);
    // After F2 the grid's line editor holds the focus, which is how it is found.
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(line);
    QTest::keyClicks(line, QStringLiteral("Diele"));
    QTest::keyClick(line, Qt::Key_Return);
    // QTRY because the typed name may reach List only after the event loop has run.
    QTRY_COMPARE(cp1252ToString(editor->List[1].Name), QStringLiteral("Diele"));
    QVERIFY(questions_.isEmpty());

    // Answering No keeps the row, so the later Alt+D asks about it once more.
    answer_ = QMessageBox::No;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Delete);
    // The question names the transmitter it is about.
    QCOMPARE(questions_, QStringList{"Delete transmitter?\n\nDiele (0A0B0C0D0E:0F10:1112:13)"});
    // A mnemonic clicks its button a moment later, as a click shows.
    QTest::keyClick(editor->windowHandle(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(questions_.size(), 2);
    QVERIFY(questions_[1].startsWith(QStringLiteral("Delete transmitter?")));
    // Alt+O starts the clone; its first step question begins with "1.", and the mnemonic is queued
    // like Alt+D, hence QTRY.
    QTest::keyClick(editor->windowHandle(), Qt::Key_O, Qt::AltModifier);
    QTRY_COMPARE(questions_.size(), 3);
    QVERIFY(questions_[2].startsWith(QLatin1String("1. Please remove")));
    // Replaces the file chooser so Alt+R can be seen to reach restore; an empty path means the
    // dialog was cancelled, so nothing is loaded.
    int restoreAsked = 0;
    editor->chooseListFile = [&](bool) {
        ++restoreAsked;
        return QString();
    };
    QTest::keyClick(editor->windowHandle(), Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(restoreAsked, 1);
    // The rename made the list changed; clearing the flag lets Alt+C close the editor without the
    // unsaved-changes question.
    editor->Changed = false;
    QTest::keyClick(editor->windowHandle(), Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(!editor->isVisible());
}

// Each row gives the list before editing, the row renamed, the new text and the messages expected,
// empty when the rename is taken.
void TestCallersForm::rename_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("messages");
    const QStringList three{QStringLiteral("K\u00fcche"), QStringLiteral("Flur"),
                            QStringLiteral("Bad oben")};
    const QString empty = QStringLiteral("The name must have at least one character!");
    const QString exists = QStringLiteral("The name already exists!");
    QTest::newRow("new name") << three << 1 << "Diele" << QStringList{};
    // The euro sign is in CP1252 although not in Latin-1, so the name can be stored and is
    // accepted.
    QTest::newRow("beyond Latin-1")
        << three << 1 << QStringLiteral("Flur 5 \u20ac") << QStringList{};
    // A row may keep its own name with other letter case: KÜCHE on row 0 raises no "already
    // exists".
    QTest::newRow("own name in other case")
        << three << 0 << QStringLiteral("K\u00dcCHE") << QStringList{};
    QTest::newRow("other row's name in other case") << three << 2 << "FLUR" << QStringList{exists};
    // Exactly 15 characters: "Fuenfzehn" is 9, the space 10, "Zeich" brings it to 15.
    QTest::newRow("15 characters") << three << 1 << "Fuenfzehn Zeich" << QStringList{};
    // The editor takes no more than the receiver keeps: the 16th is not typed.
    QTest::newRow("16 characters") << three << 1 << "Sechzehn Zeichen" << QStringList{};
    QTest::newRow("cleared") << three << 1 << "" << QStringList{empty};
    // Row 0 becomes ANNA while row 2 holds "anna"; the case expects no message and the rename to
    // be taken.
    QTest::newRow("edited row found before a later equal one")
        << QStringList{"Anna", "Bert", "anna"} << 0 << "ANNA" << QStringList{};
    // Shown whole, compared as the receiver stores them: "Ein sehr langer" both.
    QTest::newRow("too long and taken") << QStringList{"Anna", "Ein sehr langer Name"} << 0
                                        << "ein sehr langer name" << QStringList{exists};
}

// Builds the receiver's list straight into the form without a simulator, each entry with its own
// serial, then opens the editor on it.
void TestCallersForm::rename() {
    QFETCH(QStringList, before);
    QFETCH(int, row);
    QFETCH(QString, value);
    QFETCH(QStringList, messages);
    auto form = makeForm();
    for (int i = 0; i < before.size(); ++i) {
        TSubscriberData e;
        // The index becomes the last digit of the serial, giving "...:10", "...:11" and "...:12"
        // for the rows used here.
        e.SerialNum = "0123456789:ABCD:EF00:1" + QByteArray::number(i);
        e.Name = stringToCp1252(before[i]);
        form->SubscriberList.append(e);
    }
    // Enabled by hand, as no receiver connects here.
    form->ActionTransmitterList->setEnabled(true);
    form->FillSubcriberLists(true, true);
    TCallersForm* editor = form->CallersForm;
    editor->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    QVERIFY(!editor->Changed);

    // Edited in place, ended as "Save to file" or "Close" end it.
    QTableWidgetItem* item = editor->CallerGrid->item(row, 0);
    editor->CallerGrid->setCurrentItem(item);
    editor->CallerGrid->editItem(item);
    // While an item is being edited, its QLineEdit is a child of the grid.
    auto* line = editor->CallerGrid->findChild<QLineEdit*>();
    QVERIFY(line);
    // setText keeps no more than the line edit's maximum length, so "Sechzehn Zeichen" arrives as
    // "Sechzehn Zeiche".
    line->setText(value);
    editor->endEdit();

    // An empty message list means the rename must be taken and mark the list changed; any message
    // means it is refused and nothing changes.
    const bool valid = messages.isEmpty();
    QCOMPARE(questions_, messages);
    QCOMPARE(editor->Changed, valid);
    QStringList after;
    for (const QString& name : before)
        after << name;
    // left(15) mirrors the line edit's cut: "Sechzehn Zeichen" becomes "Sechzehn Zeiche", and
    // shorter names stay whole.
    if (valid)
        after[row] = value.left(15);
    QCOMPARE(names(editor->List), after);
    QCOMPARE(editor->CallerGrid->item(row, 0)->text(), after[row]);
    // The receiver holds its own names until the list is written.
    QCOMPARE(names(form->SubscriberList), before);
    // The page's own grid still shows the old name.
    QCOMPARE(form->Callergrid->item(row, 0)->text(), before[row]);
    // Cleared before hiding, so the unsaved-changes state is not left on the editor.
    editor->Changed = false;
    editor->hide();
}

// The delete action follows the current row: off with none chosen, on once one is, and off again
// when the list is empty.
void TestCallersForm::deleteDownToTheHeaderRow() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    QVERIFY(!editor->ActionDeleteTransmitter->isEnabled());
    editor->CallerGrid->setCurrentCell(1, 0);
    QVERIFY(editor->ActionDeleteTransmitter->isEnabled());
    QVERIFY(editor->deleteButton->isEnabled());

    // No keeps all three rows and leaves the list unchanged; Yes then removes the current row 1,
    // "Flur".
    answer_ = QMessageBox::No;
    editor->deleteButton->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY(questions_[0].startsWith(QStringLiteral("Delete transmitter?")));
    QCOMPARE(editor->List.size(), 3);
    QVERIFY(!editor->Changed);

    answer_ = QMessageBox::Yes;
    editor->deleteButton->click();
    QCOMPARE(names(editor->List), (QStringList{QStringLiteral("K\u00fcche"), "Bad oben"}));
    QCOMPARE(editor->CallerGrid->rowCount(), 2);
    QVERIFY(editor->Changed);
    // Deletes until the action turns itself off, which happens when no rows are left; the header
    // labels stay in place.
    while (editor->ActionDeleteTransmitter->isEnabled())
        editor->ActionDeleteTransmitter->trigger();
    QCOMPARE(editor->List.size(), 0);
    QCOMPARE(editor->CallerGrid->rowCount(), 0);
    QCOMPARE(editor->CallerGrid->horizontalHeaderItem(1)->text(), QStringLiteral("Transmitter ID"));
    // The page still shows what the receiver holds.
    QCOMPARE(form->SubscriberList.size(), 3);
    QCOMPARE(form->Callergrid->rowCount(), 3);
    QCOMPARE(form->LabelPairedTransmitterCount->text(), QStringLiteral("Count: 3"));
    QVERIFY(!editor->deleteButton->isEnabled());
    // Waits so that a write, had one been sent, would have reached the simulator; "*s" frames are
    // the writes.
    QTest::qWait(100);
    QVERIFY(!sim.frames().contains(QByteArray("*s"))); // nothing reaches the receiver yet
    editor->Changed = false;
}

// before is a comma-separated list of steps; asks tells whether closing should then raise the
// unsaved-changes question.
void TestCallersForm::closeQuestion_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("asks");
    QTest::newRow("nothing done") << "" << false;
    QTest::newRow("delete") << "delete" << true;
    // Writing to the receiver clears the changed state, so closing asks nothing; saving to a file
    // alone leaves it set.
    QTest::newRow("delete, then save to receiver") << "delete,receiver" << false;
    QTest::newRow("delete, then save to file only") << "delete,file" << true;
    QTest::newRow("delete, then load from file") << "delete,load" << true;
    QTest::newRow("load from file alone") << "load" << true;
}

// One file path serves both saving and loading, so "load" can read back what it has just saved.
void TestCallersForm::closeQuestion() {
    QFETCH(QString, before);
    QFETCH(bool, asks);
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    const QString file = dir_->filePath(QStringLiteral("list.json"));
    editor->chooseListFile = [&](bool) { return file; };
    editor->CallerGrid->setCurrentCell(0, 0);
    for (const QString& step : before.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (step == QLatin1String("delete"))
            editor->deleteButton->click();
        else if (step == QLatin1String("receiver"))
            editor->saveToReceiverButton->click();
        else if (step == QLatin1String("file"))
            editor->saveToFileButton->click();
        else if (step == QLatin1String("load")) {
            editor->saveToFileButton->click();
            editor->loadFromFileButton->click();
        }
    }
    // Drops the delete question asked by the steps, so only the close question is compared.
    questions_.clear();
    const QString question =
        QStringLiteral("You have made changes to the list? Do you want to exit without saving?");
    // No keeps the editor open; the second close with Yes must then let it go, with close()
    // returning true.
    answer_ = QMessageBox::No;
    editor->closeButton->click();
    QCOMPARE(questions_, asks ? QStringList{question} : QStringList{});
    QCOMPARE(editor->isVisible(), asks);
    if (asks) {
        answer_ = QMessageBox::Yes;
        QVERIFY(editor->close());
        QVERIFY(!editor->isVisible());
    }
    // Shown again: a fresh start.
    editor->show();
    QVERIFY(!editor->Changed);
    editor->hide();
}

// Here the real message box is shown, and the close question must keep the edits when answered
// with Return.
void TestCallersForm::closeQuestionKeepsTheEditsOnEnter() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(0, 0);
    editor->deleteButton->click();
    QVERIFY(editor->Changed);
    // The real question this time, answered with Enter.
    setDialogAnswerer(nullptr);
    QString asked;
    QTimer enter;
    connect(&enter, &QTimer::timeout, this, [&] {
        // The box is taken from the active modal widget; its text is kept to show that it was the
        // close question.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            QTest::keyClick(box, Qt::Key_Return);
        }
    });
    // Every 20 ms until the box is up, since the click below returns only once it is answered.
    enter.start(20);
    editor->closeButton->click();
    enter.stop();
    QVERIFY(asked.startsWith(QLatin1String("You have made changes")));
    // Return must hit the button that keeps the editor open: still shown, still changed, still two
    // rows.
    QVERIFY(editor->isVisible());
    QVERIFY(editor->Changed);
    QCOMPARE(editor->List.size(), 2);
    editor->Changed = false;
    editor->hide();
}

// The four kinds of edit that must stay in the editor until they are written.
void TestCallersForm::pageKeepsTheReceiversListUntilWritten_data() {
    QTest::addColumn<QString>("edit");
    QTest::newRow("rename") << "rename";
    QTest::newRow("delete") << "delete";
    QTest::newRow("load a file") << "load";
    QTest::newRow("restore a backup") << "restore";
}

void TestCallersForm::pageKeepsTheReceiversListUntilWritten() {
    QFETCH(QString, edit);
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    const QString file = dir_->filePath(QStringLiteral("other.json"));
    // A one-entry file, "Fremd", which both "load a file" and "restore a backup" then choose
    // through the hook below.
    QVERIFY(writeListFile(file, {TSubscriberData{"9999999999:8888:7777:66", "Fremd", sOff}},
                          QStringLiteral("test"))
                .ok);
    editor->chooseListFile = [&](bool) { return file; };
    // Row 1 is current, so "delete" removes "Flur".
    editor->CallerGrid->setCurrentCell(1, 0);
    if (edit == QLatin1String("rename"))
        QVERIFY(editor->CallerGridCellValidate(0, 1, QStringLiteral("Diele")));
    else if (edit == QLatin1String("delete"))
        editor->deleteButton->click();
    else if (edit == QLatin1String("load"))
        editor->loadFromFileButton->click();
    else
        editor->restoreBackupButton->click();
    QVERIFY(editor->Changed);
    // Each kind of edit must have made the editor's list differ from the receiver's.
    QVERIFY(names(editor->List) != names(kThree));

    // Closed without saving: the page and the next editor show the receiver's list.
    answer_ = QMessageBox::Yes;
    // Answered Yes, closing drops the edits; the page was never changed, and showing again rereads
    // the receiver's three.
    QVERIFY(editor->close());
    QCOMPARE(names(form->SubscriberList), names(kThree));
    QCOMPARE(form->Callergrid->rowCount(), 3);
    QCOMPARE(form->Callergrid->item(1, 0)->text(), QStringLiteral("Flur"));
    QCOMPARE(form->LabelPairedTransmitterCount->text(), QStringLiteral("Count: 3"));
    editor->show();
    QCOMPARE(names(editor->List), names(kThree));
    QCOMPARE(editor->CallerGrid->item(1, 0)->text(), QStringLiteral("Flur"));
    // Closing without saving sent no write frame.
    QVERIFY(!sim.frames().contains(QByteArray("*s")));
    editor->hide();
}

// An empty list wipes the receiver, so writing it first asks, and only Yes sends it.
void TestCallersForm::emptyListIsWrittenOnlyAfterAYes() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(0, 0);
    while (editor->ActionDeleteTransmitter->isEnabled())
        editor->ActionDeleteTransmitter->trigger();
    QVERIFY(editor->List.isEmpty());
    questions_.clear();
    // No: no write frame, the simulator keeps its three entries and the editor keeps its changes.
    answer_ = QMessageBox::No;
    editor->saveToReceiverButton->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_[0].contains(QLatin1String("removes every transmitter")),
             qPrintable(questions_[0]));
    QTest::qWait(100);
    QVERIFY(!sim.frames().contains(QByteArray("*s")));
    QCOMPARE(sim.list().size(), 3);
    QVERIFY(editor->Changed);

    // Yes: the simulator logs a write of 0 entries, the changes count as saved and the page
    // empties with it.
    answer_ = QMessageBox::Yes;
    editor->saveToReceiverButton->click();
    QVERIFY(sim.waitForLog(QStringLiteral("list written: 0 entries")));
    QVERIFY(sim.list().isEmpty());
    QVERIFY(!editor->Changed);
    QCOMPARE(form->Callergrid->rowCount(), 0);
    editor->hide();
}

// Deletes "Flur", renames row 0, writes, and then checks editor, simulator and page.
void TestCallersForm::saveToReceiverWritesTheEditedList() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(1, 0);
    editor->deleteButton->click();
    QVERIFY(editor->CallerGridCellValidate(0, 0, QStringLiteral("Kueche neu")));
    // A list the receiver doesn't hold is marked, as an unsaved file is.
    QCOMPARE(editor->windowTitle(), QStringLiteral("List of Transmitters *"));
    // A successful write raises no box; it reports in doneLabel instead.
    questions_.clear();
    editor->saveToReceiverButton->click();
    QVERIFY(questions_.isEmpty()); // a successful write asks nothing to be clicked away
    QVERIFY(!editor->Changed);
    QCOMPARE(editor->windowTitle(), QStringLiteral("List of Transmitters"));
    // It says what it did in the editor itself, not only behind it.
    QVERIFY(editor->doneLabel->isVisible());
    QVERIFY2(editor->doneLabel->text().startsWith(QStringLiteral("2 transmitters written")),
             qPrintable(editor->doneLabel->text()));
    QVERIFY(sim.waitForLog(QStringLiteral("list written: 2 entries")));
    QCOMPARE(names(sim.list()), (QStringList{"Kueche neu", "Bad oben"}));
    // The remaining entry keeps the serial it had as kThree's third entry.
    QCOMPARE(sim.list()[1].serialText(), QStringLiteral("1111111111:2222:3333:44"));
    // Now the receiver holds it, the page shows it.
    QCOMPARE(names(form->SubscriberList), (QStringList{"Kueche neu", "Bad oben"}));
    QCOMPARE(form->Callergrid->item(0, 0)->text(), QStringLiteral("Kueche neu"));
    editor->hide();
}

// fault names a simulator fault, or none; answer 0 leaves the default Yes; messages are substrings
// the shown texts must contain, in order; written says whether a "*s" frame went out; changed is
// the expected state afterwards.
void TestCallersForm::writeIsKeptCheckedAndReported_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("answer"); // to "write without a copy?"
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("written");
    QTest::addColumn<bool>("changed");
    QTest::newRow("same: silent") << "" << 0 << QStringList{} << true << false;
    // The receiver loses a record during the write: the write is sent, the check after it finds a
    // different list, and the edits stay unsaved.
    QTest::newRow("receiver drops a record")
        << "drop-record" << 0
        << QStringList{"The list was sent, but the receiver now holds a different list:"} << true
        << true;
    // The read made before writing gets no answer, so no copy can be kept: Yes writes anyway, and
    // the check after it fails too, giving a second message.
    QTest::newRow("no answer, written without a copy")
        << "silent-after-echo" << int(QMessageBox::Yes)
        << QStringList{"could not be read, so no copy", "could not be checked"} << true << false;
    // Answered No, the write is not sent and the edits are kept.
    QTest::newRow("no answer, not without a copy")
        << "silent-after-echo" << int(QMessageBox::No)
        << QStringList{"could not be read, so no copy"} << false << true;
}

// Changes row 0, saves, then checks the messages, the write frame, the changed state and the copy
// kept before writing.
void TestCallersForm::writeIsKeptCheckedAndReported() {
    QFETCH(QString, fault);
    QFETCH(int, answer);
    QFETCH(QStringList, messages);
    QFETCH(bool, written);
    QFETCH(bool, changed);
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    // Short read timeouts, 300 ms between bytes and 500 ms in all, so the reads the fault leaves
    // unanswered end quickly.
    LinkTimeouts fast;
    fast.readIntervalMs = 300;
    fast.readTotalMs = 500;
    form->ComPort.setTimeouts(fast);
    if (!fault.isEmpty())
        QVERIFY(sim.addFault(fault));
    editor->CallerGrid->setCurrentCell(0, 0);
    QVERIFY(editor->CallerGridCellValidate(0, 0, QStringLiteral("Kueche neu")));
    questions_.clear();
    // Only a non-zero answer replaces the default Yes.
    if (answer)
        answer_ = QMessageBox::StandardButton(answer);
    // Only frames from this save are looked at.
    sim.clearReceived();
    editor->saveToReceiverButton->click();

    QCOMPARE(questions_.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i)
        QVERIFY2(questions_[i].contains(messages[i]), qPrintable(questions_[i]));
    QCOMPARE(editor->Changed, changed);
    const QList<QByteArray> frames = sim.frames();
    QCOMPARE(std::any_of(frames.cbegin(), frames.cend(),
                         [](const QByteArray& f) { return f.startsWith("*s"); }),
             written);
    // Index 0 is expected to be this write's copy, ahead of the read copy kept on connecting.
    const QStringList backups = listBackups();
    if (fault.isEmpty() || fault == QLatin1String("drop-record")) {
        // The copy before the write holds the receiver's list as it was.
        QVERIFY(backups.value(0).endsWith(QStringLiteral("_before-write.json")));
        TSubscriberList before;
        QVERIFY(readListFile(backups[0], before).ok);
        QCOMPARE(names(before), names(kThree));
    }
    // The report names the lost entry with its name and ID, and the file name of the copy kept
    // before the write, so it can be restored.
    if (fault == QLatin1String("drop-record")) {
        const QString& report = questions_.first();
        QVERIFY2(
            report.contains(QStringLiteral("\"Bad oben\" (1111111111:2222:3333:44) is missing.")),
            qPrintable(report));
        QVERIFY2(report.contains(QFileInfo(backups[0]).fileName()), qPrintable(report));
    }
    editor->Changed = false;
    editor->hide();
}

// The read made on connecting kept one copy; restoring it refills an emptied editor.
void TestCallersForm::restoreBackupLoadsAKeptCopy() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    // The receiver page's read kept a copy.
    const QStringList backups = listBackups();
    QCOMPARE(backups.size(), 1);
    QVERIFY(backups[0].endsWith(QStringLiteral("_read.json")));
    QFile kept(backups[0]);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy carries the same Info field as a list saved to file.
    QVERIFY(kept.readAll().contains("\"Info\":\"Quorvan Mobil Configurator\","));
    // Empties the editor so the restore can be seen to refill it.
    editor->takeList({});
    QList<bool> asked;
    // The flag says whether a path for saving is wanted; restoring asks once, for opening.
    editor->chooseListFile = [&](bool save) {
        asked << save;
        return backups[0];
    };
    editor->restoreBackupButton->click();
    QCOMPARE(asked, QList<bool>{false});
    QCOMPARE(names(editor->List), names(kThree));
    QCOMPARE(editor->CallerGrid->rowCount(), 3);
    // Not on the receiver yet: closing asks.
    QVERIFY(editor->Changed);
    QVERIFY(questions_.isEmpty());
    editor->Changed = false;
    editor->hide();
}

// After a read and a write the chooser lists two copies, newest first, each with its time, kind,
// receiver and count.
void TestCallersForm::restoreBackupListsTheKeptCopies() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim); // the read kept the three
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(0, 0);
    editor->deleteButton->click();
    editor->saveToReceiverButton->click(); // kept the three again before writing two
    QVERIFY(sim.waitForLog(QStringLiteral("list written: 2 entries")));
    QList<QStringList> rows;
    // Clicking restore blocks in the chooser's modal loop, so a 10 ms timer finds the dialog by
    // object name once it is shown.
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, editor, [&] {
        auto* chooser = editor->findChild<QDialog*>(QStringLiteral("BackupChooser"));
        if (!chooser || !chooser->isVisible())
            return;
        // Stopped first, so the keys below are sent only once.
        poll.stop();
        // Each row is copied column by column before the choice closes the dialog.
        auto* table = chooser->findChild<QTreeWidget*>(QStringLiteral("backups"));
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            QStringList row;
            for (int c = 0; c < table->columnCount(); ++c)
                row << table->topLevelItem(i)->text(c);
            rows << row;
        }
        // The older copy, by keyboard.
        table->setFocus();
        // Down moves to the second row, the older "read" copy, and Return takes it.
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Return);
    });
    poll.start();
    editor->restoreBackupButton->click();
    QCOMPARE(rows.size(), 2);
    // The receiver description the simulator gives: model, port path and firmware.
    const QString receiver = QStringLiteral("QB5 on %1, firmware V1.34").arg(sim.portPath());
    // The time column must be a full date and time, e.g. "2024-01-31 09:05:00" would match.
    const QRegularExpression date(QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"));
    for (const QStringList& row : rows)
        QVERIFY2(date.match(row[0]).hasMatch(), qPrintable(row[0]));
    // The copy kept before writing two entries still holds the three that were on the receiver.
    QCOMPARE(rows[0].mid(1), (QStringList{"before a write", receiver, "3"}));
    QCOMPARE(rows[1].mid(1), (QStringList{"read", receiver, "3"}));
    QCOMPARE(names(editor->List), names(kThree));
    QCOMPARE(editor->CallerGrid->rowCount(), 3);
    QVERIFY(editor->Changed);
    editor->Changed = false;
    editor->hide();
}

// A write with the port closed must say so and keep the edits.
void TestCallersForm::failedWriteSaysSoAndKeepsTheChanges() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(0, 0);
    editor->deleteButton->click();
    // With the port closed the write cannot go out, and the single message says "not written".
    form->ComPort.Close(); // the receiver is gone
    questions_.clear();
    editor->saveToReceiverButton->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY2(questions_.first().contains(QLatin1String("not written")), qPrintable(questions_[0]));
    QVERIFY(editor->Changed);

    // A list the receiver can't take is refused with its reason. Without a
    // serial number the port opened again may hold another receiver: asked first.
    connectTo(*form, sim);
    // The first entry's ID is replaced by text that is not in ID form, so the receiver cannot take
    // the list.
    editor->List[0].SerialNum = "not an ID";
    questions_.clear();
    editor->saveToReceiverButton->click();
    // Two messages: the question about the receiver, then the refusal.
    QCOMPARE(questions_.size(), 2);
    QVERIFY2(questions_.first().contains(QLatin1String("taken from another receiver")),
             qPrintable(questions_.first()));
    QVERIFY(editor->Changed);
    editor->Changed = false;
    editor->hide();
}

// Cancelling the clone's first box sends nothing to the receiver and ends the clone.
void TestCallersForm::cloneCancelledSendsNothing() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    sim.clearReceived();
    bool cloningDuringBox = false;
    // Records whether the form counted as cloning while the box was open.
    onQuestion_ = [&](const QString&) {
        cloningDuringBox = form->Cloning;
        return QMessageBox::Cancel;
    };
    form->CallersForm->cloneButton->click();
    QCOMPARE(questions_.size(), 1);
    QVERIFY(questions_.first().startsWith(QLatin1String("1. Please remove the source receiver.")));
    QVERIFY(cloningDuringBox);
    QVERIFY(!form->Cloning);
    QTest::qWait(100);
    // Cleared before the click, so any frame here would have come from the cancelled clone.
    QVERIFY(sim.received().isEmpty());
}

// The source is unplugged and another receiver connected while the first clone box is open; the
// clone must write the source's list to that receiver.
void TestCallersForm::cloneAfterAReceiverSwapWritesToTheNewReceiver() {
    SimHarness source(TDeviceEnum::deQB5), destination(TDeviceEnum::deQB5);
    source.setList(kThree);
    destination.setList({simEntry("9999999999:8888:7777:66", QStringLiteral("Fremd"))});
    auto form = makeForm();
    connectTo(*form, source);
    TCallersForm* editor = form->CallersForm;
    editor->show();
    // Cloning must leave the editor's changed state as it was.
    const bool changedBefore = editor->Changed;
    // Any other box is answered Ok; only the "1." question swaps the receivers.
    onQuestion_ = [&](const QString& msg) {
        if (!msg.startsWith(QLatin1String("1. ")))
            return QMessageBox::Ok;
        // The technician swaps the receivers while the box is open.
        source.unplug();
        // Emptied so that anything later sent to the source would show.
        source.clearReceived();
        connectTo(*form, destination);
        return QMessageBox::Ok;
    };
    editor->cloneButton->click();
    QVERIFY(!form->Cloning);
    QCOMPARE(editor->Changed, changedBefore);
    // The arrival did not read the destination's list over the one being cloned.
    QCOMPARE(names(form->SubscriberList), names(kThree));
    QVERIFY(destination.waitForLog(QStringLiteral("list written: 3 entries")));
    QCOMPARE(destination.list(), kThree);
    // Read twice, by the write only: its list kept before, the written one checked after.
    QCOMPARE(destination.frames().count(QByteArray("*r")), 2);
    TSubscriberList kept;
    // The copy kept before the write is the destination's own list, "Fremd".
    QVERIFY(readListFile(listBackups().value(0), kept).ok);
    QCOMPARE(names(kept), QStringList{"Fremd"});
    QVERIFY(source.received().isEmpty());
    QCOMPARE(questions_.size(), 1); // silent on success
    editor->hide();
}

// With the source pulled and nothing connected in its place, the clone writes nothing and reports
// why.
void TestCallersForm::clonePulledWithNothingInItsPlaceSaysSo() {
    SimHarness source(TDeviceEnum::deQB5);
    source.setList(kThree);
    auto form = makeForm();
    connectTo(*form, source);
    TCallersForm* editor = form->CallersForm;
    editor->show();
    onQuestion_ = [&](const QString& msg) {
        // The source is pulled while the box is open, and no receiver follows.
        if (msg.startsWith(QLatin1String("1. ")))
            source.unplug();
        return QMessageBox::Ok;
    };
    editor->cloneButton->click();
    QVERIFY(!form->Cloning);
    // The technician is told that nothing was written, and the list is kept.
    QCOMPARE(questions_.size(), 2);
    QVERIFY2(!questions_.last().isEmpty(), "the failed write says why");
    QCOMPARE(names(form->SubscriberList), names(kThree));
    QCOMPARE(editor->CallerGrid->rowCount(), 3);
    editor->hide();
}

// Watches the open clone box: Ok stays off until another receiver arrives, its text follows each
// step, and Ok becomes the default.
void TestCallersForm::cloneBoxShowsTheSwapAsItHappens() {
    SimHarness source(TDeviceEnum::deQB5), destination(TDeviceEnum::deQB5);
    source.setList(kThree);
    destination.setList({simEntry("9999999999:8888:7777:66", QStringLiteral("Fremd"))});
    auto form = makeForm();
    connectTo(*form, source);
    TCallersForm* editor = form->CallersForm;
    editor->show();
    // Each flag starts at the opposite of the value expected, so a case that never ran fails.
    bool okAtFirst = true, okAfterRemoval = true, okAfterArrival = false, okIsDefault = false;
    QString afterRemoval, afterArrival;
    onQuestion_ = [&](const QString& msg) {
        // Only the first clone question, and only while the editor exposes the box through
        // cloneBox.
        if (!msg.startsWith(QLatin1String("1. ")) || !editor->cloneBox)
            return QMessageBox::Ok;
        // On screen, as its own loop would show it.
        QMessageBox* box = editor->cloneBox;
        // The answerer replaces the box's own loop, so it is shown by hand for its buttons and
        // texts to be read.
        box->show();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        okAtFirst = ok->isEnabled();
        source.unplug();
        // The removal is also passed to the form's device discovery, which the box's text then
        // reports.
        form->Discovery.USBRemove(nullptr, QStringLiteral("\\\\?\\USB#VID_3A5D&PID_8003#1#{x}"));
        afterRemoval = box->informativeText();
        okAfterRemoval = ok->isEnabled();
        connectTo(*form, destination);
        // The box's own loop counts the arrived receiver's list.
        okAfterArrival = QTest::qWaitFor([&] { return ok->isEnabled(); });
        afterArrival = box->informativeText();
        okIsDefault = box->defaultButton() == ok;
        return QMessageBox::Ok;
    };
    editor->cloneButton->click();
    QVERIFY(!okAtFirst);
    QCOMPARE(afterRemoval, QStringLiteral("Source receiver removed."));
    QVERIFY(!okAfterRemoval);
    // The count is 1, from the destination's "Fremd" list.
    QCOMPARE(afterArrival, QStringLiteral("Source receiver removed.\nReceiver found on %1 with 1 "
                                          "transmitters.")
                               .arg(destination.portPath()));
    QVERIFY(okAfterArrival);
    QVERIFY(okIsDefault);
    // The editor drops its pointer once the box is closed.
    QVERIFY(!editor->cloneBox);
    // Counting read the destination's list, but took nothing from it.
    QCOMPARE(names(form->SubscriberList), names(kThree));
    QVERIFY(destination.waitForLog(QStringLiteral("list written: 3 entries")));
    QCOMPARE(destination.list(), kThree);
    QCOMPARE(questions_.size(), 1);
    editor->hide();
}

// The editor's label names the connected receiver, and updates when shown again after the port has
// closed.
void TestCallersForm::editorNamesTheReceiverItIsFor() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    QCOMPARE(editor->receiverLabel->text(),
             QStringLiteral("Receiver: QB5 on %1, firmware V1.34").arg(sim.portPath()));
    QVERIFY(editor->receiverLabel->isVisible());
    editor->hide();
    form->ComPort.Close();
    editor->show();
    QCOMPARE(editor->receiverLabel->text(), QStringLiteral("Receiver: no receiver connected"));
    editor->hide();
}

// Writing to a receiver other than the one the list was read from must ask first; answer is the
// reply and written the expected outcome.
void TestCallersForm::saveToAnotherReceiverAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("written");
    QTest::newRow("no: nothing written") << int(QMessageBox::No) << false;
    QTest::newRow("yes: written") << int(QMessageBox::Yes) << true;
}

void TestCallersForm::saveToAnotherReceiverAsksFirst() {
    QFETCH(int, answer);
    QFETCH(bool, written);
    SimHarness first(TDeviceEnum::deQB5), second(TDeviceEnum::deQB5);
    second.setList({simEntry("9999999999:8888:7777:66", QStringLiteral("Fremd"))});
    auto form = editorOnReceiver(first);
    TCallersForm* editor = form->CallersForm;
    editor->CallerGrid->setCurrentCell(0, 0);
    editor->deleteButton->click();
    // Another receiver takes the place of the first one, outside a clone.
    first.unplug();
    connectTo(*form, second);
    second.clearReceived();
    questions_.clear();
    answer_ = QMessageBox::StandardButton(answer);
    editor->saveToReceiverButton->click();
    QCOMPARE(questions_.size(), 1);
    // The question names both ports, the one read from and the one now connected.
    QVERIFY2(questions_[0].contains(first.portPath()) && questions_[0].contains(second.portPath()),
             qPrintable(questions_[0]));
    QCOMPARE(editor->Changed, !written);
    if (written) {
        // Yes writes the two remaining entries and the label then names the second receiver.
        QVERIFY(second.waitForLog(QStringLiteral("list written: 2 entries")));
        QCOMPARE(editor->receiverLabel->text(),
                 QStringLiteral("Receiver: QB5 on %1, firmware V1.34").arg(second.portPath()));
    } else {
        // No: the second receiver gets no write frame and keeps "Fremd".
        QTest::qWait(100);
        QVERIFY(!second.received().contains("*s"));
        QCOMPARE(names(second.list()), QStringList{"Fremd"});
    }
    editor->Changed = false;
    editor->hide();
}

// Saves the list to a file and loads it back into an emptied editor; cancelling the file dialog
// does nothing.
void TestCallersForm::fileSavedAndLoadedBack() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    const QString file = dir_->filePath(QStringLiteral("Empfaenger.json"));
    // Records each call's flag: true when saving, false when loading.
    QList<bool> asked;
    editor->chooseListFile = [&](bool save) {
        asked << save;
        return file;
    };
    editor->saveToFileButton->click();
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The program's name alone, not the window's caption with its version.
    QVERIFY2(bytes.contains("\"Info\":\"Quorvan Mobil Configurator\","), bytes.constData());
    // The name is stored as the CP1252 byte 0xFC; the literal is split because a hex escape would
    // also take the c's that follow it as hex digits.
    QVERIFY(bytes.contains("\"K\xfc"
                           "che\""));

    // Emptied so the load can be seen to bring the three back.
    editor->takeList({});
    editor->loadFromFileButton->click();
    QCOMPARE(asked, (QList<bool>{true, false}));
    QCOMPARE(names(editor->List), names(kThree));
    QCOMPARE(editor->CallerGrid->rowCount(), 3);
    QVERIFY(editor->Changed); // not on the receiver yet: closing asks
    QVERIFY(questions_.isEmpty());

    // A cancelled dialog does nothing.
    editor->takeList({});
    editor->Changed = false;
    // An empty path is the cancelled dialog.
    editor->chooseListFile = [](bool) { return QString(); };
    editor->loadFromFileButton->click();
    QCOMPARE(editor->List.size(), 0);
    QVERIFY(!editor->Changed);
    editor->hide();
}

// Files that must be refused: a null in place of a transmitter, and an object with no
// "Transmitters" key; why is a substring the message must contain.
void TestCallersForm::refusedFileLeavesListAndGrids_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");
    // The null is the second element, so the message names "Transmitter 2".
    QTest::newRow("null element") << QByteArray(
                                         R"({"Transmitters":[{"Name":"Neu","ID":"1"},null]})")
                                  << "Transmitter 2";
    QTest::newRow("not a transmitter list")
        << QByteArray(R"({"Liste":[{"Name":"Neu","ID":"1"}]})") << "not a transmitter list";
}

// A refused file leaves the editor, its list and the page just as they were, and says which file
// and why.
void TestCallersForm::refusedFileLeavesListAndGrids() {
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    const QString file = dir_->filePath(QStringLiteral("broken.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    editor->chooseListFile = [&](bool) { return file; };
    editor->loadFromFileButton->click();
    QCOMPARE(questions_.size(), 1);
    // The message names the file's full path.
    QVERIFY(questions_.first().contains(file));
    QVERIFY2(questions_.first().contains(why), qPrintable(questions_.first()));
    QVERIFY(!editor->Changed);
    QCOMPARE(names(editor->List), names(kThree));
    QCOMPARE(names(form->SubscriberList), names(kThree));
    QCOMPARE(editor->CallerGrid->rowCount(), 3);
    QCOMPARE(form->Callergrid->item(2, 0)->text(), QStringLiteral("Bad oben"));
    editor->hide();
}

// Finding a transmitter needs a current row and a Yes; only then is the single "*X" frame sent.
void TestCallersForm::findNeedsASelectedRowAndAYes() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    connectTo(*form, sim);
    TCallersForm* editor = form->CallersForm;
    editor->show();
    sim.clearReceived();
    // With no list read, there is no row to pick, and nothing is asked.
    editor->findButton->click(); // only the header row
    QVERIFY(questions_.isEmpty());

    // Connecting again makes the page read the three entries.
    sim.setList(kThree);
    connectTo(*form, sim);
    sim.clearReceived();
    editor->CallerGrid->setCurrentCell(2, 0);
    // No: the question is asked, nothing is sent.
    answer_ = QMessageBox::No;
    editor->findButton->click();
    QCOMPARE(questions_, QStringList{"Find transmitter?"});
    answer_ = QMessageBox::Yes;
    editor->findButton->click();
    // Yes sends exactly one frame, "*X".
    QVERIFY(sim.waitForFrames(1));
    QCOMPARE(sim.frames(), QList<QByteArray>{QByteArray("*X")});
    editor->hide();
}

// Names are cut as they are typed, refused when too long by another way, kept whole when loaded,
// and cut only on the receiver.
void TestCallersForm::namesAreTypedAndShownAsStored() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = editorOnReceiver(sim);
    TCallersForm* editor = form->CallersForm;
    QVERIFY(QTest::qWaitForWindowExposed(editor));
    QTableWidget* grid = editor->CallerGrid;
    grid->setFocus();
    grid->setCurrentCell(1, 0);
    QTest::keyClick(grid, Qt::Key_F2);
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(line);
    // All text selected, so the typing replaces "Flur".
    line->selectAll();
    // Eighteen typed, fifteen taken as they are typed: nothing is refused and lost.
    QTest::keyClicks(line, QStringLiteral("Station 3 Zimmer 12"));
    // Of "Station 3 Zimmer 12" the first 15 are kept: "Station" 7, two spaces and "3" make 10,
    // "Zimme" makes 15.
    QCOMPARE(line->text(), QStringLiteral("Station 3 Zimme"));
    QTest::keyClick(line, Qt::Key_Return);
    QTRY_COMPARE(cp1252ToString(editor->List[1].Name), QStringLiteral("Station 3 Zimme"));
    QVERIFY(questions_.isEmpty());
    // A longer name handed in another way is still refused with the reason.
    QVERIFY(!editor->CallerGridCellValidate(0, 0, QStringLiteral("Sechzehn Zeichen")));
    QCOMPARE(questions_,
             QStringList{QStringLiteral("The name can only have up to 15 characters!")});
    // A longer name from a file stays whole in the editor, also when its cell
    // is opened; the page shows what the receiver keeps.
    TSubscriberList list = editor->List;
    list[0].Name = "Eingang Haus B links";
    editor->takeList(list);
    QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("Eingang Haus B links"));
    grid->setCurrentCell(0, 0);
    QTest::keyClick(grid, Qt::Key_F2);
    line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(line);
    QCOMPARE(line->text(), QStringLiteral("Eingang Haus B links"));
    // Escape leaves the stored bytes whole.
    QTest::keyClick(line, Qt::Key_Escape);
    QCOMPARE(editor->List[0].Name, QByteArray("Eingang Haus B links"));
    // The page is filled from the same list and shows the first 15 characters, which end with the
    // space after "B".
    form->SubscriberList = list;
    form->FillSubcriberLists(true, false);
    QCOMPARE(form->Callergrid->item(0, 0)->text(), QStringLiteral("Eingang Haus B "));
    // Written to the receiver, it is cut there, and the editor says which name.
    questions_.clear();
    editor->saveToReceiverButton->click();
    // On failure the collected messages are printed to tell why nothing was written.
    QVERIFY2(sim.waitForLog(QStringLiteral("list written: %1 entries").arg(list.size())),
             qPrintable(questions_.join('\n')));
    // The receiver keeps the 15-character form, and doneLabel names both the whole name and the
    // one stored.
    QCOMPARE(sim.list()[0].nameText(), QStringLiteral("Eingang Haus B "));
    QVERIFY2(editor->doneLabel->text().contains(
                 QStringLiteral("\"Eingang Haus B links\" as \"Eingang Haus B \"")),
             qPrintable(editor->doneLabel->text()));
    // The editor still holds the whole name after writing.
    QCOMPARE(editor->List[0].Name, QByteArray("Eingang Haus B links"));
    editor->Changed = false;
    editor->hide();
}

// Creates the QApplication the widgets need and runs the slots in declaration order.
QTEST_MAIN(TestCallersForm)
#include "tst_callersform.moc"
