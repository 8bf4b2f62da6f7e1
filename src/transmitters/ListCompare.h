#pragma once

#include "transmitters/SubscriberData.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Two lists of paired transmitters side by side, entry by entry matched by the
// transmitter ID: the order of the entries doesn't matter, and a transmitter
// that got another name is one change.
enum class ListDifference { OnlyFirst, OnlySecond, Renamed, Same };

struct ListComparisonEntry {
    ListDifference kind = ListDifference::Same;
    QByteArray id;         // as the first list holds it (the second's for OnlySecond)
    QByteArray firstName;  // Windows-1252; empty for OnlySecond
    QByteArray secondName; // Windows-1252; empty for OnlyFirst
};

struct ListComparison {
    // The first list's entries in its order, then those only in the second in its order.
    QList<ListComparisonEntry> entries;
    int count(ListDifference kind) const;
    bool same() const { return count(ListDifference::Same) == entries.size(); }
};

// Names are compared as far as nameBytes reaches (a receiver keeps 15 bytes of
// a name; -1: whole). IDs are compared by their ten bytes, so "0a" and "0A" are
// one; a transmitter in a list twice is matched with the other list's in turn.
ListComparison compareLists(const TSubscriberList& first, const TSubscriberList& second,
                            int nameBytes = -1);

// "only-first", "only-second", "renamed", "same": the key of the command line's JSON.
const char* differenceKey(ListDifference kind);
// The kind in the technician's words (translated); first and second name the lists.
QString differenceText(ListDifference kind);
