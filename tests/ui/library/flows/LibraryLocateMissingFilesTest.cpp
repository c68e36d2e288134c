/*
 * Drives the locate-missing-files flow over a library on disk, then checks which alerts appeared,
 * in what order, and which paths the book's record holds afterwards. A test creates books over
 * small scratch files, moves or deletes those files, sets `chosen` for the panel and `answers` for
 * the alerts, and calls the flow with a fresh set of services. Hooks that run while the panel or
 * an alert is open let a test change the state in the middle of a flow. Stored paths are asked of
 * the persistence layer's vault, not of the store. The last test needs no library and checks the
 * wording alone.
 */
#include "ui/library/flows/LibraryLocateMissingFiles.h"
#include "ui/library/flows/QueuedEditGuard.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "library/LibraryStoreBackend.h"
#include "model/BookStateDTO.h"
#include "platform/DelayClock.h"
#include "platform/Localization.h"
#include "ui/library/LibraryFlowAlert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace locate_missing_files_test {

using namespace std::chrono_literals;
using LibraryFlowAlert::Question;

// Keeps the event loop running while the task works, for up to 20 seconds, so steps that come back
// through this thread can finish.
template <class T> T wait(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 20000));
    return task.result();
}

// A library on disk whose books point at real files in a scratch folder; the
// alerts are answered by a script and the panel returns a chosen item.
class LocateMissingFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<PersistenceStoreBackend>(*persistence);
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        LibraryFlowAlert::setPresenterForTesting([this](const std::function<Question()>& texts) {
            const Question q = texts();
            // Recorded before the hook runs, so `asked` holds the text as the alert opened,
            // whatever the hook changes later.
            asked.append(q);
            // The hook also receives `texts` itself and can build the wording again while the
            // alert counts as open, which is how the language test works.
            if (onQuestion)
                onQuestion(q, texts);
            // Answers are looked up by the alert's title. With {{massTitle, false}} the offer gets
            // its second button, while the summary, which is not listed, gets the first.
            return LibraryFlowAlert::Answer {answers.value(q.message, true), false};
        });
    }
    void TearDown() override
    {
        LibraryFlowAlert::setPresenterForTesting({});
        // The language is shared by the whole process, so it is put back here even when a test
        // stops halfway through a change.
        Localization::shared().setLanguage(QStringLiteral("en"));
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(path(relative)); }

    void makeFile(const QString& relative)
    {
        // Opening a file for writing does not create its folder, so the path is made first.
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The content is just the path as text, not audio; tests that use these files depend on
        // names and places.
        f.write(relative.toUtf8());
    }

    // Creates the files as well as the book, so a new book starts out reachable and a test loses
    // its files by moving or removing them. All tracks go into one chapter, in the order given.
    QUuid makeBook(const QStringList& relativeFiles, const QString& title)
    {
        QList<Track> tracks;
        QList<QUrl> urls;
        for (const QString& relative : relativeFiles) {
            makeFile(relative);
            TrackFields f;
            f.id = QUuid::createUuid();
            f.url = url(relative);
            f.title = QFileInfo(relative).completeBaseName();
            f.duration = 10;
            tracks.append(Track(std::move(f)));
            urls.append(url(relative));
        }
        Bookmark chapter;
        chapter.id = QUuid::createUuid();
        chapter.title = QStringLiteral("One");
        chapter.tracks = tracks;
        BookSnapshot metadata;
        metadata.title = title;
        const BookStateDTO state = BookStateDTO::makeNew({chapter}, metadata);
        EXPECT_TRUE(wait(store->createBook(state, urls)).ok());
        return state.id;
    }

    // Paths are given relative to the scratch folder, so expectations can be written as
    // "New/First/a.mp3" wherever the temporary folder lies.
    QStringList stored(const QUuid& book) const
    {
        QStringList relative;
        for (const QString& p : persistence->vault(book).storedOriginalPaths())
            relative.append(QDir(dir.path()).relativeFilePath(p));
        return relative;
    }

    // `isBusy` and the panel read the fixture at the moment they are called, so a hook can change
    // them during a flow. `scanLimit` is copied here, so it must be set before the services are
    // made.
    LibraryBookActions::LocateServices services()
    {
        LibraryBookActions::LocateServices s;
        s.store = store.get();
        s.isBusy = [this] { return busy; };
        s.panel = [this](const LibraryRelinkPanel::Request& request) {
            requests.append(request);
            // Runs before `chosen` is returned, standing for whatever happens while the panel is
            // open.
            if (onPanel)
                onPanel();
            // An empty value means the panel was cancelled.
            return chosen;
        };
        s.scanLimit = scanLimit;
        return s;
    }

    // The result is the flow's own: in these tests it is true once files of this book were
    // reconnected, even if only some of them, and false after a refusal or a decline.
    bool locate(const QUuid& book, std::optional<QString> title = QStringLiteral("Night Harbor"))
    {
        return wait(LibraryBookActions::locateMissingFiles(book, std::move(title), services()));
    }

    QStringList askedTitles() const
    {
        QStringList titles;
        for (const Question& q : asked)
            titles.append(q.message);
        return titles;
    }

    // Declared first so that it is destroyed last, after the store and the persistence that work
    // inside it.
    QTemporaryDir dir;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<PersistenceStoreBackend> backend;
    std::unique_ptr<LibraryStore> store;

    bool busy = false;
    // Starts at the flow's own ceiling; tests of the limit lower it to 3 so that a handful of
    // files is enough to pass it.
    int scanLimit = LibraryRelink::scanCeiling;
    std::optional<QUrl> chosen;
    std::function<void()> onPanel;
    QList<LibraryRelinkPanel::Request> requests;
    QList<Question> asked;
    QHash<QString, bool> answers; // by alert title; absent: the first button
    std::function<void(const Question&, const std::function<Question()>&)> onQuestion;
};

