/*
 * Every message box passes through one point. CenteredMessageDlg records the request for tests,
 * then either hands it to an installed answerer or builds a QMessageBox for execMessageBox.
 * execMessageBox forces plain text, centres the box on the active window and runs it modally. The
 * answerer and the last request live in function-local statics shared by all calls.
 */
#include "gui/common/Dialogs.h"
#include "gui/common/AskedDialog.h"

#include "core/ProgramName.h"
#include <QApplication>
#include <QLabel>

namespace {
// Empty until setDialogAnswerer installs one; an empty std::function tests false, so boxes are
// then shown for real.
DialogAnswerer& answerer() {
    static DialogAnswerer a;
    return a;
}

AskedDialog& lastAsked() {
    static AskedDialog a;
    return a;
}

QMessageBox::Icon iconFor(TMsgDlgType t) {
    switch (t) {
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

void showLabelsAsPlainText(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
}

AskedDialog lastAskedDialog() {
    return lastAsked();
}

void setDialogAnswerer(DialogAnswerer a) {
    answerer() = std::move(a);
}

QMessageBox::StandardButton execMessageBox(QMessageBox& box, TMsgDlgType DlgType) {
    // With an answerer the box is never shown; its return value is taken as the button clicked.
    if (answerer())
        return answerer()(box.text(), DlgType, box.standardButtons());
    QWidget* active = QApplication::activeWindow();
    // Messages carry names from devices and files, never markup of their own.
    box.setTextFormat(Qt::PlainText);
    if (active) {
        // adjustSize comes first so that width() and height() hold the box's real size; a 400x200
        // window at (100,100) and a 200x100 box put the box at (200,150).
        box.adjustSize();
        const QRect w = active->frameGeometry();
        box.move(w.left() + w.width() / 2 - box.width() / 2,
                 w.top() + w.height() / 2 - box.height() / 2);
    }
    return QMessageBox::StandardButton(box.exec());
}

QMessageBox::StandardButton CenteredMessageDlg(const QString& Msg, TMsgDlgType DlgType,
                                               QMessageBox::StandardButtons Buttons,
                                               QMessageBox::StandardButton defaultButton) {
    lastAsked() = {Msg, DlgType, Buttons, defaultButton};
    if (answerer())
        return answerer()(Msg, DlgType, Buttons);
    QMessageBox box(iconFor(DlgType), programCaption(), Msg, Buttons, QApplication::activeWindow());
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return execMessageBox(box, DlgType);
}
