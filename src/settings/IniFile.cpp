/*
 * Parses INI bytes into sections whose lines are kept word for word, so toData writes back what
 * was read plus only the lines setValue changed or added. fromData splits on "\n", drops a
 * trailing "\r", and starts a new section at each "[name]" line. value and setValue both find the
 * first section with a header whose name matches, then scan the lines after its header with keyOf.
 * IniReadString loads the file through load and cuts the value to kMaxReadLength.
 */
#include "settings/IniFile.h"

#include "core/SmallFile.h"

#include <QFile>

namespace {

// Keeps IniReadString within the 2047 bytes its header promises.
constexpr qsizetype kMaxReadLength = 2047;

// Unequal lengths are rejected before the case-insensitive comparison.
bool sameName(QByteArrayView a, QByteArrayView b) {
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[name]" line, or nothing when the line is no section header.
std::optional<QByteArray> headerName(const QByteArray& line) {
    // Trimmed, so an indented header is still found; text after "]" is ignored: "[ a ] ; note"
    // gives "a".
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return std::nullopt;
    return t.mid(1, close - 1).trimmed();
}

struct KeyLine {
    QByteArray key;
    // Index into the untrimmed line, just past the first "=".
    qsizetype valueStart;
};

std::optional<KeyLine> keyOf(const QByteArray& line) {
    // Only the first "=" splits: "a = b=c" gives key "a" and value "b=c".
    const qsizetype eq = line.indexOf('=');
    if (eq < 0)
        return std::nullopt;
    const QByteArray key = line.left(eq).trimmed();
    // A line starting with ";" is a comment even when it holds an "=".
    if (key.isEmpty() || key.startsWith(';'))
        return std::nullopt;
    return KeyLine{key, eq + 1};
}

} // namespace

IniFile IniFile::fromData(QByteArrayView data) {
    IniFile ini;
    // The UTF-8 byte order mark is stripped and remembered, so toData restores it.
    if (data.startsWith("\xEF\xBB\xBF")) {
        data = data.sliced(3);
        ini.m_byteOrderMark = true;
    }
    qsizetype pos = 0;
    while (pos < data.size()) {
        qsizetype end = data.indexOf('\n', pos);
        if (end < 0)
            end = data.size();
        QByteArray line = data.sliced(pos, end - pos).toByteArray();
        if (line.endsWith('\r'))
            line.chop(1);
        // A trailing "\n" adds no empty last line, because the loop stops when pos reaches the
        // size.
        pos = end + 1;
        if (const auto name = headerName(line)) {
            ini.m_sections.push_back(Section{true, *name, {line}});
        } else {
            // Lines before any header go to the first section, which always exists, so back() has
            // an element.
            ini.m_sections.back().lines.append(line);
        }
    }
    return ini;
}

IniFile IniFile::load(const QString& path, bool* ok) {
    const std::optional<QByteArray> bytes = readSmallFile(path);
    if (ok)
        *ok = bytes.has_value();
    return bytes ? fromData(*bytes) : IniFile{};
}

// Every line gets "\n": CRLF files come back with LF endings, and a last line without a newline
// gains one.
QByteArray IniFile::toData() const {
    QByteArray out;
    if (m_byteOrderMark)
        out += "\xEF\xBB\xBF";
    for (const Section& s : m_sections) {
        for (const QByteArray& line : s.lines) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

IniFile::Section* IniFile::findSection(QByteArrayView name) {
    for (Section& s : m_sections) {
        // hasHeader keeps the headerless first section from ever being returned.
        if (s.hasHeader && sameName(s.name, name))
            return &s;
    }
    return nullptr;
}

const IniFile::Section* IniFile::findSection(QByteArrayView name) const {
    // The non-const search only reads, so the const version shares it.
    return const_cast<IniFile*>(this)->findSection(name);
}

std::optional<QByteArray> IniFile::value(QByteArrayView section, QByteArrayView key) const {
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    // Starts at 1 to skip the header line, which is lines[0] of every header section.
    for (qsizetype i = 1; i < s->lines.size(); ++i) {
        const QByteArray& line = s->lines[i];
        const auto k = keyOf(line);
        if (k && sameName(k->key, key))
            return line.mid(k->valueStart).trimmed();
    }
    return std::nullopt;
}

void IniFile::setValue(QByteArrayView section, QByteArrayView key, QByteArrayView value) {
    Section* s = findSection(section);
    if (!s) {
        // A blank line between sections, as a person would write it.
        const Section& last = m_sections.back();
        // The blank line is added only after a non-blank last line, so an empty document starts
        // with the header.
        if (!last.lines.isEmpty() && !last.lines.back().trimmed().isEmpty())
            m_sections.back().lines.append(QByteArray());
        const QByteArray header = '[' + section.toByteArray() + ']';
        m_sections.push_back(Section{true, section.toByteArray(), {header}});
        s = &m_sections.back();
    }
    for (qsizetype i = 1; i < s->lines.size(); ++i) {
        const auto k = keyOf(s->lines[i]);
        if (k && sameName(k->key, key)) {
            // The key keeps its spelling, but the line is rebuilt as "key=value", so blanks around
            // "=" are lost.
            s->lines[i] = k->key + '=' + value.toByteArray();
            return;
        }
    }
    qsizetype at = s->lines.size();
    // Inserting above trailing blank lines keeps the gap before the next section: for ["[a]",
    // "x=1", ""], at is 2 and the blank line stays last.
    while (at > 1 && s->lines[at - 1].trimmed().isEmpty())
        --at;
    s->lines.insert(at, key.toByteArray() + '=' + value.toByteArray());
}

QByteArray IniReadString(const QString& path, QByteArrayView section, QByteArrayView key,
                         QByteArrayView defaultValue) {
    const IniFile ini = IniFile::load(path);
    QByteArray v = ini.value(section, key).value_or(defaultValue.toByteArray());
    // The default is cut to the same length as a read value.
    v.truncate(kMaxReadLength);
    return v;
}
