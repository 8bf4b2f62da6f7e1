/*
 * Checks the INI reader, the SettingsStore that reads and rewrites Config.ini, and the helpers
 * that find the program's working folders. init gives every test function a fresh temporary
 * folder, and path() places Config.ini in its "QVMobil Configurator" subfolder. SettingsStore
 * picks that same place by default when XDG_CONFIG_HOME points at the folder. Key paths are
 * "Section\Key" or "Section/Key", and a bare key belongs to Application. Tests that need another
 * config home set XDG_CONFIG_HOME through EnvGuard, which restores it when the test ends.
 */
#include "settings/Folders.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    // Returns "<missing>" for an absent file, the same text the rows use for "no file yet".
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& data) {
    // Creates the parent folders first, so rows can place a file where the store has not yet
    // written one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Sets an environment variable for one test and puts the old state back.
class EnvGuard {
public:
    // Records whether the variable was set, so the destructor can tell an empty old value from
    // none at all.
    EnvGuard(const char* name, const QString& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value.toUtf8());
    }
    ~EnvGuard() {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Kept as a pointer, so the name must outlive the guard; string literals do.
    const char* m_name;
    bool m_wasSet;
    QByteArray m_old;
};

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void init();

    void iniReadRules_data();
    void iniReadRules();
    void iniReadStringLimits();

    void writtenFile_data();
    void writtenFile();
    void readsFromFile_data();
    void readsFromFile();
    void booleans_data();
    void booleans();
    void missingFileGivesDefaultsAndNoFile();
    void defaultLocationFollowsXdgConfigHome();
    void seesChangeMadeWhileRunning();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();

    void workingFolders();

private:
    // Recreated by init before each test function; replacing it deletes the previous folder with
    // its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path() const {
        return m_dir->filePath(QStringLiteral("QVMobil Configurator/Config.ini"));
    }
};

void TestSettings::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettings::iniReadRules_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected"); // "<none>": no such key

    // One file for all rows: a UTF-8 byte order mark, a comment, CRLF and LF line ends, a
    // duplicate key in other case, a header with blanks, and the info section repeated after
    // eeprom.
    const QByteArray file = "\xEF\xBB\xBF; comment=not a key\r\n"
                            "[info]\r\n"
                            "  Filename =  setup 1.2.exe  \r\n"
                            "FileStamp=2401011200\r\n"
                            "url=http://x/?a=b\r\n"
                            "quoted=\"kept\"\r\n"
                            "empty=\r\n"
                            "filestamp=second\r\n"
                            "\r\n"
                            "[ Eeprom ]\n"
                            "MinFirmware=V01.27\n"
                            "[info]\n"
                            "late=ignored\n";
    QTest::newRow("blanks around key and value")
        << file << QByteArray("info") << QByteArray("Filename") << QByteArray("setup 1.2.exe");
    QTest::newRow("key in other case")
        << file << QByteArray("INFO") << QByteArray("FILENAME") << QByteArray("setup 1.2.exe");
    // FileStamp appears twice in info under different case; the first one wins, so "second" is
    // never returned.
    QTest::newRow("first of two keys")
        << file << QByteArray("info") << QByteArray("FileStamp") << QByteArray("2401011200");
    QTest::newRow("value holds =")
        << file << QByteArray("info") << QByteArray("url") << QByteArray("http://x/?a=b");
    QTest::newRow("quotes kept") << file << QByteArray("info") << QByteArray("quoted")
                                 << QByteArray("\"kept\"");
    QTest::newRow("empty value") << file << QByteArray("info") << QByteArray("empty")
                                 << QByteArray("");
    // Blanks inside the brackets are dropped and names compare without regard to case, so "[
    // Eeprom ]" answers to "eeprom".
    QTest::newRow("blanks in header")
        << file << QByteArray("eeprom") << QByteArray("minfirmware") << QByteArray("V01.27");
    // Only the first info section is read; keys in a later section of the same name are not found.
    QTest::newRow("second equal section")
        << file << QByteArray("info") << QByteArray("late") << QByteArray("<none>");
    // A line starting with ; is a comment even though it holds an =, so it gives no key outside
    // any section.
    QTest::newRow("comment is no key")
        << file << QByteArray("") << QByteArray("; comment") << QByteArray("<none>");
    QTest::newRow("key in wrong section")
        << file << QByteArray("eeprom") << QByteArray("Filename") << QByteArray("<none>");
    QTest::newRow("missing section")
        << file << QByteArray("nope") << QByteArray("Filename") << QByteArray("<none>");
    QTest::newRow("no final line break")
        << QByteArray("[a]\nk=v") << QByteArray("a") << QByteArray("k") << QByteArray("v");
}

