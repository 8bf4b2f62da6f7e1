#pragma once

// The lists the series tests give their receivers and compare.
#include "SimEngine.h"
#include "transmitters/Cp1252.h"
#include "transmitters/SubscriberData.h"

#include <QList>
#include <QStringList>

// Receiver k starts with k transmitters of its own.
inline QList<SimListEntry> startList(int k) {
    QList<SimListEntry> list;
    for (int j = 1; j <= k; ++j)
        list << SimListEntry::make(QStringLiteral("%1%2:0000:0000:01")
                                       .arg(k, 5, 10, QLatin1Char('0'))
                                       .arg(j, 5, 10, QLatin1Char('0')),
                                   QStringLiteral("Old %1.%2").arg(k).arg(j));
    return list;
}

inline QStringList names(const QList<SimListEntry>& list) {
    QStringList n;
    for (const SimListEntry& e : list)
        n << e.nameText();
    return n;
}

inline QStringList names(const TSubscriberList& list) {
    QStringList n;
    for (const TSubscriberData& e : list)
        n << cp1252ToString(e.Name);
    return n;
}
