/*
 * Drives the books column from all its sides: summaries set on a store, texts posted on the shared
 * LibraryBus, queue snapshots, drops and key events go in, and the tests read the visible books,
 * the selection, the model's roles and the calls recorded by the fixture's actions and hooks.
 * Activation, removal and adding files are coroutines, so tests wait for their results with
 * spinUntil, while states that must hold at once are checked before events run. The bus is one
 * object for the whole process, so tests that post a search or a filter leave both cleared.
 */
#include "ColumnsFixture.h"

#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/ThumbLoader.h"
#include "ui/outline/LibraryFocusNotices.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using columns_test::spinUntil;
using columns_test::summary;

namespace {

// Owns what the column works with. The column gets plain pointers to the store, the queue feed,
// the thumbnail loader and the settings, so it must not outlive the fixture; tests keep it in a
// local variable. The hooks read switches such as importing and exclusive each time they are
// called, so a test changes the surroundings by assigning to a member.
class LibraryBooksColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings live in an ini file in this test's own temporary folder, so a stored sort
        // order reaches neither another test nor the user's settings.
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        queue = std::make_unique<LibraryQueueFeed>();
        queue->setCancelJob([this](const QUuid& id) { cancelled.push_back(id); });
        // On success the store's active book changes too, while a failure leaves it alone; that is
        // the book the column's selection goes back to. The id is recorded in both cases.
        actions.activate = [this](QUuid id) -> AsyncTask<bool> {
            activations.push_back(id);
            if (activationSucceeds)
                library.store->setActiveBookID(id);
            co_return activationSucceeds;
        };
        // Only records the id. The store keeps the book, so a test sees what was asked for and not
        // its effects.
        actions.remove = [this](LibraryBookSummary s) -> AsyncTask<> {
            removed.push_back(s.id);
            co_return;
        };
        actions.addFilesToBook = [this](LibraryBookSummary s, QList<QUrl> urls) -> AsyncTask<> {
            addedFiles.push_back({s.id, urls});
            co_return;
        };
        actions.addBooks = []() -> AsyncTask<> { co_return; };
        hooks.beep = [this] { ++beeps; };
        hooks.isImporting = [this] { return importing; };
        hooks.hasExclusiveOperation = [this] { return exclusive; };
        hooks.addBooksIdle = [this] { return presenterIdle; };
        // Clears the same flag that addBooksIdle reports, so once a drop has claimed the sheet the
        // next one finds it taken.
        hooks.claimAddBooks = [this] { presenterIdle = false; };
        hooks.prepareAddBooks = [this](QList<QUrl> urls) { prepared.push_back(urls); };
        hooks.rowDropInFlight = [this] { return rowDropInFlight; };
        hooks.presentRowDropRefusal = [this](LibraryRowDropRefusal why, const QString& title) {
            refusals.push_back({why, title});
        };
        // Answers the removal question without a dialog: it keeps the texts for checking and
        // returns what the test chose in confirmRemoval.
        hooks.confirmRemoval = [this](const LibraryBookMenu::RemovalTexts& texts) {
            asked.push_back(texts);
            return confirmRemoval;
        };
        hooks.showQueueWindow = [this] { ++queueWindowShown; };
    }

    // Tests that add actions or hooks of their own do so before calling this, because the column
    // is handed both here.
    std::unique_ptr<LibraryBooksColumn> makeColumn()
    {
        auto column = std::make_unique<LibraryBooksColumn>(
            LibraryBooksColumn::Services{library.store.get(), queue.get(), &thumbs, settings.get()}, actions, hooks);
        column->resize(280, 420);
        return column;
    }

    // Each call sends a whole new snapshot, so badges and jobs left out of it are gone:
    // setBadges({}) clears them all.
    void setBadges(const QHash<QUuid, LibraryBookBadge>& badges, std::vector<QueueJob> jobs = {})
    {
        LibraryQueueSnapshot snapshot;
        snapshot.bookStatus = badges;
        snapshot.jobs = std::move(jobs);
        queue->setSnapshot(snapshot);
    }

    // Callers pass files(...).get() straight into a drop, and the temporary dies at the end of
    // that statement. The column therefore has to take the URLs out before it returns, even where
    // it uses them later.
    static std::unique_ptr<QMimeData> files(const QList<QUrl>& urls)
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls(urls);
        return mime;
    }

    // Declared before settings so that it is destroyed after it: QSettings may still write its
    // file when it goes, and the folder must exist then.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    columns_test::Library library;
    std::unique_ptr<LibraryQueueFeed> queue;
    ThumbLoader thumbs;
    LibrarySidebarActions actions;
    LibraryBooksColumnHooks hooks;

    bool activationSucceeds = true;
    bool importing = false;
    bool exclusive = false;
    bool presenterIdle = true;
    bool rowDropInFlight = false;
    bool confirmRemoval = true;
    int beeps = 0;
    int queueWindowShown = 0;
    // Each id the column asked to activate, in order, the failed attempts included.
    std::vector<QUuid> activations;
    std::vector<QUuid> removed;
    std::vector<QUuid> cancelled;
    std::vector<std::pair<QUuid, QList<QUrl>>> addedFiles;
    std::vector<QList<QUrl>> prepared;
    std::vector<std::pair<LibraryRowDropRefusal, QString>> refusals;
    std::vector<LibraryBookMenu::RemovalTexts> asked;
};

