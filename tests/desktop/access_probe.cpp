// The main window as the user it runs as sees it: started with the USB
// watcher on, it runs the start-up search and prints what the no-device page
// says. The access test starts it as an unprivileged user inside its testbed.
// Usage: access_probe --settings FILE [--grab FILE.png]
#include "desktop/AccessWatch.h"
#include "gui/app/MainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    const QStringList args = QApplication::arguments();
    auto value = [&](const char* name) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };

    TMainform::Options options;
    options.startupSearch = false;
    options.settingsFile = value("--settings");
    TMainform form(options);
    form.resize(1000, 700);
    form.show();
    form.StartupTimerTimer();
    // The explanation follows the search at once; a little time for the
    // window to settle before its picture is taken.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    QTextStream out(stdout);
    out << "PAGE "
        << (form.DevicePages->currentWidget() == form.PageNoDevice ? "no-device" : "device") << '\n'
        << "VERSION " << form.VersionLabel->text() << '\n'
        << "PORTS " << form.portList->count() << '\n'
        << "TEXT "
        << form.noDeviceText->toPlainText().replace(QLatin1Char('\n'), QLatin1Char(' '))
        // The install command stands in its own box below the text.
        << (form.udevCommandPanel->isVisibleTo(&form)
                ? QLatin1Char(' ') + form.udevCommandBox->toPlainText()
                : QString())
        << '\n';
    if (const QString grab = value("--grab"); !grab.isEmpty())
        form.grab().save(grab);
    return 0;
}
