/*
 * Checks the catalogue reader, the Qt translator built on it, the Tr and TrN helpers and the
 * language settings against a small German catalogue. initTestCase writes kPo into a temporary
 * folder and compiles it with msgfmt. It keeps the little-endian bytes in m_little and a copy
 * named de.locale, and later tests read one or the other, so it has to run first, which QTest
 * ensures. The damaged-catalogue rows patch header and table fields of m_little in place with
 * putU32, following the standard MO layout. languageSwitch changes the application's translators
 * and default locale and ends back in English.
 */
#include "core/Translate.h"
#include "core/TranslateCount.h"
#include "settings/Language.h"
#include "settings/MoCatalog.h"
#include "settings/MoTranslator.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QtEndian>

namespace {

// Each entry covers one reader rule: plain texts, a context, a plural pair whose Plural-Forms
// picks index 1 for any n other than 1, an empty translation and a fuzzy one. The tests expect the
// last three to be unreachable by plain lookup.
const QByteArray kPo = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Open"
msgstr "Öffnen"

msgid "Close"
msgstr "Schließen"

msgctxt "menu"
msgid "File"
msgstr "Datei"

msgid "%n file"
msgid_plural "%n files"
msgstr[0] "%n Datei"
msgstr[1] "%n Dateien"

msgid "Untranslated"
msgstr ""

#, fuzzy
msgid "Fuzzy"
msgstr "Unscharf"
)";

// Counts the LanguageChange events Qt delivers to a widget; this is how the language tests see
// that a switch reached open windows.
class LanguageWatcher : public QWidget {
public:
    int changes = 0;

protected:
    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::LanguageChange)
            ++changes;
        // Passes the event on so the widget's own handling still runs.
        QWidget::changeEvent(e);
    }
};

// Writes value as four little-endian bytes at byte offset at; the caller keeps at + 4 within data.
void putU32(QByteArray& data, qsizetype at, quint32 value) {
    qToLittleEndian(value, data.data() + at);
}

// Reads the little-endian word at byte offset at. It is used on m_little, which msgfmt wrote
// little-endian, so the values match the file's own fields.
quint32 getU32(const QByteArray& data, qsizetype at) {
    return qFromLittleEndian<quint32>(data.constData() + at);
}

} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void readsCatalogue_data();
    void readsCatalogue();
    void germanCatalogueKeepsFormatTexts_data();
    void germanCatalogueKeepsFormatTexts();
    void damagedCatalogueIsNoCatalogue_data();
    void damagedCatalogueIsNoCatalogue();

    void translatorServesQt();
    void countsTakeThePluralForm_data();
    void countsTakeThePluralForm();

    void languageSwitch();
    void languageCodes_data();
    void languageCodes();
    void menuCheck_data();
    void menuCheck();

private:
    // Compiles the test catalogue for one byte order and returns the .mo bytes, or an empty array
    // if any step fails.
    QByteArray compile(const QString& endianness);

    // Temporary folder shared by all test functions: it holds test.po, the compiled catalogues,
    // de.locale and the files the tests add.
    QTemporaryDir m_dir;
    // Little-endian compiled catalogue, the base every damaged row is made from.
    QByteArray m_little;
};

QByteArray TestCatalogue::compile(const QString& endianness) {
    const QString po = m_dir.filePath(QStringLiteral("test.po"));
    const QString mo = m_dir.filePath(QStringLiteral("test-%1.mo").arg(endianness));
    QFile f(po);
    // The .po text is written only once; later calls for other byte orders compile the same file.
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(kPo);
        f.close();
    }
    QProcess msgfmt;
    // Sends msgfmt's own messages to the test output, so a failed compile can be read there.
    msgfmt.setProcessChannelMode(QProcess::ForwardedChannels);
    // QV_MSGFMT names the msgfmt program, and --endianness picks the byte order of the output, so
    // the big-endian row checks reading in the other byte order.
    msgfmt.start(QStringLiteral(QV_MSGFMT),
                 {QStringLiteral("--endianness=") + endianness, QStringLiteral("-o"), mo, po});
    // A timeout after 60 seconds or a nonzero exit both count as failure and give an empty result.
    if (!msgfmt.waitForFinished(60000) || msgfmt.exitCode() != 0)
        return {};
    QFile out(mo);
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

void TestCatalogue::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_little = compile(QStringLiteral("little"));
    QVERIFY(!m_little.isEmpty());
    // The copy gives the translator and applyLanguage a catalogue under the name they look for:
    // de.locale in this folder.
    QVERIFY(QFile::copy(m_dir.filePath(QStringLiteral("test-little.mo")),
                        m_dir.filePath(QStringLiteral("de.locale"))));
}

void TestCatalogue::readsCatalogue_data() {
    QTest::addColumn<QString>("endianness");
    QTest::newRow("little endian") << "little";
    QTest::newRow("big endian") << "big";
}

