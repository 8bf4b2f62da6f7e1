/*
 * A separate log window for the firmware tool's output, held in a read-only, unwrapped monospace
 * text view. Text arrives only through clearLog, addLine, extendLastLine and replaceFirstLine, and
 * logText returns all of it as plain text.
 */
#include "gui/firmware/FormMonitor.h"

#include "core/Translate.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

// The Qt::Window flag makes this a window of its own even when it has an owner, instead of a child
// drawn inside the owner.
TFormMonitor::TFormMonitor(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("FormMonitor"));
    resize(640, 360);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With no wrapping, each line the tool prints stays one line in the view, which is what
    // extendLastLine and replaceFirstLine count on.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setFont(QFont(QStringLiteral("monospace")));
    v->addWidget(Memo1);
    retranslateUi();
}

void TFormMonitor::retranslateUi() {
    setWindowTitle(Tr("Firmware update log"));
    Memo1->setAccessibleName(Tr("What the firmware tool reports"));
}

void TFormMonitor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void TFormMonitor::clearLog() {
    Memo1->clear();
}

void TFormMonitor::addLine(const QString& line) {
    Memo1->appendPlainText(line);
}

// A cursor of its own at the document's end adds the piece without a newline, so the piece
// continues the last line.
void TFormMonitor::extendLastLine(const QString& piece) {
    QTextCursor c(Memo1->document());
    c.movePosition(QTextCursor::End);
    c.insertText(piece);
    Memo1->ensureCursorVisible();
}

// A document always has a first block, so on an empty log this selects nothing and the line
// becomes the only text.
void TFormMonitor::replaceFirstLine(const QString& line) {
    QTextCursor c(Memo1->document()->firstBlock());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(line);
}

QString TFormMonitor::logText() const {
    return Memo1->toPlainText();
}
