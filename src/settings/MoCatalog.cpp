/*
 * Reads gettext .mo catalogues. loadData finds the byte order from the magic number and reads the
 * entry count and the offsets of the original and translation string tables. Reader checks every
 * offset and length against the data before slicing. The empty-id header entry sets the charset
 * and plural rule for the entries read after it. Every other entry fills m_messages with its first
 * form and, for a plural entry, m_plurals with all its forms. lookup and lookupPlural answer from
 * these maps, and an empty QString means no translation.
 */
#include "settings/MoCatalog.h"

#include <QFile>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

// The .mo magic number, tried in both byte orders to choose the Reader.
constexpr uint32_t kMagic = 0x950412de;
// Seven 32-bit header words; the shortest data that has all of them.
constexpr qsizetype kHeaderSize = 28;

class Reader {
public:
    Reader(QByteArrayView data, bool bigEndian) : m_data(data), m_bigEndian(bigEndian) {}

    std::optional<uint32_t> u32(uint64_t offset) const {
        // Ordered so nothing can overflow: offset is checked against the size first, then what is
        // left must be at least 4. With size 10 and offset 7, 3 bytes are left and nullopt is
        // returned.
        if (offset > uint64_t(m_data.size()) || uint64_t(m_data.size()) - offset < 4)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.data()) + offset;
        return m_bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                              uint32_t(p[3]))
                           : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 |
                              uint32_t(p[0]));
    }

    // Entry i of a string table: its length and offset, both checked against
    // the file.
    std::optional<QByteArrayView> string(uint64_t table, uint32_t i) const {
        // Each table entry is 8 bytes, length then offset, indexed in 64 bits so a large i does
        // not wrap.
        const auto length = u32(table + uint64_t(i) * 8);
        const auto offset = u32(table + uint64_t(i) * 8 + 4);
        if (!length || !offset)
            return std::nullopt;
        // The sum is 64-bit, so offset plus length can't wrap past the check.
        if (uint64_t(*offset) + *length > uint64_t(m_data.size()))
            return std::nullopt;
        return m_data.sliced(*offset, *length);
    }

private:
    QByteArrayView m_data;
    bool m_bigEndian;
};

bool headerSaysLatin1(QByteArrayView header) {
    const QByteArray h = header.toByteArray().toLower();
    // Any other charset is decoded as UTF-8.
    return h.contains("charset=iso-8859-1") || h.contains("charset=latin1");
}

QByteArrayView firstPart(QByteArrayView s) {
    // The text before the first NUL: a plural entry's singular id, or its first translated form.
    const qsizetype nul = s.indexOf('\0');
    return nul < 0 ? s : s.first(nul);
}

} // namespace

// The header's "Plural-Forms: nplurals=2; plural=(n != 1);", read for the
// rules in use; any other one is taken as the Germanic n != 1.
MoCatalog::PluralRule MoCatalog::pluralRuleOf(QByteArrayView header) {
    QByteArray h = header.toByteArray();
    // "nplurals=" does not match, because an "s" stands between "plural" and "=".
    const qsizetype at = h.indexOf("plural=");
    if (at < 0)
        return PluralRule::NotOne;
    // Seven is the length of "plural="; "nplurals=2; plural=(n > 1);" becomes "n>1" and then
    // MoreThanOne.
    QByteArray rule = h.mid(at + 7);
    rule = rule.left(rule.indexOf(';') < 0 ? rule.size() : rule.indexOf(';'));
    rule.replace(' ', "").replace('(', "").replace(')', "");
    if (rule == "n>1")
        return PluralRule::MoreThanOne;
    if (rule == "0")
        return PluralRule::Always0;
    return PluralRule::NotOne;
}

bool MoCatalog::loadFile(const QString& path) {
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return loadData(file.readAll());
}

bool MoCatalog::loadData(QByteArrayView data) {
    clear();
    // With at least 28 bytes, the reads of header words 1 to 4 below always hold a value.
    if (data.size() < kHeaderSize)
        return false;
    const Reader little(data, false);
    const Reader big(data, true);
    const Reader* r = nullptr;
    if (little.u32(0) == kMagic)
        r = &little;
    else if (big.u32(0) == kMagic)
        r = &big;
    else
        return false;

    const uint32_t revision = *r->u32(4);
    const uint32_t count = *r->u32(8);
    const uint32_t originals = *r->u32(12);
    const uint32_t translations = *r->u32(16);
    // Major revisions 0 and 1 share the plain string tables read here.
    if ((revision >> 16) > 1)
        return false;
    // The table cannot hold more 8-byte entries than the data has bytes, so an absurd count is
    // rejected before reserve.
    if (uint64_t(count) * 8 > uint64_t(data.size()))
        return false;

    QHash<QByteArray, QString> messages;
    QHash<QByteArray, QStringList> plurals;
    messages.reserve(count);
    bool latin1 = false;
    PluralRule rule = PluralRule::NotOne;
    for (uint32_t i = 0; i < count; ++i) {
        const auto id = r->string(originals, i);
        const auto text = r->string(translations, i);
        if (!id || !text)
            return false;
        if (id->isEmpty()) {
            latin1 = headerSaysLatin1(*text);
            rule = pluralRuleOf(*text);
            continue;
        }
        const auto decode = [&](QByteArrayView b) {
            return latin1 ? QString::fromLatin1(b) : QString::fromUtf8(b);
        };
        const QByteArrayView form = firstPart(*text);
        // An untranslated entry is skipped, so lookup returns empty and the source text is used.
        if (form.isEmpty())
            continue;
        // Keyed by the singular id alone, so lookup also finds a plural entry's first form.
        messages.insert(firstPart(*id).toByteArray(), decode(form));
        // A plural entry: its forms follow one another, each ended by a NUL.
        if (id->indexOf('\0') >= 0) {
            QStringList forms;
            for (const QByteArray& f : text->toByteArray().split('\0'))
                forms << decode(f);
            // One empty form drops the plural entry, but its first form stays in m_messages.
            if (std::all_of(forms.cbegin(), forms.cend(),
                            [](const QString& f) { return !f.isEmpty(); }))
                plurals.insert(firstPart(*id).toByteArray(), forms);
        }
    }
    // The members are replaced only after every entry was read.
    m_messages = std::move(messages);
    m_plurals = std::move(plurals);
    m_rule = rule;
    return true;
}

int MoCatalog::pluralIndex(long long n) const {
    switch (m_rule) {
    case PluralRule::MoreThanOne:
        // n = 0 gives 0 here, but 1 under NotOne.
        return n > 1 ? 1 : 0;
    case PluralRule::Always0:
        return 0;
    case PluralRule::NotOne:
        break;
    }
    return n != 1 ? 1 : 0;
}

QString MoCatalog::lookupPlural(QByteArrayView msgid, long long n) const {
    const auto it = m_plurals.constFind(msgid.toByteArray());
    if (it == m_plurals.constEnd())
        return QString();
    // Clamped to the last form, so a catalogue with fewer forms than the rule's index still
    // answers.
    return it->value(std::min<qsizetype>(pluralIndex(n), it->size() - 1));
}

QString MoCatalog::lookup(QByteArrayView msgid) const {
    // The header entry is never stored, so an empty id would find nothing anyway; this skips the
    // lookup.
    if (msgid.isEmpty())
        return QString();
    return m_messages.value(msgid.toByteArray());
}
