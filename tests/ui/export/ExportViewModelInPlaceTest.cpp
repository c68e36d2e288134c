/*
 * Drives the export model's in-place metadata update from start to outcome: progress smoothing,
 * tooltip, start guards, completion, failure, cancellation and the put-back from backups. A test
 * starts an update on the model, a scripted service runs its body on a worker, and progress and
 * outcomes return through the event loop, so tests pump that loop until a state or a file's
 * content shows up. Semaphores hold the worker at a chosen point, which lets a cancel or a closed
 * window fall between the write and its report. The write counter, the shared logger and the
 * folder overrides are process-wide, so the fixtures put them back after a test. The rollback
 * tests call the static put-back function directly, and two tests run the real service on
 * generated tone files.
 */
#include "ExportModelTestSupport.h"

#include "TestMedia.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/AppFolders.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/FileOperations.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/SecurityScopedBookmark.h"
#include "export/build/BuildLogLines.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <functional>

namespace inplace_model_test {

// A file that cannot be opened reads as empty. Callers poll this while a worker rewrites the file,
// so a missed read simply fails the comparison and is tried again.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and truncates, so a shorter text fully replaces a longer one. The
// file is closed on return, so a reader polling afterwards sees the whole content. A failed open
// ends this function alone; the calling test goes on with the failure recorded.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Spins the event loop (progress, outcomes and rollbacks arrive through it) until `done` or 60 s (a busy machine or a sanitizer build is slow).
bool waitFor(const std::function<bool()>& done)
{
    // The steady clock keeps the bound at 60 s even if the wall clock is set while a test runs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // Events are handled for up to 5 ms, then the thread sleeps so that the workers get
        // processor time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    // One more pass delivers events that were queued together with the one that made the condition
    // true.
    QCoreApplication::processEvents();
    return true;
}

// The eligibility answer the test sets.
class SetEligibility : public InPlaceEligibilityService {
public:
    InPlaceEligibility answer;
    // While held, a check on a worker waits until released.
    mutable QSemaphore held {1};
    // The semaphore is a gate with one permit: a check takes it and gives it straight back, so
    // checks pass freely until a test acquires it first. While a test holds it, a check made on
    // that test's own thread would wait for itself, so held checks have to run on a worker.
    InPlaceEligibility checkEligibility(const QList<Bookmark>&, const std::optional<ZedudizokSourceInfo>&,
                                        const std::optional<QList<ChapterSnapshot>>&) const override
    {
        held.acquire();
        held.release();
        return answer;
    }
};

// An update service whose run the test scripts: `body` runs on the update's thread.
class ScriptedUpdateService : public InPlaceUpdateService {
public:
    std::function<QString(const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&)> body;
    std::atomic<int> calls{0};
    // The count goes up before the body runs, so `calls == 1` means that a run has begun, not that
    // it has ended. The returned string is the path of the backup; without a body it is empty.
    // What the body throws passes through to the model.
    QString updateMetadata(const InPlaceUpdateMode& mode, const BookMetadata&, const QList<ChapterInfo>& chapters,
                           const CancellationToken& token, const InPlaceProgress& progress) override
    {
        ++calls;
        lastChapters = chapters;
        return body ? body(mode, token, progress) : QString();
    }
    QList<ChapterInfo> lastChapters;
};

// The application's data and work folders and the diagnostic log in a folder of the test's own.
class ScopedDataFolders {
public:
    // The folders are created before the overrides point at them, and the log session left by an
    // earlier test is ended so that its lines cannot be counted here.
    ScopedDataFolders()
    {
        QDir().mkpath(support());
        QDir().mkpath(m_dir.path() + QStringLiteral("/work"));
        QDir().mkpath(scratch());
        AppFolders::setApplicationSupportOverride(support());
        AppFolders::setTemporaryDirectoryOverride(m_dir.path() + QStringLiteral("/work"));
        ExportDiagnosticLogger::setLogFolder(m_dir.path());
        ExportDiagnosticLogger::shared().endSession();
    }
    // The order matters: the session is ended and queued events are delivered while the overrides
    // and the folder still stand. The temporary folder is a member, so it is removed after this
    // body, when nothing is directed at it any more.
    ~ScopedDataFolders()
    {
        ExportDiagnosticLogger::shared().endSession();
        QCoreApplication::processEvents();
        ExportDiagnosticLogger::setLogFolder(QString());
        AppFolders::setApplicationSupportOverride(QString());
        AppFolders::setTemporaryDirectoryOverride(QString());
    }
    QString support() const { return m_dir.path() + QStringLiteral("/support"); }
    QString scratch() const { return m_dir.path() + QStringLiteral("/scratch"); }
    QString sessionFolder() const
    {
        return InPlaceBackups::createSessionFolder(FileOperations::standard());
    }

private:
    QTemporaryDir m_dir;
};

// The log lines of the running session whose message begins with `prefix`.
QStringList logLines(const QString& prefix)
{
    QStringList out;
    for (const QString& line : ExportDiagnosticLogger::shared().lines()) {
        // The time stamp is cut at the first "] ", so "[+1.2s] [InPlaceUpdate] refused" becomes
        // "[InPlaceUpdate] refused". The tag in the message survives because its own bracket comes
        // later. A line that does not begin with "[+" is kept whole.
        const int start = line.indexOf(QStringLiteral("] "));
        const QString message = line.startsWith(QStringLiteral("[+")) && start >= 0 ? line.mid(start + 2) : line;
        if (message.startsWith(prefix))
            out.append(message);
    }
    return out;
}

// Adds a scripted eligibility answer, a scripted service and counters for the window and sound
// callbacks to the general export fixture. Tests that change `env` or replace `inPlace` do so
// before they call makeModel(), since the model is built from them.
class InPlaceModelFixture : public ExportModelFixture {
protected:
    // The base runs first because the in-place model is built on its chapter store. With a folder
    // delay of 0 an update does not have to wait for the folder step; the test of that step sets
    // its own delay.
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        eligibility = std::make_shared<SetEligibility>();
        inPlace = std::make_unique<InPlaceUpdateViewModel>(eligibility, &bookmarks);
        service = std::make_shared<ScriptedUpdateService>();
        env.inPlaceUpdateService = service;
        env.folderAccessDelayMs = 0;
        env.build.bringWindowToFront = [this] { ++broughtToFront; };
        env.build.playCompletionSound = [this] { ++sounds; };
    }
    void TearDown() override
    {
        // A test that failed halfway leaves no count behind for the next one.
        while (InPlaceWriteCounter::value() > 0)
            InPlaceWriteCounter::decrement();
        ExportModelFixture::TearDown();
    }

    // One book file with two chapters, loaded (snapshot and fingerprint taken), eligible as one file.
    void loadSingleFileBook(const QString& path)
    {
        // Both chapters share one track of 4 s, the first covering 0 to 2 and the second 2 to 4.
        // Several tests never create the file at `path`, which works because the eligibility
        // answer is scripted and does not look at the disk.
        const Track track = exportSourceTrack(path, 4);
        bookmarks.setBookmarks({exportChapter(QStringLiteral("One"), {track}, 0, 2),
                                exportChapter(QStringLiteral("Two"), {track}, 2, 2)});
        // The snapshot follows the chapter list and the fingerprint follows the title, so both
        // describe the loaded book. Taken earlier, they would make the loading itself count as an
        // edit.
        bookmarks.captureChapterSnapshot();
        metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Loaded"); });
        metadata.captureOriginalFingerprint();
        eligibility->answer = InPlaceEligibility::eligible(
            InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::m4b));
    }

    // Being a member, this is constructed before SetUp() runs, so the folder overrides are in
    // force when the base fixture and the models are set up.
    ScopedDataFolders folders;
    std::shared_ptr<SetEligibility> eligibility;
    std::shared_ptr<ScriptedUpdateService> service;
    int broughtToFront = 0;
    int sounds = 0;
};

bool isIdle(const ExportViewModel& vm) { return vm.state().is<ExportState::Idle>(); }

} // namespace inplace_model_test

using namespace inplace_model_test;

// Progress smoothing, driven tick by tick.

