// The command line's list tools: comparing two lists, exchanging a list with
// a spreadsheet and printing one.

#include "CliRun.h"
#include "SimHarness.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Points HOME and XDG_CONFIG_HOME into the temporary folder for this process and for every CLI run
// started after it, so list backups made by those runs and found by listBackups() land there and
// start out empty. The variables are not restored afterwards, so a later test that depends on them
// sets them again with its own folder.
void useHome(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
}

// Only SerialNum and Name are set, and every other field keeps TSubscriberData's defaults, so
// lists built here can be compared whole with lists read back from files.
TSubscriberData entry(const char* id, const char* name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}

// Three distinct transmitter IDs. kId1 and kId2 make up the base list of the diff tests, and kId3
// only ever appears as an entry outside that list.
const char* const kId1 = "0123456789:ABCD:EF00:11";
const char* const kId2 = "0A0B0C0D0E:0F10:1112:13";
const char* const kId3 = "1111111111:2222:3333:44";

// Writes the list with writeListFile and returns its path, or an empty string when the write
// fails. Callers do not check the result, so a failed write only shows through the command that
// uses the path afterwards.
QString listFile(const QTemporaryDir& dir, const char* name, const TSubscriberList& list) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    return writeListFile(path, list, {}).ok ? path : QString();
}
} // namespace

// Makes the entry type known to QVariant, which carries the values of QTest data columns.
Q_DECLARE_METATYPE(TSubscriberData)

class TestCliLists : public QObject {
    Q_OBJECT
private slots:
    // Each row sets the second list against the fixed first one (Eins under kId1, Zwei under
    // kId2), the exit status expected and the kinds of difference in output order. "reordered"
    // expects no difference, so entries are matched by ID and not by position. "removed and added"
    // drops kId1 and adds kId3, which gives one only-first entry followed by one only-second
    // entry.
    void diffOfTwoFiles_data() {
        QTest::addColumn<TSubscriberList>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("kinds");
        const TSubscriberList base{entry(kId1, "Eins"), entry(kId2, "Zwei")};
        QTest::newRow("same") << base << 0 << QStringList{};
        QTest::newRow("reordered") << TSubscriberList{base[1], base[0]} << 0 << QStringList{};
        QTest::newRow("renamed") << TSubscriberList{base[0], entry(kId2, "Bett 2")} << 1
                                 << QStringList{"renamed"};
        QTest::newRow("removed and added") << TSubscriberList{base[1], entry(kId3, "Drei")} << 1
                                           << QStringList{"only-first", "only-second"};
    }
    void diffOfTwoFiles() {
        QFETCH(TSubscriberList, second);
        QFETCH(int, status);
        QFETCH(QStringList, kinds);
        QTemporaryDir dir;
        // The first list is built here again instead of coming from the data row, so it has to
        // stay equal to base in diffOfTwoFiles_data.
        const QString a = listFile(dir, "a.json", {entry(kId1, "Eins"), entry(kId2, "Zwei")});
        const QString b = listFile(dir, "b.json", second);
        // The differences array is read in order, so each row's kinds also fix the order in which
        // the tool reports them.
        Run r = cli({"--json", "list", "diff", a, b});
        // Status 0 means the lists are equal and 1 means there is at least one difference, as the
        // rows set it.
        QCOMPARE(r.status, status);
        QStringList got;
        for (const QJsonValue& d : r.json()["differences"].toArray())
            got << d.toObject()["kind"].toString();
        QCOMPARE(got, kinds);
        // The same comparison in text mode has to agree on the exit status.
        r = cli({"list", "diff", a, b});
        QCOMPARE(r.status, status);
        // For "removed and added" this is 2 + 1 = 3 newlines. For equal lists only the counts line
        // is printed.
        QCOMPARE(r.out.count('\n'), kinds.size() + 1); // one line each, and the counts
    }

