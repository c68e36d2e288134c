/*
 * Runs the application against a library and build queue on disk and checks what is recorded about
 * a book: its revision, its last build, its queue job and whether it counts as edited. The fixture
 * points the data folder at a temporary one, and its helpers import books, queue them or record a
 * build without exporting. A test calls start() first; restart() then drops everything in memory
 * and reads the same folders again, which shows what was really saved. Most results arrive
 * asynchronously, so the tests wait on a condition, with a time limit, before they compare.
 */
#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "SmallVolume.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "app/QueueWiring.h"
#include "app/QuitWarning.h"
#include "book/BookmarksStore.h"
#include "book/ChapterViewModel.h"
#include "export/queue/QueueController.h"
#include "export/queue/QueueEnqueuer.h"
#include "library/LibraryBookSummary.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "library/LibraryStoreBackend.h"
#include "model/AppSettingsService.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/export/window/ExportWindow.h"
#include "ui/import/AudioOpenPanel.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/addbooks/LibraryAddBooksSheet.h"
#include "ui/library/columns/LibraryBookMenu.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Whether the library on disk (its index with the changes recorded since)
// lists a build of the book.
bool indexListsABuild(const QString& root, const QUuid& id)
{
    // Opened afresh on each call, so a wait loop sees what has reached the disk by then and not
    // what the running store holds in memory. A book missing from the index gives false, just like
    // one without a build.
    for (const LibraryBookSummary& book : LibraryPersistence::openForReading(root)->loadIndex())
        if (book.id == id)
            return book.builtAt.has_value();
    return false;
}

// Every action is passed as available and the source as reachable, so that the answer depends on
// the summary alone. It is also false if the menu has no such entry.
bool switchToBuiltEnabled(const LibraryBookSummary& summary)
{
    LibraryBookMenu::Available all;
    all.enqueue = all.revealSource = all.locate = all.revealLastExport = all.switchToBuiltFile = all.revert = true;
    for (const LibraryBookMenu::Entry& entry :
         LibraryBookMenu::entries(summary, std::nullopt, SourceReachability::Status::reachable, all))
        if (entry.item == LibraryBookMenu::Item::switchToBuilt)
            return entry.enabled;
    return false;
}

// Only a visible window counts: one that was closed but still exists gives null.
QWidget* exportWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("export.window") && w->isVisible())
            return w;
    return nullptr;
}

// The log lines written while it lives.
class LogCapture {
public:
    // The lines are shared by all instances, so a new capture starts by emptying them; two must
    // not live at the same time.
    LogCapture()
    {
        s_lines.clear();
        // The handler is a plain function pointer, so the lambda can capture nothing and has to
        // write to a static list. Messages are not passed on to the previous handler while the
        // capture lives.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            s_lines.append(message);
        });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    bool contains(const QString& text) const
    {
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString& l) { return l.contains(text); });
    }

private:
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Null as long as no visible top-level widget carries the panel's object name.
QFileDialog* openPanel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(audioOpenPanelObjectName) && w->isVisible())
            return qobject_cast<QFileDialog*>(w);
    return nullptr;
}

