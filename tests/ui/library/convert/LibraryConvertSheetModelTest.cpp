/*
 * Tests the model behind the library's convert sheet: the plan of rows it builds, its texts, the
 * free-space warning and the run that hands books to the queue. The fixture supplies a store over
 * a fake backend, settings in a temporary folder, and callbacks that record requests, alerts and
 * dismissals. A test sets summaries and, where needed, an output folder, calls make to get a
 * started model, then changes options or runs enqueueAll. The callbacks read the fixture's fields
 * when called, so a test can change an answer after the model exists.
 */
#include "FakeLibraryBackend.h"
#include "ProcessBounds.h"

#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "platform/DelayClock.h"
#include "ui/library/convert/LibraryConvertSheetModel.h"

#include <QPromise>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;

namespace library_convert_sheet_model_test {

using Model = LibraryConvertSheetModel;
using Outcome = LibraryConvertQueue::EnqueueOutcome;
using Request = LibraryConvertQueue::EnqueueRequest;
using Verdict = Model::SpaceVerdict;
using LibraryConvertPreflight::Action;
using LibraryConvertPreflight::Reason;

// An answer known beforehand. The outcome is taken by value, so the coroutine owns its copy.
AsyncTask<Outcome> answer(Outcome outcome)
{
    co_return outcome;
}

// Stays pending until the test finishes the promise behind the future, which keeps a run suspended
// in the middle of a book.
AsyncTask<Outcome> answerLater(QFuture<Outcome> future, QObject* context)
{
    co_return co_await awaitFuture(future, context);
}

// Dates count back from a fixed moment, so the order is the same on each run. A larger minutesAgo
// means an older book and, in the default newest-first order, a later row. Empty formats or
// seconds stand for values the library does not know.
LibraryBookSummary book(const QString& title, std::optional<QStringList> formats, int minutesAgo,
                        std::optional<double> seconds = 3600.0)
{
    LibraryBookSummary s;
    s.id = QUuid::createUuid();
    s.title = title;
    s.sourceFormats = std::move(formats);
    s.totalDuration = seconds;
    s.createdAt = s.editedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 - minutesAgo * 60, Qt::UTC);
    return s;
}

class ConvertModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test and the settings service share this object, so a value written to prefs
        // directly is seen by models made afterwards.
        prefs = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettingsService>(prefs, dir.filePath(QStringLiteral("support")));
        backend = std::make_shared<FakeLibraryBackend>();
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        // Each path counts as mounted, so no result depends on the drives of the machine running
        // the tests.
        store->setMountedTest([](const QString&) { return true; });
    }

    // The callbacks capture the fixture, so a model must not outlive it. Only the capacity is
    // copied, and that copy still shares its value with the fixture's own field.
    Model::Services services()
    {
        Model::Services s;
        s.store = store.get();
        s.settings = settings.get();
        s.queuedBookIDs = [this] { return queued; };
        // The request is recorded before it is answered, so a book that is refused still counts in
        // requests. While gate is set the call waits on its future; otherwise the answer comes
        // from outcomes, and a book without an entry there counts as queued.
        s.enqueueBook = [this](Request request) {
            requests.append(request);
            if (gate)
                return answerLater(gate->future(), &context);
            return answer(outcomes.value(request.bookID, Outcome::queued));
        };
        s.chooseDestination = [this](QWidget*) { return chosen; };
        s.availableCapacity = capacity;
        s.showAlert = [this](std::function<LibraryFlowAlert::Texts()> texts) { alerts.append(texts()); };
        return s;
    }

    // Waits for start to end, so the plan a test sees already includes the refreshed reachability.
    // Store contents and the saved output folder therefore have to be in place before this call.
    std::unique_ptr<Model> make()
    {
        auto model = std::make_unique<Model>(services(), [this] { ++dismissals; });
        const AsyncTask<> started = model->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return started.isDone(); }, workBoundMs));
        return model;
    }

    // Joins title and detail in one string, so a single list comparison covers the order, the
    // titles and the reasons.
    QList<QString> details(const Model& model) const
    {
        QList<QString> out;
        for (const LibraryConvertPreflight::Row& row : model.plan().rows)
            out << row.title + QStringLiteral(": ") + Model::rowDetailText(row, model.target());
        return out;
    }

    // Saves the folder in the settings, from which a model made later takes its destination.
    void useFolder()
    {
        settings->saveQueueOutputFolder(QUrl::fromLocalFile(dir.path()));
    }

    QTemporaryDir dir;
    QObject context;
    std::shared_ptr<QSettings> prefs;
    std::unique_ptr<AppSettingsService> settings;
    std::shared_ptr<FakeLibraryBackend> backend;
    std::unique_ptr<LibraryStore> store;
    // Ids the model is told are in the build queue already; their books are skipped.
    QSet<QUuid> queued;
    // Answers by book id. Books left out are answered as queued.
    QHash<QUuid, Outcome> outcomes;
    // Optional so that each gated case can put a new promise here, because a finished one cannot
    // be used again.
    std::optional<QPromise<Outcome>> gatePromise;
    // Holds a copy of the future. Copies of a QFuture share one state, so finishing the promise
    // releases whoever awaits any of them.
    struct Gate {
        QFuture<Outcome> f;
        QFuture<Outcome> future() const { return f; }
    };
    // Must be set before enqueueAll, which asks for the first book before it returns.
    std::optional<Gate> gate;
    QList<Request> requests;
    std::optional<QUrl> chosen;
    // Read by the model's space checks on a pool thread, which may still run
    // when the test has ended: the value lives as long as its last reader.
    class SharedCapacity {
    public:
        // Writes into the shared value and leaves the pointer alone, so the copies already given
        // to models see the new number too.
        SharedCapacity& operator=(std::optional<std::int64_t> value)
        {
            const std::lock_guard lock(m_value->mutex);
            m_value->bytes = value;
            return *this;
        }
        // Ignores the URL: one number serves all volumes. It is empty until a test assigns it,
        // which the model takes as unknown and gives no warning.
        std::optional<std::int64_t> operator()(const QUrl&) const
        {
            const std::lock_guard lock(m_value->mutex);
            return m_value->bytes;
        }

    private:
        struct Value {
            std::mutex mutex;
            std::optional<std::int64_t> bytes;
        };
        // Copying a SharedCapacity copies this pointer, so all copies refer to one value and one
        // mutex.
        std::shared_ptr<Value> m_value = std::make_shared<Value>();
    };
    SharedCapacity capacity;
    QList<LibraryFlowAlert::Texts> alerts;
    int dismissals = 0;
};