    // A "list read" against the simulated receiver keeps a backup. The simulated list is then
    // changed by swapping the order and renaming kId2 from Zwei to Flur, and the backup is
    // compared with the live receiver. Because order does not count, exactly one "renamed"
    // difference and one unchanged entry are expected.
    void diffAgainstReceiverAndBackup() {
        QTemporaryDir home;
        // useHome has to run before the first CLI call, so that the backup folder searched by
        // listBackups() is fresh and the count of 1 below holds.
        useHome(home);
        SimHarness sim(TDeviceEnum::deQB5);
        sim.setList({SimListEntry::make(kId1, "Eins"), SimListEntry::make(kId2, "Zwei")});
        // Reading keeps a copy, which is the backup compared with below.
        QCOMPARE(cli({"--port", sim.portPath(), "list", "read"}).status, 0);
        const QStringList kept = listBackups();
        QCOMPARE(kept.size(), 1);
        // Only the bare file name is passed to diff, so the tool has to resolve it against its own
        // backup folder.
        const QString backupName = QFileInfo(kept[0]).fileName();
        sim.setList({SimListEntry::make(kId2, "Flur"), SimListEntry::make(kId1, "Eins")});
        Run r = cli({"--port", sim.portPath(), "--json", "list", "diff", backupName, "receiver"});
        QCOMPARE(r.status, 1);
        const QJsonArray d = r.json()["differences"].toArray();
        QCOMPARE(d.size(), 1);
        QCOMPARE(d[0].toObject()["kind"].toString(), QStringLiteral("renamed"));
        QCOMPARE(d[0].toObject()["first"].toString(), QStringLiteral("Zwei"));
        QCOMPARE(d[0].toObject()["second"].toString(), QStringLiteral("Flur"));
        QCOMPARE(r.json()["counts"].toObject()["same"].toInt(), 1);
        // Naming "receiver" on both sides reads the same list twice, so no difference and status 0
        // are expected.
        r = cli({"--port", sim.portPath(), "list", "diff", "receiver", "receiver"});
        QCOMPARE(r.status, 0);
    }

