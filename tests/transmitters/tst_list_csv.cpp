// A list as a spreadsheet file: what is written, that it reads back byte for
// byte, what is taken from a spreadsheet and what refuses the whole file.

#include "transmitters/Cp1252.h"
#include "transmitters/ListCsv.h"

#include <QtTest>

namespace {
// The name bytes are Windows-1252, as the receiver keeps them.
TSubscriberData entry(const char* id, const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}
const char* const kId1 = "0123456789:ABCD:EF00:11";
const char* const kId2 = "0A0B0C0D0E:0F10:1112:13";
// The UTF-8 byte order mark that starts every rendered file below.
const QByteArray kBom("\xEF\xBB\xBF");

// "Name|ID;Name|ID": the names as text, the IDs as stored.
QString summary(const TSubscriberList& list) {
    QStringList parts;
    for (const auto& e : list)
        parts << cp1252ToString(e.Name) + QLatin1Char('|') + QString::fromLatin1(e.SerialNum);
    return parts.join(QLatin1Char(';'));
}

// n unheaded rows "Bett i", each ID ending its first part in i as two hex digits. i = 255 gives
// "00000000ff", so up to 256 rows get distinct IDs.
QByteArray rows(int n) {
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "Bett " + QByteArray::number(i) + ",00000000" +
                QByteArray::number(i, 16).rightJustified(2, '0') + ":0000:0000:00\n";
    return text;
}
} // namespace

class TestListCsv : public QObject {
    Q_OBJECT
private slots:
    void exportedBytes_data() {
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QByteArray>("expected");
        // Every field quoted, so a spreadsheet takes each as text.
        for (const char sep : {',', ';'}) {
            const QByteArray q(1, sep);
            QTest::newRow(sep == ',' ? "comma" : "semicolon")
                << QChar(QLatin1Char(sep))
                << kBom + "\"Name\"" + q + "\"Transmitter ID\"\r\n\"Bett 1, links\"" + q +
                       "\"0123456789:ABCD:EF00:11\"\r\n\"Sagt \"\"Hallo\"\"\"" + q +
                       "\"0A0B0C0D0E:0F10:1112:13\"\r\n\"K\xC3\xBC"
                       "che;2\"" +
                       q + "\"1111111111:2222:3333:44\"\r\n";
        }
    }
    void exportedBytes() {
        QFETCH(QChar, separator);
        QFETCH(QByteArray, expected);
        const TSubscriberList list{entry(kId1, "Bett 1, links"), entry(kId2, "Sagt \"Hallo\""),
                                   entry("1111111111:2222:3333:44", "K\xfc"
                                                                    "che;2")};
        const QByteArray bytes = renderListCsv(list, separator);
        QCOMPARE(bytes, expected);
        // Read back and written again: the same bytes.
        const CsvImport back = parseListCsv(bytes);
        QVERIFY2(back.ok, qPrintable(back.error));
        QCOMPARE(back.list, list);
        QCOMPARE(renderListCsv(back.list, separator), bytes);
    }

    // A quoted name is taken as it stands: blanks at its ends are part of it
    // (a list exported and imported again is the same list byte for byte);
    // only unquoted fields, as a spreadsheet writes them, are trimmed.
    void blanksAroundNames_data() {
        QTest::addColumn<QByteArray>("name"); // Windows-1252
        QTest::newRow("leading space") << QByteArray(" Bett 1");
        QTest::newRow("leading spaces") << QByteArray("   Bett 1");
        QTest::newRow("leading tab") << QByteArray("\tBett 1");
        QTest::newRow("leading no-break space") << QByteArray("\xa0"
                                                              "Bett 1");
        // In Windows-1252, 0xA0 is the no-break space.
        QTest::newRow("trailing space and no-break space") << QByteArray("Bett 1 \xa0");
        QTest::newRow("a tab each side") << QByteArray("\tBett\t");
    }
    void blanksAroundNames() {
        QFETCH(QByteArray, name);
        const TSubscriberList list{entry(kId1, name), entry(kId2, "Flur")};
        // A tab is tried as separator too, not only the two that exportedBytes checks.
        for (const QChar sep : {QChar(','), QChar(';'), QChar('\t')}) {
            const QByteArray bytes = renderListCsv(list, sep);
            const CsvImport back = parseListCsv(bytes);
            QVERIFY2(back.ok, qPrintable(back.error));
            QCOMPARE(back.list, list);
            QCOMPARE(renderListCsv(back.list, sep), bytes);
        }
        // Unquoted, as typed into a text file: trimmed.
        const CsvImport typed = parseListCsv(QByteArray("Name,ID\n  Bett 1 ,") + kId1 + "\n");
        QVERIFY2(typed.ok, qPrintable(typed.error));
        QCOMPARE(typed.list.value(0).Name, QByteArray("Bett 1"));
    }

