#pragma once

#include "gui/common/Dialogs.h"

// The last box asked through CenteredMessageDlg, as it was asked: tests check
// which button Enter would have pressed.
struct AskedDialog {
    QString text;
    TMsgDlgType type = TMsgDlgType::mtCustom;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};
AskedDialog lastAskedDialog();