void TestCatalogue::readsCatalogue() {
    QFETCH(QString, endianness);
    const QByteArray data = compile(endianness);
    QVERIFY(!data.isEmpty());
    MoCatalog catalog;
    QVERIFY(catalog.loadData(data));
    QCOMPARE(catalog.lookup("Open"), QStringLiteral("Öffnen"));
    QCOMPARE(catalog.lookup("Close"), QStringLiteral("Schließen"));
    // Plain lookup of the singular gives msgstr[0]. With plural=(n != 1), n=1 picks msgstr[0],
    // while 0 or 12 pick msgstr[1].
    QCOMPARE(catalog.lookup("%n file"), QStringLiteral("%n Datei"));
    QCOMPARE(catalog.lookupPlural("%n file", 1), QStringLiteral("%n Datei"));
    QCOMPARE(catalog.lookupPlural("%n file", 0), QStringLiteral("%n Dateien"));
    QCOMPARE(catalog.lookupPlural("%n file", 12), QStringLiteral("%n Dateien"));
    // A plain entry gives no plural form, so a plural lookup of it is null.
    QVERIFY(catalog.lookupPlural("Open", 2).isNull()); // no plural entry
    // Entries with a context are not the plain text's translation.
    QVERIFY(catalog.lookup("File").isNull());
    QVERIFY(catalog.lookup("Untranslated").isNull());
    // A fuzzy entry is not taken as a translation, though its msgstr is filled in.
    QVERIFY(catalog.lookup("Fuzzy").isNull());
    // The header is no translation of the empty text.
    QVERIFY(catalog.lookup("").isNull());
    QVERIFY(catalog.lookup("Missing").isNull());
}

void TestCatalogue::germanCatalogueKeepsFormatTexts_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("kept"); // what the translation must hold as well
    QTest::newRow("program line") << QByteArray("Program: \"%s\"") << "%s";
    QTest::newRow("download question")
        << QByteArray("Update of \"%s\" available. Start download?") << "%s";
    QTest::newRow("update warning") << QByteArray("Attention!\n\rPlease wait until the process is "
                                                  "completed. Do not disconnect the device.")
                                    << "!\n\r";
}

// The texts are the catalogue's identifiers exactly as the program states
// them, C-style placeholders and line ends included; the program puts in the
// values after translating.
void TestCatalogue::germanCatalogueKeepsFormatTexts() {
    QFETCH(QByteArray, source);
    QFETCH(QString, kept);
    MoCatalog catalog;
    // Reads the de.locale beside the test executable rather than the one in m_dir, so these rows
    // check that catalogue's own entries.
    QVERIFY(catalog.loadFile(QCoreApplication::applicationDirPath() + "/de.locale"));
    const QString german = catalog.lookup(source);
    QVERIFY2(!german.isEmpty(), source.constData());
    // The translation must differ from the source, so an entry copied over untranslated fails.
    QVERIFY(german != QString::fromUtf8(source));
    // The kept part must occur exactly once: for the program line, "%s" must appear once, so a
    // dropped or doubled placeholder fails.
    QCOMPARE(german.count(kept), 1);
}

void TestCatalogue::damagedCatalogueIsNoCatalogue_data() {
    QTest::addColumn<QByteArray>("data");
    // Table offsets are read from the good file, so the patches hit the entries msgfmt actually
    // wrote.
    const QByteArray good = m_little;
    // In the MO header, bytes 12 and 16 hold the offsets of the originals and translations tables.
    // Each table row is a length followed by an offset, 8 bytes in all.
    const quint32 originals = getU32(good, 12);
    const quint32 translations = getU32(good, 16);
    const auto changed = [&](qsizetype at, quint32 value) {
        QByteArray d = good;
        putU32(d, at, value);
        return d;
    };
    QTest::newRow("empty") << QByteArray();
    // The MO header is 28 bytes, so 27 bytes leave it incomplete.
    QTest::newRow("shorter than the header") << good.left(27);
    QTest::newRow("no magic number") << changed(0, 0x12345678);
    QTest::newRow("unknown major revision") << changed(4, 0x00020000);
    // Byte 8 is the entry count; 0x10000000 entries of 8 bytes each need far more bytes than the
    // file holds.
    QTest::newRow("count beyond the file") << changed(8, 0x10000000);
    QTest::newRow("originals table past the end") << changed(12, quint32(good.size()));
    // A table offset near the top of the 32-bit range makes offset plus table size wrap around.
    QTest::newRow("translations table wraps") << changed(16, 0xFFFFFFF8);
    // originals + 8 is the second row's length field and originals + 12 its offset field; the same
    // holds for translations + 12 below.
    QTest::newRow("original length wraps") << changed(originals + 8, 0xFFFFFFFF);
    QTest::newRow("original offset past the end") << changed(originals + 12, 0xFFFFFFF0);
    QTest::newRow("translation offset past the end")
        << changed(translations + 12, quint32(good.size()));
    QTest::newRow("cut in the middle") << good.left(good.size() / 2);
    QTest::newRow("cut in the last text") << good.left(good.size() - 5);
}

