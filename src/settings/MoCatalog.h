#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

// A GNU gettext message catalogue (MO file) in either byte order. A file that
// is missing, truncated or inconsistent loads as an empty catalogue, exactly
// as if there were none.
class MoCatalog {
public:
    bool loadFile(const QString& path);
    bool loadData(QByteArrayView data);

    // The translation of a message identifier (for a plural entry, its
    // singular identifier gives the first form), or a null QString.
    QString lookup(QByteArrayView msgid) const;
    // The form of a plural entry for the count n, chosen by the catalogue's
    // Plural-Forms rule; a null QString when the catalogue has no such entry.
    QString lookupPlural(QByteArrayView msgid, long long n) const;
    // Which of the forms n takes under the catalogue's rule.
    int pluralIndex(long long n) const;

    bool isEmpty() const { return m_messages.isEmpty(); }
    qsizetype size() const { return m_messages.size(); }
    void clear() {
        m_messages.clear();
        m_plurals.clear();
        m_rule = PluralRule::NotOne;
    }

private:
    // The rules of the languages the program speaks, and the usual others.
    enum class PluralRule { NotOne, MoreThanOne, Always0 };
    QHash<QByteArray, QString> m_messages;
    QHash<QByteArray, QStringList> m_plurals;
    PluralRule m_rule = PluralRule::NotOne;
    static PluralRule pluralRuleOf(QByteArrayView header);
};