void TestSettings::iniReadRules() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    const auto value = IniFile::fromData(text).value(section, key);
    QCOMPARE(value.value_or("<none>"), expected);
}

void TestSettings::iniReadStringLimits() {
    const QString file = m_dir->filePath(QStringLiteral("v.ini"));
    writeFile(file, "[info]\nlong=" + QByteArray(3000, 'x') + "\n");
    // A 3000-character value comes back cut to 2047 characters; a missing key or file gives an
    // empty array.
    QCOMPARE(IniReadString(file, "info", "long"), QByteArray(2047, 'x'));
    QCOMPARE(IniReadString(file, "info", "nokey"), QByteArray());
    QCOMPARE(IniReadString(m_dir->filePath(QStringLiteral("none.ini")), "info", "long"),
             QByteArray());
}

void TestSettings::writtenFile_data() {
    QTest::addColumn<QByteArray>("before");  // "<missing>": no file yet
    QTest::addColumn<QStringList>("writes"); // key path, value, key path, value...
    QTest::addColumn<QByteArray>("after");

    // A new file gets the Application section first, with keys in the order written, then a blank
    // line and each further section.
    QTest::newRow("first writes") << QByteArray("<missing>")
                                  << QStringList{"Language",       "en",           "Form\\NormPos",
                                                 "10,20,1125,806", "Flash_EEPROM", "TRUE"}
                                  << QByteArray("[Application]\n"
                                                "Language=en\n"
                                                "Flash_EEPROM=TRUE\n"
                                                "\n"
                                                "[Form]\n"
                                                "NormPos=10,20,1125,806\n");
    // Replacing a value keeps the existing spelling of section and key, the comment and other
    // keys. It drops the blanks around = and writes LF line ends where the file had CRLF.
    QTest::newRow("replace keeps spelling and other lines")
        << QByteArray("; by hand\r\n[application]\r\nlanguage = de\r\nOther=1\r\n\r\n[FORM]\r\n"
                      "ShowCmd=1\r\n")
        << QStringList{"Language", "en", "form\\showcmd", "3"}
        << QByteArray("; by hand\n[application]\nlanguage=en\nOther=1\n\n[FORM]\nShowCmd=3\n");
    // A new key goes after the section's last key, before the blank line that separates it from
    // the next section.
    QTest::newRow("new key before the blank line")
        << QByteArray("[Application]\nLanguage=de\n\n[Form]\nFlags=0\n")
        << QStringList{"Flash_Explicit", "FALSE"}
        << QByteArray("[Application]\nLanguage=de\nFlash_Explicit=FALSE\n\n[Form]\nFlags=0\n");
    // Values are written without quotes or escaping, and a line break becomes a blank, so
    // "x\n[Form]\nk=v" stays one value and opens no section.
    QTest::newRow("written bare, line breaks flattened")
        << QByteArray("<missing>") << QStringList{"Note", " \"a b\";c", "Evil", "x\n[Form]\nk=v"}
        << QByteArray("[Application]\nNote= \"a b\";c\nEvil=x [Form] k=v\n");
}

void TestSettings::writtenFile() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, after);
    if (before != "<missing>")
        writeFile(path(), before);
    SettingsStore store(path());
    // Takes the list in key, value pairs; a trailing key without a value is not written.
    for (qsizetype i = 0; i + 1 < writes.size(); i += 2)
        QVERIFY2(store.writeString(writes[i], writes[i + 1]), qPrintable(store.errorString()));
    QCOMPARE(readAll(path()), after);
}

