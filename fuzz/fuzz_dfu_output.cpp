// The flashing tool's console output: its version and target listings, and
// the runner's line handling of carriage returns, backspaces and tabs.
#include "firmware/DfuTool.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

namespace {
// The log as the flashing procedure builds it from the pieces.
QStringList linesOf(const QByteArray& output, qsizetype split) {
    DfuOutputLines lines;
    QStringList log;
    const auto onRead = [&log](const QString& piece, bool startsOnNewLine) {
        if (startsOnNewLine || log.isEmpty())
            log << piece;
        else
            log.last() += piece;
    };
    lines.feed(output.left(split), onRead);
    lines.feed(output.mid(split), onRead);
    return log;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte says where the output is cut into two chunks.
    const QByteArray output(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype split = output.isEmpty() ? 0 : data[0] % (output.size() + 1);
    const QStringList whole = linesOf(output, output.size());
    for (const QString& line : whole)
        if (line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')) ||
            line.contains(QLatin1Char('\b')) || line.contains(QLatin1Char('\t')))
            std::abort();
    if (whole.size() > output.count('\n') + output.count('\r') + 1)
        std::abort();
    // Without backspaces, which only take back what is not yet handed on,
    // the chunks the output arrives in change nothing.
    if (!output.contains('\b') && linesOf(output, split) != whole)
        std::abort();

    const QString text = QString::fromLocal8Bit(output);
    if (const auto v = parseDfuVersion(text); v && v->size() != 3)
        std::abort();
    static const QRegularExpression blank(QStringLiteral("\\s"));
    for (const QString& word : parseDfuTargets(text))
        if (word.isEmpty() || word.endsWith(QLatin1Char(':')) || word.contains(blank))
            std::abort();
    return 0;
}
