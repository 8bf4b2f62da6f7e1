// Files the program reads whole (a list file, a firmware release's
// information file, the settings file) where something else lies: a pipe or
// a link to /dev/zero would hang the program, a huge file fill its memory.
#include "core/SmallFile.h"
#include "firmware/FirmwareCatalogue.h"
#include "settings/SettingsStore.h"
#include "transmitters/TransmitterListFile.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// Data-driven QtTest cases for readers of whole files: a pipe, a link to /dev/zero or an oversized
// file must each be refused, and readSmallFile's size limit must be inclusive.
class TestSmallFiles : public QObject {
    Q_OBJECT
private slots:
    void onlySmallRegularFilesAreRead_data();
    void onlySmallRegularFilesAreRead();
    void theLimitItselfIsSmall_data();
    void theLimitItselfIsSmall();
};

void TestSmallFiles::onlySmallRegularFilesAreRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("pipe") << "pipe"
                          << "not a regular file";
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "not a regular file";
    QTest::newRow("over 1 MiB") << "huge"
                                << "larger than 1 MiB";
}

// For each kind, plants the list file, the firmware release's information file and the settings
// file as that kind, then checks that every reader refuses its file and leaves its result empty or
// at the default.
void TestSmallFiles::onlySmallRegularFilesAreRead() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // Each would be read as it is, were it small and regular.
    auto plant = [&](const QString& name, const QByteArray& valid) {
        const QString path = dir.filePath(name);
        // A named pipe with mode 0600: opening it to read would block while no writer is present,
        // which is the hang the readers must avoid.
        if (kind == "pipe")
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (kind == "zero")
            return QFile::link(QStringLiteral("/dev/zero"), path);
        // The "huge" kind: the valid text followed by 1 MiB of spaces, so the file starts well
        // formed but is just over the limit by the size of that text.
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(valid) == valid.size() &&
               f.write(QByteArray(1024 * 1024, ' ')) > 0;
    };
    QVERIFY(plant(QStringLiteral("list.json"), R"({"Transmitters":[{"Name":"a","ID":"b"}]})"));
    // If this file were read, the [info] entry for "en" would be its text; the test expects
    // firmwareInfoText to give an empty string instead.
    QVERIFY(
        plant(QStringLiteral("QB5_V01.34.xxx"), "[info]\nen=New\n[eeprom]\nMinFirmware=V01.30\n;"));
    QVERIFY(plant(QStringLiteral("Config.ini"), "[Application]\nLanguage=en\n;"));
    // Empty image and EEPROM files are created beside it, so the release is present and only its
    // information file is unreadable.
    for (const char* name : {"QB5_V01.34.hex", "QB5_V01.34.eep"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    TSubscriberList list;
    const ListFileResult r = readListFile(dir.filePath(QStringLiteral("list.json")), list);
    QVERIFY(!r.ok);
    // The error must carry the reason from the data row, and the list must not be left half
    // filled.
    QVERIFY2(r.error.contains(reason), qPrintable(r.error));
    QVERIFY(list.isEmpty());

    const QString image = dir.filePath(QStringLiteral("QB5_V01.34.hex"));
    QCOMPARE(firmwareInfoText(image, QStringLiteral("en")), QString());
    QVERIFY(!MUST_Flash_EEPROM(image, 1, 20));

    SettingsStore settings(dir.filePath(QStringLiteral("Config.ini")));
    // The default "none" comes back because the settings file could not be read.
    QCOMPARE(settings.readString(QStringLiteral("Language"), QStringLiteral("none")),
             QStringLiteral("none"));
    // What could not be read is not written over either.
    QVERIFY(!settings.writeString(QStringLiteral("Language"), QStringLiteral("de")));
    // In the "zero" row the path must still be a link after the refused write, so the link was not
    // replaced by a regular file.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("Config.ini"))).isSymLink() == (kind == "zero"));
}

void TestSmallFiles::theLimitItselfIsSmall_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("one byte under") << kSmallFileMax - 1 << true;
    // A file of exactly kSmallFileMax bytes is still read: the bound is inclusive.
    QTest::newRow("exactly the limit") << kSmallFileMax << true;
    QTest::newRow("one byte over") << kSmallFileMax + 1 << false;
}

void TestSmallFiles::theLimitItselfIsSmall() {
    QFETCH(qint64, size);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The write must report every byte, or the boundary row would test a different size.
    QCOMPARE(f.write(QByteArray(size, 'x')), size);
    f.close();
    QString why;
    // On refusal, why receives the reason, which is checked below.
    const std::optional<QByteArray> bytes = readSmallFile(path, &why);
    QCOMPARE(bytes.has_value(), read);
    if (read)
        QCOMPARE(bytes->size(), size);
    else
        QVERIFY2(why.contains(QLatin1String("larger than 1 MiB")), qPrintable(why));
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, since none of them builds widgets.
QTEST_GUILESS_MAIN(TestSmallFiles)
#include "tst_small_files.moc"
