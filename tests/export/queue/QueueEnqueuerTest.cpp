// Queuing library books: a second call while one is under way, retrying a
// failed job instead of adding one, replacing it with explicit settings only
// once the queue took the new job, refusals, the destination's sources in
// order, free output names, and what the job shows.

#include "QueueTestSupport.h"

#include "export/queue/LibraryBuildAll.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueEnqueuer.h"
#include "library/LibraryPersistence.h"
#include "model/BookStateDTO.h"
#include "model/ExportFilenameFormat.h"
#include "model/TextHelpers.h"
#include "ui/queue/QueueJobRow.h"

#include <QDir>
#include <QSettings>

using namespace queue_test;
using S = QueueJobStatus;
using Outcome = QueueEnqueuer::EnqueueOutcome;

namespace {

class QueueEnqueuerTest : public ::testing::Test {
protected:
    Rig rig;
    QTemporaryDir libraryDir;
    std::shared_ptr<LibraryPersistence> library =
        std::make_shared<LibraryPersistence>(libraryDir.filePath("Library"), false);
    QSettings prefs{libraryDir.filePath("prefs.ini"), QSettings::IniFormat};
    std::unique_ptr<QueueController> controller;
    std::unique_ptr<QueueEnqueuer> enqueuer;
    QStringList lines;

    // Destinations: the stored folders and the panel's answers.
    std::optional<QUrl> exportLocation;
    std::optional<QUrl> queueFolder;
    std::deque<std::optional<QUrl>> panelAnswers;
    int panelShown = 0;
    std::optional<QUuid> openBook;
    std::shared_ptr<QPromise<void>> flushHold;
    int flushes = 0;

    void SetUp() override
    {
        prefs.setValue("exportFilenameFormat", "title");
        makeController();
    }

    void makeController()
    {
        enqueuer.reset();
        controller.reset();
        QueueController::Options options;
        options.log = [this](const QString& line) { lines << line; };
        options.preloadCompletionSound = [] {};
        options.playCompletionSound = [] {};
        controller = std::make_unique<QueueController>(
            std::shared_ptr<QueueService>(rig.service.get(), [](QueueService*) {}), options);
        AsyncTask<QList<QUuid>> boot = controller->bootstrap();
        EXPECT_TRUE(waitUntil([&] { return boot.isDone(); }));
        // The controller's copy of the jobs arrives by event: the enqueuer
        // reads that copy, so a test goes on only once it has caught up.
        EXPECT_TRUE(waitUntil([&] { return controller->jobs().size() == rig.state().jobs.size(); }));

        QueueEnqueuer::Parts parts;
        parts.queue = controller.get();
        parts.persistence = library;
        parts.thumbURL = [this](const QUuid& book) -> std::optional<QUrl> {
            return QUrl::fromLocalFile(libraryDir.filePath("thumb-" + book.toString(QUuid::WithoutBraces) + ".jpg"));
        };
        parts.openBookID = [this] { return openBook; };
        parts.flushOpenBook = [this]() { return flush(); };
        parts.chooseDestinationFolder = [this]() -> std::optional<QUrl> {
            ++panelShown;
            if (panelAnswers.empty())
                return std::nullopt;
            auto answer = panelAnswers.front();
            panelAnswers.pop_front();
            return answer;
        };
        parts.exportSaveLocation = [this] { return exportLocation; };
        parts.queueOutputFolder = [this] { return queueFolder; };
        parts.saveQueueOutputFolder = [this](const QUrl& folder) { queueFolder = folder; };
        parts.preferences = &prefs;
        parts.securityScope = rig.scope;
        parts.log = [this](const QString& line) { lines << line; };
        enqueuer = std::make_unique<QueueEnqueuer>(parts);
    }

    // A new service over the same queue folder; the controller and the enqueuer go first.
    void relaunch()
    {
        enqueuer.reset();
        controller.reset();
        rig.start();
        makeController();
    }

    AsyncTask<> flush()
    {
        ++flushes;
        if (flushHold)
            co_await awaitFuture(flushHold->future(), qApp);
    }

