// The firmware catalogue over temporary folders: listing, the newest newer
// file, the badge text, the announcement, the EEPROM rules and the enabling
// rule of "Update Device"; the runner's line handling; and how the flashing
// procedure judges the tool's runs.
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FlashProcedure.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Writes content to path, replacing whatever was there, since WriteOnly truncates on QFile; the
// default content serves wherever only the file's existence matters. A failed open is recorded by
// QVERIFY, which returns only from this helper, so the calling test keeps running and fails on its
// own later checks.
void touch(const QString& path, const QByteArray& content = ":0100000055AA\n:00000001FF\n") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

// QtTest runs each private slot as one test; a slot ending in _data fills the rows that the slot
// of the same name then reads with QFETCH, once per row.
class TestFirmwareCatalogue : public QObject {
    Q_OBJECT
private slots:
    void listingMatchesWithoutRegardToCase();
    void newestNewerFile_data();
    void newestNewerFile();
    void versionTexts();
    void announcementPerLanguage_data();
    void announcementPerLanguage();
    void eepromRequirement_data();
    void eepromRequirement();
    void updateDeviceRule_data();
    void updateDeviceRule();
    void settingsAreReadAtEveryUse();
    void toolVersionAndCommandLines();
    void runnerSplitsOutputIntoLines();
    void procedureOutcome_data();
    void procedureOutcome();
};

// GetFilenames filters one folder with the device's mask without regard to case: qb5_v01.20.HEX is
// listed, while QB5_V11.00.hex, the QA5 file and the .eep and .xxx siblings are not, in line with
// the mask shown for deNone ending in _V0*.hex.
void TestFirmwareCatalogue::listingMatchesWithoutRegardToCase() {
    QTemporaryDir dir;
    for (const char* n : {"QB5_V01.34.hex", "qb5_v01.20.HEX", "QB5_V03.00.hex", "QB5_V11.00.hex",
                          "QA5_V01.40.hex", "QB5_V01.34.eep", "QB5_V01.34.xxx"})
        touch(dir.filePath(QString::fromLatin1(n)));
    // Only regular files are releases: a folder named like the newest one is
    // not listed, so it is never offered.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("QB5_V02.00.hex")));
    // Prefilled so that the comparison below shows GetFilenames replaces the list instead of
    // appending to it.
    QStringList files{QStringLiteral("left over")};
    QVERIFY(GetFilenames(dir.path(), firmwareMask(TDeviceEnum::deQB5), files));
    // From 1.20 the newest newer file is V01.34: V03.00 has major 3, which FindNewUpdate passes
    // over, and the lower-case qb5_v01.20.HEX is never offered.
    QCOMPARE(files[FindNewUpdate(files, 1, 20)], QStringLiteral("QB5_V01.34.hex"));
    files.sort(); // only to compare; the catalogue never sorts
    // QStringList::sort compares case-sensitively, so the upper-case Q names come before
    // qb5_v01.20.HEX.
    QCOMPARE(files, (QStringList{"QB5_V01.34.hex", "QB5_V03.00.hex", "qb5_v01.20.HEX"}));
    // A folder that does not exist makes GetFilenames return false and leaves the list empty
    // rather than holding the previous result.
    QVERIFY(!GetFilenames(dir.filePath(QStringLiteral("missing")), QStringLiteral("*"), files));
    QVERIFY(files.isEmpty());
    // A device without a model still gets a mask, built from the prefix NONE.
    QCOMPARE(firmwareMask(TDeviceEnum::deNone), QStringLiteral("NONE_V0*.hex"));
    QCOMPARE(FirmwareFilePrefixes(TDeviceEnum::deBootloader), QStringLiteral("Bootloader"));
}

