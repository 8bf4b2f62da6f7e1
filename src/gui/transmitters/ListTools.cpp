/*
 * Adds a row of four buttons under the transmitter list editor: compare two lists, export and
 * import CSV, and print. Each click runs its handler inside guarded, and each handler first ends
 * any in-place edit so that form_.List holds what the grid shows. Compare builds a modal dialog
 * whose combo boxes, table and label are kept in members only while it runs, so that
 * showComparison can refill the table whenever a source changes. Import replaces the editor's copy
 * and marks it changed, while export and print work on that copy without touching the receiver.
 */
#include "gui/transmitters/ListTools.h"

#include "core/Devices.h"
#include "core/ErrorReport.h"
#include "core/SafeWrite.h"
#include "core/SmallFile.h"
#include "core/Translate.h"
#include "gui/common/Dialogs.h"
#include "gui/common/ScreenFit.h"
#include "gui/transmitters/CallersForm.h"
#include "link/Identification.h"
#include "session/DeviceSession.h"
#include "settings/Folders.h"
#include "settings/Language.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListBackups.h"
#include "transmitters/ListCompare.h"
#include "transmitters/ListCsv.h"
#include "transmitters/ListPrint.h"
#include "transmitters/TransmitterListFile.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <optional>

namespace {
// Item data of the three fixed sources in the compare boxes; any other item's data is a file path,
// either a kept copy or a chosen list file.
const QString kEditor = QStringLiteral("editor");
const QString kReceiver = QStringLiteral("receiver");
const QString kFile = QStringLiteral("file");

// Light backgrounds that keep black text readable; the kind is written out too.
// A row without a difference keeps the window's colours, light or dark.
std::optional<QColor> kindColour(ListDifference kind) {
    switch (kind) {
    case ListDifference::OnlyFirst:
        return QColor(0xf8, 0xd0, 0xd0);
    case ListDifference::OnlySecond:
        return QColor(0xd0, 0xf0, 0xd0);
    case ListDifference::Renamed:
        return QColor(0xf8, 0xec, 0xb8);
    case ListDifference::Same:
        break;
    }
    return std::nullopt;
}
} // namespace

// The form becomes the QObject parent, so the tools are deleted with the form and the caller must
// not delete the returned pointer.
ListTools* addListTools(TCallersForm& form, DeviceSession& session) {
    return new ListTools(form, session);
}

