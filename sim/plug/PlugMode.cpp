/*
 * Runs the simulator's plug mode: the program re-executes itself under umockdev-wrapper when the
 * preload is missing, parses the --plug devices, and builds a PlugController that owns a PlugBed
 * and a map of entries plugged into it. Command lines from stdin and from a local control socket
 * pass through readLines into PlugController::command, whose Reply callback may fire later from
 * timers, once a tty or a returning device has appeared. A 100 ms poll turns engine state into bus
 * events. A device that takes "*U" gives way to a DFU bootloader that shares its memories, a
 * launch brings it back with the flashed version, and a series with --hold swaps out members the
 * program is done with. Stop signals are read through a signalfd, and the optional PROGRAM runs as
 * a child whose exit status becomes this process's.
 */
#include "PlugMode.h"

#include "DfuBootloader.h"
#include "PlugBed.h"
#include "PtyServer.h"
#include "SimOptions.h"
#include "core/Devices.h"
#include "core/PortNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Substring looked for in LD_PRELOAD to tell whether the umockdev preload library is active in
// this process.
constexpr const char* kPreload = "libumockdev-preload";
// Set just before exec'ing the wrapper; finding it already set while the preload is absent means
// the wrapper ran but the library did not load, so reexecWrapped stops instead of looping.
constexpr const char* kWrapped = "QV_PLUG_WRAPPED";

// Every diagnostic goes to stderr with a fixed prefix, so stdout carries nothing but command
// answers.
void say(const QString& line) {
    std::fprintf(stderr, "qvmobil-sim: %s\n", qPrintable(line));
}

using Reply = std::function<void(const QStringList& lines)>;

// One thing plugged in: a device of the family with its engine, a bootloader
// or a foreign USB device.
struct Entry {
    // Key in entries_, taken from lastId_, which only grows, so an id is never given to two
    // entries in one run.
    int id = 0;
    // find() compares a WHO word with this, case-insensitively, and returns the lowest id of that
    // kind.
    QString kind; // qa5 .. qd5, bootloader, usb
    PlugSpec spec;
    int handle = -1;                   // in the bed; -1 while not attached
    // Set only by plugDevice; plugPlain entries have none, which is how the commands that need an
    // engine reject bootloaders and foreign devices.
    std::unique_ptr<PtyServer> server; // family devices only
    // Together with bootHandled it makes checkBootloaders skip the entry; launch clears both when
    // the device comes back.
    bool parked = false;               // in its bootloader, so not attached as itself
    // Set before the bootloader is looked up, so one "*U" is acted on once, even when no
    // bootloader of the controller is known.
    bool bootHandled = false;          // its switch to the bootloader was acted on
    // The device entry's id; 0 for a bootloader plugged alone or a foreign device, since ids start
    // at 1. launch then only unplugs it.
    int bootloaderOf = 0;              // a bootloader: the device that went into it
    // Read by pendingMember and checkHub, and by unplug to save the engine state for a later
    // "again".
    int seriesNumber = 0;              // its number in the series; 0: not of it
    // The controller's memories: a device's own, shared with its bootloader
    // while it is in there; a bare bootloader's own.
    std::shared_ptr<DfuBootloader> dfu;
    // When the program last sent it a command, and whether it sent more than
    // the identification; written on the server's thread.
    std::shared_ptr<std::atomic<qint64>> lastCommandMs;
    // Both are shared pointers so the engine's log callback, which runs on the server's thread,
    // keeps them alive and usable even after the entry is erased.
    std::shared_ptr<std::atomic<bool>> worked;
};

// What a device's flash holds when it is plugged: a firmware image with the
// banner naming its model and version ("QB5_V01.20"), as a real one carries.
QByteArray simulatedFirmware(const QString& model, const QByteArray& versionLine) {
    // ok stays false when either number fails to parse, and then the image carries no banner.
    bool ok = false;
    // Byte 1 of the version line is the major as one hex digit and bytes 2-3 the minor as two hex
    // digits: bytes "114" give major 1, minor 0x14 = 20.
    const int major = versionLine.mid(1, 1).toInt(&ok, 16);
    const int minor = ok ? versionLine.mid(2, 2).toInt(&ok, 16) : 0;
    // 0x1800 (6144) bytes, filled below with pseudo-random content.
    QByteArray image(0x1800, 0);
    // A fixed seed: every image is the same apart from its banner, so memory hashes repeat from
    // run to run.
    quint32 x = 0x2545F491u;
    for (char& c : image) {
        // A linear congruential step; the top byte of the state becomes the next image byte.
        x = x * 1664525u + 1013904223u;
        // A top byte of 0xFF, the value erased flash reads as, is written as 0, so no byte of the
        // image looks erased.
        c = char(x >> 24 == 0xFF ? 0 : x >> 24);
    }
    // The banner sits at offset 0x200: model "qb5", major 1, minor 20 give "QB5_V01.20", exactly
    // the 10 bytes replaced.
    if (ok)
        image.replace(0x200, 10,
                      QStringLiteral("%1_V%2.%3")
                          .arg(model.toUpper())
                          .arg(major, 2, 10, QLatin1Char('0'))
                          .arg(minor, 2, 10, QLatin1Char('0'))
                          .toLatin1());
    return image;
}

// Milliseconds on the steady clock, which wall-clock changes don't move; both the hold timing and
// lastCommandMs use it, so their differences are meaningful.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Receivers plugged one after another, as a technician sets up a site: each
// with its own USB serial number and its own list, kept while it is unplugged.
struct Series {
    // Kept lower-case for plugging; serial() upper-cases it.
    QString model;
    // At most 9999, so the number in the serial always fits its four digits.
    int total = 0;
    // Only "again" may reach numbers up to this one; "next" takes the one after.
    int plugged = 0; // the last number plugged
    QStringList options;
    QList<SimListEntry> baseList;
    // Negative means no hold: checkSeries then does nothing and members are only plugged by
    // "next".
    int holdMs = -1;   // unplug each when the program has left it alone this long
    // 1 to 15 ports when set, as startSeries checks.
    int hub = 0;       // devices plugged at once on a hub of that many ports; 0: none
    // In single mode only this member is watched by checkSeries; with a hub all members are.
    int currentId = 0; // the entry of the member plugged last
    // 0 until a poll sees the member or hub gone; the next member follows 300 ms after that stamp.
    qint64 goneMs = 0; // when it was seen gone (hold: the next follows)
    // Specs added by "fault" for a member not plugged yet; plugNext turns them into --fault
    // options once and drops them.
    std::map<int, QStringList> faults; // by number, for members not plugged yet
    // Filled by unplug, so "again" brings a member back with the list and state it had.
    std::map<int, SimState> states;    // by number, of members unplugged

    // Model "qb5" and number 7 give "QB5-0007".
    QString serial(int number) const {
        return QStringLiteral("%1-%2").arg(model.toUpper()).arg(number, 4, 10, QLatin1Char('0'));
    }
    // k entries for receiver k after the given list: no two start alike.
    QList<SimListEntry> startList(int number) const {
        QList<SimListEntry> list = baseList;
        // Entries are only added while the list holds fewer than 255, so a long base list leaves a
        // member few or none of its own.
        for (int j = 1; j <= number && list.size() < 255; ++j)
            list << SimListEntry::make(QStringLiteral("%1%2:0000:0000:01")
                                           .arg(number, 5, 10, QLatin1Char('0'))
                                           .arg(j, 5, 10, QLatin1Char('0')),
                                       QStringLiteral("R%1 T%2").arg(number).arg(j));
        return list;
    }
};

