#include "app/Dialogs.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "app/Splash.h"
#include "core/ErrorReport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

namespace {
// Hints may carry "@" for a line break.
class HintFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::ToolTip)
            if (auto* w = qobject_cast<QWidget*>(o); w && w->toolTip().contains(QLatin1Char('@'))) {
                QString text = w->toolTip();
                text.replace(QLatin1Char('@'), QStringLiteral("\r\n"));
                QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text, w);
                return true;
            }
        return false;
    }
};
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvan Mobil Configurator"));
    QFont font(QStringLiteral("Segoe UI"), 9);
    QApplication::setFont(font);

    auto* splash = new TSplash;
    splash->show();

    SingleInstance instance;
    if (instance.notifyRunning(QApplication::arguments()))
        return 0;

    HintFilter hints;
    app.installEventFilter(&hints);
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
