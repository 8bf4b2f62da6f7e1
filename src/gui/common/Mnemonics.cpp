#include "gui/common/Mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

namespace {

// The letter after a single '&', or a null character.
QChar markedLetter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i;
    }
    return {};
}

QString stripped(QString text) {
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QLatin1String("&&"));
    return text;
}

// Puts '&' before the best free letter: a word's first letter, else any.
QString withMnemonic(const QString& plain, QSet<QChar>& used) {
    auto usable = [&](qsizetype i) {
        const QChar c = plain[i].toLower();
        return c.isLetterOrNumber() && c.unicode() < 128 && !used.contains(c);
    };
    qsizetype at = -1;
    for (qsizetype i = 0; i < plain.size() && at < 0; ++i)
        if ((i == 0 || plain[i - 1].isSpace()) && usable(i))
            at = i;
    for (qsizetype i = 0; i < plain.size() && at < 0; ++i)
        if (usable(i))
            at = i;
    if (at < 0)
        return plain;
    used.insert(plain[at].toLower());
    return plain.left(at) + QLatin1Char('&') + plain.mid(at);
}

// One scope of letters: texts in order of appearance, equal texts alike.
class Scope {
public:
    void reserve(const QString& text) {
        const QChar c = markedLetter(text);
        if (!c.isNull())
            used_.insert(c);
    }
    QString mark(const QString& text) {
        if (!markedLetter(text).isNull())
            return text;
        const QString plain = stripped(text).trimmed().isEmpty() ? QString() : text;
        if (plain.isEmpty())
            return text;
        auto it = given_.find(plain);
        if (it == given_.end())
            it = given_.insert(plain, withMnemonic(plain, used_));
        return *it;
    }

private:
    QSet<QChar> used_;
    QHash<QString, QString> given_;
};

void markMenu(QMenu* menu) {
    Scope scope;
    const QList<QAction*> actions = menu->actions();
    for (QAction* a : actions)
        scope.reserve(a->text());
    for (QAction* a : actions)
        if (!a->isSeparator() && !a->text().isEmpty())
            a->setText(scope.mark(a->text()));
}

} // namespace

void assignMnemonics(QWidget* window) {
    if (!window)
        return;
    Scope scope;
    QList<QAbstractButton*> buttons;
    QList<QAction*> toolActions;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        auto* tool = qobject_cast<QToolButton*>(b);
        if (tool && tool->defaultAction()) {
            QAction* a = tool->defaultAction();
            // A tool bar button shows the action's icon text; its own text
            // would be overwritten by the action.
            if (stripped(a->iconText()) != stripped(a->text()))
                a->setIconText(QString());
            if (!toolActions.contains(a) && !a->text().isEmpty())
                toolActions << a;
            continue;
        }
        if (b->text().isEmpty() || b->window() != window)
            continue;
        buttons << b;
    }
    for (QAction* a : toolActions)
        scope.reserve(a->iconText());
    for (QAbstractButton* b : buttons)
        scope.reserve(b->text());
    for (QAction* a : toolActions)
        a->setIconText(scope.mark(a->iconText()));
    for (QAbstractButton* b : buttons)
        b->setText(scope.mark(b->text()));
    for (QMenu* menu : window->findChildren<QMenu*>())
        markMenu(menu);
}

bool MnemonicKeeper::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::LanguageChange) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) {
            // After the window's own handling, which sets the texts anew.
            QPointer<QWidget> window(w);
            QTimer::singleShot(0, w, [window] { assignMnemonics(window); });
        }
    }
    return QObject::eventFilter(watched, event);
}