// Once the open panel shows: goes to `folder`, chooses `names` in its list
// as a user does (the panel's own model and selection), keeps a picture of
// the panel as `picture` and presses its Open button.
void chooseInOpenPanel(const QString& folder, const QStringList& names, const QString& picture)
{
    // The names are captured by value, because the callback runs when the panel appears, after
    // this function has returned.
    whenShown<QFileDialog>(openPanel, [folder, names, picture](QFileDialog* dialog) {
        dialog->setDirectory(folder);
        auto* model = dialog->findChild<QFileSystemModel*>();
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // Each failure here also rejects the panel, so that it does not stay open and hold up the
        // rest of the test.
        if (!model || !view) {
            ADD_FAILURE() << "the panel has no list";
            dialog->reject();
            return;
        }
        const QModelIndex parent = model->index(folder);
        // The model lists a folder in the background: rows must have arrived and none may be left
        // to fetch, or the check of the names below would look at a partial list.
        if (!QTest::qWaitFor([&] { return model->rowCount(parent) > 0 && !model->canFetchMore(parent); }, workBoundMs))
            ADD_FAILURE() << "the panel did not list the folder";
        QTest::qWait(200);
        QStringList shown;
        for (int row = 0; row < model->rowCount(parent); ++row)
            shown << model->index(row, 0, parent).data().toString();
        // Only audio files and folders are offered.
        EXPECT_FALSE(shown.contains(QStringLiteral("notes.txt"))) << shown.join(QLatin1Char(',')).toStdString();
        for (const QString& name : names) {
            const QModelIndex index = model->index(QDir(folder).filePath(name));
            EXPECT_TRUE(index.isValid()) << name.toStdString();
            // Select without Clear adds to the selection, so three names end as three selected
            // rows; with Clear only the last would remain.
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // The variable chooses where the pictures are kept; unset or empty, they go to a fixed
        // folder under the temporary path, where a later run overwrites them.
        QString keep = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
        if (keep.isEmpty())
            keep = QDir::tempPath() + QStringLiteral("/tolvane-library-records");
        QDir().mkpath(keep);
        dialog->grab().save(QDir(keep).filePath(picture + QStringLiteral(".png")), "PNG");
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* open = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!open || !open->isEnabled()) {
            ADD_FAILURE() << "Open cannot be pressed";
            dialog->reject();
            return;
        }
        QTest::mouseClick(open, Qt::LeftButton);
        // Open takes the choice and closes the panel; a panel that went into
        // a folder instead is closed here, and the test fails.
        QPointer<QFileDialog> still(dialog);
        // The pointer turns null if the dialog is deleted within the three seconds, so the late
        // callback never touches a dead object.
        QTimer::singleShot(3000, [still] {
            if (still && still->isVisible()) {
                ADD_FAILURE() << "the panel stayed open after Open";
                still->reject();
            }
        });
    });
}

} // namespace