// Owns the testbed and every plugged entry; all its methods run on the main thread, and events
// from server threads are queued to it.
class PlugController : public QObject {
public:
    // One 100 ms timer drives every polled change: launches first, then switches to the
    // bootloader, then the series hold.
    PlugController(int ttyBase, int ttyDelayMs) : ttyDelayMs_(ttyDelayMs) {
        bed_.setTtyBase(ttyBase);
        connect(&bootPoll_, &QTimer::timeout, this, [this] {
            checkLaunches();
            checkBootloaders();
            checkSeries();
        });
        bootPoll_.start(100);
    }
    // Each simulated device is hung up before the members go; afterwards the members are destroyed
    // in reverse order, entries_ before bed_.
    ~PlugController() override {
        for (auto& [id, e] : entries_)
            if (e->server)
                e->server->hangUp();
    }

    bool valid() const { return bed_.valid(); }
    QString error() const { return bed_.error(); }
    QString rootDir() const { return bed_.rootDir(); }

    // Runs one command line; reply gets the answer lines, the last being
    // "OK ..." or "ERROR ...". It may come later (a tty appears after a pause).
    void command(const QString& line, const Reply& reply) {
        // Empty parts are dropped, so a line of spaces gets no answer at all: reply is never
        // called.
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            return;
        // Only the verb is case-insensitive; models, serials and options keep their case for the
        // handlers.
        const QString verb = words.takeFirst().toLower();
        if (verb == QLatin1String("plug")) {
            if (words.isEmpty())
                return reply({QStringLiteral("ERROR plug needs a model: qa5, qb5, qc5 or qd5")});
            const QString model = words.takeFirst();
            // The answer comes once the tty has appeared, after the default tty delay.
            return plugDevice(model, words, reply);
        }
        if (verb == QLatin1String("bootloader")) {
            bool ok = false;
            // The product id is read as hex; plugPlain with bootloaderOf 0 gives a bootloader on
            // its own, with fresh memories where a DFU layout is known for its pid.
            const int pid = words.value(0).toInt(&ok, 16);
            if (!ok || !isBootloaderIdentity(kVendorBootloader, pid))
                return reply({QStringLiteral("ERROR bootloader takes 2fe5 or 2fe6")});
            return reply({plugPlain(QStringLiteral("bootloader"), kVendorBootloader, pid, 0)});
        }
        if (verb == QLatin1String("usb")) {
            const QStringList ids = words.value(0).split(QLatin1Char(':'));
            bool okV = false, okP = false;
            // Both halves are hex and must fit 16 bits; "1234:abcd" passes, "1234" alone fails on
            // the size check.
            const int vid = ids.value(0).toInt(&okV, 16), pid = ids.value(1).toInt(&okP, 16);
            if (ids.size() != 2 || !okV || !okP || vid > 0xFFFF || pid > 0xFFFF)
                return reply({QStringLiteral("ERROR usb takes VVVV:PPPP in hex")});
            return reply({plugPlain(QStringLiteral("usb"), vid, pid, 0)});
        }
        if (verb == QLatin1String("unplug")) {
            const QString who = words.value(0);
            if (who.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
                // The ids are gathered first because unplug erases from entries_, which would
                // break an iteration over it.
                std::vector<int> ids;
                for (auto& [id, e] : entries_)
                    ids.push_back(id);
                for (int id : ids)
                    unplug(id);
                return reply({QStringLiteral("OK")});
            }
            Entry* e = find(who);
            if (!e)
                return reply({QStringLiteral("ERROR nothing plugged is called \"%1\"").arg(who)});
            // The id is read before unplug frees the entry that e points to.
            const int id = e->id;
            unplug(id);
            return reply({QStringLiteral("OK %1").arg(id)});
        }
        if (verb == QLatin1String("series"))
            return startSeries(words, reply);
        // With a hub the next batch comes on a new hub, otherwise one member.
        if (verb == QLatin1String("next"))
            return series_ && series_->hub > 0 ? plugHub(reply) : plugNext(0, reply);
        if (verb == QLatin1String("again")) {
            // "again" alone takes the last number plugged; "again 3" passes -3, the sign telling
            // plugNext to re-plug. Without a series the number stays 0 and plugNext answers that
            // there is none.
            bool ok = words.isEmpty();
            const int number = ok ? 0 : words.value(0).toInt(&ok);
            if (!ok)
                return reply({QStringLiteral("ERROR again takes a number of the series")});
            return plugNext(number == 0 && series_ ? -series_->plugged : -number, reply);
        }
        if (verb == QLatin1String("launch"))
            return launch(words.value(0), reply);
        if (verb == QLatin1String("firmware"))
            return firmware(words.value(0), words.value(1), reply);
        if (verb == QLatin1String("eeprom"))
            return eepromWritten(words.value(0), reply);
        if (verb == QLatin1String("memory")) {
            Entry* e = find(words.value(0));
            if (!e || !e->dfu)
                return reply({QStringLiteral("ERROR no device with a bootloader \"%1\"")
                                  .arg(words.value(0))});
            // The memory lines come first, then the closing OK with the id.
            return reply(e->dfu->memoryReport() << QStringLiteral("OK %1").arg(e->id));
        }
        if (verb == QLatin1String("fault")) {
            // A serial of a series member not plugged now: the spec is checked against a throwaway
            // SimFaults and stored for plugNext, or "clear" drops the stored ones.
            if (const int number = pendingMember(words.value(0)); number > 0) {
                SimFaults check;
                QString why;
                if (words.value(1).compare(QLatin1String("clear"), Qt::CaseInsensitive) == 0)
                    series_->faults.erase(number);
                else if (applyFault(check, words.value(1), &why))
                    series_->faults[number] << words.value(1);
                else
                    return reply({QStringLiteral("ERROR ") + why});
                return reply({QStringLiteral("OK")});
            }
            // Otherwise the fault goes to a plugged simulated device, by id, kind, tty name or
            // serial.
            Entry* e = find(words.value(0));
            if (!e || !e->server)
                return reply(
                    {QStringLiteral("ERROR no simulated device \"%1\"").arg(words.value(0))});
            if (words.value(1).compare(QLatin1String("clear"), Qt::CaseInsensitive) == 0) {
                // "clear" resets all fault modes at once.
                e->server->withEngine([](SimEngine& engine) { engine.faults() = SimFaults(); });
                return reply({QStringLiteral("OK")});
            }
            QString why;
            // The spec is applied inside withEngine, so the engine is only touched through its
            // server.
            const bool ok = e->server->withEngine([&](SimEngine& engine) {
                return applyFault(engine.faults(), words.value(1), &why);
            });
            return reply({ok ? QStringLiteral("OK") : QStringLiteral("ERROR ") + why});
        }
        if (verb == QLatin1String("list")) {
            QStringList lines;
            for (auto& [id, e] : entries_) {
                // A device waiting for its tty delay, or one parked in its bootloader, shows "-"
                // for its tty.
                const bool attached = e->handle >= 0;
                const QString tty = attached && bed_.ttyPresent(e->handle) ? bed_.ttyName(e->handle)
                                                                           : QStringLiteral("-");
                lines << QStringLiteral("%1 %2 %3:%4 %5 %6 %7 %8 %9")
                             .arg(id)
                             .arg(e->kind, hex4(e->spec.vid), hex4(e->spec.pid), tty,
                                  e->spec.serial.isEmpty() ? QStringLiteral("-") : e->spec.serial,
                                  e->parked ? QStringLiteral("in-bootloader")
                                            : QStringLiteral("attached"),
                                  attached ? bed_.usbPlace(e->handle) : QStringLiteral("-"),
                                  attached ? bed_.busAddress(e->handle) : QStringLiteral("-"));
            }
            // The count is the number of entries, taken before the OK line itself is added.
            lines << QStringLiteral("OK %1").arg(lines.size());
            return reply(lines);
        }
        if (verb == QLatin1String("quit")) {
            // The answer goes out before onQuit, which may stop the event loop and end the
            // process.
            reply({QStringLiteral("OK")});
            if (onQuit)
                onQuit();
            return;
        }
        if (verb == QLatin1String("help"))
            return reply({commandHelp(), QStringLiteral("OK")});
        reply({QStringLiteral("ERROR unknown command \"%1\"; try help").arg(verb)});
    }

