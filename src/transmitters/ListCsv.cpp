/*
 * Reads and writes the transmitter list as spreadsheet text. renderListCsv writes every field
 * through csvField behind a byte-order mark. parseListCsv runs the other way: decode picks UTF-8
 * or Windows-1252, csvSeparatorOf guesses the separator from the first line, and splitCsvRows cuts
 * the text into numbered rows, each then checked and turned into a list entry. The one leading "'"
 * that csvField puts before formula-like fields is the one splitCsvRows takes off, so a written
 * list reads back unchanged. Any refused row empties the whole result.
 */
#include "transmitters/ListCsv.h"

#include "core/Translate.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace {
// Only a threshold for reporting: a longer name is still stored whole, and its line goes into
// longNameLines.
constexpr int kNameKept = 15; // bytes of a name the receiver stores
const QByteArray kBom("\xEF\xBB\xBF");

// With the mark, the rest is read as UTF-8. Without it, a strict UTF-8 pass runs first; one
// invalid sequence, such as a lone byte 0xE4 from a Windows-1252 "ä", sends the whole text to
// Windows-1252 instead.
QString decode(QByteArrayView bytes) {
    if (bytes.startsWith(kBom))
        return QString::fromUtf8(bytes.sliced(kBom.size()));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // Spreadsheets on Windows save their "CSV" in the code page.
    if (utf8.hasError())
        return cp1252ToString(bytes);
    return text;
}

using Row = CsvRow;

// True for a row with no fields or only blank ones; parseListCsv drops such rows before looking
// for a header, so empty lines between rows are skipped.
bool blank(const Row& row) {
    for (const QString& f : row.fields)
        if (!f.trimmed().isEmpty())
            return false;
    return true;
}

// A header's ID column says "ID" (or "Kennung"); an ID has ten hex digit pairs.
bool looksLikeId(const QString& text) {
    // Counts hex digits anywhere in the text, not in pairs: "Transmitter ID" holds three (a, e,
    // D), so it reads as a header.
    return text.count(QRegularExpression(QStringLiteral("[0-9A-Fa-f]"))) >= 10;
}
// A spreadsheet takes a field that starts so as a formula (Calc "=", Excel
// also "+ - @", a tab or carriage return before them); a leading "'" is
// marked too, so the mark taken off on reading is always exactly one.
bool startsLikeFormula(const QString& text) {
    static const QString starts = QStringLiteral("=+-@\t\r'");
    // Only the first character decides, and an empty text needs no mark.
    return !text.isEmpty() && starts.contains(text.front());
}
} // namespace

QString csvField(const QString& text, QChar separator) {
    Q_UNUSED(separator);
    // Example: =SUM(A1) becomes "'=SUM(A1)" and a"b becomes "a""b". Since every field is quoted, a
    // separator inside a field needs no escaping.
    QString quoted = text;
    if (startsLikeFormula(quoted))
        quoted.prepend(QLatin1Char('\''));
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Counts only up to the first line break outside quotes; each quote toggles the state, so
// separators inside a quoted header field don't count.
QChar csvSeparatorOf(const QString& text) {
    int comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
            break;
        else if (!quoted && c == QLatin1Char(','))
            ++comma;
        else if (!quoted && c == QLatin1Char(';'))
            ++semicolon;
        else if (!quoted && c == QLatin1Char('\t'))
            ++tab;
    }
    // Semicolon wins ties, and tab beats comma only with strictly more: "Name;ID,x" has one of
    // each and gives ';', while a line with two tabs and two commas gives ','.
    if (semicolon >= comma && semicolon >= tab && semicolon > 0)
        return QLatin1Char(';');
    if (tab > comma)
        return QLatin1Char('\t');
    return QLatin1Char(',');
}

QList<CsvRow> splitCsvRows(const QString& text, QChar separator, int* unclosedLine) {
    QList<Row> rows;
    Row row{1, {}};
    QString current;
    // Counts every line break, including those inside quoted fields, so row.line is where the row
    // starts in the file even after a multi-line field.
    int line = 1;
    bool quoted = false, wasQuoted = false;
    int quoteLine = 0;
    const auto endField = [&] {
        // A quoted field keeps its blanks and an unquoted one is trimmed. Either way exactly one
        // "'" comes off, so ''x reads as 'x.
        QString field = wasQuoted ? current : current.trimmed();
        // The mark csvField puts before what a spreadsheet would calculate.
        if (field.startsWith(QLatin1Char('\'')))
            field.remove(0, 1);
        row.fields << field;
        current.clear();
        wasQuoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote is one literal quote: "a""b" gives a"b.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    current += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                current += c;
            }
        } else if (c == QLatin1Char('"') && current.trimmed().isEmpty()) {
            quoted = wasQuoted = true;
            quoteLine = line;
            current.clear();
        } else if (c == separator) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF counts as one break, so Windows line ends don't make empty rows; a lone CR or
            // LF also ends a row.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            endField();
            rows << row;
            row = Row{++line, {}};
        } else {
            current += c;
        }
    }
    // Reports the line where the still-open quote began; the rows are returned all the same.
    if (quoted && unclosedLine)
        *unclosedLine = quoteLine;
    // Keeps a last line that has no break of its own. Text ending in a break adds no empty row,
    // but a last field of just "" still makes one.
    if (!current.isEmpty() || wasQuoted || !row.fields.isEmpty()) {
        endField();
        rows << row;
    }
    return rows;
}

