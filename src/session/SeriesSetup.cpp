#include "session/SeriesSetup.h"

#include "core/ErrorReport.h"
#include "core/Timing.h"
#include "core/Translate.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareUpdate.h"
#include "session/DeviceSession.h"
#include "session/SeriesReport.h"
#include "settings/Folders.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace {
QString firmwareText(int major, int minor) {
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

QString pulledReason() {
    return Tr("The receiver was unplugged, or its connection broke off, while it was being set "
              "up.");
}
} // namespace

struct SeriesSetup::Impl {
    SeriesSetup* q;
    DeviceSession& session;
    SeriesPlan plan;
    SeriesState state = SeriesState::Idle;
    QList<SeriesRecord> records;
    SeriesReportHeader header;
    QString csvPath;
    QString saveError;
    // Receivers worked on, and what each was given, to know one plugged again.
    struct Seen {
        AttachedUnit unit;
        bool written = false;
    };
    QList<Seen> seen;
    // The unit on the port was handled already and has not been pulled yet.
    bool handledAttached = false;
    AttachedUnit lastUnit;
    bool pulled = false; // the device went while it was being worked on
    bool queued = false;
    bool stopAsked = false;
    // The receiver leaves for its bootloader and comes back: no arrival or
    // removal of the series.
    bool updating = false;
    QList<QMetaObject::Connection> connections;

    Impl(SeriesSetup* owner, DeviceSession& s) : q(owner), session(s) {}

    void setState(SeriesState s) {
        if (state == s)
            return;
        state = s;
        emit q->stateChanged(s);
    }

    bool running() const {
        return state == SeriesState::WaitingForReceiver || state == SeriesState::Working ||
               state == SeriesState::WaitingForRemoval;
    }

    int counted() const {
        int n = 0;
        for (const SeriesRecord& r : records)
            n += r.outcome == SeriesOutcome::Done || r.outcome == SeriesOutcome::Failed;
        return n;
    }

    // A report that can't be written is said once per reason; the series goes on.
    void save() {
        const QString why = writeSeriesCsv(csvPath, header, records);
        if (why.isEmpty()) {
            emit q->recordsSaved(csvPath);
        } else if (why != saveError) {
            saveError = why;
            reportError(why);
        }
    }

    // An identification: handled once the signal has returned, so the
    // discovery's own sequence has ended before the port is used.
    void identified(TDeviceEnum device) {
        if (updating || !running() || state == SeriesState::Working ||
            device == TDeviceEnum::deNone)
            return;
        if (handledAttached && session.attachedUnit().sameAs(lastUnit))
            return; // the same unit identified again, as after a reconnection
        if (queued)
            return;
        queued = true;
        QTimer::singleShot(0, q, [this] {
            queued = false;
            handleAttached();
        });
    }

    void gone() {
        if (updating)
            return;
        if (state == SeriesState::Working)
            pulled = true;
        handledAttached = false;
        if (state == SeriesState::WaitingForRemoval)
            setState(SeriesState::WaitingForReceiver);
    }

    bool sameAsBefore(const AttachedUnit& unit) const {
        for (const Seen& s : seen) {
            if (!s.unit.serial.isEmpty() && !unit.serial.isEmpty()) {
                if (s.unit.serial == unit.serial)
                    return true;
                continue;
            }
            // Without serial numbers: the port, and the list this series wrote.
            if (s.unit.port == unit.port && s.written &&
                compareCallerLists(plan.list, session.SubscriberList).outcome == ListCheck::Same)
                return true;
        }
        return false;
    }

    bool lost() const { return pulled || !session.ComPort.Connected(); }

    void handleAttached() {
        if (!running() || state == SeriesState::Working)
            return;
        const AttachedUnit unit = session.attachedUnit();
        if (unit.port.isEmpty() || unit.device == TDeviceEnum::deNone)
            return;
        if (handledAttached && unit.sameAs(lastUnit))
            return;
        handledAttached = true;
        lastUnit = unit;

        SeriesRecord r;
        r.number = int(records.size()) + 1;
        r.started = QDateTime::currentDateTime();
        r.port = unit.port;
        r.serial = unit.serial;
        r.device = unit.device;
        r.firmwareBefore = firmwareText(unit.major, unit.minor);
        if (unit.device != TDeviceEnum::deQB5) {
            r.outcome = SeriesOutcome::Ignored;
            r.reason = Tr("Not a receiver; left as it is.");
            r.ended = r.started;
            finishRecord(r);
            return;
        }
        pulled = false;
        records << r;
        const int index = int(records.size()) - 1;
        setState(SeriesState::Working);
        emit q->recordChanged(index);

        work(records[index], unit);
        SeriesRecord& done = records[index];
        done.ended = QDateTime::currentDateTime();
        // For measuring from outside: from the USB add event to here.
        timingMark(QStringLiteral("series-receiver %1").arg(done.number));
        emit q->recordChanged(index);
        save();
        afterReceiver();
    }

