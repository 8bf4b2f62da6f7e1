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

bool isSameSeriesReceiver(const AttachedUnit& before, bool listWritten, const AttachedUnit& now,
                          bool holdsWrittenList) {
    if (!before.serial.isEmpty() && !now.serial.isEmpty())
        return before.serial == now.serial;
    return before.port == now.port && listWritten && holdsWrittenList;
}

struct SeriesSetup::Impl {
    SeriesSetup* q;
    DeviceSession& session;
    SeriesPlan plan;
    SeriesState state = SeriesState::Idle;
    QList<SeriesRecord> records;
    SeriesReportHeader header;
    QString csvPath;
    QString saveError;
    // Receivers worked on, what each was given and how its last attempt
    // ended, to know one plugged again.
    struct Seen {
        AttachedUnit unit;
        bool written = false;
        int receiver = 0;
        SeriesOutcome last = SeriesOutcome::Failed;
    };
    QList<Seen> seen;
    // The unit on the port was handled already and has not been pulled yet.
    bool handledAttached = false;
    AttachedUnit lastUnit;
    // The receiver the list was read from is still attached since the start.
    bool listFromAttached = false;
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

    // Receivers, not attempts: a retry takes the place of the attempt before.
    int counted() const {
        const SeriesTotals t = seriesTotals(records);
        return t.done + t.failed;
    }

    // A report that can't be written is said once per reason; the series goes on.
    void save() {
        const QString why = writeSeriesCsv(csvPath, header, records);
        if (why.isEmpty()) {
            saveError.clear();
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
        listFromAttached = false;
        if (state == SeriesState::WaitingForRemoval)
            setState(SeriesState::WaitingForReceiver);
    }

    // The receiver seen before that unit is; -1: a new one. Without the
    // receiver's list (not read yet) only a serial number can tell.
    int seenIndex(const AttachedUnit& unit, const TSubscriberList* holds) const {
        const bool holdsWritten =
            holds && compareCallerLists(plan.list, *holds).outcome == ListCheck::Same;
        for (qsizetype i = 0; i < seen.size(); ++i)
            if (isSameSeriesReceiver(seen[i].unit, seen[i].written, unit, holdsWritten))
                return int(i);
        return -1;
    }

    bool lost() const { return pulled || !session.ComPort.Connected(); }

    void setStep(int index, const QString& step) {
        records[index].step = step;
        emit q->recordChanged(index);
    }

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
        // The list's own receiver, attached since the start: left alone, and
        // the line says so, until it has been unplugged.
        if (listFromAttached && unit.sameAs(plan.listFrom)) {
            setState(SeriesState::WaitingForRemoval);
            return;
        }
        listFromAttached = false;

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
        // Known by its serial number already, or the next one; without a
        // serial number the list read tells.
        const int known = seenIndex(unit, nullptr);
        r.receiver = known >= 0 ? seen[known].receiver : int(seen.size()) + 1;
        pulled = false;
        records << r;
        const int index = int(records.size()) - 1;
        setState(SeriesState::Working);
        emit q->recordChanged(index);

        work(index, unit, known);
        SeriesRecord& done = records[index];
        done.ended = QDateTime::currentDateTime();
        done.step.clear();
        // For measuring from outside: from the USB add event to here.
        timingMark(QStringLiteral("series-receiver %1").arg(done.number));
        emit q->recordChanged(index);
        save();
        afterReceiver();
    }

    // Set up again? A failed receiver is tried again unless the answer is no,
    // a done one only when the answer is yes.
    bool again(const AttachedUnit& unit, SeriesOutcome last) const {
        if (plan.askSameAgain)
            return plan.askSameAgain(unit, last);
        return last == SeriesOutcome::Failed;
    }

