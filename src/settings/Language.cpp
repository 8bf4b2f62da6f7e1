/*
 * Finds and installs translation catalogues. applyLanguage resolves the file with findCatalogue,
 * loads it into a MoTranslator, then removes and deletes the translators installed before. It adds
 * Qt's own translation only when the program's catalogue loaded, records the code for
 * appliedLanguage and sets the default QLocale.
 */
#include "settings/Language.h"

#include "settings/MoTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

namespace {

// QPointer turns null when its translator is destroyed, so the checks in applyLanguage never reach
// a deleted object.
QPointer<MoTranslator> g_installed;
// Qt's own texts (standard buttons, file dialogs) in the same language.
QPointer<QTranslator> g_qtInstalled;

} // namespace

QString languageCode(const QString& stored) {
    const QString code = stored.trimmed().toLower();
    // " DE " gives "de"; an empty or blank value gives "de".
    return code.isEmpty() ? QStringLiteral("de") : code;
}

QString catalogueFilePath(const QString& exeDir, const QString& code) {
    // Checked in lower case: "../x" or "de.qm" fails, so no file outside the folder is named.
    static const QRegularExpression plainTag(QStringLiteral("^[a-z0-9_-]+$"));
    const QString lower = code.toLower();
    if (!plainTag.match(lower).hasMatch())
        return QString();
    QString dir = exeDir;
    // An empty exeDir gives the bare relative name "de.locale".
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + lower + QStringLiteral(".locale");
}

QString findCatalogue(const QString& exeDir, const QString& code) {
    const QString beside = catalogueFilePath(exeDir, code);
    if (beside.isEmpty() || QFileInfo::exists(beside))
        return beside;
    const QString installed = catalogueFilePath(
        QDir::cleanPath(exeDir + QStringLiteral("/../share/qvmobil-configurator")), code);
    // When neither file exists the path beside the executable is returned; loading it fails, so
    // the caller sees nothing loaded.
    return QFileInfo::exists(installed) ? installed : beside;
}

namespace {
QString g_appliedCode;
} // namespace

QString appliedLanguage() {
    return g_appliedCode;
}

bool applyLanguage(const QString& exeDir, const QString& code) {
    const QString lower = code.toLower();
    const QString path = findCatalogue(exeDir, lower);
    // Loaded before the old translators are removed; the application object owns it.
    auto* next = new MoTranslator(QCoreApplication::instance());
    const bool loaded = !path.isEmpty() && next->loadCatalogue(path);

    // Each install or removal makes Qt post LanguageChange, so windows
    // retranslate; with no catalogue the removal alone brings back English.
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        delete g_installed;
    }
    if (g_qtInstalled) {
        QCoreApplication::removeTranslator(g_qtInstalled);
        delete g_qtInstalled;
    }
    // Qt's translation is tried only with the program's catalogue; a missing qt_ file is not a
    // failure.
    if (loaded) {
        // Installed before the program's catalogue, which is asked first.
        auto* qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(QStringLiteral("qt_") + lower,
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt);
            g_qtInstalled = qt;
        } else {
            delete qt;
        }
        QCoreApplication::installTranslator(next);
        g_installed = next;
        g_appliedCode = lower;
    } else {
        delete next;
        // Cleared so appliedLanguage reports the English source texts.
        g_appliedCode.clear();
    }
    // Dates on pages and printouts in the language of the texts around them.
    QLocale::setDefault(loaded && lower == QLatin1String("de")
                            ? QLocale(QLocale::German, QLocale::Germany)
                            : QLocale(QLocale::English, QLocale::UnitedKingdom));
    return loaded;
}

bool germanChecked(const QString& code, bool catalogueLoaded) {
    // Compared without regard to case, since the stored code may not be lowered yet.
    return catalogueLoaded && code.compare(QLatin1String("de"), Qt::CaseInsensitive) == 0;
}
