// The contract with the real dfu-programmer, its successful paths: the tool
// the build bundles, run with the configurator's own argument vectors and
// target names, flashes the simulator's DFU bootloader in a umockdev testbed
// (found through udev, sysfs and its /dev/bus/usb node as on a machine):
// images close to the flash size, EEPROM images, launch, read back; and what
// the tool does with an image that does not fit or a memory not blank.
#include "DfuBootloader.h"
#include "MakerImage.h"
#include "PlugBed.h"
#include "firmware/DfuTool.h"
#include "firmware/HexImage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
    int status = -1;
    QString err;    // what the tool says (standard error)
    QByteArray out; // standard output
};

Run runTool(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("QV_REAL_DFU"), args);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    r.out = p.readAllStandardOutput();
    return r;
}

QString context(const Run& r) {
    return QStringLiteral("status %1: %2").arg(r.status).arg(r.err);
}

// The bootloader's endpoint 0 as the bed's usbfs node serves it.
std::shared_ptr<UsbFunction> dfuFunction(DfuBootloader* b) {
    auto usb = std::make_shared<UsbFunction>();
    usb->descriptors = b->descriptors();
    usb->interfaceType = QStringLiteral("254/1/0");
    usb->control = [b](const uint8_t setup[8], const QByteArray& data) {
        return b->control(setup, data);
    };
    usb->released = [b] { b->interfaceReleased(); };
    return usb;
}

// One controller's bootloader on the testbed's bus.
struct Bench {
    PlugBed bed;
    std::shared_ptr<DfuBootloader> boot;
    int handle = -1;

    explicit Bench(TController controller) {
        const DfuLayout* layout = dfuLayout(controller);
        if (!layout || !bed.valid())
            return;
        boot = std::make_shared<DfuBootloader>(*layout);
        PlugSpec spec;
        spec.vid = 0x03EB;
        spec.pid = layout->pid;
        spec.withTty = false;
        spec.usb = dfuFunction(boot.get());
        handle = bed.addUsb(spec);
    }
};

bool writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

const QList<TController> kFlashable{TController::atxmega32A4U, TController::atxmega64A4U,
                                    TController::atxmega64A3U, TController::atxmega128A3U,
                                    TController::atxmega128A1U};
} // namespace

class TestDfuToolFlash : public QObject {
    Q_OBJECT
private slots:
    void init();
    void flashEepromLaunch_data();
    void flashEepromLaunch();
    void readBack();
    void memoryNotBlank();
    void imageThatDoesNotFit_data();
    void imageThatDoesNotFit();
    void wrongTargetFindsNoDevice();
    void addressedBootloader_data();
    void addressedBootloader();
    void hexCheckAgreesWithTheTool_data();
    void hexCheckAgreesWithTheTool();
};

void TestDfuToolFlash::init() {
    const QString tool = qEnvironmentVariable("QV_REAL_DFU");
    if (tool.isEmpty() || !QFileInfo(tool).isExecutable())
        QSKIP("no dfu-programmer built from Debian's source package here (scripts/deps builds "
              "it into the cache, the next configure copies it)");
}

void TestDfuToolFlash::flashEepromLaunch_data() {
    QTest::addColumn<int>("controller");
    QTest::addColumn<int>("size"); // of the image; negative: that much below the flash size
    for (const TController c : kFlashable) {
        const QByteArray name = ControllerTargetNames(c).toLatin1();
        QTest::newRow(name + ", close to the flash size") << int(c) << -0x100;
    }
    QTest::newRow("atxmega128A3U, a small image") << int(TController::atxmega128A3U) << 0x1A37;
    QTest::newRow("atxmega128A3U, exactly the application section")
        << int(TController::atxmega128A3U) << 0;
}