// These titles serve both as expected alerts and as keys into `answers`. A title that no longer
// matches would leave its answer unused, and the first button would be pressed instead.
const QString summaryTitle = QStringLiteral("Files reconnected");
const QString massTitle = QStringLiteral("Reconnect your other books too?");
const QString noMatchTitle = QStringLiteral("None of the book\u2019s files are in that folder");
const QString tooLargeTitle = QStringLiteral("That folder is too big to search");
const QString busyTitle = QStringLiteral("Tolvane is busy");
const QString partialTitle = QStringLiteral("Some files weren\u2019t in that folder");

// Everything that ends the flow before or at the panel, with what is shown.
TEST_F(LocateMissingFilesTest, RefusalsBeforeThePanel)
{
    // Both books start out alike; only the second loses its file, so the reachable one can show
    // the case with nothing to locate.
    const QUuid reachable = makeBook({"Here/1.mp3"}, "Here");
    const QUuid lost = makeBook({"Gone/1.mp3"}, "Gone");
    ASSERT_TRUE(QFile::remove(path("Gone/1.mp3")));

    // `wired` tells whether the services get a store, `shown` lists the alert titles expected, and
    // `panels` counts how often the panel opened.
    struct Case {
        const char* name;
        QUuid book;
        bool wired;
        bool busy;
        QStringList shown;
        int panels;
    };
    // Only the last case gets as far as the panel. A missing store and a cancelled panel both end
    // without any alert, while the other two cases explain themselves.
    const Case cases[] = {
        {"library not wired", lost, false, false, {}, 0},
        {"busy", lost, true, true, {busyTitle}, 0},
        {"every file reachable", reachable, true, false, {"Nothing to locate"}, 0},
        {"panel cancelled", lost, true, false, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the cases, so what the previous one recorded is cleared first.
        asked.clear();
        requests.clear();
        busy = c.busy;
        chosen.reset();
        auto s = services();
        if (!c.wired)
            s.store = nullptr;
        EXPECT_FALSE(wait(LibraryBookActions::locateMissingFiles(c.book, QStringLiteral("X"), s)));
        EXPECT_EQ(askedTitles(), c.shown);
        EXPECT_EQ(requests.size(), c.panels);
    }
    // Checked once after the four cases: none of them may have touched the record.
    EXPECT_EQ(stored(lost), QStringList {"Gone/1.mp3"});
}

// A folder moved with two other books inside: the book is reconnected and
// the other two are offered; "Just This Book" leaves them as they were.
TEST_F(LocateMissingFilesTest, AMovedFolderReconnectsTheBookAndOffersTheOthers)
{
    struct Case {
        bool acceptOthers;
        QString summary;
        QStringList first;
        QStringList second;
    };
    // Accepting comes first for a reason. Its books then point into New, which the second run
    // fills again under the same names. Had declining come first, its two other books would still
    // list their Old paths, be lost again in the second run and add to the offer's count.
    const Case cases[] = {
        {true,
         "2 files were reconnected. 2 other books were reconnected too (3 files).",
         {"New/First/a.mp3"},
         {"New/Second/b.mp3", "New/Second/c.mp3"}},
        {false, "2 files were reconnected.", {"Old/First/a.mp3"}, {"Old/Second/b.mp3", "Old/Second/c.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acceptOthers);
        // Frees the name for the rename below.
        QDir(path("New")).removeRecursively();
        const QUuid book = makeBook({"Old/Located/1.mp3", "Old/Located/2.mp3"}, "Night Harbor");
        const QUuid first = makeBook({"Old/First/a.mp3"}, "First");
        const QUuid second = makeBook({"Old/Second/b.mp3", "Old/Second/c.mp3"}, "Second");
        // One rename loses all three books at once, and this is what makes the other two
        // candidates for the offer.
        ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
        asked.clear();
        requests.clear();
        answers = {{massTitle, c.acceptOthers}};
        // Only the located book's folder is picked. Old/Located and New/Located differ in Old
        // against New, and the same change turns Old/First/a.mp3 into New/First/a.mp3, the path
        // expected when the offer is accepted.
        chosen = url("New/Located");

        EXPECT_TRUE(locate(book));

        ASSERT_EQ(requests.size(), 1);
        // The panel starts at the folder the record names, although that folder has been moved
        // away by now.
        EXPECT_EQ(requests[0].startFolder, path("Old/Located"));
        EXPECT_EQ(requests[0].prompt, QStringLiteral("Use This"));
        EXPECT_EQ(requests[0].message,
                  QStringLiteral("Choose the folder that now holds the audio files for "
                                 "\u201CNight Harbor\u201D \u2014 or the file itself, if the "
                                 "book is a single file."));
        // The offer comes before the summary, so a single summary can cover both: 2 files for this
        // book, and 3 for the others, one from First and two from Second.
        ASSERT_EQ(askedTitles(), (QStringList {massTitle, summaryTitle}));
        EXPECT_EQ(asked[0].informative,
                  QStringLiteral("2 other books in your library have lost their files the same way, and every one "
                                 "of those files is in the new location too. Tolvane can reconnect them in one go "
                                 "\u2014 otherwise you\u2019d be locating them one at a time. (Old)"));
        EXPECT_EQ(asked[0].firstButton, QStringLiteral("Reconnect All"));
        EXPECT_EQ(asked[0].secondButton, QStringLiteral("Just This Book"));
        EXPECT_EQ(asked[1].informative, c.summary);
        EXPECT_EQ(stored(book), (QStringList {"New/Located/1.mp3", "New/Located/2.mp3"}));
        EXPECT_EQ(stored(first), c.first);
        EXPECT_EQ(stored(second), c.second);
        // Clears New away under a name of its own for each run, Moved-1 after accepting and
        // Moved-0 after declining.
        ASSERT_TRUE(QDir().rename(path("New"), path("Moved-" + QString::number(c.acceptOthers))));
    }
}

// A book of one file, located by picking a file: a new name is asked about
// (and the file's folder may be too big to search); the same name is not.
TEST_F(LocateMissingFilesTest, PickingTheFileOfAOneFileBook)
{
    struct Case {
        const char* name;
        QString picked;
        // The picked file counts too: a crowd of 3 makes 4 files in the folder, one over the limit
        // of 3 set below.
        int crowd; // further files beside the picked one
        bool confirm;
        QStringList shown;
        bool reconnected;
    };
    const QString rename = QStringLiteral("Use \u201Crenamed.mp3\u201D as the file for this book?");
    // Confirming the new name settles the matter, so a crowded folder makes no difference.
    // Declining falls back to searching the picked file's folder, which ends as no match with 1
    // file and as too big with 4. The same name needs no question.
    const Case cases[] = {
        {"renamed, confirmed", "renamed.mp3", 0, true, {rename, summaryTitle}, true},
        {"renamed, declined", "renamed.mp3", 0, false, {rename, noMatchTitle}, false},
        {"renamed in a crowded folder, confirmed", "renamed.mp3", 3, true, {rename, summaryTitle}, true},
        {"renamed in a crowded folder, declined", "renamed.mp3", 3, false, {rename, tooLargeTitle}, false},
        {"same name", "book.mp3", 0, true, {summaryTitle}, true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run has its own folders, so files left by earlier runs do not count towards the
        // limit.
        const QString old = QStringLiteral("Run%1/Old/book.mp3").arg(run);
        const QString moved = QStringLiteral("Run%1/New/").arg(run) + c.picked;
        ++run;
        const QUuid book = makeBook({old}, "Night Harbor");
        makeFile(moved);
        ASSERT_TRUE(QFile::remove(path(old)));
        // The extra files are .txt, yet they count towards the limit like any others, since it
        // bounds the walk and not the number of audio files.
        for (int i = 0; i < c.crowd; ++i)
            makeFile(QFileInfo(moved).path() + QStringLiteral("/other%1.txt").arg(i));
        scanLimit = 3;
        asked.clear();
        answers = {{rename, c.confirm}};
        chosen = url(moved);

        EXPECT_EQ(locate(book), c.reconnected);
        EXPECT_EQ(askedTitles(), c.shown);
        // The case with the same name asks nothing, so it has no rename text to check.
        if (c.shown.front() == rename) {
            EXPECT_EQ(asked[0].informative,
                      QStringLiteral("The book\u2019s file was \u201Cbook.mp3\u201D, and the name doesn\u2019t match "
                                     "\u2014 Tolvane can\u2019t tell whether this is the same audio. If "
                                     "\u201Crenamed.mp3\u201D is the renamed file, it becomes this book\u2019s "
                                     "source. Nothing on disk is moved or changed."));
            EXPECT_EQ(asked[0].firstButton, QStringLiteral("Use This File"));
        }
        if (c.reconnected) {
            EXPECT_EQ(asked.back().informative, QStringLiteral("One file was reconnected."));
        }
        // The record takes the picked path only when the book was reconnected; after a decline it
        // still names the old file, though that one is gone.
        EXPECT_EQ(stored(book), QStringList {c.reconnected ? moved : old});
    }
}

// Only one of two files is in the chosen folder: declining changes nothing,
// confirming reconnects the one and says the other is still missing.
TEST_F(LocateMissingFilesTest, APartialPlanIsAskedAbout)
{
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        // Each answer works under its own root, so the book left broken by declining shares no
        // folder with the next one.
        const QString root = confirm ? QStringLiteral("Yes") : QStringLiteral("No");
        const QUuid book = makeBook({root + "/Old/1.mp3", root + "/Old/2.mp3"}, "Night Harbor");
        ASSERT_TRUE(QDir().rename(path(root + "/Old"), path(root + "/New")));
        // The whole folder moved, and then one file was deleted from it, so the search finds 1.mp3
        // but not 2.mp3.
        ASSERT_TRUE(QFile::remove(path(root + "/New/2.mp3")));
        asked.clear();
        answers = {{partialTitle, confirm}};
        chosen = url(root + "/New");

        // Confirming a partial plan counts as success even though one file stays missing.
        EXPECT_EQ(locate(book), confirm);
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked[0].message, partialTitle);
        EXPECT_EQ(asked[0].informative,
                  QStringLiteral("Only 1 of the book\u2019s files is there; 1 are not. You can reconnect that one "
                                 "now and locate the rest later, or pick a different folder."));
        if (confirm) {
            EXPECT_EQ(askedTitles(), (QStringList {partialTitle, summaryTitle}));
            EXPECT_EQ(asked[1].informative,
                      QStringLiteral("One file was reconnected. One file of this book is still missing \u2014 run "
                                     "Locate again once you know where it is."));
            // Only the found file's path changes. The missing one keeps its old path and its
            // place, so a later run can still look for it.
            EXPECT_EQ(stored(book), (QStringList {root + "/New/1.mp3", root + "/Old/2.mp3"}));
        } else {
            // Declining ends the flow at once, with no summary after it.
            EXPECT_EQ(askedTitles(), QStringList {partialTitle});
            EXPECT_EQ(stored(book), (QStringList {root + "/Old/1.mp3", root + "/Old/2.mp3"}));
        }
    }
}

// A chosen folder without the book's files: too big when its walk meets the
// limit, else simply no match. A folder of exactly the limit is walked whole.
TEST_F(LocateMissingFilesTest, AFolderWithoutTheFilesIsRefusedAsTooBigOrNoMatch)
{
    const QUuid book = makeBook({"Old/book.mp3"}, "Night Harbor");
    ASSERT_TRUE(QFile::remove(path("Old/book.mp3")));
    scanLimit = 3;
    // One folder exactly at the limit and one just over it. With 3 files the walk finishes and
    // finds no match; with 4 it is cut short, so a missing match would prove nothing and the
    // folder is called too big.
    for (const int files : {3, 4}) {
        SCOPED_TRACE(files);
        const QString folder = QStringLiteral("Pile%1").arg(files);
        // None of the names is book.mp3, so the outcome depends on the number of files alone.
        for (int i = 0; i < files; ++i)
            makeFile(folder + QStringLiteral("/f%1.mp3").arg(i));
        asked.clear();
        chosen = url(folder);
        EXPECT_FALSE(locate(book));
        EXPECT_EQ(askedTitles(), QStringList {files > scanLimit ? tooLargeTitle : noMatchTitle});
    }
    EXPECT_EQ(stored(book), QStringList {"Old/book.mp3"});
}

// An import or a library operation that starts while the folder is searched
// stops the flow before anything is written.
TEST_F(LocateMissingFilesTest, BusyBeforeApplyingChangesNothing)
{
    const QUuid book = makeBook({"Old/1.mp3", "Old/2.mp3"}, "Night Harbor");
    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
    chosen = url("New");
    // The flag turns on while the panel is open, after the busy check that precedes the panel has
    // passed. The refusal therefore has to come from a second check made before the record is
    // written.
    onPanel = [this] { busy = true; };
    EXPECT_FALSE(locate(book));
    // The only alert is the refusal; there is no summary, because nothing was reconnected.
    EXPECT_EQ(askedTitles(), QStringList {busyTitle});
    EXPECT_EQ(asked[0].informative,
              QStringLiteral("Nothing was changed. Another library operation is rewriting book records right now. "
                             "Try again when it finishes."));
    EXPECT_EQ(stored(book), (QStringList {"Old/1.mp3", "Old/2.mp3"}));
}

// The offer of the other books follows a change of language while it is
// open; the rename question stays as it was asked.
TEST_F(LocateMissingFilesTest, OpenQuestionsFollowTheLanguageExceptTheRenameQuestion)
{
    // German is registered for just these two titles. Others, such as the summary's, have no entry
    // and still come out in English when the language changes.
    Localization::shared().registerTable(QStringLiteral("de"),
                                         {{"library.relink.mass.title", "Die anderen B\u00FCcher auch?"},
                                          {"library.relink.rename.title.format", "\u201C%@\u201D verwenden?"}});
    QStringList afterChange;
    // While each alert is open, switches to German, builds its text again and switches back, so
    // the next alert opens in English.
    onQuestion = [&](const Question&, const std::function<Question()>& texts) {
        Localization::shared().setLanguage(QStringLiteral("de"));
        afterChange.append(texts().message);
        Localization::shared().setLanguage(QStringLiteral("en"));
    };
    const QUuid book = makeBook({"Old/Located/1.mp3"}, "Night Harbor");
    // Its id is not needed; this book is here so that there is another one to offer.
    makeBook({"Old/First/a.mp3"}, "First");
    ASSERT_TRUE(QDir().rename(path("Old"), path("New")));
    chosen = url("New/Located");
    EXPECT_TRUE(locate(book));
    // The offer's title turned German, so its text is built anew on request. The summary was
    // rebuilt as well but has no German entry.
    EXPECT_EQ(afterChange, (QStringList {"Die anderen B\u00FCcher auch?", summaryTitle}));
    EXPECT_EQ(asked[0].informative,
              QStringLiteral("One other book in your library has lost its files the same way, and every one of them "
                             "is in the new location too. Tolvane can reconnect it in one go \u2014 otherwise "
                             "you\u2019d be locating it separately. (Old)"));

    afterChange.clear();
    const QUuid single = makeBook({"Lone/book.mp3"}, "Lone");
    ASSERT_TRUE(QFile::remove(path("Lone/book.mp3")));
    makeFile("Lone2/other.mp3");
    chosen = url("Lone2/other.mp3");
    // Declined, so the flow ends without reconnecting and this part tests only the question.
    answers = {{QStringLiteral("Use \u201Cother.mp3\u201D as the file for this book?"), false}};
    EXPECT_FALSE(locate(single));
    ASSERT_FALSE(afterChange.isEmpty());
    // The title was rebuilt under German and a German form is registered, yet it stayed English,
    // so its text was fixed when asked. Only the first entry is compared, because declining brings
    // up a further alert.
    EXPECT_EQ(afterChange.front(), QStringLiteral("Use \u201Cother.mp3\u201D as the file for this book?"));
}

// Calls the text builders directly, without the fixture, since the counts alone decide the
// wording.
TEST(LocateMissingFilesTexts, TheSummarySaysWhatWasReconnected)
{
    struct Case {
        LibraryRelink::Outcome outcome;
        QString text;
    };
    const QString recordFailed = QStringLiteral(
        "Tolvane couldn\u2019t save the change to this book\u2019s record, so it may still list the old locations "
        "after a restart. Run Locate again if the book still looks broken.");
    // Read against the texts, {3, 1, 1, 4, false} means 3 files reconnected, 1 still missing, 1
    // other book with 4 files, and the record saved. The first two cases cover singular and plural
    // forms; in the last, the sentences for zero missing files and zero other books drop out and
    // the failed save gets its own paragraph.
    const Case cases[] = {
        {{3, 1, 1, 4, false},
         "3 files were reconnected. One file of this book is still missing \u2014 run Locate again once you know "
         "where it is. One other book was reconnected too (4 files)."},
        {{1, 2, 2, 5, false},
         "One file was reconnected. 2 files of this book are still missing \u2014 run Locate again once you know "
         "where they are. 2 other books were reconnected too (5 files)."},
        {{0, 0, 0, 0, true}, "0 files were reconnected.\n\n" + recordFailed},
    };
    for (const Case& c : cases) {
        const LibraryFlowAlert::Texts texts = LibraryBookActions::summaryTexts(c.outcome);
        EXPECT_EQ(texts.message, QStringLiteral("Files reconnected"));
        EXPECT_EQ(texts.informative, c.text);
        // Holds for every case, including the one where the record could not be saved.
        EXPECT_FALSE(texts.warning);
    }
    // An empty title and an absent one get the same placeholder.
    EXPECT_EQ(QueuedEditGuard::displayTitle(QString()), QStringLiteral("Untitled Book"));
    EXPECT_EQ(QueuedEditGuard::displayTitle(std::nullopt), QStringLiteral("Untitled Book"));
    // The first number is the files found and the second those missing. With 3 found the text
    // speaks of "the ones that were found"; with 1, as in the partial test, it says "that one".
    EXPECT_EQ(LibraryBookActions::partialQuestion(3, 2).informative,
              QStringLiteral("3 of the book\u2019s files are there; 2 are not. You can reconnect the ones that were "
                             "found now and locate the rest later, or pick a different folder."));
}

} // namespace locate_missing_files_test
