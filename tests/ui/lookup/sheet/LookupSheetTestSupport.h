/*
 * Runs the lookup sheet against canned provider answers, so that a test decides what each source
 * finds and when. A test fills the shared Catalogue; Sheet::open() then builds a view model whose
 * environment makes one ScriptedProvider per metadata source. Searches and track fetches wait at a
 * Gate while it is closed and read the catalogue after it, so a test can change the answer while a
 * request is held. What the view reports through its hooks is collected in the lists and counter
 * of Sheet. Answered adds ready data and a wait for the first results.
 */
#pragma once

// Fixtures of the lookup sheet tests: a scripted catalogue behind all five
// sources (answers at once, or held until released by hand), a book of three
// 20-minute chapters, and a sheet over a view model that uses them.

#include "FixtureHttpServer.h"
#include "ProcessBounds.h"
#include "lookup/LookupTestSupport.h"
#include "book/BookFixtures.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/sheet/MetadataLookupView.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <memory>

namespace LookupSheetTest {

// Holds coroutines until released.
struct Gate {
    bool open = true;
    QList<std::coroutine_handle<>> waiting;
    // Opens the gate before resuming, so a coroutine that reaches it again passes straight
    // through. The list is swapped out first, because a resumed coroutine may run code that adds
    // to it during the loop. The handles are not owned: each coroutine must still exist here.
    void release()
    {
        open = true;
        for (auto h : std::exchange(waiting, {}))
            h.resume();
    }
};

struct GateAwait {
    std::shared_ptr<Gate> gate;
    bool await_ready() const { return gate->open; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting << h; }
    void await_resume() { }
};

struct Catalogue {
    QHash<MetadataSource, QList<LookupRelease>> results;
    QHash<MetadataSource, QList<LookupRelease>> morePages;
    QHash<QString, QList<LookupTrack>> tracks;
    QHash<QString, QByteArray> covers;
    std::shared_ptr<Gate> searchGate = std::make_shared<Gate>();
    std::shared_ptr<Gate> tracksGate = std::make_shared<Gate>();
    QList<std::pair<MetadataSource, QString>> searches;
    bool failSearch = false;
};

class ScriptedProvider final : public MetadataSearchProvider {
public:
    ScriptedProvider(MetadataSource source, std::shared_ptr<Catalogue> catalogue)
        : m_source(source), m_catalogue(std::move(catalogue))
    {
    }
    MetadataSource source() const override { return m_source; }
    AsyncTask<QList<LookupRelease>> search(QString query) override
    {
        // Copied into the coroutine before it can suspend, so the part after the gate does not
        // need the provider itself.
        auto c = m_catalogue;
        const MetadataSource s = m_source;
        // Recorded before the gate, so a test can see that a search was started while it is still
        // being held.
        c->searches.append({s, query});
        GateAwait wait {c->searchGate};
        co_await wait;
        if (c->failSearch)
            throw MetadataProviderError::httpError(503);
        co_return c->results.value(s);
    }
    // Ignores query and page and does not wait at a gate: every further page is the same list.
    AsyncTask<QList<LookupRelease>> searchMore(QString, int) override
    {
        co_return m_catalogue->morePages.value(m_source);
    }
    AsyncTask<LookupChapterList> fetchTracks(QString id) override
    {
        auto c = m_catalogue;
        GateAwait wait {c->tracksGate};
        co_await wait;
        co_return c->tracks.value(id);
    }
    AsyncTask<std::optional<QByteArray>> fetchCover(QString id) override
    {
        if (m_catalogue->covers.contains(id))
            co_return m_catalogue->covers.value(id);
        co_return std::nullopt;
    }
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString) override { co_return std::nullopt; }

private:
    MetadataSource m_source;
    std::shared_ptr<Catalogue> m_catalogue;
};

inline LookupRelease sheetRelease(const QString& id, const QString& title, MetadataSource source = MetadataSource::audible)
{
    LookupRelease r;
    r.id = id;
    r.title = title;
    r.artist = QStringLiteral("Ann Writer");
    r.source = source;
    return r;
}

// Three chapters of 20 minutes each, by start offset.
inline QList<LookupTrack> threeChapters(const QStringList& names = {"Dawn", "Noon", "Dusk"})
{
    QList<LookupTrack> list;
    // Numbers count from 1 but offsets from 0, in milliseconds: the third default chapter is
    // number 3 and starts at 2 x 1,200,000 = 2,400,000. The list is as long as the names passed
    // in.
    for (int i = 0; i < names.size(); ++i)
        list << LookupTrack {i + 1, names.at(i), 1'200'000, qint64(i) * 1'200'000};
    return list;
}