// A book without a title is listed as an empty string, so the result keeps one entry per book in
// the column's order.
std::vector<QString> titles(const std::vector<LibraryBookSummary>& books)
{
    std::vector<QString> out;
    for (const auto& b : books)
        out.push_back(b.title.value_or(QString()));
    return out;
}

TEST_F(LibraryBooksColumnTest, SearchSortAndFilterFollowTheBus)
{
    const auto a = summary({.title = "Émile", .author = QStringLiteral("Jean-Jacques Rousseau"), .editedSecs = 10});
    const auto b = summary({.title = "Candide", .author = QStringLiteral("Voltaire"), .editedSecs = 30});
    const auto c = summary({.title = "Zadig", .author = QStringLiteral("VOLTAIRE"), .formats = QStringList{"mp3"}, .editedSecs = 20});
    library.store->setSummaries({a, b, c});
    auto column = makeColumn();
    auto& bus = LibraryBus::shared();

    // With no stored order the latest edit comes first: Candide at 30, Zadig at 20, Émile at 10.
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"Candide", "Zadig", "Émile"}));
    // The text is trimmed and compared without regard to case, and the author counts as well as
    // the title: both spellings of the name match.
    bus.postSearchChanged(QStringLiteral("  voltaire "));
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"Candide", "Zadig"}));
    // Accents are ignored too, so a plain e finds É.
    bus.postSearchChanged(QStringLiteral("emile"));
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"Émile"}));
    bus.postSearchChanged(QVariant(42)); // not a text: an empty search
    EXPECT_EQ(column->visibleBooks().size(), 3u);

    bus.postSortChanged(QStringLiteral("title"));
    // É sorts with E, between C and Z. By code point it would come after Z.
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"Candide", "Émile", "Zadig"}));
    EXPECT_EQ(settings->value(LibraryPreferences::sortOrderKey).toString(), "title");
    // Neither an unknown name nor a value that is not text changes the order or what is stored.
    // The search treats a wrong type differently and becomes empty.
    bus.postSortChanged(QStringLiteral("bogus"));
    bus.postSortChanged(QVariant(3));
    EXPECT_EQ(column->sortOrder(), LibrarySortOrder::title);
    EXPECT_EQ(settings->value(LibraryPreferences::sortOrderKey).toString(), "title");
    // The stored order is read back by a new column.
    EXPECT_EQ(makeColumn()->sortOrder(), LibrarySortOrder::title);

    // Only Zadig has its formats set; the two books whose formats are unknown do not match a
    // format filter.
    bus.postSourcesFilterChanged(QStringLiteral("format:mp3"));
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"Zadig"}));
    // A filter text that cannot be read leaves the filter in force as it was.
    bus.postSourcesFilterChanged(QStringLiteral("nonsense"));
    EXPECT_EQ(column->sourcesFilter(), LibrarySourcesFilter::format("mp3"));

    // A filter alone that matches nothing, then with a search text.
    bus.postSourcesFilterChanged(QStringLiteral("needsAttention"));
    EXPECT_EQ(column->listArea(), LibraryBooksColumn::ListArea::noMatch);
    // The message depends on the search: a filter alone is named as the cause, and as soon as a
    // search text is there too it reads "No Results".
    EXPECT_EQ(column->noMatchText(), "No books match this filter");
    bus.postSearchChanged(QStringLiteral("zz"));
    EXPECT_EQ(column->noMatchText(), "No Results");
    columns_test::grab(*column, "books-no-results");
    bus.postSearchChanged(QString());
    bus.postSourcesFilterChanged(QStringLiteral("all"));
    EXPECT_EQ(column->listArea(), LibraryBooksColumn::ListArea::list);
}

// The empty state goes by the whole library and not by the filtered list. With both a search and a
// filter set, an empty library must not turn into noMatch.
TEST_F(LibraryBooksColumnTest, AnEmptyLibraryShowsTheEmptyStateWhateverTheFilters)
{
    auto column = makeColumn();
    LibraryBus::shared().postSearchChanged(QStringLiteral("x"));
    LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("edited"));
    EXPECT_EQ(column->listArea(), LibraryBooksColumn::ListArea::empty);
    column->show();
    columns_test::grab(*column, "books-empty");
    LibraryBus::shared().postSearchChanged(QString());
    LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("all"));
}

