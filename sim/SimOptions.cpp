/*
 * Turns the simulator's command-line arguments into a SimConfig, then applies that config to an
 * engine. parseSimOptions works on a local copy and writes the caller's config only after every
 * option and the list file have succeeded, so a failed parse leaves it untouched. setUpEngine
 * copies the device, faults and starting state into the engine. It loads and at once rewrites any
 * state file, and installs callbacks that save the state after each change and append each log
 * line to a file. simUsage builds the help text with the fault names wrapped under the option
 * column.
 */
#include "SimOptions.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

// Needs exactly one dot and two integers: "1.34" gives 1 and 34, while "1.2.3" and "1.x" fail
// here. The range check is left to versionLineFor, which yields an empty line for a pair it
// refuses.
bool parseVersion(const QString& text, int& major, int& minor) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return false;
    bool ok1 = false, ok2 = false;
    major = parts[0].toInt(&ok1);
    minor = parts[1].toInt(&ok2);
    return ok1 && ok2 && !versionLineFor(major, minor).isEmpty();
}

// Matches the setting name case-insensitively and stores that row's code and enable bytes in the
// state. "disabled" still sets a code but clears enable. An unknown name leaves the state
// untouched and returns false.
bool parseIr(const QString& text, SimState& state) {
    static const struct {
        const char* name;
        quint8 code, enable;
    } kSettings[] = {{"disabled", 0x0C, 0x00},
                     {"1", 0x0C, 0x01},
                     {"2", 0x0D, 0x01},
                     {"3", 0x0E, 0x01},
                     {"4", 0x0F, 0x01}};
    for (const auto& s : kSettings)
        if (text.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            state.irCode = s.code;
            state.irEnable = s.enable;
            return true;
        }
    return false;
}

// Lays the fault names out comma-separated, with each line starting at column 28 to sit under the
// option descriptions. A name moves to a new line when it, plus its ", ", would pass column 80.
// The last line loses its trailing ", ", and the join leaves no space between a comma and a line
// break.
QString wrappedFaults() {
    const QString indent(28, QLatin1Char(' '));
    QStringList lines{indent};
    for (const QString& fault : faultModeNames()) {
        if (lines.last().size() + fault.size() + 2 > 80)
            lines.append(indent);
        lines.last() += fault + QLatin1String(", ");
    }
    lines.last().chop(2);
    return lines.join(QLatin1Char('\n')).replace(QLatin1String(", \n"), QLatin1String(",\n"));
}

} // namespace

QString simUsage() {
    return QStringLiteral(
               "Usage: qvmobil-sim [options]\n"
               "Plays a Quorvan Mobil device on a pseudo-terminal. The first line on standard\n"
               "output is \"PORT <path>\", the port to open; the device serves until stopped\n"
               "(SIGTERM or SIGINT).\n"
               "\n"
               "  --model qa5|qb5|qc5|qd5   device model (default qb5)\n"
               "  --text TEXT               identification text (default per model,\n"
               "                            e.g. \"Quorvan Mobil RX QB5\")\n"
               "  --version MAJOR.MINOR     firmware version (default 1.34)\n"
               "  --version-line RAW        the version line as sent, instead of --version\n"
               "  --list FILE.json          paired transmitters: [{\"Name\": ..., \"ID\":\n"
               "                            \"0123456789:ABCD:EF00:11\"}, ...], at most 255\n"
               "  --ir disabled|1|2|3|4     infrared code setting (default 1)\n"
               "  --state FILE              device memory: read at start when present,\n"
               "                            rewritten after every change\n"
               "  --fault MODE              misbehave; may be repeated. MODE is one of\n"
               "%1\n"
               "  --log FILE                one line per received command (hex bytes,\n"
               "                            \"2A 44\") and per event (\"clock set 129600\")\n"
               "  --help                    this text\n"
               "  --plug ...                (first option) plug fake USB devices\n")
        .arg(wrappedFaults());
}