// Each row gives the listed names, the running version as major and minor, and the index
// FindNewUpdate must return, -1 meaning nothing is offered.
void TestFirmwareCatalogue::newestNewerFile_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("expected");
    QTest::newRow("newest of three")
        << QStringList{"QA5_V01.03.hex", "QA5_V01.07.hex", "QA5_V01.05.hex"} << 1 << 5 << 1;
    // V03.00 is higher than V01.40, yet index 0 wins: a file with major 3 is never offered.
    QTest::newRow("major 03 skipped")
        << QStringList{"QA5_V01.40.hex", "QA5_V03.00.hex"} << 1 << 34 << 0;
    QTest::newRow("same version never offered") << QStringList{"QB5_V01.34.hex"} << 1 << 34 << -1;
    QTest::newRow("older only") << QStringList{"QB5_V01.20.hex"} << 1 << 34 << -1;
    // Both names read as 1.40 because the letters after the minor are not looked at; on a tie the
    // earlier index is kept.
    QTest::newRow("tie goes to the first")
        << QStringList{"QB5_V01.40a.hex", "QB5_V01.40b.hex"} << 1 << 34 << 0;
    // Major is compared before minor: 2.00 beats 1.99 at either position, as the next row shows
    // with the order swapped.
    QTest::newRow("major above minor")
        << QStringList{"QB5_V01.99.hex", "QB5_V02.00.hex"} << 1 << 34 << 1;
    QTest::newRow("larger major first, larger minor after it")
        << QStringList{"QB5_V02.00.hex", "QB5_V01.99.hex"} << 1 << 34 << 0;
    // The marker must be an upper-case _V; unlike the folder listing, this check does regard case.
    QTest::newRow("lower-case _v never offered") << QStringList{"QB5_v01.40.hex"} << 1 << 34 << -1;
    // A field with a non-digit, a one-digit minor and a name cut off after _V are all passed over,
    // even against the low running version 1.00.
    QTest::newRow("unreadable field")
        << QStringList{"QB5_V0x.40.hex", "QB5_V01.4.hex", "QB5_V"} << 1 << 0 << -1;
    // Only the digit positions are read, so 01-40 counts as 1.40 and is offered over 1.34.
    QTest::newRow("separator never examined") << QStringList{"QB5_V01-40.hex"} << 1 << 34 << 0;
    // An empty list gives -1 without being indexed.
    QTest::newRow("empty list") << QStringList{} << 0 << 0 << -1;
}

void TestFirmwareCatalogue::newestNewerFile() {
    QFETCH(QStringList, files);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, expected);
    QCOMPARE(FindNewUpdate(files, major, minor), expected);
}

// indicatorVersionText drops the V and the major's leading zero (V01.20 becomes 1.20);
// flashVersionText keeps both and returns an empty text for an empty name.
void TestFirmwareCatalogue::versionTexts() {
    QCOMPARE(indicatorVersionText(QStringLiteral("QB5_V01.20.hex")), QStringLiteral("1.20"));
    QCOMPARE(flashVersionText(QStringLiteral("QB5_V01.34.hex")), QStringLiteral("V01.34"));
    QCOMPARE(flashVersionText(QString()), QString());
    // Only the last path component's dot counts: the dot in the folder a.b is left alone, and a
    // name with no extension gets the new one appended.
    QCOMPARE(replaceExtension(QStringLiteral("/a.b/QB5_V01.34.hex"), QStringLiteral(".eep")),
             QStringLiteral("/a.b/QB5_V01.34.eep"));
    QCOMPARE(replaceExtension(QStringLiteral("/a.b/QB5"), QStringLiteral(".xxx")),
             QStringLiteral("/a.b/QB5.xxx"));
}

// The announcement comes from the .xxx file beside the image, one key per language in its INFO
// section.
void TestFirmwareCatalogue::announcementPerLanguage_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    // Section and key match without regard to case (EN answers en, and [info] is read below); the
    // German value is stored as UTF-8 bytes and must come back decoded.
    const QByteArray both = "[INFO]\nEN = <b>New</b> list editor\nde=Neuer <b>Listeneditor</b> "
                            "f\xc3\xbcr Empf\xc3\xa4nger\n";
    QTest::newRow("english") << both << "en"
                             << "<b>New</b> list editor";
    QTest::newRow("german, UTF-8")
        << both << "de" << QString::fromUtf8("Neuer <b>Listeneditor</b> für Empfänger");
    // A missing language gives an empty text; English is not used as a fallback.
    QTest::newRow("only en while de") << QByteArray("[info]\nen=Only English\n") << "de"
                                      << "";
    // A null array means no .xxx file is written at all, which also yields an empty text.
    QTest::newRow("no file") << QByteArray() << "en"
                             << "";
}

void TestFirmwareCatalogue::announcementPerLanguage() {
    QFETCH(QByteArray, file);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // The image itself is never created: firmwareInfoText needs only its name to find the .xxx
    // beside it.
    const QString image = dir.filePath(QStringLiteral("QB5_V01.34.hex"));
    // isNull, not isEmpty, marks the row without a file.
    if (!file.isNull())
        touch(dir.filePath(QStringLiteral("QB5_V01.34.xxx")), file);
    QCOMPARE(firmwareInfoText(image, language), expected);
}

