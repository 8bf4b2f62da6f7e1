#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

// An INI text file held in memory: sections in brackets, "key=value" lines.
// Section and key names match without regard to case, a value is the rest of
// its line after the first "=" without surrounding blanks, and the first of
// two equal sections or keys wins. Values are bytes; the caller decides how
// they are decoded. Lines that are not touched by a write (comments, unknown
// keys, blank lines) are written back as they were.
class IniFile {
public:
    static IniFile fromData(QByteArrayView data);

    // Reads a file; a missing or unreadable file gives an empty document and
    // *ok = false.
    static IniFile load(const QString& path, bool* ok = nullptr);

    QByteArray toData() const;

    std::optional<QByteArray> value(QByteArrayView section, QByteArrayView key) const;

    // Replaces the value of an existing key, keeping its spelling, or adds
    // the key at the end of its section, or adds the section at the end.
    void setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value);

private:
    struct Section {
        bool hasHeader = false;
        QByteArray name;
        QList<QByteArray> lines; // header line first when hasHeader
    };

    Section* findSection(QByteArrayView name);
    const Section* findSection(QByteArrayView name) const;

    // The first section holds the lines before any header; it is always there.
    std::vector<Section> m_sections = std::vector<Section>(1);
    bool m_byteOrderMark = false; // written back as it was read
};

// One value of an INI file as the system's own INI reader gives it: empty when
// the file, section or key is missing, and at most 2047 bytes of it.
QByteArray IniReadString(const QString& path, QByteArrayView section, QByteArrayView key,
                         QByteArrayView defaultValue = {});