inline QByteArray pngBytes(QColor color)
{
    return pictureBytes(color, 40);
}

struct Sheet {
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    std::shared_ptr<Catalogue> catalogue = std::make_shared<Catalogue>();
    BookMetadataStore book;
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    QList<MetadataLookupResult> applied;
    int dismissed = 0;
    QList<bool> alertActive;
    // Turns null if a parent widget deletes the view first, so the destructor does not delete it
    // twice.
    QPointer<MetadataLookupView> view;
    // Every image request goes here (unrouted: refused), never to the network.
    FixtureHttpServer server;

    explicit Sheet(const QString& title = QStringLiteral("Long Walk"))
    {
        book.update([&](BookMetadataFields& f) { f.title = title; });
        bookmarks->replaceBookmarks({chapter("One", {track("/b/1.mp3", 1200)}, 0, 1200),
                                     chapter("Two", {track("/b/2.mp3", 1200)}, 0, 1200),
                                     chapter("Three", {track("/b/3.mp3", 1200)}, 0, 1200)});
    }
    // Runs before the members are destroyed, so the view goes while the server, the settings and
    // the lists its hooks write to still exist.
    ~Sheet()
    {
        if (view)
            delete view.data();
    }

    MetadataLookupEnvironment environment()
    {
        MetadataLookupEnvironment env;
        env.settings = settings;
        env.makeProviders = [c = catalogue](LookupRequestScope&, AudibleMarketplace) {
            LookupProviderList list;
            for (MetadataSource s : MetadataSources::allCases())
                list << std::make_shared<ScriptedProvider>(s, c);
            return list;
        };
        env.catalogueManager = [this](QObject* parent) { return new FixtureNetworkManager(&server, parent); };
        env.imageManager = [this](QObject* parent) { return new FixtureNetworkManager(&server, parent); };
        env.tmdbAccessKey = [] { return std::optional<QString>(); };
        env.extractedAudioFolder = dir.filePath(QStringLiteral("extracted"));
        return env;
    }

    MetadataLookupView* open(QWidget* parent = nullptr)
    {
        auto* vm = new MetadataLookupViewModel(book, bookmarks, nullptr, environment());
        MetadataLookupView::Hooks hooks;
        hooks.onApply = [this](const MetadataLookupResult& r) { applied << r; };
        hooks.onDismiss = [this] { ++dismissed; };
        hooks.setAlertActive = [this](bool on) { alertActive << on; };
        hooks.settings = settings;
        view = new MetadataLookupView(vm, hooks, parent);
        // Keeps a closed view alive, so a test can still look at it; the destructor deletes it.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->show();
        return view;
    }
    MetadataLookupViewModel* vm() const { return view->viewModel(); }
};

// Runs the event loop while waiting. A failed ASSERT returns from the enclosing function, which
// must therefore return void, and its caller goes on.
#define WAIT_TRUE(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, workBoundMs)) << #cond

// A sheet whose first search has answered with two Audible results, the
// first with three chapters that fit the book.
struct Answered : Sheet {
    Answered()
    {
        LookupRelease first = sheetRelease("B0AAAAAAA1", "The Long Walk");
        // Three chapters of 20 minutes make 60, the same as the book's 3 x 1200 seconds, so the
        // running time fits too.
        first.runtimeMinutes = 60;
        first.narrator = QStringLiteral("Nia Reader");
        first.coverThumbnailURL = QUrl(QStringLiteral("https://img.example/1.jpg"));
        catalogue->results[MetadataSource::audible] = {first, sheetRelease("B0AAAAAAA2", "The Long Walk (Abridged)")};
        catalogue->tracks["B0AAAAAAA1"] = threeChapters();
        catalogue->covers["B0AAAAAAA1"] = pngBytes(Qt::darkCyan);
    }
    void openAndWait(bool withCover = true)
    {
        // Results, details, tracks and cover can arrive at different moments, so each is waited
        // for; pass false when no cover is expected.
        open();
        WAIT_TRUE(view->middleState() == MetadataLookupView::MiddleState::results
                  && view->detailState() == MetadataLookupView::DetailState::details && !vm()->tracks().isEmpty()
                  && (!withCover || view->cachedCoverImage()));
    }
};

} // namespace LookupSheetTest
