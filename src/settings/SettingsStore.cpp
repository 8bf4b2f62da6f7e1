/*
 * Reads and writes Config.ini through an IniFile cached in memory. Every read first calls
 * reloadIfChanged, which compares the file's existence, modification time and size with the stamp
 * of the last load and parses the file again only when they differ. Key paths are split into
 * section and key by splitKeyPath, and typed reads and writes go through readString and
 * writeValues as text. writeValues applies all changes to a copy of the cache and writes it
 * through QSaveFile. Only after a successful commit does it take over the copy and the new stamp,
 * so a failed write leaves the cache and the file as they were.
 */
#include "settings/SettingsStore.h"

#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QByteArray kDefaultSection = "Application";

struct KeyPath {
    QByteArray section;
    QByteArray key;
};

// "Form\NormPos" -> [Form] NormPos; "Language" -> [Application] Language.
KeyPath splitKeyPath(const QString& path) {
    QString p = path;
    // Both slash kinds separate and leading separators are dropped, so "/Form/NormPos" and
    // "Form\NormPos" name the same key.
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.startsWith(QLatin1Char('\\')))
        p.remove(0, 1);
    // The last separator splits, so "A\B\C" gives section "A\B" and key "C".
    const qsizetype cut = p.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0)
        return {kDefaultSection, p.toUtf8()};
    QByteArray section = p.left(cut).toUtf8();
    if (section.isEmpty())
        section = kDefaultSection;
    return {section, p.mid(cut + 1).toUtf8()};
}

// A line break in a value would start a new key in the file.
QByteArray bareValue(const QString& value) {
    QByteArray v = value.toUtf8();
    v.replace('\r', ' ');
    v.replace('\n', ' ');
    return v;
}

} // namespace

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString SettingsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/QVMobil Configurator/Config.ini");
}

SettingsStore::Stamp SettingsStore::currentStamp() const {
    QFileInfo info(m_filePath);
    // With caching off, each call asks the file system again rather than returning what an earlier
    // call saw.
    info.setCaching(false);
    if (!info.exists())
        return {};
    return {true, info.lastModified(), info.size()};
}

void SettingsStore::reloadIfChanged() const {
    const Stamp now = currentStamp();
    // m_everLoaded forces the first load: a missing file gives the default Stamp{}, which equals
    // the initial m_stamp.
    if (m_everLoaded && now == m_stamp)
        return;
    m_everLoaded = true;
    m_stamp = now;
    if (!now.exists) {
        m_ini = IniFile{};
        m_loaded = Loaded::Missing;
        return;
    }
    bool ok = false;
    m_ini = IniFile::load(m_filePath, &ok);
    // A file that exists but does not parse is marked Unreadable, and writeValues then refuses to
    // write.
    m_loaded = ok ? Loaded::Read : Loaded::Unreadable;
}

QString SettingsStore::readString(const QString& keyPath, const QString& defaultValue) const {
    reloadIfChanged();
    const KeyPath k = splitKeyPath(keyPath);
    const auto v = m_ini.value(k.section, k.key);
    return v ? QString::fromUtf8(*v) : defaultValue;
}

std::optional<bool> SettingsStore::parseBool(QStringView text) {
    // Surrounding whitespace is ignored, so " yes " reads as true.
    const QStringView t = text.trimmed();
    for (const char* yes : {"TRUE", "YES", "Y"}) {
        if (t.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0)
            return true;
    }
    for (const char* no : {"FALSE", "NO", "N"}) {
        if (t.compare(QLatin1String(no), Qt::CaseInsensitive) == 0)
            return false;
    }
    return std::nullopt;
}

bool SettingsStore::readBool(const QString& keyPath, bool defaultValue) const {
    return parseBool(readString(keyPath)).value_or(defaultValue);
}

int SettingsStore::readInteger(const QString& keyPath, int defaultValue) const {
    bool ok = false;
    // toInt fails on empty text, non-numeric text and values outside int, and each of these gives
    // the default; "42" gives 42.
    const int v = readString(keyPath).toInt(&ok);
    return ok ? v : defaultValue;
}

bool SettingsStore::writeString(const QString& keyPath, const QString& value) {
    return writeValues({{keyPath, value}});
}

bool SettingsStore::writeBool(const QString& keyPath, bool value) {
    // TRUE and FALSE are the spellings that parseBool reads back.
    return writeString(keyPath, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

bool SettingsStore::writeInteger(const QString& keyPath, int value) {
    return writeString(keyPath, QString::number(value));
}

bool SettingsStore::writeValues(const QList<std::pair<QString, QString>>& values) {
    m_error.clear();
    // Start from the file as it is now, so a change made by hand is kept.
    reloadIfChanged();
    if (m_loaded == Loaded::Unreadable) {
        // Writing now would replace settings we could not read.
        m_error = Tr("The settings file %1 can't be read.").arg(m_filePath);
        return false;
    }
    // Changes go to a copy so that m_ini stays as it was read if the write fails.
    IniFile next = m_ini;
    for (const auto& [keyPath, value] : values) {
        const KeyPath k = splitKeyPath(keyPath);
        // When a key appears more than once in values, the last pair wins.
        next.setValue(k.section, k.key, bareValue(value));
    }

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_error = Tr("The folder %1 can't be created.").arg(folder);
        return false;
    }
    QSaveFile file(m_filePath);
    const QByteArray data = next.toData();
    // commit() alone misses a failure of its final flush (a full disk writes
    // only part of the buffer), so flush first; an uncommitted file is
    // dropped and the old one stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush() ||
        !file.commit()) {
        m_error =
            Tr("The settings file %1 can't be written: %2").arg(m_filePath, file.errorString());
        return false;
    }
    m_ini = std::move(next);
    m_loaded = Loaded::Read;
    // The stamp is taken after the commit, so the next read does not load the file just written.
    m_stamp = currentStamp();
    m_everLoaded = true;
    return true;
}