    QUuid book(const QString& title, std::optional<std::int64_t> seriesIndex = std::nullopt,
               std::vector<QString> lastOutputs = {}, std::optional<ExportSettings> settings = std::nullopt)
    {
        BookSnapshot metadata;
        metadata.title = title;
        metadata.author = QStringLiteral("Ada Vell");
        metadata.seriesIndex = seriesIndex;
        Bookmark chapter;
        chapter.title = "One";
        BookStateDTO state = BookStateDTO::makeNew({chapter}, metadata);
        state.settings = settings;
        if (!lastOutputs.empty()) {
            BuildRecord record;
            record.date = QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC);
            for (const QString& o : lastOutputs)
                record.outputs.push_back({QUrl::fromLocalFile(o), std::nullopt});
            state.lastBuild = record;
        }
        library->writeBook(state);
        return state.id;
    }

    Outcome enqueue(const QUuid& id, std::optional<ExportSettings> settings = std::nullopt,
                    std::optional<OutputFormat> format = std::nullopt)
    {
        AsyncTask<Outcome> task = enqueuer->enqueueBook(id, settings, format);
        EXPECT_TRUE(waitUntil([&] { return task.isDone(); }));
        // The controller's copy catches up with the service.
        EXPECT_TRUE(waitUntil([&] { return controller->jobs().size() == rig.state().jobs.size(); }));
        return task.result();
    }

    QUrl folder(const QString& name)
    {
        QDir().mkpath(rig.out(name));
        return rig.outURL(name);
    }

    std::vector<QueueJob> jobs() { return rig.state().jobs; }

    // Puts a job of `book` into the queue file as it is, then relaunches.
    void seed(QueueJob job)
    {
        std::vector<QueueJob> all = jobs();
        all.push_back(job);
        await(rig.store->save(all));
        relaunch();
    }

    QueueJob failedJob(const QUuid& id, const QString& output)
    {
        QueueJob job = bookJob(id, rig.outURL(output), "Night Harbor");
        job.status = S::failed;
        JobAttempt attempt;
        attempt.id = QUuid::createUuid();
        attempt.outcome = JobAttempt::Outcome::failure(JobAttempt::ErrorClass::permanent, "broke");
        attempt.logPath = "/tmp/log.txt";
        job.attempts.push_back(attempt);
        return job;
    }
};

} // namespace

TEST_F(QueueEnqueuerTest, ASecondCallForTheSameBookReturnsAtOnceWithoutReading)
{
    queueFolder = folder("dest");
    const QUuid id = book("Night Harbor");
    openBook = id;
    flushHold = std::make_shared<QPromise<void>>();
    flushHold->start();
    AsyncTask<Outcome> first = enqueuer->enqueueBook(id);
    EXPECT_TRUE(enqueuer->inflightBookIDs().contains(id));
    AsyncTask<Outcome> second = enqueuer->enqueueBook(id);
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(second.result(), Outcome::alreadyQueued);
    EXPECT_EQ(flushes, 1);
    flushHold->finish();
    ASSERT_TRUE(waitUntil([&] { return first.isDone(); }));
    EXPECT_EQ(first.result(), Outcome::queued);
    EXPECT_TRUE(enqueuer->inflightBookIDs().isEmpty());
    EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(QueueEnqueuerTest, AFailedJobIsRetriedNotDuplicated)
{
    queueFolder = folder("dest");
    const QUuid id = book("Night Harbor");
    const QueueJob old = failedJob(id, "dest/Night Harbor.m4b");
    seed(old);
    EXPECT_EQ(enqueue(id), Outcome::queued);
    // Retried: out of its failed state, or (on a loaded machine the retried run
    // may end before a look) failed again with a second attempt.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<QueueJob> now = jobs();
        return now.size() == 1 && (now[0].status != S::failed || now[0].attempts.size() > 1);
    })) << jobs().size() << " job(s), the first " << jobs().front().status.rawValue().toStdString();
    EXPECT_EQ(jobs()[0].id, old.id);
    EXPECT_EQ(panelShown, 0);
}