    // Plugs the devices named on the command line, fully, before the program starts.
    bool plugAtStart(const QString& model, const QStringList& options, QString& error) {
        // The reply comes from a timer, so the event loop runs here until it has answered; delay 0
        // lets the tty appear on the next pass.
        bool done = false;
        QString answer;
        plugDevice(
            model, options,
            [&](const QStringList& lines) {
                // Only the last line, "OK ..." or "ERROR ...", decides the result.
                answer = lines.last();
                done = true;
            },
            0);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (answer.startsWith(QLatin1String("ERROR "))) {
            error = answer.mid(6);
            return false;
        }
        return true;
    }

    // Static so plugUsage can print it without a controller.
    static QString commandHelp() {
        return QStringLiteral(
            "Commands, one a line (stdin or the control socket); each answer ends with\n"
            "a line \"OK ...\" or \"ERROR ...\":\n"
            "  plug MODEL [SIM OPTIONS]   a qa5, qb5, qc5 or qd5 with its tty; OK <id> <tty>\n"
            "  bootloader 2fe5|2fe6       a device in its USB bootloader; OK <id>\n"
            "  usb VVVV:PPPP              a foreign USB device (no tty); OK <id>\n"
            "  unplug WHO|all             WHO: an id, a kind (first of it) or a tty name\n"
            "  launch [WHO]               the bootloader starts the firmware again: it\n"
            "                             leaves, the device that went into it comes back\n"
            "  firmware WHO MAJOR.MINOR   the version a device (or the one in bootloader\n"
            "                             WHO) reports from now on, as after a flash\n"
            "  eeprom WHO                 its EEPROM was written: the list is empty\n"
            "  memory WHO                 the controller's memories as its bootloader\n"
            "                             holds them: \"flash SIZE SHA256\" and \"eeprom\n"
            "                             SIZE SHA256\", from address 0 to the last\n"
            "                             programmed (not erased) byte\n"
            "  fault WHO SPEC|clear       change a device's fault modes; WHO may be the\n"
            "                             serial number of a series member not plugged yet\n"
            "  series MODEL N [--hub K] [--list FILE] [--hold MS] [SIM OPTIONS]\n"
            "                             N devices to plug one after another, serial\n"
            "                             numbers MODEL-0001 on; device k starts with\n"
            "                             FILE's list (if given) and k entries of its own.\n"
            "                             Plugs the first; OK <id> <tty> <serial>. With\n"
            "                             --hold, each is unplugged once the program has\n"
            "                             sent it nothing for MS after its identification\n"
            "                             and more, and the next plugged.\n"
            "                             --hub K: a hub with K devices on it at once, at\n"
            "                             places 1-H.1 .. 1-H.K; a line \"<id> <tty>\n"
            "                             <serial> <place> <bus,address>\" each, then OK K.\n"
            "                             With --hold the next K come on a new hub once\n"
            "                             all of the last hub's are unplugged\n"
            "  next                       plug the next device of the series (with --hub:\n"
            "                             the next K, on a new hub)\n"
            "  again [K]                  plug series device K (default: the last) again,\n"
            "                             as it was unplugged\n"
            "  list                       <id> <kind> <VID:PID> <tty|-> <serial|-> <state>\n"
            "                             <place|-> <bus,address|->\n"
            "  quit                       end PROGRAM (SIGTERM) and the plug mode\n"
            "A device whose firmware gets \"*U\" leaves and comes back as the bootloader\n"
            "of its controller (QB5 2fe6, QA5 and QC5 2fe5) at the device's own USB place\n"
            "with a new device number; \"launch\" brings the device back there.\n"
            "\"plug MODEL --in-bootloader\" plugs a device that waits in its bootloader,\n"
            "as an interrupted update leaves it; \"launch\" starts it. The bootloader is a\n"
            "USB DFU device (a node in /dev/bus/usb) that dfu-programmer flashes: its\n"
            "\"launch\" brings the device back with the version the flashed image's\n"
            "banner names (\"QB5_V01.40\"), and with an empty list where the EEPROM was\n"
            "written.");
    }

    // Called after "quit" has been answered; runPlugModeMain sets it to end PROGRAM and the loop.
    std::function<void()> onQuit;

private:
    // A number matches only an id; other words match a kind, giving the lowest id of it, or a tty
    // name, and a second pass tries serial numbers. A lone entry answers an empty WHO when the
    // loops found nothing.
    Entry* find(const QString& who) {
        bool isNumber = false;
        const int id = who.toInt(&isNumber);
        for (auto& [key, e] : entries_) {
            if (isNumber ? key == id
                         : (e->kind.compare(who, Qt::CaseInsensitive) == 0 ||
                            (e->handle >= 0 && bed_.ttyName(e->handle) == who)))
                return e.get();
        }
        for (auto& [key, e] : entries_)
            if (!e->spec.serial.isEmpty() && e->spec.serial.compare(who, Qt::CaseInsensitive) == 0)
                return e.get();
        if (who.isEmpty() && entries_.size() == 1)
            return entries_.begin()->second.get();
        return nullptr;
    }

    // The number of the series member of that serial number not plugged now; 0: none.
    int pendingMember(const QString& who) const {
        if (!series_)
            return 0;
        for (int n = 1; n <= series_->total; ++n) {
            if (series_->serial(n).compare(who, Qt::CaseInsensitive) != 0)
                continue;
            // An entry with that number, attached or parked in its bootloader, counts as plugged.
            for (const auto& [id, e] : entries_)
                if (e->seriesNumber == n)
                    return 0;
            return n;
        }
        return 0;
    }