TEST_F(LibraryBooksColumnTest, SelectingARowActivatesItsBook)
{
    const auto a = summary({.title = "A", .editedSecs = 2});
    const auto b = summary({.title = "B", .editedSecs = 1});
    library.store->setSummaries({a, b});
    library.store->setActiveBookID(a.id);
    auto column = makeColumn();

    // This book is open already, so choosing it again must not start an activation.
    column->selectBook(a.id);
    EXPECT_TRUE(activations.empty());

    activationSucceeds = false;
    column->selectBook(b.id);
    // Read before events run: the chosen row shows as selected while its activation is still
    // pending, so a click is answered at once even if opening the book takes time.
    EXPECT_EQ(column->pendingSelection(), std::optional(b.id));
    EXPECT_EQ(column->selection(), std::optional(b.id));
    ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
    // After the failure the column beeps once, and both the selection and the list's current row
    // go back to the book still active in the store.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(column->selection(), std::optional(a.id));
    EXPECT_EQ(column->list()->currentIndex().row(), 0);

    activationSucceeds = true;
    column->list()->setCurrentIndex(column->model()->index(1)); // as a click would
    ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
    // Beta's id stands here twice, once for the failed try and once for the good one. The open
    // book A never got in.
    EXPECT_EQ(activations, (std::vector<QUuid>{b.id, b.id}));
    EXPECT_EQ(column->selection(), std::optional(b.id));
    EXPECT_EQ(beeps, 1);
}

TEST_F(LibraryBooksColumnTest, AddedBooksHiddenBySearchClearTheFiltersAndAreSelected)
{
    const auto a = summary({.title = "Alpha", .editedSecs = 3});
    const auto b = summary({.title = "Beta", .editedSecs = 2});
    const auto c = summary({.title = "Gamma", .editedSecs = 1});
    library.store->setSummaries({a, b, c});
    auto column = makeColumn();
    QSignalSpy resets(&LibraryBus::shared(), &LibraryBus::resetViewFilters);
    LibraryBus::shared().postSearchChanged(QStringLiteral("alpha"));
    LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("edited"));

    // The search hides both books, so the filters have to go. The target is the first id as given,
    // Gamma, although Beta stands higher in the list by its later edit.
    LibraryBus::shared().postRevealAdded(QVariant::fromValue(QList<QUuid>{c.id, b.id}));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(column->searchText().isEmpty());
    EXPECT_EQ(column->sourcesFilter(), LibrarySourcesFilter());
    ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
    EXPECT_EQ(activations, (std::vector<QUuid>{c.id}));

    // One of them visible: no reset, and the visible one is the target; a failure does not beep.
    activationSucceeds = false;
    LibraryBus::shared().postSearchChanged(QStringLiteral("beta"));
    // Alpha is given first but does not match "beta", so the choice falls on the first id that is
    // visible.
    LibraryBus::shared().postRevealAdded(QVariant::fromValue(QList<QUuid>{a.id, b.id}));
    EXPECT_EQ(resets.count(), 1);
    ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
    EXPECT_EQ(activations.back(), b.id);
    EXPECT_EQ(beeps, 0);
    // Objects of the wrong kind are ignored.
    LibraryBus::shared().postRevealAdded(QVariant(QStringLiteral("x")));
    LibraryBus::shared().postRevealAdded(QVariant::fromValue(QList<QUuid>{}));
    // Still the two from before: neither the text nor the empty list started an activation.
    EXPECT_EQ(activations.size(), 2u);
    LibraryBus::shared().postSearchChanged(QString());
}

TEST_F(LibraryBooksColumnTest, TheRemovalQuestionFollowsTheBadge)
{
    const auto book = summary({.title = "Dune"});
    auto untitled = summary({.title = ""});
    library.store->setSummaries({book, untitled});
    auto column = makeColumn();
    struct Case {
        std::optional<QueueJobStatus> status;
        QString message;
        QString confirm;
    };
    const QString plain = "Removes the book from your library. Your audio files stay on disk.";
    const std::vector<Case> cases{
        {QueueJobStatus::pending,
         "This book is waiting in the build queue. Removing it cancels the queued build. Your audio files stay on disk.",
         "Cancel Build and Remove"},
        {QueueJobStatus::running,
         "Tolvane is building this book right now. Removing it cancels the build. Your audio files stay on disk.",
         "Cancel Build and Remove"},
        {QueueJobStatus::failed, plain, "Remove"},
        {QueueJobStatus::interrupted, plain, "Remove"},
        {std::nullopt, plain, "Remove"},
    };
    // With the answer no, the book stays and the loop can ask about it again under each badge.
    confirmRemoval = false;
    // Only a pending or a running job changes the message and the button, because there removal
    // also ends a build. A failed or interrupted job has nothing left to cancel and gets the same
    // question as no job.
    for (const auto& c : cases) {
        QHash<QUuid, LibraryBookBadge> badges;
        if (c.status)
            badges.insert(book.id, LibraryBookBadge{*c.status, 0, std::nullopt});
        setBadges(badges);
        column->requestRemoval(book);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().title, QString::fromUtf8("Remove \u201CDune\u201D from Library?"));
        EXPECT_EQ(asked.back().message, c.message);
        EXPECT_EQ(asked.back().confirm, c.confirm);
    }
    column->requestRemoval(untitled);
    EXPECT_EQ(asked.back().title, QString::fromUtf8("Remove \u201CUntitled Book\u201D from Library?"));
    // Gives a removal started by mistake the chance to run before the list is checked for being
    // empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(removed.empty()); // cancelled every time

    confirmRemoval = true;
    column->requestRemoval(book);
    ASSERT_TRUE(spinUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed, (std::vector<QUuid>{book.id}));
}