TEST_F(QueueEnqueuerTest, ExplicitSettingsReplaceTheFailedJobOnlyOnceTheQueueTookTheNewOne)
{
    const QUuid id = book("Night Harbor");
    const QUuid other = book("Other");
    const QueueJob pendingOther = bookJob(other, rig.outURL("x/Other.m4b"), "Other");
    const QueueJob old = failedJob(id, "dest/Night Harbor.m4b");
    seed(old);
    seed(pendingOther);
    ExportSettings mp3 = ExportSettings::defaults();
    mp3.outputFormat = OutputFormat::mp3;

    // The panel is dismissed: nothing changes, the failed job keeps its attempts.
    EXPECT_EQ(enqueue(id, mp3), Outcome::cancelled);
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_EQ(jobs()[0].id, old.id);
    EXPECT_EQ(jobs()[0].attempts.size(), 1u);

    // With a folder: the new job is appended and the old one is gone with it.
    panelAnswers.push_back(folder("dest"));
    EXPECT_EQ(enqueue(id, std::nullopt, OutputFormat::m4b), Outcome::queued);
    ASSERT_EQ(jobs().size(), 2u);
    EXPECT_EQ(jobs()[0].id, pendingOther.id);
    EXPECT_NE(jobs()[1].id, old.id);
    EXPECT_EQ(jobs()[1].forcedOutputFormat, std::optional<OutputFormat>(OutputFormat::m4b));
    EXPECT_FALSE(jobs()[1].settingsOverrideBookSettings);
    // It takes the name its predecessor held.
    EXPECT_EQ(jobs()[1].outputURL, rig.outURL("dest/Night Harbor.m4b"));

    // A job that is pending refuses a replacement; nothing is removed.
    EXPECT_EQ(enqueue(other, mp3), Outcome::alreadyQueued);
    EXPECT_EQ(jobs().size(), 2u);
}

TEST_F(QueueEnqueuerTest, APendingJobRefusesASecondOne)
{
    queueFolder = folder("dest");
    const QUuid id = book("Night Harbor");
    EXPECT_EQ(enqueue(id), Outcome::queued);
    EXPECT_EQ(enqueue(id), Outcome::alreadyQueued);
    EXPECT_EQ(jobs().size(), 1u);
}

TEST_F(QueueEnqueuerTest, AnUnreadableBookOrAnUnavailableQueueFails)
{
    queueFolder = folder("dest");
    const QUuid missing = QUuid::createUuid();
    EXPECT_EQ(enqueue(missing), Outcome::failed);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith("[Queue] enqueueBook failed to read book "
                                        + missing.toString(QUuid::WithoutBraces).toUpper() + ": "))
        << lines.last().toStdString();

    // A queue file of a newer version: the queue takes nothing this launch.
    writeBytes(rig.store->queueFileURL(), R"({"jobs":[],"schemaVersion":99})");
    relaunch();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& line) { return line.startsWith("[Queue] bootstrap failed: "); }))
        << lines.join("\n").toStdString();
    AsyncTask<Outcome> task = enqueuer->enqueueBook(book("Night Harbor"));
    ASSERT_TRUE(waitUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), Outcome::queueUnavailable) << "told as the queue's, not as an unreadable book";
    EXPECT_TRUE(lines.last().startsWith("[Queue] enqueueBook: the queue is unavailable"));
    EXPECT_TRUE(enqueuer->inflightBookIDs().isEmpty());
}

TEST_F(QueueEnqueuerTest, TheDestinationComesFromTheSaveLocationTheQueueFolderOrThePanel)
{
    struct Case {
        const char* name;
        bool exportSet, queueSet;
        const char* expectedFolder;
        int panels;
    };
    const Case cases[] = {
        {"save location wins", true, true, "export", 0},
        {"queue folder next", false, true, "queue", 0},
        {"panel last, its choice is stored", false, false, "chosen", 1},
    };
    for (const Case& c : cases) {
        exportLocation = c.exportSet ? std::optional(folder(QStringLiteral("export"))) : std::nullopt;
        queueFolder = c.queueSet ? std::optional(folder(QStringLiteral("queue"))) : std::nullopt;
        panelAnswers = {folder(QStringLiteral("chosen"))};
        panelShown = 0;
        const QUuid id = book(QStringLiteral("Book ") + c.name);
        EXPECT_EQ(enqueue(id), Outcome::queued) << c.name;
        const QueueJob job = jobs().back();
        EXPECT_EQ(QFileInfo(job.outputURL.toLocalFile()).dir().dirName(), c.expectedFolder) << c.name;
        EXPECT_EQ(panelShown, c.panels) << c.name;
        EXPECT_TRUE(job.outputBookmarkData.has_value()) << c.name;
    }
    // The stored choice serves the next book without asking.
    EXPECT_EQ(queueFolder, std::optional(rig.outURL("chosen")));
    panelShown = 0;
    EXPECT_EQ(enqueue(book("Next")), Outcome::queued);
    EXPECT_EQ(panelShown, 0);
}