    // Validates the whole command first; only then does it replace series_, so a bad line leaves
    // any running series as it was.
    void startSeries(QStringList words, const Reply& reply) {
        const QString model = words.value(0);
        bool ok = false;
        const int total = words.value(1).toInt(&ok);
        const auto device = deviceFromModelName(model);
        // The count must be 1 to 9999 so every serial fits its four digits.
        if (!device || !ok || total < 1 || total > 9999)
            return reply({QStringLiteral("ERROR series takes a model and a count: series qb5 10")});
        words = words.mid(2);
        Series s;
        s.model = model.toLower();
        s.total = total;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString w = words[i];
            // A flag takes the next word as its value; a flag that ends the line reaches the
            // "needs a value" branch below.
            if (w == QLatin1String("--list") && i + 1 < words.size()) {
                QString why;
                if (!loadListFile(words[++i], s.baseList, why))
                    return reply({QStringLiteral("ERROR ") + why});
            } else if (w == QLatin1String("--hold") && i + 1 < words.size()) {
                s.holdMs = words[++i].toInt(&ok);
                if (!ok || s.holdMs < 0)
                    return reply({QStringLiteral("ERROR --hold takes milliseconds")});
            } else if (w == QLatin1String("--hub") && i + 1 < words.size()) {
                s.hub = words[++i].toInt(&ok);
                if (!ok || s.hub < 1 || s.hub > 15)
                    return reply({QStringLiteral("ERROR --hub takes a number of ports, 1 to 15")});
            } else if (w == QLatin1String("--list") || w == QLatin1String("--hold") ||
                       w == QLatin1String("--hub")) {
                return reply({QStringLiteral("ERROR %1 needs a value").arg(w)});
            } else {
                // Every other word is a simulator option given to each member.
                s.options << w;
            }
        }
        // The options are checked once, here, rather than at the first device.
        SimConfig config;
        QString why;
        // --model is put in front as plugDevice does, so the same check runs and later members
        // can't fail on their options.
        if (!parseSimOptions(QStringList{QStringLiteral("--model"), model} + s.options, config,
                             why))
            return reply({QStringLiteral("ERROR ") + why});
        // A new series replaces the old one, together with its saved states and pending faults.
        series_ = std::move(s);
        if (series_->hub > 0)
            return plugHub(reply);
        plugNext(0, reply);
    }

    // The next devices of the series on a new hub, all at once; a line each
    // ("<id> <tty> <serial> <place> <bus,address>"), then OK and their number.
    void plugHub(const Reply& reply) {
        Series& s = *series_;
        // Hub 4, total 10, 8 plugged: 2 members come on a new 4-port hub.
        const int count = std::min(s.hub, s.total - s.plugged);
        if (count < 1)
            return reply({QStringLiteral("ERROR the series is complete: %1 devices").arg(s.total)});
        // Returns H, the root-hub port the hub went on; its members go to "1-H.1" onward.
        const int port = bed_.plugHub(s.hub);
        if (port < 0)
            return reply({QStringLiteral("ERROR ") + bed_.error()});
        say(QStringLiteral("plugged a hub of %1 ports at 1-%2").arg(s.hub).arg(port));
        // Reset so the 300 ms pause in checkHub counts from when this hub is emptied.
        s.goneMs = 0;
        // Shared by all the member callbacks; each writes its own line by k, so the answer follows
        // the port order whatever order the ttys appear in.
        struct Batch {
            QStringList lines;
            QString error;
            int left = 0;
        };
        auto batch = std::make_shared<Batch>();
        batch->lines.resize(count);
        batch->left = count;
        for (int k = 1; k <= count; ++k) {
            const QString place = QStringLiteral("1-%1.%2").arg(port).arg(k);
            // Each call takes the next number of the series; the answers arrive later from the tty
            // timers.
            plugNext(
                0,
                [this, batch, k, reply](const QStringList& lines) {
                    const QStringList w = lines.last().split(QLatin1Char(' '));
                    if (w.value(0) == QLatin1String("OK")) {
                        // The id is the second word of "OK <id> <tty> <serial>"; the entry gives
                        // the handle for its place and bus address, and -1 if it is gone by then.
                        auto it = entries_.find(w.value(1).toInt());
                        const int handle = it == entries_.end() ? -1 : it->second->handle;
                        batch->lines[k - 1] =
                            QStringLiteral("%1 %2 %3")
                                .arg(w.mid(1).join(QLatin1Char(' ')), bed_.usbPlace(handle),
                                     bed_.busAddress(handle))
                                .trimmed();
                    } else if (batch->error.isEmpty()) {
                        batch->error = lines.last();
                    }
                    // The answer goes out once, when the last member has answered; any error
                    // replaces it, though the others stay plugged.
                    if (--batch->left > 0)
                        return;
                    if (!batch->error.isEmpty())
                        return reply({batch->error});
                    reply(batch->lines << QStringLiteral("OK %1").arg(batch->lines.size()));
                },
                place);
        }
    }

    // number 0: the next of the series; -k: member k again. place: where on
    // the bus (empty: the next free port of the root hub).
    void plugNext(int number, const Reply& reply, const QString& place = {}) {
        if (!series_)
            return reply({QStringLiteral("ERROR no series; start one with series MODEL N")});
        Series& s = *series_;
        const bool again = number < 0;
        // "again 3" arrives as -3 and becomes 3; "next" takes plugged + 1.
        number = again ? -number : s.plugged + 1;
        if (again && (number < 1 || number > s.plugged))
            return reply(
                {QStringLiteral("ERROR device %1 of the series was not plugged yet").arg(number)});
        if (number > s.total)
            return reply({QStringLiteral("ERROR the series is complete: %1 devices").arg(s.total)});
        // The serial always matches here, so 0 from pendingMember means the member is plugged now.
        if (again && pendingMember(s.serial(number)) == 0)
            return reply({QStringLiteral("ERROR %1 is plugged").arg(s.serial(number))});
        // The number is taken before plugDevice runs, so a member whose plug fails is not offered
        // again by "next".
        if (!again)
            s.plugged = number;
        s.goneMs = 0;
        const QString serial = s.serial(number);
        QStringList options = s.options;
        // Pending faults become --fault options and are dropped, so they apply to this plug only.
        for (const QString& f : s.faults[number])
            options << QStringLiteral("--fault") << f;
        s.faults.erase(number);
        // A member plugged before resumes its saved state; a new one starts with its own list.
        std::optional<SimState> state;
        if (auto it = s.states.find(number); it != s.states.end())
            state = it->second;
        else
            state.emplace().list = s.startList(number);
        plugDevice(
            s.model, options,
            [serial, reply](const QStringList& lines) {
                QStringList out = lines;
                // The serial is added to a successful "OK <id> <tty>", making "OK <id> <tty>
                // <serial>".
                if (out.last().startsWith(QLatin1String("OK ")))
                    out.last() += QLatin1Char(' ') + serial;
                reply(out);
            },
            -1,
            [this, number, serial, state, place](Entry& e, SimEngine& engine) {
                e.spec.serial = serial;
                e.spec.place = place;
                e.seriesNumber = number;
                engine.state() = *state;
                series_->currentId = e.id;
            });
    }

    // Hold: the member the program has done with is unplugged, the next plugged.
    void checkSeries() {
        // Without a hold nothing is ever unplugged automatically.
        if (!series_ || series_->holdMs < 0)
            return;
        Series& s = *series_;
        const qint64 now = steadyMs();
        if (s.hub > 0)
            return checkHub(now);
        auto it = entries_.find(s.currentId);
        if (it != entries_.end()) {
            Entry* e = it->second.get();
            // The member is unplugged once it has seen more than its identification and then
            // nothing for holdMs. lastCommandMs may lie ahead of now (see attach), which delays
            // this; a member only identified is never unplugged.
            if (e->handle >= 0 && e->worked && *e->worked && now - *e->lastCommandMs >= s.holdMs)
                unplug(e->id);
            return;
        }
        // The current member is gone, by hold, command or hang-up; nothing follows once the series
        // is complete.
        if (s.plugged >= s.total)
            return;
        // The first poll after it went only stamps the time.
        if (s.goneMs == 0) {
            s.goneMs = now;
            return;
        }
        // A moment between two devices, as between two hands.
        if (now - s.goneMs >= 300)
            plugNext(0, [](const QStringList& lines) {
                std::fprintf(stderr, "qvmobil-sim: series: %s\n", qPrintable(lines.last()));
            });
    }

    // Hold on a hub: each member the program has done with is unplugged; once
    // the hub is empty the next ones come on a new hub.
    void checkHub(qint64 now) {
        // Every member on the hub is watched, not only the last plugged.
        Series& s = *series_;
        std::vector<int> done;
        bool anyLeft = false;
        for (auto& [id, e] : entries_) {
            // Entries outside the series are ignored.
            if (e->seriesNumber == 0)
                continue;
            // A member parked in its bootloader counts as left too, so the hub stays in use until
            // it is unplugged.
            anyLeft = true;
            if (e->handle >= 0 && e->worked && *e->worked && now - *e->lastCommandMs >= s.holdMs)
                done.push_back(id);
        }
        for (int id : done)
            unplug(id);
        // A new hub comes only when no member of the series is left and the series is not
        // complete.
        if (anyLeft || s.plugged >= s.total)
            return;
        if (s.goneMs == 0) {
            s.goneMs = now;
            return;
        }
        // The same 300 ms pause as for single members, then the next batch.
        if (now - s.goneMs >= 300)
            plugHub([](const QStringList& lines) {
                std::fprintf(stderr, "qvmobil-sim: series: %s\n", qPrintable(lines.last()));
            });
    }

    // adjust, when given, finishes the entry and its engine before it is plugged.
    void plugDevice(const QString& model, const QStringList& options, const Reply& reply,
                    int delayMs = -1, const std::function<void(Entry&, SimEngine&)>& adjust = {}) {
        const auto device = deviceFromModelName(model);
        if (!device)
            return reply({QStringLiteral("ERROR unknown model \"%1\"; use qa5, qb5, qc5 or qd5")
                              .arg(model)});
        // An interrupted update: the device waits in its bootloader from the start.
        QStringList simOptions = options;
        // The flag is taken out before parsing, as it belongs to the plug mode and not to the
        // simulator options.
        const bool inBootloader = simOptions.removeAll(QStringLiteral("--in-bootloader")) > 0;
        SimConfig config;
        QString why;
        if (!parseSimOptions(QStringList{QStringLiteral("--model"), model} + simOptions, config,
                             why))
            return reply({QStringLiteral("ERROR ") + why});
        SimEngine engine;
        engine.keepHistory = false;
        // Any option or setup error returns before an id or entry exists.
        if (!setUpEngine(engine, config, why))
            return reply({QStringLiteral("ERROR ") + why});

        const DeviceIdentity* identity = identityFor(*device);
        auto e = std::make_unique<Entry>();
        // From here on, a failure erases the entry but leaves its id used.
        e->id = ++lastId_;
        e->kind = QString::fromLatin1(identity->model).toLower();
        e->spec.vid = identity->vid;
        e->spec.pid = identity->pid;
        // Model text, a dash and the id padded to four digits, so id 3 ends in "-0003"; a series
        // member's adjust replaces it.
        e->spec.serial = QStringLiteral("%1-%2")
                             .arg(QString::fromLatin1(identity->model))
                             .arg(e->id, 4, 10, QLatin1Char('0'));
        e->spec.product = QString::fromLatin1(identity->displayName);
        // Hold timing starts at plugging; worked starts false.
        e->lastCommandMs = std::make_shared<std::atomic<qint64>>(steadyMs());
        e->worked = std::make_shared<std::atomic<bool>>(false);
        // Every frame is logged by its bytes: "2A 44" for "*D".
        engine.onLog = [log = engine.onLog, last = e->lastCommandMs,
                        worked = e->worked](const QString& line) {
            if (line.startsWith(QLatin1String("2A "))) {
                *last = steadyMs();
                if (!line.startsWith(QLatin1String("2A 44")) &&
                    !line.startsWith(QLatin1String("2A 56")))
                    *worked = true;
            }
            if (log)
                log(line);
        };
        if (adjust)
            adjust(*e, engine);
        // Only controllers with a DFU layout get memories, preloaded with an image whose banner
        // carries the engine's current version.
        if (const DfuLayout* layout = dfuLayout(identity->controller)) {
            e->dfu = std::make_shared<DfuBootloader>(*layout);
            e->dfu->preload(simulatedFirmware(e->kind, engine.device().versionLine));
        }
        // The engine moves into the server; from here it is reached only through withEngine.
        e->server = std::make_unique<PtyServer>(std::move(engine));
        const int id = e->id;
        PtyServer* server = e->server.get();
        // A fault that hangs up is the device falling off the bus.
        server->onHangUp = [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { deviceHungUp(id); }, Qt::QueuedConnection);
        };
        // Stored before the bootloader branch, as plugPlain finds the device by id for its
        // memories and place.
        entries_[id] = std::move(e);
        if (inBootloader) {
            const DeviceIdentity* boot = bootloaderOfController(identity->controller);
            if (!boot) {
                entries_.erase(id);
                return reply({QStringLiteral("ERROR the %1 has no bootloader").arg(model)});
            }
            Entry* parked = entries_.at(id).get();
            // Parked and handled, so checkBootloaders leaves it alone; its engine says bootloader
            // until launch clears that.
            parked->parked = true;
            parked->bootHandled = true;
            server->withEngine([](SimEngine& s) { s.state().bootloader = true; });
            // The bootloader is plugged at once and answers "OK <bootloader id>"; the device
            // itself only enumerates after a launch.
            const QString answer =
                plugPlain(QStringLiteral("bootloader"), kVendorBootloader, boot->pid, id);
            // If the bootloader can't be plugged the device entry goes with it.
            if (answer.startsWith(QLatin1String("ERROR")))
                entries_.erase(id);
            say(QStringLiteral("%1 %2 waits in its bootloader").arg(id).arg(model));
            return reply({answer});
        }
        // -1 means the default tty delay; plugAtStart passes 0.
        attach(id, delayMs < 0 ? ttyDelayMs_ : delayMs, reply);
    }

    // The first identity that is a bootloader of that controller, or null when none is known.
    static const DeviceIdentity* bootloaderOfController(TController controller) {
        for (const auto& candidate : deviceIdentities())
            if (candidate.device == TDeviceEnum::deBootloader && candidate.controller == controller)
                return &candidate;
        return nullptr;
    }

    void eepromWritten(const QString& who, const Reply& reply) {
        Entry* e = find(who);
        // A bootloader's name leads to the device that went into it, whose engine holds the list.
        if (e && e->kind == QLatin1String("bootloader") && entries_.count(e->bootloaderOf))
            e = entries_.at(e->bootloaderOf).get();
        if (!e || !e->server)
            return reply({QStringLiteral("ERROR no simulated device \"%1\"").arg(who)});
        // The list is emptied and onStateChanged, when set, is told of the new state.
        e->server->withEngine([](SimEngine& s) {
            s.state().list.clear();
            if (s.onStateChanged)
                s.onStateChanged(s.state());
        });
        say(QStringLiteral("%1 %2 had its EEPROM written").arg(e->id).arg(e->kind));
        reply({QStringLiteral("OK %1").arg(e->id)});
    }

    // Puts a family device on the bus: USB device first, its tty a moment later.
    void attach(int id, int delayMs, const Reply& reply) {
        // The entry must exist: every caller has just stored or checked it.
        Entry* e = entries_.at(id).get();
        // Back from its bootloader: held from now on, as if just plugged.
        if (e->lastCommandMs)
            *e->lastCommandMs = steadyMs() + delayMs;
        // Adds the USB device and its interface; the tty comes in the timer below.
        e->handle = bed_.addUsb(e->spec);
        if (e->handle < 0) {
            const QString why = bed_.error();
            entries_.erase(id);
            return reply({QStringLiteral("ERROR ") + why});
        }
        const int handle = e->handle;
        // It comes back at this place from its bootloader.
        e->spec.place = bed_.usbPlace(handle);
        // Both id and handle are checked: an entry unplugged, or unplugged and attached again
        // under a new handle, gets an error answer instead of a tty.
        QTimer::singleShot(delayMs, this, [this, id, handle, reply] {
            auto it = entries_.find(id);
            if (it == entries_.end() || it->second->handle != handle)
                return reply({QStringLiteral("ERROR unplugged before its tty appeared")});
            Entry* e = it->second.get();
            // A failed tty takes the USB device away as well, and the entry is dropped.
            if (!bed_.addTty(handle)) {
                const QString why = bed_.error();
                bed_.unplug(handle);
                entries_.erase(it);
                return reply({QStringLiteral("ERROR ") + why});
            }
            // From now on the server plays the device over the pseudo-terminal's master end.
            e->server->serveFd(bed_.masterFd(handle), false);
            say(QStringLiteral("plugged %1 %2 on %3").arg(id).arg(e->kind, bed_.ttyName(handle)));
            // The answer is "OK <id> <ttyName>".
            reply({QStringLiteral("OK %1 %2").arg(id).arg(bed_.ttyName(handle))});
        });
    }

    QString plugPlain(const QString& kind, int vid, int pid, int bootloaderOf) {
        auto e = std::make_unique<Entry>();
        e->id = ++lastId_;
        e->kind = kind;
        e->spec.vid = vid;
        e->spec.pid = pid;
        // Bootloaders and foreign devices have no tty, only their USB device.
        e->spec.withTty = false;
        e->bootloaderOf = bootloaderOf;
        if (kind == QLatin1String("bootloader")) {
            // The device's own memories; a bootloader plugged alone has fresh ones.
            auto device = entries_.find(bootloaderOf);
            // Sharing the device's memories means what a tool writes through the bootloader is
            // what launch reads back.
            if (device != entries_.end() && device->second->dfu)
                e->dfu = device->second->dfu;
            // At the device's own place, as its controller is still in that port.
            if (device != entries_.end())
                e->spec.place = device->second->spec.place;
            else if (const DfuLayout* layout = dfuLayoutByPid(pid))
                e->dfu = std::make_shared<DfuBootloader>(*layout);
        }
        if (e->dfu) {
            // Each enumeration starts the DFU state afresh.
            e->dfu->reset();
            auto usb = std::make_shared<UsbFunction>();
            usb->descriptors = e->dfu->descriptors();
            // Interface class 254, subclass 1, protocol 0, the class triple of a USB DFU
            // interface.
            usb->interfaceType = QStringLiteral("254/1/0");
            // A weak pointer: the testbed thread's callbacks don't keep the memories alive, and
            // once they are gone every control transfer stalls.
            std::weak_ptr<DfuBootloader> dfu = e->dfu;
            usb->control = [dfu](const uint8_t setup[8],
                                 const QByteArray& data) -> std::optional<QByteArray> {
                if (auto d = dfu.lock())
                    return d->control(setup, data);
                return std::nullopt;
            };
            usb->released = [dfu] {
                if (auto d = dfu.lock())
                    d->interfaceReleased();
            };
            e->spec.usb = usb;
        }
        // On failure the new entry is dropped with its unique_ptr, and its id stays used.
        e->handle = bed_.addUsb(e->spec);
        if (e->handle < 0)
            return QStringLiteral("ERROR ") + bed_.error();
        const int id = e->id;
        say(QStringLiteral("plugged %1 %2 %3:%4").arg(id).arg(kind, hex4(vid), hex4(pid)));
        // Stored only once attached; the answer is "OK <id>".
        entries_[id] = std::move(e);
        return QStringLiteral("OK %1").arg(id);
    }

    // The tty is hung up before the devices go; the entry stays, marked not attached by handle -1.
    void detach(Entry* e) {
        if (e->server)
            e->server->hangUp();
        if (e->handle >= 0)
            bed_.unplug(e->handle);
        e->handle = -1;
    }

    void unplug(int id) {
        auto it = entries_.find(id);
        if (it == entries_.end())
            return;
        detach(it->second.get());
        // A series member's engine state is saved after it is detached and before it is erased, so
        // "again" finds it.
        if (series_ && it->second->seriesNumber > 0 && it->second->server)
            series_->states[it->second->seriesNumber] = it->second->server->withEngine(
                [](const SimEngine& engine) { return engine.state(); });
        say(QStringLiteral("unplugged %1 %2").arg(id).arg(it->second->kind));
        entries_.erase(it);
    }

    void deviceHungUp(int id) {
        auto it = entries_.find(id);
        // Our own unplug or a switch to the bootloader has detached it already.
        if (it == entries_.end() || it->second->handle < 0)
            return;
        // A hang-up from the device's side is a full unplug, saved state included.
        unplug(id);
    }

    // A device that took "*U" leaves and its bootloader arrives, as a real one does.
    void checkBootloaders() {
        std::vector<int> leaving;
        for (auto& [id, e] : entries_) {
            // Only attached family devices that are neither parked nor already handled are
            // examined.
            if (!e->server || e->parked || e->bootHandled || e->handle < 0)
                continue;
            // The engine's bootloader flag is read through its server.
            if (e->server->withEngine([](const SimEngine& s) { return s.state().bootloader; }))
                leaving.push_back(id);
        }
        for (int id : leaving) {
            Entry* e = entries_.at(id).get();
            // Marked first, so a controller with no known bootloader is not examined again on
            // every poll.
            e->bootHandled = true;
            const auto* identity = findIdentity(e->spec.vid, e->spec.pid);
            const DeviceIdentity* boot = nullptr;
            // Looks for a bootloader identity of the device's controller; with several, the last
            // one found wins.
            for (const auto& candidate : deviceIdentities())
                if (candidate.device == TDeviceEnum::deBootloader &&
                    candidate.controller == identity->controller)
                    boot = &candidate;
            if (!boot)
                continue; // no bootloader of this controller is known: it stays silent
            // The tty is hung up and the USB device removed; the entry stays parked with its
            // engine and memories.
            detach(e);
            e->parked = true;
            say(QStringLiteral("%1 %2 left for its bootloader").arg(id).arg(e->kind));
            const int pid = boot->pid;
            // The bootloader enumerates 300 ms later at the device's place, and only if the device
            // entry still exists then.
            QTimer::singleShot(300, this, [this, id, pid] {
                if (entries_.count(id))
                    plugPlain(QStringLiteral("bootloader"), kVendorBootloader, pid, id);
            });
        }
    }

    // The tool started the application: the bootloader leaves, the device
    // comes back, as after "launch".
    void checkLaunches() {
        // takeLaunch consumes the request, so each launch is acted on once; ids are gathered first
        // since launch unplugs entries.
        std::vector<int> started;
        for (auto& [id, e] : entries_)
            if (e->kind == QLatin1String("bootloader") && e->dfu && e->handle >= 0 &&
                e->dfu->takeLaunch())
                started.push_back(id);
        for (int id : started) {
            say(QStringLiteral("bootloader %1 starts the application").arg(id));
            // Nobody asked, so the answer goes to stderr.
            launch(QString::number(id), [](const QStringList& lines) {
                std::fprintf(stderr, "qvmobil-sim: launch: %s\n", qPrintable(lines.last()));
            });
        }
    }

    void launch(const QString& who, const Reply& reply) {
        Entry* boot = nullptr;
        // WHO is matched as an id only; without WHO the bootloader with the highest id is taken.
        for (auto& [id, e] : entries_)
            if (e->kind == QLatin1String("bootloader") &&
                (who.isEmpty() || QString::number(id) == who))
                boot = e.get();
        if (!boot)
            return reply({QStringLiteral("ERROR no bootloader is plugged")});
        const int device = boot->bootloaderOf;
        // The device comes back where its bootloader was.
        const QString place = boot->handle >= 0 ? bed_.usbPlace(boot->handle) : QString();
        unplug(boot->id);
        auto it = entries_.find(device);
        // A bare bootloader, or one whose device is gone or back already, just leaves.
        if (it == entries_.end() || !it->second->parked)
            return reply({QStringLiteral("OK")});
        Entry* e = it->second.get();
        if (!place.isEmpty())
            e->spec.place = place;
        e->parked = false;
        e->bootHandled = false;
        // What the tool programmed: the firmware's banner gives the version,
        // a written EEPROM has lost the list it kept.
        const DfuBootloader::Written written =
            e->dfu ? e->dfu->takeWritten() : DfuBootloader::Written();
        // Plain numbers: an optional read twice is "maybe uninitialized" to an optimising GCC.
        int major = -1, minor = 0;
        // Only a flashed image whose banner gives a version changes it; a banner "QB5_V01.40"
        // names version 1.40.
        if (written.flash)
            if (const auto version = e->dfu->firmwareVersion())
                std::tie(major, minor) = *version;
        // An empty line leaves the engine's version as it was.
        const QByteArray line = major >= 0 ? versionLineFor(major, minor) : QByteArray();
        e->server->withEngine([&](SimEngine& s) {
            // Cleared together with bootHandled above, so a later "*U" is noticed again.
            s.state().bootloader = false;
            if (!line.isEmpty())
                s.device().versionLine = line;
            if (written.eeprom) {
                s.state().list.clear();
                if (s.onStateChanged)
                    s.onStateChanged(s.state());
            }
        });
        if (!line.isEmpty())
            say(QStringLiteral("%1 %2 now has firmware %3.%4")
                    .arg(e->id)
                    .arg(e->kind)
                    .arg(major)
                    .arg(minor, 2, 10, QLatin1Char('0')));
        if (written.eeprom)
            say(QStringLiteral("%1 %2 had its EEPROM written").arg(e->id).arg(e->kind));
        // The application enumerates a moment after the bootloader has left,
        // as a real one does: the place is not taken again in the same instant.
        QTimer::singleShot(300, this, [this, device, reply] {
            auto it = entries_.find(device);
            if (it == entries_.end() || it->second->parked || it->second->handle >= 0)
                return reply({QStringLiteral("ERROR unplugged before it came back")});
            // The final answer is attach's "OK <id> <tty>".
            attach(device, ttyDelayMs_, reply);
        });
    }

    void firmware(const QString& who, const QString& version, const Reply& reply) {
        Entry* e = find(who);
        // A bootloader's name leads to the device that went into it.
        if (e && e->kind == QLatin1String("bootloader") && entries_.count(e->bootloaderOf))
            e = entries_.at(e->bootloaderOf).get();
        if (!e || !e->server)
            return reply({QStringLiteral("ERROR no simulated device \"%1\"").arg(who)});
        const QStringList parts = version.split(QLatin1Char('.'));
        bool okMajor = false, okMinor = false;
        // "1.34" gives major 1, minor 34; versionLineFor returns an empty line for a pair it can't
        // express, which is refused like a parse error.
        const int major = parts.value(0).toInt(&okMajor), minor = parts.value(1).toInt(&okMinor);
        const QByteArray line = versionLineFor(major, minor);
        if (parts.size() != 2 || !okMajor || !okMinor || line.isEmpty())
            return reply({QStringLiteral("ERROR firmware takes a version such as 1.34")});
        // Only what the device reports from now on changes; its DFU memories keep their image.
        e->server->withEngine([&line](SimEngine& s) { s.device().versionLine = line; });
        say(QStringLiteral("%1 %2 now has firmware %3").arg(e->id).arg(e->kind, version));
        reply({QStringLiteral("OK %1").arg(e->id)});
    }

    // Declared first, so it is destroyed last, after the entries that refer to its handles.
    PlugBed bed_;
    int ttyDelayMs_;
    // Only grows, so ids are never reused.
    int lastId_ = 0;
    // An ordered map: "first of a kind" in find and the bootloader launch picks follow id order.
    std::map<int, std::unique_ptr<Entry>> entries_;
    // Empty until a "series" command.
    std::optional<Series> series_;
    QTimer bootPoll_;
};

