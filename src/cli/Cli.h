#pragma once

#include "session/DeviceSession.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Exit statuses of the command-line tool.
enum CliExit { kExitOk = 0, kExitDevice = 1, kExitUsage = 2, kExitNoDevice = 3 };

struct CliOptions {
    QString port; // empty: the first attached device
    bool json = false;
    QStringList args; // the command and its arguments
};

using Json = nlohmann::ordered_json;

// One run of a command: prints text or one JSON object and gives the status.
class CliOutput {
public:
    explicit CliOutput(bool json) : json_(json) {}
    bool json() const { return json_; }
    Json& object() { return object_; }
    void line(const QString& text); // plain mode only
    // One line of fields, plain mode only: each made safe on its own, so the
    // tabs between them stay.
    void fields(const QStringList& fields);
    int fail(int status, const QString& message);
    int finish(int status);

    // How the opening went, for the words of a failure: whether the port
    // opened at all, and whether a version line came that was not readable.
    bool portOpened = false;
    bool versionUnreadable = false;

private:
    bool json_;
    Json object_ = Json::object();
    QString error_;
};

// Opens the port exactly as the window does, which identifies the device.
// Returns kExitOk when a model was identified with a firmware version.
int openDevice(const CliOptions& options, DeviceConnection& connection, CliOutput& out);

// The command line's session: it asks the device only what the command needs.
struct CliSession : DeviceSession {
    CliSession() { followIdentification = false; }
};

// Why opening failed, in the technician's words.
QString openFailureText(int status, CliOutput& out);

int cmdIdentify(const CliOptions& options);
int cmdPorts(const CliOptions& options);
int cmdWatch(const CliOptions& options);
int cmdList(const CliOptions& options);
int cmdTime(const CliOptions& options);
int cmdIr(const CliOptions& options);
int cmdReset(const CliOptions& options);
int cmdFind(const CliOptions& options);
int cmdUpdateCheck(const CliOptions& options);
int cmdUdevRules(const CliOptions& options);
int cmdFirmware(const CliOptions& options);
int cmdFlash(const CliOptions& options);
int cmdRecover(const CliOptions& options);
int cmdBackup(const CliOptions& options);
int cmdRestore(const CliOptions& options);
int cmdSeries(const CliOptions& options);

// A bare name is a kept copy in the backup folder when there is one of that
// name; anything else is a path.
QString backupPath(const QString& name);

// list diff, export, import and print.
int listDiff(const CliOptions& options, CliOutput& out);
int listExport(const CliOptions& options, CliOutput& out);
int listImport(const CliOptions& options, CliOutput& out);
int listPrint(const CliOptions& options, CliOutput& out);
// list pending, restore (the owed list back to its receiver) and discard.
int listPending(const CliOptions& options, CliOutput& out);

// Writes a list file to the receiver as the window does: the list it holds
// now is kept first (without that copy only when withoutCopy), the list is
// read back afterwards. Status 1 also when the receiver holds a different
// list; a read-back without an answer is no failure. An empty list, which
// clears the receiver, is written only when allowEmpty.
struct ListWriteFlags {
    bool withoutCopy = false;
    bool allowEmpty = false;
};
// Takes --no-backup and --allow-empty out of args.
ListWriteFlags takeListWriteFlags(QStringList& args);
int writeListFileToReceiver(const CliOptions& options, CliOutput& out, const QString& file,
                            ListWriteFlags flags);
// The same for a list taken from elsewhere; file names it in messages.
int writeListToReceiver(const CliOptions& options, CliOutput& out, const TSubscriberList& list,
                        const QString& file, ListWriteFlags flags);
// Opens the receiver and reads its list (kept like every read); puts its model
// and firmware into out's "receiver". kExitOk or out's failure status.
int readReceiverList(const CliOptions& options, CliOutput& out, TSubscriberList& list);

// The session's reports of the bootloader and the returning device go to the
// update that runs.
class FirmwareUpdate;
void followSession(DeviceSession& session, FirmwareUpdate& update);

// Starts the update from an event loop and returns once it has finished:
// "flash" and "recover" wait on it so.
struct FirmwareUpdateJob;
struct FirmwareUpdateResult;
FirmwareUpdateResult runUpdate(FirmwareUpdate& update, const FirmwareUpdateJob& job);
// Says how the update ended, with its log, and ends with the outcome's exit
// status; "flash" and "recover" share it.
int reportOutcome(const FirmwareUpdateResult& r, FirmwareUpdate& update, CliOutput& out, Json& o);
