#include "gui/common/Mnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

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

// The page of a stacked widget that w lies on, for every stacked widget above it.
QList<QPair<const QObject*, const QObject*>> pagesOf(const QWidget* w) {
    QList<QPair<const QObject*, const QObject*>> pages;
    for (const QWidget* child = w; child && !child->isWindow(); child = child->parentWidget())
        if (const QWidget* parent = child->parentWidget())
            if (qobject_cast<const QStackedWidget*>(parent))
                pages.append(qMakePair(static_cast<const QObject*>(parent),
                                       static_cast<const QObject*>(child)));
    return pages;
}

// Two controls on different pages of one stacked widget are never on screen
// together: they may share a letter.
bool neverTogether(const QWidget* a, const QWidget* b) {
    const auto pa = pagesOf(a);
    const auto pb = pagesOf(b);
    for (const auto& x : pa)
        for (const auto& y : pb)
            if (x.first == y.first && x.second != y.second)
                return true;
    return false;
}

// One scope of letters: texts in order of appearance. Equal texts share a
// letter only where they are never shown together (the same command on each
// device page); otherwise each control has a letter of its own.
class Scope {
public:
    void reserve(const QString& text) {
        const QChar c = markedLetter(text);
        if (!c.isNull())
            used_.insert(c);
    }
    QString mark(const QString& text, const QWidget* control) {
        if (!markedLetter(text).isNull())
            return text;
        if (stripped(text).trimmed().isEmpty())
            return text;
        for (Given& g : given_) {
            if (g.plain != text)
                continue;
            const bool apart =
                std::all_of(g.controls.cbegin(), g.controls.cend(), [&](const QWidget* w) {
                    return control && w && neverTogether(w, control);
                });
            if (apart) {
                g.controls << control;
                return g.marked;
            }
        }
        given_.append(Given{text, withMnemonic(text, used_), {control}});
        return given_.last().marked;
    }

private:
    struct Given {
        QString plain;
        QString marked;
        QList<const QWidget*> controls;
    };
    QSet<QChar> used_;
    QList<Given> given_;
};

// The text a control was given by this code, and what it was before: a pass
// starts again from the window's own texts, so the letters come out the same
// after every language switch.
const char* const kMarked = "qvMnemonicMarked";
const char* const kPlain = "qvMnemonicPlain";

QString ownText(QObject* o, const QString& current) {
    if (o->property(kMarked).toString() == current && !current.isEmpty())
        return o->property(kPlain).toString();
    return current;
}

void remember(QObject* o, const QString& plain, const QString& marked) {
    o->setProperty(kPlain, plain);
    o->setProperty(kMarked, marked);
}

void markMenu(QMenu* menu) {
    Scope scope;
    const QList<QAction*> actions = menu->actions();
    QStringList texts;
    for (QAction* a : actions)
        texts << ownText(a, a->text());
    for (const QString& t : texts)
        scope.reserve(t);
    for (qsizetype i = 0; i < actions.size(); ++i) {
        QAction* a = actions[i];
        if (a->isSeparator() || texts[i].isEmpty())
            continue;
        const QString marked = scope.mark(texts[i], nullptr);
        remember(a, texts[i], marked);
        a->setText(marked);
    }
}

} // namespace

void assignMnemonics(QWidget* window) {
    if (!window)
        return;
    Scope scope;
    struct Control {
        QAbstractButton* button = nullptr;
        QAction* action = nullptr; // a tool bar button's, which shows its icon text
        QString text;
    };
    QList<Control> controls;
    QSet<QAction*> seen;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (b->window() != window)
            continue;
        auto* tool = qobject_cast<QToolButton*>(b);
        if (tool && tool->defaultAction()) {
            QAction* a = tool->defaultAction();
            if (seen.contains(a) || a->text().isEmpty())
                continue;
            seen.insert(a);
            QString icon = ownText(a, a->iconText());
            // A retranslated action: its icon text follows its text again.
            if (stripped(icon) != stripped(a->text()))
                icon = a->text();
            controls.append({b, a, icon});
            continue;
        }
        if (b->text().isEmpty())
            continue;
        controls.append({b, nullptr, ownText(b, b->text())});
    }
    for (const Control& c : controls)
        scope.reserve(c.text);
    for (const Control& c : controls) {
        const QString marked = scope.mark(c.text, c.button);
        if (c.action) {
            remember(c.action, c.text, marked);
            c.action->setIconText(marked);
        } else {
            remember(c.button, c.text, marked);
            c.button->setText(marked);
        }
    }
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