TEST_F(QueueEnqueuerTest, OutputNamesAvoidFilesAndQueuedJobsButNotTheBooksOwnOutput)
{
    queueFolder = folder("dest");
    const QString dest = rig.out("dest/");
    ExportSettings mp3 = ExportSettings::defaults();
    mp3.outputFormat = OutputFormat::mp3;
    ExportSettings split = ExportSettings::defaults();
    split.splitMode = SplitMode::byDuration;

    // Free folder: the plain name.
    EXPECT_EQ(enqueue(book("Night Harbor")), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Night Harbor.m4b"));
    EXPECT_FALSE(jobs().back().movedFromURL());
    // Claimed by a pending job: the next number; the job keeps the name it
    // was to take. Another letter case is another name on this disk, which
    // tells case apart.
    EXPECT_EQ(enqueue(book("Night Harbor")), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Night Harbor 2.m4b"));
    EXPECT_EQ(jobs().back().movedFromURL(), std::optional(QUrl::fromLocalFile(dest + "Night Harbor.m4b")));
    EXPECT_EQ(enqueue(book("night harbor")), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "night harbor.m4b"));
    // A file on disk that is no output of this book.
    writeBytes(dest + "Tide.m4b", "x");
    EXPECT_EQ(enqueue(book("Tide")), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Tide 2.m4b"));
    EXPECT_EQ(jobs().back().movedFromURL(), std::optional(QUrl::fromLocalFile(dest + "Tide.m4b")));
    // The book's own last output may be written again.
    writeBytes(dest + "Reef.m4b", "x");
    EXPECT_EQ(enqueue(book("Reef", std::nullopt, {dest + "Reef.m4b"})), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Reef.m4b"));
    EXPECT_FALSE(jobs().back().movedFromURL());
    // Folder outputs: MP3, and M4B split in parts.
    EXPECT_EQ(enqueue(book("Gale", std::nullopt, {}, mp3)), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Gale"));
    EXPECT_EQ(enqueue(book("Gale", std::nullopt, {}, split)), Outcome::queued);
    EXPECT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "Gale 2"));
}

// The built book opened as its own book (or switched to its built file and
// updated in place): its source holds the name, so the queued rebuild goes to
// a numbered name. The finished row says which file the book went to and
// that the name holds another file, also after a relaunch; a book that took
// its name says only that it is done.
TEST_F(QueueEnqueuerTest, TheFinishedRowSaysWhichFileABookWentToWhenItsNameWasHeld)
{
    queueFolder = folder("dest");
    const QString dest = rig.out("dest/");
    writeBytes(dest + "Tide.m4b", "THE BOOK'S OWN SOURCE");
    const QUuid tide = book("Tide");
    rig.books->set(tide, inputFor(dest + "Tide.m4b"));
    const QUuid reef = book("Reef");
    rig.books->set(reef, inputFor(rig.out("src/reef.mp3")));
    writeBytes(rig.out("src/reef.mp3"), "audio");
    ASSERT_EQ(enqueue(tide), Outcome::queued);
    ASSERT_EQ(enqueue(reef), Outcome::queued);
    rig.exporter->scriptSuccess();
    rig.exporter->scriptSuccess();
    await(rig.service->run());
    relaunch();
    const std::vector<QueueJob> done = controller->jobs();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].status, S::completed);
    EXPECT_EQ(done[0].outputURL, QUrl::fromLocalFile(dest + "Tide 2.m4b"));
    EXPECT_EQ(readBytes(dest + "Tide.m4b"), QByteArray("THE BOOK'S OWN SOURCE"));
    const QString savedAs =
        QStringLiteral("Saved as \u201cTide 2.m4b\u201d: \u201cTide.m4b\u201d holds another file, which stays as it is.");
    EXPECT_EQ(QueueJobRow::statusLine(done[0]), QStringLiteral("Done \u00b7 ") + savedAs);
    EXPECT_EQ(QueueJobRow::toolTip(done[0]), std::optional(savedAs));
    EXPECT_EQ(QueueJobRow::accessibilityValue(done[0]), QStringLiteral("Done, ") + savedAs);
    EXPECT_EQ(done[1].status, S::completed);
    EXPECT_EQ(QueueJobRow::statusLine(done[1]), QStringLiteral("Done"));
    EXPECT_FALSE(QueueJobRow::toolTip(done[1]));
}

