/*
 * Drives the metadata lookup's view model against a catalogue held in memory, from the first query
 * through searching, ranking, selecting and paging to the patch that would go into the book. The
 * fixture owns the book stores, a settings file in a temporary folder and the catalogue, and the
 * models it builds get providers that answer from that one catalogue. A test fills the catalogue's
 * tables, starts and awaits the model's tasks, then reads its getters, the catalogue's list of
 * calls or the order of the model's signals. To look at a moment in the middle of a request, a
 * test marks that kind of call as held and releases it by name. Static rules of the model, such as
 * error texts and year parsing, are called directly.
 */
#include "FakeLookupCatalogue.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "lookup/MusicBrainzService.h"
#include "ui/lookup/LookupProviderFactory.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/sheet/ReleaseRow.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace LookupTest;
using Kind = ChapterMatchResult::Kind;
using F = LookupMetadataField;

namespace {

// Each call makes a new random id, so two tracks with the same path and title are still different
// tracks.
Track vmTrack(const QString& path, const QString& title, double seconds)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = title;
    f.duration = seconds;
    return Track(f);
}

// The duration is in seconds and is not derived from the tracks: vmChapter(1200) has no track at
// all and still counts as twenty minutes of the book.
Bookmark vmChapter(double seconds, QList<Track> tracks = {})
{
    Bookmark b;
    b.title = QStringLiteral("Chapter");
    b.duration = seconds;
    b.tracks = std::move(tracks);
    return b;
}

// Title and artist follow from the id, so an expectation can name them. Everything else stays
// unset, which means no running time, no cover address and nothing to compare but title and
// author.
LookupRelease vmRelease(const QString& id, MetadataSource source = MetadataSource::audible)
{
    LookupRelease r;
    r.id = id;
    r.title = QStringLiteral("Title ") + id;
    r.artist = QStringLiteral("Author ") + id;
    r.source = source;
    return r;
}

// Numbering starts at 0 in each call, so two calls with the same prefix give overlapping ids:
// vmReleases(3) repeats the first three of vmReleases(10). The paging test relies on this for its
// known results.
QList<LookupRelease> vmReleases(int count, const QString& prefix = QStringLiteral("R"))
{
    QList<LookupRelease> list;
    for (int i = 0; i < count; ++i)
        list.append(vmRelease(prefix + QString::number(i)));
    return list;
}

// Durations are in milliseconds, unlike those of vmChapter(): 1'200'000 here fits a chapter of
// 1200 there. An empty entry is a chapter of unknown length, and the start time is left unset.
QList<LookupTrack> vmChapters(const QList<std::optional<std::int64_t>>& durations)
{
    QList<LookupTrack> list;
    for (qsizetype i = 0; i < durations.size(); ++i)
        list.append({int(i) + 1, QStringLiteral("Found %1").arg(i + 1), durations[i], std::nullopt});
    return list;
}

// Reduces a list to its ids in order, so a failed comparison prints the order itself.
QStringList vmIds(const QList<LookupRelease>& list)
{
    QStringList out;
    for (const LookupRelease& r : list)
        out.append(r.id);
    return out;
}

// Gives real, decodable image bytes. The side length tells two covers apart: the tests use 8 for
// one release and 4 for another and compare the bytes to see whose cover is shown.
QByteArray vmPng(int side = 8)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Records the order in which the model announces its fields.
struct VmPublications {
    QStringList seen;
    // The connected lambdas write into this object through its address, so it has to stay where it
    // was made while the model signals. They run directly at each signal, which makes the list the
    // true order of publication.
    explicit VmPublications(MetadataLookupViewModel* vm)
    {
        // The outer lambda borrows the constructor's locals and is used only inside it. The inner
        // one outlives the constructor and therefore copies the name pointer, which refers to a
        // string literal.
        auto on = [&](auto signal, const char* name) {
            QObject::connect(vm, signal, vm, [this, name] { seen.append(QString::fromLatin1(name)); });
        };
        on(&MetadataLookupViewModel::resultsChanged, "results");
        on(&MetadataLookupViewModel::selectedReleaseChanged, "selectedRelease");
        on(&MetadataLookupViewModel::tracksChanged, "tracks");
        on(&MetadataLookupViewModel::coverDataChanged, "coverData");
        on(&MetadataLookupViewModel::isSearchingChanged, "isSearching");
        on(&MetadataLookupViewModel::isLoadingDetailsChanged, "isLoadingDetails");
        on(&MetadataLookupViewModel::errorMessageChanged, "errorMessage");
        on(&MetadataLookupViewModel::chapterMatchChanged, "chapterMatch");
        on(&MetadataLookupViewModel::applyChapterNamesChanged, "applyChapterNames");
        on(&MetadataLookupViewModel::cachedTracksChanged, "cachedTracks");
        on(&MetadataLookupViewModel::canLoadMoreChanged, "canLoadMore");
        on(&MetadataLookupViewModel::noMoreResultsChanged, "noMoreResults");
        on(&MetadataLookupViewModel::previewStopRequested, "previewStop");
    }
};

// Holds what a model needs to live: stores, settings, catalogue and the sources of its
// environment. The environment refers back to the fixture, so models must be gone before it is;
// tests keep them as locals, or as a member of the derived fixture.
class LookupViewModelTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeLookupCatalogue catalogue;
    std::shared_ptr<QSettings> settings;
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    // Read through a lambda rather than handed over once, so a test sets it before it builds the
    // model that should see it.
    std::optional<QString> tmdbKey;
    // Empty unless a test sets it. It has to be set before make(), because environment() copies it
    // into the model's environment.
    LookupRequestScope::ManagerFactory imageManager;

    void SetUp() override
    {
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // Three chapters of 1200 seconds make a book of 3600 seconds, or 60 minutes. Many tests
        // lean on these numbers: three found chapters of 1'200'000 ms are an exact match, and a
        // running time of 60 minutes fits the book.
        setBook(QStringLiteral("The Book"), {vmChapter(1200), vmChapter(1200), vmChapter(1200)});
    }

    // Changes the shared stores in place instead of making new ones, so a test calls it before it
    // builds the model whose answers depend on the book.
    void setBook(const QString& title, const QList<Bookmark>& chapters)
    {
        metadata->update([&](BookMetadataFields& f) { f.title = title; });
        bookmarks->setBookmarks(chapters);
    }

    MetadataLookupEnvironment environment()
    {
        MetadataLookupEnvironment env;
        // Each environment makes its own provider list function, but all of them answer from the
        // fixture's one catalogue, where the calls are recorded.
        env.makeProviders = fakeProviders(&catalogue);
        env.settings = settings;
        env.tmdbAccessKey = [this] { return tmdbKey; };
        env.extractedAudioFolder = dir.filePath(QStringLiteral("ExtractedAudio"));
        env.imageManager = imageManager;
        return env;
    }

    // A model whose first, automatic search has run.
    std::unique_ptr<MetadataLookupViewModel> make()
    {
        auto vm = std::make_unique<MetadataLookupViewModel>(*metadata, bookmarks, nullptr, environment());
        // The automatic search is queued on the event loop and runs here. The tables have no
        // answer for the book's title by default, so it ends without results; its calls are then
        // forgotten so that a test counts its own.
        QCoreApplication::processEvents();
        catalogue.calls.clear();
        return vm;
    }

    // Searches `query` and waits for the search and its prefetch to end.
    void searchAll(MetadataLookupViewModel& vm, const QString& query)
    {
        vm.setSearchQuery(query);
        awaitTask(vm.search());
        // The prefetch is started by the search, so it can be asked for only after the search has
        // ended. Ranking and the caches are settled when it too has finished; the check covers
        // searches that leave none.
        if (vm.hasPrefetchTask())
            awaitTask(vm.prefetchTask());
    }
};

// ------------------------------------------------------------ set-up