    // The chosen steps on one receiver; the record says how far it got.
    void work(int index, const AttachedUnit& unit, int known) {
        SeriesRecord& r = records[index];
        const auto fail = [&](const QString& why) {
            r.outcome = SeriesOutcome::Failed;
            r.reason = lost() ? pulledReason() : why;
            if (known >= 0)
                seen[known].last = SeriesOutcome::Failed;
        };
        if (known < 0 && !unit.serial.isEmpty()) {
            // Known from now on, whatever comes of it.
            known = int(seen.size());
            seen << Seen{unit, false, r.receiver, SeriesOutcome::Failed};
        }
        setStep(index, Tr("Reading the list…"));
        const DeviceSession::ListRead read = session.GetCallerList();
        const bool readOk = read.read && !lost();
        if (readOk) {
            r.transmittersBefore = int(session.SubscriberList.size());
            if (read.copy.ok)
                r.backupFile = read.copy.path;
        }
        if (known < 0) {
            known = readOk ? seenIndex(unit, &session.SubscriberList) : -1;
            if (known >= 0) {
                r.receiver = seen[known].receiver;
                emit q->stateChanged(state); // the line names the receiver it is
            } else {
                known = int(seen.size());
                seen << Seen{unit, false, r.receiver, SeriesOutcome::Failed};
            }
        } else if (seen[known].receiver != r.receiver) {
            r.receiver = seen[known].receiver;
        }
        Seen& seenNow = seen[known];
        if (!readOk)
            return fail(Tr("The receiver's list could not be read."));

        if (r.number != firstAttempt(r.receiver) && !again(unit, seenNow.last)) {
            r.outcome = SeriesOutcome::Skipped;
            r.reason = seenNow.last == SeriesOutcome::Done
                           ? Tr("This receiver was set up before in this series; it was left as "
                                "it is.")
                           : Tr("This receiver failed before in this series; it was left as it "
                                "is.");
            return;
        }
        seenNow.unit = unit;

        if (plan.steps.writeList) {
            setStep(index, Tr("Writing the list…"));
            const QMetaObject::Connection checking =
                QObject::connect(&session, &DeviceSession::listCheckStarted, q,
                                 [this, index] { setStep(index, Tr("Checking the list…")); });
            const CheckedWriteResult w = session.SendCallerList(plan.list);
            QObject::disconnect(checking);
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
            case ListCheck::NoAnswer: {
                r.check = Tr("no answer");
                const QString why = Tr("The receiver did not send its list back, so the list "
                                       "could not be checked.");
                fail(why);
                // The link closes a port that stopped answering: only a
                // removal makes it a pulled receiver.
                if (!pulled)
                    r.reason = why;
                return;
            }
            case ListCheck::Different:
                r.check = w.check.differences.join(QLatin1Char(' '));
                return fail(Tr("The receiver holds a different list than the one written."));
            }
            if (lost())
                return fail(pulledReason());
        }
        if (plan.steps.setTime) {
            setStep(index, Tr("Setting the date and time…"));
            session.SendDateTime();
            if (lost())
                return fail(pulledReason());
            r.timeSet = true;
        }
        if (plan.steps.firmware) {
            setStep(index, firmwareStep(unit));
            // The receiver is away in its bootloader for a while: a closed
            // port is no pull here, the update says what went wrong.
            const QString why = updateFirmware(r, unit);
            if (!why.isEmpty()) {
                r.outcome = SeriesOutcome::Failed;
                r.reason = why;
                seenNow.last = SeriesOutcome::Failed;
                return;
            }
        }
        r.outcome = SeriesOutcome::Done;
        seenNow.last = SeriesOutcome::Done;
    }

    // The number of the first attempt on the receiver.
    int firstAttempt(int receiver) const {
        for (const SeriesRecord& r : records)
            if (r.receiver == receiver)
                return r.number;
        return 0;
    }

    // The firmware step, with the version it puts on when there is a newer one.
    QString firmwareStep(const AttachedUnit& unit) {
        session.RefreshFirmwareFiles();
        const int newest = FindNewUpdate(session.FirmwareFiles, unit.major, unit.minor);
        if (newest < 0)
            return Tr("Looking for newer firmware…");
        return Tr("Installing firmware %1…").arg(flashVersionText(session.FirmwareFiles[newest]));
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
    if (plan.steps.writeList && plan.list.isEmpty() && !plan.allowEmpty)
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
                                   int(plan.list.size()), plan.list};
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
    const AttachedUnit attached = s->attachedUnit();
    d->listFromAttached = !plan.listFrom.port.isEmpty() && attached.port == plan.listFrom.port;
    if (d->listFromAttached && attached.sameAs(plan.listFrom)) {
        // The list's own receiver: left alone, and the line says so at once.
        d->handledAttached = true;
        d->lastUnit = attached;
        d->setState(SeriesState::WaitingForRemoval);
        return true;
    }
    d->setState(SeriesState::WaitingForReceiver);
    // Any other receiver attached already is the first.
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

namespace {
// The receiver whose attempt was the last one, when it failed; nullptr else.
const SeriesRecord* failedLast(const QList<SeriesRecord>& records) {
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        if (records[i].receiver == 0)
            continue;
        return records[i].outcome == SeriesOutcome::Failed && records[i].ended.isValid()
                   ? &records[i]
                   : nullptr;
    }
    return nullptr;
}
} // namespace

bool SeriesSetup::instructionWarns() const {
    return (d->state == SeriesState::WaitingForReceiver ||
            d->state == SeriesState::WaitingForRemoval) &&
           !d->listFromAttached && failedLast(d->records);
}

QString SeriesSetup::saveError() const {
    return d->saveError;
}

QString SeriesSetup::instruction() const {
    switch (d->state) {
    case SeriesState::Idle:
        return Tr("At Start, a receiver attached now is set up first, unless the list was read "
                  "from it");
    case SeriesState::WaitingForReceiver:
    case SeriesState::WaitingForRemoval:
        if (d->listFromAttached && d->state == SeriesState::WaitingForRemoval)
            return Tr("The list was read from this receiver: it is left as it is. Unplug it and "
                      "plug in the next receiver");
        if (const SeriesRecord* failed = failedLast(d->records); failed && instructionWarns())
            return Tr("Receiver %1 failed – plug it in again or set it aside")
                .arg(failed->receiver);
        if (d->state == SeriesState::WaitingForReceiver)
            return Tr("Plug in the next receiver");
        if (!d->records.isEmpty() && d->records.last().outcome == SeriesOutcome::Skipped)
            return Tr("Left as it is: unplug it");
        return Tr("Done: unplug it");
    case SeriesState::Working:
        return Tr("Working on receiver %1 — do not unplug")
            .arg(d->records.isEmpty() ? 0 : d->records.last().receiver);
    case SeriesState::Finished: {
        const SeriesTotals t = seriesTotals(d->records);
        return Tr("Series finished: %1 receivers set up, %2 failed").arg(t.done).arg(t.failed);
    }
    }
    return {};
}