void TestSettings::readsFromFile_data() {
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default section") << "Language"
                                     << "en";
    QTest::newRow("other case") << "LANGUAGE"
                                << "en";
    QTest::newRow("form section") << "Form\\NormPos"
                                  << "10,20,1125,806";
    QTest::newRow("section in other case") << "form\\normpos"
                                           << "10,20,1125,806";
    QTest::newRow("slash as separator") << "Form/NormPos"
                                        << "10,20,1125,806";
    // A missing key gives the caller's default.
    QTest::newRow("missing key") << "Form\\Flags"
                                 << "<default>";
    // A bare key means the Application section, so NormPos in Form is not found.
    QTest::newRow("key of other section") << "NormPos"
                                          << "<default>";
}

void TestSettings::readsFromFile() {
    QFETCH(QString, keyPath);
    QFETCH(QString, expected);
    writeFile(path(), "[APPLICATION]\nlanguage=en\n[form]\nNORMPOS=10,20,1125,806\n");
    const SettingsStore store(path());
    QCOMPARE(store.readString(keyPath, QStringLiteral("<default>")), expected);
}

void TestSettings::booleans_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 the caller's default
    // Both cases and the one-letter forms count. Anything else, "1" and "on" among them, is no
    // Boolean and leaves the default.
    for (const char* t : {"TRUE", "true", "Yes", "yes", "Y", "y"})
        QTest::newRow(t) << QByteArray(t) << 1;
    for (const char* f : {"FALSE", "False", "NO", "no", "N", "n"})
        QTest::newRow(f) << QByteArray(f) << 0;
    for (const char* x : {"1", "0", "", "on", "yess"})
        QTest::addRow("not a Boolean: '%s'", x) << QByteArray(x) << -1;
}

void TestSettings::booleans() {
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    writeFile(path(), "[Application]\nFlash_Explicit=" + stored + "\n");
    const SettingsStore store(path());
    // Each stored text is read with both defaults, so a -1 row must return false and then true,
    // showing the default is passed through.
    QCOMPARE(store.readBool("Flash_Explicit", false), expected == -1 ? false : bool(expected));
    QCOMPARE(store.readBool("Flash_Explicit", true), expected == -1 ? true : bool(expected));

    SettingsStore writer(m_dir->filePath(QStringLiteral("w/Config.ini")));
    QVERIFY(writer.writeBool("A", true));
    QVERIFY(writer.writeBool("Form\\B", false));
    // Booleans are written as TRUE and FALSE, and the second section follows a blank line.
    QCOMPARE(readAll(writer.filePath()), QByteArray("[Application]\nA=TRUE\n\n[Form]\nB=FALSE\n"));
    QCOMPARE(writer.readBool("A", false), true);
    QCOMPARE(writer.readBool("Form\\B", true), false);
}

void TestSettings::missingFileGivesDefaultsAndNoFile() {
    SettingsStore store(path());
    QCOMPARE(store.readString("Language"), QString());
    QCOMPARE(store.readString("Language", "de"), QStringLiteral("de"));
    QCOMPARE(store.readInteger("Form\\ShowCmd", 7), 7);
    QCOMPARE(store.readBool("Flash_EEPROM", false), false);
    // Reading creates nothing, not even the folder.
    QVERIFY(!QFileInfo::exists(QFileInfo(path()).absolutePath()));

    QVERIFY(store.writeInteger("Form\\ShowCmd", 3));
    // The first write creates the folder and a file holding only the written key's section, with
    // no empty Application section.
    QCOMPARE(readAll(path()), QByteArray("[Form]\nShowCmd=3\n"));
    QCOMPARE(store.readInteger("Form\\ShowCmd", 7), 3);
}

void TestSettings::defaultLocationFollowsXdgConfigHome() {
    const EnvGuard env("XDG_CONFIG_HOME", m_dir->path());
    // With XDG_CONFIG_HOME set, the default is that folder plus "QVMobil Configurator/Config.ini",
    // the same as path().
    QCOMPARE(SettingsStore::defaultFilePath(), path());
}

