#include "session/SeriesSetup.h"

#include "core/ErrorReport.h"
#include "core/PortNames.h"
#include "core/ProgramName.h"
#include "core/Timing.h"
#include "core/Translate.h"
#include "core/TranslateCount.h"
#include "discovery/PortLookup.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareUpdate.h"
#include "link/DeviceConnection.h"
#include "session/DeviceSession.h"
#include "session/SeriesReport.h"
#include "settings/Folders.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/ListBackups.h"
#include "transmitters/SettingCommands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace {
QString firmwareText(int major, int minor) {
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

QString pulledReason() {
    return Tr("The receiver was unplugged, or its connection broke off, while it was being set "
              "up.");
}

// Where its bootloader will come: a receiver whose place is not known can't
// be told from another one's, so it is flashed when no other one is.
bool placeKnown(const AttachedDevice& a) {
    return !a.place.isEmpty();
}

// The same port with the same device on it.
bool samePort(const AttachedDevice& a, const AttachedDevice& b) {
    return a.portName == b.portName && a.place == b.place && a.serial == b.serial;
}

// The unit the link has identified, with the serial number its port has;
// empty when it identified nothing.
AttachedUnit identifiedUnit(const DeviceConnection& link, const QString& serial) {
    AttachedUnit u;
    if (!link.ComPort.Connected() || link.lastState() != LinkState::Identified)
        return u;
    u.port = link.ComPort.Port();
    u.device = link.ConnectedDevice.Device;
    u.major = link.Version_Major;
    u.minor = link.Version_Minor;
    u.serial = serial;
    return u;
}
} // namespace

int seriesReceiversTaken(const QList<SeriesRecord>& records, const QList<int>& workingReceivers) {
    // A receiver number stands for one receiver, however often it was tried.
    QSet<int> receivers;
    int unnumbered = 0;
    for (const SeriesRecord& r : records) {
        // Rows being worked on have no outcome yet: they count through working.
        if (!r.ended.isValid() ||
            (r.outcome != SeriesOutcome::Done && r.outcome != SeriesOutcome::Failed))
            continue;
        if (r.receiver == 0)
            ++unnumbered;
        else
            receivers.insert(r.receiver);
    }
    for (const int receiver : workingReceivers) {
        if (receiver == 0)
            ++unnumbered;
        else
            receivers.insert(receiver);
    }
    return int(receivers.size()) + unnumbered;
}

bool isSameSeriesReceiver(const AttachedUnit& before, bool listWritten, const AttachedUnit& now,
                          bool holdsWrittenList) {
    if (!before.serial.isEmpty() && !now.serial.isEmpty())
        return before.serial == now.serial;
    return before.port == now.port && listWritten && holdsWrittenList;
}