// The application with its library and its build queue in folders of the test's own.
class LibraryRecords : public ::testing::Test {
protected:
    // A failed ASSERT_ in here keeps the test body from running, so no test goes on with a folder
    // or library root that was not set up.
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        ASSERT_TRUE(media.isValid());
        out = data.filePath(QStringLiteral("Built"));
        ASSERT_TRUE(QDir().mkpath(out));
        // The library and the queue file live in the application's data
        // folder, as in the application: this test's own.
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        m_dataHome = qgetenv("XDG_DATA_HOME");
        // Has to come before the root is asked for. QStandardPaths follows XDG_DATA_HOME only
        // outside its test mode, which is why that mode is switched off next; the check on root
        // then stops the test if the library would still lie outside the temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.filePath(QStringLiteral("data"))));
        QStandardPaths::setTestModeEnabled(false);
        root = LibraryPersistence::defaultRootURL();
        ASSERT_TRUE(root.startsWith(data.path()));
        prefs.store->setValue(QStringLiteral("library.enabled"), true);
        prefs.store->setValue(QStringLiteral("library.startWithLastBook"), true);
        // The export reads the switch from the application's own preferences,
        // as it does in the application, where the two are one.
        AppSettingsService::shared().defaults().setValue(QStringLiteral("library.enabled"), true);
    }
    // Undoes SetUp in a set order: the application is stopped while the data folder still points
    // at the test's own, and only then are the dependencies, the preference and the environment
    // put back.
    void TearDown() override
    {
        stop();
        Dependencies::replaceShared(Dependencies::makeDefault());
        AppSettingsService::shared().defaults().remove(QStringLiteral("library.enabled"));
        QStandardPaths::setTestModeEnabled(true);
        // A variable that was set to an empty value and one that was not set both read as empty
        // bytes, so the flag decides between restoring and removing it.
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // Starts on whatever the root already holds: an empty library the first time, the saved one
    // after a restart. Both waits below give the test a controller that is ready for imports.
    void start()
    {
        controller = startQuietController(prefs.store, [this](AppController& c) { c.setLibraryFolder(root); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        ASSERT_NE(controller->activeBook(), nullptr);
    }
    void stop()
    {
        // The export window is closed and the import has come to rest before the controller is
        // destroyed. Without a controller only the window is looked at, so a second call does no
        // harm.
        if (QWidget* w = exportWindow())
            w->close();
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
    }
    void restart()
    {
        // Imitates quitting and starting again. Pointers taken earlier from the controller or from
        // the shared dependencies are stale afterwards and have to be fetched anew.
        stop();
        Dependencies::replaceShared(Dependencies::makeDefault());
        start();
    }

    // A new library book: the open one is closed first, so that the files
    // become a book of their own.
    QUuid importBook(const QString& name, double seconds)
    {
        // Closing is asynchronous; the import must not start until it is done, or the tone could
        // join the book that is still open.
        if (controller->activeBook()->currentBookID()) {
            AsyncTask<> closed = controller->activeBook()->closeActiveBook();
            EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isDone(); }, 20000));
        }
        // Each name gets a folder of its own while the file is always called Chapter 1.mp3, so the
        // tests pass a different name for every book.
        const QString folder = media.filePath(name);
        QDir().mkpath(folder);
        const QString tone = QDir(folder).filePath(QStringLiteral("Chapter 1.mp3"));
        EXPECT_TRUE(TestMedia::makeTone(tone, seconds));
        Dependencies::shared().startImport({QUrl::fromLocalFile(tone)});
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == 1; }, 60000));
        EXPECT_TRUE(controller->importCoordinator()->waitForIdle(60000));
        ActiveBookCoordinator* book = controller->activeBook();
        // The open book can have an ID before the store lists it; the tests read summaries right
        // after this, so both are waited for.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return book->currentBookID() && controller->libraryStore()->summary(*book->currentBookID()); },
            20000));
        QTest::qWait(900); // the import's own changes settle and are saved
        // Without an open book the result is a null ID, which the callers check before they go on.
        return book->currentBookID().value_or(QUuid());
    }

    // Queues the book with the fixture's output folder as its destination and handles events until
    // the task has its outcome. The queue is not started here; a test does that itself.
    QueueEnqueuer::EnqueueOutcome enqueue(const QUuid& id)
    {
        const Dependencies d = Dependencies::shared();
        EXPECT_TRUE(d.queueEnqueuer && d.queueController);
        AsyncTask<QueueEnqueuer::EnqueueOutcome> task =
            d.queueEnqueuer->enqueueBook(id, std::nullopt, std::nullopt, QUrl::fromLocalFile(out));
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 20000));
        return task.result();
    }

    // Finds the first job whose origin is this library book. Empty stands for no such job as well
    // as for no queue at all, so a wait loop can call it while the queue is still loading.
    std::optional<QueueJob> jobOf(const QUuid& book) const
    {
        const Dependencies d = Dependencies::shared();
        if (!d.queueController)
            return std::nullopt;
        for (const QueueJob& job : d.queueController->jobs())
            if (job.origin.bookCase() && job.origin.bookCase()->id == book)
                return job;
        return std::nullopt;
    }

    // The open book as built at its current revision, into `name` in the output folder.
    bool recordBuilt(const QUuid& id, const QString& name)
    {
        // Stands in for a real build: a short tone becomes the output and is recorded as a
        // finished M4B. The revision is that of the open book, so `id` has to be the open book,
        // and any edit after this call makes it count as edited since the build.
        ActiveBookCoordinator* book = controller->activeBook();
        const QString output = QDir(out).filePath(name);
        if (!TestMedia::makeTone(output, 0.5))
            return false;
        AsyncTask<> recorded = book->recordBuildFinished(
            {id, book->currentRevision()}, {{QUrl::fromLocalFile(output), BuildRecord::Output::Kind::file}},
            OutputFormat::m4b);
        return QTest::qWaitFor([&] { return recorded.isDone(); }, workBoundMs);
    }

    // Returns a copy, so that a summary taken before a change can be compared after it. An unknown
    // book gives a default-made summary instead of a null pointer.
    LibraryBookSummary summaryOf(const QUuid& id) const
    {
        const LibraryBookSummary* s = controller->libraryStore()->summary(id);
        return s ? *s : LibraryBookSummary{};
    }

    // Members are destroyed from the last to the first, so the controller goes before the
    // temporary folders it works in.
    IsolatedSettings prefs;
    QTemporaryDir data;
    // The source files lie apart from `data`, which holds the library, the queue and the built
    // files.
    QTemporaryDir media;
    QString root;
    QString out;
    std::unique_ptr<AppController> controller;

