#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// mtCustom: a plain box without icon.
enum class TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation, mtCustom };

// Shows a message box in the middle of the active window (a plain one when no
// window is active) and returns the button that closed it. defaultButton is
// the one Enter presses; Qt's own choice when none is given.
QMessageBox::StandardButton
CenteredMessageDlg(const QString& Msg, TMsgDlgType DlgType, QMessageBox::StandardButtons Buttons,
                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Shows a box prepared by the caller (one that changes while it is open) in
// the middle of the active window; answered like CenteredMessageDlg, by its
// text as it stands when shown.
QMessageBox::StandardButton execMessageBox(QMessageBox& box, TMsgDlgType DlgType);

// Names, versions and file names in labels come from devices and files:
// markup in them is shown as it is, never rendered. Covers root's labels and
// those of the windows it owns.
void showLabelsAsPlainText(QWidget* root);

// Every question and message goes through here, so tests can answer them.
using DialogAnswerer = std::function<QMessageBox::StandardButton(
    const QString& msg, TMsgDlgType type, QMessageBox::StandardButtons buttons)>;
void setDialogAnswerer(DialogAnswerer answerer);