// A book switched to its last build ("src 3.m4b", beside two other files of
// its name) and queued again: the job heads for that build's name, which is
// now the book's own source and so stays. The finished row names that file
// as the one that kept the book off its name, not the first name of the
// book ("src.m4b").
TEST_F(QueueEnqueuerTest, TheFinishedRowNamesTheBooksOwnSourceThatKeptTheName)
{
    queueFolder = folder("dest");
    const QString dest = rig.out("dest/");
    writeBytes(dest + "src.m4b", "ANOTHER FILE");
    writeBytes(dest + "src 2.m4b", "ANOTHER FILE");
    writeBytes(dest + "src 3.m4b", "THE BOOK'S OWN SOURCE");
    const QUuid switched = book("src", std::nullopt, {dest + "src 3.m4b"});
    // The library does not hand over a last build that is the book's source.
    rig.books->set(switched, inputFor(dest + "src 3.m4b"));
    ASSERT_EQ(enqueue(switched), Outcome::queued);
    ASSERT_EQ(jobs().back().outputURL, QUrl::fromLocalFile(dest + "src 3.m4b"));
    rig.exporter->scriptSuccess();
    await(rig.service->run());
    relaunch();
    const QueueJob done = controller->jobs().back();
    EXPECT_EQ(done.status, S::completed);
    EXPECT_EQ(done.outputURL, QUrl::fromLocalFile(dest + "src 3 2.m4b"));
    EXPECT_EQ(readBytes(dest + "src 3.m4b"), QByteArray("THE BOOK'S OWN SOURCE"));
    EXPECT_EQ(QueueJobRow::toolTip(done),
              std::optional(QStringLiteral(
                  "Saved as \u201csrc 3 2.m4b\u201d: \u201csrc 3.m4b\u201d holds another file, which stays as it is.")));
}

TEST_F(QueueEnqueuerTest, TheJobShowsTitleAuthorCoverAndOrganisationValues)
{
    queueFolder = folder("dest");
    const QUuid named = book("Night Harbor", 3);
    writeBytes(libraryDir.filePath("thumb-" + named.toString(QUuid::WithoutBraces) + ".jpg"), "JPEG");
    EXPECT_EQ(enqueue(named), Outcome::queued);
    QueueJob job = jobs().back();
    EXPECT_EQ(job.displayTitle, "Night Harbor");
    EXPECT_EQ(job.displayAuthor, std::optional<QString>("Ada Vell"));
    EXPECT_EQ(job.coverThumbnailData, std::optional<QByteArray>("JPEG"));
    EXPECT_EQ(job.organizationContext.seriesIndex, std::optional<QString>("3"));
    EXPECT_EQ(job.organization, OutputOrganization::flat);
    EXPECT_EQ(job.status, S::pending);

    // An empty title: the rendered, sanitised base name.
    const QUuid untitled = book("");
    EXPECT_EQ(enqueue(untitled), Outcome::queued);
    job = jobs().back();
    BookMetadata metadata;
    metadata.author = QStringLiteral("Ada Vell");
    const QString base = sanitizeFileName(ExportFilenameFormat(ExportFilenameFormat::title).fileName(metadata));
    EXPECT_FALSE(base.isEmpty());
    EXPECT_EQ(job.displayTitle, base);
    EXPECT_EQ(job.organizationContext.title, base);
    EXPECT_FALSE(job.coverThumbnailData.has_value());
}

TEST_F(QueueEnqueuerTest, TheActiveBookNeedsAnOpenLibraryBook)
{
    queueFolder = folder("dest");
    AsyncTask<Outcome> none = enqueuer->enqueueActiveBook(ExportSettings::defaults(), BookMetadata{});
    ASSERT_TRUE(none.isDone());
    EXPECT_EQ(none.result(), Outcome::failed);
    EXPECT_EQ(flushes, 0);

    openBook = book("Stored Title");
    BookMetadata shown;
    shown.title = QStringLiteral("Shown Title");
    AsyncTask<Outcome> task = enqueuer->enqueueActiveBook(ExportSettings::defaults(), shown);
    ASSERT_TRUE(waitUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), Outcome::queued);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(jobs().back().displayTitle, "Shown Title");
}