    // What a spreadsheet would take for a formula is marked with one "'";
    // reading takes exactly one off, so every name comes back as it was.
    void formulaFields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "Bett 1"
                               << "\"Bett 1\"";
        QTest::newRow("=") << "=HYPERLINK(A2)"
                           << "\"'=HYPERLINK(A2)\"";
        QTest::newRow("+") << "+1"
                           << "\"'+1\"";
        QTest::newRow("-") << "-1+2"
                           << "\"'-1+2\"";
        QTest::newRow("@") << "@SUM(1)"
                           << "\"'@SUM(1)\"";
        // Marked first characters are =, +, -, @, tab, carriage return and the quote mark itself.
        // A name starting with ' gets a second one, so removing exactly one returns it unchanged.
        QTest::newRow("tab") << "\t=1"
                             << "\"'\t=1\"";
        QTest::newRow("carriage return") << "\r=1"
                                         << "\"'\r=1\"";
        QTest::newRow("quote mark") << "'Bett"
                                    << "\"''Bett\"";
        QTest::newRow("two quote marks") << "''=1"
                                         << "\"'''=1\"";
        // A marking character anywhere but first leaves the field unmarked.
        QTest::newRow("= inside") << "Bett =1"
                                  << "\"Bett =1\"";
        // The marker goes inside the surrounding quotes, ahead of the doubled inner quotes.
        QTest::newRow("quotes") << "=\"x\""
                                << "\"'=\"\"x\"\"\"";
    }
    void formulaFields() {
        QFETCH(QString, name);
        QFETCH(QString, field);
        for (const QChar sep : {QChar(','), QChar(';'), QChar('\t')}) {
            QCOMPARE(csvField(name, sep), field);
            // A two-field row is split again, and the name must come back without its marker for
            // each separator.
            const QList<CsvRow> rows =
                splitCsvRows(csvField(name, sep) + sep + csvField(QStringLiteral("x"), sep), sep);
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].fields, (QStringList{name, QStringLiteral("x")}));
        }
        // A whole list, when the receiver can keep the name.
        if (name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('\r')))
            return;
        const TSubscriberList list{entry(kId1, stringToCp1252(name))};
        const QByteArray bytes = renderListCsv(list, QLatin1Char(';'));
        const CsvImport back = parseListCsv(bytes);
        QVERIFY2(back.ok, qPrintable(back.error));
        QCOMPARE(back.list, list);
        QCOMPARE(renderListCsv(back.list, QLatin1Char(';')), bytes);
    }

    void separatorByLanguage() {
        // "de" gives ';'. "en" and an empty language both give ','.
        QCOMPARE(csvSeparatorFor(QStringLiteral("de")), QChar(';'));
        QCOMPARE(csvSeparatorFor(QStringLiteral("en")), QChar(','));
        QCOMPARE(csvSeparatorFor(QString()), QChar(','));
    }

    void imported_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QString kitchen = QStringLiteral("K\u00fcche|0123456789:ABCD:EF00:11");
        QTest::newRow("comma") << QByteArray("Name,ID\nK\xC3\xBC"
                                             "che,0123456789:ABCD:EF00:11\n")
                               << kitchen;
        QTest::newRow("semicolon") << QByteArray("Name;ID\r\nK\xC3\xBC"
                                                 "che;0123456789:ABCD:EF00:11\r\n")
                                   << kitchen;
        QTest::newRow("tab") << QByteArray("Name\tID\nK\xC3\xBC"
                                           "che\t0123456789:ABCD:EF00:11")
                             << kitchen;
        QTest::newRow("quoted separator and quote")
            << QByteArray("Name;ID\n\"Bett \"\"A\"\"; links\";0123456789:ABCD:EF00:11\n")
            << QStringLiteral("Bett \"A\"; links|0123456789:ABCD:EF00:11");
        QTest::newRow("quoted ID") << QByteArray("Flur,\"0123456789:ABCD:EF00:11\"\n")
                                   << QStringLiteral("Flur|0123456789:ABCD:EF00:11");
        QTest::newRow("with BOM") << kBom + "Name,ID\nK\xC3\xBC"
                                            "che,0123456789:ABCD:EF00:11\n"
                                  << kitchen;
        // The single byte 0xFC in place of the UTF-8 pair must decode to the same name as the
        // other rows.
        QTest::newRow("Windows-1252") << QByteArray("Name;ID\nK\xFC"
                                                    "che;0123456789:ABCD:EF00:11\n")
                                      << kitchen;
        // Without a header the first row is already a record, so both rows are taken.
        QTest::newRow("no header") << QByteArray("K\xC3\xBC"
                                                 "che,0123456789:ABCD:EF00:11\nFlur,0A0B0C0D0E:"
                                                 "0F10:1112:13\n")
                                   << kitchen + QStringLiteral(";Flur|0A0B0C0D0E:0F10:1112:13");
        // The ID may stand in the first column, and the other column is then taken as the name.
        QTest::newRow("ID column first")
            << QByteArray("Sender-ID;Raum\n0123456789:ABCD:EF00:11;Flur\n")
            << QStringLiteral("Flur|0123456789:ABCD:EF00:11");
        // The ID is stored in upper case, blanks around fields are trimmed, and the empty trailing
        // columns and rows add nothing.
        QTest::newRow("lower-case ID, spaces, empty rows and columns")
            << QByteArray("Name;ID;;\n  Flur ; 0123456789:abcd:ef00:11 ;;\n;;;\n\n")
            << QStringLiteral("Flur|0123456789:ABCD:EF00:11");
        // Separators inside quotes don't choose: one comma outside, two semicolons inside.
        QTest::newRow("separators inside quotes")
            << QByteArray("\"Bett; A; B\",0123456789:ABCD:EF00:11\n")
            << QStringLiteral("Bett; A; B|0123456789:ABCD:EF00:11");
        QTest::newRow("BOM without header") << kBom + "K\xC3\xBC"
                                                      "che,0123456789:ABCD:EF00:11\n"
                                            << kitchen;
        // Windows-1252 where it differs from Latin-1.
        QTest::newRow("Windows-1252 dash and euro")
            << QByteArray("Name;ID\nBett 1 \x96 links;0123456789:ABCD:EF00:11\nKasse \x80;"
                          "0A0B0C0D0E:0F10:1112:13\n")
            << QStringLiteral("Bett 1 \u2013 links|0123456789:ABCD:EF00:11;Kasse \u20ac|0A0B0C0D0E:"
                              "0F10:1112:13");
        // An empty expected string means only the count is checked. 255 rows are accepted, while
        // 256 are refused below.
        QTest::newRow("255 rows") << rows(255) << QString();
    }
    void imported() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const CsvImport r = parseListCsv(bytes);
        QVERIFY2(r.ok, qPrintable(r.error));
        if (expected.isEmpty())
            QCOMPARE(r.list.size(), 255);
        else
            QCOMPARE(summary(r.list), expected);
        // None of these names is longer than 15 bytes, so no line is listed as too long.
        QVERIFY(r.longNameLines.isEmpty());
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The 1-based line in the file, or 0 when the fault lies with the whole file.
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not an ID") << QByteArray("Name,ID\nFlur,0123456789:ABCD:EF00:11\n"
                                                 "Bad,01234567XY:ABCD:EF00:11\n")
                                   << 3 << "is not a transmitter ID";
        QTest::newRow("ID cut short")
            << QByteArray("Flur,0123456789:ABCD:EF\n") << 1 << "is not a transmitter ID";
        QTest::newRow("duplicate ID")
            << QByteArray("Name;ID\nFlur;0123456789:ABCD:EF00:11\n\nBad;0123456789:abcd:ef00:11\n")
            << 4 << "twice";
        QTest::newRow("empty name")
            << QByteArray("Name,ID\n\"\",0123456789:ABCD:EF00:11\n") << 2 << "has no name";
        QTest::newRow("no ID") << QByteArray("Name,ID\nFlur,0123456789:ABCD:EF00:11\nBad\n") << 3
                               << "has no transmitter ID";
        QTest::newRow("256 rows") << rows(256) << 256 << "more than 255";
        QTest::newRow("unclosed quote")
            << QByteArray("Name,ID\nFlur,0123456789:ABCD:EF00:11\n\"Bad,0A0B0C0D0E:0F10:1112:13\n")
            << 3 << "never closed";
        QTest::newRow("line break inside a quoted name counts")
            << QByteArray("\"Zwei\nZeilen\",0123456789:ABCD:EF00:11\nBad,xyz\n") << 3
            << "is not a transmitter ID";
        QTest::newRow("character no receiver stores")
            << QByteArray("Name,ID\n\xE2\x82\xAC\xE2\x98\x83,0123456789:ABCD:EF00:11\n") << 2
            << "can't store";
        QTest::newRow("only a header") << QByteArray("Name,ID\n") << 0 << "no transmitters";
        QTest::newRow("empty") << QByteArray() << 0 << "no transmitters";
    }
    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QString, reason);
        const CsvImport r = parseListCsv(bytes);
        QVERIFY(!r.ok);
        // A refused file yields no records at all, not even the ones before the bad line.
        QVERIFY(r.list.isEmpty());
        QCOMPARE(r.errorLine, line);
        QVERIFY2(r.error.contains(reason), qPrintable(r.error));
        if (line > 0)
            QVERIFY2(r.error.startsWith(QStringLiteral("Line %1:").arg(line)), qPrintable(r.error));
    }

    void longNamesAreListedByLine() {
        const CsvImport r =
            parseListCsv("Name,ID\nStation 3 Bett 12 links,0123456789:ABCD:EF00:11\n"
                         "Flur,0A0B0C0D0E:0F10:1112:13\n"
                         "123456789012345,1111111111:2222:3333:44\n"
                         "1234567890123456,2222222222:3333:4444:55\n");
        QVERIFY(r.ok);
        QCOMPARE(r.list.size(), 4);
        QCOMPARE(r.longNameLines, (QList<int>{2, 5}));
        // The warning joins the listed line numbers with ", ".
        QVERIFY(longNameWarning(r.longNameLines).contains(QLatin1String("line 2, 5")));
        // The whole name is taken; the receiver's write keeps what it can.
        QCOMPARE(r.list[0].Name, QByteArray("Station 3 Bett 12 links"));
    }
};

QTEST_GUILESS_MAIN(TestListCsv)
#include "tst_list_csv.moc"