TEST_F(InPlaceModelFixture, ProgressCreepsToTheCeilingInFortyEightTicksAndStops)
{
    auto vm = makeModel();
    // A report of 0.5 leaves 0.35 to the ceiling of 0.85. Spread over 48 ticks, that gives a step
    // of about 0.0073.
    vm->applyMetadataProgress(QStringLiteral("Writing metadata..."), 0.5);
    MetadataProgressSmoother* smoother = vm->metadataProgressSmoothingTimer();
    ASSERT_NE(smoother, nullptr);
    EXPECT_TRUE(smoother->isActive());
    EXPECT_DOUBLE_EQ(smoother->step(), 0.35 / 48);
    for (int i = 0; i < 48; ++i)
        smoother->tick();
    // Adding a rounded step 48 times may end a hair below or at the ceiling, hence the tolerance
    // here. The exact comparison comes after the extra ticks, when the value has settled on the
    // ceiling.
    EXPECT_NEAR(vm->progress(), 0.85, 1e-9);
    // The ceiling holds: at most one more tick reaches it exactly, the next one stops the timer.
    for (int i = 0; i < 3 && smoother->isActive(); ++i)
        smoother->tick();
    EXPECT_FALSE(smoother->isActive());
    EXPECT_DOUBLE_EQ(vm->progress(), 0.85);
    // The model's own progress and the fraction held in the shown state have to move together, and
    // the creep keeps the message of the last report.
    const auto* shown = vm->state().get<ExportState::MetadataProgress>();
    ASSERT_NE(shown, nullptr);
    EXPECT_DOUBLE_EQ(shown->info.fraction, 0.85);
    EXPECT_EQ(shown->info.message, QStringLiteral("Writing metadata..."));
}

TEST_F(InPlaceModelFixture, WhichReportsStartTheCreep)
{
    struct Row {
        double reported;
        double shown;
        bool creeps;
    };
    // Reports are clamped to 0 to 1 and creep from 0.2 inclusive up to, but not including, 0.85:
    // 0.2 and 0.84 creep, 0.19 and 0.85 do not. The rows share one model, so 0.19 coming after 0.2
    // also shows that a report outside the range drops the smoother of the report before.
    const Row rows[] = {{1.3, 1.0, false}, {-0.2, 0.0, false}, {0.2, 0.2, true},
                        {0.19, 0.19, false}, {0.85, 0.85, false}, {0.84, 0.84, true}};
    auto vm = makeModel();
    for (const Row& row : rows) {
        vm->applyMetadataProgress(QStringLiteral("phase"), row.reported);
        EXPECT_DOUBLE_EQ(vm->progress(), row.shown) << row.reported;
        EXPECT_DOUBLE_EQ(vm->state().get<ExportState::MetadataProgress>()->info.fraction, row.shown);
        EXPECT_EQ(vm->metadataProgressSmoothingTimer() != nullptr, row.creeps) << row.reported;
    }

    // A new report replaces the running creep with one from the new value.
    vm->applyMetadataProgress(QStringLiteral("a"), 0.5);
    // The first smoother may be deleted when the second takes over. The guarded pointer then turns
    // null, where a plain one would dangle in the checks below.
    QPointer<MetadataProgressSmoother> first = vm->metadataProgressSmoothingTimer();
    vm->applyMetadataProgress(QStringLiteral("b"), 0.3);
    MetadataProgressSmoother* second = vm->metadataProgressSmoothingTimer();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_TRUE(!first || !first->isActive());
    // The new step is worked out from the new value: 0.85 - 0.3 = 0.55 over 48 ticks. A report
    // lower than the one before is accepted, so the display may go back from 0.5 to 0.3.
    EXPECT_DOUBLE_EQ(second->step(), 0.55 / 48);
    second->tick();
    EXPECT_DOUBLE_EQ(vm->progress(), 0.3 + 0.55 / 48);
    EXPECT_EQ(vm->state().get<ExportState::MetadataProgress>()->info.message, QStringLiteral("b"));

    // Once the window left the progress screen a tick changes nothing and stops.
    vm->setState(ExportState::Idle{});
    const double before = vm->progress();
    // The tick is made by hand on the smoother left over from the progress screen, as a timer
    // event already under way would do. It has to look at the state first, or it would bring the
    // progress screen back.
    second->tick();
    EXPECT_FALSE(second->isActive());
    EXPECT_DOUBLE_EQ(vm->progress(), before);
}

// Tooltip.

TEST_F(InPlaceModelFixture, TooltipNamesTheFirstReasonOrWhetherThereIsAnythingToWrite)
{
    using R = IneligibilityReason;
    const QString unsupported = QStringLiteral("This format does not support metadata writing");
    const QString chaptersChanged = QStringLiteral("Chapter structure was modified. Export as new file instead.");
    const QString enabled = QStringLiteral("Update metadata in the original files without re-encoding");
    const QString noChanges = QStringLiteral("No metadata changes to update");

    {
        auto vm = std::make_unique<ExportViewModel>(nullptr, &bookmarks, &metadata, nullptr, env);
        EXPECT_EQ(vm->updateMetadataTooltip(), unsupported) << "no in-place model";
    }
    // The first reason in the list decides the text and later ones are ignored: a changed boundary
    // before an unwritable file reads as a chapter change. An empty list gets the text for an
    // unsupported format, and the chapter reasons share one text.
    const struct {
        QList<R> reasons;
        QString text;
    } refusals[] = {
        {{}, unsupported},
        {{R::unsupportedFormat, R::fileNotFound}, unsupported},
        {{R::mixedFormats}, QStringLiteral("Cannot update files with mixed formats")},
        {{R::chaptersReordered}, chaptersChanged},
        {{R::chapterBoundariesChanged, R::fileNotWritable}, chaptersChanged},
        {{R::chaptersAddedOrRemoved}, chaptersChanged},
        {{R::fileNotFound}, QStringLiteral("Original source file was moved or deleted")},
        {{R::fileNotWritable}, QStringLiteral("Source file is read-only \u2014 check file permissions")},
    };
    auto vm = makeModel();
    for (const auto& row : refusals) {
        eligibility->answer = InPlaceEligibility::ineligible(row.reasons);
        inPlace->refreshEligibility();
        // The index falls back to a default because one row has no reasons; the number merely
        // labels a failure.
        EXPECT_EQ(vm->updateMetadataTooltip(), row.text) << int(row.reasons.value(0, R::unsupportedFormat));
    }

    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    // These rows keep the answer eligible, so their texts come from comparing the live stores with
    // the loaded state. A changed chapter layout is reported before the question whether there is
    // anything to write.
    const struct {
        const char* what;
        std::function<void()> edit;
        QString text;
    } eligible[] = {
        {"nothing edited", [] {}, noChanges},
        {"chapter moved", [&] {
             QList<Bookmark> list = bookmarks.bookmarks();
             // The second chapter moves from 2 to 3 and nothing else changes, so a start offset
             // alone is enough to count as a changed layout.
             list[1].startOffset = 3;
             bookmarks.setBookmarks(list);
         }, chaptersChanged},
        {"tags edited", [&] { metadata.update([](BookMetadataFields& f) { f.author = QStringLiteral("New"); }); }, enabled},
        {"chapter renamed", [&] {
             QList<Bookmark> list = bookmarks.bookmarks();
             list[0].title = QStringLiteral("Renamed");
             bookmarks.setBookmarks(list);
         }, enabled},
        // Chapter pictures alone are not something the tooltip counts.
        {"only artwork", [&] {
             QList<Bookmark> list = bookmarks.bookmarks();
             list[0].artworkData = QByteArray("picture");
             bookmarks.setBookmarks(list);
         }, noChanges},
    };
    for (const auto& row : eligible) {
        // Loading again gives each row a fresh baseline. The author set by the "tags edited" row
        // stays in the store, but the new fingerprint includes it, so the following rows start out
        // as unedited.
        loadSingleFileBook(book);
        inPlace->refreshEligibility();
        // The edit comes after the refresh and no second refresh follows, so the tooltip has to
        // compare the stores at the time it is asked.
        row.edit();
        EXPECT_EQ(vm->updateMetadataTooltip(), row.text) << row.what;
    }
}