TEST_F(LookupViewModelTest, TheDefaultQueryComesFromTheBookTitleOrItsOnlyTrack)
{
    // The only track of a book with one chapter and one track gives the query, trimmed: "  Track
    // " wins over "Book" as "Track". A blank track title, a second chapter or a second track falls
    // back to the trimmed book title, so " Book\n" gives "Book". With neither, the query is empty
    // and nothing is searched.
    struct Case {
        const char* name;
        QString title;
        QList<Bookmark> chapters;
        QString query;
    };
    const QList<Case> cases {
        {"empty title, one track", QString(), {vmChapter(10, {vmTrack("/a/1.mp3", "Chapter 1", 10)})}, "Chapter 1"},
        {"both titles", "Book", {vmChapter(10, {vmTrack("/a/1.mp3", "  Track  ", 10)})}, "Track"},
        {"blank track title", "Book", {vmChapter(10, {vmTrack("/a/1.mp3", " \n ", 10)})}, "Book"},
        {"only track in the second chapter", "Book", {vmChapter(5), vmChapter(10, {vmTrack("/a/1.mp3", "T", 10)})}, "Book"},
        {"two tracks", " Book\n", {vmChapter(10, {vmTrack("/a/1.mp3", "A", 5), vmTrack("/a/2.mp3", "B", 5)})}, "Book"},
        {"blank title", "   ", {vmChapter(10)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setBook(c.title, c.chapters);
        catalogue.calls.clear();
        // Built here and not through make(), which would already have run the event loop: the test
        // needs the moment before the first search as well as the one after it.
        MetadataLookupViewModel vm(*metadata, bookmarks, nullptr, environment());
        EXPECT_EQ(vm.searchQuery(), c.query);
        EXPECT_TRUE(catalogue.calls.isEmpty()) << "the first search waits for the event loop";
        QCoreApplication::processEvents();
        // The tables are empty, so the search finds nothing and no chapter list or cover is asked
        // for. The search itself is therefore the whole list of calls.
        EXPECT_EQ(catalogue.calls, c.query.isEmpty() ? QStringList() : QStringList {"search:" + c.query});
        if (c.query.isEmpty()) {
            EXPECT_TRUE(vm.results().isEmpty());
            EXPECT_FALSE(vm.errorMessage().has_value());
        }
    }
}

// The typed search starts before the event loop has had a turn. When the loop then runs, the
// queued automatic search has to notice this and stay away, or a second "search:" entry would
// appear.
TEST_F(LookupViewModelTest, TheFirstSearchIsNotRepeatedWhenOneHasAlreadyStarted)
{
    catalogue.calls.clear();
    MetadataLookupViewModel vm(*metadata, bookmarks, nullptr, environment());
    vm.setSearchQuery("typed");
    awaitTask(vm.search());
    QCoreApplication::processEvents();
    EXPECT_EQ(catalogue.calls.filter("search:"), QStringList({"search:typed"}));
}

// Two conditions must hold together for the book to start on TMDB: a track lies inside the folder
// for extracted audio, and the key is 32 lower-case hexadecimal digits. If either fails, the
// selected source is Audible.
TEST_F(LookupViewModelTest, AVideoSoundtrackBookStartsOnTmdbOnlyWithAWellFormedKey)
{
    const QString extracted = dir.filePath(QStringLiteral("ExtractedAudio/x/film.m4a"));
    // This path begins with the same characters as the real folder but names another one, so a
    // plain comparison of the first characters would wrongly accept it.
    const QString beside = dir.filePath(QStringLiteral("ExtractedAudioOther/film.m4a"));
    const QString wellFormed = QStringLiteral("0123456789abcdef0123456789abcdef");
    struct Case {
        const char* name;
        QString path;
        std::optional<QString> key;
        MetadataSource source;
    };
    const QList<Case> cases {
        {"soundtrack, good key", extracted, wellFormed, MetadataSource::tmdb},
        {"soundtrack, no key", extracted, std::nullopt, MetadataSource::audible},
        {"soundtrack, upper-case key", extracted, wellFormed.toUpper(), MetadataSource::audible},
        {"soundtrack, short key", extracted, wellFormed.left(31), MetadataSource::audible},
        {"a folder that only starts alike", beside, wellFormed, MetadataSource::audible},
        {"plain audio", "/books/a.mp3", wellFormed, MetadataSource::audible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tmdbKey = c.key;
        // The deciding path is the second track, after an ordinary file, so a model that looked at
        // the first track alone would miss it.
        setBook("Film", {vmChapter(10, {vmTrack("/books/intro.mp3", "", 5), vmTrack(c.path, "", 5)})});
        MetadataLookupViewModel vm(*metadata, bookmarks, nullptr, environment());
        EXPECT_EQ(vm.selectedSource(), c.source);
    }
}

// Minutes are whole and rounded down: 59.9 seconds are 0 minutes, and 90 and 30 seconds together
// are 2.
TEST_F(LookupViewModelTest, BookLengthAndChapterPairsAreTakenOnceAndProvidersAreNeverShared)
{
    setBook("B", {vmChapter(59.9)});
    auto vm = make();
    EXPECT_EQ(vm->bookDurationMinutes(), 0);
    // If the length were worked out again, the new chapter of 90 seconds would give 1 minute. It
    // stays 0 because the first call fixed it for this model.
    bookmarks->setBookmarks({vmChapter(90)});
    EXPECT_EQ(vm->bookDurationMinutes(), 0) << "kept from its first use";

    setBook("B", {vmChapter(90), vmChapter(30)});
    // A new model takes its own length and pairs from the stores as they are at this point.
    auto other = make();
    EXPECT_EQ(other->bookDurationMinutes(), 2);
    ASSERT_EQ(other->bookmarkPairs().size(), 2);
    EXPECT_EQ(other->bookmarkPairs().at(0).id, bookmarks->bookmarks().at(0).id);
    EXPECT_DOUBLE_EQ(other->bookmarkPairs().at(1).durationSeconds, 30);

    // The real factory: five providers in source order, new objects each time.
    LookupRequestScope scope;
    const LookupProviderList first = LookupProviderFactory::makeProviders(scope, AudibleMarketplace::uk);
    const LookupProviderList second = LookupProviderFactory::makeProviders(scope, AudibleMarketplace::uk);
    ASSERT_EQ(first.size(), 5);
    // The source order has to equal that of allCases(). The inner loop compares each provider of
    // the first list with each of the second, so an object shared at another position would be
    // found too.
    for (qsizetype i = 0; i < 5; ++i) {
        EXPECT_EQ(first[i]->source(), MetadataSources::allCases().at(i));
        for (const auto& p : second)
            EXPECT_NE(first[i].get(), p.get());
    }
    EXPECT_EQ(awaitTask(first[1]->search("  ")).size(), 0) << "a blank query asks nothing";
}

// ------------------------------------------------------------ enabled fields

TEST_F(LookupViewModelTest, StoredFieldsAreReadByTheirRules)
{
    // The stored value must be a JSON list made of texts. Within such a list unknown names are
    // dropped and repeated ones count once; anything else, such as a number among the names or a
    // bare name, gives the full set. An empty list is valid and means no fields, unlike an absent
    // value.
    const QSet<F> all {F::title, F::author, F::narrator, F::series, F::year, F::language, F::genre, F::description};
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        QSet<F> fields;
    };
    const QList<Case> cases {
        {"absent", std::nullopt, all},
        {"empty list", QStringLiteral("[]"), {}},
        {"letter case counts", QStringLiteral("[\"title\",\"Author\",\"genre\"]"), {F::title, F::genre}},
        {"a number among the names", QStringLiteral("[1,\"title\"]"), all},
        {"one name, not a list", QStringLiteral("\"title\""), all},
        {"not JSON", QStringLiteral("title"), all},
        {"duplicates and unknown names", QStringLiteral("[\"year\",\"year\",\"rating\"]"), {F::year}},
        {"not a text at all", QVariant(42), all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one settings object, so the value of the case before has to go, or
        // "absent" would not be absent.
        settings->remove(MetadataLookupViewModel::enabledFieldsKey);
        if (c.stored)
            settings->setValue(MetadataLookupViewModel::enabledFieldsKey, *c.stored);
        EXPECT_EQ(MetadataLookupViewModel::loadEnabledFields(*settings), c.fields);
        EXPECT_EQ(make()->enabledFields(), c.fields);
    }
}

// The fields are stored in their declared order and not in the order given: genre and title go in,
// title and genre come out. This keeps the stored text the same for equal choices.
TEST_F(LookupViewModelTest, EveryAssignmentOfTheFieldsIsStored)
{
    auto vm = make();
    QSignalSpy changed(vm.get(), &MetadataLookupViewModel::enabledFieldsChanged);
    vm->setEnabledFields({F::genre, F::title});
    EXPECT_EQ(settings->value(MetadataLookupViewModel::enabledFieldsKey).toString(), "[\"title\",\"genre\"]");
    settings->sync();
    // A second settings object over the same file name, opened after the sync, stands for the next
    // start of the program.
    QSettings reread(settings->fileName(), QSettings::IniFormat);
    EXPECT_EQ(MetadataLookupViewModel::loadEnabledFields(reread), QSet<F>({F::title, F::genre}))
        << "the text survives the file (its commas do not make it a list)";
    vm->setEnabledFields({});
    EXPECT_EQ(settings->value(MetadataLookupViewModel::enabledFieldsKey).toString(), "[]");
    // Two assignments, two signals; setting the empty set is announced like the other one.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(make()->enabledFields().isEmpty()) << "an empty choice is kept as such";
}

// ------------------------------------------------------------ error texts

TEST(LookupViewModelErrors, EachFailureHasItsText)
{
    using E = MetadataProviderError;
    using T = LookupTransportError;
    // The text needs the source beside the error, because the error does not say which catalogue
    // it came from: the same 503 reads "Apple Books" for one source and "Audible" for another.
    struct Case {
        std::exception_ptr error;
        MetadataSource source;
        QString text;
    };
    const QList<Case> cases {
        {std::make_exception_ptr(E::httpError(429)), MetadataSource::audible,
         "Too many requests to Audible. Please wait a moment."},
        {std::make_exception_ptr(E::of(E::Kind::rateLimited)), MetadataSource::musicBrainz,
         "Too many requests to MusicBrainz. Please wait a moment."},
        {std::make_exception_ptr(E::httpError(403)), MetadataSource::tmdb, "Access to TMDB was denied."},
        {std::make_exception_ptr(E::httpError(500)), MetadataSource::audible,
         "Audible server error. Please try again later."},
        {std::make_exception_ptr(E::httpError(599)), MetadataSource::audible,
         "Audible server error. Please try again later."},
        {std::make_exception_ptr(E::httpError(503)), MetadataSource::iTunes,
         "Apple Books is temporarily unavailable. Please try again later."},
        // The wait a 503 asks for is told as a 429's is; MusicBrainz's busy answer is a 503.
        {std::make_exception_ptr(E::httpError(503, 120)), MetadataSource::audible,
         "Audible is temporarily unavailable. Please try again in 2 minutes."},
        {std::make_exception_ptr(MBError::rateLimited(120)), MetadataSource::musicBrainz,
         "Too many requests to MusicBrainz. Please try again in 2 minutes."},
        // An image host that did not answer is named, not the catalogue that gave its address.
        {std::make_exception_ptr(T(T::Kind::timedOut).atHost("m.media-amazon.com")), MetadataSource::audible,
         "m.media-amazon.com did not respond. Please try again."},
        {std::make_exception_ptr(E::httpError(404)), MetadataSource::googleBooks, "Google Books returned error 404."},
        {std::make_exception_ptr(E::httpError(600)), MetadataSource::audible, "Audible returned error 600."},
        {std::make_exception_ptr(T(T::Kind::timedOut)), MetadataSource::iTunes,
         "Apple Books did not respond. Please try again."},
        {std::make_exception_ptr(T(T::Kind::notConnected)), MetadataSource::tmdb, "No internet connection"},
        {std::make_exception_ptr(T(T::Kind::cannotFindHost)), MetadataSource::audible,
         "Could not connect to Audible. Please try again."},
        {std::make_exception_ptr(E::of(E::Kind::networkError)), MetadataSource::audible, "Audible: Network error"},
        {std::make_exception_ptr(MBError::of(MBError::Kind::rateLimited)), MetadataSource::musicBrainz,
         "Too many requests to MusicBrainz. Please wait a moment."},
        {std::make_exception_ptr(MBError::httpError(502)), MetadataSource::musicBrainz,
         "MusicBrainz server error. Please try again later."},
        {std::make_exception_ptr(MBError::of(MBError::Kind::badRequest)), MetadataSource::musicBrainz,
         "MusicBrainz: " + MBError::of(MBError::Kind::badRequest).description()},
        {std::make_exception_ptr(E::of(E::Kind::tmdbNotConfigured)), MetadataSource::tmdb,
         E::of(E::Kind::tmdbNotConfigured).description()},
        {std::make_exception_ptr(JsonDecodingError("missing key asin")), MetadataSource::audible,
         "Audible: The data couldn't be read because it isn't in the correct format."},
        {std::make_exception_ptr(E::of(E::Kind::answerTooLarge)), MetadataSource::musicBrainz,
         "MusicBrainz sent an answer larger than 8 MB, which was not read. Try a more specific search."},
        // About one book (a typed ASIN): nothing to search more specifically.
        {std::make_exception_ptr(E::answerTooLarge("B08C6YJ1LS")), MetadataSource::audible,
         "Audible sent an answer for this book larger than 8 MB, which was not read."},
    };
    // The cases stand at the edges of the ranges: 500, 502 and 599 share the server text, 503 has
    // its own, and 404 and 600 are told by number. A wait of 120 seconds is told as 2 minutes.
    for (const Case& c : cases)
        EXPECT_EQ(MetadataLookupViewModel::errorText(c.error, c.source), c.text);
}

// ------------------------------------------------------------ search

TEST_F(LookupViewModelTest, ASearchPublishesItsAnswerSelectsTheFirstAndOffersMoreFromTenResults)
{
    auto vm = make();
    // Nine and ten stand on both sides of the limit from which more results are offered. R0 is the
    // first release in both lists and has the one chapter list that fits the book.
    catalogue.searches["nine"] = vmReleases(9);
    catalogue.searches["ten"] = vmReleases(10);
    catalogue.tracks["R0"] = vmChapters({1'200'000, 1'200'000, 1'200'000});

    searchAll(*vm, "  nine\t");
    EXPECT_EQ(catalogue.calls.first(), "search:nine") << "spaces and tabs are trimmed";
    EXPECT_EQ(vm->results().size(), 9);
    EXPECT_FALSE(vm->canLoadMore());
    // The offset for the next page is the number of results received so far.
    EXPECT_EQ(vm->searchOffset(), 9);
    ASSERT_TRUE(vm->selectedRelease());
    EXPECT_EQ(vm->selectedRelease()->id, "R0");
    EXPECT_EQ(vm->chapterMatch().kind, Kind::exactMatch);
    EXPECT_TRUE(vm->applyChapterNames());
    EXPECT_FALSE(vm->isSearching());
    EXPECT_FALSE(vm->isLoadingDetails());

    searchAll(*vm, "ten");
    EXPECT_TRUE(vm->canLoadMore());
    // The model chose this release itself. That must not count as a choice of the user, which
    // would switch off the ranking.
    EXPECT_FALSE(vm->userManuallySelected());

    catalogue.calls.clear();
    searchAll(*vm, "next\n");
    // The trimming takes spaces and tabs but leaves a line break at the end, so the query reaches
    // the catalogue with it.
    EXPECT_EQ(catalogue.calls.value(0), "search:next\n") << "a line break is searched with";
}

TEST_F(LookupViewModelTest, ABlankQueryChangesNothing)
{
    auto vm = make();
    catalogue.searches["q"] = vmReleases(2);
    searchAll(*vm, "q");
    catalogue.calls.clear();
    // Attached after the first search, so it would catch even the clearing of the old results. A
    // query of spaces and tabs has to end before the model touches anything.
    VmPublications seen(vm.get());
    searchAll(*vm, "  \t ");
    EXPECT_TRUE(catalogue.calls.isEmpty());
    EXPECT_TRUE(seen.seen.isEmpty());
    EXPECT_EQ(vm->results().size(), 2);
    EXPECT_EQ(vm->selectedRelease()->id, "R0");
}

TEST_F(LookupViewModelTest, AnEmptyAnswerShowsTheCataloguesErrorOrNoResults)
{
    auto vm = make();
    // The catalogue looks errors up by the full name of the call, so only this query fails; the
    // table then gives no answer for "nothing", which is an empty list without an error.
    catalogue.errors["search:broken"] = std::make_exception_ptr(MetadataProviderError::httpError(503));
    searchAll(*vm, "broken");
    EXPECT_EQ(vm->errorMessage(), "Audible is temporarily unavailable. Please try again later.");
    EXPECT_TRUE(vm->results().isEmpty());
    EXPECT_FALSE(vm->isSearching());

    vm->setSelectedSource(MetadataSource::googleBooks);
    searchAll(*vm, "nothing");
    EXPECT_EQ(vm->errorMessage(), "No results found");
    EXPECT_TRUE(vm->results().isEmpty());
}

TEST_F(LookupViewModelTest, SearchPublishesInItsOrder)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A")};
    catalogue.tracks["A"] = vmChapters({1'200'000, 1'200'000, 1'200'000});
    // With the search held, search() runs up to its first wait and returns. What has been recorded
    // by then is the clearing of the old state, published before an answer exists.
    catalogue.held = {"search"};
    VmPublications seen(vm.get());
    vm->setSearchQuery("q");
    const AsyncTask<> task = vm->search();
    EXPECT_EQ(seen.seen, QStringList({"cachedTracks", "canLoadMore", "noMoreResults", "isSearching", "errorMessage",
                                      "results", "selectedRelease", "tracks", "coverData", "chapterMatch"}));
    EXPECT_TRUE(vm->isSearching());
    seen.seen.clear();
    // The release resumes the model inside this call, so the new results and the selection are
    // recorded in one go.
    catalogue.release("search:q");
    awaitTask(task);
    // The new list is out and searching has ended before the selection begins. Only the first nine
    // and the last three signals are compared; what lies between them is left open.
    EXPECT_EQ(seen.seen.mid(0, 9),
              QStringList({"results", "canLoadMore", "isSearching", "selectedRelease", "previewStop", "tracks",
                           "coverData", "chapterMatch", "isLoadingDetails"}));
    // The loading state ends last, after the match and the names flag, so a view that waits for it
    // finds both settled.
    EXPECT_EQ(seen.seen.mid(seen.seen.size() - 3),
              QStringList({"chapterMatch", "applyChapterNames", "isLoadingDetails"}));
}

// Answers are matched to the search that asked, not to the time they arrive. The newer search is
// answered first here and the older one second, which must not bring back its list.
TEST_F(LookupViewModelTest, AnOlderSearchOrPageAnsweringLateChangesNothing)
{
    auto vm = make();
    catalogue.searches["a"] = vmReleases(10, "A");
    catalogue.searches["b"] = vmReleases(10, "B");
    catalogue.pages["b@10"] = vmReleases(3, "P");
    catalogue.held = {"search", "more"};
    // Stopping the older request would normally end it with a cancelled error. Ignoring the stop
    // makes it answer with real results, which is the case the model has to drop.
    catalogue.ignoreAborts = true;
    vm->setSearchQuery("a");
    const AsyncTask<> first = vm->search();
    vm->setSearchQuery("b");
    const AsyncTask<> second = vm->search();
    ASSERT_TRUE(catalogue.release("search:b"));
    awaitTask(second);
    ASSERT_TRUE(catalogue.release("search:a"));
    awaitTask(first);
    EXPECT_EQ(vm->results().first().id, "B0");
    EXPECT_FALSE(vm->isSearching());

    // A page asked for before a new search adds nothing to the new list.
    const AsyncTask<> page = vm->loadMore();
    EXPECT_TRUE(vm->isLoadingMore());
    // The same query again, so the late page belongs to the right text but to the wrong search:
    // the list has to stay at 10 and not grow to 13.
    const AsyncTask<> third = vm->search();
    ASSERT_TRUE(catalogue.release("search:b"));
    awaitTask(third);
    ASSERT_TRUE(catalogue.release("more:b@10"));
    awaitTask(page);
    EXPECT_EQ(vm->results().size(), 10);
    EXPECT_EQ(vm->searchOffset(), 10);
    EXPECT_FALSE(vm->isLoadingMore()) << "a later page can still be asked for";
}

// ------------------------------------------------------------ ranking

TEST_F(LookupViewModelTest, RankingReordersByChapterFitAndRunningTimeAndSelectsTheBest)
{
    auto vm = make();
    // A: no chapters, running time of the book (2); B: an exact chapter match (4).
    LookupRelease a = vmRelease("A");
    // The book has 60 minutes, so this running time fits it exactly. The ranking still puts B
    // first, since its chapter fit weighs more.
    a.runtimeMinutes = 60;
    catalogue.searches["two"] = {a, vmRelease("B")};
    catalogue.tracks["B"] = vmChapters({1'200'000, 1'200'000, 1'200'000});
    searchAll(*vm, "two");
    EXPECT_EQ(vmIds(vm->results()), QStringList({"B", "A"}));
    EXPECT_EQ(vm->selectedRelease()->id, "B");
    EXPECT_EQ(vm->chapterMatch().kind, Kind::exactMatch);

    // Equal scores keep their order: [A 2, B 2, C 4] becomes [C, A, B].
    LookupRelease b = vmRelease("B");
    // One minute off still earns the bonus, which gives A and B equal scores.
    b.runtimeMinutes = 61;
    catalogue.searches["three"] = {a, b, vmRelease("C")};
    // The whole table is replaced, so B no longer has the chapter list that put it first in the
    // search before; C has it instead.
    catalogue.tracks = {{"C", vmChapters({1'200'000, 1'200'000, 1'200'000})}};
    searchAll(*vm, "three");
    EXPECT_EQ(vmIds(vm->results()), QStringList({"C", "A", "B"}));
}

// One minute of difference earns the bonus, two do not: 59 and 61 fit a book of 60 minutes, 62
// does not.
TEST_F(LookupViewModelTest, TheRuntimeBonusNeedsTwoMinutesOfDifferenceAtMost)
{
    struct Case {
        const char* name;
        int runtime;
        double bookSeconds;
        bool bonus;
    };
    // In the last case the book has 59 seconds, which are 0 whole minutes. A running time of 1
    // would be only one minute away, yet a book without a length gives no bonus.
    const QList<Case> cases {
        {"61 for 60", 61, 3600, true},
        {"59 for 60", 59, 3600, true},
        {"62 for 60", 62, 3600, false},
        {"book under a minute", 1, 59, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two equal halves keep the total as stated: 3600 becomes two chapters of 1800.
        setBook("B", {vmChapter(c.bookSeconds / 2), vmChapter(c.bookSeconds / 2)});
        auto vm = make();
        vm->setSelectedSource(MetadataSource::googleBooks);
        LookupRelease second = vmRelease("Y", MetadataSource::googleBooks);
        second.runtimeMinutes = c.runtime;
        // Neither release has a chapter list, so the order rests on the bonus alone. Y is listed
        // second and can come first only by earning it.
        catalogue.searches["q"] = {vmRelease("X", MetadataSource::googleBooks), second};
        searchAll(*vm, "q");
        EXPECT_EQ(vmIds(vm->results()), c.bonus ? QStringList({"Y", "X"}) : QStringList({"X", "Y"}));
    }

    // Without a running time the chapter list's counts; a running time of 0
    // gives no bonus and does not fall back to it.
    setBook("B", {vmChapter(1800), vmChapter(1800)});
    auto vm = make();
    LookupRelease zero = vmRelease("ZERO");
    zero.runtimeMinutes = 0;
    catalogue.searches["q"] = {zero, vmRelease("NONE")};
    // Both releases have the same chapter list and so the same match points. NONE takes its 60
    // minutes from that list and earns the bonus; ZERO keeps its stated 0, earns nothing and falls
    // behind although it was listed first.
    catalogue.tracks = {{"ZERO", vmChapters({1'800'000, 1'800'000})}, {"NONE", vmChapters({1'800'000, 1'800'000})}};
    searchAll(*vm, "q");
    EXPECT_EQ(vmIds(vm->results()), QStringList({"NONE", "ZERO"}));
}

// These points and the running time bonus of 2 make up the score. A release without chapters but
// with the bonus therefore scores 0 + 2, as much as a duration mismatch without it.
TEST_F(LookupViewModelTest, MatchPointsFollowTheOutcome)
{
    const QList<std::pair<ChapterMatchResult, int>> cases {
        {{.kind = Kind::exactMatch}, 4},       {{.kind = Kind::canSplitFile}, 4},
        {{.kind = Kind::weakMatch, .hasDurations = true}, 3},
        {{.kind = Kind::canRemap}, 3},         {{.kind = Kind::weakMatch, .hasDurations = false}, 2},
        {{.kind = Kind::durationMismatch}, 2}, {{.kind = Kind::countMismatch}, 1},
        {{.kind = Kind::noTracks}, 0},
    };
    for (const auto& [match, points] : cases)
        EXPECT_EQ(MetadataLookupViewModel::matchPoints(match), points);
}

// Neither release has chapters or a running time, so both score alike and A, B is already the
// ranked order. Publishing it again would make a view rebuild its list for nothing.
TEST_F(LookupViewModelTest, AnUnchangedOrderIsNotPublishedAgain)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B", MetadataSource::audible)};
    vm->setSearchQuery("q");
    awaitTask(vm->search());
    // Attached after the search has published its list, so a "results" entry could come only from
    // the prefetch and its ranking.
    VmPublications seen(vm.get());
    awaitTask(vm->prefetchTask());
    EXPECT_FALSE(seen.seen.contains("results"));
    EXPECT_FALSE(seen.seen.contains("selectedRelease"));
    EXPECT_EQ(vm->selectedRelease()->id, "A");
}

TEST_F(LookupViewModelTest, AManualPickStopsTheRanking)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B"), vmRelease("C")};
    // C alone has chapters, and they fit the book exactly. Without the user's pick the ranking
    // would move it to the front, so the final order A, B, C shows that no ranking took place.
    catalogue.tracks["C"] = vmChapters({1'200'000, 1'200'000, 1'200'000});
    catalogue.held = {"tracks"};
    vm->setSearchQuery("q");
    const AsyncTask<> searching = vm->search();
    // The search includes the selection of its first result, so it ends only when A's chapter list
    // has been answered.
    ASSERT_TRUE(catalogue.release("tracks:A"));
    awaitTask(searching);
    ASSERT_TRUE(vm->hasPrefetchTask());

    // The user picks B while the chapter lists are still coming in.
    vm->setUserManuallySelected(true);
    // The pick does not stop the prefetch. Two requests for B's chapters now wait under the same
    // name, and release() takes the older one first.
    const AsyncTask<> picking = vm->select(vm->results().at(1));
    ASSERT_TRUE(catalogue.release("tracks:B")); // the prefetch's
    ASSERT_TRUE(catalogue.release("tracks:B")); // the selection's
    awaitTask(picking);
    ASSERT_TRUE(catalogue.release("tracks:C"));
    awaitTask(vm->prefetchTask());
    // The prefetch went on to its end and filled the cache; only the reordering was left out.
    EXPECT_EQ(vm->cachedTracks().size(), 3);
    EXPECT_EQ(vmIds(vm->results()), QStringList({"A", "B", "C"}));
    EXPECT_EQ(vm->selectedRelease()->id, "B");
}

// B's chapters would fit the book and lead to a new order of the list for "q". The second search
// has to end that prefetch before it can write its ranking over the results for "r".
TEST_F(LookupViewModelTest, ACancelledPrefetchRanksNothing)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B")};
    catalogue.searches["r"] = {vmRelease("X")};
    catalogue.tracks["B"] = vmChapters({1'200'000, 1'200'000, 1'200'000});
    catalogue.held = {"tracks"};
    vm->setSearchQuery("q");
    const AsyncTask<> searching = vm->search();
    ASSERT_TRUE(catalogue.release("tracks:A"));
    awaitTask(searching);
    // Kept as an own handle, because the next search replaces the model's prefetch task.
    const AsyncTask<> prefetch = vm->prefetchTask();
    ASSERT_TRUE(catalogue.isPending("tracks:B"));

    vm->setSearchQuery("r");
    // Starting the search stops the old request scope. The catalogue answers the stop by resuming
    // the waiting prefetch with a cancelled error, so it is done without a turn of the event loop.
    const AsyncTask<> next = vm->search();
    EXPECT_TRUE(prefetch.isDone()) << "stopping its request ends the prefetch";
    EXPECT_TRUE(catalogue.aborted.contains("tracks:B"));
    EXPECT_TRUE(catalogue.aborted.contains("tracks:B") && !vm->cachedTracks().contains("B"));
    EXPECT_EQ(vmIds(vm->results()), QStringList({"X"})) << "the old list was never re-ranked over the new one";
    // From here on new calls are answered at once. A call already waiting is not affected by that
    // and has to be released by hand.
    catalogue.held.clear();
    catalogue.release("tracks:X");
    awaitTask(next);
}