private:
    bool m_hadDataHome = false;
    QByteArray m_dataHome;
};

TEST_F(LibraryRecords, AQueueBuildIsRecordedInTheLibraryAndStaysRecordedAfterARestart)
{
    start();
    const QUuid id = importBook(QStringLiteral("Queued"), 0.6);
    ASSERT_FALSE(id.isNull());
    EXPECT_FALSE(summaryOf(id).builtAt.has_value());

    ASSERT_EQ(enqueue(id), QueueEnqueuer::EnqueueOutcome::queued);
    // Made before the queue starts, so that every line of the build is caught.
    const LogCapture log;
    Dependencies::shared().queueController->start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A job that is not there yet and one that is still running both keep the wait going.
            const auto job = jobOf(id);
            return job && job->status.isFinished();
        },
        120000));
    ASSERT_EQ(jobOf(id)->status, QueueJobStatus::completed);
    // The build reads the library beside its owner without asking for its lock.
    EXPECT_FALSE(log.contains(QStringLiteral("holds the library lock")));
    // The library may learn of the build later than the job reports its end, so the summary is
    // waited for instead of read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return summaryOf(id).builtAt.has_value(); }, workBoundMs));

    // The library's owner wrote the build: the summary, the index and the record.
    const LibraryBookSummary built = summaryOf(id);
    EXPECT_EQ(built.builtRevision, built.revision);
    EXPECT_TRUE(switchToBuiltEnabled(built));
    // The index on disk can lag behind the summary in memory. The restart below reads from disk,
    // so the build must have arrived there first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return indexListsABuild(root, id); }, workBoundMs));
    ASSERT_TRUE(controller->activeBook()->currentLastBuild().has_value());
    ASSERT_EQ(controller->activeBook()->currentLastBuild()->outputs.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(controller->activeBook()->currentLastBuild()->outputs[0].url.toLocalFile()));

    restart();
    // The controller is a new one here, so this summary can only come from what was saved.
    const LibraryBookSummary again = summaryOf(id);
    ASSERT_TRUE(again.builtAt.has_value());
    EXPECT_EQ(again.builtRevision, again.revision);
    EXPECT_TRUE(switchToBuiltEnabled(again));
    // Reads the book's full record, which is stored apart from the summary: the build must have
    // survived in both, with its output file still in place.
    AsyncTask<LibraryOutcome<BookStateDTO>> read = controller->libraryStore()->readBook(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read.isDone(); }, workBoundMs));
    ASSERT_TRUE(read.result().ok());
    const BookStateDTO state = *read.result().value;
    ASSERT_TRUE(state.lastBuild.has_value());
    ASSERT_EQ(state.lastBuild->outputs.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(state.lastBuild->outputs[0].url.toLocalFile()));
}

