#include "FakeLibraryBackend.h"
#include "FlowTestSupport.h"
#include "ProcessBounds.h"
#include "ui/import/ImportTestSupport.h"

#include "import/FileImportService.h"
#include "library/BookmarkVault.h"
#include "library/LibrarySummaryBuilder.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/flows/LibraryRowDrop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace library_row_drop_test {

using flows_test::QueueBench;
using flows_test::RecordedAlerts;

// The in-memory library with its books' folders on disk, so that a book's
// "bookmarks.plist" can be written and read.
class DiskBooksBackend : public FakeLibraryBackend {
public:
    QString books;
    QString booksURL() const override { return books; }
};

const QString body =
    QStringLiteral("They are added to this book\u2019s chapters. The files themselves are not moved or changed.");
const QString switchesSentence = QStringLiteral("Tolvane switches to this book to add them.");
const QString dequeuesSentence = QStringLiteral(
    "This book is waiting to be built, so Tolvane takes it out of the queue first \u2014 you can queue it again when "
    "you\u2019re done.");
QString duplicatesSentence(int n)
{
    return n == 1 ? QStringLiteral("1 of the dropped files is already in this book and is skipped.")
                  : QStringLiteral("%1 of the dropped files are already in this book and are skipped.").arg(n);
}

// Two library books over audio files in a temporary folder: "Open" is the
// open book, "Other" is not; the editor's import is the real one over a
// loader that makes a track of every file.
class LibraryRowDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(media.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        settings->setValue(QStringLiteral("library.enabled"), true);
        backend = std::make_shared<DiskBooksBackend>();
        backend->books = media.filePath(QStringLiteral("Library/Books"));
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        ActiveBookCoordinator::Editor editor{import.bookmarks, import.metadata, import.chapters, import.undo};
        ActiveBookCoordinator::Importer importer{[this] { return import.coordinator->isImporting(); },
                                                 [this] { import.coordinator->reset(); }};
        coordinator = std::make_unique<ActiveBookCoordinator>(store.get(), editor, importer, [] {}, [] {},
                                                              settings.get());
        openBook = makeBook(QStringLiteral("Open"));
        otherBook = makeBook(QStringLiteral("Other"));
        store->setSummaries({LibrarySummaryBuilder::summary(openBook, {}, false),
                             LibrarySummaryBuilder::summary(otherBook, {}, false)});
        auto opening = coordinator->switchTo(openBook.id);
        ASSERT_TRUE(opening.isDone());
        ASSERT_EQ(coordinator->currentBookID(), std::optional<QUuid>(openBook.id));
    }
    void TearDown() override { EXPECT_FALSE(LibraryRowDrop::inFlight()); }

    QUrl file(const QString& relative)
    {
        const QString path = media.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (!f.exists()) {
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("ID3\x04\x00\x00\x00\x00\x00\x00audio");  // an MP3 header is enough to be listed
        }
        return QUrl::fromLocalFile(path);
    }
    QUrl folder(const QString& relative)
    {
        QDir().mkpath(media.filePath(relative));
        return QUrl::fromLocalFile(media.filePath(relative));
    }

    // A stored book of two files, its sources also in its "bookmarks.plist".
    BookStateDTO makeBook(const QString& title)
    {
        const QUrl one = file(title + QStringLiteral("/01.mp3"));
        const QUrl two = file(title + QStringLiteral("/02.mp3"));
        BookSnapshot metadata;
        metadata.title = title;
        BookStateDTO state = BookStateDTO::makeNew(
            {chapter(QStringLiteral("One"), {track(one.toLocalFile(), 60)}, 0, 60),
             chapter(QStringLiteral("Two"), {track(two.toLocalFile(), 30)}, 60, 30)},
            metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
        backend->stored.insert(state.id, state);
        const QString folder = QDir(backend->books).filePath(state.id.toString(QUuid::WithoutBraces).toUpper());
        QDir().mkpath(folder);
        BookmarkVault(QDir(folder).filePath(QStringLiteral("bookmarks.plist")), false).addSources({one, two});
        return state;
    }

    LibraryRowDrop::Services services()
    {
        LibraryRowDrop::Services s;
        s.coordinator = coordinator.get();
        s.importer = import.coordinator.get();
        s.chapters = import.chapters;
        s.book = import.metadata;
        s.bookmarks = import.bookmarks;
        s.undoManager = import.undo;
        s.store = store.get();
        s.guard.settings = settings.get();
        s.guard.queue = queue.controller;
        s.fileImporter = std::make_shared<FileImportService>();
        s.addBooksIdle = [this] { return addBooksIdle; };
        return s;
    }

    // Runs one drop to its end, and the import it started.
    void drop(const BookStateDTO& book, const QList<QUrl>& urls)
    {
        AsyncTask<> task = LibraryRowDrop::addFilesToBook(services(), book.id, book.metadata.title, urls);
        ASSERT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
        ASSERT_TRUE(import.coordinator->waitForIdle(workBoundMs));
        import.spin();
    }

    QStringList trackPaths() const
    {
        QStringList paths;
        for (const Track& t : import.chapters->tracks())
            paths << QDir(media.path()).relativeFilePath(t.url().toLocalFile());
        paths.sort();
        return paths;
    }
    QList<QUrl> loaded() const
    {
        QList<QUrl> urls;
        for (const auto& batch : import.loader->batches)
            urls << batch.urls;
        return urls;
    }

    QTemporaryDir media;
    std::unique_ptr<QSettings> settings;
    ImportBench import;
    std::shared_ptr<DiskBooksBackend> backend;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    QueueBench queue;
    RecordedAlerts alerts;
    bool addBooksIdle = true;
    BookStateDTO openBook;
    BookStateDTO otherBook;
};

