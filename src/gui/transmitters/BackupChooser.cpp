/*
 * Shows a modal dialog that lists the kept list copies in the order describeListBackups returns
 * them. Each row carries its file path in column 0 under Qt::UserRole. The function returns that
 * path when the dialog is accepted with a current row. Cancel, Esc or an empty table give an empty
 * string.
 */
#include "gui/transmitters/BackupChooser.h"

#include "core/Translate.h"
#include "gui/common/Hints.h"
#include "gui/common/ScreenFit.h"
#include "transmitters/ListBackups.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

QString chooseListBackup(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("BackupChooser"));
    dialog.setWindowTitle(Tr("Restore backup"));
    auto* layout = new QVBoxLayout(&dialog);
    const QString folder = listBackupFolder();
    auto* caption = new QLabel(Tr("Copies of receivers' lists kept in %1:").arg(folder), &dialog);
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true); // a long folder on a narrow screen
    layout->addWidget(caption);
    auto* table = new QTreeWidget(&dialog);
    table->setObjectName(QStringLiteral("backups"));
    table->setAccessibleName(Tr("Kept lists"));
    table->setRootIsDecorated(false);
    table->setHeaderLabels({Tr("Date"), Tr("Reason"), Tr("Receiver"), Tr("Transmitters")});
    for (const ListBackupEntry& e : describeListBackups(folder)) {
        auto* item = new QTreeWidgetItem(table);
        item->setText(0, e.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, e.reason);
        item->setText(2, e.receiver.isEmpty() ? Tr("not noted") : e.receiver);
        // A copy that could not be read shows "not readable" instead of a count, and the reason is
        // in the column's tooltip.
        item->setText(3, e.error.isEmpty() ? QString::number(e.count) : Tr("not readable"));
        item->setToolTip(0, plainToolTip(e.name));
        if (!e.error.isEmpty())
            item->setToolTip(3, plainToolTip(e.error));
        // The result comes from this stored path, not from any text that is shown.
        item->setData(0, Qt::UserRole, e.path);
    }
    table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(table);
    // The first row starts selected, so Open works at once. With no rows, a label explains why
    // Open stays disabled.
    if (table->topLevelItemCount() > 0)
        table->setCurrentItem(table->topLevelItem(0));
    else
        layout->addWidget(new QLabel(Tr("No lists have been kept yet."), &dialog));
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, &dialog);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    open->setEnabled(table->currentItem() != nullptr);
    // Open is enabled only while some row is current.
    QObject::connect(table, &QTreeWidget::currentItemChanged, open,
                     [open](QTreeWidgetItem* current) { open->setEnabled(current != nullptr); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click or Enter on a row accepts just like Open.
    QObject::connect(table, &QTreeWidget::itemActivated, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    resizeWithinScreen(dialog, QSize(720, 360));
    table->setFocus();
    // A current item is checked again after exec, so an accepted dialog without a row still
    // returns an empty string.
    if (dialog.exec() != QDialog::Accepted || !table->currentItem())
        return {};
    return table->currentItem()->data(0, Qt::UserRole).toString();
}