namespace {
// One receiver's session of the link: its port, its thread, and what the
// series' thread hands it while its firmware is updated.
struct Receiver {
    enum Phase { Linking, Firmware, Ended };
    AttachedDevice at; // as it arrived; the port changes when it comes back
    QThread* thread = nullptr;
    std::atomic<int> phase{Linking};
    std::atomic<bool> pulled{false};
    std::atomic<bool> abort{false};
    int index = -1; // its record, once identified (series' thread only)
    // Series' thread only: the bootloader given to it, and whether it is
    // flashed alone.
    QString bootloader;
    bool alone = false;
    // The update, living on the receiver's thread, with its link and its
    // pulled flag there; set and cleared on that thread.
    struct Update {
        FirmwareUpdate* update = nullptr;
        DeviceConnection* link = nullptr;
        bool* pulled = nullptr;
        bool* reopened = nullptr;
        QString* serial = nullptr; // of the port it came back on
    };
    std::mutex lock;
    Update update;
};
using ReceiverPtr = std::shared_ptr<Receiver>;

// A question from a receiver's thread, answered on the series' thread. The
// receiver waits until it is answered or the series goes away.
template <class T>
T askSeries(QObject* series, const Receiver& rx, std::function<T()> question, T fallback) {
    struct Box {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        T value;
    };
    auto box = std::make_shared<Box>();
    box->value = fallback;
    QMetaObject::invokeMethod(
        series,
        [box, question] {
            T v = question();
            const std::lock_guard l(box->m);
            box->value = std::move(v);
            box->done = true;
            box->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock l(box->m);
    while (!box->done && !rx.abort)
        box->cv.wait_for(l, std::chrono::milliseconds(50));
    return box->value;
}

void processEventsHere() {
    QCoreApplication::processEvents();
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
    // Receivers worked on, what each was given and how its last attempt
    // ended, to know one plugged again.
    struct Seen {
        AttachedUnit unit;
        bool written = false;
        int receiver = 0;
        SeriesOutcome last = SeriesOutcome::Failed;
    };
    QList<Seen> seen;
    int receiverNumbers = 0; // the last receiver number handed out

    // Every port attached now, by tty name, and what became of it.
    enum class Role { Working, Handled, ListFrom, LeftAlone };
    struct Slot {
        AttachedDevice at;
        Role role = Role::Handled;
        ReceiverPtr rx;
    };
    QHash<QString, Slot> ports;
    QList<ReceiverPtr> active;
    // Bootloaders attached now, by bus address, and their places.
    QHash<QString, QString> bootloaders;
    bool stopAsked = false;
    QTimer settle;
    // Folders and the caption, read on the series' thread for every receiver.
    QString backupFolder, firmwareDir, caption;

    Impl(SeriesSetup* owner, DeviceSession& s) : q(owner), session(s) {
        settle.setSingleShot(true);
        QObject::connect(&settle, &QTimer::timeout, q, [this] { scan(); });
    }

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

    // Receivers, not attempts, toward the count: those that ended done or
    // failed and those being worked on, each once.
    int taken() const {
        QList<int> working;
        for (const ReceiverPtr& rx : active)
            working << workingReceiver(*rx);
        return seriesReceiversTaken(records, working);
    }

    // The receivers still attached whose last attempt failed, as the line
    // names them: "3 (QB5-0003)", by receiver number.
    QStringList failedWaiting() const {
        QList<const SeriesRecord*> failed;
        for (const Slot& s : ports) {
            if (s.role != Role::Handled)
                continue;
            const SeriesRecord* last = nullptr;
            for (const SeriesRecord& r : records)
                if (r.ended.isValid() &&
                    QFileInfo(r.port).fileName() == QFileInfo(s.at.portName).fileName())
                    last = &r;
            if (last && last->receiver > 0 && last->outcome == SeriesOutcome::Failed)
                failed << last;
        }
        std::sort(failed.begin(), failed.end(), [](const SeriesRecord* a, const SeriesRecord* b) {
            return a->receiver < b->receiver;
        });
        QStringList names;
        for (const SeriesRecord* r : failed)
            names << (r->serial.isEmpty()
                          ? QString::number(r->receiver)
                          : QStringLiteral("%1 (%2)").arg(r->receiver).arg(r->serial));
        return names;
    }

    // The number of the receiver being worked on; 0 while it is not known.
    // Its USB serial number knows it from its arrival, before it answers.
    int workingReceiver(const Receiver& rx) const {
        if (rx.index >= 0 && rx.index < records.size())
            return records[rx.index].receiver;
        if (!rx.at.serial.isEmpty())
            for (const Seen& s : seen)
                if (s.unit.serial == rx.at.serial)
                    return s.receiver;
        return 0;
    }

    // A receiver without a serial number may be one seen before: until it
    // is identified, whether the count is reached is not known.
    bool countUncertain() const {
        return std::any_of(active.cbegin(), active.cend(), [](const ReceiverPtr& rx) {
            return rx->index < 0 && rx->at.serial.isEmpty();
        });
    }

    // A report that can't be written is said once per reason; the series goes on.
    void save() {
        const QString why = writeSeriesCsv(csvPath, header, q->report());
        if (why.isEmpty()) {
            saveError.clear();
            emit q->recordsSaved(csvPath);
        } else if (why != saveError) {
            saveError = why;
            reportError(why);
        }
    }

    // Working, done and waiting to be unplugged, or waiting for the next.
    void updateState() {
        if (!running())
            return;
        if (!active.isEmpty()) {
            setState(SeriesState::Working);
            emit q->stateChanged(state); // the counts changed
            return;
        }
        bool waiting = false;
        for (const Slot& s : std::as_const(ports))
            waiting |= s.role == Role::Handled || s.role == Role::ListFrom;
        const SeriesState next =
            waiting ? SeriesState::WaitingForRemoval : SeriesState::WaitingForReceiver;
        if (next == state)
            emit q->stateChanged(state); // the counts changed
        setState(next);
    }

    // A USB event: the ports are looked at once they have settled, never
    // inside the event, so the event loop goes on reading them.
    void usbEvent() {
        if (running() && !settle.isActive())
            settle.start(settleMs());
    }
    int settleMs() const { return std::max(0, q->settleMs); }

    ReceiverPtr receiverAwaitingReturn(const AttachedDevice& a) const {
        for (const ReceiverPtr& rx : active) {
            if (rx->phase != Receiver::Firmware)
                continue;
            const bool samePlace = !a.place.isEmpty() && rx->at.place == a.place;
            const bool sameSerial = !a.serial.isEmpty() && rx->at.serial == a.serial;
            if (samePlace || sameSerial) {
                bool holdsPort = false;
                for (const Slot& s : ports)
                    holdsPort |= s.rx == rx;
                if (!holdsPort)
                    return rx;
            }
        }
        return nullptr;
    }

    bool listFromMatches(const AttachedDevice& a) const {
        if (plan.listFrom.port.isEmpty())
            return false;
        if (!plan.listFrom.serial.isEmpty() && !a.serial.isEmpty())
            return plan.listFrom.serial == a.serial;
        return portDevicePath(plan.listFrom.port) == portDevicePath(a.portName);
    }

    // Whether the receiver's port is no longer attached.
    bool portGone(const Receiver& rx) const {
        const QList<AttachedDevice> now = q->lookupPorts();
        return std::none_of(now.cbegin(), now.cend(),
                            [&](const AttachedDevice& a) { return samePort(a, rx.at); });
    }

    // Receivers being worked on or kept for the count.
    bool countReached() const { return plan.count > 0 && taken() >= plan.count; }

    void scan(bool atStart = false) {
        if (!running())
            return;
        const QList<AttachedDevice> now = q->lookupPorts();
        const QList<BootloaderPlace> boots = q->lookupBootloaders();

        // Ports gone: their receivers were pulled, unless they are away in
        // their bootloader for the firmware step.
        for (auto it = ports.begin(); it != ports.end();) {
            if (std::any_of(now.cbegin(), now.cend(),
                            [&](const AttachedDevice& a) { return samePort(a, it->at); })) {
                ++it;
                continue;
            }
            if (const ReceiverPtr rx = it->rx) {
                if (rx->phase == Receiver::Linking)
                    rx->pulled = true;
                else if (rx->phase == Receiver::Firmware)
                    toUpdate(rx, [](FirmwareUpdate& u, bool& pulled) {
                        // Gone on its way back: nothing will come.
                        if (u.state() == FirmwareUpdateState::WaitingForDevice ||
                            u.state() == FirmwareUpdateState::RestoringList)
                            pulled = true;
                        if (u.state() == FirmwareUpdateState::WaitingForDevice)
                            u.abort();
                    });
            }
            it = ports.erase(it);
        }

        // Bootloaders gone, and come: each goes to the receiver at its place.
        for (auto it = bootloaders.begin(); it != bootloaders.end();) {
            const bool still = std::any_of(boots.cbegin(), boots.cend(),
                                           [&](const auto& b) { return b.busAddress == it.key(); });
            if (still) {
                ++it;
                continue;
            }
            for (const ReceiverPtr& rx : std::as_const(active))
                if (rx->phase == Receiver::Firmware && rx->bootloader == it.key())
                    toUpdate(rx, [this, rx](FirmwareUpdate& u, bool& pulled) {
                        u.bootloaderLeft();
                        // Pulled while the tool writes: said now, not when
                        // the wait for its return would end.
                        if (u.procedure().writing() && !pulled) {
                            pulled = true;
                            stepOf(*rx, rx->index, pulledReason());
                        }
                    });
            it = bootloaders.erase(it);
        }
        for (const BootloaderPlace& b : boots) {
            if (bootloaders.contains(b.busAddress))
                continue;
            bootloaders.insert(b.busAddress, b.place);
            giveBootloader(b);
        }

        // Ports come: a receiver back from its bootloader, or a new one.
        QHash<QString, int> serials;
        for (const AttachedDevice& a : now)
            if (!a.serial.isEmpty())
                ++serials[a.serial];
        QList<AttachedDevice> fresh;
        for (const AttachedDevice& a : now) {
            if (ports.contains(a.portName))
                continue;
            if (const ReceiverPtr rx = receiverAwaitingReturn(a)) {
                ports.insert(a.portName, Slot{a, Role::Working, rx});
                toUpdateWithLink(rx, a.portName, a.serial);
                continue;
            }
            if (atStart && listFromMatches(a)) {
                ports.insert(a.portName, Slot{a, Role::ListFrom, {}});
                continue;
            }
            if (stopAsked) {
                ports.insert(a.portName, Slot{a, Role::LeftAlone, {}});
                continue;
            }
            fresh << a;
        }
        for (const AttachedDevice& a : std::as_const(fresh)) {
            if (countReached()) {
                // Looked at again once the others are known (begin, receiverEnded).
                if (countUncertain())
                    continue;
                leaveExtra(a);
                continue;
            }
            if (!a.serial.isEmpty() && serials.value(a.serial) > 1) {
                refuseSameSerial(a, now);
                continue;
            }
            startReceiver(a);
        }
        // A refused receiver may have been the last the count waited for.
        if (countReached() && active.isEmpty())
            return finish();
        updateState();
    }

    // Two ports with one serial number: the wiring or a device is wrong,
    // and which one is which can't be told. The new one is not touched; one
    // the series had taken before it came goes on as it was.
    void refuseSameSerial(const AttachedDevice& a, const QList<AttachedDevice>& now) {
        QStringList on, before;
        for (const AttachedDevice& b : now)
            if (b.serial == a.serial) {
                on << b.portName;
                const auto slot = ports.constFind(b.portName);
                if (slot != ports.cend() && slot->role != Role::LeftAlone)
                    before << portDevicePath(b.portName);
            }
        SeriesRecord r = newRecord(a);
        r.receiver = ++receiverNumbers;
        r.outcome = SeriesOutcome::Failed;
        if (before.isEmpty())
            r.reason = Tr("Two receivers with the serial number %1 are attached (%2); neither is "
                          "set up. Unplug both and check them one at a time.")
                           .arg(a.serial, on.join(QStringLiteral(", ")));
        else
            r.reason = Tr("A receiver with the serial number %1 is in this series already (%2); "
                          "this one, with the same serial number, is not set up. Unplug it and "
                          "check it alone.")
                           .arg(a.serial, before.join(QStringLiteral(", ")));
        ports.insert(a.portName, Slot{a, Role::Handled, {}});
        finishRecord(r);
    }

    void leaveExtra(const AttachedDevice& a) {
        SeriesRecord r = newRecord(a);
        r.outcome = SeriesOutcome::Ignored;
        r.reason = Tr("The series has as many receivers as it needs; this one was left as it is.");
        ports.insert(a.portName, Slot{a, Role::LeftAlone, {}});
        finishRecord(r);
    }

    SeriesRecord newRecord(const AttachedDevice& a) const {
        SeriesRecord r;
        r.number = int(records.size()) + 1;
        r.started = QDateTime::currentDateTime();
        r.port = portDevicePath(a.portName);
        r.serial = a.serial;
        r.ended = r.started;
        return r;
    }

    void finishRecord(const SeriesRecord& r) {
        records << r;
        emit q->recordChanged(int(records.size()) - 1);
        save();
    }

    // ---- On the receiver's thread ----

    // Runs f on the update of a receiver in its firmware step, on its thread.
    void toUpdate(const ReceiverPtr& rx, std::function<void(FirmwareUpdate&, bool&)> f) {
        const std::lock_guard l(rx->lock);
        const Receiver::Update h = rx->update;
        if (!h.update)
            return;
        // The update is the context: gone, the call is dropped with it.
        QMetaObject::invokeMethod(
            h.update, [h, f] { f(*h.update, *h.pulled); }, Qt::QueuedConnection);
    }

    // The receiver is back on port: its link opens it there (identifying it)
    // and its update goes on.
    void toUpdateWithLink(const ReceiverPtr& rx, const QString& port, const QString& serial) {
        const std::lock_guard l(rx->lock);
        const Receiver::Update h = rx->update;
        if (!h.update)
            return;
        QMetaObject::invokeMethod(
            h.update,
            [h, port, serial] {
                *h.serial = serial;
                h.link->ComPort.Close();
                h.link->ComPort.setPort(port);
                try {
                    h.link->ComPort.Open();
                } catch (const std::exception&) {
                    return; // not answering yet; the wait goes on
                }
                *h.reopened = true;
                h.update->deviceIdentified();
            },
            Qt::QueuedConnection);
    }

    void giveBootloader(const BootloaderPlace& b) {
        ReceiverPtr to;
        int waiting = 0;
        for (const ReceiverPtr& rx : std::as_const(active)) {
            if (rx->phase != Receiver::Firmware || !rx->bootloader.isEmpty())
                continue;
            ++waiting;
            if (!b.place.isEmpty() && rx->at.place == b.place)
                to = rx;
        }
        // Not at a waiting receiver's place: only when one receiver waits
        // can it be told whose it is.
        if (!to && waiting == 1)
            for (const ReceiverPtr& rx : std::as_const(active))
                if (rx->phase == Receiver::Firmware && rx->bootloader.isEmpty())
                    to = rx;
        if (!to)
            return;
        to->bootloader = b.busAddress;
        const QString address = b.busAddress;
        toUpdate(to, [address](FirmwareUpdate& u, bool&) {
            u.procedure().bootloaderAddress = address;
            u.bootloaderArrived();
        });
    }

    // Whether rx may send its receiver into the bootloader now.
    bool mayFlash(const ReceiverPtr& rx) {
        for (const ReceiverPtr& other : std::as_const(active)) {
            if (other == rx || other->phase != Receiver::Firmware)
                continue;
            if (other->alone || rx->alone)
                return false;
        }
        return true;
    }

    void startReceiver(const AttachedDevice& a) {
        auto rx = std::make_shared<Receiver>();
        rx->at = a;
        rx->alone = !placeKnown(a);
        ports.insert(a.portName, Slot{a, Role::Working, rx});
        active << rx;
        rx->thread = QThread::create([this, rx] { runReceiver(rx); });
        rx->thread->setObjectName(QStringLiteral("receiver ") + a.portName);
        QObject::connect(rx->thread, &QThread::finished, q, [this, rx] { receiverEnded(rx); });
        rx->thread->start();
    }

    void receiverEnded(const ReceiverPtr& rx) {
        rx->thread->wait();
        delete rx->thread;
        rx->thread = nullptr;
        rx->phase = Receiver::Ended;
        if (!active.removeOne(rx) || !running())
            return;
        for (auto it = ports.begin(); it != ports.end(); ++it)
            if (it->rx == rx) {
                it->role = rx->index >= 0 ? Role::Handled : Role::LeftAlone;
                it->rx.reset();
            }
        if (stopAsked || countReached()) {
            if (active.isEmpty())
                return finish();
            updateState();
            return;
        }
        updateState();
        // Receivers may have waited for the count or for a flash alone.
        usbEvent();
    }

    // Posts work for the series' thread.
    template <class F> void post(F f) { QMetaObject::invokeMethod(q, std::move(f)); }

    void stepOf(const Receiver& rx, int index, const QString& text) {
        if (rx.abort)
            return;
        post([this, index, text] {
            if (index >= 0 && index < records.size() && !records[index].ended.isValid()) {
                records[index].step = text;
                emit q->recordChanged(index);
            }
        });
    }

    // The first question: what the identified unit is to this series. Its
    // record begins here; -1: no record (the series ended meanwhile).
    int begin(const ReceiverPtr& rx, const AttachedUnit& unit) {
        if (!running())
            return -1;
        SeriesRecord r = newRecord(rx->at);
        r.ended = {};
        r.port = unit.port;
        r.device = unit.device;
        r.firmwareBefore = firmwareText(unit.major, unit.minor);
        rx->index = int(records.size());
        if (unit.device != TDeviceEnum::deQB5) {
            r.ended = r.started;
            r.outcome = SeriesOutcome::Ignored;
            r.reason = Tr("Not a receiver; left as it is.");
            // Not one the series waits to be unplugged, nor one it works on.
            active.removeOne(rx);
            for (Slot& s : ports)
                if (s.rx == rx) {
                    s.role = Role::LeftAlone;
                    s.rx.reset();
                }
            finishRecord(r);
            updateState();
            usbEvent(); // ports left waiting for the count to be known
            return rx->index;
        }
        const int known = seenIndex(unit, nullptr);
        r.receiver = known >= 0 ? seen[known].receiver : ++receiverNumbers;
        if (known < 0 && !unit.serial.isEmpty())
            seen << Seen{unit, false, r.receiver, SeriesOutcome::Failed};
        records << r;
        emit q->recordChanged(rx->index);
        updateState();
        // Ports left waiting for the count to be known.
        usbEvent();
        return rx->index;
    }

    void unanswered(const ReceiverPtr& rx, const QString& openError) {
        if (!running())
            return;
        SeriesRecord r = newRecord(rx->at);
        r.device = TDeviceEnum::deQB5;
        r.receiver = ++receiverNumbers;
        r.outcome = SeriesOutcome::Failed;
        r.reason = rx->pulled ? pulledReason()
                   : !openError.isEmpty()
                       ? openError
                       : Tr("The receiver did not answer when it was identified; it was left as "
                            "it is.");
        rx->index = int(records.size());
        finishRecord(r);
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

    // The number of the first attempt on the receiver.
    int firstAttempt(int receiver) const {
        for (const SeriesRecord& r : records)
            if (r.receiver == receiver)
                return r.number;
        return 0;
    }

    // After the list was read: which receiver it is and whether it is set up
    // (again). Empty reason: go on.
    struct Decision {
        int receiver = 0;
        QString skipped; // why it is left as it is
    };
    Decision decide(int index, const AttachedUnit& unit, const TSubscriberList* holds) {
        Decision d;
        SeriesRecord& r = records[index];
        int known = seenIndex(unit, holds);
        if (known < 0) {
            seen << Seen{unit, false, r.receiver, SeriesOutcome::Failed};
            known = int(seen.size()) - 1;
        }
        if (seen[known].receiver != r.receiver) {
            // Known by its list only now: its number is the one it had.
            r.receiver = seen[known].receiver;
            emit q->recordChanged(index);
            emit q->stateChanged(state); // the line names the receiver it is
        }
        d.receiver = r.receiver;
        if (!holds)
            return d;
        Seen& s = seen[known];
        if (r.number != firstAttempt(r.receiver) && !again(unit, s.last)) {
            d.skipped = s.last == SeriesOutcome::Done
                            ? Tr("This receiver was set up before in this series; it was left as "
                                 "it is.")
                            : Tr("This receiver failed before in this series; it was left as it "
                                 "is.");
            return d;
        }
        s.unit = unit;
        return d;
    }

    // Set up again? A failed receiver is tried again unless the answer is no,
    // a done one only when the answer is yes.
    bool again(const AttachedUnit& unit, SeriesOutcome last) const {
        if (plan.askSameAgain)
            return plan.askSameAgain(unit, last);
        return last == SeriesOutcome::Failed;
    }

    void noteSeen(int receiver, bool written, SeriesOutcome last) {
        for (Seen& s : seen)
            if (s.receiver == receiver) {
                s.written |= written;
                s.last = last;
            }
    }

    // The receiver's work, on its own thread with its own link. Everything
    // it shares with the series goes through post() and askSeries().
    void runReceiver(const ReceiverPtr& rx) {
        DeviceConnection link;
        link.ComPort.setPort(rx->at.portName);
        QString openError;
        try {
            link.ComPort.Open();
        } catch (const LinkError& e) {
            openError = e.text();
        } catch (const std::exception&) {
        }
        const AttachedUnit unit = identifiedUnit(link, rx->at.serial);
        // A receiver that does not answer gets its row; anything else that
        // does not is left alone.
        if (unit.device == TDeviceEnum::deNone) {
            link.ComPort.Close();
            if (rx->at.model == modelName(TDeviceEnum::deQB5))
                post([this, rx, openError] { unanswered(rx, openError); });
            return;
        }
        const int index = askSeries<int>(
            q, *rx, [this, rx, unit] { return begin(rx, unit); }, -1);
        if (index < 0)
            return;
        if (unit.device != TDeviceEnum::deQB5)
            return;
        SeriesRecord r =
            askSeries<SeriesRecord>(q, *rx, [this, index] { return records[index]; }, {});
        bool written = false;
        work(rx, link, r, unit, written);
        link.ComPort.Close();
        r.step.clear();
        r.ended = QDateTime::currentDateTime();
        post([this, index, r, written] {
            records[index] = r;
            if (r.receiver > 0 && r.outcome != SeriesOutcome::Skipped)
                noteSeen(r.receiver, written, r.outcome);
            // For measuring from outside: from the USB add event to here.
            timingMark(QStringLiteral("series-receiver %1").arg(r.number));
            emit q->recordChanged(index);
            save();
        });
    }

    void work(const ReceiverPtr& rx, DeviceConnection& link, SeriesRecord& r,
              const AttachedUnit& unit, bool& written) {
        const int index = rx->index;
        const auto lost = [&] { return rx->pulled || !link.ComPort.Connected(); };
        // The link closes a port that stopped answering; only a port that is
        // gone from the system makes it a pulled receiver. Its removal may
        // be a moment behind the broken link.
        const auto pulled = [&] {
            for (int i = 0; i < 5 && !rx->pulled && !link.ComPort.Connected() && !rx->abort; ++i) {
                if (askSeries<bool>(
                        q, *rx, [this, rx] { return portGone(*rx); }, false))
                    rx->pulled = true;
                else
                    QThread::msleep(200);
            }
            return bool(rx->pulled);
        };
        const auto fail = [&](const QString& why) {
            r.outcome = SeriesOutcome::Failed;
            r.reason = lost() ? pulledReason() : why;
        };
        stepOf(*rx, index, Tr("Reading the list…"));
        TSubscriberList holds;
        bool readOk = false;
        try {
            readOk = readCallerList(link.ComPort, holds, processEventsHere) && !lost();
        } catch (const std::exception&) {
        }
        if (readOk) {
            r.transmittersBefore = int(holds.size());
            const ListBackupResult copy =
                keepListBackup(holds, caption, BackupReason::Read, backupFolder,
                               QDateTime::currentDateTime(), {unit.serial, unit.text()});
            if (copy.ok)
                r.backupFile = copy.path;
        }
        const Decision d =
            askSeries<Decision>(q, *rx,
                                [this, index, unit, readOk, holds] {
                                    return decide(index, unit, readOk ? &holds : nullptr);
                                },
                                {});
        r.receiver = d.receiver;
        if (!readOk)
            return fail(Tr("The receiver's list could not be read."));
        if (!d.skipped.isEmpty()) {
            r.outcome = SeriesOutcome::Skipped;
            r.reason = d.skipped;
            return;
        }

        if (plan.steps.writeList) {
            stepOf(*rx, index, Tr("Writing the list…"));
            const WriteWithoutCopy withoutCopy = [this, rx](const QString& why) {
                return askSeries<bool>(
                    q, *rx, [this, why] { return session.writeWithoutCopy(why); }, false);
            };
            CheckedWriteResult w;
            try {
                w = writeCallerListChecked(link.ComPort, plan.list, caption, withoutCopy,
                                           processEventsHere, backupFolder,
                                           [&] { stepOf(*rx, index, Tr("Checking the list…")); },
                                           {}, {unit.serial, unit.text()});
            } catch (const std::exception& e) {
                w.error = QString::fromLocal8Bit(e.what());
            }
            if (!w.backupPath.isEmpty())
                r.backupFile = w.backupPath;
            if (!w.sent)
                return fail(w.error);
            written = true;
            r.transmittersWritten = int(plan.list.size());
            switch (w.check.outcome) {
            case ListCheck::Same:
                r.check = Tr("equal");
                break;
            case ListCheck::NoAnswer: {
                r.check = Tr("no answer");
                // The link closes a port that stopped answering: only a
                // removal makes it a pulled receiver.
                r.outcome = SeriesOutcome::Failed;
                r.reason = pulled() ? pulledReason()
                                    : Tr("The receiver did not send its list back, so the "
                                         "list could not be checked.");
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
            stepOf(*rx, index, Tr("Setting the date and time…"));
            try {
                ::SendDateTime(link.ComPort, link.Version_Major, currentLocalTimeInfo());
            } catch (const std::exception&) {
            }
            if (lost())
                return fail(pulledReason());
            r.timeSet = true;
        }
        if (plan.steps.firmware) {
            // The receiver is away in its bootloader for a while: a closed
            // port is no pull here, the update says what went wrong.
            if (const QString why = updateFirmware(rx, link, r, unit); !why.isEmpty()) {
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
    QString updateFirmware(const ReceiverPtr& rx, DeviceConnection& link, SeriesRecord& r,
                           const AttachedUnit& unit) {
        const int index = rx->index;
        QStringList files;
        GetFilenames(firmwareDir, firmwareMask(unit.device), files);
        const int newest = FindNewUpdate(files, unit.major, unit.minor);
        if (newest < 0) {
            stepOf(*rx, index, Tr("Looking for newer firmware…"));
            return {};
        }
        // Its bootloader can't be told from another one's: flashed alone.
        if (rx->alone)
            stepOf(*rx, index,
                   Tr("Waiting to be updated alone: its bootloader can't be told apart from "
                      "the others'…"));
        while (!askSeries<bool>(
            q, *rx,
            [this, rx] {
                if (!mayFlash(rx))
                    return false;
                rx->phase = Receiver::Firmware;
                return true;
            },
            false)) {
            if (rx->abort)
                return pulledReason();
            QThread::msleep(200);
        }
        stepOf(*rx, index, Tr("Installing firmware %1…").arg(flashVersionText(files[newest])));
        FirmwareUpdateJob job;
        job.device = unit.device;
        job.keepList = true;
        job.receiver = unit.text();
        job.flash.controller = link.ConnectedDevice.Controller;
        job.flash.flashImage = firmwareDir + files[newest];
        job.flash.program = dfuProgrammerPath(firmwareDir, &job.flash.toolNotes);
        if (eepromWanted(job.flash.flashImage, false, false, unit.major, unit.minor))
            job.flash.eepromImage = replaceExtension(job.flash.flashImage, QStringLiteral(".eep"));
        job.unit = unit;

        bool pulledNow = false;
        bool reopened = false; // the receiver is back and its link open again
        QString backSerial;    // the serial number of the port it is back on
        FirmwareUpdate update(link);
        update.procedure().bootloaderWaitLimitMs = 60000;
        update.deviceWaitLimitMs = 30000;
        update.askUpdateWithoutList = [](const KeptList&) { return false; };
        update.askRestoreList = [](const KeptList&) { return true; };
        // Before it leaves, the receiver as it arrived; back, as the series
        // found its port.
        update.attachedUnit = [&link, &reopened, &backSerial, rx] {
            return identifiedUnit(link, reopened ? backSerial : rx->at.serial);
        };
        QObject::connect(&update, &FirmwareUpdate::stateChanged, &update, [&] {
            if (update.state() != FirmwareUpdateState::WaitingForDevice)
                return;
            // Pulled during the run: nothing will come back to wait for.
            if (pulledNow)
                QTimer::singleShot(0, &update, [&] { update.abort(); });
            // Back before the tool's last run had ended.
            else if (reopened)
                update.deviceIdentified();
        });
        QEventLoop loop;
        QObject::connect(&update, &FirmwareUpdate::finished, &loop, &QEventLoop::quit);
        {
            const std::lock_guard l(rx->lock);
            rx->update = {&update, &link, &pulledNow, &reopened, &backSerial};
        }
        QTimer::singleShot(0, &update, [&] {
            if (!update.start(job))
                loop.quit();
        });
        if (!rx->abort)
            loop.exec();
        update.procedure().runner().wait(30000);
        {
            const std::lock_guard l(rx->lock);
            rx->update = {};
        }
        const FirmwareUpdateResult& u = update.result();
        if (u.deviceBack) {
            r.firmwareAfter = firmwareText(u.newMajor, u.newMinor);
            r.port = link.ComPort.Port();
        }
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

    bool listFromAttached() const {
        for (const Slot& s : ports)
            if (s.role == Role::ListFrom)
                return true;
        return false;
    }

    void finish() {
        settle.stop();
        session.takeUsbEvents = nullptr;
        save();
        setState(SeriesState::Finished);
        emit q->finished();
    }

    // The receivers' threads end with the series: their waits give up, a
    // running tool is waited for.
    void endReceivers() {
        for (const ReceiverPtr& rx : std::as_const(active)) {
            rx->abort = true;
            rx->pulled = true;
        }
        for (const ReceiverPtr& rx : std::as_const(active))
            if (rx->thread) {
                rx->thread->quit();
                rx->thread->wait();
                delete rx->thread;
                rx->thread = nullptr;
            }
        active.clear();
    }
};

SeriesSetup::SeriesSetup(DeviceSession& session, QObject* parent)
    : QObject(parent), d(new Impl(this, session)) {
    qRegisterMetaType<SeriesState>();
    qRegisterMetaType<SeriesRecord>();
}

SeriesSetup::~SeriesSetup() {
    d->endReceivers();
    if (d->running())
        d->session.takeUsbEvents = nullptr;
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
    d->ports.clear();
    d->bootloaders.clear();
    d->receiverNumbers = 0;
    d->stopAsked = false;
    d->saveError.clear();
    d->header = SeriesReportHeader{plan.site, QDateTime::currentDateTime(), plan.listName,
                                   int(plan.list.size()), plan.list};
    const QString base = seriesReportFolder() + seriesReportBaseName(d->header);
    d->csvPath = base + QStringLiteral(".csv");
    for (int n = 2; QFileInfo::exists(d->csvPath); ++n)
        d->csvPath = base + QStringLiteral("_%1.csv").arg(n);
    d->backupFolder = listBackupFolder();
    d->caption = programCaption();
    const QString folder =
        d->session.firmwareFolder.isEmpty() ? FirmwareUpdatesFolder() : d->session.firmwareFolder;
    d->firmwareDir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');

    // The series hands out the ports from now on: the session lets go of its
    // own, which the first receiver's session takes.
    DeviceSession& s = d->session;
    s.Connection.ReconnectionTimer.stop();
    s.ComPort.Close();
    s.takeUsbEvents = [this](const QString&) { d->usbEvent(); };
    d->setState(SeriesState::WaitingForReceiver);
    // The receivers attached already, but the one the list was read from.
    d->scan(true);
    if (d->state == SeriesState::WaitingForReceiver)
        emit stateChanged(d->state);
    return true;
}

void SeriesSetup::stop() {
    if (!d->running())
        return;
    d->stopAsked = true;
    if (d->active.isEmpty())
        d->finish();
    else
        d->updateState();
}

SeriesState SeriesSetup::state() const {
    return d->state;
}

const QList<SeriesRecord>& SeriesSetup::records() const {
    return d->records;
}

QList<SeriesRecord> SeriesSetup::report() const {
    QList<SeriesRecord> rows = d->records;
    // By receiver number, as the technician numbered the receivers; a
    // receiver's attempts in their order; what was no receiver at the end.
    const auto key = [](const SeriesRecord& r) {
        return r.receiver > 0 ? r.receiver : std::numeric_limits<int>::max();
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const SeriesRecord& a, const SeriesRecord& b) {
        if (key(a) != key(b))
            return key(a) < key(b);
        return a.number < b.number;
    });
    return rows;
}

namespace {
// The receiver whose attempt was the last one, when it failed; nullptr else.
const SeriesRecord* failedLast(const QList<SeriesRecord>& records) {
    const SeriesRecord* last = nullptr;
    for (const SeriesRecord& r : records)
        if (r.receiver != 0 && r.ended.isValid() && (!last || r.ended >= last->ended))
            last = &r;
    return last && last->outcome == SeriesOutcome::Failed ? last : nullptr;
}
} // namespace

bool SeriesSetup::instructionWarns() const {
    return (d->state == SeriesState::WaitingForReceiver ||
            d->state == SeriesState::WaitingForRemoval) &&
           !d->listFromAttached() && (failedLast(d->records) || !d->failedWaiting().isEmpty());
}

QString SeriesSetup::saveError() const {
    return d->saveError;
}

QString SeriesSetup::instruction() const {
    int working = int(d->active.size()), finished = 0;
    for (const auto& s : std::as_const(d->ports))
        finished += s.role == Impl::Role::Handled;
    switch (d->state) {
    case SeriesState::Idle:
        return Tr("At Start, every receiver attached now is set up, unless the list was read "
                  "from it");
    case SeriesState::WaitingForReceiver:
    case SeriesState::WaitingForRemoval:
        if (d->listFromAttached() && finished == 0)
            return Tr("The list was read from this receiver: it is left as it is. Unplug it and "
                      "plug in the next receiver");
        // A hub: every failed one still attached is named, so none is set
        // aside with the done ones unsaid.
        if (const QStringList failedHere = d->failedWaiting();
            finished > 1 && !failedHere.isEmpty())
            return TrN("%n failed: receiver %1 – plug it in again or set it aside; unplug the "
                       "others",
                       "%n failed: receivers %1 – plug them in again or set them aside; unplug "
                       "the others",
                       int(failedHere.size()))
                .arg(failedHere.join(QStringLiteral(", ")));
        if (const SeriesRecord* failed = failedLast(d->records); failed && instructionWarns()) {
            if (failed->serial.isEmpty())
                return Tr("Receiver %1 failed – plug it in again or set it aside")
                    .arg(failed->receiver);
            return Tr("Receiver %1 (serial number %2) failed – plug it in again or set it aside")
                .arg(failed->receiver)
                .arg(failed->serial);
        }
        if (d->state == SeriesState::WaitingForReceiver)
            return Tr("Plug in the next receiver");
        if (finished > 1)
            return Tr("%1 done: unplug them").arg(finished);
        if (!d->records.isEmpty() && d->records.last().outcome == SeriesOutcome::Skipped)
            return Tr("Left as it is: unplug it");
        return Tr("Done: unplug it");
    case SeriesState::Working:
        if (working == 1 && finished == 0) {
            for (const auto& rx : std::as_const(d->active))
                if (rx->index >= 0)
                    return Tr("Working on receiver %1 — do not unplug")
                        .arg(d->records[rx->index].receiver);
            return Tr("Working on receiver %1 — do not unplug").arg(d->receiverNumbers + 1);
        }
        if (finished == 0)
            return Tr("%1 in progress — do not unplug them").arg(working);
        return Tr("%1 in progress, %2 done: unplug").arg(working).arg(finished);
    case SeriesState::Finished: {
        const SeriesTotals t = seriesTotals(d->records);
        if (t.failed == 0)
            return TrN("Series finished: %n receiver set up",
                       "Series finished: %n receivers set up", t.done);
        return TrN("Series finished: %n receiver set up", "Series finished: %n receivers set up",
                   t.done) +
               TrN(", %n failed – it was left as it is; set it aside for a later series",
                   ", %n failed – they were left as they are; set them aside for a later series",
                   t.failed);
    }
    }
    return {};
}