// Three files, one already a source: the plural title counts two, the
// duplicates sentence one, and the import adds the two only.
TEST_F(LibraryRowDropTest, OfThreeDroppedFilesTheOneAlreadyInTheBookIsSkipped)
{
    file(QStringLiteral("New/03.mp3"));
    file(QStringLiteral("New/04.mp3"));
    drop(openBook, {file(QStringLiteral("Open/01.mp3")), folder(QStringLiteral("New"))});

    ASSERT_EQ(alerts.asked.size(), 1u);
    const LibraryFlowAlert::Question& q = alerts.asked[0];
    EXPECT_EQ(q.message, QStringLiteral("Add 2 files to \u201COpen\u201D?"));
    EXPECT_EQ(q.informative, body + QLatin1Char(' ') + duplicatesSentence(1));
    EXPECT_EQ(q.firstButton, QStringLiteral("Add"));
    EXPECT_EQ(q.secondButton, QStringLiteral("Cancel"));
    EXPECT_EQ(trackPaths(), (QStringList{"New/03.mp3", "New/04.mp3", "Open/01.mp3", "Open/02.mp3"}));
    EXPECT_EQ(alerts.beeps, 0);
}

// A source dropped under another spelling of its path is still the book's
// own file: it is neither counted as new nor handed to the import, whose own
// check compares paths letter for letter.
TEST_F(LibraryRowDropTest, ASourceDroppedUnderAnotherSpellingIsNotAddedAgain)
{
    const QUrl sameFile = QUrl::fromLocalFile(media.filePath(QStringLiteral("Open/../Open/02.mp3")));
    drop(openBook, {sameFile, file(QStringLiteral("New/03.mp3"))});

    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Add \u201C03.mp3\u201D to \u201COpen\u201D?"));
    EXPECT_EQ(alerts.asked[0].informative, body + QLatin1Char(' ') + duplicatesSentence(1));
    EXPECT_EQ(loaded(), QList<QUrl>{file(QStringLiteral("New/03.mp3"))});
    EXPECT_EQ(trackPaths(), (QStringList{"New/03.mp3", "Open/01.mp3", "Open/02.mp3"}));
}

