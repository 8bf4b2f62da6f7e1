/*
 * Turns the outcomes of reading and writing receivers' lists into message boxes and one-line
 * texts. reportReadListCopy keeps the last copy failure in one function-local static, so the same
 * error is shown only once until a copy succeeds. reportListWrite and listWrittenText both read a
 * CheckedWriteResult. The first decides whether the write succeeded and shows a box for a failure
 * or an unchecked write. The second builds the summary line for a write that went well.
 */
#include "gui/transmitters/ListWriteWindow.h"

#include "core/Translate.h"
#include "gui/common/Dialogs.h"

#include <QDir>

namespace {
// One text shared by every call of reportReadListCopy for the whole program, created on first use.
QString& lastBackupFailure() {
    static QString text;
    return text;
}
} // namespace

void reportReadListCopy(bool kept, const QString& error) {
    if (kept) {
        lastBackupFailure().clear();
        return;
    }
    // The same error as last time stays silent: two plug-ins failing with one error show one box,
    // and a different error shows another.
    if (error == lastBackupFailure())
        return;
    lastBackupFailure() = error;
    CenteredMessageDlg(
        Tr("The receiver's list was read, but no copy of it could be kept: %1").arg(error),
        TMsgDlgType::mtWarning, QMessageBox::Ok);
}

bool askWriteWithoutCopy(const QString& reason) {
    return CenteredMessageDlg(reason + QStringLiteral("\n\n") +
                                  Tr("Write the list anyway, without a copy of the list "
                                     "the receiver holds now?"),
                              TMsgDlgType::mtWarning,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool reportListWrite(const CheckedWriteResult& r, QString* error) {
    const QString report = checkedWriteReport(r);
    // Success needs the list sent and a check that did not find a different list, so a NoAnswer
    // check still counts as success.
    const bool ok = r.sent && r.check.outcome != ListCheck::Different;
    if (!ok && error)
        *error = report;
    if (r.declined)
        return false; // the user has just answered the reason
    // A Same check of a good write shows no box; only NoAnswer gets the information box.
    if (!ok)
        CenteredMessageDlg(report, TMsgDlgType::mtError, QMessageBox::Ok);
    else if (r.check.outcome == ListCheck::NoAnswer)
        CenteredMessageDlg(report, TMsgDlgType::mtInformation, QMessageBox::Ok);
    return ok;
}

namespace {
QString writtenText(const CheckedWriteResult& r, int count) {
    // Mirrors reportListWrite's failure rule, so a write that is reported in a box gets no line
    // here.
    if (!r.sent || r.check.outcome == ListCheck::Different)
        return {};
    const QString transmitters =
        count == 1 ? Tr("1 transmitter") : Tr("%1 transmitters").arg(count);
    // Anything but Same, which here can only be NoAnswer, is said as not checked.
    const bool checked = r.check.outcome == ListCheck::Same;
    const QString file = QDir::toNativeSeparators(r.backupPath);
    if (file.isEmpty())
        return checked ? Tr("%1 written and checked; no copy of the previous list was kept.")
                             .arg(transmitters)
                       : Tr("%1 written, but not checked; no copy of the previous list was kept.")
                             .arg(transmitters);
    return checked ? Tr("%1 written and checked; the previous list is kept in %2.")
                         .arg(transmitters, file)
                   : Tr("%1 written, but not checked; the previous list is kept in %2.")
                         .arg(transmitters, file);
}
} // namespace

QString listWrittenText(const CheckedWriteResult& r, int count) {
    const QString text = writtenText(r, count);
    // Said with the outcome: the file and the editor still hold the whole names.
    if (text.isEmpty() || r.cutNames.isEmpty())
        return text;
    return text + QLatin1Char(' ') + r.cutNames;
}