// Line-based command input, from stdin or one control socket connection.
void readLines(QByteArray& buffer, const QByteArray& data,
               const std::function<void(const QString&)>& run) {
    // A line without its newline stays in the buffer until the rest arrives; each source keeps its
    // own buffer.
    buffer += data;
    qsizetype nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
        // Trimming drops a carriage return, so CRLF input works; empty lines are skipped.
        const QString line = QString::fromUtf8(buffer.left(nl)).trimmed();
        buffer.remove(0, nl + 1);
        if (!line.isEmpty())
            run(line);
    }
}

bool inMockEnvironment() {
    // The wrapper puts the preload library into LD_PRELOAD, so its name there shows the testbed is
    // visible.
    return qgetenv("LD_PRELOAD").contains(kPreload);
}

// Starts this program again under umockdev-wrapper; returns only on failure.
int reexecWrapped(int argc, char** argv) {
    // Reached a second time only when the wrapper ran but the preload is still missing.
    if (qEnvironmentVariableIsSet(kWrapped)) {
        say(QStringLiteral("the umockdev preload library did not load"));
        return 2;
    }
    ::setenv(kWrapped, "1", 1);
    // readlink doesn't terminate the string; one byte is kept free for the terminator added below.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        say(QStringLiteral("can't find this program's own file"));
        return 2;
    }
    self[n] = 0;
    std::vector<char*> args;
    // The new argv is the wrapper, this program's real path, then the original arguments without
    // argv[0].
    args.push_back(const_cast<char*>("umockdev-wrapper"));
    args.push_back(self);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("umockdev-wrapper", args.data());
    say(QStringLiteral("--plug needs umockdev-wrapper (Debian package umockdev): %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return 2;
}

} // namespace