// ------------------------------------------------------------ selection

TEST_F(LookupViewModelTest, ALateAnswerOfAnEarlierSelectionIsDropped)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B")};
    catalogue.tracks["A"] = vmChapters({1'200'000, 1'200'000, 1'200'000});
    catalogue.tracks["B"] = vmChapters({600'000, 600'000});
    catalogue.covers["A"] = vmPng();
    catalogue.covers["B"] = vmPng(4);
    catalogue.details["B"] = vmRelease("B");
    // Only the search waits at first. The catalogue reads the held kinds when a call is made, so
    // changing them before the release catches the first requests of the selection that follows.
    catalogue.held = {"search"};
    vm->setSearchQuery("q");
    const AsyncTask<> searching = vm->search();
    catalogue.held = {"tracks", "cover", "details"};
    catalogue.release("search:q");
    ASSERT_TRUE(catalogue.isPending("tracks:A"));

    vm->setUserManuallySelected(true);
    const AsyncTask<> second = vm->select(vm->results().at(1));
    EXPECT_TRUE(catalogue.aborted.contains("tracks:A")) << "the earlier selection's requests are stopped";
    // The search task contains the selection of A, so stopping that selection lets the search end
    // too.
    EXPECT_TRUE(searching.isDone());
    // The prefetch asks for B's chapters too: every held call for B is answered.
    for (const char* call : {"tracks:B", "cover:B", "details:B"})
        catalogue.releaseAll(call);
    awaitTask(second);
    EXPECT_EQ(vm->tracks().size(), 2);
    EXPECT_FALSE(vm->cachedTracks().contains("A")) << "a stopped request caches nothing";

    // A catalogue that answers anyway, after the later selection: the answer
    // is cached under its own release and shown nowhere.
    catalogue.ignoreAborts = true;
    const AsyncTask<> again = vm->select(vm->results().at(0));
    // B is chosen while A's requests are still waiting. B comes from the caches and finishes at
    // once, so A's answers are certain to arrive after it.
    const AsyncTask<> last = vm->select(vm->results().at(1));
    EXPECT_TRUE(last.isDone()) << "B is cached by now";
    ASSERT_GE(catalogue.releaseAll("tracks:A"), 1);
    catalogue.releaseAll("cover:A");
    catalogue.releaseAll("details:A");
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(vm->selectedRelease()->id, "B");
    EXPECT_EQ(vm->tracks().size(), 2);
    // The covers differ in size, so this comparison shows that A's late cover did not replace B's.
    EXPECT_EQ(vm->coverData(), vmPng(4));
    // B has two chapters and the book three. The match shown must belong to B, as A's three
    // chapters would have been an exact match with the names switched on.
    EXPECT_EQ(vm->chapterMatch().kind, Kind::countMismatch);
    EXPECT_FALSE(vm->applyChapterNames());
    EXPECT_FALSE(vm->isLoadingDetails());
    EXPECT_EQ(vm->cachedTracks().value("A").size(), 3);
    EXPECT_EQ(vm->cachedCovers().value("A"), vmPng());
}