TEST_F(LibraryRecords, LookingThroughTheExportWindowOfABuiltBookChangesNothing)
{
    start();
    const QUuid id = importBook(QStringLiteral("Looked at"), 0.5);
    ASSERT_FALSE(id.isNull());
    ActiveBookCoordinator* book = controller->activeBook();
    ASSERT_TRUE(recordBuilt(id, QStringLiteral("Looked at.m4b")));
    const std::int64_t revision = book->currentRevision();
    ASSERT_EQ(summaryOf(id).builtRevision, revision);
    ASSERT_TRUE(switchToBuiltEnabled(summaryOf(id)));
    // Kept as an optional, so that a count that is not available before must also be unavailable
    // afterwards.
    const std::optional<int> editedBefore = QueueWiring::buildAllEditedCount();

    Dependencies::shared().openExportWindow(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exportWindow() != nullptr; }, workBoundMs));
    QWidget* window = exportWindow();
    QTest::qWait(600); // the window's first look at the book
    int pickersOpened = 0;
    int cardsHovered = 0;
    // Each tab is visited twice, so that coming back to a tab after the other one is covered as
    // well as its first showing.
    for (const char* tab : {"export.tab.presets", "export.tab.custom", "export.tab.presets", "export.tab.custom"}) {
        auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(tab));
        ASSERT_NE(button, nullptr) << tab;
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::qWait(150);
        // Every picker of the tab opened and closed again without a choice.
        for (MinimalistDropdownBase* picker : window->findChildren<MinimalistDropdownBase*>()) {
            // The search also finds pickers that are hidden or disabled, which a user could not
            // open.
            if (!picker->isVisible() || !picker->isEnabled())
                continue;
            QMenu* menu = picker->menu();
            if (!menu)
                continue;
            // Scheduled before the menu is shown, because showing it may not return until it
            // closes. With the menu as the timer's context, the call is dropped if the menu is
            // deleted first.
            QTimer::singleShot(50, menu, [menu] { menu->close(); });
            picker->showMenu();
            ++pickersOpened;
        }
        // The preset cards hovered, which shows their details.
        for (QWidget* card : window->findChildren<QWidget*>(QStringLiteral("export.presets.card"))) {
            if (!card->isVisible())
                continue;
            QTest::mouseMove(card);
            QTest::qWait(60);
            ++cardsHovered;
        }
        QTest::qWait(100);
    }
    // Without these two checks the test would also pass if the loops had skipped every picker and
    // card.
    EXPECT_GT(pickersOpened, 0);
    EXPECT_GT(cardsHovered, 0);
    window->close();
    QTest::qWait(1000); // any autosave would have run

    EXPECT_EQ(book->currentRevision(), revision);
    EXPECT_EQ(summaryOf(id).revision, revision);
    EXPECT_FALSE(summaryOf(id).isEditedSinceBuild());
    EXPECT_TRUE(switchToBuiltEnabled(summaryOf(id)));
    EXPECT_EQ(QueueWiring::buildAllEditedCount(), editedBefore);
}

// A build that fails is no edit of the book. Here the destination is too
// small and the build is refused at once; on its way it fits the settings to
// the sources (a lower sample rate), which are the build's own: the book
// keeps its revision, stays built and the Edited count does not move.
TEST_F(LibraryRecords, AFailedBuildLeavesTheBookUnedited)
{
    start();
    const QUuid id = importBook(QStringLiteral("No room"), 3.0);
    ASSERT_FALSE(id.isNull());
    ActiveBookCoordinator* book = controller->activeBook();
    ExportSettings stored = ExportSettings::defaults();
    stored.outputFormat = OutputFormat::m4b;
    stored.sampleRate = SampleRateOption::hz48000; // above the source's 44.1 kHz
    stored.passthroughPolicy = PassthroughPolicy::disabled;
    // Stored before the build is recorded, as a changed setting raises the revision. The other way
    // round, the book would already count as edited before the failing build starts.
    book->storeExportSettings(stored);
    ASSERT_TRUE(recordBuilt(id, QStringLiteral("No room.m4b")));
    const std::int64_t revision = book->currentRevision();
    ASSERT_FALSE(summaryOf(id).isEditedSinceBuild());
    const std::optional<int> editedBefore = QueueWiring::buildAllEditedCount();

    const QString small = data.filePath(QStringLiteral("small"));
    SmallVolume volume(small, 8);
    volume.standIn();
    AppSettingsService::shared().saveExportSaveLocation(QUrl::fromLocalFile(small));
    // The location is in the application's shared settings, so it is cleared by a destructor,
    // which also runs when an ASSERT_ leaves the test early.
    struct ForgetLocation {
        ~ForgetLocation() { AppSettingsService::shared().clearExportSaveLocation(); }
    } forget;
    Dependencies::shared().openExportWindow(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exportWindow() != nullptr; }, workBoundMs));
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    ASSERT_TRUE(window && window->delegate() && window->delegate()->vm);
    ExportViewModel* vm = window->delegate()->vm;
    // Shows that the window took over the stored 48 kHz, so that the 44.1 kHz found after the
    // build can only come from the build's own fitting.
    ASSERT_EQ(vm->settings().sampleRate, SampleRateOption::hz48000);
    vm->startBuild();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->state().is<ExportState::Error>(); }, 120000))
        << vm->state().caseName().toStdString();
    // Only the start is compared, because the rest of the message names the destination.
    EXPECT_TRUE(vm->errorMessage().value_or(QString()).startsWith(QStringLiteral("Not enough space on ")))
        << vm->errorMessage().value_or(QString()).toStdString();
    // The build ran with the settings fitted to the source.
    EXPECT_EQ(vm->settings().sampleRate, SampleRateOption::hz44100);

    EXPECT_EQ(book->currentRevision(), revision);
    EXPECT_EQ(summaryOf(id).revision, revision);
    EXPECT_FALSE(summaryOf(id).isEditedSinceBuild());
    EXPECT_EQ(QueueWiring::buildAllEditedCount(), editedBefore);
    ASSERT_TRUE(book->currentSettings().has_value());
    // The two values now differ on purpose: the window's settings say 44.1 kHz, while the book
    // still holds the 48 kHz that was stored.
    EXPECT_EQ(book->currentSettings()->sampleRate, SampleRateOption::hz48000);
    // The refused build must not leave a file behind under the book's name either.
    EXPECT_FALSE(QFileInfo::exists(QDir(small).filePath(QStringLiteral("No room.m4b"))));
    window->close();
}

