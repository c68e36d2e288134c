// A start in a saved language shows it everywhere from the first frame, the
// menu bar included: the language is applied before any menu is built. The
// process-wide language manager is made once per process, so each start runs
// in a child process of this test program with a fresh home.

#include "AppTestSupport.h"
#include "TextFit.h"
#include "XvfbRerun.h"
#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

namespace start_up_language_test {

constexpr const char* childVariable = "TOLVANE_START_LANGUAGE_CHILD";

// A text without its mnemonic: "&Datei", "ファイル(&F)" and "新機能(W)…" read as written.
QString plain(QString text)
{
    static const QRegularExpression mark(QStringLiteral(R"(\(&?[A-Za-z0-9]\))"));
    return text.remove(mark).remove(QLatin1Char('&'));
}

} // namespace start_up_language_test

// Runs in the child only: saves the language as the Language menu does, then
// starts the application and reads the menu bar before any event is handled.
TEST(StartUpLanguageChild, MenusAreInTheSavedLanguageBeforeTheFirstEvent)
{
    const QString code = qEnvironmentVariable(start_up_language_test::childVariable);
    if (code.isEmpty())
        GTEST_SKIP() << "started by StartUpLanguage.EveryMenuIsInTheSavedLanguageFromTheFirstFrame";
    saveChosenLanguage(code);
    QHash<QString, QString> table;
    ASSERT_TRUE(Localization::readTable(
        QDir(Localization::shippedTableFolder()).filePath(code + QStringLiteral(".json")), table));

    IsolatedSettings prefs;
    auto controller = startQuietController(prefs.store);
    MainWindow* window = controller->mainWindow();
    ASSERT_TRUE(window);
    QStringList titles;
    for (QAction* action : window->menuBar()->actions())
        titles << start_up_language_test::plain(action->text());
    for (const char* key : {"menu.file", "menu.edit", "menu.view", "command.menu.chapters", "command.menu.playback",
                            "menu.window", "menu.help"}) {
        const QString wanted = start_up_language_test::plain(table.value(QString::fromLatin1(key)));
        ASSERT_FALSE(wanted.isEmpty()) << key;
        EXPECT_TRUE(titles.contains(wanted)) << code.toStdString() << ": \"" << wanted.toStdString()
                                             << "\" not in the menu bar: " << titles.join(u'|').toStdString();
    }
    for (const char* english : {"File", "Edit", "View", "Help"})
        EXPECT_FALSE(titles.contains(QString::fromLatin1(english))) << code.toStdString() << ": " << english;
    // The menus' items too.
    auto* help = window->menuBar()->findChild<QMenu*>(QStringLiteral("menu.help"));
    ASSERT_TRUE(help);
    QStringList items;
    for (QAction* action : help->actions())
        if (!action->isSeparator())
            items << start_up_language_test::plain(action->text());
    for (const char* key : {"help.whatsnew", "help.support"}) {
        const QString wanted = start_up_language_test::plain(table.value(QString::fromLatin1(key)));
        EXPECT_TRUE(items.contains(wanted)) << code.toStdString() << ": \"" << wanted.toStdString()
                                            << "\" not in the Help menu: " << items.join(u'|').toStdString();
    }
    // Once started, at its smallest size, the window cuts no text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()));
    ASSERT_TRUE(TextFit::waitForLayout(window));
    const QList<TextFit::Clip> clips = TextFit::clipped(window);
    EXPECT_TRUE(clips.isEmpty()) << code.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
    EXPECT_FALSE(TextFit::menuBarOverflows(window->menuBar())) << code.toStdString();
    controller.reset();
}

TEST(StartUpLanguage, EveryMenuIsInTheSavedLanguageFromTheFirstFrame)
{
    if (qEnvironmentVariableIsSet(start_up_language_test::childVariable))
        GTEST_SKIP() << "this is a child run";
    for (const char* code : {"de", "ru", "ja"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(start_up_language_test::childVariable), QString::fromLatin1(code));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StartUpLanguageChild.*")});
        ASSERT_TRUE(child.waitForFinished(120000)) << code;
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << code;
        EXPECT_EQ(child.exitCode(), 0) << code << ":\n" << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << code << ":\n" << output.toStdString();
    }
}

// The same starts on a real X server, with the fonts the desktop has.
TEST(StartUpLanguage, OnARealXServer)
{
    if (qEnvironmentVariableIsSet(start_up_language_test::childVariable))
        GTEST_SKIP() << "this is a child run";
    XvfbRerun::run(QStringLiteral("StartUpLanguage.EveryMenuIsInTheSavedLanguageFromTheFirstFrame"),
                   QStringLiteral("the start-up language test"), 300000);
}
