#pragma once

#include "transmitters/SubscriberData.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// A list as a spreadsheet file: a header line, then one row per transmitter
// of name and ID, so rooms and beds can be named in a spreadsheet and taken
// into the receiver's list, or the receiver's list handed on as one.

// A field as it goes into a line: always quoted, quotes doubled, and marked
// with a leading "'" when it starts with = + - @, a tab, a carriage return or
// "'", so no spreadsheet opens it as a formula (a name "=HYPERLINK(...)"
// would be a live link). splitCsvRows takes exactly one leading "'" off
// again, so a list goes out and comes back byte for byte.
QString csvField(const QString& text, QChar separator);

// The separator the first line has most of (comma, semicolon or tab) outside
// quotes; ',' when it has none.
QChar csvSeparatorOf(const QString& text);

struct CsvRow {
    int line = 0; // where the row starts, from 1
    QStringList fields;
};

// Rows as a spreadsheet writes them: a quoted field may hold separators,
// doubled quotes and line breaks; unquoted fields are trimmed; one leading
// "'" is taken off every field. An unclosed
// quote's line goes to *unclosedLine when given.
QList<CsvRow> splitCsvRows(const QString& text, QChar separator, int* unclosedLine = nullptr);

// The separator a spreadsheet of the language expects: ';' for German (its
// decimal comma), ',' otherwise. code as in settings/Language.h.
QChar csvSeparatorFor(const QString& languageCode);

// UTF-8 with a byte-order mark (which spreadsheets need to take it for
// UTF-8), the header "Name" and "Transmitter ID" in the current language,
// lines ended by CR LF; every field as csvField writes it.
QByteArray renderListCsv(const TSubscriberList& list, QChar separator);

struct CsvImport {
    bool ok = false;
    TSubscriberList list;     // when ok; names in Windows-1252, IDs in their text form
    int errorLine = 0;        // the file's line (from 1) the refusal is about; 0: the whole file
    QString error;            // translated, when !ok
    QList<int> longNameLines; // lines of names longer than the receiver keeps (15)
};

// The list a spreadsheet file holds, all or nothing. Separated by comma,
// semicolon or tab (what the first line has most of), fields may be quoted;
// UTF-8 with or without byte-order mark, else Windows-1252. The first line is
// a header when its ID field holds no transmitter ID nor anything like one.
// Refused with the line: an ID the receiver's write refuses, an ID twice, an
// empty name, a row without ID, more than 255 rows.
CsvImport parseListCsv(QByteArrayView bytes);

// "Lines 4, 9: names longer than 15 characters; the receiver keeps the first 15."
QString longNameWarning(const QList<int>& lines);