TEST_F(ConvertModelTest, RowsReasonsAndSummaryOverAFixtureLibrary)
{
    LibraryBookSummary harbor = book(QStringLiteral("Night Harbor"), QStringList {"mp3"}, 1);
    LibraryBookSummary tides = book(QStringLiteral("The Tides"), QStringList {"m4b"}, 2);
    LibraryBookSummary lost = book(QStringLiteral("Lost Letters"), QStringList {"mp3"}, 3);
    LibraryBookSummary waiting = book(QStringLiteral("Waiting Room"), QStringList {"m4a"}, 4);
    LibraryBookSummary broken = book(QStringLiteral("Broken"), std::nullopt, 5);
    broken.needsAttention = true;
    // Stored in reverse, so the expected order below can only come from the model's own sorting.
    store->setSummaries({broken, waiting, lost, tides, harbor});
    backend->probes[lost.id] = {SourceReachability::Probe {QUrl::fromLocalFile(QStringLiteral("/gone/a.mp3")), false,
                                                            std::nullopt}};
    queued = {waiting.id};

    auto model = make();
    EXPECT_EQ(details(*model), (QList<QString> {"Night Harbor: MP3 → M4B", "The Tides: Already M4B",
                                                "Lost Letters: Files unavailable",
                                                "Waiting Room: Already in the queue", "Broken: Needs attention"}))
        << "the refreshed reachability makes the missing book unavailable";
    // Night Harbor is the one build. The Tides, Lost Letters and Waiting Room are the three skips,
    // and Broken is counted apart from them. The size covers the build alone: 44,064,000 bytes,
    // shown as 44 MB.
    EXPECT_EQ(model->summaryText(), QStringLiteral("1 will build · 3 skipped · 1 needs attention · ~44 MB"));
    EXPECT_FALSE(model->isPrimaryEnabled()) << "no destination yet";
    EXPECT_EQ(model->destinationText(), QStringLiteral("Choose a folder…"));

    // Set after the model was made; the callback reads it when the folder is asked for.
    chosen = QUrl::fromLocalFile(dir.path());
    model->chooseDestination(nullptr);
    EXPECT_TRUE(model->isPrimaryEnabled());
    EXPECT_EQ(settings->resolveQueueOutputFolder(), chosen) << "the choice is kept as the queue folder";
    EXPECT_EQ(model->primaryTitle(), QStringLiteral("Add 1 to Queue"));

    model->setCopyBooksAlreadyInTarget(true);
    EXPECT_EQ(details(*model)[1], QStringLiteral("The Tides: Copy"));
    EXPECT_EQ(model->copyCheckboxTitle(), QStringLiteral("Also copy books already in M4B"));
    // Copies count as builds here: Night Harbor is converted and The Tides copied, which makes 2.
    EXPECT_EQ(model->plan().willBuild, 2);

    // Without any duration known the size reads "at least".
    LibraryBookSummary unknown = book(QStringLiteral("Unknown Length"), QStringList {"mp3"}, 0, std::nullopt);
    store->setSummaries({harbor, unknown});
    model->replan();
    EXPECT_EQ(model->summaryText(), QStringLiteral("2 will build · at least ~44 MB"));
    // An unticked book moves to the skipped count and out of the size. With the only unknown
    // duration gone, the estimate loses its "at least".
    model->setIncluded(unknown.id, false);
    EXPECT_EQ(model->summaryText(), QStringLiteral("1 will build · 1 skipped · ~44 MB"));
}

TEST_F(ConvertModelTest, UntickedBooksStayUntickedAndPresetsDriveEstimates)
{
    LibraryBookSummary a = book(QStringLiteral("A"), QStringList {"mp3"}, 1);
    LibraryBookSummary b = book(QStringLiteral("B"), QStringList {"m4b"}, 2);
    store->setSummaries({a, b});
    auto model = make();
    ASSERT_EQ(model->plan().rows.size(), 2);
    // One hour at 96 kbit/s is 96,000 / 8 * 3600 = 43,200,000 bytes, and 2% on top makes
    // 44,064,000.
    EXPECT_EQ(model->plan().rows[0].estimatedBytes, 44'064'000) << "Balanced's 96 kbit/s";
    model->setIncluded(a.id, false);
    // Swaps the roles of the two books: A is already MP3 and is skipped, while B, an M4B, now has
    // to be built.
    model->setTarget(OutputFormat::mp3);
    EXPECT_FALSE(model->plan().rows[0].isIncluded) << "unticked across the re-plan";
    EXPECT_EQ(model->plan().rows[0].action, Action::skip(Reason::alreadyInTargetFormat));
    EXPECT_TRUE(model->plan().rows[1].isIncluded) << "a book that becomes actionable starts ticked";

    // Skipped meanwhile, the book starts ticked when it becomes actionable again.
    model->setTarget(OutputFormat::m4b);
    EXPECT_TRUE(model->plan().rows[0].isIncluded);

    EXPECT_TRUE(model->isCopyCheckboxEnabled());
    model->setApplyPresetToAll(true);
    EXPECT_FALSE(model->isCopyCheckboxEnabled());
    model->setPreset(ExportSettings::Preset::spaceSaver);
    // Two thirds of the estimate above, which fits 64 kbit/s: 28,800,000 bytes plus 2%.
    EXPECT_EQ(model->plan().rows[0].estimatedBytes, 29'376'000);
    model->setApplyPresetToAll(false);
    // The chosen preset counts only while it applies to all books; switching that off brings back
    // the estimate from before.
    EXPECT_EQ(model->plan().rows[0].estimatedBytes, 44'064'000);
}

