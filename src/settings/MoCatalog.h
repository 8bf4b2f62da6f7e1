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

    bool isEmpty() const { return m_messages.isEmpty(); }
    qsizetype size() const { return m_messages.size(); }
    void clear() { m_messages.clear(); }

private:
    QHash<QByteArray, QString> m_messages;
};