TEST_F(LookupViewModelTest, ALateDetailRecordIsCachedButNotShown)
{
    auto vm = make();
    LookupRelease a = vmRelease("A");
    // Title and narrator are emptied so that the detail record has gaps to fill; a value the list
    // entry already has stays.
    a.narrator = QString();
    a.title = QString();
    LookupRelease aDetails = vmRelease("A");
    aDetails.title = "Detail title";
    aDetails.narrator = "Detail narrator";
    aDetails.seriesName = "Saga";
    catalogue.searches["q"] = {a, vmRelease("B")};
    catalogue.details["A"] = aDetails;
    searchAll(*vm, "q");
    EXPECT_EQ(vm->selectedRelease()->title, "Detail title") << "an empty list title takes the detail's";
    EXPECT_EQ(vm->selectedRelease()->narrator, "Detail narrator");
    EXPECT_EQ(vm->selectedRelease()->seriesName, "Saga");
    EXPECT_EQ(vm->selectedRelease()->artist, "Author A") << "a list entry with a value keeps it";

    // Cached now: selecting A again needs no request and never shows loading.
    awaitTask(vm->select(vm->results().at(1)));
    catalogue.calls.clear();
    // The first selection found no cover, and that is not remembered, so the cover is asked for
    // again. Chapters and details came from the caches.
    catalogue.covers["A"] = vmPng();
    QSignalSpy loading(vm.get(), &MetadataLookupViewModel::isLoadingDetailsChanged);
    awaitTask(vm->select(vm->results().at(0)));
    EXPECT_EQ(catalogue.calls, QStringList({"cover:A"})) << "only the cover (none cached) is asked for";
    EXPECT_EQ(vm->selectedRelease()->title, "Detail title");
}