// Nothing new, or nothing importable: a notice, and the book stays as it was.
TEST_F(LibraryRowDropTest, OnlyDuplicatesOrNoAudioEndWithANotice)
{
    file(QStringLiteral("Pictures/cover.jpg"));
    file(QStringLiteral("Pictures/back.png"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString title;
        QString message;
    };
    const std::vector<Case> cases = {
        {"both files already sources", {file("Open/02.mp3"), file("Open/01.mp3")}, "Already in this book",
         "All 2 dropped files are already in \u201COpen\u201D. Nothing was added."},
        {"a folder of images", {folder("Pictures")}, "No audio files found",
         "Nothing in the drop could be added. Tolvane looked for audio and video files, including inside folders."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.asked.clear();
        drop(openBook, c.urls);
        ASSERT_EQ(alerts.asked.size(), 1u);
        EXPECT_EQ(alerts.asked[0].message, c.title);
        EXPECT_EQ(alerts.asked[0].informative, c.message);
        EXPECT_EQ(alerts.asked[0].firstButton, QStringLiteral("OK"));
        EXPECT_TRUE(loaded().isEmpty());
        EXPECT_EQ(trackPaths(), (QStringList{"Open/01.mp3", "Open/02.mp3"}));
    }
}

// A book that is not open: its stored sources count as its files, the
// confirmation says the window switches, and the files join that book.
TEST_F(LibraryRowDropTest, ADropOnAnotherBookSwitchesToItAndAddsTheNewFiles)
{
    drop(otherBook, {file(QStringLiteral("Other/01.mp3")), file(QStringLiteral("New/03.mp3"))});

    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].message, QStringLiteral("Add \u201C03.mp3\u201D to \u201COther\u201D?"));
    EXPECT_EQ(alerts.asked[0].informative,
              body + QLatin1Char(' ') + duplicatesSentence(1) + QLatin1Char(' ') + switchesSentence);
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(otherBook.id));
    EXPECT_EQ(trackPaths(), (QStringList{"New/03.mp3", "Other/01.mp3", "Other/02.mp3"}));
}

// A waiting book: the confirmation says it leaves the queue and its button
// says so; cancelling keeps everything; confirming removes the job without
// a second question and adds the file.
TEST_F(LibraryRowDropTest, AWaitingBookLeavesTheQueueOnTheOneConfirmation)
{
    const QUuid job = queue.enqueue(otherBook.id);
    alerts.answers = {false};
    drop(otherBook, {file(QStringLiteral("New/03.mp3"))});
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].informative,
              body + QLatin1Char(' ') + switchesSentence + QLatin1Char(' ') + dequeuesSentence);
    EXPECT_EQ(alerts.asked[0].firstButton, QStringLiteral("Remove from Queue and Add Files"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(queue.serviceHasJob(job));
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(openBook.id));
    EXPECT_TRUE(loaded().isEmpty());

    alerts.asked.clear();
    alerts.answers = {true};
    drop(otherBook, {file(QStringLiteral("New/03.mp3"))});
    EXPECT_EQ(alerts.asked.size(), 1u);
    EXPECT_TRUE(queue.waitUntilRemoved(job));
    EXPECT_EQ(trackPaths(), (QStringList{"New/03.mp3", "Other/01.mp3", "Other/02.mp3"}));
}

// While one drop waits for its confirmation, a second drop on any row only
// beeps; the flag is down again once the first has ended.
TEST_F(LibraryRowDropTest, ASecondDropWhileOneRunsOnlyBeeps)
{
    bool secondEnded = false;
    bool flagWhileOpen = false;
    alerts.whileOpen = [&](size_t) {
        flagWhileOpen = LibraryRowDrop::inFlight();
        AsyncTask<> second = LibraryRowDrop::addFilesToBook(services(), otherBook.id, QStringLiteral("Other"),
                                                            {file(QStringLiteral("New/04.mp3"))});
        secondEnded = second.isDone();
    };
    drop(openBook, {file(QStringLiteral("New/03.mp3"))});
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(alerts.beeps, 1);
    EXPECT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(trackPaths(), (QStringList{"New/03.mp3", "Open/01.mp3", "Open/02.mp3"}));
}

// Busy before anything is read: a beep and nothing else.
TEST_F(LibraryRowDropTest, ABusyLibraryRefusesTheDropWithABeep)
{
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const std::vector<Case> cases = {
        {"an exclusive operation",
         [&] { coordinator->beginExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::addingBooks, std::nullopt); },
         [&] { coordinator->endExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::addingBooks); }},
        {"Add Books is preparing", [&] { addBooksIdle = false; }, [&] { addBooksIdle = true; }},
        {"an import runs",
         [&] {
             import.loader->autoLoad = false;
             import.start({file(QStringLiteral("New/09.mp3"))});
             // The dropped files are sorted on a worker before the import shows as running.
             QElapsedTimer waited;
             waited.start();
             while (!import.coordinator->isImporting() && waited.elapsed() < workBoundMs)
                 import.spin(1);
             ASSERT_TRUE(import.coordinator->isImporting());
         },
         [&] {
             import.coordinator->reset();
             import.loader->autoLoad = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.beeps = 0;
        c.make();
        // Refused before anything is read: the flow has ended when the call returns.
        AsyncTask<> task = LibraryRowDrop::addFilesToBook(services(), otherBook.id, QStringLiteral("Other"),
                                                          {file(QStringLiteral("New/03.mp3"))});
        EXPECT_TRUE(task.isDone());
        c.undo();
        EXPECT_EQ(alerts.beeps, 1);
        EXPECT_TRUE(alerts.asked.empty());
        EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(openBook.id));
    }
}

