// The catalogue speaks with one voice: no text uses a word the glossary
// (locale/GLOSSARY.md) rules out, and every German text that puts a number
// before a plural-only word is a plural entry, so it never reads "1 Sendern".
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// One live entry of the .po file; line is the 1-based line of its msgid keyword, used in failure
// messages.
struct PoEntry {
    int line = 0;
    QString msgid, msgidPlural;
    QStringList msgstr; // one, or one per plural form
    // "#. kept as written": the program's English words are fixed; only the
    // German is held to the glossary.
    bool keptAsWritten = false;
};

// Drops the first and last character (the quotes) and resolves \n, \r and \t. Any other escaped
// character stands for itself, so \" gives ". A backslash right before the closing quote is kept
// as it is.
QString unescape(const QString& quoted) {
    QString out;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        QChar c = quoted[i];
        if (c == QLatin1Char('\\') && i + 2 < quoted.size()) {
            const QChar e = quoted[++i];
            c = e == QLatin1Char('n')   ? QChar(u'\n')
                : e == QLatin1Char('r') ? QChar(u'\r')
                : e == QLatin1Char('t') ? QChar(u'\t')
                                        : e;
        }
        out += c;
    }
    return out;
}

// The live entries of a .po file: obsolete ones (#~) and the header left out.
QList<PoEntry> readPo(const QString& path, QString* error) {
    // Reads line by line: a blank line or a new msgid ends the current entry, and a line starting
    // with a quote continues the field into points at. Comment lines, obsolete #~ entries among
    // them, only set keptAsWritten and never reach the keyword match.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = f.errorString();
        return {};
    }
    QList<PoEntry> entries;
    PoEntry e;
    QString* into = nullptr;
    int n = 0;
    // Keeps an entry only if it has a msgid, so the header, whose msgid is empty, is dropped.
    // Resetting into makes stray continuation lines go nowhere.
    const auto flush = [&] {
        if (!e.msgid.isEmpty())
            entries << e;
        e = PoEntry{};
        into = nullptr;
    };
    // Captures the keyword, the plural index and the quoted text with its quotes.
    static const QRegularExpression keyword(
        QStringLiteral(R"(^(msgid|msgid_plural|msgstr|msgstr\[(\d+)\])\s+(".*")\s*$)"));
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        ++n;
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            if (line.startsWith(QLatin1String("#.")) &&
                line.contains(QLatin1String("kept as written")))
                e.keptAsWritten = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('"'))) {
            if (into)
                *into += unescape(line);
            continue;
        }
        const QRegularExpressionMatch m = keyword.match(line);
        if (!m.hasMatch())
            continue;
        const QString k = m.captured(1);
        if (k == QLatin1String("msgid")) {
            // A msgid that follows an entry without a blank line still starts a new entry.
            if (!e.msgid.isEmpty() || !e.msgstr.isEmpty())
                flush();
            e.line = n;
            into = &e.msgid;
        } else if (k == QLatin1String("msgid_plural")) {
            into = &e.msgidPlural;
        } else {
            // Plural forms are stored in file order; the bracketed index is not used.
            e.msgstr << QString();
            into = &e.msgstr.last();
        }
        *into += unescape(m.captured(3));
    }
    // Keeps the last entry when the file does not end with a blank line.
    flush();
    return entries;
}

// The words ruled out: English ones and German ones, from the glossary's table.
void readGlossary(const QString& path, QStringList* notEnglish, QStringList* notGerman,
                  QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = f.errorString();
        return;
    }
    static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        // A row "| a | b | c | d |" splits into six parts, empty before the first bar and after
        // the last, so cells 3 and 4 are the two "not in" columns.
        const QStringList cells = line.split(QLatin1Char('|'));
        // | English | German | not in English | not in German |
        if (cells.size() != 6 || !line.startsWith(QLatin1Char('|')))
            continue;
        // Each backticked word in those cells counts; header and separator rows hold none, so they
        // add nothing.
        for (int c : {3, 4}) {
            auto it = quoted.globalMatch(cells[c]);
            while (it.hasNext())
                (c == 3 ? notEnglish : notGerman)->append(it.next().captured(1));
        }
    }
}

QString where(const PoEntry& e) {
    // Cuts the msgid to 60 characters to keep failure lists readable.
    return QStringLiteral("de.po line %1 (\"%2\")").arg(e.line).arg(e.msgid.left(60));
}

} // namespace

class TestGlossary : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void catalogueKeepsToTheGlossary();
    void countsArePluralEntries();

private:
    QList<PoEntry> entries_;
    QStringList notEnglish_, notGerman_;
};

void TestGlossary::initTestCase() {
    // QV_SOURCE_DIR must point at the source tree that holds locale/.
    const QString source = qEnvironmentVariable("QV_SOURCE_DIR");
    QVERIFY(!source.isEmpty());
    QString error;
    entries_ = readPo(source + QStringLiteral("/locale/de.po"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // More than 100 entries, and three words known to be in the glossary, show both files were
    // parsed and not just opened.
    QVERIFY(entries_.size() > 100);
    readGlossary(source + QStringLiteral("/locale/GLOSSARY.md"), &notEnglish_, &notGerman_, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(notEnglish_.contains(QStringLiteral("Receiver(s)")));
    QVERIFY(notGerman_.contains(QStringLiteral("Quell-Empfänger")));
    QVERIFY(notGerman_.contains(QStringLiteral("Web-Updater")));
}

void TestGlossary::catalogueKeepsToTheGlossary() {
    // Whole words: "ROM" is not found in "EEPROM".
    const auto uses = [](const QString& text, const QString& word) {
        // The word is escaped, so "Receiver(s)" matches its brackets literally.
        const QRegularExpression re(
            QStringLiteral("(?<!\\w)%1(?!\\w)").arg(QRegularExpression::escape(word)));
        return text.contains(re);
    };
    QStringList found;
    for (const PoEntry& e : std::as_const(entries_)) {
        // Entries marked kept as written skip only the English check; their German is still held
        // to the glossary.
        for (const QString& word : std::as_const(notEnglish_))
            if (!e.keptAsWritten && (uses(e.msgid, word) || uses(e.msgidPlural, word)))
                found << QStringLiteral("%1: English \"%2\"").arg(where(e), word);
        for (const QString& word : std::as_const(notGerman_))
            for (const QString& form : e.msgstr)
                if (uses(form, word))
                    found << QStringLiteral("%1: German \"%2\"").arg(where(e), word);
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
}

void TestGlossary::countsArePluralEntries() {
    // A placeholder before a word that has no singular form of its own.
    static const QRegularExpression count(QStringLiteral(R"(%(\d+|n) (Sendern|Empfängern)\b)"));
    QStringList found;
    int plurals = 0;
    for (const PoEntry& e : std::as_const(entries_)) {
        if (!e.msgidPlural.isEmpty()) {
            ++plurals;
            // German has two forms, so each plural entry needs exactly two filled-in msgstr lines.
            if (e.msgstr.size() != 2 || e.msgstr[0].isEmpty() || e.msgstr[1].isEmpty())
                found << where(e) + QStringLiteral(": not both German forms");
            continue;
        }
        // A plain entry such as "%1 Sendern" would also print "1 Sendern", so it is reported.
        for (const QString& form : e.msgstr)
            if (form.contains(count))
                found << where(e) + QStringLiteral(": a count without plural forms: ") + form;
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    // At least one plural entry must exist, or a misread msgid_plural would let this test pass
    // without checking anything.
    QVERIFY(plurals > 0);
}

QTEST_GUILESS_MAIN(TestGlossary)
#include "tst_glossary.moc"