TEST_F(InPlaceModelFixture, TooltipWithoutASavedSnapshot)
{
    // A store that never captured the layout counts it as changed (its own
    // rule), which the tooltip reports before anything else.
    bookmarks.setBookmarks({exportChapter(QStringLiteral("One"), {exportSourceTrack(QStringLiteral("/b/x.mp3"), 3)}, 0, 3)});
    // The answer is eligible, so the refusal below can come only from the missing snapshot.
    eligibility->answer = InPlaceEligibility::eligible(
        InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(QStringLiteral("/b/x.mp3")), InPlaceSourceFormat::mp3));
    inPlace->refreshEligibility();
    auto vm = makeModel();
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("Chapter structure was modified. Export as new file instead."));

    // Without a chapter store and without a metadata fingerprint nothing counts as changed.
    BookMetadataStore noFingerprint;
    // The eligible in-place model is the same as above; the text changes because this model is
    // given no chapter store, which leaves no layout to compare.
    auto bare = std::make_unique<ExportViewModel>(nullptr, nullptr, &noFingerprint, inPlace.get(), env);
    EXPECT_EQ(bare->updateMetadataTooltip(), QStringLiteral("No metadata changes to update"));
}

// The export window asks on a worker as it opens: until the answer for this
// book comes, the Update Metadata action gives no reason that may be another
// book's (a read-only file of the book open before) or none at all (an
// unsupported format, for an MP3).
TEST_F(InPlaceModelFixture, TooltipGivesNoReasonWhileTheFilesAreChecked)
{
    const QString checking = QStringLiteral("Checking whether the original files can be updated\u2026");
    auto vm = makeModel();
    QSignalSpy changes(vm.get(), &ExportViewModel::inPlaceEligibilityChanged);
    // The first round starts with no earlier answer, the second with a stored refusal for a
    // read-only file. Neither the default nor the old answer may show through while the new check
    // runs.
    for (const bool earlierBook : {false, true}) {
        SCOPED_TRACE(earlierBook ? "after a read-only book" : "the first book");
        if (earlierBook) {
            // This refresh runs at once on the test's thread. It can pass because the round before
            // has given the gate back.
            eligibility->answer = InPlaceEligibility::ineligible({IneligibilityReason::fileNotWritable});
            inPlace->refreshEligibility();
        }
        const QString path = folders.scratch() + QStringLiteral("/Part 1.mp3");
        bookmarks.setBookmarks({exportChapter(QStringLiteral("One"), {exportSourceTrack(path, 3)}, 0, 3)});
        bookmarks.captureChapterSnapshot();
        metadata.captureOriginalFingerprint();
        eligibility->answer = InPlaceEligibility::eligible(
            InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::mp3));
        // The gate is closed before the check starts. Closed afterwards, it could come too late,
        // and the worker might finish before the "checking" text is read.
        eligibility->held.acquire();
        const qsizetype before = changes.size();
        inPlace->refreshEligibilityInBackground();
        // The signal has to come from the call itself, before the event loop runs, or the window
        // would keep the old text until the answer arrives.
        EXPECT_GT(changes.size(), before) << "the window is not told to read the reason again";
        EXPECT_TRUE(inPlace->isChecking());
        EXPECT_EQ(vm->updateMetadataTooltip(), checking);
        EXPECT_FALSE(vm->hasChangesSinceLoad());
        // The gate has to open before the wait below, or the worker could not finish. The wait
        // runs the event loop, through which the model learns the answer.
        eligibility->held.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !inPlace->isChecking(); }, workBoundMs));
        EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("No metadata changes to update"));
    }
}

// Start.

TEST_F(InPlaceModelFixture, StartIsRefusedWhileAnotherInPlaceWriteRuns)
{
    // The session is opened by hand so that the refusal line has a session to land in and can be
    // read back afterwards.
    ExportDiagnosticLogger::shared().startSilentSession();
    loadSingleFileBook(folders.scratch() + QStringLiteral("/Book.m4b"));
    auto vm = makeModel();
    // A state other than Idle is set on purpose: it shows that the refusal leaves the screen as it
    // was instead of resetting it.
    vm->setState(ExportState::MetadataCompleted{});
    // Raising the counter by hand plays the part of an update running elsewhere in the process. It
    // is lowered as soon as the start returns, so the later checks see the normal count.
    InPlaceWriteCounter::increment();
    vm->startInPlaceUpdate();
    InPlaceWriteCounter::decrement();
    // This refusal is audible, once, and comes before the service is called.
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(vm->state().is<ExportState::MetadataCompleted>());
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] refused: another in-place write is still running")).size(), 1);
    EXPECT_EQ(service->calls, 0);
}

TEST_F(InPlaceModelFixture, StartIsSilentWhileTheLibraryIsBusy)
{
    loadSingleFileBook(folders.scratch() + QStringLiteral("/Book.m4b"));
    bool building = false;
    bool single = false;
    bool exclusive = false;
    // The callbacks read the flags by reference, so one model sees different answers as the rows
    // flip them.
    env.currentBookIsBuilding = [&] { return building; };
    env.singleExportActive = [&] { return single; };
    env.exclusiveOperationInProgress = [&] { return exclusive; };
    auto vm = makeModel();
    const struct {
        const char* what;
        bool* flag;
    } rows[] = {{"book building", &building}, {"single export", &single}, {"exclusive operation", &exclusive}};

    // The three answers are heeded while the library is switched on; the end of the test turns it
    // off and shows that they then have no effect.
    prefs->setValue(QStringLiteral("library.enabled"), true);
    // One flag is raised at a time, so each condition is shown to hold the start back by itself.
    for (const auto& row : rows) {
        *row.flag = true;
        vm->setState(ExportState::MetadataCompleted{});
        vm->startInPlaceUpdate();
        EXPECT_TRUE(vm->state().is<ExportState::MetadataCompleted>()) << row.what;
        *row.flag = false;
    }
    // Unlike a start refused because of another write, these refusals do not beep.
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(service->calls, 0);

    // With the library off the same answers do not hold the update back.
    prefs->setValue(QStringLiteral("library.enabled"), false);
    // Now the three flags are up together and the run still begins, which ties their effect to the
    // library setting.
    building = single = exclusive = true;
    vm->startInPlaceUpdate();
    EXPECT_TRUE(waitFor([&] { return service->calls == 1; }));
}

TEST_F(InPlaceModelFixture, StartReturnsToIdleWhenTheBookCannotBeUpdated)
{
    loadSingleFileBook(folders.scratch() + QStringLiteral("/Book.m4b"));
    auto vm = makeModel();
    // The answer changes without a refresh by the test, so the start has to ask for itself. The
    // tooltip checked afterwards shows that the new answer was stored as well.
    eligibility->answer = InPlaceEligibility::ineligible({IneligibilityReason::chaptersReordered});
    vm->setState(ExportState::MetadataCompleted{});
    vm->startInPlaceUpdate();
    EXPECT_TRUE(isIdle(*vm));
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("Chapter structure was modified. Export as new file instead."));

    // Eligible without a mode is no better.
    eligibility->answer = InPlaceEligibility{true, std::nullopt, {}};
    vm->setState(ExportState::MetadataCompleted{});
    vm->startInPlaceUpdate();
    EXPECT_TRUE(isIdle(*vm));

    // No service to write with: idle, and the silent log session of the start is closed again.
    eligibility->answer = InPlaceEligibility::eligible(
        InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(QStringLiteral("/b/Book.m4b")), InPlaceSourceFormat::m4b));
    env.inPlaceUpdateService = nullptr;
    // A new model is made after the service is taken out of `env`. The start has already opened
    // its log session when it finds nothing to write with, so it must close that session on the
    // way out.
    auto withoutService = makeModel();
    withoutService->startInPlaceUpdate();
    EXPECT_TRUE(isIdle(*withoutService));
    EXPECT_FALSE(ExportDiagnosticLogger::shared().isActive());
    EXPECT_EQ(service->calls, 0);
}

