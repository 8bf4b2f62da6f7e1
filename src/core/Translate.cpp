#include "core/Translate.h"
#include "core/TranslateCount.h"

#include <QCoreApplication>

QString Tr(const char* source) {
    return QCoreApplication::translate("default", source);
}

QString Tr(const QString& source) {
    return Tr(source.toUtf8().constData());
}

QString TrN(const char* singular, const char* plural, int n) {
    // Qt hands the form back with "%n" replaced, or the singular itself when
    // no catalogue has the entry; then English chooses.
    QString t = QCoreApplication::translate("plural", singular, plural, n);
    const QString source = QString::fromUtf8(singular);
    QString english = QString::fromUtf8(n == 1 ? singular : plural);
    english.replace(QLatin1String("%n"), QString::number(n));
    QString asSource = source;
    asSource.replace(QLatin1String("%n"), QString::number(n));
    return t == asSource ? english : t;
}