TEST_F(LibraryBooksColumnTest, TheRemoveButtonTargetsTheOpenBook)
{
    const auto a = summary({.title = "A"});
    library.store->setSummaries({a});
    auto column = makeColumn();
    // With no book open the button is off, and removeActiveBook called directly returns without
    // asking, so the method does not lean on the button's state.
    EXPECT_FALSE(column->removeButton()->isEnabled());
    column->removeActiveBook();
    EXPECT_TRUE(asked.empty());

    // The button must follow the store within this call; no events run before the check.
    library.store->setActiveBookID(a.id);
    EXPECT_TRUE(column->removeButton()->isEnabled());
    EXPECT_TRUE(column->addButton()->isEnabled());
    column->removeButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !removed.empty(); }));
    EXPECT_EQ(removed.front(), a.id);

    // An open book whose record is gone: nothing happens.
    library.store->setActiveBookID(QUuid::createUuid());
    column->removeActiveBook();
    // Still the one question from the click; the random id matches no summary, so there was no
    // title to ask about.
    EXPECT_EQ(asked.size(), 1u);

    // While an import runs + and − are disabled; the slot is not.
    setBadges({}, {columns_test::bookJob(a.id, QueueJobStatus::pending)});
    importing = true;
    column->refreshImporting();
    EXPECT_FALSE(column->addButton()->isEnabled());
    EXPECT_FALSE(column->removeButton()->isEnabled());
    EXPECT_TRUE(column->queueSlot()->isEnabled());
    // The rows lose their enabled flag as well, so they take no input while the import runs.
    EXPECT_FALSE(column->model()->flags(column->model()->index(0)) & Qt::ItemIsEnabled);
}

TEST_F(LibraryBooksColumnTest, ContextMenuEnablement)
{
    using S = QueueJobStatus;
    using R = SourceReachability::Status;
    // All the flows are there, so in the table below the book's state alone decides which items
    // are enabled.
    LibraryBookMenu::Available all{true, true, true, true, true, true};
    struct Case {
        const char* name;
        columns_test::Book book;
        std::optional<S> badge;
        std::optional<R> reach;
        // addToQueue, reveal, locate, revealExport, switchToBuilt, revert, remove
        std::array<bool, 7> enabled;
    };
    // Read by column: adding to the queue needs no pending or running job, no attention flag and
    // no sources known to be missing or offline. Revealing the export needs a build. Switching to
    // the built file needs that build to be current, 2 against 2 and not 3 against 2, and no
    // pending or running job. Reverting is off for such a job and for a book that needs attention.
    // Failed and interrupted jobs block nothing.
    const std::vector<Case> cases{
        {"never built", {.title = "t"}, std::nullopt, std::nullopt, {true, true, true, false, false, true, true}},
        {"built and current", {.title = "t", .revision = 2, .builtRevision = 2, .built = true}, std::nullopt, R::reachable,
         {true, true, true, true, true, true, true}},
        {"edited since the build", {.title = "t", .revision = 3, .builtRevision = 2, .built = true}, std::nullopt, std::nullopt,
         {true, true, true, true, false, true, true}},
        {"queued", {.title = "t", .revision = 2, .builtRevision = 2, .built = true}, S::pending, std::nullopt,
         {false, true, true, true, false, false, true}},
        {"building", {.title = "t", .revision = 2, .builtRevision = 2, .built = true}, S::running, std::nullopt,
         {false, true, true, true, false, false, true}},
        {"failed", {.title = "t", .revision = 2, .builtRevision = 2, .built = true}, S::failed, std::nullopt,
         {true, true, true, true, true, true, true}},
        {"interrupted", {.title = "t", .revision = 2, .builtRevision = 2, .built = true}, S::interrupted, std::nullopt,
         {true, true, true, true, true, true, true}},
        {"missing sources", {.title = "t"}, std::nullopt, R::missing, {false, true, true, false, false, true, true}},
        {"offline", {.title = "t"}, std::nullopt, R::offline, {false, true, true, false, false, true, true}},
        {"needs attention", {.title = "t", .revision = 2, .builtRevision = 2, .built = true, .needsAttention = true},
         std::nullopt, std::nullopt, {false, true, true, true, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LibraryBookBadge> badge;
        if (c.badge)
            badge = LibraryBookBadge{*c.badge, 0, std::nullopt};
        // An absent reachability is not the same as missing: the book "never built" has none and
        // can still be queued.
        const auto entries = LibraryBookMenu::entries(summary(c.book), badge, c.reach, all);
        ASSERT_EQ(entries.size(), 7u);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(entries[i].enabled, c.enabled[i]) << entries[i].title.toStdString();
    }
    // Absent flows disable their items; dividers before "Reveal Source" and "Remove".
    const auto bare = LibraryBookMenu::entries(summary({.title = "t", .revision = 2, .builtRevision = 2, .built = true}),
                                               std::nullopt, std::nullopt, LibraryBookMenu::Available{});
    std::vector<bool> enabled, dividers;
    for (const auto& e : bare) {
        enabled.push_back(e.enabled);
        dividers.push_back(e.dividerBefore);
    }
    // The book is built and current, so its state would allow each item. What is left is removal,
    // which needs none of the optional flows.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, false, false, false, true}));
    EXPECT_EQ(dividers, (std::vector<bool>{false, true, false, false, false, false, true}));
}

TEST_F(LibraryBooksColumnTest, TheMenuCallsItsFlowsAndIsDisabledWhileImporting)
{
    const auto book = summary({.title = "Dune", .revision = 2, .builtRevision = 2, .built = true});
    library.store->setSummaries({book});
    std::vector<QString> calls;
    bool enqueueOk = false;
    hooks.enqueueBook = [&](QUuid) -> AsyncTask<bool> {
        calls.push_back("enqueue");
        co_return enqueueOk;
    };
    hooks.locateMissingFiles = [&](const LibraryBookSummary&) { calls.push_back("locate"); };
    hooks.revertToImport = [&](const LibraryBookSummary&) { calls.push_back("revert"); };
    actions.revealSource = [&](QUuid) -> AsyncTask<> {
        calls.push_back("revealSource");
        co_return;
    };
    // The column is made after the flows are set, since the items' state depends on which flows
    // were given.
    auto column = makeColumn();
    QMenu* menu = column->makeContextMenu(book, column.get());
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts,
              (QStringList {
                  "Add to Queue", "-", "Show Source in File Manager", QString::fromUtf8("Locate Missing Files\u2026"),
                  "Reveal Last Export", QString::fromUtf8("Switch to Built File\u2026"),
                  QString::fromUtf8("Revert to Import\u2026"), "-", QString::fromUtf8("Remove from Library\u2026")}));
    // No switch flow was given, so its item is disabled; no reveal-export action either.
    EXPECT_FALSE(menu->actions()[5]->isEnabled());
    // The positions count the separators: 0 is Add to Queue, 2 Show Source, 3 Locate, 5 Switch and
    // 6 Revert. An item added to the menu shifts them.
    menu->actions()[0]->trigger();
    menu->actions()[2]->trigger();
    menu->actions()[3]->trigger();
    menu->actions()[6]->trigger();
    // Only the number of calls is awaited, not their order, since two of the flows are coroutines
    // and two are plain functions.
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 4; }));
    EXPECT_EQ(beeps, 1); // the enqueue failed
    delete menu;

    importing = true;
    column->refreshImporting();
    menu = column->makeContextMenu(book, column.get());
    EXPECT_FALSE(menu->isEnabled());
    // Separators are let through, as they may count as enabled without being something to choose.
    for (QAction* action : menu->actions())
        EXPECT_FALSE(action->isEnabled() && !action->isSeparator());
    delete menu;
}

