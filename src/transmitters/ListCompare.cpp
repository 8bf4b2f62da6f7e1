/*
 * Lines up two transmitter lists by ID, whatever their order. Each ID key maps to a queue of its
 * positions in the second list. Each entry of the first list takes the front of its key's queue,
 * and the second list's leftover entries go last. differenceKey and differenceText name each kind
 * of result for JSON and for the technician.
 */
#include "transmitters/ListCompare.h"

#include "core/Translate.h"

#include <QHash>
#include <deque>

namespace {
// The ten bytes where the text is an ID; otherwise the text itself, so an
// unreadable ID still matches the same text in the other list.
QByteArray idKey(const QByteArray& serial) {
    // Prefixing 'b' for the ten bytes and 't' for raw text keeps an unreadable text from ever
    // equalling the bytes of another ID. Both "0a…" and "0A…" become the same 'b' key.
    if (const auto bytes = SerialNumToBytes(serial))
        return QByteArray(1, 'b') + *bytes;
    return QByteArray(1, 't') + serial;
}

// With nameBytes 15, two names that agree in their first 15 bytes count as Same. With -1 the whole
// name is compared.
QByteArray shown(const QByteArray& name, int nameBytes) {
    return nameBytes < 0 ? name : name.left(nameBytes);
}
} // namespace

int ListComparison::count(ListDifference kind) const {
    int n = 0;
    for (const auto& e : entries)
        n += e.kind == kind;
    return n;
}

ListComparison compareLists(const TSubscriberList& first, const TSubscriberList& second,
                            int nameBytes) {
    // Positions are queued in the second list's order, so a transmitter listed twice in both lists
    // pairs first with first and second with second.
    QHash<QByteArray, std::deque<qsizetype>> inSecond;
    for (qsizetype i = 0; i < second.size(); ++i)
        inSecond[idKey(second[i].SerialNum)].push_back(i);
    QList<bool> matched(second.size(), false);
    ListComparison result;
    for (const TSubscriberData& a : first) {
        ListComparisonEntry e;
        e.id = a.SerialNum;
        e.firstName = a.Name;
        auto it = inSecond.find(idKey(a.SerialNum));
        // A key whose positions were all taken by earlier duplicates in the first list leaves this
        // entry OnlyFirst.
        if (it == inSecond.end() || it->empty()) {
            e.kind = ListDifference::OnlyFirst;
        } else {
            const qsizetype j = it->front();
            it->pop_front();
            matched[j] = true;
            e.secondName = second[j].Name;
            e.kind = shown(a.Name, nameBytes) == shown(second[j].Name, nameBytes)
                         ? ListDifference::Same
                         : ListDifference::Renamed;
        }
        result.entries.push_back(e);
    }
    // Entries no queue handed out follow, in the second list's order.
    for (qsizetype j = 0; j < second.size(); ++j)
        if (!matched[j])
            result.entries.push_back(
                {ListDifference::OnlySecond, second[j].SerialNum, {}, second[j].Name});
    return result;
}

const char* differenceKey(ListDifference kind) {
    switch (kind) {
    case ListDifference::OnlyFirst:
        return "only-first";
    case ListDifference::OnlySecond:
        return "only-second";
    case ListDifference::Renamed:
        return "renamed";
    case ListDifference::Same:
        break;
    }
    return "same";
}

QString differenceText(ListDifference kind) {
    switch (kind) {
    case ListDifference::OnlyFirst:
        return Tr("Only in the first list");
    case ListDifference::OnlySecond:
        return Tr("Only in the second list");
    case ListDifference::Renamed:
        return Tr("Other name");
    case ListDifference::Same:
        break;
    }
    return Tr("Same");
}