void TestSettings::seesChangeMadeWhileRunning() {
    SettingsStore store(path());
    QVERIFY(store.writeString("Language", "en"));
    QCOMPARE(store.readString("Language"), QStringLiteral("en"));

    // Same size, so only the modification time tells the change.
    writeFile(path(), "[Application]\nLanguage=fr\n");
    QFile f(path());
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Moves the modification time a minute back so it differs from the store's last write even
    // within the same second, since the "en" and "fr" files have equal size.
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                          QFileDevice::FileModificationTime));
    f.close();
    // The store reads the file again after it changed on disk.
    QCOMPARE(store.readString("Language"), QStringLiteral("fr"));

    // A write starts from the changed file, so the hand-made key survives.
    writeFile(path(), "[Application]\nLanguage=fr\nFlash_Explicit=yes\n");
    // The write merges into the file as it is now, so Flash_Explicit, added by hand, survives.
    QVERIFY(store.writeString("Language", "de"));
    QCOMPARE(readAll(path()), QByteArray("[Application]\nLanguage=de\nFlash_Explicit=yes\n"));

    QFile::remove(path());
    // After the file is deleted, reads give the default again.
    QCOMPARE(store.readString("Language", "none"), QStringLiteral("none"));
}

void TestSettings::failedWriteKeepsOldFile_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("folder path is a file") << "folder is file";
    QTest::newRow("target is a folder") << "target is folder";
    QTest::newRow("file size limit reached") << "size limit";
}

void TestSettings::failedWriteKeepsOldFile() {
    QFETCH(QString, how);
    const QByteArray old = "[Application]\nLanguage=de\n";
    QString target = path();
    if (how == "folder is file") {
        // A plain file takes the place of the folder, so the store can neither read nor create
        // Config.ini.
        writeFile(m_dir->filePath(QStringLiteral("QVMobil Configurator")), old);
        target = path();
    } else if (how == "target is folder") {
        // Config.ini is a folder, so it can be neither read nor replaced.
        QVERIFY(QDir().mkpath(path()));
    } else {
        writeFile(path(), old);
    }
    SettingsStore store(target);
    // In the size-limit case the old value is readable before the failed write.
    if (how == "size limit")
        QCOMPARE(store.readString("Language"), QStringLiteral("de"));

    bool ok = true;
    if (how == "size limit") {
        // Fails for root too: the kernel stops the write past the limit.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // 4096 bytes is above the old file's size but below the new value's 10000 characters.
        small.rlim_cur = 4096;
        // SIGXFSZ is ignored so that crossing the limit makes the write fail with an error instead
        // of ending the test process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        ok = store.writeString("Language", QString(10000, QLatin1Char('x')));
        // Limit and handler are restored before the checks, so a failed QCOMPARE does not leave
        // them set.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(readAll(path()), old);
        QCOMPARE(store.readString("Language"), QStringLiteral("de"));
        // Only Config.ini is left in the folder; nothing written along the way remains beside it.
        QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files),
                 QStringList{"Config.ini"});
    } else {
        ok = store.writeString("Language", "en");
        // In the other two cases nothing readable exists, so the default comes back.
        QCOMPARE(store.readString("Language", "none"), QStringLiteral("none"));
    }
    QVERIFY(!ok);
    // Each of the three failures must leave a message in errorString.
    QVERIFY(!store.errorString().isEmpty());
}

void TestSettings::workingFolders() {
    const QString docs = m_dir->filePath(QStringLiteral("My Docs"));
    // The user-dirs.dirs file under XDG_CONFIG_HOME names the documents folder, so the helpers
    // below resolve inside the temporary "My Docs".
    writeFile(m_dir->filePath(QStringLiteral("cfg/user-dirs.dirs")),
              "XDG_DOCUMENTS_DIR=\"" + docs.toUtf8() + "\"\n");
    const EnvGuard env("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("cfg")));

    const QString firmware = FirmwareUpdatesFolder();
    const QString lists = TransmitterListsFileFolder();
    // Both paths end with a slash.
    QCOMPARE(firmware, docs + "/QVMobil Configurator/FWUpdate/");
    QCOMPARE(lists, docs + "/QVMobil Configurator/TransmitterLists/");
    // Asking for the lists folder creates it; asking for the firmware folder does not.
    QVERIFY(QFileInfo(lists).isDir());
    QVERIFY(!QFileInfo::exists(firmware));

    // Creating fails when a file is in the way; the path comes back all the same.
    QVERIFY(QDir(lists).removeRecursively());
    // chopped(1) drops the trailing slash, so a file now sits where the lists folder should be.
    writeFile(lists.chopped(1), "in the way");
    QCOMPARE(TransmitterListsFileFolder(), lists);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
