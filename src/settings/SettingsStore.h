#pragma once

#include "settings/IniFile.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

// The per-user settings file Config.ini. A key path is "Key" (section
// "Application") or "Section\Key". Missing file or key reads as the caller's
// default. Every write goes to the file at once and atomically: the file is
// either the old one or the complete new one, never half of it. A change made
// to the file by hand while the program runs is seen at the next read.
class SettingsStore {
public:
    explicit SettingsStore(QString filePath = defaultFilePath());

    // "<XDG config home>/QVMobil Configurator/Config.ini".
    static QString defaultFilePath();

    const QString& filePath() const { return m_filePath; }

    QString readString(const QString& keyPath, const QString& defaultValue = QString()) const;
    bool readBool(const QString& keyPath, bool defaultValue) const;
    int readInteger(const QString& keyPath, int defaultValue) const;

    // false when the file could not be written; the file and the values read
    // from it then stay as they were, and errorString() says why.
    bool writeString(const QString& keyPath, const QString& value);
    bool writeBool(const QString& keyPath, bool value);
    bool writeInteger(const QString& keyPath, int value);
    // Several keys in one write of the file.
    bool writeValues(const QList<std::pair<QString, QString>>& values);

    QString errorString() const { return m_error; }

    // TRUE, YES, Y / FALSE, NO, N in any case; anything else is no Boolean.
    static std::optional<bool> parseBool(QStringView text);

private:
    struct Stamp {
        bool exists = false;
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp&) const = default;
    };
    enum class Loaded { Missing, Read, Unreadable };

    Stamp currentStamp() const;
    void reloadIfChanged() const;

    QString m_filePath;
    mutable IniFile m_ini;
    mutable Stamp m_stamp;
    mutable Loaded m_loaded = Loaded::Missing;
    mutable bool m_everLoaded = false;
    QString m_error;
};