// The plug mode's own options, followed by the command help.
QString plugUsage() {
    return QStringLiteral(
               "Usage: qvmobil-sim --plug MODEL [SIM OPTIONS] [--plug MODEL [SIM OPTIONS]]...\n"
               "                   [--control PATH] [--tty-base N] [--tty-delay MS]\n"
               "                   [-- PROGRAM [ARGS...]]\n"
               "Plugs fake USB devices (MODEL: qa5, qb5, qc5, qd5; or none) into a umockdev\n"
               "testbed, plays each one's ttyACM port with the simulator, and runs PROGRAM\n"
               "inside the testbed until it ends; the exit status is PROGRAM's. Simulator\n"
               "options after a --plug apply to that device. Without PROGRAM it runs until\n"
               "\"quit\" or SIGTERM; run other programs in the testbed with\n"
               "UMOCKDEV_DIR=<dir> umockdev-wrapper PROGRAM (the directory is printed).\n"
               "\n"
               "  --control PATH   control socket (default <testbed>/plug.sock); its path is\n"
               "                   given to PROGRAM as QV_PLUG_CONTROL\n"
               "  --tty-base N     first ttyACM number (default 0); QSerialPort's lock files\n"
               "                   are shared, so tests that run at the same time need their own\n"
               "  --tty-delay MS   pause between a USB device and its tty (default 100)\n"
               "\n"
               "A tty name is never used twice in one run (umockdev keeps removed names), so a\n"
               "device plugged in again gets the next ttyACM number.\n"
               "\n") +
           PlugController::commandHelp() + QLatin1Char('\n');
}