TEST_F(LookupViewModelTest, ASelectionServedFromTheCachesMakesNoRequest)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B")};
    catalogue.tracks["A"] = {}; // an empty list is cached as such
    catalogue.covers["A"] = vmPng();
    catalogue.details["A"] = vmRelease("A");
    searchAll(*vm, "q");
    // Moves the selection away from A, so that choosing A below is a real change and not a repeat
    // of the current one.
    awaitTask(vm->select(vm->results().at(1)));
    catalogue.calls.clear();
    VmPublications seen(vm.get());
    awaitTask(vm->select(vm->results().at(0)));
    EXPECT_TRUE(catalogue.calls.isEmpty());
    // No "isLoadingDetails" in the list: with chapters, cover and details all cached, the loading
    // state is not even switched on for a moment.
    EXPECT_EQ(seen.seen, QStringList({"selectedRelease", "previewStop", "tracks", "coverData", "chapterMatch",
                                      "applyChapterNames"}));
    EXPECT_EQ(vm->coverData(), vmPng());
}

TEST_F(LookupViewModelTest, ACachedSelectionEndsTheLoadingOfTheOneItReplaces)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B"), vmRelease("C")};
    catalogue.details["B"] = vmRelease("B");
    catalogue.covers["B"] = vmPng();
    searchAll(*vm, "q");
    awaitTask(vm->select(vm->results().at(1))); // B is wholly cached now
    // Only details wait, so C stays in its loading state while B, fully cached, is chosen.
    catalogue.held = {"details"};
    const AsyncTask<> loading = vm->select(vm->results().at(2));
    EXPECT_TRUE(vm->isLoadingDetails());
    // B makes no request and so has no loading of its own to end. It has to end the state that C's
    // selection switched on, because C's cancelled task must no longer touch what is shown.
    awaitTask(vm->select(vm->results().at(1)));
    EXPECT_TRUE(catalogue.aborted.contains("details:C"));
    EXPECT_TRUE(loading.isDone());
    EXPECT_FALSE(vm->isLoadingDetails()) << "no spinner is left behind";
    EXPECT_EQ(vm->selectedRelease()->id, "B");
}

TEST_F(LookupViewModelTest, CoversComeFromTheAddressThenFromTheProviderWithinTheSizeLimit)
{
    // Every image download fails to connect: the provider's own cover is asked for.
    imageManager = [](QObject* parent) {
        // Sends each request to a port on the local machine where nothing is expected to listen.
        // The download fails as a real one would, and the test does not leave the machine.
        struct ClosedPortManager : QNetworkAccessManager {
            using QNetworkAccessManager::QNetworkAccessManager;
            QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override
            {
                // The request comes in as const, so its address is changed on a copy.
                QNetworkRequest local(request);
                local.setUrl(QUrl(QStringLiteral("http://127.0.0.1:1/")));
                return QNetworkAccessManager::createRequest(op, local, data);
            }
        };
        return new ClosedPortManager(parent);
    };
    auto vm = make();
    LookupRelease a = vmRelease("A");
    a.coverHighResURL = QUrl("https://images.example.com/a.jpg");
    a.coverThumbnailURL = QUrl("https://images.example.com/a-small.jpg");
    LookupRelease big = vmRelease("BIG");
    big.coverHighResURL = QUrl("http://images.example.com/unsafe.jpg");
    catalogue.searches["q"] = {a, big, vmRelease("C")};
    catalogue.covers["A"] = vmPng();
    // One byte more than the limit, the smallest size that has to be refused.
    catalogue.covers["BIG"] = QByteArray(MetadataLookupViewModel::maxImageBytes + 1, 'x');
    catalogue.covers["C"] = vmPng(4);
    searchAll(*vm, "q");
    EXPECT_EQ(vm->coverData(), vmPng());
    // Since no download can succeed, this entry must come from the provider's cover, stored under
    // the thumbnail's address as well.
    EXPECT_TRUE(vm->thumbnailCache().contains(*a.coverThumbnailURL));
    EXPECT_FALSE(vm->cachedCovers().contains("BIG")) << "over 20 MiB is no cover";
    EXPECT_EQ(vm->cachedCovers().value("C"), vmPng(4)) << "prefetched for the rows after the first";
    // The cover was asked for and then dropped for its size, which sets this case apart from one
    // that was never requested.
    EXPECT_TRUE(catalogue.calls.contains("cover:BIG"));

    // A thumbnail whose download fails is none; an unsafe address is not fetched.
    EXPECT_FALSE(awaitTask(vm->thumbnail(QUrl("https://images.example.com/x.jpg"))).has_value());
    EXPECT_FALSE(awaitTask(vm->thumbnail(QUrl("https://127.0.0.1/x.jpg"))).has_value());
    EXPECT_TRUE(awaitTask(vm->thumbnail(*a.coverThumbnailURL)).has_value()) << "from the cache";
}