QChar csvSeparatorFor(const QString& languageCode) {
    // Any code that begins with "de", in either case, such as "de" or "DE_at", gives ';'.
    return languageCode.startsWith(QLatin1String("de"), Qt::CaseInsensitive) ? QLatin1Char(';')
                                                                             : QLatin1Char(',');
}

QByteArray renderListCsv(const TSubscriberList& list, QChar separator) {
    QString text = csvField(Tr("Name"), separator) + separator +
                   csvField(Tr("Transmitter ID"), separator) + QLatin1String("\r\n");
    for (const TSubscriberData& e : list)
        text += csvField(cp1252ToString(e.Name), separator) + separator +
                csvField(cp1252ToString(e.SerialNum), separator) + QLatin1String("\r\n");
    // The mark before the UTF-8 bytes lets decode take the file back as UTF-8. IDs pass through
    // cp1252ToString just as names do.
    return kBom + text.toUtf8();
}

CsvImport parseListCsv(QByteArrayView bytes) {
    CsvImport result;
    const auto refuse = [&result](int line, const QString& why) {
        result.errorLine = line;
        result.error = line > 0 ? Tr("Line %1: %2").arg(line).arg(why) : why;
        result.list.clear();
        result.longNameLines.clear();
        return result;
    };
    const QString text = decode(bytes);
    const QChar separator = csvSeparatorOf(text);
    int unclosed = 0;
    QList<Row> rows = splitCsvRows(text, separator, &unclosed);
    // Refused before anything else, because every row after an unclosed quote has been swallowed
    // into its field.
    if (unclosed > 0)
        return refuse(unclosed, Tr("a quote is opened and never closed."));
    rows.removeIf(blank);
    if (rows.isEmpty())
        return refuse(0, Tr("The file holds no transmitters."));

    int nameColumn = 0, idColumn = 1;
    const QStringList& first = rows.first().fields;
    // The first row is data when its second field looks like an ID, or when it is a lone field
    // that does; otherwise it is a header and is dropped. Example: "Kennung;Name" has the ID word
    // only in its first field, so the columns swap to ID first, while "Name;Transmitter ID" keeps
    // name 0 and ID 1.
    if (!looksLikeId(first.value(1)) && !(first.size() == 1 && looksLikeId(first.value(0)))) {
        // A header: its ID column may come first.
        static const QRegularExpression idWord(QStringLiteral("\\b(id|kennung)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        if (first.size() >= 2 && idWord.match(first[0]).hasMatch() &&
            !idWord.match(first[1]).hasMatch()) {
            idColumn = 0;
            nameColumn = 1;
        }
        rows.removeFirst();
    }

    QSet<QByteArray> seen;
    for (const Row& row : rows) {
        // Checked before each row is added, so the refused row, with its line, is the first one
        // past the limit.
        if (result.list.size() == kListMaxEntries)
            return refuse(row.line, Tr("the list has more than 255 transmitters, more than a "
                                       "receiver holds."));
        // Unquoted fields come trimmed; a quoted name is taken byte for
        // byte, leading blanks included.
        const QString name = row.fields.value(nameColumn);
        const QString id = row.fields.value(idColumn).trimmed();
        if (id.isEmpty())
            return refuse(row.line, Tr("the row has no transmitter ID."));
        // The ID must pass SerialNumToBytes and hold no '?' in its Windows-1252 form. Duplicates
        // are compared by those bytes, not by the text.
        const auto raw = SerialNumToBytes(stringToCp1252(id));
        if (!raw || stringToCp1252(id).contains('?'))
            return refuse(row.line, Tr("\"%1\" is not a transmitter ID.").arg(id));
        if (seen.contains(*raw))
            return refuse(row.line, Tr("the transmitter ID %1 is in the list twice.").arg(id));
        seen.insert(*raw);
        if (name.trimmed().isEmpty())
            return refuse(row.line, Tr("the transmitter %1 has no name.").arg(id));
        const QByteArray stored = stringToCp1252(name);
        // A name whose characters don't come back the same from Windows-1252 is refused rather
        // than stored changed.
        if (cp1252ToString(stored) != name)
            return refuse(row.line,
                          Tr("the name \"%1\" has characters a receiver can't store.").arg(name));
        if (stored.size() > kNameKept)
            result.longNameLines << row.line;
        TSubscriberData e;
        e.SerialNum = BytesToSerialNum(*raw);
        e.Name = stored;
        result.list << e;
    }
    // Reached when the file held only a header row.
    if (result.list.isEmpty())
        return refuse(0, Tr("The file holds no transmitters."));
    result.ok = true;
    return result;
}

QString longNameWarning(const QList<int>& lines) {
    QStringList numbers;
    for (int l : lines)
        numbers << QString::number(l);
    return Tr("Names longer than 15 characters in line %1: the receiver keeps only their first 15 "
              "characters.")
        .arg(numbers.join(QLatin1String(", ")));
}
