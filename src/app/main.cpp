/*
 * Starts the configurator in order: stored language, splash, a hand-off to an already running
 * instance, the hint filter and error reporter, then the main form.
 */
#include "app/Dialogs.h"
#include "app/Hints.h"
#include "app/Language.h"
#include "app/MainForm.h"
#include "app/SettingsStore.h"
#include "app/Shell.h"
#include "app/SingleInstance.h"
#include "app/Splash.h"
#include "core/ErrorReport.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setUpApplication();

    // The splash speaks the stored language too; the main window loads it again.
    applyLanguage(QCoreApplication::applicationDirPath() + QLatin1Char('/'),
                  languageCode(SettingsStore().readString(QStringLiteral("Language"))));
    auto* splash = new TSplash;
    splash->show();

    SingleInstance instance;
    // A second start ends here with status 0 once the first instance took its arguments, so no
    // second window or listener is set up.
    if (instance.notifyRunning(QApplication::arguments()))
        return 0;

    HintFilter hints;
    app.installEventFilter(&hints);
    setErrorReporter([](const QString& text) {
        CenteredMessageDlg(text, TMsgDlgType::mtError, QMessageBox::Ok);
    });

    TMainform form;
    instance.listen([&form] { bringToFront(form); });
    form.show();
    return app.exec();
}
