/*
 * Checks when an autosaver writes a bookmark list and what it writes, and how the session file is
 * removed. Two tests run the saver on its real timer and wait in wall-clock time; the filter test
 * hands it a ManualTimer, so the 400 ms quiet period can be stepped to the millisecond. In the
 * saver tests setBookmarks on the store is the trigger, and an AutoSaveRecorder collects what
 * reaches the save action. The last test uses the persistence class alone, in a temporary
 * directory.
 */
#include "BookFixtures.h"
#include "ManualDebounceClock.h"
#include "ProcessBounds.h"

#include "book/AutoSavers.h"
#include "book/BookPersistence.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts the list handed to every save; the real 400 ms timer runs.
struct AutoSaveRecorder {
    QList<QStringList> saves;
    // The returned lambda keeps a pointer to this recorder, so the recorder has to outlive the
    // saver. The tests declare it before the saver, and locals are destroyed in reverse order.
    BookmarksAutoSaver::SaveAction action()
    {
        return [this](const QList<Bookmark>& list) { saves.append(titles(list)); };
    }
};

// 520 ms is the 400 ms quiet period plus slack for a late timer, so a save still pending at the
// call would have run by the return.
void waitPastQuietPeriod()
{
    QTest::qWait(520);
    QCoreApplication::processEvents();
}

} // namespace

TEST(AutoSaveTiming, RealTimerSavesOnceAfterTheLastChangeWithTheFinalList)
{
    BookmarksStore store;
    const Bookmark a = chapter("A", {track("/b/a.mp3", 1)});
    store.setBookmarks({a});
    AutoSaveRecorder recorder;
    BookmarksAutoSaver saver(&store, true, true, recorder.action());

    // A burst of renames, each one before the quiet period is over.
    QElapsedTimer sinceLast;
    for (int i = 0; i < 5; ++i) {
        Bookmark renamed = a;
        renamed.title = QStringLiteral("A%1").arg(i);
        store.setBookmarks({renamed});
        // Restarted on each pass, so after the loop it measures from the fifth change, and about
        // 60 ms of it are already used up when the wait below begins.
        sinceLast.start();
        QTest::qWait(60);
    }
    EXPECT_TRUE(recorder.saves.isEmpty()) << "nothing is saved while changes keep coming";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.saves.isEmpty(); }, workBoundMs));
    // The timer may fire up to 5% early.
    EXPECT_GE(sinceLast.elapsed(), 380) << "the save waits for the quiet period after the last change";
    QTest::qWait(100); // a second save would show here
    EXPECT_EQ(recorder.saves, QList<QStringList>{{"A4"}}) << "the initial list was replaced before it settled";
}

TEST(AutoSaveTiming, PendingSaveDiesWithItsAutoSaver)
{
    BookmarksStore store;
    store.setBookmarks({chapter("A", {track("/b/a.mp3", 1)})});
    AutoSaveRecorder recorder;
    {
        // The inner scope destroys the saver right after the change, while its quiet period is
        // still running.
        BookmarksAutoSaver saver(&store, true, false, recorder.action());
        store.setBookmarks({chapter("B", {track("/b/b.mp3", 1)})});
    }
    waitPastQuietPeriod();
    EXPECT_TRUE(recorder.saves.isEmpty());
    store.setBookmarks({chapter("C", {track("/b/c.mp3", 1)})});
    waitPastQuietPeriod();
    EXPECT_TRUE(recorder.saves.isEmpty()) << "a released autosaver no longer listens";
}

TEST(AutoSaveTiming, FilterDecidesWhichSettledListsAreSaved)
{
    const Track t1 = track("/b/1.mp3", 1), t2 = track("/b/2.mp3", 1);
    const Bookmark a = chapter("A", {t1}), b = chapter("B", {t2});
    Bookmark aWithTrack = a;
    aWithTrack.tracks.append(t2);
    Bookmark aMoved = a;
    aMoved.startOffset = 12;
    Bookmark aSwapped = aWithTrack; // same count, other tracks
    aSwapped.tracks = {t2, t2};

    // Each step is one assignment followed by a quiet period.
    struct Step {
        QList<Bookmark> list;
        bool savedWithFilter;
    };
    const std::vector<Step> steps = {
        {{a, b}, true},          // first list
        {{a, b}, false},         // the same list again
        {{b, a}, true},          // reordered
        {{b, aMoved}, false},    // only times changed
        {{b, aWithTrack}, true}, // a track added
        {{b, aSwapped}, false},  // other tracks, same count
        {{}, false},             // empty: never saved
        {{b, aSwapped}, true},   // differs from the empty list before it
    };
    // The same eight steps give four saves with the filter and seven without it, where only the
    // empty list is skipped.
    for (const bool filter : {true, false}) {
        BookmarksStore store;
        ManualClock clock;
        AutoSaveRecorder recorder;
        // The first flag switches autosave on and the second applies the filter; the timer passed
        // last replaces the real one.
        BookmarksAutoSaver saver(&store, true, filter, recorder.action(), std::make_unique<ManualTimer>(clock));
        clock.advance(400); // the initial empty list settles and is not saved
        qsizetype expected = 0;
        for (const Step& step : steps) {
            store.setBookmarks(step.list);
            // 399 and then 1 bracket the quiet period: no save one millisecond early, and the save
            // due at exactly 400.
            clock.advance(399);
            QCoreApplication::processEvents();
            EXPECT_EQ(recorder.saves.size(), expected) << "not before 400 ms";
            clock.advance(1);
            QCoreApplication::processEvents();
            if (!step.list.isEmpty() && (step.savedWithFilter || !filter))
                ++expected;
            EXPECT_EQ(recorder.saves.size(), expected)
                << "filter " << filter << " after " << titles(step.list).join(",").toStdString();
        }
    }

    BookmarksStore off;
    ManualClock offClock;
    AutoSaveRecorder none;
    BookmarksAutoSaver disabled(&off, false, true, none.action(), std::make_unique<ManualTimer>(offClock));
    off.setBookmarks({a});
    offClock.advance(400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(none.saves.isEmpty()) << "autosave switched off subscribes to nothing";
}

TEST(AutoSaveTiming, ClearingTheOldSessionFileRemovesItOrIgnoresItsAbsence)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DefaultBookmarksPersistence persistence(QStringLiteral("LastSession.json"), dir.path());
    EXPECT_EQ(persistence.filePath(), QDir(dir.path()).filePath("Release/LastSession.json"));
    persistence.clearSnapshot(); // missing: nothing happens
    // QFile does not create missing folders, so Release has to exist before the file is opened for
    // writing.
    ASSERT_TRUE(QDir(dir.path()).mkpath("Release"));
    QFile f(persistence.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[]");
    f.close();
    persistence.saveSnapshot(); // does nothing
    EXPECT_TRUE(QFile::exists(persistence.filePath()));
    persistence.clearSnapshot();
    EXPECT_FALSE(QFile::exists(persistence.filePath()));
}
