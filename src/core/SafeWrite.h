#pragma once

#include <QByteArray>
#include <QString>
#include <sys/types.h>

// The one way the program writes a file the user named or a file in a shared
// folder. Another user who may add files to that folder must not be able to
// make the program write anywhere else: the folder is opened once and every
// step works inside it, a link, a pipe, a device or a file of another user at
// the target is refused, and the new contents go to a temporary file made
// beside it (never through a link), synced, then renamed over the target, so
// a crash leaves the old file or the new one, never half of one.
struct SafeWriteOptions {
    // Permissions of a new file (the umask applies); an existing file keeps its own.
    mode_t mode = 0666;
    // A file the user may write in a folder where no file can be added is
    // rewritten in place, with the same checks.
    bool inPlaceFallback = false;
    // The folder must be one of the program's own (see ensureOwnFolder),
    // checked on the folder actually opened.
    bool ownFolder = false;
};

// Writes bytes to path; false and the reason, translated, in why.
bool writeFileSafely(const QString& path, const QByteArray& bytes, QString* why = nullptr,
                     const SafeWriteOptions& options = {});

// Appends bytes to path (made when missing, 0600), with the same refusals.
bool appendFileSafely(const QString& path, const QByteArray& bytes, QString* why = nullptr);

// Opens path for appending (made when missing, 0600) after the same checks,
// not blocking on a pipe; the descriptor, or -1 and the reason in why.
int openForAppendSafely(const QString& path, QString* why = nullptr);

// Makes the folder and its missing parents, each new one 0700.
bool makeFolder(const QString& path, QString* why = nullptr);

// A folder of the program's own (reports, backups): made 0700 when missing,
// parents included; an existing one must be a real folder (not a link) of
// this user that no other user may write into. False and the reason in why.
// Every later write into it (writeFileSafely) checks the folder again.
bool ensureOwnFolder(const QString& path, QString* why = nullptr);