// Each row sets the sibling files (.xxx content, .eep present or not), the running version and the
// two settings, and gives the expected answers of MUST_Flash_EEPROM and eepromWanted.
void TestFirmwareCatalogue::eepromRequirement_data() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("explicitMode");
    QTest::addColumn<bool>("flashEeprom");
    QTest::addColumn<bool>("must");
    QTest::addColumn<bool>("wanted");
    const QByteArray min200 = "[eeprom]\nMinFirmware=V02.00\n";
    const QByteArray min134 = "[eeprom]\nMinFirmware=V01.34\n";
    // A MinFirmware of V02.00 against 1.09: major 1 is below 2, so the EEPROM must be written and
    // is wanted.
    QTest::newRow("major smaller: below")
        << min200 << true << 1 << 9 << false << false << true << true;
    QTest::newRow("equal: not below")
        << min200 << true << 2 << 0 << false << false << false << false;
    // Against V01.34, 2.10 is not below even though its minor 10 is smaller than 34, because the
    // larger major decides first.
    QTest::newRow("major larger, minor smaller: not below")
        << min134 << true << 2 << 10 << false << false << false << false;
    QTest::newRow("minor smaller: below")
        << min134 << true << 1 << 20 << false << false << true << true;
    // A demand without a .eep beside the image gives false for both: there is nothing to write.
    QTest::newRow("demanded, no image")
        << min200 << false << 1 << 9 << false << false << false << false;
    // V2.0 lacks the two-digit fields, so the minimum is not read and nothing is demanded.
    QTest::newRow("malformed minimum") << QByteArray("[eeprom]\nMinFirmware=V2.0\n") << true << 1
                                       << 0 << false << false << false << false;
    QTest::newRow("no information file")
        << QByteArray() << true << 1 << 0 << false << false << false << false;
    // With both settings on, eepromWanted is true for any present image even though nothing
    // demands it; MUST stays false.
    QTest::newRow("expert with Flash_EEPROM writes any image")
        << QByteArray() << true << 1 << 40 << true << true << false << true;
    QTest::newRow("expert with Flash_EEPROM, no image")
        << min200 << false << 1 << 9 << true << true << false << false;
    // Flash_EEPROM without explicit mode changes nothing.
    QTest::newRow("Flash_EEPROM alone is not expert mode")
        << QByteArray() << true << 1 << 40 << false << true << false << false;
}

void TestFirmwareCatalogue::eepromRequirement() {
    QFETCH(QByteArray, info);
    QFETCH(bool, withImage);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, explicitMode);
    QFETCH(bool, flashEeprom);
    QFETCH(bool, must);
    QFETCH(bool, wanted);
    QTemporaryDir dir;
    // The release is always V02.00; only its siblings vary per row.
    const QString image = dir.filePath(QStringLiteral("QB5_V02.00.hex"));
    touch(image);
    if (!info.isNull())
        touch(dir.filePath(QStringLiteral("QB5_V02.00.xxx")), info);
    if (withImage)
        touch(dir.filePath(QStringLiteral("QB5_V02.00.eep")));
    // MUST depends only on the files and the running version; eepromWanted adds the two settings
    // on top of it.
    QCOMPARE(MUST_Flash_EEPROM(image, major, minor), must);
    QCOMPARE(eepromWanted(image, explicitMode, flashEeprom, major, minor), wanted);
}

// The running firmware is 1.34 in every row, as passed below.
void TestFirmwareCatalogue::updateDeviceRule_data() {
    QTest::addColumn<bool>("explicitMode");
    QTest::addColumn<bool>("linkOpen");
    QTest::addColumn<int>("device");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("enabled");
    const QStringList none;
    QTest::newRow("newer file") << false << true << int(TDeviceEnum::deQB5)
                                << QStringList{"QB5_V01.40.hex"} << true;
    QTest::newRow("nothing newer")
        << false << true << int(TDeviceEnum::deQB5) << QStringList{"QB5_V01.34.hex"} << false;
    // In explicit mode, Update Device is enabled with no file at all while the link is open.
    QTest::newRow("expert, link open") << true << true << int(TDeviceEnum::deQB5) << none << true;
    QTest::newRow("expert, link closed")
        << true << false << int(TDeviceEnum::deQB5) << none << false;
    // A QD5 gets no explicit-mode exception: without a newer file it stays disabled.
    QTest::newRow("expert QD5") << true << true << int(TDeviceEnum::deQD5) << none << false;
    QTest::newRow("expert QD5 with a newer file")
        << true << true << int(TDeviceEnum::deQD5) << QStringList{"QD5_V01.40.hex"} << true;
}

void TestFirmwareCatalogue::updateDeviceRule() {
    QFETCH(bool, explicitMode);
    QFETCH(bool, linkOpen);
    QFETCH(int, device);
    QFETCH(QStringList, files);
    QFETCH(bool, enabled);
    QCOMPARE(firmwareUpdateAllowed(explicitMode, linkOpen, TDeviceEnum(device), files, 1, 34),
             enabled);
}

