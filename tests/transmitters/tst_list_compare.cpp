// Two lists matched by transmitter ID: what only one holds, what got another
// name, what stayed; the order of the entries is no difference.

#include "transmitters/ListCompare.h"

#include <QtTest>

namespace {
// "3" is the transmitter ID 00000000:0000:0000:03.
QByteArray id(const QString& n) {
    // kSerialBytes zero bytes with the number in the last one, so "3" ends in 0x03. The char
    // conversion keeps only the low byte of larger numbers.
    QByteArray raw(kSerialBytes, '\0');
    raw[kSerialBytes - 1] = char(n.toInt());
    return BytesToSerialNum(raw);
}

// "1:Kitchen|2:Hall"
TSubscriberList parse(const QString& text) {
    TSubscriberList list;
    for (const QString& part : text.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        TSubscriberData e;
        // The text before the first ':' is the ID number. section(':', 1) takes all that follows
        // it, so a name may itself contain ':'.
        e.SerialNum = id(part.section(QLatin1Char(':'), 0, 0));
        e.Name = part.section(QLatin1Char(':'), 1).toLatin1();
        list << e;
    }
    return list;
}

// "same:1|renamed:2": each entry's kind and ID number, in the comparison's order.
QString groups(const ListComparison& c) {
    QStringList parts;
    for (const auto& e : c.entries)
        parts << QLatin1String(differenceKey(e.kind)) + QLatin1Char(':') +
                     QString::number(int(uchar(SerialNumToBytes(e.id)->back())));
    return parts.join(QLatin1Char('|'));
}
} // namespace

class TestListCompare : public QObject {
    Q_OBJECT
private slots:
    void groupsOfPairs_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // -1 in most rows. With 15, names count as equal when their first 15 bytes agree.
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("equal") << "1:A|2:B"
                               << "1:A|2:B" << -1 << "same:1|same:2";
        QTest::newRow("reordered is the same") << "1:A|2:B|3:C"
                                               << "3:C|1:A|2:B" << -1 << "same:1|same:2|same:3";
        QTest::newRow("renamed is one change") << "1:A|2:B"
                                               << "2:Bed 4|1:A" << -1 << "same:1|renamed:2";
        QTest::newRow("only in one of them")
            << "1:A|2:B"
            << "2:B|3:C" << -1 << "only-first:1|same:2|only-second:3";
        QTest::newRow("both empty") << ""
                                    << "" << -1 << "";
        QTest::newRow("first empty") << ""
                                     << "4:D|5:E" << -1 << "only-second:4|only-second:5";
        QTest::newRow("second empty") << "4:D"
                                      << "" << -1 << "only-first:4";
        // Entries follow the first list's order, each marked same, renamed or only-first. The IDs
        // found only in the second list come after, in that list's order.
        QTest::newRow("all kinds at once")
            << "1:A|2:B|3:C|4:D"
            << "5:E|4:D|2:X|6:F" << -1
            << "only-first:1|renamed:2|only-first:3|same:4|only-second:5|only-second:6";
        // The first 7 pairs with the single 7 in the second list. The second 7 has no partner left
        // and is only-first.
        QTest::newRow("twice in one list, once in the other")
            << "7:A|7:B"
            << "7:A" << -1 << "same:7|only-first:7";
        // Cut to 15 bytes, both names read "Station 12 Bed " (7 + 1 + 2 + 1 + 3 + 1 = 15), so the
        // pair is the same.
        QTest::newRow("names beyond what the receiver keeps")
            << "1:Station 12 Bed 4 left"
            << "1:Station 12 Bed 4 right" << 15 << "same:1";
        QTest::newRow("whole names differ") << "1:Station 12 Bed 4 left"
                                            << "1:Station 12 Bed 4 right" << -1 << "renamed:1";
        QTest::newRow("case of a name counts") << "1:hall"
                                               << "1:Hall" << -1 << "renamed:1";
    }
    void groupsOfPairs() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, nameBytes);
        QFETCH(QString, expected);
        const ListComparison c = compareLists(parse(first), parse(second), nameBytes);
        QCOMPARE(groups(c), expected);
        // same() must hold exactly when every entry is of kind same, and that includes an empty
        // comparison.
        QCOMPARE(c.same(), !expected.contains(QLatin1String("only")) &&
                               !expected.contains(QLatin1String("renamed")));
    }

    void idsMatchByTheirBytes() {
        // The same transmitter written in lower case is the same transmitter.
        TSubscriberList a = parse("1:A");
        a[0].SerialNum = "0a1b2c3d4e:5f60:7182:93";
        TSubscriberList b = a;
        b[0].SerialNum = "0A1B2C3D4E:5F60:7182:93";
        const ListComparison c = compareLists(a, b);
        QVERIFY(c.same());
        // One entry of kind Same: the two spellings were matched into one pair rather than listed
        // on each side.
        QCOMPARE(c.count(ListDifference::Same), 1);
    }

    // A rename keeps the first list's name in firstName and the second list's name in secondName.
    void namesOfBothSidesAreKept() {
        const ListComparison c = compareLists(parse("2:Old"), parse("2:New"));
        QCOMPARE(c.entries.size(), 1);
        QCOMPARE(c.entries[0].firstName, QByteArray("Old"));
        QCOMPARE(c.entries[0].secondName, QByteArray("New"));
        QCOMPARE(c.count(ListDifference::Renamed), 1);
    }
};

QTEST_GUILESS_MAIN(TestListCompare)
#include "tst_list_compare.moc"