TEST_F(LibraryBooksColumnTest, FoldersDroppedOnTheColumnGoToAddBooks)
{
    auto column = makeColumn();
    const QList<QUrl> folders{QUrl::fromLocalFile("/music/One"), QUrl::fromLocalFile("/music/Two")};

    struct Refusal {
        const char* name;
        std::function<void()> set;
    };
    const std::vector<Refusal> refusals{
        {"importing", [&] { importing = true; }},
        {"row drop in flight", [&] { rowDropInFlight = true; }},
        {"exclusive operation", [&] { exclusive = true; }},
        {"presenter busy", [&] { presenterIdle = false; }},
    };
    // Everything is cleared before one condition is set, so each of the four is shown to be enough
    // for a refusal by itself.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        importing = rowDropInFlight = exclusive = false;
        presenterIdle = true;
        r.set();
        const int before = beeps;
        EXPECT_FALSE(column->acceptColumnDrop(files(folders).get()));
        EXPECT_EQ(beeps, before + 1);
    }
    importing = rowDropInFlight = exclusive = false;
    presenterIdle = true;
    // The sheet is claimed before the drop returns although it is prepared later; otherwise a
    // second drop could slip in between the two.
    EXPECT_TRUE(column->acceptColumnDrop(files(folders).get()));
    EXPECT_FALSE(presenterIdle); // claimed at once
    ASSERT_TRUE(spinUntil([&] { return !prepared.empty(); }));
    EXPECT_EQ(prepared.front(), folders);
    // A second drop while the sheet is being prepared beeps.
    EXPECT_FALSE(column->acceptColumnDrop(files(folders).get()));
}

