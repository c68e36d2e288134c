#pragma once

// What the benchmarks that drive the whole application share: the process set
// up as a test run, the build's own tools, the sizes asked for, and a started
// application with fresh preferences.

#include "EventLoopProbe.h"
#include "WindowPing.h"
#include "app/AppController.h"
#include "platform/BackgroundWrittenSettings.h"
#include "app/Dependencies.h"
#include "book/BookmarksStore.h"
#include "model/AppSettingsService.h"
#include "ui/import/ImportCoordinator.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

// Before the QApplication is made: test-mode folders, offscreen unless a
// platform is asked for.
inline void prepareBenchProcess()
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// After the QApplication is made: the tools this build made, unless others are named.
inline void useBuiltTools()
{
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
}

// The sizes a comma list in the first argument names, or the defaults.
inline QList<int> sizesFrom(int argc, char** argv, QList<int> defaults)
{
    if (argc <= 1)
        return defaults;
    QList<int> sizes;
    for (const QString& s : QString::fromLocal8Bit(argv[1]).split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes.append(s.toInt());
    return sizes;
}

// The application started on fresh preferences in `prefsFolder`, with the
// import's completion sound off, once its start-up has finished. With a
// `library` folder the library is on and kept there (an import becomes a
// book of it).
inline std::unique_ptr<AppController> startQuietApplication(const QString& prefsFolder,
                                                            const QString& library = QString())
{
    QDir(prefsFolder).removeRecursively();
    QDir().mkpath(prefsFolder);
    auto store = std::make_shared<BackgroundWrittenSettings>(prefsFolder + "/prefs.ini", QSettings::IniFormat);
    store->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    store->setValue(QStringLiteral("library.enabled"), !library.isEmpty());
    AppSettingsService::shared().defaults().setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    auto controller = std::make_unique<AppController>(store);
    if (!library.isEmpty())
        controller->setLibraryFolder(library);
    controller->start();
    QElapsedTimer ready;
    ready.start();
    while (!controller->isStartUpFinished() && ready.elapsed() < 20000)
        serveEvents(10);
    return controller;
}

// On an X server (QT_QPA_PLATFORM=xcb, DISPLAY set, a window manager running)
// `window` shown and pinged as a window manager pings it: the stalls a user
// sees, painting and layout included. Nothing offscreen.
inline std::unique_ptr<windowping::Pinger> pingRealWindow(QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    window->show();
    settle(200);
    auto ping = std::make_unique<windowping::Pinger>(uint32_t(window->winId()));
    if (!ping->running())
        ping.reset();
    return ping;
}

// The real window's longest unanswered ping since the last call, in seconds
// (-1 without a real window); starts anew.
inline double realWindowLongest(windowping::Pinger* ping)
{
    return ping ? ping->take(true).longestSeconds : -1;
}

// `count` files in `folder`, each a hard link of `base` (its own file to an
// import, one file on the disk), named by `name` from 1 on; empty when one
// could be neither linked nor copied.
inline QList<QUrl> linkedFiles(const QString& base, const QString& folder, int count,
                               const std::function<QString(int)>& name)
{
    QDir().mkpath(folder);
    QList<QUrl> urls;
    for (int i = 1; i <= count; ++i) {
        const QString path = QDir(folder).filePath(name(i));
        if (::link(QFile::encodeName(base).constData(), QFile::encodeName(path).constData()) != 0
            && !QFile::copy(base, path))
            return {};
        urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}

// `urls` imported into the started application as a drop imports them, one
// chapter each; true once the book holds them all and the import rests.
inline bool importAsOneBook(AppController& controller, const QList<QUrl>& urls)
{
    Dependencies::shared().startImport(urls);
    QElapsedTimer timer;
    timer.start();
    while (controller.bookmarks()->bookmarks().size() < urls.size() && timer.elapsed() < 300000)
        serveEvents(5);
    controller.importCoordinator()->waitForIdle(300000);
    settle(500);
    const qsizetype count = controller.bookmarks()->bookmarks().size();
    if (count != urls.size())
        std::fprintf(stderr, "the book has %lld chapters, not %lld\n", qlonglong(count), qlonglong(urls.size()));
    return count == urls.size();
}
