#include "app/Application.h"

#include "platform/Log.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLocale>
#include <QSysInfo>
#include <QTimer>

void configureApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("merrowin"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("merrowin.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
}

int runApplication(QApplication& app, int autoQuitMs)
{
    MainWindow window;
    window.show();
    Log::info(QStringLiteral("Startup"),
              QStringLiteral("%1 · %2 · locale %3")
                  .arg(QCoreApplication::applicationVersion(), QSysInfo::prettyProductName(), QLocale().name()));
    if (autoQuitMs > 0)
        QTimer::singleShot(autoQuitMs, &app, &QCoreApplication::quit);
    return app.exec();
}