// SettingsStore keeps no copy of the values: with the same store object, all three getters read
// false before Config.ini exists and true right after it is written.
void TestFirmwareCatalogue::settingsAreReadAtEveryUse() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    SettingsStore settings(path);
    QVERIFY(!Flash_Explicit(settings) && !Flash_EEPROM(settings) && !ShowFlashMonitor(settings));
    // Changed by hand while the program runs: seen at the next use.
    QTest::qWait(20);
    touch(path, "[Application]\nFlash_Explicit=TRUE\nFlash_EEPROM=TRUE\nFlash_ShowMonitor=TRUE\n");
    QVERIFY(Flash_Explicit(settings) && Flash_EEPROM(settings) && ShowFlashMonitor(settings));
}

// parseDfuVersion accepts a trailing newline, fills a missing third field with 0 and gives an
// empty result when no version is found.
void TestFirmwareCatalogue::toolVersionAndCommandLines() {
    QCOMPARE(parseDfuVersion(QStringLiteral("dfu-programmer 0.7.2\n")), (QList<int>{0, 7, 2}));
    QCOMPARE(parseDfuVersion(QStringLiteral("dfu-programmer 1.0")), (QList<int>{1, 0, 0}));
    QVERIFY(!parseDfuVersion(QStringLiteral("command not found")));
    QCOMPARE(ControllerTargetNames(TController::atxmega128A3U), QStringLiteral("atxmega128A3U"));
    QCOMPARE(ControllerTargetNames(TController::nocontroller), QStringLiteral("none"));
    // The target name comes first and flash second; the image path is the last argument and stays
    // one argument even though it contains a space.
    QCOMPARE(dfuFlashArguments(QStringLiteral("atxmega64A3U"), QStringLiteral("/f/a b.hex")),
             (QStringList{"atxmega64A3U", "flash", "--force", "--suppress-bootloader-mem",
                          "--suppress-validation", "/f/a b.hex"}));
    // commandLineText leaves plain arguments bare and wraps an argument containing a space, a
    // quote or a semicolon in double quotes, escaping its inner quotes with backslashes.
    QCOMPARE(commandLineText(QStringLiteral("/f/dfu-programmer"),
                             {QStringLiteral("launch"), QStringLiteral("/f/a \"b\";c.hex")}),
             QStringLiteral("/f/dfu-programmer launch \"/f/a \\\"b\\\";c.hex\""));
}

void TestFirmwareCatalogue::runnerSplitsOutputIntoLines() {
    DfuRunner runner;
    QStringList lines;
    // A piece starts a new entry when flagged or when nothing is stored yet; otherwise it
    // continues the last line.
    runner.onRead = [&](const QString& piece, bool newLine) {
        if (newLine || lines.isEmpty())
            lines << piece;
        else
            lines.last() += piece;
    };
    // The script writes half a progress bar to stdout, pauses, and finishes it on stderr, then
    // exits 3. The runner merges both streams: the tab becomes one space, \r\n ends a line once,
    // [>>> continues as [>>>>>] across the pause and the change of stream, x\b removes the x, \n\n
    // yields an empty line, and a lone \r also ends a line.
    runner.run(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("printf 'Erasing\\tflash...  Success\\r\\n[>>>'; sleep 0.2; "
                               "printf '>>]x\\b  Success\\n\\nDone\\rAgain\\n' >&2; exit 3")});
    // wait returns the exit status, 3, within its 10 s limit.
    QCOMPARE(runner.wait(10000), 3);
    QCOMPARE(lines,
             (QStringList{"Erasing flash...  Success", "[>>>>>]  Success", "", "Done", "Again"}));
    QVERIFY(runner.idle());
    // A program that cannot be started is reported by throwing std::runtime_error, not by a
    // status.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             runner.run(QStringLiteral("/nonexistent/dfu-programmer"), {}));
}