TEST_F(InPlaceModelFixture, StartPublishesProgressLogsTheTargetAndHandsOverTheBook)
{
    // The semaphore begins at zero, so the body stays blocked on its worker and the progress
    // screen can be examined without a race. Each release lets one run finish.
    QSemaphore release;
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) {
        release.acquire();
        return QString();
    };
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    loadSingleFileBook(book);
    QList<Bookmark> list = bookmarks.bookmarks();
    list[1].startOffset = 0; // follows the first chapter
    // The first chapter starts at 30 and lasts 60; the second has neither start nor duration, so
    // it is handed over with a start of 30 + 60 = 90. The start goes ahead despite the moved
    // chapters because the eligibility answer is scripted.
    list[0].startOffset = 30;
    list[0].duration = 60;
    list[1].duration = 0;
    bookmarks.setBookmarks(list);
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    // The progress state is set within the call itself, so it can be read before any event is
    // handled.
    const auto* progress = vm->state().get<ExportState::MetadataProgress>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->info, (ProgressInfo{0, QStringLiteral("Updating metadata\u2026")}));
    EXPECT_TRUE(ExportDiagnosticLogger::shared().isSilentMode());
    EXPECT_EQ(logLines(QStringLiteral("========== METADATA UPDATE STARTED ==========")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] Target: ")), QStringList{QStringLiteral("[InPlaceUpdate] Target: ") + book});
    ASSERT_TRUE(waitFor([&] { return service->calls == 1; }));
    EXPECT_EQ(service->lastChapters.value(1).startTime, 90);
    release.release();
    EXPECT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));

    // A per-file target without files: count 0, "?" for the folder, no wait.
    eligibility->answer = InPlaceEligibility::eligible(InPlaceUpdateMode::multipleFiles({}));
    ExportDiagnosticLogger::shared().startSilentSession();
    vm->startInPlaceUpdate();
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] Target: ")),
              QStringList{QStringLiteral("[InPlaceUpdate] Target: 0 files in ?")});
    // Without files there is no folder to work in, so none is recorded and there is no folder step
    // to wait for.
    EXPECT_EQ(vm->activeMetadataFolderURL(), std::nullopt);
    // A release made before the worker arrives is kept as a permit, so it does not matter which
    // side comes first.
    release.release();
    EXPECT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
}

TEST_F(InPlaceModelFixture, PerFileStartShowsProgressFirstAndRunsForTheFilesFolder)
{
    QSemaphore release;
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) {
        release.acquire();
        return QString();
    };
    // A delay of 10 ms opens a gap between the progress screen and the run. The checks right after
    // the start, and the cancels and repeats further down, fall into that gap.
    env.folderAccessDelayMs = 10;
    const QString folder = folders.scratch() + QStringLiteral("/Book");
    eligibility->answer = InPlaceEligibility::eligible(InPlaceUpdateMode::multipleFiles(
        {{QUrl::fromLocalFile(folder + QStringLiteral("/01.m4a")), QStringLiteral("One"), std::nullopt},
         {QUrl::fromLocalFile(folder + QStringLiteral("/02.m4a")), QStringLiteral("Two"), std::nullopt}}));
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    EXPECT_TRUE(vm->state().is<ExportState::MetadataProgress>());
    EXPECT_EQ(service->calls, 0) << "the run waits for the folder step";
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] Target: ")),
              QStringList{QStringLiteral("[InPlaceUpdate] Target: 2 files in ") + folder});
    ASSERT_TRUE(waitFor([&] { return service->calls == 1; }));
    // The folder is recorded for the length of the run and cleared when it completes. For a
    // per-file book the completed state names this folder where a single-file book names the file.
    EXPECT_EQ(vm->activeMetadataFolderURL(), QUrl::fromLocalFile(folder));
    release.release();
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
    EXPECT_EQ(vm->state().get<ExportState::MetadataCompleted>()->sourceURL, QUrl::fromLocalFile(folder));
    EXPECT_EQ(vm->activeMetadataFolderURL(), std::nullopt);

    // Cancelled before the folder step: that start runs nothing; started twice: one run.
    vm->startInPlaceUpdate();
    // The cancel falls within the 10 ms gap. The wait of 40 ms gives the pending step time to
    // fire, and it has to notice that its update is no longer the current one.
    vm->cancelInPlaceUpdate();
    QTest::qWait(40);
    EXPECT_EQ(service->calls, 1);
    EXPECT_TRUE(isIdle(*vm));
    vm->startInPlaceUpdate();
    // Both starts fall into one gap and must give one run: the count goes from 1 to 2. The wait
    // after completion leaves time for a second run to show itself.
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return service->calls == 2; }));
    release.release();
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
    QTest::qWait(40);
    EXPECT_EQ(service->calls, 2);

    // The model gone before the folder step: nothing runs.
    vm->startInPlaceUpdate();
    // The pending folder step outlives the model here, so it must neither use the destroyed object
    // nor start the service.
    vm.reset();
    QTest::qWait(40);
    EXPECT_EQ(service->calls, 2);
}

TEST(InPlaceChapterInfos, ChaptersWithoutAStartFollowTheOneBefore)
{
    const Track three = exportSourceTrack(QStringLiteral("/b/3.m4a"), 3);
    const Track seven = exportSourceTrack(QStringLiteral("/b/7.m4a"), 7);
    Bookmark pictured = exportChapter(QStringLiteral("C"), {three}, 0, 0);
    pictured.artworkData = QByteArray("art");
    // A start offset of 0 takes the running time, which then moves on by the chapter's duration
    // or, without one, by its first track. With tracks of 7 and 3, A starts at 0, B at 7 and C at
    // 7 + 3 = 10; A's second track is not added. In the last row A has neither duration nor
    // tracks, so the running time stays 0 and B starts at 0, although A itself starts at 5.
    const struct {
        const char* what;
        QList<Bookmark> chapters;
        QList<double> starts;
    } rows[] = {
        {"empty", {}, {}},
        {"offset and duration, then neither",
         {exportChapter(QStringLiteral("A"), {}, 30, 60), exportChapter(QStringLiteral("B"), {}, 0, 0)}, {30, 90}},
        {"no duration: the first track's",
         {exportChapter(QStringLiteral("A"), {seven, three}, 0, 0), exportChapter(QStringLiteral("B"), {three}, 0, 0),
          pictured},
         {0, 7, 10}},
        {"no duration, no tracks: the time stays",
         {exportChapter(QStringLiteral("A"), {}, 5, 0), exportChapter(QStringLiteral("B"), {}, 0, 0)}, {5, 0}},
    };
    for (const auto& row : rows) {
        const QList<ChapterInfo> infos = ExportViewModel::chapterInfos(row.chapters);
        QList<double> starts;
        for (const ChapterInfo& info : infos)
            starts.append(info.startTime);
        EXPECT_EQ(starts, row.starts) << row.what;
        // The comparison of the starts has already covered the number of chapters; this loop
        // checks that titles and pictures stay with their chapter.
        for (qsizetype i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].title, row.chapters[i].title);
            EXPECT_EQ(infos[i].artworkData, row.chapters[i].artworkData);
        }
    }
}

// Outcome.

namespace inplace_model_test {

// Every line the running session hands to its live feed.
class LogCapture {
public:
    // The lines are copied here as they arrive, with the stamp cut as in logLines(), so a test can
    // read them after the update has closed its session.
    LogCapture()
    {
        ExportDiagnosticLogger::shared().setOnLine([this](const QString& line) {
            const int start = line.indexOf(QStringLiteral("] "));
            lines.append(line.startsWith(QStringLiteral("[+")) && start >= 0 ? line.mid(start + 2) : line);
        });
    }
    // The callback holds a pointer to this object. Queued lines are delivered first and the
    // callback is removed next, so no line reaches the object once it is gone.
    ~LogCapture()
    {
        QCoreApplication::processEvents();
        ExportDiagnosticLogger::shared().setOnLine({});
    }
    QStringList lines;
};

// The update service's backup of `file` as the service makes it for one file: a copy beside the others.
QString backupOf(const QString& file)
{
    // Bodies call this before they write, because the copy has to hold the bytes from before the
    // update.
    const QString backup = InPlaceBackups::createBackup(file, std::nullopt, FileOperations::standard());
    return backup;
}

} // namespace inplace_model_test