TEST_F(ConvertModelTest, RowsFollowTheStoredSortOrder)
{
    LibraryBookSummary zebra = book(QStringLiteral("Zebra"), QStringList {"mp3"}, 1);
    LibraryBookSummary apple = book(QStringLiteral("Apple"), QStringList {"mp3"}, 2);
    store->setSummaries({apple, zebra});
    const auto titles = [](const Model& m) {
        QStringList out;
        for (const auto& row : m.plan().rows)
            out << row.title;
        return out;
    };
    // The case without a stored value has to come first, because prefs keeps what a pass writes
    // for the passes after it. An unknown order falls back to newest first, so Zebra, one minute
    // old, precedes Apple, two minutes old.
    for (const auto& [stored, expected] : std::vector<std::pair<QVariant, QStringList>> {
             {QVariant(), {"Zebra", "Apple"}},
             {QStringLiteral("title"), {"Apple", "Zebra"}},
             {QStringLiteral("no such order"), {"Zebra", "Apple"}}}) {
        if (stored.isValid())
            prefs->setValue(QStringLiteral("library.sortOrder"), stored);
        // Makes a new model in each pass, so that the order stored just before is the one it
        // reads.
        EXPECT_EQ(titles(*make()), expected) << stored.toString().toStdString();
    }
}

