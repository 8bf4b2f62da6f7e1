#pragma once

// What the tests of receivers on a hub share: a umockdev bed with tty names
// of the test's own, a simulated QB5 served on each plugged tty, and a
// session watching USB with the series on it. Runs under umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "SeriesLists.h"
#include "TtyRange.h"
#include "core/ErrorReport.h"
#include "session/DeviceSession.h"
#include "session/SeriesSetup.h"

#include <QtTest>
#include <map>
#include <memory>
#include <optional>

class SeriesHubBed : public QObject {
protected:
    // From initTestCase: the range of tty names this run of the test takes.
    void takeTtyRange(const QString& test, int firstBase, int bases) {
        QVERIFY2(qgetenv("LD_PRELOAD").contains("libumockdev-preload"),
                 "run this test under umockdev-wrapper");
        ttys = std::make_unique<TtyRange>(test, firstBase, bases);
        QVERIFY2(ttys->base() >= 0, "every range of tty names is taken by other runs of this test");
    }

    // From init: a new bed, session and series.
    void setUpBed() {
        ++generation_;
        bed = std::make_unique<PlugBed>();
        QVERIFY2(bed->valid(), qPrintable(bed->error()));
        bed->setTtyBase(ttys->base());
        reported.clear();
        setErrorReporter([this](const QString& text) { reported << text; });
        session = std::make_unique<DeviceSession>();
        session->watchUsb();
        QVERIFY(session->watchingUsb());
        setup = std::make_unique<SeriesSetup>(*session);
    }

    // From cleanup.
    void tearDownBed() {
        setup.reset();
        session.reset();
        for (auto& [handle, server] : servers)
            server->hangUp();
        servers.clear();
        bed.reset();
        setErrorReporter({});
    }

    // Plugs a QB5 with serial number serial holding list (else startList(k));
    // its handle, or -1.
    int plugReceiver(const QString& serial, int k, const QString& fault, const QString& place = {},
                     std::optional<QList<SimListEntry>> list = std::nullopt) {
        SimFaults faults;
        if (!fault.isEmpty() && !applyFault(faults, fault))
            return -1;
        PlugSpec spec;
        spec.serial = serial;
        spec.product = QStringLiteral("QB5");
        spec.place = place;
        SimEngine engine(SimDevice::forModel(TDeviceEnum::deQB5), faults);
        engine.state().list = list ? *list : startList(k);
        auto server = std::make_unique<PtyServer>(std::move(engine));
        const int handle = bed->plug(spec);
        if (handle < 0)
            return -1;
        // A receiver that hangs up falls off the bus; queued, so that a late one
        // never takes the next test's device of the same handle.
        server->onHangUp = [this, handle, generation = generation_] {
            QMetaObject::invokeMethod(
                this,
                [this, handle, generation] {
                    if (bed && generation == generation_)
                        bed->unplug(handle);
                },
                Qt::QueuedConnection);
        };
        server->serveFd(bed->masterFd(handle), false);
        servers[handle] = std::move(server);
        return handle;
    }

    std::unique_ptr<PlugBed> bed;
    std::map<int, std::unique_ptr<PtyServer>> servers;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SeriesSetup> setup;
    std::unique_ptr<TtyRange> ttys;
    QStringList reported;
    int generation_ = 0;
};