TEST_F(LibraryBooksColumnTest, FilesDroppedOnARow)
{
    const auto free = summary({.title = "Free"});
    const auto queued = summary({.title = "Queued"});
    const auto building = summary({.title = "Building"});
    const auto attention = summary({.title = "Attention", .needsAttention = true});
    library.store->setSummaries({free, queued, building, attention});
    setBadges({{queued.id, {QueueJobStatus::pending, 0, std::nullopt}},
               {building.id, {QueueJobStatus::running, 0.3, std::nullopt}}});
    auto column = makeColumn();
    const QList<QUrl> one{QUrl::fromLocalFile("/music/extra.mp3")};

    EXPECT_FALSE(column->acceptRowDrop(building, files(one).get()));
    EXPECT_FALSE(column->acceptRowDrop(attention, files(one).get()));
    importing = true;
    EXPECT_FALSE(column->acceptRowDrop(attention, files(one).get()));
    // Both flags are set now and the answer is busy, so an exclusive operation is judged before an
    // import. The call before this one shows that an import is judged before the book's attention
    // flag.
    exclusive = true;
    EXPECT_FALSE(column->acceptRowDrop(free, files(one).get()));
    importing = exclusive = false;
    ASSERT_TRUE(spinUntil([&] { return refusals.size() == 4; }));
    std::vector<LibraryRowDropRefusal> whys;
    for (const auto& r : refusals)
        whys.push_back(r.first);
    // The busy and importing refusals are told at once; the two that need words after the drop returned.
    EXPECT_EQ(whys, (std::vector<LibraryRowDropRefusal>{LibraryRowDropRefusal::importing, LibraryRowDropRefusal::busy,
                                                        LibraryRowDropRefusal::building,
                                                        LibraryRowDropRefusal::needsAttention}));
    // Index 2 counts in the order the refusals were told, where the building book comes third
    // although its drop was the first.
    EXPECT_EQ(refusals[2].second, "Building");

    // A queued book takes files; a drop without file URLs calls nothing.
    EXPECT_TRUE(column->acceptRowDrop(queued, files(one).get()));
    auto text = std::make_unique<QMimeData>();
    text->setText("hello");
    // True means only that the row did not refuse. That the drop held nothing to add shows in
    // addFilesToBook not being called.
    EXPECT_TRUE(column->acceptRowDrop(free, text.get()));
    ASSERT_TRUE(spinUntil([&] { return !addedFiles.empty(); }));
    // One more round of events, so that a wrong call for the text drop would arrive before the
    // count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(addedFiles.size(), 1u);
    EXPECT_EQ(addedFiles.front().first, queued.id);
    EXPECT_EQ(addedFiles.front().second, one);
}

TEST_F(LibraryBooksColumnTest, DroppedItemsKeepTheirOrderAndSkipNonFiles)
{
    // The web URL falls out and the files on both sides close up in order. The last path has no
    // extension and stays, so the choice goes by the kind of URL and not by the file's name.
    auto mime = files({QUrl::fromLocalFile("/a/first.mp3"), QUrl("https://example.com/x"), QUrl::fromLocalFile("/a/third")});
    EXPECT_EQ(LibraryBooksColumn::loadDroppedFileURLs(mime.get()),
              (QList<QUrl>{QUrl::fromLocalFile("/a/first.mp3"), QUrl::fromLocalFile("/a/third")}));
    // No data at all gives an empty list, so callers need no check of their own.
    EXPECT_TRUE(LibraryBooksColumn::loadDroppedFileURLs(nullptr).isEmpty());
}

TEST_F(LibraryBooksColumnTest, TheRightArrowHandsFocusToTheChapters)
{
    library.store->setSummaries({summary({.title = "A"})});
    auto column = makeColumn();
    QSignalSpy focus(&LibraryFocusNotices::shared(), &LibraryFocusNotices::focusChapters);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // Sent straight to the list, so the test does not depend on the window system giving it the
    // keyboard focus.
    QCoreApplication::sendEvent(column->list(), &right);
    EXPECT_EQ(focus.count(), 1);

    // The check goes by a host widget's object name: a view below a widget named sidebarHostName
    // counts, one beside it does not. The test can therefore build a bare window without a column.
    QWidget window;
    auto* host = new QWidget(&window);
    host->setObjectName(LibraryBooksColumn::sidebarHostName);
    auto* inside = new QListView(host);
    auto* outside = new QListView(&window);
    window.show();
    window.activateWindow();
    inside->setFocus();
    EXPECT_TRUE(LibraryBooksColumn::containsFocus(&window));
    outside->setFocus();
    EXPECT_FALSE(LibraryBooksColumn::containsFocus(&window));
    EXPECT_FALSE(LibraryBooksColumn::containsFocus(nullptr));
}

TEST_F(LibraryBooksColumnTest, WithNoBookOpenTheFirstArrowOrReturnOpensTheFocusedRow)
{
    // Focused by Tab, the ring stands on the first row, nothing selected.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        activations.clear();
        const auto a = summary({.title = "A", .editedSecs = 2});
        const auto b = summary({.title = "B", .editedSecs = 1});
        // The books get new ids on each pass, and the active book is cleared because the pass
        // before left one open in the store.
        library.store->setSummaries({a, b});
        library.store->setActiveBookID(std::nullopt);
        auto column = makeColumn();
        const QModelIndex first = column->model()->index(0);
        const QUuid firstID = first.data(LibraryBooksModel::IdRole).toUuid();
        // NoUpdate moves the current index without selecting the row, which is the state the keys
        // are tested in: a row has the focus ring but no book is open.
        column->list()->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        ASSERT_FALSE(column->list()->selectionModel()->hasSelection());

        // Down must open row 0 itself. The list's ordinary handling would move on to row 1 and
        // skip the row the ring stands on.
        QTest::keyClick(column->list(), key);
        ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
        EXPECT_EQ(activations, std::vector<QUuid>{firstID});
        EXPECT_EQ(column->selection(), std::optional(firstID));
    }
    // With a book selected, Down goes on to the next one.
    auto column = makeColumn();
    const QUuid secondID = column->model()->index(1).data(LibraryBooksModel::IdRole).toUuid();
    QTest::keyClick(column->list(), Qt::Key_Down);
    ASSERT_TRUE(spinUntil([&] { return !column->pendingSelection(); }));
    EXPECT_EQ(column->selection(), std::optional(secondID));
}

