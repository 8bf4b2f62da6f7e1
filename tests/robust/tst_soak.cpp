// A receiver plugged in and pulled out again and again, through the whole
// main window: udev event, port lookup, identification, the receiver page
// and its list read. Every cycle must reach the page with the full list and
// fall back to the no-device page, and memory must stay flat. Runs under
// umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "WatchingForm.h"
#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "core/ErrorReport.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QPixmapCache>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <malloc.h>
#include <memory>

namespace {
constexpr int kFirstTtyBase = 400; // this test's own port names
constexpr int kEntries = 40;
constexpr int kStepMs = 15000;

constexpr int kDefaultCycles = 200;

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
// The sanitizer's resident size also holds its own bookkeeping (freed memory
// in quarantine, allocation stacks), which grows for a while whatever the
// program does; its count of live allocations is the program's heap exactly.
constexpr bool kJudgeResident = false;
size_t heapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
constexpr bool kJudgeResident = true;
size_t heapInUse() {
    return mallinfo2().uordblks;
}
#endif

long residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}
} // namespace

class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void plugAndUnplugAReceiverManyTimes();
};

void TestSoak::plugAndUnplugAReceiverManyTimes() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    QLockFile claim(QDir::temp().filePath(QStringLiteral("qvmobil-tst_soak.lock")));
    claim.setStaleLockTime(0);
    QVERIFY2(claim.tryLock(60000), "another run of this test holds its port names");

    const int cycles = qEnvironmentVariableIsSet("QV_SOAK_CYCLES")
                           ? qEnvironmentVariableIntValue("QV_SOAK_CYCLES")
                           : kDefaultCycles;
    QStringList reported, questions;
    setErrorReporter([&](const QString& text) { reported << text; });
    setDialogAnswerer([&](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
        questions << msg;
        return QMessageBox::No;
    });

    PlugBed bed;
    QVERIFY2(bed.valid(), qPrintable(bed.error()));
    bed.setTtyBase(kFirstTtyBase);

    QTemporaryDir dir;
    const auto formOwner = makeWatchingForm(dir);
    TMainform& form = *formOwner;

    QList<SimListEntry> list;
    for (int i = 0; i < kEntries; ++i)
        list << SimListEntry::make(QStringLiteral("0123456789:ABCD:EF%1:%2")
                                       .arg(i / 256, 2, 16, QLatin1Char('0'))
                                       .arg(i % 256, 2, 16, QLatin1Char('0')),
                                   QStringLiteral("Zimmer %1").arg(i));

    long rssAt20 = -1, rssPeak = 0;
    size_t heapAt20 = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SimEngine engine(SimDevice::forModel(TDeviceEnum::deQB5));
        engine.keepHistory = false;
        engine.state().list = list;
        PtyServer server(std::move(engine));
        PlugSpec spec;
        spec.serial = QStringLiteral("QB5-SOAK-%1").arg(cycle);
        const int handle = bed.plug(spec);
        QVERIFY2(handle >= 0, qPrintable(bed.error()));
        server.serveFd(bed.masterFd(handle), false);

        QTRY_VERIFY2_WITH_TIMEOUT(form.DevicePages->currentWidget() == form.PageQB5 &&
                                      form.SubscriberList.size() == kEntries,
                                  qPrintable(QStringLiteral("cycle %1 never showed the receiver "
                                                            "with its list")
                                                 .arg(cycle)),
                                  kStepMs);
        QCOMPARE(form.SubscriberList.last().Name,
                 QByteArray("Zimmer ") + QByteArray::number(kEntries - 1));

        server.hangUp();
        bed.unplug(handle);
        QTRY_VERIFY2_WITH_TIMEOUT(
            form.DevicePages->currentWidget() == form.PageNoDevice && !form.ComPort.Connected(),
            qPrintable(QStringLiteral("cycle %1: still connected").arg(cycle)), kStepMs);

        // Qt's pixmap cache keeps what it drew for reuse up to its limit (10 MB
        // by default) and fills over the first couple of hundred cycles here;
        // emptied, what is left to grow is what the program itself keeps.
        QPixmapCache::clear();
        const long rss = residentKiB();
        rssPeak = std::max(rssPeak, rss);
        if (cycle == 20) {
            rssAt20 = rss;
            heapAt20 = heapInUse();
        }
    }
    const long rssEnd = residentKiB();
    const size_t heapEnd = heapInUse();
    qInfo("%d cycles; resident size %ld KiB after cycle 20, %ld KiB at the end, peak %ld KiB; "
          "heap in use %zu KiB after cycle 20, %zu KiB at the end",
          cycles, rssAt20, rssEnd, rssPeak, heapAt20 / 1024, heapEnd / 1024);
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join('\n')));
    setErrorReporter({});
    setDialogAnswerer(nullptr);
    if (rssAt20 < 0)
        return; // too few cycles to judge
    if (kJudgeResident)
        QVERIFY2(
            rssEnd <= rssAt20 + rssAt20 / 10,
            qPrintable(QStringLiteral("resident size grew from %1 KiB after cycle 20 to %2 KiB")
                           .arg(rssAt20)
                           .arg(rssEnd)));
    else
        QVERIFY2(heapEnd <= heapAt20 + heapAt20 / 10,
                 qPrintable(QStringLiteral("heap in use grew from %1 KiB after cycle 20 to %2 KiB")
                                .arg(heapAt20 / 1024)
                                .arg(heapEnd / 1024)));
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
