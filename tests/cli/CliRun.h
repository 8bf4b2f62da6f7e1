#pragma once

// Runs qvmobil-cli from the build and keeps what it said.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

struct Run {
    int status = -1;
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

inline Run cli(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-cli"), args);
    p.waitForStarted();
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(60000);
    Run r{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    if (!finished || p.exitStatus() != QProcess::NormalExit) {
        // No exit status is -1: every row fails, whatever status it expects.
        qWarning("qvmobil-cli %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                 finished ? "crashed" : "did not end within a minute");
        r.status = -1;
        p.kill();
        p.waitForFinished(5000);
    }
    return r;
}