void TestCatalogue::damagedCatalogueIsNoCatalogue() {
    QFETCH(QByteArray, data);
    MoCatalog catalog;
    // A good catalogue is loaded first, so the test can see that a failed load also drops what was
    // there before.
    QVERIFY(catalog.loadData(m_little));
    QVERIFY(!catalog.loadData(data));
    QVERIFY(catalog.isEmpty());
    QVERIFY(catalog.lookup("Open").isNull());

    const QString path = m_dir.filePath(QStringLiteral("damaged.mo"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    MoTranslator translator;
    // The same data as a file must be refused by the translator as well, leaving it empty.
    QVERIFY(!translator.loadCatalogue(path));
    QVERIFY(translator.isEmpty());
}

void TestCatalogue::translatorServesQt() {
    MoTranslator translator;
    // A missing file is refused before the real catalogue is loaded.
    QVERIFY(!translator.loadCatalogue(m_dir.filePath(QStringLiteral("none.locale"))));
    QVERIFY(translator.loadCatalogue(m_dir.filePath(QStringLiteral("de.locale"))));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The test expects any context, here two different ones, to find the same plain entry.
    QCOMPARE(QCoreApplication::translate("TMainform", "Open"), QStringLiteral("Öffnen"));
    QCOMPARE(QCoreApplication::translate("default", "Close"), QStringLiteral("Schließen"));
    QCOMPARE(Tr("Open"), QStringLiteral("Öffnen"));
    QCOMPARE(Tr(QStringLiteral("Close")), QStringLiteral("Schließen"));
    // A text not in the catalogue comes back unchanged.
    QCOMPARE(QCoreApplication::translate("any", "Not in the catalogue"),
             QStringLiteral("Not in the catalogue"));
    QVERIFY(QCoreApplication::removeTranslator(&translator));
    // Once the translator is removed, Tr returns the source text again.
    QCOMPARE(Tr("Open"), QStringLiteral("Open"));
}

// A count chooses the catalogue's form, or English's when there is no
// catalogue: never "1 Dateien" or "1 files".
void TestCatalogue::countsTakeThePluralForm_data() {
    QTest::addColumn<bool>("german");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("de 0") << true << 0 << QStringLiteral("0 Dateien");
    QTest::newRow("de 1") << true << 1 << QStringLiteral("1 Datei");
    QTest::newRow("de 2") << true << 2 << QStringLiteral("2 Dateien");
    QTest::newRow("en 0") << false << 0 << QStringLiteral("0 files");
    QTest::newRow("en 1") << false << 1 << QStringLiteral("1 file");
    QTest::newRow("en 21") << false << 21 << QStringLiteral("21 files");
}

void TestCatalogue::countsTakeThePluralForm() {
    QFETCH(bool, german);
    QFETCH(int, n);
    QFETCH(QString, expected);
    MoTranslator translator;
    // The English rows install no translator, so TrN has only its own two source forms to choose
    // from.
    if (german) {
        QVERIFY(translator.loadCatalogue(m_dir.filePath(QStringLiteral("de.locale"))));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // For "de 0", plural=(n != 1) gives index 1, "%n Dateien", and TrN puts 0 for %n, giving "0
    // Dateien".
    QCOMPARE(TrN("%n file", "%n files", n), expected);
    // A text without a plural entry falls back to English whatever the catalogue.
    QCOMPARE(TrN("%n folder", "%n folders", n),
             n == 1 ? QStringLiteral("1 folder") : QStringLiteral("%1 folders").arg(n));
    // Removal also runs for the English rows, where nothing was installed, and its result is not
    // checked. The translator is a local, so it leaves Qt's list before the function returns.
    QCoreApplication::removeTranslator(&translator);
}

void TestCatalogue::languageSwitch() {
    const QString exeDir = m_dir.path();
    LanguageWatcher window;
    // Clears the count and then delivers pending events, so only LanguageChange events caused by
    // the last switch are counted.
    const auto changesAfter = [&window] {
        window.changes = 0;
        QCoreApplication::processEvents();
        return window.changes;
    };

    // Qt's own texts: the standard buttons and the file dialog.
    const auto qtYes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
    const auto qtFileName = [] {
        return QCoreApplication::translate("QFileDialog", "File &name:");
    };
    // Before any switch, Qt's own texts are in English.
    QCOMPARE(qtYes(), QStringLiteral("&Yes"));

    // The code is taken in any case, so "DE" finds de.locale in exeDir.
    QVERIFY(applyLanguage(exeDir, QStringLiteral("DE")));
    QVERIFY(changesAfter() > 0);
    QCOMPARE(Tr("Open"), QStringLiteral("Öffnen"));
    // The switch also changes Qt's own texts, checked through two of Qt's translation contexts.
    QCOMPARE(qtYes(), QStringLiteral("&Ja"));
    QCOMPARE(qtFileName(), QStringLiteral("Datei&name:"));
    // Dates follow: a printed German list says "14.12.26", not "14 Dec 2026".
    const QDateTime when(QDate(2026, 12, 14), QTime(9, 5));
    // The default QLocale follows the language, so German short format gives day, month and a
    // two-digit year.
    QCOMPARE(QLocale().toString(when, QLocale::ShortFormat), QStringLiteral("14.12.26 09:05"));

    // Switching again replaces the catalogue instead of stacking a second one.
    QVERIFY(applyLanguage(exeDir + QLatin1Char('/'), QStringLiteral("de")));
    // The call above, whose folder ends in a slash, must still leave German in place.
    QCOMPARE(Tr("Close"), QStringLiteral("Schließen"));

    // No catalogue: the English source texts come back.
    QVERIFY(!applyLanguage(exeDir, QStringLiteral("fr")));
    // Even though the fr call returned false, windows are told of a change and the texts below are
    // English again.
    QVERIFY(changesAfter() > 0);
    QCOMPARE(Tr("Open"), QStringLiteral("Open"));
    QCOMPARE(qtYes(), QStringLiteral("&Yes"));

    // A hand-edited code can't reach a file outside the program's folder.
    QVERIFY(QDir(exeDir).mkdir(QStringLiteral("bin")));
    // From exeDir/bin, "../de" would name exeDir/de.locale; the code is refused, so the program
    // stays English.
    QVERIFY(!applyLanguage(exeDir + QStringLiteral("/bin"), QStringLiteral("../de")));
    QCOMPARE(Tr("Open"), QStringLiteral("Open"));

    QVERIFY(applyLanguage(exeDir, QStringLiteral("de")));
    // English has no catalogue file, so the call returns false; the checks below show the switch
    // back from German still takes effect, date format included.
    QVERIFY(!applyLanguage(exeDir, QStringLiteral("en")));
    QCOMPARE(Tr("Open"), QStringLiteral("Open"));
    QCOMPARE(qtYes(), QStringLiteral("&Yes"));
    QCOMPARE(qtFileName(), QStringLiteral("File &name:"));
    QCOMPARE(QLocale().toString(when, QLocale::ShortFormat), QStringLiteral("14/12/2026 09:05"));
}

void TestCatalogue::languageCodes_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("catalogue");
    // An empty stored value means German, and codes are lowercased: "pt_BR" becomes "pt_br" with
    // catalogue "/p/pt_br.locale".
    QTest::newRow("empty means German") << ""
                                        << "de"
                                        << "/p/de.locale";
    QTest::newRow("upper case") << "DE"
                                << "de"
                                << "/p/de.locale";
    QTest::newRow("english") << "en"
                             << "en"
                             << "/p/en.locale";
    // languageCode does not check which catalogues exist, so "Fr" becomes "fr" and still gets a
    // path.
    QTest::newRow("not offered") << "Fr"
                                 << "fr"
                                 << "/p/fr.locale";
    QTest::newRow("region") << "pt_BR"
                            << "pt_br"
                            << "/p/pt_br.locale";
    // A code holding a path part is returned unchanged but gets an empty catalogue path.
    QTest::newRow("path") << "../x"
                          << "../x"
                          << "";
    QTest::newRow("absolute") << "/etc/x"
                              << "/etc/x"
                              << "";
}

void TestCatalogue::languageCodes() {
    QFETCH(QString, stored);
    QFETCH(QString, code);
    QFETCH(QString, catalogue);
    QCOMPARE(languageCode(stored), code);
    QCOMPARE(catalogueFilePath(QStringLiteral("/p"), code), catalogue);
}

void TestCatalogue::menuCheck_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("german");
    // German counts as chosen only when the code is German in any case and a catalogue was loaded;
    // a loaded catalogue for another code does not count.
    QTest::newRow("German") << "de" << true << true;
    QTest::newRow("German in upper case") << "DE" << true << true;
    QTest::newRow("German without catalogue") << "de" << false << false;
    QTest::newRow("English") << "en" << false << false;
    QTest::newRow("other with catalogue") << "fr" << true << false;
    QTest::newRow("other without catalogue") << "fr" << false << false;
}

void TestCatalogue::menuCheck() {
    QFETCH(QString, code);
    QFETCH(bool, loaded);
    QFETCH(bool, german);
    QCOMPARE(germanChecked(code, loaded), german);
}

QTEST_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