TEST_F(InPlaceModelFixture, CompletionShowsTheResultAndMakesTheWrittenStateTheBaseline)
{
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeBytes(book, "book");
    loadSingleFileBook(book);
    // The edit comes after loading, so there is something to write and the tooltip offers the
    // update before the run.
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Retitled"); });
    service->body = [](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress& progress) {
        // A report of 0.5 lies in the range that starts the creep, so completion has a smoother to
        // clear away, which is checked below.
        progress(0.5, InPlaceUpdatePhase::writingMetadata);
        return QStringLiteral("/backups/Book.bak");
    };
    LogCapture log;
    auto vm = makeModel();
    inPlace->refreshEligibility();
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("Update metadata in the original files without re-encoding"));
    // The run is called directly below, past the start that would open the log session, so the
    // test opens one itself.
    ExportDiagnosticLogger::shared().startSilentSession();
    // Started 83.47 s ago: the total is logged with one decimal.
    vm->runInPlaceUpdate(*eligibility->answer.mode, metadata.makeBookMetadata(), {}, service,
                         QDateTime::currentDateTimeUtc().addMSecs(-83470), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
    const auto* done = vm->state().get<ExportState::MetadataCompleted>();
    EXPECT_EQ(done->sourceURL, QUrl::fromLocalFile(book));
    // The duration counts from the start time handed in, plus the short time the run takes, hence
    // the tolerance.
    EXPECT_NEAR(*done->updateDuration, 83.47, 0.5);
    // The model keeps the path returned by the service, so the backup can be discarded later.
    EXPECT_EQ(vm->lastMetadataBackupURL(), QStringLiteral("/backups/Book.bak"));
    EXPECT_EQ(vm->currentMetadataUpdateId(), std::nullopt);
    EXPECT_EQ(vm->metadataProgressSmoothingTimer(), nullptr);
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(broughtToFront, 1);
    // The written titles and tags have become the new baseline. If completion did not renew the
    // snapshot and the fingerprint, the window would offer the same update again.
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("No metadata changes to update"));
    EXPECT_FALSE(vm->hasChangesSinceLoad());

    // The last lines may still be queued when the state changes, so they are delivered before the
    // capture is read. The total of 83.47 s is printed as 83.5.
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines.contains(QStringLiteral("========== METADATA UPDATE FINISHED (total: 83.5s) ==========")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("---- WRITTEN TAGS (output: Book.m4b) --------------------")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("       Title (\u00A9nam) ................ Retitled")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("       Chapters .................... 2 chapters")));
    EXPECT_FALSE(ExportDiagnosticLogger::shared().isActive()) << "the silent session ends with the update";

    // The next edit counts again.
    metadata.update([](BookMetadataFields& f) { f.narrator = QStringLiteral("Someone"); });
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("Update metadata in the original files without re-encoding"));
}

// Update Metadata rewrites the book's last build: the record handed back
// remembers the file as the update left it, so a later rebuild replaces it as
// its own. A file another program changed before the update stays a stranger.
TEST_F(InPlaceModelFixture, AnUpdateOfTheLastBuildKeepsItTheBuildsOwn)
{
    struct Case {
        const char* name;
        bool changedBefore; // another program changed the file before the update
        bool ownAfter;
    };
    const Case cases[] = {{"as built", false, true}, {"changed outside before", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
        writeBytes(book, "book as built");
        // The record is taken while the file holds the bytes of the build. In the second case the
        // file is changed after this, so it no longer matches its record when the update starts.
        BuildRecord last = builtRecordOf(book);
        last.builtRevision = 3;
        if (c.changedBefore)
            writeBytes(book, "book changed by another program");
        loadSingleFileBook(book);
        metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Retitled"); });
        service->body = [book](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) {
            writeBytes(book, "book with the new title written in place");
            return QString();
        };
        const QUuid bookID = QUuid::createUuid();
        std::optional<std::pair<QUuid, BuildRecord>> remembered;
        // The current book is at revision 4 while its last build was made from revision 3; the two
        // differ so that the check at the end can tell which one is kept.
        env.build.currentBook = [bookID]() -> std::optional<ActiveBookCoordinator::BuildStartToken> {
            return ActiveBookCoordinator::BuildStartToken{bookID, 4};
        };
        env.build.currentLastBuild = [last]() -> std::optional<BuildRecord> { return last; };
        env.build.rememberLastBuild = [&](const QUuid& id, const BuildRecord& record) {
            remembered = std::make_pair(id, record);
        };
        auto vm = makeModel();
        inPlace->refreshEligibility();
        vm->runInPlaceUpdate(*eligibility->answer.mode, metadata.makeBookMetadata(), {}, service,
                             QDateTime::currentDateTimeUtc(), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
        // After the write the old record matches in neither case. The cases can be told apart only
        // before the update writes, so ownership has to be settled by then.
        EXPECT_FALSE(BuildOutputOwnership::isAsBuilt(last.outputs[0]));
        if (!c.ownAfter) {
            // Nothing is handed back for a file that was changed from outside, so the old record
            // stays and the file still does not count as the build's own.
            EXPECT_FALSE(remembered.has_value());
            continue;
        }
        ASSERT_TRUE(remembered.has_value());
        EXPECT_EQ(remembered->first, bookID);
        ASSERT_EQ(remembered->second.outputs.size(), 1u);
        EXPECT_TRUE(BuildOutputOwnership::isAsBuilt(remembered->second.outputs[0]));
        // The revision stays 3 and does not become the current 4: writing tags does not bring the
        // audio up to the edited book.
        EXPECT_EQ(remembered->second.builtRevision, 3);
        EXPECT_EQ(remembered->second.outputs[0].url, QUrl::fromLocalFile(book));
    }
}

TEST_F(InPlaceModelFixture, FailureOfTheCurrentUpdateShowsTheMessageAndTheSessionLog)
{
    loadSingleFileBook(folders.scratch() + QStringLiteral("/Book.m4b"));
    const QString home = QDir::homePath();
    // Messages replace the last part of the home folder's path with "~user": a home of /home/abc
    // gives /home/~user/Books/Book.m4b.
    const QString hidden = QFileInfo(home).path() + QStringLiteral("/~user/Books/Book.m4b");
    // The exception is thrown on the worker; the model has to carry it over and turn it into the
    // error state on the test's thread.
    service->body = [home](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) -> QString {
        throw ExportError::validationFailed(QStringLiteral("Could not write ") + home + QStringLiteral("/Books/Book.m4b"));
    };
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::Error>(); }));
    const QString message = QStringLiteral("Could not write ") + hidden;
    ASSERT_TRUE(vm->errorMessage().has_value());
    // The text is the message, an empty line and then the log of the session, so the start line
    // and the failure line can be found in it.
    EXPECT_TRUE(vm->errorMessage()->startsWith(message + QStringLiteral("\n\n"))) << vm->errorMessage()->toStdString();
    EXPECT_TRUE(vm->errorMessage()->contains(QStringLiteral("========== METADATA UPDATE STARTED ==========")));
    EXPECT_TRUE(vm->errorMessage()->contains(QStringLiteral("[InPlaceUpdate] FAILED: ") + message));
    // The log is part of the text, so this covers the log lines too: the real home path must not
    // be left in any of them.
    EXPECT_FALSE(vm->errorMessage()->contains(home + QLatin1Char('/')));
    EXPECT_EQ(vm->recoveredCopyURL(), std::nullopt);
    // A failure brings the window forward like a success does, but without the completion sound.
    EXPECT_EQ(broughtToFront, 1);
    EXPECT_EQ(sounds, 0);
    EXPECT_FALSE(ExportDiagnosticLogger::shared().isActive());

    // A write cut off halfway names the rescued copy, home folder and all.
    const QString rescued = home + QStringLiteral("/Rescued/Book.m4b");
    service->body = [rescued](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) -> QString {
        throw SafeFileReplace::WriteInterruptedError(QStringLiteral("Book.m4b"), rescued);
    };
    vm->startInPlaceUpdate();
    // The start replaces the old error with the progress state at once, so this wait cannot be
    // satisfied by the error of the first update.
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::Error>(); }));
    EXPECT_TRUE(vm->errorMessage()->startsWith(
        SafeFileReplace::WriteInterruptedError(QStringLiteral("Book.m4b"), rescued).errorDescription()));
    // The path of the rescued copy is taken from the exception itself, while the ordinary failure
    // above leaves this value empty.
    EXPECT_EQ(vm->recoveredCopyURL(), QUrl::fromLocalFile(rescued));
}