bool parseSimOptions(const QStringList& arguments, SimConfig& config, QString& error, bool* help) {
    SimConfig c;
    std::optional<QByteArray> text, versionLine;
    QString listPath, ir;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString option = arguments[i];
        std::optional<QString> inlineValue;
        // Accepts --opt=value as well as --opt value. Everything after the first '=' is the value,
        // so "--text=a=b" gives "a=b".
        if (option.startsWith(QLatin1String("--")) && option.contains(QLatin1Char('='))) {
            inlineValue = option.section(QLatin1Char('='), 1);
            option = option.section(QLatin1Char('='), 0, 0);
        }
        // Help returns true at once, even when options before it would have failed later, and it
        // leaves config unchanged.
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            if (help)
                *help = true;
            return true;
        }
        static const QStringList kWithValue{
            QStringLiteral("--model"),   QStringLiteral("--text"),
            QStringLiteral("--version"), QStringLiteral("--version-line"),
            QStringLiteral("--list"),    QStringLiteral("--state"),
            QStringLiteral("--ir"),      QStringLiteral("--fault"),
            QStringLiteral("--log")};
        if (!kWithValue.contains(option)) {
            // The message quotes the argument as typed, including any =value.
            error = QStringLiteral("unknown option \"%1\"").arg(arguments[i]);
            return false;
        }
        if (!inlineValue && i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(option);
            return false;
        }
        // The next argument is taken verbatim even when it starts with --, so "--text --log" sets
        // the text to "--log".
        const QString value = inlineValue ? *inlineValue : arguments[++i];
        if (option == QLatin1String("--model")) {
            const auto model = deviceFromModelName(value);
            if (!model) {
                error = QStringLiteral("unknown model \"%1\"; use qa5, qb5, qc5 or qd5").arg(value);
                return false;
            }
            c.device.model = *model;
        } else if (option == QLatin1String("--text")) {
            // The text and version line are held until the loop ends, because the default text
            // depends on the final --model, whatever the option order.
            text = value.toUtf8();
        } else if (option == QLatin1String("--version")) {
            int major = 0, minor = 0;
            if (!parseVersion(value, major, minor)) {
                error = QStringLiteral("--version needs MAJOR.MINOR with major 0-15 and minor "
                                       "0-255, like 1.34, not \"%1\"")
                            .arg(value);
                return false;
            }
            // --version and --version-line fill the same slot, so the one given later on the
            // command line wins.
            versionLine = versionLineFor(major, minor);
        } else if (option == QLatin1String("--version-line")) {
            versionLine = value.toUtf8();
        } else if (option == QLatin1String("--list")) {
            listPath = value;
        } else if (option == QLatin1String("--state")) {
            c.statePath = value;
        } else if (option == QLatin1String("--ir")) {
            if (!parseIr(value, c.initial)) {
                error = QStringLiteral("--ir takes disabled, 1, 2, 3 or 4, not \"%1\"").arg(value);
                return false;
            }
        } else if (option == QLatin1String("--fault")) {
            // Repeated --fault options accumulate in one set. applyFault fills error itself on an
            // unknown mode.
            if (!applyFault(c.faults, value, &error))
                return false;
        } else if (option == QLatin1String("--log")) {
            c.logPath = value;
        }
    }
    c.device.idText = text.value_or(defaultIdText(c.device.model));
    if (versionLine)
        c.device.versionLine = *versionLine;
    // The list file is read only after every option has parsed, into the initial state. A file
    // that can't be loaded fails the whole parse.
    if (!listPath.isEmpty() && !loadListFile(listPath, c.initial.list, error))
        return false;
    config = c;
    return true;
}

bool setUpEngine(SimEngine& engine, const SimConfig& config, QString& error) {
    engine.device() = config.device;
    engine.faults() = config.faults;
    engine.state() = config.initial;
    if (!config.statePath.isEmpty()) {
        // A state file that can't be read is left alone, not overwritten.
        if (QFileInfo::exists(config.statePath) &&
            !loadStateFile(config.statePath, engine.state(), error))
            return false;
        // The state is written out at once. A new path gets a file holding the starting state, and
        // a loaded file is rewritten in saved form.
        if (!saveStateFile(config.statePath, engine.state(), error))
            return false;
        const QString path = config.statePath;
        // The path is copied into the closure, so the callback does not depend on config. A failed
        // save can't be reported to the engine, so it only goes to stderr.
        engine.onStateChanged = [path](const SimState& state) {
            QString why;
            if (!saveStateFile(path, state, why))
                std::fprintf(stderr, "qvmobil-sim: state not saved: %s\n", qPrintable(why));
        };
    }
    if (!config.logPath.isEmpty()) {
        // The file is held by shared_ptr so that every copy of the onLog function keeps it open.
        // Append mode keeps earlier runs' lines. Each line is flushed so the file is current even
        // if the process is killed.
        auto file = std::make_shared<QFile>(config.logPath);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            error = QStringLiteral("%1: %2").arg(config.logPath, file->errorString());
            return false;
        }
        engine.onLog = [file](const QString& line) {
            file->write(line.toUtf8() + '\n');
            file->flush();
        };
    }
    return true;
}