// The configurator's three runs, as the procedure makes them: the flash
// holds the file's bytes, the EEPROM the EEPROM file's, and the launch
// starts the application.
void TestDfuToolFlash::flashEepromLaunch() {
    QFETCH(int, controller);
    QFETCH(int, size);
    const auto c = TController(controller);
    Bench bench(c);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    const DfuLayout& layout = bench.boot->layout();
    const int length = size > 0 ? size : int(layout.flashSize) + size;
    const QByteArray image = makerImage(QStringLiteral("QB5_V01.40"), length, uint32_t(length));
    const QByteArray eeprom = makerImage(QString(), int(layout.eepromSize) - 48, 3);
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QB5_V01.40.hex"));
    const QString eep = dir.filePath(QStringLiteral("QB5_V01.40.eep"));
    QVERIFY(writeFile(hex, intelHex(image)));
    QVERIFY(writeFile(eep, intelHex(eeprom)));
    const QString target = ControllerTargetNames(c);

    Run r = runTool(dfuFlashArguments(target, hex));
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    // Whole flash pages are written, the last one filled up with 0xFF.
    const int pages = (length + int(layout.flashPage) - 1) / int(layout.flashPage);
    QVERIFY2(r.err.contains(QStringLiteral("Programming 0x%1 bytes...")
                                .arg(QString::number(pages * int(layout.flashPage), 16).toUpper())),
             qPrintable(context(r)));
    QVERIFY2(r.err.trimmed().split(QLatin1Char('\n')).contains(QStringLiteral("Success")) ||
                 r.err.contains(QLatin1String("]  Success")),
             qPrintable(context(r)));
    QCOMPARE(bench.boot->flashImage().size(), image.size());
    QVERIFY(bench.boot->flashImage() == image);
    QVERIFY(bench.boot->eepromImage().isEmpty());

    r = runTool(dfuEepromArguments(target, eep));
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QVERIFY(bench.boot->eepromImage() == eeprom);
    QVERIFY(bench.boot->flashImage() == image); // the EEPROM run leaves the flash alone

    QVERIFY(!bench.boot->takeLaunch());
    r = runTool(dfuLaunchArguments(target));
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QVERIFY(bench.boot->takeLaunch());
    QCOMPARE(bench.boot->firmwareVersion(), std::make_optional(std::make_pair(1, 40)));
    const DfuBootloader::Written written = bench.boot->takeWritten();
    QVERIFY(written.flash && written.eeprom);
}

// The tool's own validation and its dump read what was written, across the
// 64 KB pages.
void TestDfuToolFlash::readBack() {
    Bench bench(TController::atxmega128A3U);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    const QByteArray image = makerImage(QStringLiteral("QB5_V01.41"), 0x18765, 9);
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QB5_V01.41.hex"));
    QVERIFY(writeFile(hex, intelHex(image)));
    // Without --suppress-validation the tool reads the flash back and compares.
    Run r = runTool({"atxmega128A3U", "flash", "--force", "--suppress-bootloader-mem", hex});
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QVERIFY2(r.err.contains(QLatin1String("Validating...  Success")), qPrintable(context(r)));
    // The dump ends with the last page that is not blank.
    r = runTool({"atxmega128A3U", "read", "--bin"});
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QCOMPARE(r.out.size(), 0x18800);
    QVERIFY(r.out.left(image.size()) == image);
    QVERIFY(r.out.mid(image.size()) == QByteArray(0x18800 - image.size(), char(0xFF)));
}

// Without --force the tool checks that the memory is blank first: a device
// that holds firmware is refused until it is erased.
void TestDfuToolFlash::memoryNotBlank() {
    Bench bench(TController::atxmega64A3U);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    bench.boot->preload(makerImage(QStringLiteral("QA5_V01.20"), 0x3000));
    const QByteArray image = makerImage(QStringLiteral("QA5_V01.40"), 0x2000, 5);
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QA5_V01.40.hex"));
    QVERIFY(writeFile(hex, intelHex(image)));
    Run r = runTool({"atxmega64A3U", "flash", "--suppress-validation", hex});
    QVERIFY(r.status != 0);
    QVERIFY2(r.err.contains(QLatin1String("The target memory for the program is not blank.")),
             qPrintable(context(r)));
    QVERIFY(bench.boot->firmwareVersion() == std::make_optional(std::make_pair(1, 20)));
    QVERIFY(runTool({"atxmega64A3U", "erase", "--force"}).status == 0);
    QVERIFY(bench.boot->flashImage().isEmpty());
    r = runTool({"atxmega64A3U", "flash", "--suppress-validation", hex});
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QVERIFY(bench.boot->flashImage() == image);
}