// Rows give the tool's version, the flash run's last line, the EEPROM run's exit status and
// whether an abort is tried, and expect the success flag and the commands the tool logged.
void TestFirmwareCatalogue::procedureOutcome_data() {
    QTest::addColumn<QString>("version");   // what the tool says it is
    QTest::addColumn<QString>("flashSays"); // the flash run's last line
    QTest::addColumn<int>("eepromStatus");  // -1: no EEPROM image
    QTest::addColumn<bool>("abortInFlash");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("runs");
    const QString good = QStringLiteral("[>>>>>>>>>>]  Success");
    QTest::newRow("flash and EEPROM succeed")
        << "0.7.2" << good << 0 << false << true << QStringList{"flash", "eeprom", "launch"};
    // A failed write is the last run: the device stays in its bootloader.
    QTest::newRow("EEPROM run exits 6")
        << "0.7.2" << good << 6 << false << false << QStringList{"flash", "eeprom"};
    // Exit 0 alone is not success: without Success in the last line the flash counts as failed,
    // and no EEPROM run follows.
    QTest::newRow("flash exits 0 without Success")
        << "0.7.2"
        << "Programming 0x1A00 bytes..." << 0 << false << false << QStringList{"flash"};
    // Abort is refused once the tool writes: the update is carried through.
    QTest::newRow("abort in the flash step refused, EEPROM image present")
        << "0.7.2" << good << 0 << true << true << QStringList{"flash", "eeprom", "launch"};
    // A tool reporting 0.7.1 is refused before any run, while 0.7.2 is accepted.
    QTest::newRow("tool 0.7.1 refused") << "0.7.1" << good << 0 << false << false << QStringList{};
}

void TestFirmwareCatalogue::procedureOutcome() {
    QFETCH(QString, version);
    QFETCH(QString, flashSays);
    QFETCH(int, eepromStatus);
    QFETCH(bool, abortInFlash);
    QFETCH(bool, success);
    QFETCH(QStringList, runs);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("runs"));
    const QString tool = dir.filePath(QStringLiteral("dfu-programmer"));
    // Speaks on standard error as the real tool does; notes each command.
    touch(tool,
          QStringLiteral("#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "--version) echo 'dfu-programmer %1' >&2; exit 0 ;;\n"
                         "--targets) echo 'atxmega64a3u atxmega128a3u' >&2; exit 0 ;;\n"
                         "esac\n"
                         "case \"$*\" in\n"
                         "*--eeprom*) echo eeprom >>'%2'; echo '[>>>]  Success' >&2; exit %3 ;;\n"
                         "*' flash '*) echo flash >>'%2'; echo '%4' >&2; exit 0 ;;\n"
                         "esac\n"
                         "echo \"$2\" >>'%2'\n")
              .arg(version, log)
              .arg(std::max(eepromStatus, 0))
              .arg(flashSays)
              .toUtf8());
    // The runner can start the script only with the owner's execute permission.
    QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FlashJob job;
    job.controller = TController::atxmega128A3U;
    job.flashImage = dir.filePath(QStringLiteral("QB5_V01.34.hex"));
    touch(job.flashImage);
    // A negative status means the job carries no EEPROM image.
    if (eepromStatus >= 0) {
        job.eepromImage = dir.filePath(QStringLiteral("QB5_V01.34.eep"));
        touch(job.eepromImage);
    }
    job.program = tool;
    job.inBootloader = true;

    // Calls abort when the procedure logs "Writing ROM." and records a refusal, that is, abort
    // returning false.
    struct AbortingView : FlashView {
        FlashProcedure* procedure = nullptr;
        bool refused = false;
        void logLineAdded(const QString& line) override {
            if (procedure && line == QLatin1String("Writing ROM."))
                refused = !procedure->abort();
        }
    } view;
    FlashProcedure procedure(&view);
    // Only the abort rows link the view to the procedure, so the other rows never call abort.
    if (abortInFlash)
        view.procedure = &procedure;
    // Zero pauses keep the procedure from waiting between steps.
    procedure.afterFlashPauseMs = 0;
    procedure.beforeLaunchPauseMs = 0;
    const FlashResult r = procedure.run(job);
    // Waits for the last run to end; a refused tool starts no run, so a negative wait is accepted
    // in that case.
    QVERIFY(procedure.runner().wait(10000) >= 0 || runs.isEmpty());

    const QString said = procedure.log().join(QLatin1Char('\n'));
    QVERIFY2(r.success == success, qPrintable(said));
    // A refused abort is not counted, so no row ends aborted.
    QVERIFY(!r.aborted);
    QCOMPARE(view.refused, abortInFlash);
    // The device is left in its bootloader only when a run started and the job failed; an error
    // text exists only when no run started, as with the refused tool.
    QCOMPARE(r.leftInBootloader, !runs.isEmpty() && !success);
    QCOMPARE(r.started, !runs.isEmpty());
    QCOMPARE(r.error.isEmpty(), !runs.isEmpty());
    // When the tool logged nothing the file does not exist, which compares as an empty list.
    QFile f(log);
    const QStringList got =
        f.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            : QStringList{};
    QCOMPARE(got, runs);
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestFirmwareCatalogue)
#include "tst_firmware_catalogue.moc"