// Builds the buttons in the order compare, export, import, print, appends their row to the form
// and follows the form's language changes.
ListTools::ListTools(TCallersForm& form, DeviceSession& session)
    : QObject(&form), form_(form), session_(session) {
    setObjectName(QStringLiteral("ListTools"));
    auto* row = new QHBoxLayout;
    // Each button calls its member handler through guarded; click is a pointer to a ListTools
    // member taking no arguments.
    const auto button = [this, row](QStyle::StandardPixmap icon, void (ListTools::*click)()) {
        auto* b = new QToolButton(&form_);
        b->setIcon(form_.style()->standardIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(b);
        connect(b, &QToolButton::clicked, this,
                [this, click] { guarded([this, click] { (this->*click)(); }); });
        return b;
    };
    compareButton = button(QStyle::SP_FileDialogDetailedView, &ListTools::compareClick);
    compareButton->setObjectName(QStringLiteral("compareButton"));
    exportCsvButton = button(QStyle::SP_DialogSaveButton, &ListTools::exportCsvClick);
    exportCsvButton->setObjectName(QStringLiteral("exportCsvButton"));
    importCsvButton = button(QStyle::SP_DialogOpenButton, &ListTools::importCsvClick);
    importCsvButton->setObjectName(QStringLiteral("importCsvButton"));
    printButton = button(QStyle::SP_FileIcon, &ListTools::printClick);
    printButton->setObjectName(QStringLiteral("printButton"));
    // Only a box layout can take the row, which then goes below whatever the form already holds.
    if (auto* layout = qobject_cast<QBoxLayout*>(form_.layout()))
        layout->addLayout(row);
    // The filter lets the texts follow a language switch without the form knowing about these
    // buttons.
    form_.installEventFilter(this);
    retranslate();
}

// The base result is returned, so a LanguageChange is never swallowed and the form still
// retranslates its own widgets.
bool ListTools::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

void ListTools::retranslate() {
    compareButton->setText(Tr("Co&mpare…"));
    compareButton->setToolTip(
        Tr("Compare two lists: the receiver's, the one in the editor, a file or a kept copy"));
    exportCsvButton->setText(Tr("&Export CSV…"));
    exportCsvButton->setToolTip(Tr("Save the list as a spreadsheet file (CSV)"));
    importCsvButton->setText(Tr("&Import CSV…"));
    importCsvButton->setToolTip(Tr("Take the list from a spreadsheet file (CSV)"));
    printButton->setText(Tr("&Print…"));
    printButton->setToolTip(Tr("Print the list with room for a signature"));
}

// When the chooseFile hook is set it answers alone and folder is ignored; otherwise an empty
// string means the dialog was cancelled or nothing was selected.
QString ListTools::askForFile(bool save, const QString& filter, const QString& folder) {
    if (chooseFile)
        return chooseFile(save, filter);
    QFileDialog dialog(&form_);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDirectory(folder);
    if (save)
        dialog.setDefaultSuffix(filter.section(QLatin1Char('.'), -1).remove(QLatin1Char(')')));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// Index 0 is the editor, 1 the receiver, 2 the file prompt, and the kept copies follow from index
// 3 in the order listBackups returns them.
void ListTools::fillSources(QComboBox* box) {
    box->addItem(Tr("The list in the editor"), kEditor);
    box->addItem(Tr("The receiver's list as read"), kReceiver);
    box->addItem(Tr("A list file…"), kFile);
    for (const QString& path : listBackups())
        box->addItem(Tr("Kept copy %1").arg(QFileInfo(path).fileName()), path);
}

// Reacts only to the file prompt item, which stays at index 2 so that picking it again asks for
// another file.
void ListTools::sourceChosen(QComboBox* box) {
    if (box->currentData().toString() != kFile)
        return;
    const QString file = askForFile(false, QStringLiteral("*.json"), TransmitterListsFileFolder());
    if (file.isEmpty()) {
        box->setCurrentIndex(0);
        return;
    }
    // The chosen file goes in at index 3, ahead of the kept copies, and each pick adds one more
    // item; a cancel above falls back to the editor's list instead.
    box->insertItem(3, QFileInfo(file).fileName(), file);
    box->setCurrentIndex(3);
}

// endEdit comes first so that a half-typed name is compared too.
void ListTools::compareClick() {
    form_.endEdit();
    QDialog dialog(&form_);
    dialog.setWindowTitle(Tr("Compare Lists"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* choose = new QFormLayout;
    firstList = new QComboBox(&dialog);
    secondList = new QComboBox(&dialog);
    fillSources(firstList);
    fillSources(secondList);
    firstList->setCurrentIndex(1);
    // Against the newest kept copy first: what changed since then.
    secondList->setCurrentIndex(secondList->count() > 3 ? 3 : 0);
    choose->addRow(Tr("&First list:"), firstList);
    choose->addRow(Tr("&Second list:"), secondList);
    layout->addLayout(choose);
    differences = new QTableWidget(0, 4, &dialog);
    differences->setAccessibleName(Tr("Differences"));
    differences->verticalHeader()->hide();
    differences->setEditTriggers(QAbstractItemView::NoEditTriggers);
    differences->setSelectionBehavior(QAbstractItemView::SelectRows);
    differences->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(differences, 1);
    counts = new QLabel(&dialog);
    counts->setTextFormat(Qt::PlainText);
    counts->setWordWrap(true);
    layout->addWidget(counts);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // activated fires only on a user's choice, so the setCurrentIndex calls inside sourceChosen
    // don't trigger this handler again.
    for (QComboBox* box : {firstList, secondList})
        connect(box, &QComboBox::activated, &dialog, [this, box] {
            guarded([this, box] {
                sourceChosen(box);
                showComparison();
            });
        });
    resizeWithinScreen(dialog, QSize(700, 480));
    // The members point into this stack dialog only until exec returns; they are cleared
    // afterwards because the widgets are destroyed with the dialog.
    comparison = &dialog;
    showComparison();
    dialog.exec();
    comparison = nullptr;
    firstList = secondList = nullptr;
    differences = nullptr;
    counts = nullptr;
}

// Reads both chosen lists, fills the table and writes the counts, with any file error placed above
// them.
void ListTools::showComparison() {
    QString problem;
    const auto listOf = [&](QComboBox* box) -> TSubscriberList {
        const QString which = box->currentData().toString();
        if (which == kEditor)
            return form_.List;
        if (which == kReceiver)
            return session_.SubscriberList;
        TSubscriberList list;
        // The first source is read before the second, so when both files fail, problem keeps the
        // second one's error.
        if (const ListFileResult r = readListFile(which, list); !r.ok)
            problem = r.error;
        return list;
    };
    const TSubscriberList first = listOf(firstList);
    const TSubscriberList second = listOf(secondList);
    const bool receiver =
        firstList->currentData() == kReceiver || secondList->currentData() == kReceiver;
    // The receiver keeps 15 bytes of a name: more is no difference against it.
    const ListComparison c = compareLists(first, second, receiver ? 15 : -1);
    differences->clearContents();
    differences->setHorizontalHeaderLabels(
        {Tr("Change"), Tr("Transmitter ID"), Tr("Name in the first"), Tr("Name in the second")});
    differences->setRowCount(int(c.entries.size()));
    // Differences first, in the order of the lists; the same entries after them.
    int row = 0;
    // Two passes give the row order: for entries Same A, Renamed B and OnlyFirst C, the rows come
    // out as B, C, A, and setRowCount matches because both passes together cover every entry.
    for (bool same : {false, true}) {
        for (const ListComparisonEntry& e : c.entries) {
            if ((e.kind == ListDifference::Same) != same)
                continue;
            const QStringList cells{differenceText(e.kind), cp1252ToString(e.id),
                                    cp1252ToString(e.firstName), cp1252ToString(e.secondName)};
            for (int col = 0; col < cells.size(); ++col) {
                auto* item = new QTableWidgetItem(cells[col]);
                if (const std::optional<QColor> colour = kindColour(e.kind)) {
                    item->setBackground(*colour);
                    // Black text goes only with the light backgrounds, leaving uncoloured rows in
                    // the theme's own text colour.
                    item->setForeground(QColor(Qt::black));
                }
                differences->setItem(row, col, item);
            }
            ++row;
        }
    }
    differences->resizeColumnsToContents();
    QString text = Tr("%1 only in the first list, %2 only in the second, %3 with another name, "
                      "%4 the same.")
                       .arg(c.count(ListDifference::OnlyFirst))
                       .arg(c.count(ListDifference::OnlySecond))
                       .arg(c.count(ListDifference::Renamed))
                       .arg(c.count(ListDifference::Same));
    // A file that could not be read is named before the counts, which then describe whatever list
    // the failed read produced.
    if (!problem.isEmpty())
        text = problem + QLatin1Char('\n') + text;
    counts->setText(text);
}

// Exports the editor's copy, not the receiver's, using the CSV separator that suits the applied
// language; a failed write shows the reason from writeFileSafely.
void ListTools::exportCsvClick() {
    form_.endEdit();
    const QString file = askForFile(true, QStringLiteral("*.csv"), TransmitterListsFileFolder());
    if (file.isEmpty())
        return;
    const QByteArray bytes = renderListCsv(form_.List, csvSeparatorFor(appliedLanguage()));
    if (QString why; !writeFileSafely(file, bytes, &why))
        CenteredMessageDlg(Tr("%1 could not be written: %2").arg(file, why), TMsgDlgType::mtError,
                           QMessageBox::Ok);
}

// Takes a CSV or text file into the editor. It stops with a message when the file can't be read or
// parsed, and it asks first when names are too long, with No as the default.
void ListTools::importCsvClick() {
    form_.endEdit();
    const QString file =
        askForFile(false, QStringLiteral("*.csv *.txt"), TransmitterListsFileFolder());
    if (file.isEmpty())
        return;
    QString why;
    const std::optional<QByteArray> bytes = readSmallFile(file, &why);
    if (!bytes) {
        CenteredMessageDlg(Tr("%1 could not be read: %2").arg(file, why), TMsgDlgType::mtError,
                           QMessageBox::Ok);
        return;
    }
    const CsvImport csv = parseListCsv(*bytes);
    if (!csv.ok) {
        CenteredMessageDlg(Tr("%1 was not taken: %2").arg(file, csv.error), TMsgDlgType::mtError,
                           QMessageBox::Ok);
        return;
    }
    if (!csv.longNameLines.isEmpty() &&
        CenteredMessageDlg(longNameWarning(csv.longNameLines) + QLatin1String("\n\n") +
                               Tr("Take the list anyway?"),
                           TMsgDlgType::mtWarning, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    form_.takeList(csv.list);
    // The receiver doesn't hold the imported list: closing asks until it is written.
    form_.setChanged(true);
}

// Prints the editor's copy, stored form, either through the print dialog or into a PDF under the
// lists folder.
void ListTools::printClick() {
    form_.endEdit();
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(Tr("List of Transmitters"));
    // A PDF goes where the lists are kept; a printer stays the default where there is one.
    printer.setOutputFileName(
        QDir(TransmitterListsFileFolder()).filePath(printer.docName() + QStringLiteral(".pdf")));
    // With no default printer, the PDF path set above stays the target the dialog starts with.
    if (!QPrinterInfo::defaultPrinter().isNull())
        printer.setOutputFormat(QPrinter::NativeFormat);
    // The choosePrinter hook replaces the dialog; its false answer cancels just like rejecting the
    // dialog.
    if (choosePrinter) {
        if (!choosePrinter(printer))
            return;
    } else {
        QPrintDialog dialog(&printer, &form_);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // To a printer: the file name kept for the dialog would divert it into the file.
    if (printer.outputFormat() == QPrinter::NativeFormat)
        printer.setOutputFileName(QString());
    ListPrintHeader header;
    header.title = Tr("List of Transmitters");
    const DeviceSession::Unit& unit = form_.receiver();
    // The receiver line appears only when the form's unit has a port, and the serial number is
    // added only when it is known.
    if (!unit.port.isEmpty())
        header.receiver =
            unit.serial.isEmpty()
                ? Tr("%1, firmware %2")
                      .arg(modelName(unit.device), versionText(unit.major, unit.minor))
                : Tr("%1, firmware %2, serial number %3")
                      .arg(modelName(unit.device), versionText(unit.major, unit.minor),
                           unit.serial);
    // Printed before it was written, or another list: the paper must not pass for the receiver's.
    const TSubscriberList printed = TCallersForm::asStored(form_.List);
    // The note is added when there is no receiver, when edits are unsaved, or when the stored
    // copies differ. Both sides pass through asStored, so a name cut to 15 bytes by the receiver
    // is no difference.
    if (unit.port.isEmpty() || form_.Changed ||
        printed != TCallersForm::asStored(session_.SubscriberList))
        header.note = Tr("not saved in the receiver");
    // Printed to a file: written as every file the user names is, never by
    // the printer through a link or into a pipe at that path.
    if (const QString file = printer.outputFileName(); !file.isEmpty()) {
        // An empty result from writeListPdf means the file was written, and anything else is the
        // message to show.
        if (const QString why = writeListPdf(file, printed, header); !why.isEmpty())
            CenteredMessageDlg(why, TMsgDlgType::mtError, QMessageBox::Ok);
        return;
    }
    // Only a real printer gets here, since the output file name was cleared for the native format.
    paintListPages(printer, printed, header);
}