void TestDfuToolFlash::imageThatDoesNotFit_data() {
    QTest::addColumn<int>("extra"); // bytes past the application section
    QTest::addColumn<bool>("pastTheMemory");
    QTest::newRow("into the bootloader section") << 0x100 << false;
    QTest::newRow("past the bootloader section") << 0x2100 << true;
}

// With the configurator's flash arguments (--suppress-bootloader-mem) the
// tool does not refuse an image too big for the application section: it
// drops what lies in the bootloader section silently and what lies past the
// memory with a warning, writes the rest and ends with status 0. Whoever
// runs it must check the image's size first. Without the option it refuses.
void TestDfuToolFlash::imageThatDoesNotFit() {
    QFETCH(int, extra);
    QFETCH(bool, pastTheMemory);
    Bench bench(TController::atxmega128A3U);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    const QByteArray image = makerImage(QStringLiteral("QB5_V01.40"), 0x20000 + extra, 4);
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QB5_V01.40.hex"));
    QVERIFY(writeFile(hex, intelHex(image)));
    Run r = runTool(dfuFlashArguments(QStringLiteral("atxmega128A3U"), hex));
    QVERIFY2(r.status == 0, qPrintable(context(r)));
    QCOMPARE(r.err.contains(QLatin1String("bytes are outside target memory")), pastTheMemory);
    QVERIFY(bench.boot->flashImage() == image.left(0x20000));
    // The bootloader section is untouched.
    r = runTool({"atxmega128A3U", "flash", "--force", "--suppress-validation", hex});
    QCOMPARE(r.status, 4);
    QVERIFY2(r.err.contains(QLatin1String("Bootloader and code overlap.")), qPrintable(context(r)));
}

// The bootloader of one controller is not found under another's target.
void TestDfuToolFlash::wrongTargetFindsNoDevice() {
    Bench bench(TController::atxmega128A3U);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    const Run r = runTool(dfuLaunchArguments(QStringLiteral("atxmega64A3U")));
    QCOMPARE(r.status, 3);
    QCOMPARE(r.err, QStringLiteral("dfu-programmer: no device present.\n"));
    QVERIFY(!bench.boot->takeLaunch());
}

void TestDfuToolFlash::addressedBootloader_data() {
    QTest::addColumn<int>("which"); // the bootloader addressed; -1: an address where none is
    QTest::newRow("the one on the hub") << 1;
    QTest::newRow("the one on the root hub") << 0;
    QTest::newRow("no bootloader at that address") << -1;
}

