#include "transmitters/TransmitterListFile.h"

#include "core/SafeWrite.h"
#include "core/SmallFile.h"
#include "core/Translate.h"
#include "transmitters/Cp1252.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::ordered_json;

// A list file is one object, its list and the transmitters' objects: far
// below this. The parser builds and frees nested values recursively, so a
// deeper file would end the program instead of being refused.
constexpr int kMaxDepth = 64;
const QByteArray kBom("\xEF\xBB\xBF");

// How deep arrays and objects are nested, looked at before parsing; stops
// counting past the limit.
int nesting(QByteArrayView text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > kMaxDepth)
                break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The file's text: UTF-8 when it is valid UTF-8 (other tools write that,
// with or without a byte-order mark), else Windows-1252 as the program
// writes it. Pure ASCII reads the same either way.
QString decodeListFile(QByteArrayView bytes) {
    if (bytes.startsWith(kBom))
        bytes = bytes.sliced(kBom.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return cp1252ToString(bytes);
}

std::string utf8(const QByteArray& cp1252) {
    return cp1252ToString(cp1252).toStdString();
}

// A member of a transmitter as text; nothing when it can't be one.
std::optional<QByteArray> memberText(const Json& element, const char* name) {
    const auto it = element.find(name);
    if (it == element.end() || it->is_null())
        return QByteArray();
    QString text;
    if (it->is_string())
        text = QString::fromStdString(it->get<std::string>());
    else if (it->is_boolean())
        text = it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    else if (it->is_number_unsigned())
        text = QString::number(it->get<quint64>());
    else if (it->is_number_integer())
        text = QString::number(it->get<qint64>());
    else if (it->is_number_float())
        text = QString::number(it->get<double>(), 'g', 15);
    else
        return std::nullopt;
    return stringToCp1252(text);
}
} // namespace

QString listFileDateTime(const QDateTime& utc) {
    const QDateTime t = utc.toUTC();
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%dZ", d.year(), d.month(), d.day(),
                             c.hour(), c.minute(), c.second(), c.msec());
}

QByteArray renderListFile(const TSubscriberList& list, const QString& info, const QDateTime& utc) {
    Json root = Json::object();
    root["SuperviserID"] = "";
    root["UserID"] = "";
    root["Info"] = info.toStdString();
    root["Location"] = "";
    root["DateTime"] = listFileDateTime(utc).toStdString();
    Json transmitters = Json::array();
    for (const TSubscriberData& e : list) {
        Json t = Json::object();
        t["Name"] = utf8(e.Name);
        t["ID"] = utf8(e.SerialNum);
        transmitters.push_back(std::move(t));
    }
    root["Transmitters"] = std::move(transmitters);
    // Compact, characters from 7F up unescaped: the code page conversion
    // below decides what each of them becomes.
    const std::string text = root.dump(-1, ' ', false, Json::error_handler_t::replace);
    return stringToCp1252(QString::fromStdString(text));
}

std::optional<TSubscriberList> parseListFile(QByteArrayView bytes, QString* problem) {
    const auto refuse = [problem](const QString& why) -> std::optional<TSubscriberList> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (QByteArray(bytes.data(), bytes.size()).trimmed().isEmpty())
        return refuse(Tr("The file is empty."));
    if (nesting(bytes) > kMaxDepth)
        return refuse(Tr("The file is nested more than %1 levels deep; a transmitter list is "
                         "not.")
                          .arg(kMaxDepth));
    const QString text = decodeListFile(bytes);
    const std::string utf8Text = text.toStdString();
    Json doc;
    try {
        doc = Json::parse(utf8Text);
    } catch (const Json::parse_error& e) {
        const qsizetype at =
            QString::fromUtf8(utf8Text.data(), qsizetype(std::min(e.byte, utf8Text.size()))).size();
        return refuse(Tr("The file is not valid JSON (error near character %1).").arg(at));
    } catch (const Json::exception&) {
        // A number beyond what can be held, such as 8e88888.
        return refuse(Tr("The file holds a number that is too large."));
    }
    if (!doc.is_object())
        return refuse(Tr("The file does not hold a list of transmitters."));
    TSubscriberList list;
    // Without the member the file is something else; taken as an empty list
    // it would clear a receiver.
    const auto transmitters = doc.find("Transmitters");
    if (transmitters == doc.end())
        return refuse(Tr("The file is not a transmitter list: it has no \"Transmitters\"."));
    if (!transmitters->is_array())
        return refuse(Tr("\"Transmitters\" is not a list."));
    int number = 0;
    for (const Json& element : *transmitters) {
        ++number;
        if (!element.is_object())
            return refuse(Tr("Transmitter %1 is not an object.").arg(number));
        const auto name = memberText(element, "Name");
        if (!name)
            return refuse(Tr("The name of transmitter %1 is not a text.").arg(number));
        const auto id = memberText(element, "ID");
        if (!id)
            return refuse(Tr("The ID of transmitter %1 is not a text.").arg(number));
        TSubscriberData entry;
        entry.Name = *name;
        entry.SerialNum = *id;
        entry.Status = sOff;
        list.append(entry);
    }
    return list;
}

ListFileResult writeListFile(const QString& path, const TSubscriberList& list, const QString& info,
                             const QDateTime& utc, bool ownFolder) {
    const QByteArray bytes = renderListFile(list, info, utc);
    SafeWriteOptions options;
    options.inPlaceFallback = true;
    options.ownFolder = ownFolder;
    QString why;
    if (!writeFileSafely(path, bytes, &why, options))
        return {false, Tr("The transmitter list can't be saved to %1: %2").arg(path, why)};
    return {true, {}};
}

ListFileResult readListFile(const QString& path, TSubscriberList& list) {
    QString why;
    const std::optional<QByteArray> bytes = readSmallFile(path, &why);
    if (!bytes)
        return {false, Tr("The transmitter list %1 can't be read: %2").arg(path, why)};
    QString problem;
    auto parsed = parseListFile(*bytes, &problem);
    if (!parsed)
        return {false, Tr("The transmitter list %1 can't be loaded: %2").arg(path, problem)};
    list = std::move(*parsed);
    return {true, {}};
}