    // Every row has to end with status 2. Too few lists, too many lists and unreadable files are
    // all grouped with usage errors, apart from status 1, which means the lists differ.
    void diffUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("one list") << QStringList{"list", "diff", "a.json"};
        QTest::newRow("three lists") << QStringList{"list", "diff", "a", "b", "c"};
        QTest::newRow("missing file")
            << QStringList{"list", "diff", "/nonexistent/a.json", "/nonexistent/b.json"};
    }
    void diffUsage() {
        QFETCH(QStringList, args);
        QCOMPARE(cli(args).status, 2);
    }

    // The round trip goes JSON to CSV, CSV back to JSON, then JSON to CSV again. The second CSV
    // must match the first byte for byte, and the JSON read back must equal the list it started
    // from. The first name contains the CSV separator, which tests quoting.
    void csvExportAndImportRoundTrip() {
        QTemporaryDir dir;
        // The literal is split after each \xfc because a hex escape goes on through every
        // following hex digit, so "\xfcche" would swallow the c.
        const TSubscriberList list{entry(kId1, "K\xfc"
                                               "che, S\xfc"
                                               "d"),
                                   entry(kId2, "Flur")};
        const QString json = listFile(dir, "a.json", list);
        const QString csv = dir.filePath("a.csv");
        Run r = cli({"list", "export", csv, "--from", json});
        QCOMPARE(r.status, 0);
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The expected bytes are a UTF-8 byte order mark, a quoted header row, every field in
        // double quotes and CRLF line ends. The umlaut is written as its two UTF-8 bytes, and the
        // comma inside the first name stays within its quotes.
        QCOMPARE(bytes, QByteArray("\xEF\xBB\xBF\"Name\",\"Transmitter ID\"\r\n\"K\xC3\xBC"
                                   "che, S\xC3\xBC"
                                   "d\",\"0123456789:ABCD:EF00:11\"\r\n\"Flur\",\"0A0B0C0D0E:0F10:"
                                   "1112:13\"\r\n"));
        const QString back = dir.filePath("back.json");
        // With -o the import writes a list file instead of a receiver.
        QCOMPARE(cli({"list", "import", csv, "-o", back}).status, 0);
        TSubscriberList read;
        QVERIFY(readListFile(back, read).ok);
        QCOMPARE(read, list);
        const QString again = dir.filePath("again.csv");
        QCOMPARE(cli({"list", "export", again, "--from", back}).status, 0);
        QFile g(again);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QCOMPARE(g.readAll(), bytes);
        // A ";" separator is accepted, while "x" below ends with the usage status 2.
        QCOMPARE(cli({"list", "export", again, "--from", back, "--separator", ";"}).status, 0);
        QCOMPARE(cli({"list", "export", again, "--separator", "x"}).status, 2);
    }

    // What another user (nobody) plants in a shared folder where the
    // technician exports, imports to or prints: nothing is written through it,
    // nothing waits on it, and the command says so.
    void plantedTargetsAreRefused_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("planted");
        QTest::addColumn<int>("folderMode");
        // The loops give 3 commands × 3 planted objects × 2 folder modes = 18 rows. 01777 is a
        // shared folder with the sticky bit and 0777 is one without it.
        for (const char* command : {"export", "import", "print"})
            for (const char* planted : {"dangling link", "fifo", "other user's file"})
                for (const int mode : {01777, 0777})
                    QTest::addRow("%s, %s, %s", command, planted, mode == 01777 ? "sticky" : "open")
                        << QString::fromLatin1(command) << QString::fromLatin1(planted) << mode;
    }
    // A private home (0700) and a shared folder with the row's mode are made. A child process
    // running as uid 65534 plants the row's object at the target name, and then the command is
    // aimed at it. The command must fail and say why, leave the planted object as it was, create
    // nothing through a link, and add nothing to the shared folder.
    void plantedTargetsAreRefused() {
        QFETCH(QString, command);
        QFETCH(QString, planted);
        QFETCH(int, folderMode);
        // Both fork-then-setuid and chmod of another user's paths need root.
        if (::geteuid() != 0)
            QSKIP("needs root to play the other user (nobody)");
        QTemporaryDir dir;
        // The temporary folder is opened to 0755 so that uid 65534 can reach the shared folder
        // inside it.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString home = dir.filePath("home"), shared = dir.filePath("S");
        QVERIFY(QDir().mkdir(home) && QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(home).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), mode_t(folderMode)) == 0);
        // The name is written like shell command substitution and is carried as plain text into
        // the CSV made below.
        const QString json = listFile(dir, "a.json", {entry(kId1, "$(id>/tmp/x)")});
        const QString csv = dir.filePath("a.csv");
        // The CLI itself makes a.csv before anything is planted; it is the input for the import
        // rows.
        QCOMPARE(cli({"list", "export", csv, "--from", json}).status, 0);
        const QString target =
            shared + (command == QLatin1String("print") ? "/rooms.pdf" : "/rooms-ward3.csv");
        // This is where a dangling link points. It must still not exist at the end, which shows
        // that nothing was created through the link.
        const QString victim = home + "/.bash_login";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // setgid has to come before setuid, because once the uid is dropped the process may no
            // longer change its group.
            bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            const QByteArray t = QFile::encodeName(target);
            if (planted == QLatin1String("dangling link"))
                ok = ok && ::symlink(QFile::encodeName(victim).constData(), t.constData()) == 0;
            else if (planted == QLatin1String("fifo"))
                ok = ok && ::mkfifo(t.constData(), 0666) == 0;
            else
                ok = ok && ::close(::open(t.constData(), O_CREAT | O_WRONLY, 0666)) == 0;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // The test fails if the child could not plant its object, so a refusal later can never
        // come from an empty target.
        QVERIFY(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The planted name is the output for export and print and the -o target for import. The
        // input is a.json for export and print, and a.csv for import.
        QStringList args{"list", command};
        if (command == QLatin1String("export"))
            args << target << "--from" << json;
        else if (command == QLatin1String("import"))
            args << csv << "-o" << target;
        else
            args << json << "-o" << target;
        const Run r = cli(args);
        // Any nonzero status counts as a refusal, and stderr is shown if it does not happen.
        QVERIFY2(r.status > 0, r.err.constData());
        QVERIFY2(!r.err.isEmpty(), "the refusal is said");
        QVERIFY(!QFileInfo::exists(victim));
        const QFileInfo after(target);
        // The planted object must still be there: a link stays a link, and nothing else has been
        // turned into one.
        QCOMPARE(after.isSymLink(), planted == QLatin1String("dangling link"));
        // For the fifo and the file the owner must still be 65534, so the tool did not put a file
        // of its own in their place. For the link no owner is required.
        QCOMPARE(after.ownerId(),
                 planted == QLatin1String("dangling link") ? after.ownerId() : 65534u);
        // Exactly one entry, the planted one, may be in the shared folder, so no temporary or
        // second file was left behind.
        QCOMPARE(
            QDir(shared)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .size(),
            1);
    }

    // First, a CSV with the same ID on two lines must be refused with status 2 and a reason naming
    // the line, and the simulated receiver keeps its single entry. Then a valid CSV is written to
    // the receiver and checked against a read-back. A backup of the list it held before is kept,
    // and a name the tool flags as long is reported by its line number.
    void csvImportWritesToTheReceiverCheckedOrNothing() {
        QTemporaryDir home;
        useHome(home);
        SimHarness sim(TDeviceEnum::deQB5);
        sim.setList({SimListEntry::make(kId3, "Vorher")});
        QFile bad(home.filePath("bad.csv"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("Name;ID\nFlur;0123456789:ABCD:EF00:11\nBad;0123456789:ABCD:EF00:11\n");
        bad.close();
        Run r = cli({"--port", sim.portPath(), "list", "import", bad.fileName()});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("Line 3:") && r.err.contains("twice"), r.err.constData());
        // The refusal came before any write, so the entry "Vorher" is still alone.
        QCOMPARE(sim.list().size(), 1);
        QFile good(home.filePath("good.csv"));
        QVERIFY(good.open(QIODevice::WriteOnly));
        good.write(
            "Station 3 Bett 12 links;0123456789:ABCD:EF00:11\nFlur;0A0B0C0D0E:0F10:1112:13\n");
        good.close();
        r = cli({"--port", sim.portPath(), "--json", "list", "import", good.fileName()});
        QCOMPARE(r.status, 0);
        // "same" means the list read back after writing equals the one that was sent.
        QCOMPARE(r.json()["check"].toString(), QStringLiteral("same"));
        QCOMPARE(r.json()["longNameLines"].toArray(), QJsonArray{1});
        // The list it held before is kept, as before every write.
        QVERIFY(r.json()["backup"].toString().endsWith("_before-write.json"));
        QCOMPARE(sim.list().size(), 2);
        // The entries are written in file order, so Flur is second.
        QCOMPARE(sim.list()[1].nameText(), QStringLiteral("Flur"));
        r = cli({"--port", sim.portPath(), "list", "import", good.fileName()});
        QVERIFY2(r.err.contains("line 1"), r.err.constData());
    }

    // A flat XML spreadsheet is built by hand, converted with soffice first to .ods and then to
    // CSV, and the CSV is imported. Its header has titles other than the tool's own export, and
    // its first name holds both the separator and double quotes. A missing soffice fails the test
    // instead of skipping it.
    void csvSavedByASpreadsheetImports() {
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QFAIL("soffice is missing: scripts/deps installs libreoffice-calc-nogui");
        QTemporaryDir dir;
        // A spreadsheet as a technician would make it: a header, a name with
        // the separator and quotes, an umlaut.
        QFile fods(dir.filePath("rooms.fods"));
        QVERIFY(fods.open(QIODevice::WriteOnly));
        // The text is pasted in raw, so any XML entity such as &quot; has to be written by the
        // caller.
        const auto cell = [](const char* text) {
            return QByteArray("<table:table-cell office:value-type=\"string\"><text:p>") + text +
                   "</text:p></table:table-cell>";
        };
        fods.write(
            QByteArray(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "
                "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                "office:version=\"1.2\" "
                "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body>"
                "<office:spreadsheet><table:table table:name=\"Liste\"><table:table-row>") +
            cell("Raum") + cell("Sender-ID") + "</table:table-row><table:table-row>" +
            cell("K\xC3\xBC"
                 "che; &quot;S\xC3\xBC"
                 "d&quot;") +
            cell(kId1) + "</table:table-row><table:table-row>" + cell("Flur") + cell(kId2) +
            "</table:table-row></table:table></office:spreadsheet></office:body></"
            "office:document>");
        fods.close();
        // Returns true only when soffice finishes within 300000 ms and exits with code 0. The
        // converted file lands in dir with the input's base name and the new extension.
        const auto convert = [&](const QString& to, const QString& file) {
            QProcess p;
            p.setWorkingDirectory(dir.path());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", dir.path()); // a profile of its own
            p.setProcessEnvironment(env);
            p.start(soffice, {"--headless", "--convert-to", to, "--outdir", dir.path(), file});
            return p.waitForFinished(300000) && p.exitCode() == 0;
        };
        // The second conversion reads rooms.ods, the file this first step makes.
        QVERIFY(convert("ods", fods.fileName()));
        // Semicolons, quotes as needed, UTF-8: what Calc saves for a German user.
        QVERIFY(convert("csv:Text - txt - csv (StarCalc):59,34,76", dir.filePath("rooms.ods")));
        const QString json = dir.filePath("rooms.json");
        const Run r = cli({"list", "import", dir.filePath("rooms.csv"), "-o", json});
        QVERIFY2(r.status == 0, r.err.constData());
        TSubscriberList list;
        QVERIFY(readListFile(json, list).ok);
        // The &quot; entities come back as plain double quotes, and the umlaut survives both
        // conversions. The extra parentheses keep the commas of the braced list from splitting the
        // macro's arguments.
        QCOMPARE(list, (TSubscriberList{entry(kId1, "K\xfc"
                                                    "che; \"S\xfc"
                                                    "d\""),
                                        entry(kId2, "Flur")}));
    }

    // The CLI binary runs with QT_QPA_PLATFORM and DISPLAY removed, so print must make its PDF
    // without any display. pdftotext -layout turns the PDF back into text, where the list file's
    // name, a table row and the page footer are looked for.
    void printWritesAPdfWithoutADisplay() {
        QTemporaryDir dir;
        const QString json =
            listFile(dir, "station-3.json", {entry(kId1, "Zimmer 101"), entry(kId2, "Flur")});
        const QString pdf = dir.filePath("station-3.pdf");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-cli"),
                {"list", "print", json, "-o", pdf});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        QProcess text;
        text.start("pdftotext", {"-layout", pdf, "-"});
        QVERIFY(text.waitForFinished(30000));
        const QByteArray out = text.readAllStandardOutput();
        QVERIFY2(out.contains("station-3.json"), out.constData());
        // Entry number 2, its name and its ID must be on one line, separated by whitespace of any
        // width as the layout mode keeps columns apart.
        QVERIFY(QRegularExpression("2\\s+Flur\\s+0A0B0C0D0E:0F10:1112:13").match(out).hasMatch());
        QVERIFY(out.contains("Page 1 of 1"));
        // Print without -o is a usage error, and so is an input that does not exist.
        QCOMPARE(cli({"list", "print", json}).status, 2);
        QCOMPARE(cli({"list", "print", "/nonexistent.json", "-o", pdf}).status, 2);
    }
};

// Starts the tests under a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestCliLists)
#include "tst_cli_lists.moc"
