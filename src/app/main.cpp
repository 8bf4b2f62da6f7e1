#include "app/Dialogs.h"
#include "app/Hints.h"
#include "app/Language.h"
#include "app/MainForm.h"
#include "app/SettingsStore.h"
#include "app/SingleInstance.h"
#include "app/Splash.h"
#include "core/ErrorReport.h"
#include "desktop/Mnemonics.h"
#include "desktop/WireLog.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvan Mobil Configurator"));
    // The desktop's font, palette and scale apply as they are: a technician's
    // dark theme or 200 % screen is theirs to choose.
    QApplication::setDesktopFileName(QStringLiteral("qvmobil-configurator"));
    QStringList args = QApplication::arguments();
    QString wireLogError;
    if (!takeWireLogOption(args, &wireLogError)) {
        QTextStream(stderr) << "qvmobil-configurator: " << wireLogError << '\n';
        return 2;
    }
    if (args.contains(QLatin1String("--help"))) {
        QTextStream(stdout) << "Usage: qvmobil-configurator [--wire-log FILE]\n\n"
                               "Sets up Quorvan Mobil devices attached by USB.\n\n"
                               "  --wire-log FILE  append every byte sent and received to FILE\n"
                               "  --help           show this text\n";
        return 0;
    }

    // The splash speaks the stored language too; the main window loads it again.
    applyLanguage(QCoreApplication::applicationDirPath() + QLatin1Char('/'),
                  languageCode(SettingsStore().readString(QStringLiteral("Language"))));
    auto* splash = new TSplash;
    splash->show();

    SingleInstance instance;
    if (instance.notifyRunning(QApplication::arguments()))
        return 0;

    HintFilter hints;
    app.installEventFilter(&hints);
    MnemonicKeeper mnemonics;
    app.installEventFilter(&mnemonics);
    setErrorReporter([](const QString& text) {
        CenteredMessageDlg(text, TMsgDlgType::mtError, QMessageBox::Ok);
    });

    TMainform form;
    instance.listen([&form] {
        form.showNormal();
        form.raise();
        form.activateWindow();
    });
    form.show();
    return app.exec();
}
