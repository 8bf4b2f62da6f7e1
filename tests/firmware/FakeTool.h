#pragma once

// The stand-in for dfu-programmer, put into a firmware folder as the script
// "dfu-programmer" that runs qvmobil-fake-dfu with the test's settings.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QString>
#include <QStringList>

inline QString shellQuoted(const QString& s) {
    return QLatin1Char('\'') + QString(s).replace(QLatin1String("'"), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

// Writes folder/dfu-programmer; its argument vectors go to folder/../dfu.log.
inline bool installFakeTool(const QString& folder, const QString& logPath,
                            const QMap<QString, QString>& env = {}) {
    QString script = QStringLiteral("#!/bin/sh\n");
    script += QStringLiteral("export QV_FAKE_DFU_LOG=%1\n").arg(shellQuoted(logPath));
    for (auto it = env.begin(); it != env.end(); ++it)
        script += QStringLiteral("export %1=%2\n").arg(it.key(), shellQuoted(it.value()));
    script += QStringLiteral("exec %1 \"$@\"\n")
                  .arg(shellQuoted(qEnvironmentVariable("QV_BIN_DIR") +
                                   QStringLiteral("/qvmobil-fake-dfu")));
    QFile f(folder + QStringLiteral("/dfu-programmer"));
    if (!f.open(QIODevice::WriteOnly) || f.write(script.toUtf8()) < 0)
        return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The argument vectors the tool was run with, one per run.
inline QList<QStringList> toolRuns(const QString& logPath) {
    QList<QStringList> runs;
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            runs << QVariant(QJsonDocument::fromJson(line).array().toVariantList()).toStringList();
    return runs;
}

// The runs with each image by its file name: the procedure gives the tool a
// private copy of what it checked, under the image's own name.
inline QList<QStringList> imagesByName(QList<QStringList> runs) {
    for (QStringList& run : runs)
        if (run.size() > 2 && run.at(1) == QLatin1String("flash"))
            run.last() = QFileInfo(run.last()).fileName();
    return runs;
}

inline bool writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