int runPlugModeMain(int argc, char** argv) {
    // Before any umockdev call: the preload must be in place from the start.
    if (!inMockEnvironment())
        return reexecWrapped(argc, argv);
    ::unsetenv(kWrapped);

    // One --plug: its model and the simulator options that follow it.
    struct Plug {
        QString model;
        QStringList options;
    };
    QList<Plug> plugs;
    QString controlPath;
    int ttyBase = 0, ttyDelay = 100;
    QStringList program;
    // Each argument is taken in turn; values are consumed by value() and the rest of the line
    // after "--" is PROGRAM.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // Consumes the next argument as a value; false when the line ends.
        auto value = [&](QString& out) {
            if (i + 1 >= argc)
                return false;
            out = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        QString v;
        if (a == QLatin1String("--")) {
            for (++i; i < argc; ++i)
                program << QString::fromLocal8Bit(argv[i]);
            break;
        }
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(qPrintable(plugUsage()), stdout);
            return 0;
        }
        bool ok = true;
        if (a == QLatin1String("--plug")) {
            ok = value(v);
            if (ok && (v == QLatin1String("--help") || v == QLatin1String("-h"))) {
                std::fputs(qPrintable(plugUsage()), stdout);
                return 0;
            }
            // "none" plugs nothing; options after it go to the previous --plug's device, or are
            // refused if there is none.
            if (ok && v != QLatin1String("none"))
                plugs.append({v, {}});
        } else if (a == QLatin1String("--control")) {
            ok = value(controlPath);
        } else if (a == QLatin1String("--tty-base")) {
            // The comma sets ok from toInt before it is tested; a negative base is refused.
            ok = value(v) && (ttyBase = v.toInt(&ok), ok) && ttyBase >= 0;
        } else if (a == QLatin1String("--tty-delay")) {
            ok = value(v) && (ttyDelay = v.toInt(&ok), ok) && ttyDelay >= 0;
        } else if (!plugs.isEmpty()) {
            // Any other word, even one starting with "--", goes to the last device.
            plugs.last().options << a; // simulator options of the last device
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "qvmobil-sim: bad option or value at \"%s\"\n\n%s", argv[i],
                         qPrintable(plugUsage()));
            return 2;
        }
    }

    // Created only after parsing, so --help and bad options exit without it.
    QCoreApplication app(argc, argv);
    // SIGTERM and SIGINT end PROGRAM, then the plug mode, so the testbed is
    // always cleaned up. They are blocked before any thread starts and read
    // from a descriptor: no handler runs inside the preload's wrappers.
    sigset_t stopSignals;
    // SIGHUP is blocked and read the same way as SIGTERM and SIGINT.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Non-blocking, so the drain loop in the notifier stops once no signal is pending.
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        say(QStringLiteral("no signal descriptor: %1")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return 1;
    }
    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);

    // The controller creates the testbed; valid() reports whether that worked.
    PlugController plug(ttyBase, ttyDelay);
    if (!plug.valid()) {
        say(plug.error());
        return 1;
    }
    // Each start-up device is plugged fully, tty included, in order, before PROGRAM starts; one
    // failure ends the run with status 2.
    for (const auto& p : plugs) {
        QString error;
        if (!plug.plugAtStart(p.model, p.options, error)) {
            say(error);
            return 2;
        }
    }

    // The control socket; only this user may connect.
    if (controlPath.isEmpty())
        controlPath = plug.rootDir() + QStringLiteral("/plug.sock");
    // UserAccessOption restricts the socket to this user.
    QLocalServer control;
    control.setSocketOptions(QLocalServer::UserAccessOption);
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link counts as "something else".
    if (::lstat(QFile::encodeName(controlPath).constData(), &st) == 0) {
        // A socket left by an earlier run is replaced; anything else is not ours.
        if (!S_ISSOCK(st.st_mode)) {
            say(QStringLiteral("control socket %1: something else is there").arg(controlPath));
            return 2;
        }
        // A stale socket file is removed before listening at its path.
        QLocalServer::removeServer(controlPath);
    }
    if (!control.listen(controlPath)) {
        say(QStringLiteral("control socket %1: %2").arg(controlPath, control.errorString()));
        return 1;
    }
    // Each connection gets its own line buffer and is deleted once it disconnects.
    QObject::connect(&control, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = control.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [&plug, s, buffer] {
                readLines(*buffer, s->readAll(), [&plug, s](const QString& line) {
                    // Answers may come after a timer, when the socket may be gone; the QPointer
                    // then drops them.
                    QPointer<QLocalSocket> to(s);
                    plug.command(line, [to](const QStringList& lines) {
                        if (!to)
                            return;
                        to->write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
                        to->flush(); // "quit" may end the process right after
                    });
                });
            });
        }
    });
    // Set before PROGRAM starts, so it inherits the path.
    qputenv("QV_PLUG_CONTROL", QFile::encodeName(controlPath));

    // Commands on stdin, answered on stdout, until it ends.
    QByteArray stdinBuffer;
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    // -1 when stdin is unusable; then commands come only through the socket.
    const int stdinFlags = ::fcntl(0, F_GETFL);
    // The descriptor may be shared with a shell: its flags are put back at the end.
    auto restoreStdin = qScopeGuard([stdinFlags] {
        if (stdinFlags != -1)
            ::fcntl(0, F_SETFL, stdinFlags);
    });
    if (stdinFlags != -1) {
        ::fcntl(0, F_SETFL, stdinFlags | O_NONBLOCK);
        stdinNotifier = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, [&] {
            char buf[4096];
            for (;;) {
                const ssize_t n = ::read(0, buf, sizeof buf);
                if (n > 0) {
                    readLines(stdinBuffer, QByteArray(buf, int(n)), [&plug](const QString& line) {
                        plug.command(line, [](const QStringList& lines) {
                            std::fputs(
                                qPrintable(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')),
                                stdout);
                            std::fflush(stdout);
                        });
                    });
                    continue;
                }
                // EAGAIN means drained; after EINTR the next activation reads on.
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    return;
                // End of input or a read error turns stdin off for good.
                stdinNotifier->setEnabled(false); // end of input: the socket still works
                return;
            }
        });
    }

    QProcess child;
    int status = 0;
    bool stopping = false;
    // Runs once: with a running child it terminates it and its finished handler quits the loop;
    // without one it quits directly. Later signals are ignored.
    auto stop = [&] {
        if (stopping)
            return;
        stopping = true;
        if (child.state() != QProcess::NotRunning)
            child.terminate();
        else
            app.quit();
    };
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info;
        // Every pending signal is read, so one activation handles a burst.
        while (::read(signalFd, &info, sizeof info) > 0) {
        }
        stop();
    });
    bool quitAsked = false;
    plug.onQuit = [&] {
        quitAsked = true;
        stop();
    };

    say(QStringLiteral("UMOCKDEV_DIR %1").arg(plug.rootDir()));
    say(QStringLiteral("CONTROL %1").arg(controlPath));
    if (!program.isEmpty()) {
        child.setProgram(program.first());
        child.setArguments(program.mid(1));
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // PROGRAM reads no input, as this process's stdin carries commands.
        child.setStandardInputFile(QProcess::nullDevice());
        // PROGRAM starts as any program does: no signal blocked (this process
        // blocks its stop signals to read them), none ignored, so SIGTERM
        // and timeout end it.
        child.setChildProcessModifier([] {
            for (const int s :
                 {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
                ::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        });
        // A normal exit passes its code on; a crash is taken as a signal and becomes 128 plus its
        // number, so SIGKILL (9) gives 137.
        QObject::connect(&child, &QProcess::finished, [&](int code, QProcess::ExitStatus how) {
            // "quit" ends the program with SIGTERM: that end is the one asked for.
            if (quitAsked && how == QProcess::CrashExit && code == SIGTERM)
                status = 0;
            else
                status = how == QProcess::NormalExit ? code : 128 + code;
            app.quit();
        });
        child.start();
        // Waits with no timeout; a PROGRAM that can't start ends the run with 127.
        if (!child.waitForStarted(-1)) {
            say(QStringLiteral("%1: %2").arg(program.first(), child.errorString()));
            return 127;
        }
    }
    // Runs until stop() or PROGRAM's end quits the loop.
    app.exec();
    // A PROGRAM still running after the loop is killed and waited for up to 5 seconds.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished(5000);
    }
    // 0 when there was no PROGRAM.
    return status;
}