// ------------------------------------------------------------ Build All Edited

TEST(LibraryBuildAllSelection, EditedBooksInDisplayOrderLessTheSkipped)
{
    const auto summary = [](const QString& title, int revision, int built, bool attention = false) {
        LibraryBookSummary s;
        s.id = QUuid::createUuid();
        s.title = title;
        s.revision = revision;
        s.builtRevision = built;
        s.needsAttention = attention;
        return s;
    };
    const LibraryBookSummary upToDate = summary("A up to date", 3, 3);
    const LibraryBookSummary edited = summary("B edited", 3, 2);
    const LibraryBookSummary attentionMissing = summary("C attention", 2, 1, true);
    const LibraryBookSummary queuedOffline = summary("D queued", 2, 1);
    const LibraryBookSummary missing = summary("E missing", 2, 1);
    const LibraryBookSummary offline = summary("F offline", 2, 1);
    const LibraryBookSummary noEntry = summary("G unknown", 5, 0);
    const LibraryBookSummary first = summary("0 first by title", 2, 0);
    QHash<QUuid, SourceReachability::Status> reach{
        {attentionMissing.id, SourceReachability::Status::missing},
        {queuedOffline.id, SourceReachability::Status::offline},
        {missing.id, SourceReachability::Status::missing},
        {offline.id, SourceReachability::Status::offline},
        {edited.id, SourceReachability::Status::reachable},
    };
    const std::vector<LibraryBookSummary> all{noEntry, upToDate, edited, attentionMissing, queuedOffline,
                                              missing, offline, first};
    const LibraryBuildAll::Selection s =
        LibraryBuildAll::selectEditedBooks(all, reach, LibrarySortOrder::title, {queuedOffline.id});
    EXPECT_EQ(s.bookIDs, (QList<QUuid>{first.id, edited.id, noEntry.id}));
    EXPECT_EQ(s.skippedNeedsAttention, 1);
    EXPECT_EQ(s.skippedQueued, 1);
    EXPECT_EQ(s.skippedUnreachable, 2);
    EXPECT_EQ(LibraryBuildAll::selectEditedBooks({}, {}, LibrarySortOrder::title, {}), LibraryBuildAll::Selection{});
}

TEST(LibraryBuildAllSelection, TheRunStopsWhenThePanelIsDismissed)
{
    QList<QUuid> books;
    for (int i = 0; i < 5; ++i)
        books << QUuid::createUuid();
    struct Case {
        const char* name;
        QList<Outcome> outcomes;
        LibraryBuildAll::Tally tally;
        int offered;
    };
    const Case cases[] = {
        {"dismissed at the second", {Outcome::queued, Outcome::cancelled}, {1, 0, 0, true}, 2},
        {"every kind counted", {Outcome::queued, Outcome::alreadyQueued, Outcome::failed, Outcome::queued, Outcome::queued},
         {3, 1, 1, false}, 5},
    };
    for (const Case& c : cases) {
        QList<QUuid> offered;
        auto outcomes = c.outcomes;
        AsyncTask<LibraryBuildAll::Tally> task = LibraryBuildAll::enqueueBooks(books, [&](const QUuid& id) {
            offered << id;
            const Outcome o = outcomes.takeFirst();
            return [](Outcome value) -> AsyncTask<Outcome> { co_return value; }(o);
        });
        ASSERT_TRUE(task.isDone()) << c.name;
        EXPECT_EQ(task.result(), c.tally) << c.name;
        EXPECT_EQ(offered, books.mid(0, c.offered)) << c.name;
    }
    QueueController::BookStatus badges;
    const QUuid p = QUuid::createUuid(), r = QUuid::createUuid(), f = QUuid::createUuid();
    badges.insert(p, {S::pending, 0, {}});
    badges.insert(r, {S::running, 0.5, {}});
    badges.insert(f, {S::failed, 0, QString("x")});
    EXPECT_EQ(LibraryBuildAll::queuedBooks(badges), (QSet<QUuid>{p, r}));
}
