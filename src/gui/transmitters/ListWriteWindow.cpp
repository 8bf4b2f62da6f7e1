#include "gui/transmitters/ListWriteWindow.h"

#include "core/Translate.h"
#include "gui/common/Dialogs.h"
#include "transmitters/ListBackups.h"
#include "transmitters/ListCheck.h"

#include <QCoreApplication>

namespace {
QString& lastBackupFailure() {
    static QString text;
    return text;
}
} // namespace

void keepReadListBackup(const TSubscriberList& list, const QString& info) {
    const ListBackupResult kept = keepListBackup(list, info, BackupReason::Read);
    if (kept.ok) {
        lastBackupFailure().clear();
        return;
    }
    if (kept.error == lastBackupFailure())
        return;
    lastBackupFailure() = kept.error;
    CenteredMessageDlg(
        Tr("The receiver's list was read, but no copy of it could be kept: %1").arg(kept.error),
        TMsgDlgType::mtWarning, QMessageBox::Ok);
}

bool writeListFromWindow(TComPort& port, const TSubscriberList& list, const QString& info,
                         QString* error) {
    const auto askWithoutCopy = [](const QString& reason) {
        return CenteredMessageDlg(reason + QStringLiteral("\n\n") +
                                      Tr("Write the list anyway, without a copy of the list "
                                         "the receiver holds now?"),
                                  TMsgDlgType::mtWarning,
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    const CheckedWriteResult r = writeCallerListChecked(port, list, info, askWithoutCopy,
                                                        [] { QCoreApplication::processEvents(); });
    const QString report = checkedWriteReport(r);
    const bool ok = r.sent && r.check.outcome != ListCheck::Different;
    if (!ok && error)
        *error = report;
    if (r.declined)
        return false; // the user has just answered the reason
    if (!ok)
        CenteredMessageDlg(report, TMsgDlgType::mtError, QMessageBox::Ok);
    else if (r.check.outcome == ListCheck::NoAnswer)
        CenteredMessageDlg(report, TMsgDlgType::mtInformation, QMessageBox::Ok);
    return ok;
}