// An update cancelled after it wrote puts the book's bytes back: that too is
// the application's own writing, and the last build stays its own.
TEST_F(InPlaceModelFixture, AnUpdatePutBackAfterACancelKeepsTheLastBuildItsOwn)
{
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeBytes(book, "original as built");
    const BuildRecord last = builtRecordOf(book);
    loadSingleFileBook(book);
    std::optional<BuildRecord> remembered;
    env.build.currentBook = []() -> std::optional<ActiveBookCoordinator::BuildStartToken> {
        return ActiveBookCoordinator::BuildStartToken{QUuid::createUuid(), 1};
    };
    env.build.currentLastBuild = [last]() -> std::optional<BuildRecord> { return last; };
    env.build.rememberLastBuild = [&](const QUuid&, const BuildRecord& record) { remembered = record; };
    QSemaphore release;
    // The body copies the file, writes it and then waits, so the cancel arrives when the new bytes
    // are on disk but the model has not yet been told.
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) {
        const QString backup = backupOf(book);
        writeBytes(book, "updated in place");
        release.acquire();
        return backup;
    };
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return readBytes(book) == "updated in place"; }));
    vm->cancelInPlaceUpdate();
    release.release();
    // The counter has to be back at zero as well, so that the file is compared after the put-back
    // has ended and not in the middle of it.
    ASSERT_TRUE(waitFor([&] { return remembered.has_value() && InPlaceWriteCounter::value() == 0; }));
    EXPECT_EQ(readBytes(book), QByteArray("original as built"));
    ASSERT_EQ(remembered->outputs.size(), 1u);
    // The record handed back describes the file as the put-back left it, so a later rebuild still
    // recognises its own output.
    EXPECT_TRUE(BuildOutputOwnership::isAsBuilt(remembered->outputs[0]));
}

TEST_F(InPlaceModelFixture, CompletionAfterCancelIsRolledBackAndTheWindowStaysIdle)
{
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeBytes(book, "original");
    loadSingleFileBook(book);
    QSemaphore release;
    std::atomic<bool> sawCancel{false};
    // The body stops between its write and its report. After the release it notes whether the
    // token shows the cancel, sends a late progress report and returns its backup.
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken& token, const InPlaceProgress& progress) {
        const QString backup = backupOf(book);
        writeBytes(book, "updated");
        release.acquire();
        sawCancel = token.isCancelled();
        progress(0.5, InPlaceUpdatePhase::writingMetadata); // stale: changes nothing
        return backup;
    };
    // This session is opened by the test so that the cancel line can be read after the cancel has
    // returned.
    ExportDiagnosticLogger::shared().startSilentSession();
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return readBytes(book) == "updated"; }));
    vm->cancelInPlaceUpdate();
    // The window is idle and the update's id is gone as soon as the cancel returns, while the
    // worker is still held. Without a current id the late progress and completion count as stale.
    EXPECT_TRUE(isIdle(*vm));
    EXPECT_EQ(vm->currentMetadataUpdateId(), std::nullopt);
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] Cancelled by user \u2014 rolling back from backup")).size(), 1);
    release.release();
    // The put-back needs the backup path that the body returns, so it can begin only after the
    // release.
    ASSERT_TRUE(waitFor([&] { return readBytes(book) == "original" && InPlaceWriteCounter::value() == 0; }));
    EXPECT_TRUE(sawCancel);
    EXPECT_TRUE(isIdle(*vm));
    // The backup of a cancelled update serves the put-back and is not offered to the user for
    // discarding.
    EXPECT_EQ(vm->lastMetadataBackupURL(), std::nullopt);
    EXPECT_TRUE(waitFor([&] {
        return QDir(folders.support() + QStringLiteral("/Release/InPlaceBackups")).entryList(QDir::Files).isEmpty();
    })) << "the backup goes once every file is back";
    EXPECT_EQ(sounds, 0);

    // The window closed while the update ran: the finished update is put back as well.
    writeBytes(book, "original");
    auto closing = makeModel();
    closing->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return readBytes(book) == "updated"; }));
    // The model is destroyed while its worker is held, so the put-back has to work without it. The
    // semaphore still has to outlive the body, which the wait below ensures: the old bytes come
    // back only after the body has returned.
    closing.reset();
    release.release();
    EXPECT_TRUE(waitFor([&] { return readBytes(book) == "original" && InPlaceWriteCounter::value() == 0; }));
}

TEST_F(InPlaceModelFixture, LateFailureAfterCancelShowsOnlyADamagedFile)
{
    loadSingleFileBook(folders.scratch() + QStringLiteral("/Book.m4b"));
    QSemaphore release;
    // The body reads this through a reference, so it is set before each start and left alone while
    // a run is held.
    std::function<void()> fail;
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) -> QString {
        release.acquire();
        fail();
        return {};
    };
    auto vm = makeModel();

    // Cancelled cleanly: the late failure changes nothing.
    fail = [] { throw ExportError::cancelled(); };
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return service->calls == 1; }));
    vm->cancelInPlaceUpdate();
    release.release();
    // That nothing happens cannot be waited for as a condition, so the late failure gets 50 ms of
    // event handling in which to arrive.
    QTest::qWait(50);
    EXPECT_TRUE(isIdle(*vm));
    EXPECT_EQ(vm->errorMessage(), std::nullopt);

    // Cancelled, but the put-back was cut off: the error screen with the rescued copy.
    const QString rescued = folders.support() + QStringLiteral("/Release/RecoveredOriginals/Book.m4b");
    // The interruption is wrapped inside a write error, so the model has to look into the nested
    // exception to find the rescued copy.
    fail = [rescued] {
        throw InPlaceUpdateError::metadataWriteFailed(
            std::make_exception_ptr(SafeFileReplace::WriteInterruptedError(QStringLiteral("Book.m4b"), rescued)));
    };
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return service->calls == 2; }));
    vm->cancelInPlaceUpdate();
    release.release();
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::Error>(); }));
    // The text is compared whole: unlike the failure of a current update, this one carries no
    // session log after the message.
    EXPECT_EQ(vm->errorMessage(), SafeFileReplace::WriteInterruptedError(QStringLiteral("Book.m4b"), rescued).errorDescription());
    EXPECT_EQ(vm->recoveredCopyURL(), QUrl::fromLocalFile(rescued));
    // A count of 1 belongs to the damaged file; the clean cancel before it did not bring the
    // window forward.
    EXPECT_EQ(broughtToFront, 1);
}

TEST_F(InPlaceModelFixture, DiscardingTheBackupTwiceDeletesItOnce)
{
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeBytes(book, "book");
    loadSingleFileBook(book);
    QString backup;
    service->body = [&](const InPlaceUpdateMode&, const CancellationToken&, const InPlaceProgress&) {
        // The assignment keeps the path for the test and returns the same path to the model.
        return backup = backupOf(book);
    };
    auto vm = makeModel();
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return vm->state().is<ExportState::MetadataCompleted>(); }));
    ASSERT_TRUE(QFile::exists(backup));
    vm->discardMetadataBackup();
    // The path is forgotten at once, while the file is deleted a little later by a worker, so the
    // test waits for that separately.
    EXPECT_EQ(vm->lastMetadataBackupURL(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(backup); }));

    writeBytes(backup, "a later file of that name");
    vm->discardMetadataBackup();
    // Waiting for the shared pool gives a wrongly queued second deletion time to run before the
    // file is looked for.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFile::exists(backup));
}

// Putting files back from a per-file update's session folder.

namespace inplace_model_test {

// Needs no model: the put-back is a static function, given a backup path and the mode that lists
// the files. The fixture builds a session folder by hand, with chosen copies, stamps and records.
class RollbackFixture : public ::testing::Test {
protected:
    QString bookFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folders.scratch() + QStringLiteral("/Book/") + name;
        writeBytes(path, bytes);
        return path;
    }
    // A copy of `original` in the session as the update service names and records it, stamped at `moment`.
    void addCopy(const QString& original, const QDateTime& moment, const QByteArray& bytes, bool recorded = true)
    {
        // The stamp is part of the name, so two copies of one file with different moments lie side
        // by side. A copy written without a record is on disk but not known to the session.
        const QString copy = session + QLatin1Char('/') + InPlaceBackups::backupName(original, moment);
        writeBytes(copy, bytes);
        if (recorded)
            InPlaceBackups::recordCopy(session, original, copy, FileOperations::standard());
    }
    static InPlaceUpdateMode perFile(const QStringList& paths)
    {
        QList<InPlaceUpdateMode::FileUpdate> files;
        for (const QString& path : paths)
            files.append({QUrl::fromLocalFile(path), QFileInfo(path).baseName(), std::nullopt});
        return InPlaceUpdateMode::multipleFiles(files);
    }

    ScopedDataFolders folders;
    // The session is created inside the overridden folders, so `folders` has to be declared, and
    // thereby constructed, before it.
    QString session = folders.sessionFolder();
    // Fixed moments make the backup names repeatable. `later` is 3 s after `earlier`, enough to
    // give the two stamps different text.
    const QDateTime earlier = QDateTime(QDate(2026, 12, 12), QTime(8, 52, 16), Qt::UTC);
    const QDateTime later = earlier.addSecs(3);
};

} // namespace inplace_model_test