TEST_F(LookupViewModelTest, TheCoverPrefetchTakesResultsTwoToFive)
{
    auto vm = make();
    // With one result there is nothing to prefetch, so the single cover request is the selection's
    // own.
    catalogue.searches["one"] = {vmRelease("A")};
    catalogue.searches["six"] = vmReleases(6);
    searchAll(*vm, "one");
    EXPECT_EQ(catalogue.calls.filter("cover:").size(), 1);
    catalogue.calls.clear();
    searchAll(*vm, "six");
    // R0 is asked for by the selection and R1 to R4 by the prefetch. R5, the sixth result, is left
    // alone until it is chosen.
    EXPECT_EQ(catalogue.calls.filter("cover:"),
              QStringList({"cover:R0", "cover:R1", "cover:R2", "cover:R3", "cover:R4"}));
}

// ------------------------------------------------------------ more results

TEST_F(LookupViewModelTest, MorePagesAppendOnlyNewResults)
{
    auto vm = make();
    catalogue.searches["q"] = vmReleases(10);
    searchAll(*vm, "q");
    ASSERT_TRUE(vm->canLoadMore());

    QList<LookupRelease> page = vmReleases(7);      // R0..R6, all known
    page += vmReleases(5, QStringLiteral("N"));     // five new
    catalogue.pages["q@10"] = page;
    awaitTask(vm->loadMore());
    EXPECT_EQ(vm->results().size(), 15);
    // The page has 12 entries, so the offset goes from 10 to 22, while the list grows from 10 to
    // 15 by the five unknown ones. An offset counted from the list would ask for part of the
    // catalogue twice.
    EXPECT_EQ(vm->searchOffset(), 22);
    EXPECT_TRUE(vm->canLoadMore());
    EXPECT_FALSE(vm->isLoadingMore());

    // A short page in which each id is known. It adds nothing and ends the paging, yet its 3
    // entries still move the offset from 22 to 25.
    catalogue.pages["q@22"] = vmReleases(3);
    awaitTask(vm->loadMore());
    EXPECT_EQ(vm->results().size(), 15);
    EXPECT_EQ(vm->searchOffset(), 25) << "advanced by the page, new or not";
    EXPECT_FALSE(vm->canLoadMore());
    EXPECT_TRUE(vm->noMoreResults());
    catalogue.calls.clear();
    awaitTask(vm->loadMore());
    EXPECT_TRUE(catalogue.calls.isEmpty()) << "nothing more is asked for";
}

TEST_F(LookupViewModelTest, RuntimeFromCachedChapters)
{
    auto vm = make();
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B"), vmRelease("C")};
    // A adds up to 59'999 ms, which is 0 whole minutes and a known length. B has no durations, so
    // its length is unknown and not 0. C skips the missing entry: 1'800'000 + 1'860'000 ms are 61
    // minutes.
    catalogue.tracks["A"] = vmChapters({30'000, 29'999});
    catalogue.tracks["B"] = vmChapters({std::nullopt, std::nullopt});
    catalogue.tracks["C"] = vmChapters({1'800'000, std::nullopt, 1'860'000});
    searchAll(*vm, "q");
    EXPECT_EQ(vm->cachedTrackRuntimeMinutes("A"), 0);
    EXPECT_EQ(vm->cachedTrackRuntimeMinutes("B"), std::nullopt);
    EXPECT_EQ(vm->cachedTrackRuntimeMinutes("C"), 61);
    EXPECT_EQ(vm->cachedTrackRuntimeMinutes("unknown"), std::nullopt);
}

// ------------------------------------------------------------ the result

