#include "app/Application.h"

#include "app/AppController.h"
#include "app/DeferredIconStyle.h"
#include "app/LocalizationManager.h"
#include "app/SingleInstance.h"
#include "app/SoftwareUpdater.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryPreferences.h"
#include "media/FFmpegConfigurationService.h"
#include "model/AppSettingsService.h"
#include "platform/BackgroundWork.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/whatsnew/WhatsNewCoordinator.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

void configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("merrowin"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("merrowin.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
}

void setApplicationIcon()
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tolvane.svg")));
}

QList<QUrl> filesFromArguments(const QStringList& arguments, const QString& workingDir)
{
    QList<QUrl> urls;
    bool optionsEnded = false;
    for (const QString& arg : arguments) {
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (arg.isEmpty() || (!optionsEnded && arg.startsWith(QLatin1Char('-'))))
            continue;
        const QUrl asUrl(arg);
        if (asUrl.isLocalFile()) {
            urls << asUrl;
            continue;
        }
        urls << QUrl::fromLocalFile(QDir(workingDir).absoluteFilePath(arg));
    }
    return urls;
}

void followLaterStarts(SingleInstance& instance, AppController& controller)
{
    QObject::connect(&instance, &SingleInstance::filesReceived, &controller, [&controller](const QList<QUrl>& urls) {
        controller.showMainWindow();
        if (!urls.isEmpty())
            controller.openFiles(urls);
    });
}

int runApplication(QApplication& app, const QList<QUrl>& files, int autoQuitMs)
{
    // The diagnostic log's header names the ffmpeg binary the media layer finds.
    ExportDiagnosticLogger::setToolFactsProvider(ffmpegDiagnosticToolFacts);
    // Closing the main window goes through the quit path instead.
    app.setQuitOnLastWindowClosed(false);
    installDeferredIconStyle(app);

    SingleInstance instance;
    bool answered = true;
    if (!instance.becomePrimaryOrHandOver(files, &answered)) {
        if (answered)
            return 0;
        // Never a second instance on one data folder: the running one holds
        // the lock but took nothing for a long while.
        Log::error(QStringLiteral("Startup"),
                   QStringLiteral("Another instance holds this data folder but does not answer; not starting"));
        QTextStream(stderr) << "Tolvane is already running on this data folder but does not respond.\n";
        // Started from a desktop menu there is no terminal: the window says it.
        LocalizationManager::shared();
        const std::unique_ptr<QMessageBox> alert = makeNotRespondingAlert(files);
        if (autoQuitMs > 0)
            QTimer::singleShot(autoQuitMs, alert.get(), &QMessageBox::reject);
        alert->exec();
        return 1;
    }

    // Before anything reads the settings: a damaged file goes aside (the
    // user is told once the window is up, with the settings it may have
    // lost), the library it had switched on stays on (so is not among them),
    // and the damage is not taken for an update.
    AppSettingsService::setAsideDamagedStoreFile(QSettings().fileName(), [](QSettings& store) {
        LibraryPreferences::keepLibraryOnAfterDamagedSettings(store, LibraryPersistence::defaultRootURL());
        DefaultWhatsNewCoordinator::recordLaunchAfterDamagedSettings(store);
    });

    AppController controller;
    followLaterStarts(instance, controller);
    controller.start();
    if (!files.isEmpty())
        controller.openFiles(files);
    // Made on a later turn of the event loop, never during start-up.
    QTimer::singleShot(0, &app, [] { SoftwareUpdater::shared(); });
    if (autoQuitMs > 0)
        QTimer::singleShot(autoQuitMs, &controller, [&controller] { controller.requestQuit(); });
    const int code = app.exec();
    // Background work ends before the controller and the statics it uses go.
    BackgroundWork::drain();
    return code;
}

std::unique_ptr<QMessageBox> makeNotRespondingAlert(const QList<QUrl>& files)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, QStringLiteral("Tolvane"),
                                             Localization::text("startup.notResponding.title",
                                                                "Tolvane is already running but is not responding",
                                                                "Alert title: a start found the running Tolvane hung"),
                                             QMessageBox::Ok);
    box->setObjectName(QStringLiteral("startup.notRespondingAlert"));
    QString message = Localization::text(
        "startup.notResponding.message",
        "Another Tolvane window uses the same library and settings, but it did not answer. It may still be busy: "
        "wait a moment and start Tolvane again. If it stays unresponsive, quit it (or end it in your system "
        "monitor), then start Tolvane again.",
        "Alert text: what to do when the running Tolvane does not answer a new start");
    if (!files.isEmpty()) {
        QStringList names;
        for (const QUrl& url : files)
            names << QStringLiteral("\u201c%1\u201d").arg(QFileInfo(url.toLocalFile()).fileName());
        message += QStringLiteral("\n\n")
            + Localization::text("startup.notResponding.files",
                                 "These files were not opened; open them again once Tolvane responds: %1",
                                 "Alert text: the files a start could not hand to the running Tolvane; %1 is "
                                 "their names")
                  .arg(names.join(QStringLiteral(", ")));
    }
    box->setInformativeText(message);
    return box;
}
