#pragma once

#include "session/DeviceSession.h"
#include "transmitters/SubscriberData.h"

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QLabel;
class QLayout;
class QMessageBox;
class QTableWidget;
class QToolButton;

// The list editor: rename and delete transmitters of the receiver's list,
// keep it in a file, write it back or clone it to another receiver. It edits
// a copy, so the receiver page keeps showing what the receiver holds until
// "Save to Receiver" or "Clone" has written the copy.
class TCallersForm : public QDialog {
    Q_OBJECT
public:
    TCallersForm(DeviceSession& session, QWidget* parent);
    ~TCallersForm() override;

    // The list was edited since the window was shown or last written.
    bool Changed = false;
    // Sets Changed and marks the title ("*") while the receiver doesn't hold the list.
    void setChanged(bool changed);
    // The receiver the list was taken from or last written to.
    const DeviceSession::Unit& receiver() const { return openedFor_; }
    // What the last write did, shown in the window itself.
    QLabel* doneLabel = nullptr;

    // The copy being edited, taken from the receiver page's list when the
    // window is shown, and again when that list changes while nothing was edited.
    TSubscriberList List;
    void takeList(const TSubscriberList& list);
    // Names as the receiver stores them: no more than its 15 bytes.
    static TSubscriberList asStored(TSubscriberList list);

    // Asks for a file to save to (save true) or load from (a list file or a
    // backup); empty when the user cancels. Tests put their own answer here;
    // then it stands in for the list of kept copies too.
    std::function<QString(bool save)> chooseListFile;

    // The grid from the list, header row included.
    void FillCallerGrid(const TSubscriberList& list);

    // The list file; both report their own failures and return false.
    bool WriteJson(const QString& filename, const QString& Info);
    bool ReadJson(const QString& filename);

    // row is the entry's index (the header is no row of its own here).
    bool CallerGridCanEditCell(int row, int column) const;
    // Whether a new name for the entry may be taken; shows why not.
    bool CallerGridCellValidate(int column, int row, const QString& value);

    void ActionDeleteTransmitterExecute();
    void ActionDeleteTransmitterUpdate();
    void ActionSaveToReceiverExecute();
    void ActionCloneListExecute();
    void ActionFindTransmitterExecute();
    void saveToFileClick();
    void loadFromFileClick();
    // Loads one of the kept copies of receivers' lists, as "Load from file".
    void restoreBackupClick();
    void closeClick();
    // Whether the window may close; asks when there are unsaved changes.
    bool FormCloseQuery();
    // Ends an in-place edit in progress, which validates it.
    void endEdit();

    // The receiver the list was taken from, named above the grid.
    QLabel* receiverLabel = nullptr;
    // The clone's box while it is open; it shows the steps of the swap.
    QMessageBox* cloneBox = nullptr;
    QTableWidget* CallerGrid = nullptr;
    QAction* ActionSaveToReceiver = nullptr;
    QAction* ActionCloneList = nullptr;
    QAction* ActionDeleteTransmitter = nullptr;
    QAction* ActionFindTransmitter = nullptr;
    QToolButton* saveToReceiverButton = nullptr;
    QToolButton* cloneButton = nullptr;
    QToolButton* saveToFileButton = nullptr;
    QToolButton* loadFromFileButton = nullptr;
    QToolButton* restoreBackupButton = nullptr;
    QToolButton* deleteButton = nullptr;
    QToolButton* findButton = nullptr;
    QToolButton* closeButton = nullptr;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    void retranslateUi();
    // destination: the clone's; none: the receiver the editor is for.
    bool writeToReceiver(const DeviceSession::Unit* destination);
    void showReceiver();
    void showTitle();
    QString askForFile(bool save, const QString& folder);
    bool selectedDataRow() const;

    DeviceSession& session_;
    DeviceSession::Unit openedFor_;
    QObject* nameDelegate_ = nullptr;
    QLayout* buttonRow_ = nullptr;
};
