// The update check of the command-line tool: the window's check without the
// window, answering the question with --download.
#include "cli/Cli.h"

#include "core/Translate.h"
#include "settings/SettingsStore.h"
#include "webupdate/UpdateCheck.h"
#include "webupdate/UpdateChecker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// A view without a window: progress and the program line are dropped, status and warning are kept
// for the result, and the download question is answered by whether --download was given.
class CliUpdateView : public UpdateView {
public:
    explicit CliUpdateView(bool download) : download_(download) {}
    void setProgramLine(const QString&) override {}
    void setStatus(const QString& text) override { status = text; }
    void setProgress(qint64, qint64) override {}
    bool askDownload(const QString&) override { return download_; }
    void showWarning(const QString& text) override { warning = text; }
    void downloadStarting() override {}

    QString status;
    QString warning;

private:
    bool download_;
};

// The installer keeps the server's name inside DIR. A name that is hidden,
// leads out of DIR or holds odd characters is not taken; the server does not
// get to choose which of the user's files a download replaces.
QString targetIn(const QString& dir, const QString& serverFilename) {
    // The name must start with a letter or digit, which rules out hidden names and "..". fileName
    // has already stripped any directories, so "../x.exe" becomes "x.exe", while ".x.exe" falls
    // back to QVMobil-Setup with the installer's extension.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]*$"));
    QString name = QFileInfo(serverFilename).fileName();
    if (!plain.match(name).hasMatch())
        name = QStringLiteral("QVMobil-Setup") + installerExtension(serverFilename);
    return QDir(dir).absoluteFilePath(name);
}

} // namespace

int cmdUpdateCheck(const CliOptions& options) {
    CliOutput out(options.json);
    const QStringList& a = options.args;
    QString dir;
    // --download needs exactly its directory; any shape other than this or the bare command is a
    // usage error.
    if (a.size() == 3 && a[1] == QLatin1String("--download"))
        dir = a[2];
    else if (a.size() != 1)
        return out.fail(kExitUsage, Tr("Usage: update-check [--download DIR]"));
    // The directory is created beforehand, and the result of mkpath is not checked.
    if (!dir.isEmpty())
        QDir().mkpath(dir);

    const SettingsStore settings;
    // The stored URL and key override the built-in ones; values that are empty or only whitespace
    // fall back to the defaults.
    QString base = settings.readString(QStringLiteral("UpdateURL")).trimmed();
    if (base.isEmpty())
        base = defaultUpdateBaseUrl();
    QByteArray key = settings.readString(QStringLiteral("UpdatePublicKey")).trimmed().toLatin1();
    if (key.isEmpty())
        key = defaultUpdatePublicKey();

    CliUpdateView view(!dir.isEmpty());
    UpdateChecker checker(&view);
    checker.publicKey = key;
    checker.installerTarget = [&dir](const QString& f) { return targetIn(dir, f); };
    checker.CheckForUpdate(QString::fromLatin1(kVersionFileName), base,
                           localVersionFolder(QCoreApplication::applicationDirPath()), QString(),
                           QString::fromLatin1(kUpdateProgramName));

    using O = UpdateChecker::Outcome;
    const O outcome = checker.outcome();
    // Declined counts as success: without --download the view declines, so an available update
    // exits ok with "update" set to true.
    const bool ok = outcome == O::NotNeeded || outcome == O::Declined || outcome == O::Verified ||
                    outcome == O::NoKey;
    // A warning, if there is one, replaces the status as the reported text.
    QString text = view.warning.isEmpty() ? view.status : view.warning;
    if (outcome == O::Verified)
        text = Tr("Update downloaded and verified: %1").arg(checker.verifiedInstaller());

    Json& o = out.object();
    o["outcome"] = text.toStdString();
    o["update"] = outcome == O::Declined || outcome == O::Verified;
    if (outcome == O::Verified)
        o["file"] = checker.verifiedInstaller().toStdString();
    if (!checker.detail().isEmpty())
        o["detail"] = checker.detail().toStdString();
    if (ok) {
        out.line(text);
        return out.finish(kExitOk);
    }
    // On failure the text is printed too, and then the command fails with the checker's detail
    // when it has one.
    out.line(text);
    return out.fail(kExitDevice, checker.detail().isEmpty() ? text : checker.detail());
}
