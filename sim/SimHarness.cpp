/*
 * Runs a simulated device behind a pseudo-terminal for in-process tests. The constructors build an
 * engine from a model or a device plus fault modes, move it into a PtyServer and open a pty at
 * once. Every accessor and setter goes through the server's withEngine or waitFor. Reads return
 * values copied inside those calls, so nothing handed back refers into the engine. Waiting passes
 * the server a hook that pumps the caller's Qt events only on the application's own thread.
 */
#include "SimHarness.h"

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>

namespace {

// Applies each mode in turn to one fault set. The first mode that applyFault rejects ends
// construction with its message. An empty list gives default faults.
SimFaults faultsFrom(const QStringList& modes) {
    SimFaults faults;
    for (const auto& mode : modes) {
        QString error;
        if (!applyFault(faults, mode, &error))
            throw std::runtime_error(error.toStdString());
    }
    return faults;
}

// Pumps events for at most 5 ms, and only on the thread that owns the QCoreApplication. With no
// application, or on any other thread, it does nothing.
void processEventsIfOwner() {
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

SimHarness::SimHarness(TDeviceEnum model, const QStringList& faults)
    : SimHarness(SimDevice::forModel(model), faultsFrom(faults)) {}

// The engine is built here and moved into the server. A failed openPty throws, so a harness that
// was constructed started out plugged.
SimHarness::SimHarness(const SimDevice& device, const SimFaults& faults)
    : server_(std::make_unique<PtyServer>(SimEngine(device, faults))) {
    QString error;
    if (server_->openPty(&error).isEmpty())
        throw std::runtime_error("qvmobil-sim: no pseudo-terminal: " + error.toStdString());
}

SimHarness::~SimHarness() = default;

QString SimHarness::portPath() const {
    return server_->slavePath();
}
bool SimHarness::plugged() const {
    return server_->serving();
}
void SimHarness::unplug() {
    server_->hangUp();
}

// Opens a new pty on the same server, so the engine and its state carry over. Throws like the
// constructor when no pty can be had.
QString SimHarness::replug() {
    QString error;
    const QString path = server_->openPty(&error);
    if (path.isEmpty())
        throw std::runtime_error("qvmobil-sim: no pseudo-terminal: " + error.toStdString());
    return path;
}

QByteArray SimHarness::received() const {
    return server_->withEngine([](const SimEngine& e) { return e.received(); });
}

QList<QByteArray> SimHarness::frames() const {
    return server_->withEngine([](const SimEngine& e) { return e.frames(); });
}

QStringList SimHarness::log() const {
    return server_->withEngine([](const SimEngine& e) { return e.log(); });
}

void SimHarness::clearReceived() {
    server_->withEngine([](SimEngine& e) { e.clearHistory(); });
}

// Counts every frame since start or the last clearReceived(), not only those arriving after this
// call.
bool SimHarness::waitForFrames(qsizetype count, int timeoutMs) const {
    return waitFor([count](const SimEngine& e) { return e.frames().size() >= count; }, timeoutMs);
}

// Matches a whole log line exactly, not a substring. The line is captured by reference, which
// holds because waitFor returns before this call does.
bool SimHarness::waitForLog(const QString& line, int timeoutMs) const {
    return waitFor([&line](const SimEngine& e) { return e.log().contains(line); }, timeoutMs);
}

bool SimHarness::waitFor(const std::function<bool(const SimEngine&)>& condition,
                         int timeoutMs) const {
    return server_->waitFor(condition, timeoutMs, processEventsIfOwner);
}

SimState SimHarness::state() const {
    return server_->withEngine([](const SimEngine& e) { return e.state(); });
}

void SimHarness::setState(const SimState& state) {
    server_->withEngine([&state](SimEngine& e) { e.state() = state; });
}

void SimHarness::updateState(const std::function<void(SimState&)>& change) {
    server_->withEngine([&change](SimEngine& e) { change(e.state()); });
}

// Copies the whole state under the lock and keeps only its list.
QList<SimListEntry> SimHarness::list() const {
    return state().list;
}

// Goes through updateState, so only the list is replaced and the rest of the device's memory stays
// as it was.
void SimHarness::setList(const QList<SimListEntry>& list) {
    updateState([&list](SimState& s) { s.list = list; });
}

SimDevice SimHarness::device() const {
    return server_->withEngine([](const SimEngine& e) { return e.device(); });
}

void SimHarness::setDevice(const SimDevice& device) {
    server_->withEngine([&device](SimEngine& e) { e.device() = device; });
}

// versionLineFor gives an empty line for a pair it rejects. That case is turned into an exception
// here, before the lock, instead of storing a blank version line.
void SimHarness::setVersion(int major, int minor) {
    const QByteArray line = versionLineFor(major, minor);
    if (line.isEmpty())
        throw std::invalid_argument("qvmobil-sim: version out of range");
    server_->withEngine([&line](SimEngine& e) { e.device().versionLine = line; });
}

SimFaults SimHarness::faults() const {
    return server_->withEngine([](const SimEngine& e) { return e.faults(); });
}

void SimHarness::setFaults(const SimFaults& faults) {
    server_->withEngine([&faults](SimEngine& e) { e.faults() = faults; });
}

// Adds to the faults already set rather than replacing them. Returns false, with error filled by
// applyFault, for an unknown mode.
bool SimHarness::addFault(const QString& mode, QString* error) {
    return server_->withEngine([&](SimEngine& e) { return applyFault(e.faults(), mode, error); });
}

void SimHarness::clearFaults() {
    setFaults({});
}

void SimHarness::setFrameTimeoutMs(int ms) {
    server_->withEngine([ms](SimEngine& e) { e.frameTimeoutMs = ms; });
}
