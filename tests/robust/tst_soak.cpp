// A receiver plugged in and pulled out again and again, through the whole
// main window: udev event, port lookup, identification, the receiver page
// and its list read. Every cycle must reach the page with the full list and
// fall back to the no-device page, and memory must stay flat. Runs under
// umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "TtyRange.h"
#include "WatchingForm.h"
#include "core/ErrorReport.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QPixmapCache>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <deque>
#include <malloc.h>
#include <memory>

namespace {
// Every plug takes a new tty name (the bed never hands one out twice), so the
// soak needs one per cycle: its names lie far above every other test's.
constexpr int kFirstTtyBase = 100000;
constexpr int kTtyRangeWidth = 100000;
constexpr int kEntries = 40;
constexpr int kStepMs = 15000;

constexpr int kDefaultCycles = 200;

// What the heap may gain a cycle, measured from cycle 20 over at least
// kJudgeGrowthCycles cycles. About 550 bytes a cycle stay, nearly all of them
// the test bed's (umockdev holds on to removed devices and the sources of
// their ioctl sockets, and a tty name is never handed out twice; valgrind's
// massif finds nothing the program keeps). A main window whose button paints
// each left a key in Qt's pixmap cache grew by 1.4 to 2.2 KB a cycle.
constexpr qint64 kGrowthPerCycle = 1024;
constexpr int kJudgeGrowthCycles = 100;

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

// The last lines of the program's discovery, timing and wire logs, kept
// quiet until a cycle fails and they tell what went on.
class LogTail {
public:
    LogTail() {
        self_ = this;
        QLoggingCategory::setFilterRules(
            QStringLiteral("qv.discovery.debug=true\nqv.wire.debug=true\nqv.timing.debug=true"));
        previous_ = qInstallMessageHandler(handler);
    }
    ~LogTail() {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        self_ = nullptr;
    }
    QString text() {
        QMutexLocker locker(&lock_);
        QString out = QStringLiteral("\n-- last lines of the discovery log:");
        for (const QString& line : discovery_)
            out += QStringLiteral("\n") + line;
        out += QStringLiteral("\n-- last lines of the wire log:");
        for (const QString& line : wire_)
            out += QStringLiteral("\n") + line;
        return out;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const QByteArray category = context.category;
        if (self_ && category.startsWith("qv.") && type == QtDebugMsg) {
            QMutexLocker locker(&self_->lock_);
            auto& lines = category == "qv.wire" ? self_->wire_ : self_->discovery_;
            lines.push_back(QString::fromLatin1(category) + QLatin1Char(' ') + message);
            if (lines.size() > 30)
                lines.pop_front();
            return;
        }
        if (self_ && self_->previous_)
            self_->previous_(type, context, message);
    }

    static inline LogTail* self_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QMutex lock_;
    std::deque<QString> discovery_, wire_;
};

// What the window shows, for a failure message.
QString windowState(TMainform& form) {
    const QWidget* page = form.DevicePages->currentWidget();
    const QString pageName = page == form.PageQB5        ? QStringLiteral("receiver")
                             : page == form.PageNoDevice ? QStringLiteral("no device")
                                                         : QStringLiteral("another");
    QStringList ports;
    for (int i = 0; i < form.portList->count(); ++i)
        ports << form.portList->itemText(i);
    static const char* const states[] = {"not connected", "identified", "reconnecting",
                                         "unrecognised"};
    QString text =
        QStringLiteral("\n-- the window: %1 page, %2 list entries; port %3 %4; link "
                       "%5, version label \"%6\"; port list [%7], selected \"%8\"")
            .arg(pageName)
            .arg(form.SubscriberList.size())
            .arg(form.ComPort.Port(),
                 form.ComPort.Connected() ? QStringLiteral("open") : QStringLiteral("closed"),
                 QLatin1String(states[int(form.Connection.lastState())]), form.VersionLabel->text(),
                 ports.join(QStringLiteral(", ")), form.portList->currentText());
    if (page == form.PageNoDevice)
        text += QStringLiteral("; it says: ") + form.noDeviceText->toPlainText();
    return text;
}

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
    const TtyRange ttys(QStringLiteral("tst_soak"), kFirstTtyBase, 2, kTtyRangeWidth);
    QVERIFY2(ttys.base() >= 0, "two other runs of this test hold its port names");

    const int cycles = qEnvironmentVariableIsSet("QV_SOAK_CYCLES")
                           ? qEnvironmentVariableIntValue("QV_SOAK_CYCLES")
                           : kDefaultCycles;
    QVERIFY2(cycles <= ttys.width(),
             qPrintable(QStringLiteral("at most %1 cycles, one tty name each").arg(ttys.width())));
    LogTail logs;
    QStringList reported, questions;
    setErrorReporter([&](const QString& text) { reported << text; });
    setDialogAnswerer([&](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
        questions << msg;
        return QMessageBox::No;
    });

    PlugBed bed;
    QVERIFY2(bed.valid(), qPrintable(bed.error()));
    bed.setTtyBase(ttys.base());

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

        // A failure message is cut short; what the window shows and the logs
        // go to the output before it.
        const auto failed = [&](const QString& what) {
            qWarning().noquote() << windowState(form) + logs.text();
            return QStringLiteral("cycle %1 (%2): %3").arg(cycle).arg(bed.ttyName(handle), what);
        };
        if (!QTest::qWaitFor(
                [&] {
                    return form.DevicePages->currentWidget() == form.PageQB5 &&
                           form.SubscriberList.size() == kEntries;
                },
                kStepMs))
            QFAIL(qPrintable(failed(QStringLiteral("the receiver was never shown with its list"))));
        QCOMPARE(form.SubscriberList.last().Name,
                 QByteArray("Zimmer ") + QByteArray::number(kEntries - 1));

        server.hangUp();
        bed.unplug(handle);
        if (!QTest::qWaitFor(
                [&] {
                    return form.DevicePages->currentWidget() == form.PageNoDevice &&
                           !form.ComPort.Connected();
                },
                kStepMs))
            QFAIL(qPrintable(failed(QStringLiteral("still connected after the removal"))));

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
    const qint64 growthPerCycle =
        cycles > 20 ? (qint64(heapEnd) - qint64(heapAt20)) / (cycles - 20) : 0;
    qInfo("%d cycles; resident size %ld KiB after cycle 20, %ld KiB at the end, peak %ld KiB; "
          "heap in use %zu KiB after cycle 20, %zu KiB at the end, %lld bytes a cycle",
          cycles, rssAt20, rssEnd, rssPeak, heapAt20 / 1024, heapEnd / 1024, growthPerCycle);
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
    QVERIFY2(questions.isEmpty(), qPrintable(questions.join('\n')));
    setErrorReporter({});
    setDialogAnswerer(nullptr);
    if (rssAt20 < 0)
        return; // too few cycles to judge
    if (cycles - 20 >= kJudgeGrowthCycles)
        QVERIFY2(growthPerCycle <= kGrowthPerCycle,
                 qPrintable(QStringLiteral("the heap grew by %1 bytes a cycle after cycle 20")
                                .arg(growthPerCycle)));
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