TEST_F(LibraryBooksColumnTest, ANewBookCountAnnouncesTheContentChange)
{
    const auto a = summary({.title = "A"});
    library.store->setSummaries({a});
    auto column = makeColumn();
    // Spied on only once the column exists, so anything announced while it was made is not
    // counted.
    QSignalSpy content(&LibraryBus::shared(), &LibraryBus::columnContentChanged);
    library.store->setSummaries({a}); // same count
    EXPECT_EQ(content.count(), 0);
    // From one book to two: the announcement goes by the number of books, which the call before
    // left unchanged.
    library.store->setSummaries({a, summary({.title = "B"})});
    EXPECT_EQ(content.count(), 1);
}

} // namespace

namespace {

TEST_F(LibraryBooksColumnTest, ADragOverARowOutlinesOnlyThatRow)
{
    const auto a = summary({.title = "A", .editedSecs = 2});
    const auto b = summary({.title = "B", .editedSecs = 1});
    library.store->setSummaries({a, b});
    auto column = makeColumn();
    column->show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/music/x.mp3")});
    // The events are sent to the column and not to the list, so the centre of row 1 is mapped from
    // the list's viewport into the column's coordinates.
    const QPoint overSecond =
        column->list()->viewport()->mapTo(column.get(), column->list()->visualRect(column->model()->index(1)).center());

    // Qt sends an enter before the moves, and a drag whose enter is refused gets no moves, so
    // acceptance is checked here first.
    QDragEnterEvent enter(overSecond, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(overSecond, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column.get(), &move);
    EXPECT_EQ(column->rowDropTarget(), std::optional(b.id));
    EXPECT_TRUE(column->model()->index(1).data(LibraryBooksModel::DropTargetRole).toBool());
    EXPECT_FALSE(column->model()->index(0).data(LibraryBooksModel::DropTargetRole).toBool());
    columns_test::grab(*column, "books-row-drop-target");

    // Below the rows: the whole column is the target.
    const QPoint belowRows(20, column->list()->height() - 5);
    QDragMoveEvent moveBelow(belowRows, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column.get(), &moveBelow);
    EXPECT_FALSE(column->rowDropTarget());
    columns_test::grab(*column, "books-column-drop-target");

    // The pointer was last below the rows, where no row was the target, and no move leads back.
    // The drop has to find its row from its own position and not from the outline last shown.
    QDropEvent drop(QPointF(overSecond), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(column.get(), &drop);
    EXPECT_FALSE(column->rowDropTarget());
    ASSERT_TRUE(spinUntil([&] { return !addedFiles.empty(); }));
    EXPECT_EQ(addedFiles.front().first, b.id);
}

// An import starting or ending only turns the rows' input off and on: a list
// of thousands of books keeps its rows rather than making each one again.
TEST_F(LibraryBooksColumnTest, AnImportStartingOrEndingKeepsTheListsRows)
{
    std::vector<LibraryBookSummary> books;
    for (int i = 0; i < 1200; ++i) {
        books.push_back(summary({.title = QStringLiteral("Book %1").arg(i)}));
        books.back().hasThumb = true;
    }
    library.store->setSummaries(books);
    auto column = makeColumn();
    // Both conditions are needed: the address of the rows is taken next, and it means something
    // only once the list is complete.
    ASSERT_TRUE(spinUntil([&] { return column->model()->rowCount() == 1200 && !column->model()->isFilling(); }));
    // Rows made again come as a new list of rows; rows kept stay where they are.
    const LibraryBookRowInputs* atStart = column->model()->rows().data();
    for (const bool now : {true, false}) {
        SCOPED_TRACE(now ? "import starts" : "import ends");
        importing = now;
        column->refreshImporting();
        EXPECT_EQ(column->model()->rows().data(), atStart);
        EXPECT_EQ(column->model()->rowCount(), 1200);
        // The flag is asked of the last row, 1199, so the change must reach the end of a long list
        // and not just the rows in view.
        EXPECT_EQ(bool(column->model()->flags(column->model()->index(1199)) & Qt::ItemIsEnabled), !now);
        EXPECT_EQ(column->addButton()->isEnabled(), !now);
    }
    // A list that changed meanwhile is made again as before.
    books.pop_back();
    library.store->setSummaries(books);
    // The shorter list and the import come with no events in between, so the rows made anew must
    // come out disabled and not with the state from before.
    importing = true;
    column->refreshImporting();
    ASSERT_TRUE(spinUntil([&] { return column->model()->rowCount() == 1199 && !column->model()->isFilling(); }));
    EXPECT_FALSE(column->model()->flags(column->model()->index(0)) & Qt::ItemIsEnabled);
}

TEST_F(LibraryBooksColumnTest, RowsLoadTheirThumbnailOncePerRevision)
{
    QImage cover(8, 8, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    const QString path = dir.filePath("thumb.jpg");
    // PNG data under a .jpg name: the thumbnail must load by its content and not by its ending.
    ASSERT_TRUE(cover.save(path, "PNG"));
    actions.thumbURL = [&](const QUuid&) { return std::optional<QUrl>(QUrl::fromLocalFile(path)); };
    auto book = summary({.title = "Covered", .author = QStringLiteral("Someone"), .built = true});
    book.hasThumb = true;
    auto bare = summary({.title = "Bare"});
    library.store->setSummaries({book, bare});
    auto column = makeColumn();
    // The row is looked up by id each time, since setting new summaries may move a book.
    const auto thumbnailOf = [&](const QUuid& id) {
        return column->model()->index(column->model()->rowOf(id)).data(LibraryBooksModel::ThumbnailRole);
    };
    ASSERT_TRUE(spinUntil([&] { return thumbnailOf(book.id).isValid(); }));
    EXPECT_FALSE(thumbnailOf(bare.id).isValid());
    EXPECT_EQ(thumbs.readCount(), 1); // the book without a thumbnail reads nothing
    column->show();
    columns_test::grab(*column, "books-with-thumbnail");

    // Another title keeps the image without a read; a new revision reads again.
    book.title = QStringLiteral("Covered, renamed");
    library.store->setSummaries({book, bare});
    QCoreApplication::processEvents();
    EXPECT_EQ(thumbs.readCount(), 1);
    EXPECT_TRUE(thumbnailOf(book.id).isValid());
    // The loader keeps images by book id and revision together, so raising the revision is what
    // makes the stored image no longer count.
    book.revision += 1;
    library.store->setSummaries({book, bare});
    // Waits until the second read is counted and no longer in flight, so that the cache is asked
    // after the read is over.
    ASSERT_TRUE(spinUntil([&] { return thumbs.readCount() == 2 && !thumbs.isInFlight(book.id, book.revision); }));
    EXPECT_TRUE(thumbs.isCached(book.id, book.revision));
}

} // namespace

// A change of reachability redraws the rows whose reachability changed and
// keeps the list, unless the filter of books with missing sources lists by it.
TEST_F(LibraryBooksColumnTest, ReachabilityChangesRowsInPlaceOrTheMissingSourcesList)
{
    const auto a = summary({.title = "A", .editedSecs = 30});
    const auto b = summary({.title = "B", .editedSecs = 20});
    const auto c = summary({.title = "C", .editedSecs = 10});
    library.store->setSummaries({a, b, c});
    // Replaces the fixture's mounted test, so no volume counts as unmounted here.
    library.store->setMountedTest([](const QString&) { return true; });
    auto column = makeColumn();
    // The spies come after the column is filled, so they count only what the reachability changes
    // cause.
    QSignalSpy resets(column->model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(column->model(), &QAbstractItemModel::dataChanged);
    const auto statusOf = [&](const QUuid& id) {
        return column->model()->inputs(column->model()->rowOf(id))->reachability;
    };
    // Puts one probe result straight into the store, without the backend. The checks follow with
    // no events run, so the column must have taken in the change when this returns.
    const auto resolve = [&](const QUuid& id, bool reachable) {
        library.store->applyReachability(
            id, {{QUrl::fromLocalFile("/gone/1.mp3"), {QUrl::fromLocalFile("/gone/1.mp3"), false, reachable}}});
    };

    resolve(b.id, false);
    EXPECT_NE(statusOf(b.id), SourceReachability::Status::reachable);
    EXPECT_EQ(statusOf(a.id), SourceReachability::Status::reachable);
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(changes.count(), 1);
    // The first and the last row of the one signal are both B's, so its neighbours are not
    // redrawn.
    EXPECT_EQ(changes.front()[0].toModelIndex().row(), column->model()->rowOf(b.id));
    EXPECT_EQ(changes.front()[1].toModelIndex().row(), column->model()->rowOf(b.id));
    EXPECT_EQ(column->model()->index(column->model()->rowOf(b.id)).data(LibraryBooksModel::OpacityRole).toDouble(), 0.5);

    LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("missingSources"));
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"B"}));
    // Under this filter reachability decides who is listed, so a book joins when its source goes
    // and leaves when it is back. C comes in after B by its earlier edit, 10 against 20.
    resolve(c.id, false);
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"B", "C"}));
    resolve(b.id, true);
    EXPECT_EQ(titles(column->visibleBooks()), (std::vector<QString>{"C"}));
    EXPECT_EQ(column->model()->rowCount(), 1);
    // B became reachable and left the list while the filter was on. The rows made for the full
    // list must carry that newest state and not the one B last had on show.
    LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("all"));
    EXPECT_EQ(statusOf(b.id), SourceReachability::Status::reachable);
    EXPECT_NE(statusOf(c.id), SourceReachability::Status::reachable);
}