TEST_F(RollbackFixture, EachFileGetsItsNewestCopyBack)
{
    const QString one = bookFile(QStringLiteral("01.m4a"), "one updated");
    const QString two = bookFile(QStringLiteral("02.m4a"), "two updated");
    // The file has two copies and must get the later one, "one before". The second file has a
    // single copy with the earlier stamp, so the newest is chosen for each file and not for the
    // session as a whole.
    addCopy(one, earlier, "one, an older copy");
    addCopy(one, later, "one before");
    addCopy(two, earlier, "two before");
    const auto result = ExportViewModel::rollBackInPlaceUpdate(session, perFile({one, two}));
    EXPECT_EQ(readBytes(one), QByteArray("one before"));
    EXPECT_EQ(readBytes(two), QByteArray("two before"));
    EXPECT_TRUE(result.backupRemovable);
    EXPECT_FALSE(result.interruption.has_value());
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);

    // An empty list puts nothing back and leaves the backup free to go.
    EXPECT_TRUE(ExportViewModel::rollBackInPlaceUpdate(session, perFile({})).backupRemovable);

    // One file: the backup copy itself takes the file's place.
    const QString single = bookFile(QStringLiteral("Book.m4b"), "book before");
    // The copy is made while the file still holds its old bytes, and the update is imitated
    // afterwards.
    const QString copy = backupOf(single);
    writeBytes(single, "book updated");
    // For a single file the first argument is the backup file itself, where a per-file update
    // passes the session folder.
    const auto back = ExportViewModel::rollBackInPlaceUpdate(
        copy, InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(single), InPlaceSourceFormat::m4b));
    EXPECT_EQ(readBytes(single), QByteArray("book before"));
    EXPECT_TRUE(back.backupRemovable);
}

TEST_F(RollbackFixture, AFileWithoutACopyStaysUpdatedAndTheBackupStays)
{
    ExportDiagnosticLogger::shared().startSilentSession();
    const QString one = bookFile(QStringLiteral("01.m4a"), "one updated");
    const QString two = bookFile(QStringLiteral("02.m4a"), "two updated");
    const QString three = bookFile(QStringLiteral("03.m4a"), "three updated");
    addCopy(one, earlier, "one before");
    addCopy(three, earlier, "three before");
    // The file without a copy stands in the middle, so the third file shows that a gap does not
    // end the loop.
    const auto result = ExportViewModel::rollBackInPlaceUpdate(session, perFile({one, two, three}));
    EXPECT_EQ(readBytes(one), QByteArray("one before"));
    EXPECT_EQ(readBytes(two), QByteArray("two updated"));
    EXPECT_EQ(readBytes(three), QByteArray("three before"));
    // One file could not be put back, so the session may hold what is needed to repair it and must
    // not be removed.
    EXPECT_FALSE(result.backupRemovable);
    EXPECT_EQ(logLines(QStringLiteral("[InPlaceUpdate] rollback: no backup found")),
              QStringList{QStringLiteral("[InPlaceUpdate] rollback: no backup found for '02.m4a' \u2014 file left as updated")});

    // A session folder that cannot be listed: nothing is put back and the backup stays.
    const QString four = bookFile(QStringLiteral("04.m4a"), "four updated");
    // The folder does not exist, so its copies cannot be looked up. The result has to count as a
    // failure and not as an empty session that is free to go.
    const auto unlisted = ExportViewModel::rollBackInPlaceUpdate(session + QStringLiteral("/missing"), perFile({four}));
    EXPECT_FALSE(unlisted.backupRemovable);
    EXPECT_EQ(readBytes(four), QByteArray("four updated"));
    const QStringList failed = logLines(QStringLiteral("[InPlaceUpdate] CRITICAL: rollback FAILED for '04.m4a'"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].endsWith(QStringLiteral("; the session backup in ") + session
                                   + QStringLiteral("/missing is the remaining recovery path")))
        << "the line names the folder the backup is in: " << failed[0].toStdString();
}

// A real book file.

namespace inplace_model_test {

struct ProbedBook {
    QString title;
    QStringList chapters;
};

// Reads the book with ffprobe, a reader independent of the code that wrote it. If the tool fails
// or takes longer than 30 s, the output does not parse and the result is an empty title and no
// chapters, which fails the comparisons.
ProbedBook probeBook(const QString& path)
{
    QProcess probe;
    probe.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"), QStringLiteral("json"),
                 QStringLiteral("-show_format"), QStringLiteral("-show_chapters"), path});
    probe.waitForFinished(30000);
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    ProbedBook book;
    book.title = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject()
                     .value(QStringLiteral("title")).toString();
    for (const QJsonValue& chapter : root.value(QStringLiteral("chapters")).toArray())
        book.chapters.append(chapter.toObject().value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString());
    return book;
}

// An unreadable file gives the digest of no bytes, which does not match a real book, so a poll
// during a rewrite just goes on.
QByteArray digestOf(const QString& path)
{
    return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha256).toHex();
}

// The real service, held at the end of its run until the test lets it return.
class HeldUpdateService : public InPlaceUpdateService {
public:
    DefaultInPlaceUpdateService real;
    QSemaphore release;
    std::atomic<bool> written{false};
    QString updateMetadata(const InPlaceUpdateMode& mode, const BookMetadata& metadata, const QList<ChapterInfo>& chapters,
                           const CancellationToken& token, const InPlaceProgress& progress) override
    {
        // The real work is finished before the flag is set, so `written` means that the files hold
        // their new bytes and the backup is complete. If the real service throws, the flag stays
        // false and the error goes to the model.
        const QString backup = real.updateMetadata(mode, metadata, chapters, token, progress);
        written = true;
        release.acquire();
        return backup;
    }
};

} // namespace inplace_model_test

TEST_F(InPlaceModelFixture, ARealBookIsUpdatedAndALateCancelPutsItsBytesBack)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    const QString book = folders.scratch() + QStringLiteral("/Tone Book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 4));
    const Track track = exportSourceTrack(book, 4);
    bookmarks.setBookmarks({exportChapter(QStringLiteral("Part 1"), {track}, 0, 2),
                            exportChapter(QStringLiteral("Part 2"), {track}, 2, 2)});
    bookmarks.captureChapterSnapshot();
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Tone"); });
    metadata.captureOriginalFingerprint();
    // The in-place model is rebuilt without the scripted checker, so the fixture no longer decides
    // whether the book is eligible. This has to happen before makeModel(), which is given the
    // in-place model.
    inPlace = std::make_unique<InPlaceUpdateViewModel>(nullptr, &bookmarks);
    auto held = std::make_shared<HeldUpdateService>();
    env.inPlaceUpdateService = held;
    auto vm = makeModel();

    // The user's edits: a new title and new chapter names.
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("A New Title"); });
    QList<Bookmark> renamed = bookmarks.bookmarks();
    renamed[0].title = QStringLiteral("Opening");
    renamed[1].title = QStringLiteral("Closing");
    bookmarks.setBookmarks(renamed);
    inPlace->refreshEligibility();
    ASSERT_TRUE(inPlace->isEligible());
    // The permit is stored ahead of the start, so the first run passes the hold without stopping.
    held->release.release();
    vm->startInPlaceUpdate();
    // Waiting until the progress screen is left, instead of for completion, lets a failure show
    // its message at once and not after the full time limit.
    ASSERT_TRUE(waitFor([&] { return !vm->state().is<ExportState::MetadataProgress>(); }));
    ASSERT_TRUE(vm->state().is<ExportState::MetadataCompleted>()) << vm->errorMessage().value_or(QString()).toStdString();
    const ProbedBook updated = probeBook(book);
    EXPECT_EQ(updated.title, QStringLiteral("A New Title"));
    EXPECT_EQ(updated.chapters, (QStringList{QStringLiteral("Opening"), QStringLiteral("Closing")}));
    EXPECT_EQ(vm->updateMetadataTooltip(), QStringLiteral("No metadata changes to update"));
    vm->discardMetadataBackup();

    // A second update that finishes writing just after the user pressed Cancel.
    // The first one's write is counted until its worker has wound up, and its
    // backup is removed by a worker of low priority: a busy machine may leave
    // both for later, and a start meanwhile is refused (or, in the same second,
    // finds the backup's name taken).
    const QString backups = InPlaceBackups::backupsRootFolder(FileOperations::standard());
    ASSERT_TRUE(waitFor([&] {
        return InPlaceWriteCounter::value() == 0
            && QDir(backups).entryList({QStringLiteral("*.bak")}, QDir::Files).isEmpty();
    }));
    // The digest is taken after the first update, so the cancelled second one has to return to "A
    // New Title" and not to the book as generated.
    const QByteArray before = digestOf(book);
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Never Kept"); });
    // The flag is still true from the first run; left so, the wait below would pass before the
    // second run has written anything.
    held->written = false;
    vm->startInPlaceUpdate();
    ASSERT_TRUE(waitFor([&] { return held->written.load(); })) << vm->state().caseName().toStdString() << " / "
                                                                << vm->errorMessage().value_or(QString()).toStdString();
    // The bytes have to differ at this point, or the return to the old digest would prove nothing.
    EXPECT_NE(digestOf(book), before);
    vm->cancelInPlaceUpdate();
    held->release.release();
    ASSERT_TRUE(waitFor([&] { return digestOf(book) == before && InPlaceWriteCounter::value() == 0; }));
    EXPECT_TRUE(isIdle(*vm));
    EXPECT_EQ(probeBook(book).title, QStringLiteral("A New Title"));
}

