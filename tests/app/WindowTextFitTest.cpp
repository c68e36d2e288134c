// The main window and the library window in German and Japanese at the
// smallest size a user can give them: no text is cut off and the menu bar
// keeps every menu (German once pushed "Hilfe" into the overflow).

#include "AppTestSupport.h"
#include "TestMedia.h"
#include "TextFit.h"
#include "XvfbRerun.h"
#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/TechnicalInfoStyles.h"

#include <QDir>
#include <QMenuBar>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace window_text_fit_test {

QString grabFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-text-fit");
    QDir().mkpath(folder);
    return folder;
}

} // namespace window_text_fit_test

class WindowTextFit : public ::testing::Test {
protected:
    void TearDown() override
    {
        LocalizationManager::shared().setLanguage(QStringLiteral("en"));
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    void start(bool library)
    {
        if (library) {
            prefs.store->setValue(QStringLiteral("library.enabled"), true);
            prefs.store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
        }
        controller = startQuietController(prefs.store, [this, library](AppController& c) {
            if (library)
                c.setLibraryFolder(data.filePath(QStringLiteral("Library")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        window = controller->mainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // In each language: the window at its minimum size, grabbed as
    // "<name>-<language>-min", shows every text whole and every menu.
    void checkAtMinimumSize(const QString& name)
    {
        for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja")}) {
            LocalizationManager::shared().setLanguage(language);
            ASSERT_TRUE(TextFit::waitForLayout(window)) << language.toStdString();
            // As small as the user can make it: its minimum size follows the
            // language (the menu bar's titles), so shrink until it holds.
            for (int round = 0; round < 3 && window->size() != window->minimumSize(); ++round) {
                window->resize(window->minimumSize());
                ASSERT_TRUE(TextFit::waitForLayout(window)) << language.toStdString();
            }
            EXPECT_EQ(window->size(), window->minimumSize()) << language.toStdString();
            const QString shot = QStringLiteral("%1-%2-min").arg(name, language);
            EXPECT_TRUE(window->grab().save(QDir(window_text_fit_test::grabFolder()).filePath(shot + ".png"), "PNG"));
            const QList<TextFit::Clip> clips = TextFit::clipped(window);
            EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
            // The header's placeholder lines paint their own text.
            for (ShimmeringPlaceholder* line : window->findChildren<ShimmeringPlaceholder*>()) {
                if (line->isVisibleTo(window)) {
                    EXPECT_LE(line->sizeHint().width(), line->width() + 1)
                        << shot.toStdString() << ": \"" << line->text().toStdString() << "\" is cut off";
                }
            }
            // So do the facts lines, going on on a second line where one is
            // too narrow.
            for (TechInfoLine* line : window->findChildren<TechInfoLine*>()) {
                if (!line->isVisibleTo(window))
                    continue;
                const QFontMetrics metrics(line->font());
                for (const QString& part : line->linesAt(line->width()))
                    EXPECT_LE(metrics.horizontalAdvance(part) + 2, line->width())
                        << shot.toStdString() << ": \"" << part.toStdString() << "\" of \""
                        << line->text().toStdString() << "\" is cut off";
                EXPECT_GE(line->height(), line->heightForWidth(line->width()))
                    << shot.toStdString() << ": \"" << line->text().toStdString() << "\" is cut off below";
            }
            EXPECT_FALSE(TextFit::menuBarOverflows(window->menuBar()))
                << shot.toStdString() << ": menu bar overflows at " << window->width() << " px";
        }
        LocalizationManager::shared().setLanguage(QStringLiteral("en"));
    }

    IsolatedSettings prefs;
    QTemporaryDir data;
    QTemporaryDir media;
    std::unique_ptr<AppController> controller;
    MainWindow* window = nullptr;
};

TEST_F(WindowTextFit, TheEmptyMainWindow)
{
    start(false);
    checkAtMinimumSize(QStringLiteral("main-empty"));
}

TEST_F(WindowTextFit, TheMainWindowWithASmallBook)
{
    start(false);
    ASSERT_TRUE(media.isValid());
    for (const char* file : {"Part 1.mp3", "Part 2.mp3"})
        ASSERT_TRUE(TestMedia::makeTone(media.filePath(QString::fromLatin1(file)), 2.0));
    controller->openFiles({QUrl::fromLocalFile(media.path())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bookmarks()->bookmarks().size() == 2; }, 60000));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    checkAtMinimumSize(QStringLiteral("main-book"));
    // The header's facts line follows a switch made while the book is open.
    LocalizationManager::shared().setLanguage(QStringLiteral("de"));
    ASSERT_TRUE(TextFit::waitForLayout(window));
    QStringList texts;
    for (TechInfoLine* line : window->findChildren<TechInfoLine*>())
        if (line->isVisibleTo(window))
            texts << line->text();
    EXPECT_TRUE(texts.join(u'|').contains(QStringLiteral("2 Kapitel"))) << texts.join(u'|').toStdString();
    LocalizationManager::shared().setLanguage(QStringLiteral("en"));
}

// A book of an MP3 and a video's soundtrack: its header names both formats
// and the mixed facts, longest in German, and still reads in full.
TEST_F(WindowTextFit, TheMainWindowWithABookOfAnMp3AndAVideo)
{
    start(false);
    ASSERT_TRUE(media.isValid());
    ASSERT_TRUE(TestMedia::makeTone(media.filePath(QStringLiteral("Part 1.mp3")), 2.0));
    ASSERT_TRUE(TestMedia::makeVideo(media.filePath(QStringLiteral("Part 2.mp4")), 2.0));
    controller->openFiles({QUrl::fromLocalFile(media.path())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bookmarks()->bookmarks().size() == 2; }, 60000));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    checkAtMinimumSize(QStringLiteral("main-mixed"));
}

// The offscreen screen is too narrow for the library's columns, so the
// library window shows its editor under the library's toolbar head.
TEST_F(WindowTextFit, TheLibraryWindow)
{
    start(true);
    checkAtMinimumSize(QStringLiteral("library"));
}

// The same windows on a real X server, with the fonts the desktop has
// (DejaVu, Noto CJK and whatever else is installed), after a live switch.
TEST(WindowTextFitOnX, EveryWindowInEveryLanguage)
{
    XvfbRerun::run(QStringLiteral("WindowTextFit.*"), QStringLiteral("the text fit tests"), 600000);
}
