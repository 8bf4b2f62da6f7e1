/*
 * Starts the configurator: --help and --version are answered before any display is opened, then
 * the application is set up, the wire-log option taken, the stored language applied and the splash
 * shown. A SingleInstance socket decides whether this start hands over to a running one and exits;
 * otherwise the global event filters, the error reporter, the main form and its web-update form
 * are created, the instance starts listening and the event loop runs until the last window closes.
 */
#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "desktop/WireLog.h"
#include "gui/app/MainForm.h"
#include "gui/app/Shell.h"
#include "gui/app/SingleInstance.h"
#include "gui/app/Splash.h"
#include "gui/common/Dialogs.h"
#include "gui/common/Hints.h"
#include "gui/common/Mnemonics.h"
#include "gui/webupdate/Formwebupdate.h"
#include "settings/Language.h"
#include "settings/SettingsStore.h"

#include "Version.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextStream>

namespace {

// --help and --version answer without a display.
int printInfo(int argc, char** argv, bool help) {
    // A core application needs no display, so these answers work in a plain terminal.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    QTextStream out(stdout);
    if (help) {
        out << "Usage: qvmobil-configurator [--wire-log FILE]\n\n"
               "Sets up Quorvan Mobil devices attached by USB.\n\n"
               "  --wire-log FILE  append every byte sent and received to FILE\n"
               "  --version        show the version and the catalogue in use\n"
               "  --help           show this text\n";
        return 0;
    }
    // For support: which build, and which file the stored language comes from.
    const QString language = languageCode(SettingsStore().readString(QStringLiteral("Language")));
    const QString catalogue =
        findCatalogue(QCoreApplication::applicationDirPath() + QLatin1Char('/'), language);
    out << "qvmobil-configurator " << QV_VERSION_TEXT << '\n'
        << "catalogue " << language << ": "
        << (QFileInfo::exists(catalogue) ? catalogue : QStringLiteral("none")) << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Any argument position counts, and the first of the two found decides which answer is
    // printed.
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--help" || a == "--version")
            return printInfo(argc, argv, a == "--help");
    }
    QApplication app(argc, argv);
    setUpApplication();
    QStringList args = QApplication::arguments();
    QString wireLogError;
    // A bad wire-log option ends the start with exit code 2 before any window appears.
    if (!takeWireLogOption(args, &wireLogError)) {
        QTextStream(stderr) << "qvmobil-configurator: " << wireLogError << '\n';
        return 2;
    }
    const QString exeDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString language = languageCode(SettingsStore().readString(QStringLiteral("Language")));

    // The splash speaks the stored language too; the main window loads it again.
    applyLanguage(exeDir, language);
    auto* splash = new TSplash;
    splash->show();

    QString noSocket;
    // An empty path means no private folder was found; the reason is printed and the start goes on
    // as a first one.
    SingleInstance instance(SingleInstance::defaultPath(&noSocket));
    if (!noSocket.isEmpty())
        QTextStream(stderr) << "qvmobil-configurator: " << noSocket << ' '
                            << Tr("Every start opens its own window.") << '\n';
    // A later start ends here with 0 once the running instance took its message; its splash goes
    // with the process.
    if (instance.notifyRunning(QApplication::arguments()))
        return 0;

    // Both filters live on main's stack after app, so they stay installed for the whole event
    // loop.
    HintFilter hints;
    app.installEventFilter(&hints);
    MnemonicKeeper mnemonics;
    app.installEventFilter(&mnemonics);
    setErrorReporter([](const QString& text) {
        CenteredMessageDlg(text, TMsgDlgType::mtError, QMessageBox::Ok);
    });

    TMainform form;
    // Declared after form, webupdate is destroyed before it; form keeps only a pointer to it.
    TFormwebupdate webupdate(&form, &form.settings(), form.exepath);
    form.Formwebupdate = &webupdate;
    // When listen returns false this start still runs; later starts then find nobody to notify and
    // open their own window.
    instance.listen([&form] { bringToFront(form); });
    form.show();
    return app.exec();
}