// What changes while the confirmation is open is honoured after it: a build
// that started is refused with the building notice, another operation with
// the busy notice; neither switches the book nor imports.
TEST_F(LibraryRowDropTest, ChangesWhileTheConfirmationIsOpenAreTold)
{
    struct Case {
        const char* name;
        std::function<void()> whileOpen;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"a build started",
         [&] {
             queue.enqueue(otherBook.id);
             queue.publish([](std::vector<QueueJob>& jobs) { jobs[0].status = QueueJobStatus::running; });
         },
         QStringLiteral("\u201COther\u201D is being built right now")},
        {"Add Books started", [&] { addBooksIdle = false; }, QStringLiteral("Tolvane is busy")},
        {"an export started", [&] { coordinator->setSingleExportTest([] { return true; }); },
         QStringLiteral("Tolvane is busy")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.asked.clear();
        alerts.whileOpen = [&](size_t index) {
            if (index == 0)
                c.whileOpen();
        };
        drop(otherBook, {file(QStringLiteral("New/03.mp3"))});
        ASSERT_EQ(alerts.asked.size(), 2u);
        EXPECT_EQ(alerts.asked[1].message, c.notice);
        EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(openBook.id));
        EXPECT_TRUE(loaded().isEmpty());
        addBooksIdle = true;
        coordinator->setSingleExportTest([] { return false; });
        queue.publish([](std::vector<QueueJob>& jobs) { jobs.clear(); });
    }
}

// A book whose record cannot be read: the attention notice, the open book stays.
TEST_F(LibraryRowDropTest, ABookThatCannotBeOpenedGetsTheAttentionNotice)
{
    BookStateDTO gone = otherBook;
    gone.id = QUuid::createUuid();
    drop(gone, {file(QStringLiteral("New/03.mp3"))});
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[0].informative, body + QLatin1Char(' ') + switchesSentence);
    EXPECT_EQ(alerts.asked[1].message, QStringLiteral("Couldn\u2019t open this book"));
    EXPECT_EQ(alerts.asked[1].informative,
              QStringLiteral("This book\u2019s library record couldn\u2019t be read, so nothing was added."));
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(openBook.id));
    EXPECT_TRUE(loaded().isEmpty());
}

TEST_F(LibraryRowDropTest, WithoutItsServicesTheFlowDoesNothing)
{
    LibraryRowDrop::Services s = services();
    s.coordinator = nullptr;
    AsyncTask<> task = LibraryRowDrop::addFilesToBook(s, otherBook.id, QStringLiteral("Other"),
                                                      {file(QStringLiteral("New/03.mp3"))});
    EXPECT_TRUE(task.isDone());
    EXPECT_EQ(alerts.beeps, 0);
    EXPECT_TRUE(alerts.asked.empty());
}

// The refusals of the row: busy ones beep at once; the others are told by a
// notice after the drop handler has returned.
TEST(LibraryRowDropRefusal, BusyRefusalsBeepAndTheOthersAreToldLater)
{
    RecordedAlerts alerts;
    struct Case {
        LibraryRowDropRefusal refusal;
        int beeps;
        QString notice;
    };
    const std::vector<Case> cases = {
        {LibraryRowDropRefusal::busy, 1, {}},
        {LibraryRowDropRefusal::importing, 1, {}},
        {LibraryRowDropRefusal::needsAttention, 0, QStringLiteral("Couldn\u2019t open this book")},
        {LibraryRowDropRefusal::building, 0, QStringLiteral("\u201CUntitled Book\u201D is being built right now")},
    };
    for (const Case& c : cases) {
        alerts.asked.clear();
        alerts.beeps = 0;
        LibraryRowDrop::presentRefusal(c.refusal, QString());
        EXPECT_EQ(alerts.beeps, c.beeps);
        EXPECT_TRUE(alerts.asked.empty());
        QCoreApplication::processEvents();
        if (c.notice.isEmpty())
            EXPECT_TRUE(alerts.asked.empty());
        else {
            ASSERT_EQ(alerts.asked.size(), 1u);
            EXPECT_EQ(alerts.asked[0].message, c.notice);
        }
    }
}

} // namespace library_row_drop_test
