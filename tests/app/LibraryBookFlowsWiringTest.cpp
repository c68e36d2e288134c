/*
 * Exercises the library's book flows through a running controller: reverting a book, switching it
 * to its built file, and clearing the open book after a build. makeBook stores a book together
 * with a record of its build; a test then triggers a menu entry or calls one of the
 * ExportWindowServices callbacks. The flows finish later, so each step waits on a visible result,
 * read from the active book, the open bookmarks or the library store. No alert waits for a user: a
 * presenter installed in SetUp answers at once and sorts the messages into two lists that the
 * tests compare.
 */
#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "import/sidecar/SidecarFileCache.h"
#include "library/BookmarkVault.h"
#include "library/LibraryStore.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/columns/LibraryBooksColumn.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace library_book_flows_wiring_test {

using Question = LibraryFlowAlert::Question;
using Verdict = ExportWindowServices::BuiltFileVerdict;

// The application as a user starts it, with two library books built into
// M4B files; the flows are started from the books column's menu and from the
// export window's completed screen, and their alerts answered here.
class LibraryBookFlowsWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The desktop's trash lies under this directory on Linux, and a fresh test environment
        // need not have it yet.
        const QString trashHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        ASSERT_TRUE(QDir().mkpath(trashHome));
        // Written before the controller starts, so that start-up already finds the library
        // switched on.
        prefs.store->setValue(QStringLiteral("library.enabled"), true);
        // Puts the library into the temporary directory, away from the user's own books.
        controller = startQuietController(prefs.store, [this](AppController& c) {
            c.setLibraryFolder(data.filePath(QStringLiteral("Library")));
        });
        // The store and the active book are looked at only after start-up has finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        ASSERT_NE(controller->libraryStore(), nullptr);
        ASSERT_NE(controller->activeBook(), nullptr);
        // A text with a second button offers a choice and goes to `questions`; one without goes to
        // `alerts`. Both get the same answer, so a flow continues without a user.
        LibraryFlowAlert::setPresenterForTesting([this](const std::function<Question()>& texts) {
            const Question q = texts();
            (q.secondButton.isEmpty() ? alerts : questions).append(q.message);
            return LibraryFlowAlert::Answer{true, false};
        });
    }
    void TearDown() override
    {
        // The presenter captures this fixture and is installed statically, so it has to be removed
        // before the fixture is destroyed.
        LibraryFlowAlert::setPresenterForTesting({});
        // The controller is null if SetUp failed early; otherwise running imports end before it is
        // destroyed.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    QUrl file(const QString& relative) const { return QUrl::fromLocalFile(media.filePath(relative)); }

    // A stored book over two tones with renamed chapters, built into its own M4B.
    QUuid makeBook(const QString& name)
    {
        // For "Night Harbor" the sources are Night Harbor/1.mp3 and 2.mp3, and the built file is
        // Night Harbor.m4b beside that folder.
        QDir().mkpath(media.filePath(name));
        const QList<QUrl> sources{file(name + "/1.mp3"), file(name + "/2.mp3")};
        QList<Bookmark> chapters;
        for (const QUrl& source : sources) {
            EXPECT_TRUE(TestMedia::makeTone(source.toLocalFile(), 0.5));
            Bookmark b;
            // Differs from the track's own title, the file name, so a test can see a revert by
            // this title disappearing.
            b.title = QStringLiteral("Edited");
            b.duration = 0.5;
            b.tracks = {Track(TrackFields{.id = QUuid::createUuid(), .url = source, .title = source.fileName(),
                                          .duration = 0.5})};
            chapters.append(b);
        }
        const QUrl built = file(name + ".m4b");
        // One second long, the sum of the two chapters of 0.5 seconds.
        EXPECT_TRUE(TestMedia::makeTone(built.toLocalFile(), 1.0));
        BookSnapshot metadata;
        metadata.title = name;
        BookStateDTO state = BookStateDTO::makeNew(chapters, metadata);
        // The state's revision, its built revision and the one in the build record are all 2, so
        // the book has no edit newer than its build.
        state.revision = 2;
        state.builtRevision = 2;
        BuildRecord record;
        record.format = OutputFormat::m4b;
        record.builtRevision = 2;
        record.date = QDateTime::currentDateTimeUtc();
        record.outputs.push_back({built, BookmarkVault::makeBookmark(built), BuildRecord::Output::Kind::file});
        state.lastBuild = record;
        // The store works asynchronously; the wait keeps the caller from asking for the book
        // before the store is done with it.
        const AsyncTask<LibraryOutcome<QUuid>> task = controller->libraryStore()->createBook(state, sources);
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
        return state.id;
    }

    // Dereferences the store's pointer without a check, so the id must belong to a book the store
    // holds.
    LibraryBookSummary summaryOf(const QUuid& id) const { return *controller->libraryStore()->summary(id); }

    // Null as long as the window has no books column; wait for it before using the helpers that
    // call this.
    LibraryBooksColumn* column() const { return controller->mainWindow()->findChild<LibraryBooksColumn*>(); }

    // Builds the entries from a fresh summary on each call, so the answer follows the book's
    // present state. An item missing from the menu counts as disabled.
    bool entryEnabled(const QUuid& id, LibraryBookMenu::Item item) const
    {
        for (const LibraryBookMenu::Entry& entry : column()->menuEntries(summaryOf(id)))
            if (entry.item == item)
                return entry.enabled;
        return false;
    }

    // Turns the callback into a return value by running the event loop until it answers. Without
    // an answer in time the expectation fails and notOffered is returned, so the caller still gets
    // a value.
    Verdict exportVerdict()
    {
        std::optional<Verdict> answer;
        ExportWindowServices::current().builtFileVerdict([&](Verdict v) { answer = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, workBoundMs));
        return answer.value_or(Verdict::notOffered);
    }

    // Reads the shared bookmarks store, which holds the chapters open in the editor, not the books
    // saved in the library.
    QStringList openTitles() const
    {
        QStringList out;
        for (const Bookmark& b : Dependencies::shared().bookmarksStore->bookmarks())
            out.append(b.title);
        return out;
    }

    IsolatedSettings prefs;
    QTemporaryDir data;
    QTemporaryDir media;
    std::unique_ptr<AppController> controller;
    // Filled by the presenter in the order the messages appear; a test that compares a second flow
    // has to clear the list first.
    QStringList questions;
    QStringList alerts;
};

