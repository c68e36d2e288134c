// A book that opens sets its chapters many times in one go: the menus and the
// toolbar follow once per event-loop turn, and the in-place check behind
// Update Metadata runs once per change of the book, not once per question.

#include "AppTestSupport.h"
#include "Eventually.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "export/inplace/InPlaceEligibility.h"
#include "ui/mainwindow/ContentView.h"

#include <QApplication>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class CountingEligibility : public InPlaceEligibilityService {
public:
    InPlaceEligibility checkEligibility(const QList<Bookmark>&, const std::optional<ZedudizokSourceInfo>&,
                                        const std::optional<QList<ChapterSnapshot>>&) const override
    {
        ++checks;
        askedOn = QThread::currentThread();
        return InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")),
                                                                          InPlaceSourceFormat::m4b));
    }
    mutable std::atomic<int> checks{0};
    mutable std::atomic<QThread*> askedOn{nullptr};
};

QList<Bookmark> chapters(int count)
{
    QList<Bookmark> list;
    for (int i = 0; i < count; ++i) {
        Bookmark b;
        b.title = QStringLiteral("Chapter %1").arg(i + 1);
        list.append(b);
    }
    return list;
}

} // namespace

TEST(MenuRefresh, ManyChapterChangesRefreshOnceAndTheInPlaceCheckFollowsTheBook)
{
    IsolatedSettings prefs;
    auto controller = std::make_unique<AppController>(prefs.store);
    controller->start();
    ASSERT_TRUE(controller->mainWindow());
    AppMenus* menus = controller->mainWindow()->menus();
    auto* content = controller->mainWindow()->findChild<ContentView*>();
    ASSERT_NE(content, nullptr);
    auto eligibility = std::make_shared<CountingEligibility>();
    Dependencies::update([&](Dependencies& d) { d.inPlaceEligibilityService = eligibility; });
    QApplication::processEvents();

    QSignalSpy toolbar(content, &ContentView::stateChanged);
    const int before = eligibility->checks;
    for (int i = 1; i <= 60; ++i)
        controller->bookmarks()->setBookmarks(chapters(i));
    // Nothing yet: the refreshes wait for the event loop.
    EXPECT_EQ(eligibility->checks, before);
    EXPECT_EQ(toolbar.count(), 0);
    QApplication::processEvents();
    EXPECT_LE(eligibility->checks - before, 1);
    EXPECT_EQ(toolbar.count(), 1);
    EXPECT_EQ(content->chapterCount(), 60);

    // Nothing was changed since the book was loaded: no file is looked at.
    const int unchanged = eligibility->checks;
    EXPECT_FALSE(AppMenus::hasUpdatableChanges());
    EXPECT_EQ(eligibility->checks, unchanged);

    // Asked again for the same book: the kept answer.
    AppMenus::updateMetadataTooltip();
    const int settled = eligibility->checks;
    menus->refreshEnabledStates();
    AppMenus::hasUpdatableChanges();
    AppMenus::updateMetadataTooltip();
    EXPECT_EQ(eligibility->checks, settled);

    // The book changes: checked again, once.
    controller->bookmarks()->setBookmarks(chapters(3));
    AppMenus::hasUpdatableChanges();
    AppMenus::updateMetadataTooltip();
    EXPECT_EQ(eligibility->checks, settled + 1);

    controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());
}

// Every edit of a changed book asks whether Update Metadata can run; the
// check opens each of its files for writing, so the menu learns the answer
// from a worker and the window never waits for it.
TEST(MenuRefresh, UpdateMetadataLearnsTheInPlaceAnswerFromAWorker)
{
    IsolatedSettings prefs;
    auto controller = std::make_unique<AppController>(prefs.store);
    controller->start();
    ASSERT_TRUE(controller->mainWindow());
    AppMenus* menus = controller->mainWindow()->menus();
    auto eligibility = std::make_shared<CountingEligibility>();
    Dependencies::update([&](Dependencies& d) {
        d.inPlaceEligibilityService = eligibility;
        d.openExportWindow = [](bool) {};
    });
    controller->bookmarks()->setBookmarks(chapters(3));
    controller->bookmarks()->captureChapterSnapshot();
    QApplication::processEvents();
    QAction* update = menus->action(QStringLiteral("command.update.metadata"));
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->isEnabled());

    const int before = eligibility->checks;
    controller->bookmarks()->renameBookmark(controller->bookmarks()->bookmarks().first().id, QStringLiteral("Prologue"));
    menus->refreshEnabledStates();
    ASSERT_EVENTUALLY(update->isEnabled());
    EXPECT_NE(eligibility->askedOn.load(), QThread::currentThread());
    EXPECT_EQ(eligibility->checks - before, 1);

    controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());
}