TEST_F(LibraryRecords, ASettingChangedBackToItsStoredValueIsNoEdit)
{
    start();
    const QUuid id = importBook(QStringLiteral("Changed back"), 0.5);
    ASSERT_FALSE(id.isNull());
    ActiveBookCoordinator* book = controller->activeBook();
    ExportSettings stored = ExportSettings::defaults();
    // Gives the book a known stored value to return to; the revision is read only after this, so
    // it does not matter whether this call raised it.
    book->storeExportSettings(stored);
    const std::int64_t revision = book->currentRevision();

    ExportSettings other = stored;
    // Picks a format that surely differs from the default: M4B if that is MP3, otherwise MP3.
    other.outputFormat = stored.outputFormat == OutputFormat::mp3 ? OutputFormat::m4b : OutputFormat::mp3;
    book->storeExportSettings(other);
    // With a starting revision of 5, the change gives 6 and the change back gives 5 again. A
    // revision can therefore go down, and the store has to follow in both directions.
    EXPECT_EQ(book->currentRevision(), revision + 1);
    EXPECT_EQ(summaryOf(id).revision, revision + 1);
    book->storeExportSettings(stored);
    EXPECT_EQ(book->currentRevision(), revision);
    EXPECT_EQ(summaryOf(id).revision, revision);

    // A chapter edit in between is a change of its own: going back then counts.
    book->storeExportSettings(other);
    QList<Bookmark> list = controller->bookmarks()->bookmarks();
    ASSERT_FALSE(list.isEmpty());
    list[0].title = QStringLiteral("Renamed");
    controller->bookmarks()->setBookmarks(list);
    // The settings change made it revision + 1 and the rename makes it revision + 2. The rename
    // reaches the coordinator through the bookmarks store and not by a direct call, so it is
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return book->currentRevision() == revision + 2; }, workBoundMs));
    book->storeExportSettings(stored);
    // From 5 the steps are now 6, 7 and 8: the settings are back at their old value, but returning
    // to 5 would hide the renamed chapter.
    EXPECT_EQ(book->currentRevision(), revision + 3);
}