    // The chosen steps on one receiver; the record says how far it got.
    void work(SeriesRecord& r, const AttachedUnit& unit) {
        const auto fail = [&](const QString& why) {
            r.outcome = SeriesOutcome::Failed;
            r.reason = lost() ? pulledReason() : why;
        };
        const DeviceSession::ListRead read = session.GetCallerList();
        if (!read.read || lost())
            return fail(Tr("The receiver's list could not be read."));
        r.transmittersBefore = int(session.SubscriberList.size());
        if (read.copy.ok)
            r.backupFile = read.copy.path;

        if (sameAsBefore(unit) && !(plan.askSameAgain && plan.askSameAgain(unit))) {
            r.outcome = SeriesOutcome::Skipped;
            r.reason = Tr("This receiver was set up before in this series; it was left as it is.");
            return;
        }
        Seen& seenNow = seen.emplace_back(Seen{unit, false});

        if (plan.steps.writeList) {
            const CheckedWriteResult w = session.SendCallerList(plan.list);
            if (!w.backupPath.isEmpty())
                r.backupFile = w.backupPath;
            if (!w.sent)
                return fail(w.error);
            seenNow.written = true;
            r.transmittersWritten = int(plan.list.size());
            switch (w.check.outcome) {
            case ListCheck::Same:
                r.check = Tr("equal");
                break;
            case ListCheck::NoAnswer:
                r.check = Tr("no answer");
                return fail(Tr("The receiver did not send its list back, so the list could not "
                               "be checked."));
            case ListCheck::Different:
                r.check = w.check.differences.join(QLatin1Char(' '));
                return fail(Tr("The receiver holds a different list than the one written."));
            }
            if (lost())
                return fail(pulledReason());
        }
        if (plan.steps.setTime) {
            session.SendDateTime();
            if (lost())
                return fail(pulledReason());
            r.timeSet = true;
        }
        if (plan.steps.firmware) {
            // The receiver is away in its bootloader for a while: a closed
            // port is no pull here, the update says what went wrong.
            const QString why = updateFirmware(r, unit);
            if (!why.isEmpty()) {
                r.outcome = SeriesOutcome::Failed;
                r.reason = why;
                return;
            }
        }
        r.outcome = SeriesOutcome::Done;
    }

    // The newest file of the folder, when it is newer than the receiver's
    // firmware, as the command line's flash runs it: the list kept, the
    // receiver through its bootloader and back, the list written back and
    // checked. Empty when done or nothing is newer, else why it failed.
    QString updateFirmware(SeriesRecord& r, const AttachedUnit& unit) {
        session.RefreshFirmwareFiles();
        const QString folder =
            session.firmwareFolder.isEmpty() ? FirmwareUpdatesFolder() : session.firmwareFolder;
        const QString dir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        const int newest = FindNewUpdate(session.FirmwareFiles, unit.major, unit.minor);
        if (newest < 0)
            return {};
        FirmwareUpdateJob job;
        job.device = unit.device;
        job.keepList = true;
        job.receiver = unit.text();
        job.flash.controller = session.ConnectedDevice.Controller;
        job.flash.flashImage = dir + session.FirmwareFiles[newest];
        job.flash.program = dfuProgrammerPath(dir, &job.flash.toolNotes);
        if (eepromWanted(job.flash.flashImage, false, false, unit.major, unit.minor))
            job.flash.eepromImage = replaceExtension(job.flash.flashImage, QStringLiteral(".eep"));

        FirmwareUpdate update(session.Connection);
        update.procedure().bootloaderWaitLimitMs = 60000;
        update.deviceWaitLimitMs = 30000;
        update.askUpdateWithoutList = [](const KeptList&) { return false; };
        update.askRestoreList = [](const KeptList&) { return true; };
        update.attachedUnit = [this] { return session.attachedUnit(); };
        job.unit = unit;
        DeviceSession* s = &session;
        QEventLoop loop;
        QObject::connect(s, &DeviceSession::bootloaderArrived, &update,
                         &FirmwareUpdate::bootloaderArrived);
        // Its bootloader gone while the tool writes: pulled, and said so now,
        // not when the wait for its return would end.
        bool pulledNow = false;
        QObject::connect(s, &DeviceSession::bootloaderLeft, &update, [&] {
            update.bootloaderLeft();
            if (update.procedure().writing() && !pulledNow) {
                pulledNow = true;
                r.outcome = SeriesOutcome::Failed;
                r.reason = pulledReason();
                emit q->recordChanged(int(records.size()) - 1);
            }
        });
        QObject::connect(s, &DeviceSession::deviceIdentified, &update,
                         [&update] { update.deviceIdentified(); });
        // Gone while it is awaited back: pulled on its way back, no need to
        // wait out the limit.
        QObject::connect(s, &DeviceSession::deviceGone, &update, [&] {
            if (update.state() == FirmwareUpdateState::WaitingForDevice ||
                update.state() == FirmwareUpdateState::RestoringList)
                pulledNow = true;
            if (update.state() == FirmwareUpdateState::WaitingForDevice)
                update.abort();
        });
        QObject::connect(&update, &FirmwareUpdate::stateChanged, &update, [&] {
            // Pulled during the run: nothing will come back to wait for.
            if (pulledNow && update.state() == FirmwareUpdateState::WaitingForDevice)
                QTimer::singleShot(0, &update, [&] { update.abort(); });
        });
        QObject::connect(&update, &FirmwareUpdate::finished, &loop, &QEventLoop::quit);
        updating = true;
        QTimer::singleShot(0, &update, [&] {
            if (!update.start(job))
                loop.quit();
        });
        loop.exec();
        update.procedure().runner().wait(30000);
        updating = false;
        const FirmwareUpdateResult& u = update.result();
        if (u.deviceBack)
            r.firmwareAfter = firmwareText(u.newMajor, u.newMinor);
        // Done only when the update's own outcome is: the new firmware runs
        // and a cleared list is back and checked.
        if (u.outcome == FirmwareOutcome::Updated)
            return {};
        if (pulledNow)
            return pulledReason();
        QString why = u.sentence();
        if (const QString tool = !u.error().isEmpty() ? u.error() : u.flash.failureText();
            !tool.isEmpty())
            why += QLatin1Char(' ') + tool;
        if (u.listRestore == ListRestore::WriteFailed && !u.listError.isEmpty())
            why += QLatin1Char(' ') + u.listError;
        return why;
    }