TEST_F(RollbackFixture, FilesWhoseNamesReduceAlikeGetTheirOwnBytesBack)
{
    // Replaced characters and the 200-byte cut give two files one backup name;
    // only the stamps tell their copies apart.
    const QString longName(210, QLatin1Char('x'));
    // In the second row the name is cut at 200 bytes, inside the run of 210 letters, so the " A"
    // and " B" that tell the files apart are lost.
    const struct {
        const char* what;
        QString first;
        QString second;
    } rows[] = {
        {"replaced characters", QStringLiteral("Part: 1.m4a"), QStringLiteral("Part? 1.m4a")},
        {"cut at 200 bytes", longName + QStringLiteral(" A.m4a"), longName + QStringLiteral(" B.m4a")},
    };
    for (const auto& row : rows) {
        // Each row gets a session of its own, so copies from the row before cannot be taken for
        // candidates.
        session = folders.sessionFolder();
        const QString first = bookFile(row.first, "first updated");
        const QString second = bookFile(row.second, "second updated");
        // Makes sure that the two names really do reduce to one; otherwise the row would pass
        // without testing anything.
        ASSERT_EQ(InPlaceBackups::backupName(first, earlier), InPlaceBackups::backupName(second, earlier)) << row.what;
        addCopy(first, earlier, "first before");
        // The second file's copy has the later stamp. Picking the newest copy by name alone would
        // give "second before" to both files, so the records have to say which original a copy
        // belongs to.
        addCopy(second, later, "second before");
        const auto result = ExportViewModel::rollBackInPlaceUpdate(session, perFile({first, second}));
        EXPECT_EQ(readBytes(first), QByteArray("first before")) << row.what;
        EXPECT_EQ(readBytes(second), QByteArray("second before")) << row.what;
        EXPECT_TRUE(result.backupRemovable) << row.what;
    }

    // A copy lying in the session that the update did not record for a file is never put in its place.
    const QString third = bookFile(QStringLiteral("03.m4a"), "third updated");
    // The name fits the file and the stamp is valid; just the record is missing. The file counts
    // as one without a copy, so it stays updated and the backup is kept.
    addCopy(third, later, "a stray copy", false);
    const auto stray = ExportViewModel::rollBackInPlaceUpdate(session, perFile({third}));
    EXPECT_EQ(readBytes(third), QByteArray("third updated"));
    EXPECT_FALSE(stray.backupRemovable);
}

TEST_F(InPlaceModelFixture, ARealPerChapterBookIsPutBackFromItsSessionWhenCancelledAfterWriting)
{
    const QString folder = folders.scratch() + QStringLiteral("/Per Chapter");
    QDir().mkpath(folder);
    QList<Bookmark> chapters;
    QStringList files;
    for (const QString& name : {QStringLiteral("01 Opening.m4a"), QStringLiteral("02 Closing.m4a")}) {
        const QString path = folder + QLatin1Char('/') + name;
        ASSERT_TRUE(TestMedia::makeTone(path, 2));
        files.append(path);
        // The size is read before the chapter is added, so the starts are 2 x 0 = 0 and 2 x 1 = 2.
        chapters.append(exportChapter(name, {exportSourceTrack(path, 2)}, 2.0 * double(chapters.size()), 2));
    }
    bookmarks.setBookmarks(chapters);
    bookmarks.captureChapterSnapshot();
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Tone"); });
    metadata.captureOriginalFingerprint();
    // As with the single real book, the scripted checker is left out. No refresh follows the
    // renaming, because the start asks for the answer itself.
    inPlace = std::make_unique<InPlaceUpdateViewModel>(nullptr, &bookmarks);
    auto held = std::make_shared<HeldUpdateService>();
    env.inPlaceUpdateService = held;
    auto vm = makeModel();

    QList<Bookmark> renamed = bookmarks.bookmarks();
    renamed[0].title = QStringLiteral("First");
    renamed[1].title = QStringLiteral("Second");
    bookmarks.setBookmarks(renamed);
    // The digests are taken after the chapters are renamed in the store but before the start, when
    // the files are still untouched.
    const QByteArray first = digestOf(files[0]);
    const QByteArray second = digestOf(files[1]);
    vm->startInPlaceUpdate();
    // The service sets its flag only on success, so the error state ends the wait too and its
    // message can be shown.
    ASSERT_TRUE(waitFor([&] { return held->written.load() || vm->state().is<ExportState::Error>(); }));
    ASSERT_FALSE(vm->state().is<ExportState::Error>()) << vm->errorMessage().value_or(QString()).toStdString();
    EXPECT_NE(digestOf(files[0]), first);
    vm->cancelInPlaceUpdate();
    held->release.release();
    ASSERT_TRUE(waitFor([&] {
        return digestOf(files[0]) == first && digestOf(files[1]) == second && InPlaceWriteCounter::value() == 0;
    }));
    // The session folder is removed after the files are back, so this is waited for separately. It
    // may go because both files were restored.
    EXPECT_TRUE(waitFor([&] {
        return QDir(folders.support() + QStringLiteral("/Release/InPlaceBackups"))
            .entryList({QStringLiteral("session-*")}, QDir::Dirs)
            .isEmpty();
    })) << "the session goes once both files are back";
    EXPECT_TRUE(isIdle(*vm));
}

TEST(WrittenTagsReportRows, LabelsAreDottedToOneColumnAndLongTextsCut)
{
    // The label, a space and the dots fill 29 characters together: 12 + 1 + 16 here and 25 + 1 + 3
    // for the longer label below. The values therefore start in one column.
    EXPECT_EQ(BuildLogLines::tagRow(QStringLiteral("Title (\u00A9nam)"), QStringLiteral("T")),
              QStringLiteral("       Title (\u00A9nam) ................ T"));
    EXPECT_EQ(BuildLogLines::tagRow(QStringLiteral("Sort Album Artist (soaa)x"), QStringLiteral("v")),
              QStringLiteral("       Sort Album Artist (soaa)x ... v"));
    // The text "(cleared)" is 9 characters long, so this compares the end of the row.
    EXPECT_EQ(BuildLogLines::sortTagRow(QStringLiteral("S"), QString(), false).right(9), QStringLiteral("(cleared)"));
    EXPECT_TRUE(BuildLogLines::sortTagRow(QStringLiteral("S"), QStringLiteral("v"), true).endsWith(QStringLiteral(" v  [custom]")));
    EXPECT_EQ(BuildLogLines::shortValue(std::nullopt), QStringLiteral("(none)"));
    EXPECT_EQ(BuildLogLines::shortValue(QString()), QStringLiteral("(none)"));
    // A text of exactly 120 characters stays whole; one of 200 keeps its first 120 and gets an
    // ellipsis, which makes 121.
    EXPECT_EQ(BuildLogLines::shortValue(QString(120, QLatin1Char('d'))), QString(120, QLatin1Char('d')));
    EXPECT_EQ(BuildLogLines::shortValue(QString(200, QLatin1Char('d'))), QString(120, QLatin1Char('d')) + QStringLiteral("\u2026"));
}