// Build All Edited (Ctrl+Shift+B) queues every book edited since its last
// build; while an import runs, or when nothing is left to queue, it only
// beeps and queues nothing.
TEST_F(LibraryRecords, BuildAllEditedQueuesTheEditedBooksAndBeepsWhenItCannot)
{
    start();
    // A book imported and then edited: its chapter renamed.
    const auto editedBook = [&](const QString& name) {
        // Uses EXPECT_ throughout, since ASSERT_ cannot be used in a function that returns a
        // value. It ends only when the store shows a revision above the one from the import, so
        // the count below does not run ahead of the edit.
        const QUuid id = importBook(name, 0.5);
        ActiveBookCoordinator* book = controller->activeBook();
        const auto before = book->currentRevision();
        QList<Bookmark> chapters = controller->bookmarks()->bookmarks();
        EXPECT_FALSE(chapters.isEmpty());
        if (!chapters.isEmpty())
            chapters[0].title = QStringLiteral("Renamed");
        controller->bookmarks()->setBookmarks(chapters);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return controller->libraryStore()->summary(id) && summaryOf(id).revision > before; }, workBoundMs));
        return id;
    };
    const QUuid first = editedBook(QStringLiteral("Edited One"));
    // Importing the second book closes the first, so the count of two covers a closed book as well
    // as the open one.
    const QUuid second = editedBook(QStringLiteral("Edited Two"));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(QueueWiring::buildAllEditedCount(), std::optional(2));
    QAction* item = controller->mainWindow()->menus()->action(QStringLiteral("library.command.buildAllEdited"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    int beeps = 0;
    // The recorder and the presenter hold references to local variables and are removed at the
    // end. From here on the test uses only EXPECT_, so that a failed check does not skip that
    // cleanup.
    AppAlerts::setBeepRecorder([&] { ++beeps; });
    QStringList summaries;
    AppAlerts::setPresenter([&](const QString&, const QString& text) { summaries << text; });
    AppSettingsService::shared().saveQueueOutputFolder(QUrl::fromLocalFile(out));
    const auto run = [] {
        AsyncTask<> task = QueueWiring::buildAllEdited();
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
    };

    // Keeps the real function and puts in one that claims an import is running. It is put back
    // right after the first run, so that the next run meets the normal state.
    const std::function<bool()> importing = Dependencies::shared().isImporting;
    Dependencies::update([](Dependencies& d) { d.isImporting = [] { return true; }; });
    run();
    Dependencies::update([&](Dependencies& d) { d.isImporting = importing; });
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(jobOf(first));
    EXPECT_FALSE(jobOf(second));

    // The same command without an import: the beep count stays at 1 and both books get a job.
    run();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(jobOf(first));
    EXPECT_TRUE(jobOf(second));
    EXPECT_TRUE(summaries.isEmpty()) << "every book queued: nothing to tell";
    // Falls from 2 to 0 right after the run, without waiting for a build to finish: queued books
    // no longer count.
    EXPECT_EQ(QueueWiring::buildAllEditedCount(), std::optional(0));

    // With nothing left to queue, this run takes the beeping path again, and the count goes from 1
    // to 2.
    run();
    EXPECT_EQ(beeps, 2);
    AppAlerts::setBeepRecorder({});
    AppAlerts::setPresenter({});
    AppSettingsService::shared().defaults().remove(SettingsKey(SettingsKey::queueOutputFolderBookmark).rawValue());
}

TEST_F(LibraryRecords, QuitAnywayDuringARunLeavesTheRunningJobInterruptedAndTheOthersPending)
{
    start();
    // Five minutes of audio, so that this build is still running when the quit is asked for; the
    // second book only has to wait in the queue.
    const QUuid first = importBook(QStringLiteral("Long"), 300.0);
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(enqueue(first), QueueEnqueuer::EnqueueOutcome::queued);
    const QUuid second = importBook(QStringLiteral("Waiting"), 0.5);
    ASSERT_FALSE(second.isNull());
    ASSERT_EQ(enqueue(second), QueueEnqueuer::EnqueueOutcome::queued);

    // The first book builds with a re-encode, so that it runs for a while.
    Dependencies::shared().queueController->start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto job = jobOf(first);
            return job && job->status == QueueJobStatus::running;
        },
        60000));
    QTest::qWait(100);

    // Answers yes only to the warning about a queue run; a warning of any other mode gets a no.
    controller->setQuitPrompt([](const QuitWarning& warning) { return warning.mode == QuitWarning::Mode::queueRun; });
    controller->setRollbackTimeLimitMs(30000);
    // Made before the quit is requested, so that a signal sent during the call is counted too.
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    ASSERT_TRUE(controller->requestQuit());
    ASSERT_TRUE(QTest::qWaitFor([&] { return terminating.count() == 1; }, 40000));
    restart();

    // Fetched after the restart, which replaced the shared dependencies; a pointer from before
    // would show the old queue and not the one read from disk.
    const auto controllerNow = Dependencies::shared().queueController;
    ASSERT_NE(controllerNow, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobOf(first).has_value() && jobOf(second).has_value(); }, workBoundMs));
    // The running job must come back as interrupted, neither lost nor completed, while the job
    // that never started keeps its place as pending.
    EXPECT_EQ(jobOf(first)->status, QueueJobStatus::interrupted);
    EXPECT_EQ(jobOf(second)->status, QueueJobStatus::pending);
    EXPECT_TRUE(controllerNow->hasInterruptedJobs());
}