TEST(LookupViewModelRules, SeriesNumbersAndYears)
{
    // A whole number may have a sign or follow words, and of several the first counts: "Book 3 of
    // 7" gives 3. A fraction gives nothing rather than its whole part, and a number too large for
    // 64 bits gives nothing rather than a wrapped value.
    const QList<std::pair<std::optional<QString>, std::optional<std::int64_t>>> series {
        {"3", 3}, {"+4", 4}, {"-2", -2}, {"Book 3", 3}, {"Book 3 of 7", 3}, {"2.5", std::nullopt},
        {"Book 2,5", std::nullopt}, {"three", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [part, number] : series)
        EXPECT_EQ(MetadataLookupViewModel::seriesNumber(part), number) << part.value_or("(none)").toStdString();

    // A year is four digits standing alone: "201" is too short, and "12019" does not yield 2019 or
    // 1201. The years 0999 and 3000 fall outside the accepted range.
    const QList<std::pair<std::optional<QString>, std::optional<QString>>> years {
        {"2019-05-01", "2019"}, {"May 2019", "2019"}, {"201", std::nullopt}, {"0999-01-01", std::nullopt},
        {"3000", std::nullopt}, {"12019", std::nullopt}, {std::nullopt, std::nullopt}, {"1999", "1999"},
    };
    for (const auto& [date, year] : years)
        EXPECT_EQ(MetadataLookupViewModel::yearFromDate(date), year) << date.value_or("(none)").toStdString();

    EXPECT_EQ(MetadataLookupViewModel::capitalizedWords("english"), "English");
    // The rest of each word is put in lower case, and a word may begin after a bracket.
    EXPECT_EQ(MetadataLookupViewModel::capitalizedWords("ENGLISH (united states)"), "English (United States)");
}

// Adds a current model and a short way to bring it to a finished selection. The member belongs to
// the derived class, so it is destroyed before the stores and the catalogue that it uses.
class LookupResultTest : public LookupViewModelTest {
protected:
    std::unique_ptr<MetadataLookupViewModel> vm;

    // Selects one release with `tracks` (and a cover when given).
    void selectFound(const LookupRelease& found, const QList<LookupTrack>& tracks, std::optional<QByteArray> cover)
    {
        // Each call starts over with a new model, so flags set on the one before do not carry
        // over. The catalogue does carry over: a cover given in an earlier call of the same test
        // stays there under its id.
        vm = make();
        catalogue.searches["q"] = {found};
        catalogue.tracks[found.id] = tracks;
        if (cover)
            catalogue.covers[found.id] = *cover;
        searchAll(*vm, "q");
    }
    // A release with a value for each of the eight fields. Several are in a raw form that must be
    // converted on the way: "Book 3" to 3, "May 2019" to 2019, "english" to "English", and the
    // HTML description to plain text.
    static LookupRelease full()
    {
        LookupRelease r = vmRelease("A");
        r.title = "Found Title";
        r.artist = "Found Author";
        r.narrator = "Found Narrator";
        r.seriesName = "Saga";
        r.seriesPart = "Book 3";
        r.date = "May 2019";
        r.language = "english";
        r.genre = "Fantasy";
        r.releaseDescription = "<p>One</p><p>Two &amp; three</p>";
        return r;
    }
};

// A catalogue's list of fifty authors, too long for the field, reaches the
// book cut between two names: every author it names is one of the fifty.
TEST_F(LookupResultTest, FiftyAuthorsAreCutBetweenNames)
{
    QStringList fifty;
    for (int i = 1; i <= 50; ++i)
        fifty << QStringLiteral("Author%1 Surname").arg(i);
    LookupRelease r = full();
    r.artist = fifty.join(QStringLiteral(", "));
    selectFound(r, vmChapters({1'200'000, 1'200'000, 1'200'000}), std::nullopt);
    const auto patch = vm->buildPatch();
    ASSERT_TRUE(patch && patch->author);
    const QStringList kept = patch->author->split(QStringLiteral(", "));
    // Comparing with the same number of names from the start of the list proves both that the
    // order is kept and that the last name is whole: a cut inside "Author12 Surname" would not be
    // equal. The next check rules out a cut that is far too short.
    EXPECT_EQ(kept, fifty.mid(0, kept.size()));
    EXPECT_GT(kept.size(), 10);
}

TEST_F(LookupResultTest, ThePatchFollowsTheFlagsAndTheEnabledFields)
{
    const QList<LookupTrack> three = vmChapters({1'200'000, 1'200'000, 1'200'000});
    selectFound(full(), three, vmPng());
    ASSERT_EQ(vm->chapterMatch().kind, Kind::exactMatch);

    auto result = vm->buildLookupResult();
    ASSERT_TRUE(result);
    // Refers into the result, which the loop below assigns anew, so it is read only before that.
    const BookMetadataPatch& p = result->patch;
    EXPECT_EQ(p.title, "Found Title");
    EXPECT_EQ(p.author, "Found Author");
    EXPECT_EQ(p.seriesName, "Saga");
    EXPECT_EQ(p.seriesIndex, 3);
    EXPECT_EQ(p.year, "2019") << "the year of a date that begins with its month";
    EXPECT_EQ(p.language, "English");
    EXPECT_EQ(p.description, "One\n\nTwo & three");
    EXPECT_EQ(p.coverImageData, vmPng());
    // The release has no values for these, and the patch leaves them unset instead of writing
    // empty texts into the book.
    EXPECT_FALSE(p.summary || p.publisher || p.coverSourceURL || p.sortTitle);
    EXPECT_EQ(result->chapterNames, QList<QString>({"Found 1", "Found 2", "Found 3"}));
    // The chapters match one to one, so their names are enough and the book's own timing stays.
    EXPECT_FALSE(result->chapterTimestamps);

    // Stays in force for the cases below, where the title alone stands for the metadata part.
    vm->setEnabledFields({F::title});
    EXPECT_FALSE(vm->buildPatch()->seriesName || vm->buildPatch()->seriesIndex || vm->buildPatch()->author);

    struct Case {
        bool cover, metadata, chapters;
        bool present, hasTitle, hasCover, hasNames;
    };
    // The three flags work independently: the cover still comes with the metadata switched off,
    // and the names come without either. With all three off there is no result at all, rather than
    // an empty one.
    const QList<Case> cases {
        {false, false, false, false, false, false, false},
        {true, false, false, true, false, true, false},
        {false, true, false, true, true, false, false},
        {false, false, true, true, false, false, true},
        {true, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cover << c.metadata << c.chapters);
        vm->setApplyCoverArt(c.cover);
        vm->setApplyMetadata(c.metadata);
        vm->setApplyChapterNames(c.chapters);
        result = vm->buildLookupResult();
        ASSERT_EQ(result.has_value(), c.present);
        if (!result)
            continue;
        EXPECT_EQ(result->patch.title.has_value(), c.hasTitle);
        EXPECT_EQ(result->patch.coverImageData.has_value(), c.hasCover);
        EXPECT_EQ(result->chapterNames.has_value(), c.hasNames);
    }
}

TEST_F(LookupResultTest, OnlyTheCoverWithoutACoverAppliesNothing)
{
    selectFound(full(), {}, std::nullopt);
    // The cover flag is left on, but the release has no cover. A flag without anything to apply
    // must not produce a result.
    vm->setApplyMetadata(false);
    vm->setApplyChapterNames(false);
    EXPECT_FALSE(vm->buildLookupResult());
    LookupRelease noArtist = full();
    noArtist.artist = QString();
    // A new model with its default flags, so the metadata is on again. The empty author then has
    // to be missing from both the patch and the rows.
    selectFound(noArtist, {}, std::nullopt);
    EXPECT_FALSE(vm->buildPatch()->author);
    for (const LookupFieldDiff& row : vm->fieldDiffs())
        EXPECT_NE(row.field, F::author);
}

TEST_F(LookupResultTest, AFieldTheResultHasNoValueForIsNeitherCountedNorWritten)
{
    // The book has a value of its own in each field, so a blank that got through would show up as
    // a row that replaces it.
    metadata->update([](BookMetadataFields& f) {
        f.title = "Own Title";
        f.author = "Own Author";
        f.narrator = "Own Narrator";
        f.seriesName = "Own Saga";
        f.seriesIndex = 4;
        f.year = "1999";
        f.language = "French";
        f.genre = "Own Genre";
        f.description = "Our own description.";
    });
    // Present but empty, blank, or empty once the HTML is taken away (as a
    // TMDB result whose overview is "" before its details come).
    LookupRelease empty = vmRelease("A");
    empty.title = "  ";
    empty.artist = QString();
    empty.narrator = QString();
    empty.seriesName = " ";
    // A place without a series name: the number alone must not be written, since it would attach
    // itself to the book's own series.
    empty.seriesPart = "2";
    empty.date = QString();
    empty.language = QString();
    empty.genre = "\t";
    empty.releaseDescription = "<p> </p>";
    LookupRelease onlyYearAndLanguage = empty;
    onlyYearAndLanguage.title = "Found";
    onlyYearAndLanguage.date = "2011-04-17";
    onlyYearAndLanguage.language = "English";
    onlyYearAndLanguage.releaseDescription = QString();

    struct Case {
        const char* name;
        LookupRelease found;
        QList<F> rows;
    };
    const QList<Case> cases {
        {"nothing with a value", empty, {}},
        {"title, year and language only", onlyYearAndLanguage, {F::title, F::year, F::language}},
        {"every field", full(), {F::title, F::author, F::narrator, F::series, F::year, F::language, F::genre, F::description}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectFound(c.found, {}, std::nullopt);
        // Switches on all fields, so that a row can be missing only because the release has no
        // value for it.
        vm->setEnabledFields(QSet<F>(LookupMetadataFields::allCases().begin(), LookupMetadataFields::allCases().end()));
        QList<F> rows;
        for (const LookupFieldDiff& row : vm->fieldDiffs())
            rows << row.field;
        EXPECT_EQ(rows, c.rows);
        // What the fields button counts is what is written: no more, no less.
        const BookMetadataPatch patch = *vm->buildPatch();
        // The series counts as written if either its name or its number is set, which catches a
        // number that slips through without its name.
        const QList<std::pair<F, bool>> written {
            {F::title, patch.title.has_value()},         {F::author, patch.author.has_value()},
            {F::narrator, patch.narrator.has_value()},   {F::series, patch.seriesName || patch.seriesIndex},
            {F::year, patch.year.has_value()},           {F::language, patch.language.has_value()},
            {F::genre, patch.genre.has_value()},         {F::description, patch.description.has_value()},
        };
        for (const auto& [field, isWritten] : written)
            EXPECT_EQ(isWritten, rows.contains(field)) << LookupMetadataFields::rawValue(field).toStdString();
    }
}

TEST_F(LookupResultTest, TheSeriesWrittenIsTheSeriesTheFieldListShows)
{
    // The old number 3 is there to show a leftover: a new series without a usable place must not
    // be shown or written with it.
    metadata->update([](BookMetadataFields& f) {
        f.title = "Own Title";
        f.seriesName = "Old Series";
        f.seriesIndex = 3;
    });
    struct Case {
        std::optional<QString> part;
        QString shown;
        std::optional<std::int64_t> number;
    };
    // The book's field holds whole numbers only: a place it cannot hold
    // shows and writes the name alone, and the old 3 goes.
    const QList<Case> cases {
        {std::nullopt, "Gentleman Bastard Sequence", std::nullopt},
        {"0.5", "Gentleman Bastard Sequence", std::nullopt},
        {"2.5", "Gentleman Bastard Sequence", std::nullopt},
        {"3", "Gentleman Bastard Sequence #3", 3},
        {"Book 1", "Gentleman Bastard Sequence #1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part.value_or("(none)").toStdString());
        LookupRelease found = vmRelease("A");
        found.seriesName = "Gentleman Bastard Sequence";
        found.seriesPart = c.part;
        selectFound(found, {}, std::nullopt);
        const QList<LookupFieldDiff> rows = vm->fieldDiffs();
        const auto series = std::find_if(rows.begin(), rows.end(), [](const LookupFieldDiff& d) { return d.field == F::series; });
        // Ends the test here if the row is missing, before the iterator is read.
        ASSERT_NE(series, rows.end());
        EXPECT_EQ(series->currentValue, "Old Series #3");
        EXPECT_EQ(series->newValue, c.shown);
        const BookMetadataPatch patch = *vm->buildPatch();
        EXPECT_EQ(patch.seriesName, "Gentleman Bastard Sequence");
        EXPECT_EQ(patch.seriesIndex, c.number);
    }
}

// The same language appears in the result's row, in the field list and in the patch, and the three
// must agree. A hyphen or a bracket begins a new word, so "serbo-croate" becomes "Serbo-Croate",
// while the å in "Bokmål" does not.
TEST_F(LookupResultTest, TheLanguageWrittenIsTheLanguageTheRowShows)
{
    // Names as the catalogues (or the language tables) give them.
    const QList<std::pair<QString, QString>> cases {
        {"english", "English"},
        {"ENGLISH", "English"},
        {"mandarin chinese", "Mandarin Chinese"},
        {"Serbo-Croatian", "Serbo-Croatian"},
        {"Serbo-Kroatisch", "Serbo-Kroatisch"},
        {"serbo-croate", "Serbo-Croate"},
        {"Norwegisch (Bokmål)", "Norwegisch (Bokmål)"},
        {"norwegian bokmål", "Norwegian Bokmål"},
    };
    for (const auto& [language, shown] : cases) {
        SCOPED_TRACE(language.toStdString());
        LookupRelease found = vmRelease("A");
        found.language = language;
        selectFound(found, {}, std::nullopt);
        ReleaseRowInput in {found};
        // The release has no other facts to show, so the row's text is the language alone.
        EXPECT_EQ(ReleaseRow(in).factText(), shown);
        const QList<LookupFieldDiff> rows = vm->fieldDiffs();
        const auto row = std::find_if(rows.begin(), rows.end(), [](const LookupFieldDiff& d) { return d.field == F::language; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->newValue, shown);
        EXPECT_EQ(vm->buildPatch()->language, shown);
    }
}

// A failed part of a selection is told in the details notice and not as a search error. An answer
// that is too large gets no advice to retry, a cancelled request gets no notice, and the other
// failures name the missing part, the reason and the retry.
TEST_F(LookupViewModelTest, ADetailAnswerTooLargeForTheBookSaysSo)
{
    using E = MetadataProviderError;
    const QString sentence = "Audible sent an answer for this book larger than 8 MB, which was not read.";
    struct Case {
        const char* call;
        std::exception_ptr error;
        std::optional<QString> notice;
    };
    const QString retry = " Select the result again to retry.";
    const QList<Case> cases {
        {"tracks:A", std::make_exception_ptr(E::of(E::Kind::answerTooLarge)), sentence},
        {"details:A", std::make_exception_ptr(E::of(E::Kind::answerTooLarge)), sentence},
        // Every other failed request says what is missing and why.
        {"tracks:A", std::make_exception_ptr(E::httpError(503)),
         "The chapter list could not be loaded. Audible is temporarily unavailable. Please try again later." + retry},
        {"tracks:A", std::make_exception_ptr(JsonDecodingError("x")),
         "The chapter list could not be loaded. Audible: The data couldn't be read because it isn't in the correct "
         "format." + retry},
        {"details:A", std::make_exception_ptr(LookupTransportError(LookupTransportError::Kind::timedOut)),
         "The book's details could not be loaded. Audible did not respond. Please try again." + retry},
        {"cover:A", std::make_exception_ptr(E::httpError(500)),
         "The cover could not be loaded. Audible server error. Please try again later." + retry},
        // A request the lookup stopped itself says nothing.
        {"details:A", std::make_exception_ptr(LookupTransportError(LookupTransportError::Kind::cancelled)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // The cases share one catalogue, so the error of the case before has to go first.
        catalogue.errors.clear();
        catalogue.searches["q"] = {vmRelease("A"), vmRelease("B")};
        // The error belongs to one named call of A; the search and the requests for B are answered
        // normally.
        catalogue.errors[c.call] = c.error;
        auto vm = make();
        searchAll(*vm, "q");
        ASSERT_TRUE(vm->selectedRelease());
        EXPECT_EQ(vm->selectedRelease()->id, "A");
        EXPECT_EQ(vm->detailsNotice(), c.notice);
        EXPECT_FALSE(vm->errorMessage()) << "the search itself found results";
        // Another result that answers well leaves no notice behind.
        awaitTask(vm->select(vm->results().at(1)));
        EXPECT_EQ(vm->detailsNotice(), std::nullopt);
    }
}

// A failure must not be cached as an empty answer, or the release would stay without chapters for
// the rest of the search.
TEST_F(LookupViewModelTest, AFailedRequestIsAskedAgainWhenItsResultIsSelectedAgain)
{
    // B's chapter list fails when the prefetch asks for it, and A's details
    // and chapters when A is selected; each is asked for again at the next
    // selection, and what comes then is shown without a sentence.
    catalogue.searches["q"] = {vmRelease("A"), vmRelease("B")};
    catalogue.errors["tracks:B"] = std::make_exception_ptr(MetadataProviderError::httpError(503));
    catalogue.errors["tracks:A"] = std::make_exception_ptr(MetadataProviderError::httpError(500));
    catalogue.errors["details:A"] = std::make_exception_ptr(JsonDecodingError("x"));
    auto vm = make();
    searchAll(*vm, "q");
    EXPECT_TRUE(catalogue.calls.contains("tracks:B"));
    EXPECT_FALSE(vm->cachedTracks().contains("B")) << "a failed list is not kept";
    ASSERT_TRUE(vm->detailsNotice());
    // A's chapters and A's details both failed, which makes two sentences and one line break. B's
    // failure in the prefetch is not told, since B is not selected.
    EXPECT_EQ(vm->detailsNotice()->count(u'\n'), 1) << "one sentence for each failed request";

    catalogue.errors.clear();
    catalogue.tracks["A"] = {LookupTrack {1, "One", 1000}};
    catalogue.tracks["B"] = {LookupTrack {1, "Uno", 1000}};
    catalogue.details["A"] = vmRelease("A");
    // B goes first so that A, selected at the start, is left and then chosen again.
    for (const QString id : {"B", "A"}) {
        SCOPED_TRACE(id.toStdString());
        catalogue.calls.clear();
        // Neither chapter list arrived, so the ranking had nothing to reorder by and A is still at
        // 0, B at 1.
        awaitTask(vm->select(id == "A" ? vm->results().at(0) : vm->results().at(1)));
        EXPECT_TRUE(catalogue.calls.contains("tracks:" + id)) << catalogue.calls.join(u' ').toStdString();
        EXPECT_EQ(vm->tracks().size(), 1);
        EXPECT_EQ(vm->detailsNotice(), std::nullopt);
    }
}

TEST_F(LookupViewModelTest, TheRowShowsTheSeriesTheDetailPaneShows)
{
    // The list entry names one series without a place; the detail record
    // names another with its place: the merged record's series is shown in
    // the row once the record came, as in the pane.
    LookupRelease a = vmRelease("A");
    // A list entry's own value normally stays, but the name and the place of a series belong
    // together. Merged one by one they would give "Collected Works #3", a place in the wrong
    // series.
    a.seriesName = "Collected Works";
    LookupRelease details = vmRelease("A");
    details.seriesName = "The Saga";
    details.seriesPart = "3";
    catalogue.searches["q"] = {a, vmRelease("B")};
    catalogue.details["A"] = details;
    auto vm = make();
    QSignalSpy kept(vm.get(), &MetadataLookupViewModel::cachedEnrichedReleasesChanged);
    searchAll(*vm, "q");
    EXPECT_GE(kept.count(), 1);
    ASSERT_TRUE(vm->selectedRelease());
    // Takes the list entry and returns it with what the cached detail record adds; the list itself
    // keeps the entry as it was found.
    const LookupRelease row = vm->shownRelease(vm->results().at(0));
    EXPECT_EQ(row.seriesName, vm->selectedRelease()->seriesName);
    EXPECT_EQ(row.seriesPart, vm->selectedRelease()->seriesPart);
    EXPECT_EQ(ReleaseRowText::seriesLine(row), "The Saga #3");
    // A result whose record has not come is shown as listed.
    EXPECT_EQ(vm->shownRelease(vm->results().at(1)).seriesName, std::nullopt);
}

TEST_F(LookupResultTest, ChapterDataFollowsTheMatch)
{
    // Names are used when the counts agree. When they differ and the found chapters have
    // durations, start times are made instead, one for each found chapter; without durations there
    // is neither. No case here has both.
    struct Case {
        const char* name;
        QList<Bookmark> book;
        QList<LookupTrack> tracks;
        Kind kind;
        bool names;
        std::optional<qsizetype> times;
    };
    // The totals decide the kind: one file of 3600 seconds can be split into two chapters of 1800,
    // and three chapters of 1200 can be re-timed to the same two. Two of 600 add up to only 1200
    // and stay a count mismatch, which still gives two start times.
    const QList<Case> cases {
        {"exact", {vmChapter(1200), vmChapter(1200), vmChapter(1200)}, vmChapters({1'200'000, 1'200'000, 1'200'000}),
         Kind::exactMatch, true, std::nullopt},
        {"weak without durations", {vmChapter(1200), vmChapter(1200)}, vmChapters({std::nullopt, std::nullopt}),
         Kind::weakMatch, true, std::nullopt},
        {"one file split", {vmChapter(3600)}, vmChapters({1'800'000, 1'800'000}), Kind::canSplitFile, false, 2},
        {"re-timed", {vmChapter(1200), vmChapter(1200), vmChapter(1200)}, vmChapters({1'800'000, 1'800'000}),
         Kind::canRemap, false, 2},
        {"count differs, with durations", {vmChapter(1200), vmChapter(1200), vmChapter(1200)},
         vmChapters({600'000, 600'000}), Kind::countMismatch, false, 2},
        {"count differs, no timing", {vmChapter(1200), vmChapter(1200), vmChapter(1200)},
         vmChapters({std::nullopt, std::nullopt}), Kind::countMismatch, false, std::nullopt},
        {"no chapters", {vmChapter(1200)}, {}, Kind::noTracks, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bookmarks->setBookmarks(c.book);
        selectFound(full(), c.tracks, std::nullopt);
        EXPECT_EQ(vm->chapterMatch().kind, c.kind);
        // Set after the selection, because selecting sets this flag itself according to the match.
        vm->setApplyChapterNames(true);
        const auto result = vm->buildLookupResult();
        // The metadata flag is on and the release has values, so there is a result even when it
        // holds no chapter data.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->chapterNames.has_value(), c.names);
        EXPECT_EQ(result->chapterTimestamps ? std::optional<qsizetype>(result->chapterTimestamps->size())
                                            : std::nullopt,
                  c.times);
        if (result->chapterTimestamps) {
            EXPECT_EQ(result->chapterTimestamps->first().startMs, 0);
        }
    }
}

TEST_F(LookupResultTest, FieldDiffsAndTheChapterListText)
{
    metadata->update([](BookMetadataFields& f) {
        f.title = "  Found Title \n";
        f.seriesName = "Saga";
        f.seriesIndex = 2;
    });
    LookupRelease r = full();
    r.title = "Part 1: Dawn/Dusk";
    // An empty genre makes the expected rows skip from language to description.
    r.genre = QString();
    // The first two chapters have durations only, so their starts are added up: 0 and 60'000 ms.
    // The third states its own start, which is used in place of the sum of 150'500.
    selectFound(r, {{1, "Opening", 60'000, std::nullopt}, {2, "Middle", 90'500, std::nullopt},
                    {3, "Late", std::nullopt, 3'700'250}},
                std::nullopt);
    QList<F> fields;
    for (const LookupFieldDiff& row : vm->fieldDiffs())
        fields.append(row.field);
    EXPECT_EQ(fields, QList<F>({F::title, F::author, F::narrator, F::series, F::year, F::language, F::description}));
    // Row 3 is the series. Its name equals the book's, but the number differs, so the row is still
    // listed.
    const LookupFieldDiff series = vm->fieldDiffs().at(3);
    EXPECT_EQ(series.currentValue, "Saga #2");
    EXPECT_EQ(series.newValue, "Saga #3") << "the number Apply writes";
    EXPECT_EQ(vm->fieldDiffs().at(4).newValue, "2019");

    const auto text = vm->chapterListText();
    ASSERT_TRUE(text);
    // 3'700'250 ms are 1 hour, 1 minute, 40 seconds and 250 ms. Hours and milliseconds are printed
    // only where there are some.
    EXPECT_EQ(text->text, "0:00 Opening\n1:00 Middle\n1:01:40.250 Late");
    // The colon and the slash cannot stay in a file name and each becomes a space; the colon's
    // joins the space already after it, which gives the two in a row.
    EXPECT_EQ(text->fileName, "Part 1  Dawn Dusk.txt");
}

} // namespace