TEST_F(LibraryBookFlowsWiring, TheBooksMenuRevertsABookAndSwitchesAnotherToItsBuiltFile)
{
    const QUuid first = makeBook(QStringLiteral("Night Harbor"));
    const QUuid second = makeBook(QStringLiteral("The Tides"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return column() != nullptr; }, workBoundMs));
    ActiveBookCoordinator* active = controller->activeBook();

    ASSERT_TRUE(entryEnabled(first, LibraryBookMenu::Item::revert));
    column()->triggerMenuItem(summaryOf(first), LibraryBookMenu::Item::revert);
    // Both conditions are needed: before the question appears no operation may have begun, and the
    // second one alone could pass too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.isEmpty() && !active->exclusiveOperation(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !openTitles().contains("Edited"); }, 20000));
    EXPECT_EQ(questions, QStringList{"Revert “Night Harbor” to how it was imported?"});
    // No book was opened before, so the revert itself has made this one the open book.
    EXPECT_EQ(active->currentBookID(), std::optional<QUuid>(first));
    // Still one chapter for each of the two sources; only the edited titles are gone.
    EXPECT_EQ(openTitles().size(), 2);

    // Leaves only the second book's question for the exact comparison below.
    questions.clear();
    ASSERT_TRUE(entryEnabled(second, LibraryBookMenu::Item::switchToBuilt));
    column()->triggerMenuItem(summaryOf(second), LibraryBookMenu::Item::switchToBuilt);
    // The book's sources change from its two tones to the single built file, which marks the end
    // of the switch.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return active->currentSourceURLs() == QList<QUrl>{file("The Tides.m4b")}; }, 20000));
    EXPECT_EQ(questions, QStringList{"Switch “The Tides” to the zedudizok you just built?"});
    // Covers both flows, since this list is not cleared between them.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
    // The switch leaves the original source files on disk.
    EXPECT_TRUE(QFile::exists(file("The Tides/1.mp3").toLocalFile()));
}

// The export window's completed screen: the open book's build is offered,
// the switch answers true, and the book then counts as switched.
TEST_F(LibraryBookFlowsWiring, TheExportWindowOffersAndMakesTheSwitchForTheOpenBook)
{
    ExportWindowServices& services = ExportWindowServices::current();
    // The callbacks are checked first, since an empty one cannot be called.
    ASSERT_TRUE(services.builtFileVerdict);
    ASSERT_TRUE(services.switchToBuiltFile);
    EXPECT_EQ(exportVerdict(), Verdict::notOffered); // no open book

    const QUuid book = makeBook(QStringLiteral("Night Harbor"));
    // makeBook only stores the book; the verdict concerns the open one, so it has to be opened as
    // well.
    const AsyncTask<ActiveBookCoordinator::SwitchResult> opened = controller->activeBook()->switchTo(book);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isDone(); }, workBoundMs));
    EXPECT_EQ(exportVerdict(), Verdict::ready);

    // The optional tells an answer of false apart from no answer yet.
    std::optional<bool> switched;
    services.switchToBuiltFile([&](bool done) { switched = done; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return switched.has_value(); }, 20000));
    EXPECT_TRUE(*switched);
    EXPECT_EQ(questions, QStringList{"Switch “Night Harbor” to the zedudizok you just built?"});
    // A build that has been taken over is not offered a second time.
    EXPECT_EQ(exportVerdict(), Verdict::alreadyAdopted);
}

// Clearing the book after a build, in the library: the open book is closed
// (saved, not deleted) and the editor emptied, and no chapter-file text is
// kept.
TEST_F(LibraryBookFlowsWiring, ClearingTheBookAfterABuildClosesTheOpenBook)
{
    const QUuid book = makeBook(QStringLiteral("Night Harbor"));
    ActiveBookCoordinator* active = controller->activeBook();
    const AsyncTask<ActiveBookCoordinator::SwitchResult> opened = active->switchTo(book);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.isDone(); }, workBoundMs));
    ASSERT_EQ(active->currentBookID(), std::optional<QUuid>(book));
    // Chapters must be open at this point, or the wait for an empty editor below would prove
    // nothing.
    ASSERT_FALSE(openTitles().isEmpty());
    // Puts one entry into the cache, so that a count of zero later is the work of clearing the
    // book.
    SidecarFileCache::shared().store(QStringLiteral("00:00:00 Opening"), file(QStringLiteral("Night Harbor/1.cue")),
                                     {});

    ASSERT_TRUE(ExportWindowServices::current().clearBook);
    ExportWindowServices::current().clearBook();
    // clearBook is called without a callback, so the end is read from its effects: no current book
    // and no open chapters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !active->currentBookID() && openTitles().isEmpty(); }, workBoundMs));
    EXPECT_EQ(SidecarFileCache::shared().count(), 0);
    EXPECT_NE(controller->libraryStore()->summary(book), nullptr) << "the book stays in the library";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join('|').toStdString();
}

} // namespace library_book_flows_wiring_test