TEST_F(LibraryRecords, PlusTakesFoldersAndFilesTogetherAndTheFoldersAreReviewedAsBooks)
{
    start();
    const QString drop = media.filePath(QStringLiteral("Drop"));
    for (const QString& folder : {QStringLiteral("Night Harbor"), QStringLiteral("The Tides")}) {
        QDir().mkpath(QDir(drop).filePath(folder));
        for (int i = 1; i <= 2; ++i)
            ASSERT_TRUE(TestMedia::makeTone(QDir(drop).filePath(folder + QStringLiteral("/%1.mp3").arg(i)), 0.3));
    }
    ASSERT_TRUE(TestMedia::makeTone(QDir(drop).filePath(QStringLiteral("Loose chapter.mp3")), 0.3));
    // The file picker callback checks that this name is not offered, which proves something only
    // because the file really is in the folder.
    QFile notes(QDir(drop).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not audio");
    notes.close();

    MainWindow* window = controller->mainWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* plus = window->findChild<QAbstractButton*>(QStringLiteral("library.addBooks"));
    ASSERT_NE(plus, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plus->isEnabled(); }, workBoundMs));

    // Set up before the click, so that the answer is already waiting when the panel opens.
    chooseInOpenPanel(drop, {QStringLiteral("Night Harbor"), QStringLiteral("The Tides"), QStringLiteral("Loose chapter.mp3")},
                      QStringLiteral("library-plus-panel"));
    plus->click();

    LibraryAddBooksPresenter& presenter = LibraryAddBooksPresenter::shared();
    LibraryAddBooksSheet* sheet = nullptr;
    // The single equals sign is meant: each turn stores the search result in `sheet`, and the wait
    // ends once it is not null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = window->findChild<LibraryAddBooksSheet*>()); }, 30000));
    // The sheet can be there before its books are worked out, so the rows are read only once the
    // presenter has something pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.pending().has_value(); }, 30000));
    QStringList rows;
    // The names are read from the labels inside the list's rows, so the texts of all rows arrive
    // as one flat list.
    for (QLabel* label : sheet->list()->findChildren<QLabel*>())
        rows << label->text();
    EXPECT_TRUE(rows.join(QLatin1Char('\n')).contains(QStringLiteral("Night Harbor"))) << rows.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(rows.join(QLatin1Char('\n')).contains(QStringLiteral("The Tides"))) << rows.join(QLatin1Char('|')).toStdString();
    // The loose file is planned as before: a book of its own folder.
    EXPECT_EQ(sheet->list()->count(), 3) << rows.join(QLatin1Char('|')).toStdString();
    auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("library.add.cancel"));
    ASSERT_NE(cancel, nullptr);
    // Cancelling ends the review without adding the books. The presenter is shared and outlives
    // this test, so it has to be idle again before the test returns.
    cancel->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return presenter.isIdle(); }, workBoundMs));
}