TEST(ConvertSheetTexts, SizesAndSpaceVerdicts)
{
    // Units are decimal and the switch to GB happens at exactly 1,000,000,000 bytes. One byte less
    // is still shown in MB and rounds up to 1000.
    EXPECT_EQ(Model::sizeText(999'999'999), QStringLiteral("1000 MB"));
    EXPECT_EQ(Model::sizeText(1'000'000'000), QStringLiteral("1.0 GB"));
    EXPECT_EQ(Model::sizeText(44'064'000), QStringLiteral("44 MB"));
    EXPECT_EQ(Model::sizeText(0), QStringLiteral("0 MB"));

    struct Case {
        std::optional<std::int64_t> capacity;
        std::int64_t needed;
        Verdict verdict;
        std::optional<QString> warning;
    };
    // With 1.5 GB needed, 1.0 GB is too little, 3.0 GB, exactly double, is still tight, and 3.5 GB
    // fits. An unknown capacity or a need of 0 gives no verdict and so no warning.
    const std::vector<Case> cases = {
        {3'000'000'000, 1'500'000'000, Verdict::tight,
         QStringLiteral("Only 3.0 GB free on that drive — this will fit, but barely.")},
        {1'000'000'000, 1'500'000'000, Verdict::insufficient,
         QStringLiteral("Not enough room: 1.0 GB free. Some books will fail partway.")},
        {3'500'000'000, 1'500'000'000, Verdict::fits, std::nullopt},
        {std::nullopt, 1'500'000'000, Verdict::unknown, std::nullopt},
        {3'000'000'000, 0, Verdict::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Model::spaceVerdict(c.capacity, c.needed), c.verdict);
        EXPECT_EQ(Model::spaceWarning(Model::spaceVerdict(c.capacity, c.needed), c.capacity), c.warning);
    }
}

TEST_F(ConvertModelTest, TheSpaceWarningFollowsTheDestinationVolume)
{
    // 34 hours at 44,064,000 bytes each come to 1,498,176,000 bytes. The 2.0 GB set below lies
    // between that and its double, so the verdict is tight.
    LibraryBookSummary a = book(QStringLiteral("A"), QStringList {"mp3"}, 1, 3600.0 * 34);
    store->setSummaries({a});
    useFolder();
    capacity = 2'000'000'000;
    auto model = make();
    // The capacity is read on a pool thread, so the warning appears some time after the model has
    // started.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->spaceWarningText().has_value(); }, workBoundMs));
    EXPECT_EQ(model->spaceWarningText(), QStringLiteral("Only 2.0 GB free on that drive — this will fit, but barely."));
    capacity = 10'000'000'000;
    // Sets the same folder again to have the space checked against the new number.
    model->setDestination(QUrl::fromLocalFile(dir.path()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->spaceWarningText().has_value(); }, workBoundMs));
    // Far too little for the book, so a check that still ran would show a warning and fail the
    // test.
    capacity = 1'000;
    model->setDestination(std::nullopt);
    // There is no event to wait for when nothing should happen, so a late result gets a short
    // fixed time to appear.
    QTest::qWait(20);
    EXPECT_FALSE(model->spaceWarningText().has_value()) << "no destination, no warning";
}

TEST_F(ConvertModelTest, EnqueueRunTable)
{
    std::vector<LibraryBookSummary> books;
    // Book i is i minutes old, so it lands in row i of the plan, and the table can name books by
    // row index.
    for (int i = 0; i < 5; ++i)
        books.push_back(book(QStringLiteral("Book %1").arg(i), QStringList {"mp3"}, i));
    store->setSummaries(books);
    useFolder();

    // The answers are keyed by row index, requests is the number of books handed over, and an
    // empty alert means the run ends silently. Failed and queueUnavailable let the run go on
    // through all 5 books, while cancelled ends it: with that answer for row 1, 2 books are asked
    // for and 1 is queued.
    struct Case {
        const char* name;
        std::function<void(Model&)> before;
        QHash<int, Outcome> answers;
        int requests;
        std::optional<QString> alert;
    };
    const std::vector<Case> cases = {
        {"all taken", {}, {}, 5, std::nullopt},
        {"one unreadable", {}, {{2, Outcome::failed}}, 5,
         QStringLiteral("Queued 4 of 5 books. 1 could not be read.")},
        {"the queue unavailable is told as that", {}, {{1, Outcome::queueUnavailable}, {3, Outcome::queueUnavailable}},
         5, QStringLiteral("Queued 3 of 5 books. 2 could not be queued: the build queue is not available.")},
        {"already queued counts as queued", {}, {{0, Outcome::alreadyQueued}}, 5, std::nullopt},
        {"no destination stops the run", {}, {{1, Outcome::cancelled}}, 2, QStringLiteral("Queued 1 of 5 books.")},
        {"cancel while the first book is handed over", [](Model& m) { m.cancel(); }, {}, 1,
         QStringLiteral("Queued 1 of 5 books.")},
    };
    for (const Case& c : cases) {
        // The fixture lives through the whole table, so its records are cleared for each case.
        requests.clear();
        alerts.clear();
        dismissals = 0;
        auto model = make();
        outcomes.clear();
        // The ids are random, so row indexes are turned into ids once the model has its plan.
        for (auto it = c.answers.cbegin(); it != c.answers.cend(); ++it)
            outcomes.insert(model->plan().rows[it.key()].id, it.value());
        QList<QUuid> order;
        for (const auto& row : model->plan().rows)
            order << row.id;
        // Cancel closes the sheet at once; the run then still ends and reports.
        if (c.before) {
            gatePromise.emplace();
            gatePromise->start();
            // In place before the run starts, so the first book is held open and cancel arrives
            // while its answer is outstanding.
            gate = Gate {gatePromise->future()};
            const AsyncTask<> run = model->enqueueAll();
            c.before(*model);
            EXPECT_EQ(dismissals, 1) << c.name;
            // The book already handed over is still answered and counted, which gives "Queued 1 of
            // 5"; no second book is asked for.
            gatePromise->addResult(Outcome::queued);
            gatePromise->finish();
            EXPECT_TRUE(QTest::qWaitFor([&] { return run.isDone(); }, workBoundMs)) << c.name;
            // Back to immediate answers, or a later case would get this finished future's outcome
            // for all its books.
            gate.reset();
        } else {
            const AsyncTask<> run = model->enqueueAll();
            EXPECT_TRUE(QTest::qWaitFor([&] { return run.isDone(); }, workBoundMs)) << c.name;
        }
        EXPECT_EQ(requests.size(), c.requests) << c.name;
        for (qsizetype i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].bookID, order[i]) << c.name << ": plan order";
        // A cancelled run dismisses twice, once from cancel and once when the run ends. Other runs
        // dismiss only at their end.
        EXPECT_EQ(dismissals, c.before ? 2 : 1) << c.name;
        EXPECT_FALSE(model->isEnqueueing()) << c.name;
        if (c.alert) {
            // Stops the test here if there is no alert, since the next lines index the list.
            ASSERT_EQ(alerts.size(), 1) << c.name;
            EXPECT_EQ(alerts[0].message, QStringLiteral("Convert Library")) << c.name;
            EXPECT_EQ(alerts[0].informative, *c.alert) << c.name;
        } else {
            EXPECT_TRUE(alerts.isEmpty()) << c.name;
        }
    }
}

TEST_F(ConvertModelTest, CancelBeforeTheFirstBookQueuesNothing)
{
    std::vector<LibraryBookSummary> books;
    for (int i = 0; i < 5; ++i)
        books.push_back(book(QStringLiteral("Book %1").arg(i), QStringList {"mp3"}, i));
    store->setSummaries(books);
    useFolder();
    auto model = make();
    // The sheet's Cancel lands before the run hands over its first book.
    model->cancel();
    EXPECT_EQ(dismissals, 1);
    // The earlier cancel is remembered: the run asks for no book but still ends in the normal way,
    // with a dismissal and a report.
    const AsyncTask<> run = model->enqueueAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.isDone(); }, workBoundMs));
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_EQ(dismissals, 2) << "the run's end closes the sheet again";
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].informative, QStringLiteral("Queued 0 of 5 books."));
}