    void finishRecord(const SeriesRecord& r) {
        records << r;
        emit q->recordChanged(int(records.size()) - 1);
        save();
    }

    void afterReceiver() {
        if (stopAsked || (plan.count > 0 && counted() >= plan.count))
            return finish();
        // Pulled during the work: it is gone already.
        if (pulled || !session.ComPort.Connected()) {
            handledAttached = false;
            setState(SeriesState::WaitingForReceiver);
        } else {
            setState(SeriesState::WaitingForRemoval);
        }
    }

    void finish() {
        for (const auto& c : connections)
            QObject::disconnect(c);
        connections.clear();
        save();
        setState(SeriesState::Finished);
        emit q->finished();
    }
};

SeriesSetup::SeriesSetup(DeviceSession& session, QObject* parent)
    : QObject(parent), d(new Impl(this, session)) {
    qRegisterMetaType<SeriesState>();
    qRegisterMetaType<SeriesRecord>();
}

SeriesSetup::~SeriesSetup() {
    delete d;
}

bool SeriesSetup::start(const SeriesPlan& plan) {
    if (d->running())
        return false;
    if (!plan.steps.writeList && !plan.steps.setTime && !plan.steps.firmware)
        return false;
    d->plan = plan;
    d->records.clear();
    d->seen.clear();
    d->stopAsked = false;
    d->pulled = false;
    d->queued = false;
    d->handledAttached = false;
    d->saveError.clear();
    d->header = SeriesReportHeader{plan.site, QDateTime::currentDateTime(), plan.listName,
                                   int(plan.list.size())};
    const QString base = seriesReportFolder() + seriesReportBaseName(d->header);
    d->csvPath = base + QStringLiteral(".csv");
    for (int n = 2; QFileInfo::exists(d->csvPath); ++n)
        d->csvPath = base + QStringLiteral("_%1.csv").arg(n);

    DeviceSession* s = &d->session;
    d->connections << connect(s, &DeviceSession::deviceIdentified, this,
                              [this](TDeviceEnum device, int, int) { d->identified(device); });
    d->connections << connect(s, &DeviceSession::deviceGone, this, [this] { d->gone(); });
    d->connections << connect(s, &DeviceSession::removalHandled, this, [this] {
        if (!d->session.ComPort.Connected())
            d->gone();
    });
    d->setState(SeriesState::WaitingForReceiver);
    // A receiver attached already is the first.
    if (s->ComPort.Connected() && s->ConnectedDevice.Device != TDeviceEnum::deNone)
        d->identified(s->ConnectedDevice.Device);
    return true;
}

void SeriesSetup::stop() {
    if (!d->running())
        return;
    d->stopAsked = true;
    if (d->state != SeriesState::Working)
        d->finish();
}

SeriesState SeriesSetup::state() const {
    return d->state;
}

const QList<SeriesRecord>& SeriesSetup::records() const {
    return d->records;
}

QString SeriesSetup::instruction() const {
    switch (d->state) {
    case SeriesState::Idle:
        return {};
    case SeriesState::WaitingForReceiver:
        return Tr("Plug in the next receiver");
    case SeriesState::Working:
        return Tr("Working on receiver %1 — do not unplug").arg(d->records.size());
    case SeriesState::WaitingForRemoval:
        return Tr("Done: unplug it");
    case SeriesState::Finished: {
        int done = 0, failed = 0;
        for (const SeriesRecord& r : d->records) {
            done += r.outcome == SeriesOutcome::Done;
            failed += r.outcome == SeriesOutcome::Failed;
        }
        return Tr("Series finished: %1 receivers set up, %2 failed").arg(done).arg(failed);
    }
    }
    return {};
}