// Two bootloaders of one identity, one of them on a hub: the tool addressed
// by bus,address flashes that one and leaves the other alone; an address
// where there is none finds no device.
void TestDfuToolFlash::addressedBootloader() {
    QFETCH(int, which);
    const DfuLayout* layout = dfuLayout(TController::atxmega128A3U);
    QVERIFY(layout);
    PlugBed bed;
    const int hub = bed.plugHub(4);
    QVERIFY2(hub > 0, qPrintable(bed.error()));
    std::shared_ptr<DfuBootloader> boots[2];
    int handles[2];
    for (int i = 0; i < 2; ++i) {
        boots[i] = std::make_shared<DfuBootloader>(*layout);
        PlugSpec spec;
        spec.vid = 0x03EB;
        spec.pid = layout->pid;
        spec.withTty = false;
        spec.usb = dfuFunction(boots[i].get());
        spec.place = i == 0 ? QString() : QStringLiteral("1-%1.2").arg(hub);
        handles[i] = bed.addUsb(spec);
        QVERIFY2(handles[i] >= 0, qPrintable(bed.error()));
    }
    QCOMPARE(bed.usbPlace(handles[1]), QStringLiteral("1-%1.2").arg(hub));
    QVERIFY(bed.busAddress(handles[0]) != bed.busAddress(handles[1]));
    const QByteArray image = makerImage(QStringLiteral("QB5_V01.40"), 0x2345, 7);
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QB5_V01.40.hex"));
    QVERIFY(writeFile(hex, intelHex(image)));
    const QString address = which >= 0 ? bed.busAddress(handles[which]) : QStringLiteral("1,99");
    const Run r = runTool(dfuFlashArguments(QStringLiteral("atxmega128A3U:") + address, hex));
    if (which < 0) {
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QStringLiteral("dfu-programmer: no device present.\n"));
    } else {
        QVERIFY2(r.status == 0, qPrintable(context(r)));
    }
    for (int i = 0; i < 2; ++i)
        QVERIFY2(boots[i]->flashImage() == (i == which ? image : QByteArray()),
                 qPrintable(QStringLiteral("bootloader %1").arg(i)));
}

// What the tool refuses after "*U" the configurator's check refuses before
// it, or the receiver would be left in its bootloader; what the check takes
// the tool takes. The one difference on purpose: the tool stops reading at
// the end record and drops what follows without a word, which the check
// refuses, as the device would get less than the file holds.
void TestDfuToolFlash::hexCheckAgreesWithTheTool_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("stricter"); // the check refuses what the tool takes
    QTest::newRow("one data record") << QByteArray(":0100000055AA\n:00000001FF\n") << false;
    QTest::newRow("end record only") << QByteArray(":00000001FF\n") << false;
    QTest::newRow("end record, then data") << QByteArray(":00000001FF\n:0100000055AA\n") << false;
    QTest::newRow("data, end, data dropped by the tool")
        << QByteArray(":0100000055AA\n:00000001FF\n:0100010055A9\n") << true;
    QTest::newRow("line ends CR LF, blank lines after the end")
        << QByteArray(":0100000055AA\r\n:00000001FF\r\n\r\n\n") << false;
    QTest::newRow("lower-case digits") << QByteArray(":0400100001020304e2\n:00000001ff\n") << false;
    QTest::newRow("no end record") << QByteArray(":0100000055AA\n") << false;
    QTest::newRow("bad checksum") << QByteArray(":0100000055AB\n:00000001FF\n") << false;
    QTest::newRow("start address only")
        << QByteArray(":0400000500000000F7\n:00000001FF\n") << false;
    QTest::newRow("extended linear address, then data")
        << QByteArray(":020000040001F9\n:0100000055AA\n:00000001FF\n") << false;
}

void TestDfuToolFlash::hexCheckAgreesWithTheTool() {
    QFETCH(QByteArray, text);
    QFETCH(bool, stricter);
    Bench bench(TController::atxmega128A3U);
    QVERIFY2(bench.handle >= 0, qPrintable(bench.bed.error()));
    QTemporaryDir dir;
    const QString hex = dir.filePath(QStringLiteral("QB5_V01.40.hex"));
    QVERIFY(writeFile(hex, text));
    const Run r = runTool(dfuFlashArguments(QStringLiteral("atxmega128A3U"), hex));
    const bool toolTook = r.status == 0 && r.err.contains(QLatin1String("Success"));
    const HexExtent checked = hexExtent(text);
    const QString said =
        QStringLiteral("check: %1 %2; tool: %3").arg(checked.ok).arg(checked.error, context(r));
    if (stricter)
        QVERIFY2(toolTook && !checked.ok, qPrintable(said));
    else
        QVERIFY2(checked.ok == toolTook, qPrintable(said));
}

QTEST_GUILESS_MAIN(TestDfuToolFlash)
#include "tst_dfu_tool_flash.moc"