TEST_F(ConvertModelTest, PresetOrEachBooksSettingsInTheJobsMade)
{
    LibraryBookSummary copyRow = book(QStringLiteral("Already"), QStringList {"m4a"}, 1);
    LibraryBookSummary buildRow = book(QStringLiteral("Build"), QStringList {"flac"}, 2);
    store->setSummaries({copyRow, buildRow});
    useFolder();
    const QUrl folder = QUrl::fromLocalFile(dir.path());

    // With each book's own settings, the request carries no settings and gives the target as
    // forcedFormat. With a preset for all, the settings include the target format and forcedFormat
    // stays empty.
    auto perBook = make();
    perBook->setTarget(OutputFormat::m4a);
    perBook->setCopyBooksAlreadyInTarget(true);
    ASSERT_EQ(perBook->plan().rows[0].action, Action::copy());
    AsyncTask<> run = perBook->enqueueAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.isDone(); }, workBoundMs));
    ASSERT_EQ(requests.size(), 2);
    for (const Request& r : requests) {
        EXPECT_EQ(r.settings, std::nullopt);
        EXPECT_EQ(r.forcedFormat, OutputFormat::m4a);
        EXPECT_EQ(r.destination, folder);
    }
    EXPECT_EQ(requests[0].bookID, copyRow.id) << "a copy row is handed over like a build row";

    requests.clear();
    auto preset = make();
    preset->setTarget(OutputFormat::mp3);
    preset->setApplyPresetToAll(true);
    preset->setPreset(ExportSettings::Preset::spaceSaver);
    // The task variable is reused only after the first run has been waited for.
    run = preset->enqueueAll();
    EXPECT_TRUE(QTest::qWaitFor([&] { return run.isDone(); }, workBoundMs));
    ASSERT_EQ(requests.size(), 2);
    ExportSettings expected = ExportSettings::forPreset(ExportSettings::Preset::spaceSaver);
    // The target chosen in the sheet goes on top of the preset, so it is set here before
    // comparing.
    expected.outputFormat = OutputFormat::mp3;
    for (const Request& r : requests) {
        EXPECT_EQ(r.settings, expected);
        EXPECT_EQ(r.forcedFormat, std::nullopt);
    }
}

TEST_F(ConvertModelTest, WithoutAnEnqueuerThePrimaryButtonDoesNothing)
{
    store->setSummaries({book(QStringLiteral("A"), QStringList {"mp3"}, 1)});
    useFolder();
    // Built by hand because make always supplies an enqueuer. Calling replan fills the plan
    // without start, so there is a book that could be queued.
    Model::Services s = services();
    s.enqueueBook = {};
    Model model(s, [this] { ++dismissals; });
    model.replan();
    const AsyncTask<> run = model.enqueueAll();
    // Checked without waiting: with no enqueuer the task is done on return, and the sheet stays
    // open, with no dismissal.
    EXPECT_TRUE(run.isDone());
    EXPECT_FALSE(model.isEnqueueing());
    EXPECT_EQ(dismissals, 0);
}

} // namespace library_convert_sheet_model_test
