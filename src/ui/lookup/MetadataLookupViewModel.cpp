/*
 * Drives a catalogue lookup for one book: it searches the chosen source, loads the chapters, cover
 * and details of the selected result, compares them with the book and packs what is accepted into
 * a patch. search() empties the caches, gathers a page of results and selects the first; a
 * prefetch then loads further chapter lists, reorders the results by how well they fit and loads
 * covers for the top rows. The work runs in coroutines whose requests belong to a
 * LookupRequestScope, and two generation counters tell a resumed coroutine whether its answer may
 * still be shown or stored. Stopping a scope can resume its coroutines at once, so the counter or
 * cancel flag is set first. After a wait, the model is touched once a QPointer has shown that it
 * still exists.
 */
#include "ui/lookup/MetadataLookupViewModel.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"
#include "import/tags/LanguageCodeMapper.h"
#include "import/tags/MetaParsing.h"
#include "import/tags/MetadataSanitizer.h"
#include "import/video/ExtractedAudioFolder.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/MusicBrainzService.h"
#include "lookup/SafeImageFetch.h"
#include "lookup/TmdbKeyStore.h"
#include "model/AppSettingsService.h"
#include "model/DurationFormatter.h"
#include "model/TextHelpers.h"
#include "platform/JsonCoding.h"
#include "platform/Localization.h"
#include "ui/lookup/LookupProviderFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <limits>

// The prefetch-and-rank task of one search: cancelling it stops its
// requests and keeps its remaining answers from being stored.
struct MetadataLookupViewModel::PrefetchRun {
    // Set before the scope is stopped, so a coroutine resumed by the stop already sees it. It
    // lives in the shared run and not in the model, so it can still be read after the model has
    // gone.
    bool cancelled = false;
    // The scope is a child of the model and may be deleted while a coroutine still holds the run;
    // the QPointer then reads as null.
    QPointer<LookupRequestScope> scope;
    AsyncTask<> task;
};

namespace {

using Kind = ChapterMatchResult::Kind;

// Fills the "%@" and "%d" placeholders of a localised text in order.
QString filled(QString format, const QStringList& values)
{
    // Searching resumes behind each inserted value, so a value that itself contains a placeholder
    // is not filled again. With "%@ sent %d MB" and the values "A%d" and "8", the first step gives
    // "A%d sent %d MB" with from = 3, and the second finds the "%d" at index 9.
    qsizetype from = 0;
    for (const QString& value : values) {
        const qsizetype object = format.indexOf(QLatin1String("%@"), from);
        const qsizetype number = format.indexOf(QLatin1String("%d"), from);
        qsizetype at = object;
        // Takes whichever placeholder comes first. indexOf gives -1 for an absent one, so a plain
        // minimum of the two would pick the missing placeholder over the present one.
        if (at < 0 || (number >= 0 && number < at))
            at = number;
        // Surplus values are dropped here; with too few values, the remaining placeholders stay in
        // the text as they are.
        if (at < 0)
            break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
}

QString genericErrorText(const QString& name, const QString& description)
{
    return filled(tr_text("metadata.lookup.error.generic", "%@: %@",
                          "Generic provider error \u2014 source name: error description"),
                  {name, description});
}

QString rateLimitText(const QString& name, std::optional<int> retryAfterSeconds = std::nullopt)
{
    // A wait of zero or less counts as no wait given, so the sentence never asks the user to try
    // again in no time at all.
    if (retryAfterSeconds && *retryAfterSeconds > 0)
        return filled(tr_text("metadata.lookup.error.rate.limit.retry",
                              "Too many requests to %@. Please try again in %@.",
                              "Rate limit (429) with the wait the catalogue asked for \u2014 source name, "
                              "the wait spelled out (\"2 minutes\")"),
                      {name, DurationFormatter::formatSpelledOut(*retryAfterSeconds)});
    return filled(tr_text("metadata.lookup.error.rate.limit", "Too many requests to %@. Please wait a moment.",
                          "Rate limit (429)"),
                  {name});
}

// The text list of looked-up chapters starts each line at a time like this.
bool hasEveryStart(const QList<LookupTrack>& tracks)
{
    // True for an empty list as well, as all_of is; lookupResult() therefore tests for an empty
    // list before it relies on this or on hasEveryDuration().
    return std::all_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.startOffsetMs.has_value(); });
}

bool hasEveryDuration(const QList<LookupTrack>& tracks)
{
    return std::all_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.durationMs.has_value(); });
}

std::optional<QString> nonEmpty(const std::optional<QString>& text)
{
    // Only a missing or zero-length text is turned away. Text made of spaces passes, so callers
    // that mind blanks have to trim for themselves.
    if (text && !text->isEmpty())
        return text;
    return std::nullopt;
}

// The display form of a series: the name, " #" and the number when there is one.
QString seriesText(const std::optional<QString>& name, const QString& number)
{
    // A blank name is no series, whatever its number.
    if (!name || name->trimmed().isEmpty())
        return {};
    return number.isEmpty() ? *name : *name + QStringLiteral(" #") + number;
}

// A catalogue's image decoded off the GUI thread; none for bytes that are no
// cover image (SafeImageFetch::isCoverImage) or do not decode.
AsyncTask<std::optional<QImage>> decodeDetached(QByteArray bytes)
{
    // Tested before a worker is started, so bytes of another kind never reach the image decoder.
    if (!SafeImageFetch::isCoverImage(bytes))
        co_return std::nullopt;
    // The lambda copies the byte array, which shares its data, so the worker keeps the bytes alive
    // even if the waiting coroutine has gone.
    QFuture<QImage> decoding = QtConcurrent::run([bytes] { return QImage::fromData(bytes); });
    // The application object is handed over here and not the model, because the model may be
    // destroyed while the worker is still decoding. Callers look at their own QPointer after this
    // wait.
    const QImage image = co_await awaitFuture(decoding, QCoreApplication::instance());
    // fromData() reports a failed decode as a null image. It becomes an empty optional here, so no
    // null image gets into the thumbnail cache.
    if (image.isNull())
        co_return std::nullopt;
    co_return image;
}

std::exception_ptr coverFailure(ImageFetchFailure::Kind kind, const QString& host)
{
    return std::make_exception_ptr(ImageFetchFailure(kind, host));
}

// Keeps the first failure of several.
void keepFirst(std::exception_ptr& slot, std::exception_ptr failure)
{
    if (!slot)
        slot = std::move(failure);
}

// The cover decoded as the thumbnail of the release's row, when it has one.
AsyncTask<std::optional<QImage>> makeCoverThumbnail(std::optional<QByteArray> bytes, LookupRelease release)
{
    // Thumbnails are cached under the release's thumbnail address; without one there is no key to
    // store the image by, so the decoding is left out.
    if (!bytes || !release.coverThumbnailURL)
        co_return std::nullopt;
    co_return co_await decodeDetached(*bytes);
}

QList<std::shared_ptr<MetadataSearchProvider>> providersOf(const LookupProviderList& all, MetadataSource source)
{
    LookupProviderList kept;
    // Null entries in the provider list are passed over, so callers can use what they get without
    // testing it again.
    for (const auto& provider : all)
        if (provider && provider->source() == source)
            kept.append(provider);
    return kept;
}

} // namespace

namespace MetadataLookupDetail {

// What the children of one search or page gather.
struct PageGather {
    // Filled by several children that share one gather. Each appends its whole answer when it
    // arrives, so with more than one provider the order is the order of the answers.
    QList<LookupRelease> releases;
    // A later failure replaces an earlier one. search() reads it when no release came at all; with
    // partial results the failure is not shown.
    std::exception_ptr lastError;
};

} // namespace MetadataLookupDetail

using MetadataLookupDetail::PageGather;

namespace {

// The arguments are taken by value because they must live in the coroutine's frame: references
// would dangle once the calling loop moved on to its next provider.
AsyncTask<> searchChild(std::shared_ptr<MetadataSearchProvider> provider, QString query, std::optional<int> offset,
                        std::shared_ptr<PageGather> gather)
{
    try {
        // Two plain statements: a conditional expression with a wait in each
        // branch is not compiled reliably.
        QList<LookupRelease> releases;
        // No offset means the first page, asked for with search(); an offset, even zero, goes
        // through searchMore().
        if (offset)
            releases = co_await provider->searchMore(query, *offset);
        else
            releases = co_await provider->search(query);
        gather->releases.append(releases);
    } catch (...) {
        // Caught here so that the exception does not come out of awaitAll(), where it would end
        // the wait for the other providers and lose their results.
        gather->lastError = std::current_exception();
    }
}

AsyncTask<> awaitAll(QList<AsyncTask<>> children)
{
    // Waits in list order, which is enough: the loop ends when the last child has ended, whichever
    // finished first. The list is held by value, so the tasks stay alive throughout.
    for (const AsyncTask<>& child : children)
        co_await child;
}

} // namespace

// ============================================================ construction

MetadataLookupViewModel::MetadataLookupViewModel(const BookMetadataStore& metadataStore,
                                                 std::shared_ptr<BookmarksStore> bookmarksStore,
                                                 std::shared_ptr<PlayerStore> playerStore,
                                                 MetadataLookupEnvironment environment, QObject* parent)
    : QObject(parent),
      m_environment(std::move(environment)),
      m_bookmarksStore(std::move(bookmarksStore)),
      m_playerStore(std::move(playerStore))
{
    // The limit is in bytes, because storeThumbnail() gives each image its size in bytes as its
    // cost.
    m_thumbnailCache.setMaxCost(thumbnailCacheBytes);
    // settings() reads m_environment, so this has to come after that member is initialised.
    m_enabledFields = loadEnabledFields(settings());
    // The book is captured once, at construction. fieldDiffs() compares against this snapshot, so
    // later edits to the store do not move the left side of the comparison.
    m_bookMetadataSnapshot = metadataStore.makeBookMetadata();

    // The query: the track title of a one-track book, else the book title.
    const std::optional<QString> titleQuery = trimmedOrNil(metadataStore.fields().title);
    const QList<Bookmark> bookmarks = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark> {};
    // Tracks are counted over all bookmarks, since one bookmark can hold several tracks and a book
    // with one bookmark need not be a one-track book.
    qsizetype trackCount = 0;
    for (const Bookmark& b : bookmarks)
        trackCount += b.tracks.size();
    std::optional<QString> trackQuery;
    // The total can be one while the first bookmark has no track, when the single track sits
    // further on. The second test keeps first() off an empty list, and the book title is used
    // instead.
    if (trackCount == 1 && !bookmarks.first().tracks.isEmpty())
        trackQuery = trimmedOrNil(bookmarks.first().tracks.first().title());
    m_searchQuery = trackQuery ? *trackQuery : titleQuery.value_or(QString());

    // The catalogue: TMDB for a book of extracted video soundtracks when a
    // well-formed TMDB key is at hand.
    const std::optional<QString> key =
        m_environment.tmdbAccessKey ? m_environment.tmdbAccessKey() : TmdbKeyStore().key();
    if (key && TmdbKeyStore::isWellFormed(*key)) {
        const QString folder = m_environment.extractedAudioFolder.isEmpty() ? ExtractedAudioFolder::location()
                                                                            : m_environment.extractedAudioFolder;
        // Without a folder the prefix below would be just "/", which the absolute path of any file
        // on a Unix system starts with, so every local book would count as a video book.
        if (!folder.isEmpty()) {
            // The closing slash makes the prefix match whole folder names: "/music/audio/" takes
            // "/music/audio/a.m4a" but not "/music/audio2/a.m4a". cleanPath on both sides evens
            // out doubled separators and dot parts.
            const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
            // One track inside the folder is enough to make the whole book a video book.
            const bool videoBook = std::any_of(bookmarks.begin(), bookmarks.end(), [&](const Bookmark& b) {
                return std::any_of(b.tracks.begin(), b.tracks.end(), [&](const Track& t) {
                    return t.url().isLocalFile() && QDir::cleanPath(t.url().toLocalFile()).startsWith(prefix);
                });
            });
            if (videoBook)
                m_selectedSource = MetadataSource::tmdb;
        }
    }

    // On the next turn of the event loop, unless a search has been started by then.
    if (!trimHorizontalWhitespace(m_searchQuery).isEmpty())
        QTimer::singleShot(0, this, [this] {
            // The generation is still zero only if no search has got past its empty-query test,
            // because search() raises it there.
            if (m_searchGeneration == 0)
                search();
        });
}

// Only the flag is set, without stopping the scope here. The run is shared with its coroutine, so
// the flag remains readable when that coroutine resumes after this object has gone.
MetadataLookupViewModel::~MetadataLookupViewModel()
{
    // The scopes go with this object (they are its children); their requests
    // end as cancelled and find this object gone.
    if (m_prefetch)
        m_prefetch->cancelled = true;
}

QSettings& MetadataLookupViewModel::settings() const
{
    // A settings object from the environment replaces the application's own, for reading the
    // enabled fields as well as for saving them.
    return m_environment.settings ? *m_environment.settings : AppSettingsService::shared().defaults();
}

LookupRequestScope* MetadataLookupViewModel::newScope()
{
    // The model is the parent, so a scope nobody releases goes with it. Otherwise stopScope() or
    // the operation that used the scope hands it to deleteLater().
    return new LookupRequestScope(m_environment.catalogueManager, m_environment.imageManager, this);
}

LookupProviderList MetadataLookupViewModel::makeProviders(LookupRequestScope& scope) const
{
    // Providers are made anew for each scope, which ties their requests to it: stopping that scope
    // stops what they have running and leaves other operations alone. The marketplace is the one
    // selected at this moment.
    if (m_environment.makeProviders)
        return m_environment.makeProviders(scope, m_audibleMarketplace);
    // TMDB reads the same key the default catalogue was chosen by.
    return LookupProviderFactory::makeProviders(scope, m_audibleMarketplace, m_environment.tmdbAccessKey);
}

std::shared_ptr<MetadataSearchProvider> MetadataLookupViewModel::providerFor(LookupRequestScope& scope,
                                                                             MetadataSource source) const
{
    // The first provider of the source serves the requests about a single release, whereas a
    // search asks all providers of the source. Null means the source has none, and callers then
    // load nothing.
    const LookupProviderList kept = providersOf(makeProviders(scope), source);
    return kept.isEmpty() ? nullptr : kept.first();
}

AsyncTask<> MetadataLookupViewModel::prefetchTask() const
{
    // After cancelPrefetch() the model no longer holds the run, so this gives a default task even
    // if the cancelled coroutine is still winding down.
    return m_prefetch ? m_prefetch->task : AsyncTask<> {};
}

int MetadataLookupViewModel::bookDurationMinutes()
{
    // Worked out on first use and then kept for the life of the model; later changes to the
    // bookmarks are not picked up. Zero stands for an unknown length, which rankResults() leaves
    // out of its runtime comparison.
    if (!m_bookDurationMinutes) {
        double seconds = 0;
        if (m_bookmarksStore)
            for (const Bookmark& b : m_bookmarksStore->bookmarks())
                seconds += b.duration;
        const double minutes = seconds / 60.0;
        // The range is checked on the double, because converting NaN or a value beyond int is
        // undefined. Fractions are cut: 5430 seconds are 90.5 minutes and give 90.
        m_bookDurationMinutes = std::isfinite(minutes) && minutes > 0
                                    ? int(std::min(minutes, double(std::numeric_limits<int>::max())))
                                    : 0;
    }
    return *m_bookDurationMinutes;
}

const QList<ChapterMatchInput>& MetadataLookupViewModel::bookmarkPairs()
{
    // Built once, so that ranking up to a full page of results does not copy the bookmarks for
    // each of them. The pairs are fixed from then on, like the duration above.
    if (!m_bookmarkPairs) {
        QList<ChapterMatchInput> pairs;
        if (m_bookmarksStore)
            for (const Bookmark& b : m_bookmarksStore->bookmarks())
                pairs.append({b.id, b.duration});
        m_bookmarkPairs = pairs;
    }
    return *m_bookmarkPairs;
}

// ============================================================ published writes

void MetadataLookupViewModel::setSearchQuery(const QString& query)
{
    assignIfChanged(m_searchQuery, query, &MetadataLookupViewModel::searchQueryChanged);
}

void MetadataLookupViewModel::setSelectedSource(MetadataSource source)
{
    assignIfChanged(m_selectedSource, source, &MetadataLookupViewModel::selectedSourceChanged);
}

void MetadataLookupViewModel::setAudibleMarketplace(AudibleMarketplace marketplace)
{
    assignIfChanged(m_audibleMarketplace, marketplace, &MetadataLookupViewModel::audibleMarketplaceChanged);
}

void MetadataLookupViewModel::setApplyCoverArt(bool on)
{
    assignIfChanged(m_applyCoverArt, on, &MetadataLookupViewModel::applyCoverArtChanged);
}

void MetadataLookupViewModel::setApplyMetadata(bool on)
{
    assignIfChanged(m_applyMetadata, on, &MetadataLookupViewModel::applyMetadataChanged);
}

void MetadataLookupViewModel::setApplyChapterNames(bool on)
{
    assignIfChanged(m_applyChapterNames, on, &MetadataLookupViewModel::applyChapterNamesChanged);
}

void MetadataLookupViewModel::setEnabledFields(const QSet<LookupMetadataField>& fields)
{
    publish(m_enabledFields, fields, &MetadataLookupViewModel::enabledFieldsChanged);
    // The choice is written at each change and not when the sheet closes, so it survives a
    // cancelled lookup.
    saveEnabledFields();
}

void MetadataLookupViewModel::publishResults(QList<LookupRelease> results)
{
    publish(m_results, std::move(results), &MetadataLookupViewModel::resultsChanged);
}
void MetadataLookupViewModel::publishSelectedRelease(std::optional<LookupRelease> release)
{
    publish(m_selectedRelease, std::move(release), &MetadataLookupViewModel::selectedReleaseChanged);
}
void MetadataLookupViewModel::publishTracks(LookupChapterList tracks)
{
    // Both values are taken before the list is moved away, and before tracksChanged goes out: a
    // listener that asks hasLookupResult() must find the count that belongs to the new tracks.
    m_unreadableChapters = tracks.unreadable;
    m_droppedChapters = tracks.dropped;
    publish(m_tracks, QList<LookupTrack>(std::move(tracks)), &MetadataLookupViewModel::tracksChanged);
    // The sentence is added to the current notice, so callers that show a new release clear the
    // notice before they publish its tracks.
    if (m_unreadableChapters > 0)
        noteDetailsSentence(unreadableChaptersText(m_unreadableChapters));
}
void MetadataLookupViewModel::publishCoverData(std::optional<QByteArray> data)
{
    publish(m_coverData, std::move(data), &MetadataLookupViewModel::coverDataChanged);
}
void MetadataLookupViewModel::publishIsSearching(bool on)
{
    publish(m_isSearching, on, &MetadataLookupViewModel::isSearchingChanged);
}
void MetadataLookupViewModel::publishIsLoadingDetails(bool on)
{
    publish(m_isLoadingDetails, on, &MetadataLookupViewModel::isLoadingDetailsChanged);
}
void MetadataLookupViewModel::publishErrorMessage(std::optional<QString> message)
{
    publish(m_errorMessage, std::move(message), &MetadataLookupViewModel::errorMessageChanged);
}

void MetadataLookupViewModel::publishDetailsNotice(std::optional<QString> notice)
{
    assignIfChanged(m_detailsNotice, notice, &MetadataLookupViewModel::detailsNoticeChanged);
}

void MetadataLookupViewModel::publishChapterMatch(ChapterMatchResult match)
{
    publish(m_chapterMatch, std::move(match), &MetadataLookupViewModel::chapterMatchChanged);
}
void MetadataLookupViewModel::publishApplyChapterNames(bool on)
{
    publish(m_applyChapterNames, on, &MetadataLookupViewModel::applyChapterNamesChanged);
}
void MetadataLookupViewModel::publishCanLoadMore(bool on)
{
    publish(m_canLoadMore, on, &MetadataLookupViewModel::canLoadMoreChanged);
}
void MetadataLookupViewModel::publishIsLoadingMore(bool on)
{
    publish(m_isLoadingMore, on, &MetadataLookupViewModel::isLoadingMoreChanged);
}
void MetadataLookupViewModel::publishNoMoreResults(bool on)
{
    publish(m_noMoreResults, on, &MetadataLookupViewModel::noMoreResultsChanged);
}

void MetadataLookupViewModel::publishCachedTrack(const QString& releaseID, LookupChapterList tracks)
{
    // A list that has arrived replaces an earlier failure. prefetchTracksIn() depends on this
    // order: it calls this method first and records its failure afterwards.
    m_cachedTrackFailures.remove(releaseID);
    // Only a count above zero is stored. Readers use value(), which gives zero for a missing
    // entry, and the removal keeps a complete list from inheriting the count of an earlier one.
    if (tracks.unreadable > 0)
        m_cachedUnreadableChapters.insert(releaseID, tracks.unreadable);
    else
        m_cachedUnreadableChapters.remove(releaseID);
    if (!tracks.dropped.isEmpty())
        m_cachedDroppedChapters.insert(releaseID, tracks.dropped);
    else
        m_cachedDroppedChapters.remove(releaseID);
    // The move comes last, since the unreadable count and the dropped chapters are read from the
    // same object above.
    m_cachedTracks.insert(releaseID, std::move(tracks));
    emit cachedTracksChanged();
}

void MetadataLookupViewModel::stopChapterPreview()
{
    // The model plays nothing itself; it only asks whoever listens to stop. select() calls this so
    // that the preview of one release does not run on under another.
    emit previewStopRequested();
}

// ============================================================ search

void MetadataLookupViewModel::cancelPrefetch()
{
    if (!m_prefetch)
        return;
    // Let go of the task first: stopping its requests resumes it at once.
    const std::shared_ptr<PrefetchRun> run = std::exchange(m_prefetch, nullptr);
    // Must come before the scope is stopped: the stop resumes the run's coroutines at once, and
    // they test this flag to decide whether to go on.
    run->cancelled = true;
    stopScope(run->scope);
}

void MetadataLookupViewModel::stopScope(QPointer<LookupRequestScope>& scope)
{
    // Taken out first: stopping resumes the waiting operations at once, and
    // one of them may put a newer scope in the same place.
    const QPointer<LookupRequestScope> stopping = std::exchange(scope, nullptr);
    if (stopping)
        stopping->abort();
    // Tested a second time because the coroutines resumed by abort() may have led to the deletion
    // of the scope. deleteLater() is used since abort() can be called from code that is itself
    // running inside one of its requests.
    if (stopping)
        stopping->deleteLater();
}

void MetadataLookupViewModel::supersedeSelection()
{
    // Raised before the scope is stopped, so the requests that resume as cancelled already fail
    // the test of currentSelectionTest() and leave the new selection's state alone.
    ++m_selectionGeneration;
    stopScope(m_selectionScope);
    // A stopped selection never ends its loading state itself.
    if (m_isLoadingDetails)
        publishIsLoadingDetails(false);
}

AsyncTask<> MetadataLookupViewModel::search()
{
    const QString query = trimHorizontalWhitespace(m_searchQuery);
    // A blank query changes nothing: the results, the selection and a running prefetch stay as
    // they are, because this test comes before everything that clears or stops.
    if (query.isEmpty())
        co_return;
    // The coroutine may resume after the model has been destroyed. Each wait below is followed by
    // a test of this pointer before a member is read.
    QPointer<MetadataLookupViewModel> self(this);
    cancelPrefetch();

    // This search replaces every earlier operation of the sheet.
    const quint64 generation = ++m_searchGeneration;
    // These stops follow the new generation, so an operation they resume finds its search outdated
    // and cannot write into the caches that are emptied below.
    supersedeSelection();
    stopScope(m_searchScope);
    stopScope(m_loadMoreScope);
    m_searchScope = newScope();

    // The caches are keyed by release id and hold for one search. Keeping match results or
    // failures would let them stand beside freshly loaded data for the same id.
    m_cachedTracks.clear();
    m_cachedTrackFailures.clear();
    m_cachedUnreadableChapters.clear();
    m_cachedDroppedChapters.clear();
    emit cachedTracksChanged();
    m_thumbnailCache.clear();
    m_cachedCovers.clear();
    m_cachedEnrichedReleases.clear();
    m_cachedMatchResults.clear();
    // A choice made among the earlier results must not keep prefetchAndRank() from ordering the
    // new ones.
    m_userManuallySelected = false;
    m_searchOffset = 0;

    publishCanLoadMore(false);
    publishNoMoreResults(false);
    publishIsSearching(true);
    publishErrorMessage(std::nullopt);
    // Cleared before the empty track list is published, because publishing tracks can add a
    // sentence to the notice.
    publishDetailsNotice(std::nullopt);
    publishResults({});
    publishSelectedRelease(std::nullopt);
    publishTracks({});
    publishCoverData(std::nullopt);
    publishChapterMatch(ChapterMatchResult::noTracks());

    // Remembered before the wait: the source picker may be moved while the answers are on their
    // way, and the error text has to name the catalogue that was asked.
    const MetadataSource source = m_selectedSource;
    auto gather = std::make_shared<PageGather>();
    QList<AsyncTask<>> children;
    for (const auto& provider : providersOf(makeProviders(*m_searchScope), source))
        children.append(searchChild(provider, query, std::nullopt, gather));
    co_await awaitAll(children);
    // A newer search has raised the counter and now owns the published state, including the
    // searching flag, so this one leaves without touching it.
    if (!self || generation != m_searchGeneration)
        co_return;

    // Counts the releases as received. loadMore() passes this as the offset of the next page.
    m_searchOffset = int(gather->releases.size());
    publishResults(gather->releases);
    // More is offered from ten releases on. With nine or fewer the page counts as the last one.
    publishCanLoadMore(m_results.size() > 9);
    if (m_results.isEmpty()) {
        const QString none = tr_text("metadata.lookup.no.results", "No results found", "No search results message");
        // An error is told only when nothing was found. If one provider fails and another answers,
        // the answers are shown without a message.
        publishErrorMessage(gather->lastError ? errorText(gather->lastError, source) : none);
    }
    publishIsSearching(false);

    if (!m_results.isEmpty()) {
        // Waited for in full, so the first result's chapters, cover and details go ahead of the
        // prefetch and are found in the caches by it.
        co_await select(m_results.first());
        if (!self || generation != m_searchGeneration)
            co_return;
    }

    auto run = std::make_shared<PrefetchRun>();
    // The prefetch has a scope of its own, so cancelPrefetch() can stop it without touching the
    // selection's requests or the thumbnails that use the search scope.
    run->scope = newScope();
    // Set before the task is started, because the coroutine runs up to its first wait straight
    // away and the model should already know the run by then.
    m_prefetch = run;
    run->task = prefetchAndRank(run);
}

// Turns a chapter match into points from 0 to 4 for ranking; rankResults() adds 2 for a fitting
// runtime, so 6 is the highest score. A weak match (2) with the right runtime thus reaches 4 and
// draws level with an exact match whose runtime does not fit.
int MetadataLookupViewModel::matchPoints(const ChapterMatchResult& match)
{
    // A list missing chapters fits no better than one of another count.
    if (match.unreadableChapters > 0)
        return match.kind == Kind::noTracks ? 0 : 1;
    switch (match.kind) {
    case Kind::exactMatch:
    case Kind::canSplitFile: return 4;
    case Kind::weakMatch: return match.hasDurations ? 3 : 2;
    case Kind::canRemap: return 3;
    case Kind::durationMismatch: return 2;
    case Kind::countMismatch: return 1;
    case Kind::noTracks: return 0;
    }
    // Reached only by a value outside the enumeration; it then ranks like a release without
    // tracks.
    return 0;
}

AsyncTask<> MetadataLookupViewModel::prefetchAndRank(std::shared_ptr<PrefetchRun> run)
{
    QPointer<MetadataLookupViewModel> self(this);
    // MusicBrainz gets a smaller batch than other sources: 5 chapter lists ahead of a selection in
    // place of 25.
    const int limit = m_selectedSource == MetadataSource::musicBrainz ? 5 : 25;
    QList<LookupRelease> candidates;
    // Candidates are picked in result order, and a release of a source other than the two named
    // does not use up a place. Such a release is still ranked, by its runtime and by a list that
    // is already cached.
    for (const LookupRelease& release : m_results) {
        if (candidates.size() >= limit)
            break;
        if (release.source == MetadataSource::audible || release.source == MetadataSource::musicBrainz)
            candidates.append(release);
    }
    if (!candidates.isEmpty()) {
        co_await prefetchTracksIn(run, candidates);
        // The prefetch can have been cancelled by a new search or by loadMore() during the wait.
        // Ranking now would reorder results on half the chapter lists, or the wrong results
        // altogether.
        if (!self || run->cancelled)
            co_return;
    }
    // Once the user has picked a row, the list is left in place: ranking would move rows and could
    // replace the selection with its new first entry.
    if (!m_userManuallySelected) {
        co_await rankResults();
        if (!self)
            co_return;
    }
    // Asked again because ranking may have waited for a selection. Covers come after ranking on
    // purpose, since prefetchCoversIn() takes the top rows of the order just published.
    if (!run->cancelled) {
        co_await prefetchCoversIn(run);
        if (!self)
            co_return;
    }
    // A cancelled run had its scope released by stopScope(), so only a run that got to its end
    // does this itself.
    if (run->scope && !run->cancelled)
        run->scope->deleteLater();
}

AsyncTask<> MetadataLookupViewModel::rankResults()
{
    QHash<QString, int> scores;
    const int bookMinutes = bookDurationMinutes();
    for (const LookupRelease& release : m_results) {
        int score = matchPoints(matchResult(release.id));
        // The catalogue's own figure goes first; the length of a cached chapter list stands in
        // when there is none.
        const std::optional<int> minutes =
            release.runtimeMinutes ? release.runtimeMinutes : cachedTrackRuntimeMinutes(release.id);
        // The bonus needs a difference below two, so at most one minute. For a book of 600
        // minutes, 599 and 601 get it and 602 does not. The subtraction is done in 64 bits so that
        // extreme values cannot overflow.
        if (minutes && *minutes >= 1 && bookMinutes >= 1 && std::abs(qint64(*minutes) - bookMinutes) < 2)
            score += 2;
        // If an id occurs twice, the score of its first entry stands for both.
        if (!scores.contains(release.id))
            scores.insert(release.id, score);
    }
    QList<LookupRelease> sorted = m_results;
    // A stable sort keeps releases with equal scores in the order the catalogue gave them, so
    // ranking moves a row only for a reason found in the scores.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const LookupRelease& a, const LookupRelease& b) {
        return scores.value(a.id) > scores.value(b.id);
    });
    // Orders are compared by id. If nothing moved, neither the results nor the selection is
    // touched, which spares the view a reset and the user a flicker.
    const bool sameOrder = std::equal(sorted.begin(), sorted.end(), m_results.begin(), m_results.end(),
                                      [](const LookupRelease& a, const LookupRelease& b) { return a.id == b.id; });
    if (sameOrder)
        co_return;
    publishResults(sorted);
    // The new first row is selected unless it already is. There is a first row here, since an
    // empty list would have counted as unchanged above.
    if (!m_selectedRelease || m_selectedRelease->id != sorted.first().id)
        co_await select(sorted.first());
}

// ============================================================ selection

AsyncTask<> MetadataLookupViewModel::select(LookupRelease release)
{
    // The release came in by value, which matters: callers pass an entry of m_results, and that
    // list can be replaced while this coroutine waits.
    QPointer<MetadataLookupViewModel> self(this);
    supersedeSelection();
    // Stopping may resume an operation that starts a selection of its own at
    // once; this one replaces that too.
    while (m_selectionScope)
        supersedeSelection();
    // Read after the loop, because each call of supersedeSelection() raises the counter; an
    // earlier copy would make this selection look outdated from the start.
    const quint64 generation = m_selectionGeneration;
    const quint64 searchGeneration = m_searchGeneration;
    const QString id = release.id;

    const auto details = m_cachedEnrichedReleases.constFind(id);
    // Details already fetched in this search are merged at once, so a row seen before shows its
    // full record without waiting.
    publishSelectedRelease(details != m_cachedEnrichedReleases.constEnd() ? mergedRelease(release, *details)
                                                                          : release);
    // Cleared before the failure below and before the tracks are published, as both may add
    // sentences that belong to this release.
    publishDetailsNotice(std::nullopt);
    stopChapterPreview();
    // A prefetched list that was too large is cached as an empty list together with its failure.
    // It therefore counts as loaded and is not asked for again, and the reason is told here.
    if (const auto failure = m_cachedTrackFailures.constFind(id); failure != m_cachedTrackFailures.constEnd())
        noteDetailsFailure(*failure, release.source, id, SelectionPart::chapters);

    // The three flags are settled before any request starts, and each decides on one request. A
    // row whose chapters are cached but whose cover is not asks for the cover alone.
    const bool hasChapters = m_cachedTracks.contains(id);
    const bool hasCover = m_cachedCovers.contains(id);
    const bool needsDetails = !m_cachedEnrichedReleases.contains(id);
    // value() supplies an empty list and a zero count for what is not cached, so a release without
    // chapters shows none in place of the previous release's.
    publishTracks(LookupChapterList(m_cachedTracks.value(id), m_cachedUnreadableChapters.value(id),
                                    m_cachedDroppedChapters.value(id)));
    publishCoverData(hasCover ? std::optional<QByteArray>(m_cachedCovers.value(id)) : std::nullopt);

    // With all three parts at hand no scope is opened and the loading state is never switched on;
    // the match can be computed straight away.
    if (hasChapters && hasCover && !needsDetails) {
        updateChapterMatch();
        co_return;
    }
    // The old match belongs to the previous release. It is reset until the requests have ended, so
    // no result can be built from it and the new tracks together.
    publishChapterMatch(ChapterMatchResult::noTracks());
    publishIsLoadingDetails(true);

    m_selectionScope = newScope();
    QPointer<LookupRequestScope> scope = m_selectionScope;
    const std::shared_ptr<MetadataSearchProvider> provider = providerFor(*scope, release.source);
    // Without a provider there is nobody to ask, so the loading state just switched on is ended
    // here; the lines at the end of the method are not reached.
    if (!provider) {
        publishIsLoadingDetails(false);
        co_return;
    }

    // Whether an answer may still be shown, and whether it may still be kept.
    const std::function<bool()> isCurrent = currentSelectionTest(generation, id);
    // Keeping an answer asks for less than showing it: the search has to be the same, but the
    // selection may have moved on. The answer then serves the row when it is chosen again.
    const std::function<bool()> mayCache = currentSearchTest(searchGeneration);

    QList<AsyncTask<>> children;
    if (!hasChapters) {
        // The lambda captures nothing and takes all it needs as parameters. A coroutine's
        // parameters are copied into its frame, while captures stay in the lambda object, which is
        // gone after this statement, long before the answer arrives.
        children.append([](std::shared_ptr<MetadataSearchProvider> provider, QString id,
                           std::function<bool()> isCurrent, std::function<bool()> mayCache,
                           QPointer<MetadataLookupViewModel> self) -> AsyncTask<> {
            LookupChapterList tracks;
            try {
                tracks = co_await provider->fetchTracks(id);
            } catch (...) {
                // Nothing is cached for a failure, so selecting the row again sends the request
                // again. If another row is selected by now, the failure is not told.
                if (self && isCurrent())
                    self->noteDetailsFailure(std::current_exception(), provider->source(), id,
                                             SelectionPart::chapters);
                co_return;
            }
            if (!self)
                co_return;
            if (isCurrent())
                self->publishTracks(tracks);
            if (mayCache())
                self->publishCachedTrack(id, tracks);
        }(provider, id, isCurrent, mayCache, self));
    }
    if (!hasCover) {
        // The plain pointer is used once, at the start, when the model certainly exists. After the
        // first wait the coroutine goes through self, which reads as null when the model has gone.
        children.append([](MetadataLookupViewModel* model, std::shared_ptr<MetadataSearchProvider> provider,
                           LookupRelease release, QPointer<LookupRequestScope> scope,
                           std::function<bool()> isCurrent, std::function<bool()> mayCache,
                           QPointer<MetadataLookupViewModel> self) -> AsyncTask<> {
            const CoverAnswer answer = co_await model->fetchCoverData(release, provider, scope);
            const std::optional<QByteArray>& bytes = answer.bytes;
            // Decoded before the tests below, since this is a wait as well; testing first would
            // leave the state unchecked after it.
            const std::optional<QImage> thumbnail = co_await makeCoverThumbnail(bytes, release);
            if (!self)
                co_return;
            // The bytes may be missing. They are published all the same, which clears the cover,
            // and the notice tells why if a failure came with them.
            if (isCurrent()) {
                self->publishCoverData(bytes);
                if (answer.failure)
                    self->noteDetailsFailure(answer.failure, release.source, release.id, SelectionPart::cover);
            }
            if (!mayCache())
                co_return;
            // A missing cover is not remembered as missing: without an entry, the next selection
            // of this row asks again.
            if (bytes)
                self->m_cachedCovers.insert(release.id, *bytes);
            else
                self->m_cachedCovers.remove(release.id);
            // An image already in the cache is kept, because it may have come from the thumbnail
            // address itself; the one made from the cover only fills a gap.
            if (thumbnail && release.coverThumbnailURL && !self->m_thumbnailCache.contains(*release.coverThumbnailURL))
                self->storeThumbnail(*release.coverThumbnailURL, *thumbnail);
        }(this, provider, release, scope, isCurrent, mayCache, self));
    }
    if (needsDetails) {
        children.append([](std::shared_ptr<MetadataSearchProvider> provider, LookupRelease release,
                           std::function<bool()> isCurrent, std::function<bool()> mayCache,
                           QPointer<MetadataLookupViewModel> self) -> AsyncTask<> {
            std::optional<LookupRelease> record;
            try {
                record = co_await provider->fetchDetails(release.id);
            } catch (...) {
                if (self && isCurrent())
                    self->noteDetailsFailure(std::current_exception(), provider->source(), release.id,
                                             SelectionPart::details);
                co_return;
            }
            // A catalogue without a detail record is no failure: nothing is cached and no sentence
            // is added.
            if (!record || !self || !mayCache())
                co_return;
            // Whether the release is still selected is tested now, after the wait, and handed on;
            // the details are cached either way.
            self->applyDetails(*record, release, isCurrent());
        }(provider, release, isCurrent, mayCache, self));
    }
    co_await awaitAll(children);
    // A newer selection has taken over the loading state and the scope member, so an outdated one
    // must not end or clear them.
    if (!self || generation != m_selectionGeneration)
        co_return;
    // Comes after all children, when the tracks are in place. The match covers cached chapters
    // too, for a release that lacked just its cover or its details.
    updateChapterMatch();
    publishIsLoadingDetails(false);
    // The local pointer is used for the release, and the member is emptied after it, so the next
    // selection does not try to stop a scope that has done its work.
    if (scope)
        scope->deleteLater();
    m_selectionScope = nullptr;
}

void MetadataLookupViewModel::noteDetailsFailure(const std::exception_ptr& error, MetadataSource source,
                                                 const QString& releaseID, SelectionPart part)
{
    noteDetailsSentence(selectionFailureText(error, source, releaseID, part));
}

void MetadataLookupViewModel::noteDetailsSentence(const QString& sentence)
{
    // selectionFailureText() gives an empty text for a cancelled request; it ends here, so
    // replacing a selection leaves no message behind.
    if (sentence.isEmpty())
        return;
    // Each failed request of the selection adds its own sentence.
    if (m_detailsNotice && !m_detailsNotice->isEmpty()) {
        // Compared line by line, so the same sentence is shown once, while a sentence that merely
        // occurs inside a longer line is still added.
        if (m_detailsNotice->split(u'\n').contains(sentence))
            return;
        publishDetailsNotice(*m_detailsNotice + u'\n' + sentence);
    } else {
        publishDetailsNotice(sentence);
    }
}

std::function<bool()> MetadataLookupViewModel::currentSelectionTest(quint64 generation, const QString& releaseID)
{
    // The test holds a QPointer and not a plain this, so it can be called after the model has gone
    // and then answers false. Both the counter and the id must agree, as the selected release can
    // be emptied or replaced.
    return [self = QPointer<MetadataLookupViewModel>(this), generation, releaseID] {
        return self && self->m_selectionGeneration == generation && self->m_selectedRelease &&
               self->m_selectedRelease->id == releaseID;
    };
}

std::function<bool()> MetadataLookupViewModel::currentSearchTest(quint64 generation)
{
    return [self = QPointer<MetadataLookupViewModel>(this), generation] {
        return self && self->m_searchGeneration == generation;
    };
}

void MetadataLookupViewModel::applyDetails(const LookupRelease& details, const LookupRelease& release, bool current)
{
    // The record is stored as it came, not merged. It is merged with the search result on each
    // reading, so the search result keeps its precedence.
    m_cachedEnrichedReleases.insert(release.id, details);
    if (current && m_selectedRelease && m_selectedRelease->id == release.id)
        publishSelectedRelease(mergedRelease(release, details));
    emit cachedEnrichedReleasesChanged();
}

LookupRelease MetadataLookupViewModel::shownRelease(const LookupRelease& release) const
{
    const auto details = m_cachedEnrichedReleases.constFind(release.id);
    return details == m_cachedEnrichedReleases.constEnd() ? release : mergedRelease(release, *details);
}

LookupRelease MetadataLookupViewModel::mergedRelease(const LookupRelease& base, const LookupRelease& details)
{
    // The search result is the base and the detail record fills its gaps. A value the list already
    // shows therefore does not change when the details arrive.
    LookupRelease merged = base;
    if (merged.title.isEmpty())
        merged.title = details.title;
    if (merged.artist.isEmpty())
        merged.artist = details.artist;
    auto firstNonEmpty = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        // Empty texts count as missing on both sides, and when neither has one the field becomes
        // nullopt, even if the base held an empty string.
        return nonEmpty(a) ? a : nonEmpty(b);
    };
    merged.date = firstNonEmpty(base.date, details.date);
    merged.label = firstNonEmpty(base.label, details.label);
    merged.narrator = firstNonEmpty(base.narrator, details.narrator);
    // The name and the place of one record, never one of each.
    const LookupRelease& series = nonEmpty(base.seriesName) && nonEmpty(base.seriesPart) ? base
                                  : nonEmpty(details.seriesName) && nonEmpty(details.seriesPart) ? details
                                  : nonEmpty(base.seriesName) ? base
                                                              : details;
    // With a base of "Saga" without a part and details of "The Saga" and "3", the first test fails
    // and the second holds, so "The Saga" and "3" are taken together. If neither record is
    // complete, the base's name is enough to choose it.
    merged.seriesName = nonEmpty(series.seriesName);
    // A part without a name is dropped, since a place means nothing without its series.
    merged.seriesPart = merged.seriesName ? nonEmpty(series.seriesPart) : std::nullopt;
    merged.genre = firstNonEmpty(base.genre, details.genre);
    merged.language = firstNonEmpty(base.language, details.language);
    merged.releaseDescription = firstNonEmpty(base.releaseDescription, details.releaseDescription);
    if (!merged.coverThumbnailURL)
        merged.coverThumbnailURL = details.coverThumbnailURL;
    if (!merged.coverHighResURL)
        merged.coverHighResURL = details.coverHighResURL;
    if (!merged.runtimeMinutes)
        merged.runtimeMinutes = details.runtimeMinutes;
    return merged;
}

AsyncTask<MetadataLookupViewModel::CoverAnswer> MetadataLookupViewModel::fetchCoverData(
    LookupRelease release, std::shared_ptr<MetadataSearchProvider> provider, QPointer<LookupRequestScope> scope)
{
    // The record's own address first, then the catalogue's: the first that
    // gives an image gives the cover. When none does, the first failure is
    // the one told (a later address failing does not hide why the first did).
    CoverAnswer answer;
    if (release.coverHighResURL) {
        // An aborted scope ends the method without a failure, so a replaced selection is not
        // reported as a broken cover.
        if (!scope || scope->isAborted())
            co_return answer;
        const QString host = release.coverHighResURL->host();
        using K = ImageFetchFailure::Kind;
        // A refused address is never requested. The refusal is kept as the reason, and the method
        // goes on to the catalogue's own cover.
        if (!isSafeRemoteURL(*release.coverHighResURL)) {
            keepFirst(answer.failure, coverFailure(K::refused, host));
        } else {
            try {
                const SafeImageFetchResult fetched = co_await SafeImageFetch::fetch(*release.coverHighResURL,
                                                                                     scope->imageSession());
                // Taken once it decodes as an image; a failure names the host that failed.
                AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(
                    scope ? scope->imageSession() : nullptr, *release.coverHighResURL, fetched, maxImageBytes);
                answer.bytes = co_await cover;
                // An answer that arrived without giving an image counts as a failure of this host,
                // and the catalogue is asked next.
                if (!answer.bytes)
                    keepFirst(answer.failure, coverFailure(K::notImage, host));
            } catch (...) {
                keepFirst(answer.failure, std::current_exception());
            }
            if (answer.bytes) {
                answer.failure = nullptr;
                co_return answer;
            }
        }
    }
    // Asked again because the scope may have been stopped during the download above; the second
    // request is then not sent.
    if (!scope || scope->isAborted())
        co_return answer;
    std::optional<QByteArray> cover;
    try {
        cover = co_await provider->fetchCover(release.id);
    } catch (...) {
        keepFirst(answer.failure, std::current_exception());
        co_return answer;
    }
    // No cover and no error is an ordinary answer. A failure kept from the first address still
    // goes back, and it is then what the user is told.
    if (!cover)
        co_return answer;
    // The catalogue's own cover comes from its image host; its name stands
    // in the sentence when the catalogue gives no address of its own.
    const QString catalogue = errorSourceName(release.source);
    // A cover of exactly maxImageBytes passes; only a larger one is refused. The size is tested
    // before the format.
    if (cover->size() > maxImageBytes) {
        keepFirst(answer.failure, coverFailure(ImageFetchFailure::Kind::tooLarge, catalogue));
        co_return answer;
    }
    if (!SafeImageFetch::isCoverImage(*cover)) {
        keepFirst(answer.failure, coverFailure(ImageFetchFailure::Kind::notImage, catalogue));
        co_return answer;
    }
    // A cover the catalogue gives after all makes up for a failed address.
    answer.failure = nullptr;
    answer.bytes = cover;
    co_return answer;
}

void MetadataLookupViewModel::storeThumbnail(const QUrl& url, const QImage& image)
{
    // The cache owns the new image and deletes it when space is needed, or at once if its cost is
    // above the whole limit. The cost is held to at least 1, so no entry counts as free.
    m_thumbnailCache.insert(url, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
}

AsyncTask<std::optional<QImage>> MetadataLookupViewModel::thumbnail(QUrl url)
{
    // A copy is returned, because the cached object can be evicted by the next insertion while the
    // caller still uses its image.
    if (const QImage* cached = m_thumbnailCache.object(url))
        co_return *cached;
    if (!isSafeRemoteURL(url))
        co_return std::nullopt;
    QPointer<MetadataLookupViewModel> self(this);
    // A row can ask before the first search has run. The scope made here is stopped and replaced
    // like any other when a search starts.
    if (!m_searchScope)
        m_searchScope = newScope();
    QPointer<LookupRequestScope> scope = m_searchScope;
    const quint64 searchGeneration = m_searchGeneration;
    if (scope->isAborted())
        co_return std::nullopt;
    SafeImageFetchResult answer;
    try {
        answer = co_await SafeImageFetch::fetch(url, scope->imageSession());
    } catch (...) {
        // A failed thumbnail gives no image and no message, and it is not remembered, so a later
        // call for the address tries again.
        co_return std::nullopt;
    }
    if (answer.refused || answer.tooLarge || answer.body.size() > maxImageBytes)
        co_return std::nullopt;
    const std::optional<QImage> image = co_await decodeDetached(answer.body);
    // The cache belongs to the current search and is not filled from an older one. The caller gets
    // the image in either case.
    if (image && self && self->m_searchGeneration == searchGeneration)
        self->storeThumbnail(url, *image);
    co_return image;
}

// ============================================================ prefetches

AsyncTask<> MetadataLookupViewModel::prefetchTracks(QList<LookupRelease> candidates)
{
    // The running prefetch's requests, else a scope of this call's own.
    std::shared_ptr<PrefetchRun> run = m_prefetch;
    // A run is borrowed only while it is usable: present, not cancelled and with its scope alive.
    // Otherwise prefetchTracksIn() would skip the candidates or throw their answers away.
    const bool own = !run || run->cancelled || !run->scope;
    if (own) {
        // This private run is not put into m_prefetch, so cancelPrefetch() does not reach it. A
        // new search still makes its answers void through the generation test.
        run = std::make_shared<PrefetchRun>();
        run->scope = newScope();
    }
    co_await prefetchTracksIn(run, candidates);
    // A borrowed scope is left alone, since the prefetch that owns it may still have covers to
    // load.
    if (own && run->scope)
        run->scope->deleteLater();
}

AsyncTask<> MetadataLookupViewModel::prefetchCovers()
{
    // The running prefetch's requests, else a scope of this call's own.
    std::shared_ptr<PrefetchRun> run = m_prefetch;
    // The borrowing rule of prefetchTracks() applies here too: take the running prefetch when it
    // can be used, and release the scope only if it was made here.
    const bool own = !run || run->cancelled || !run->scope;
    if (own) {
        run = std::make_shared<PrefetchRun>();
        run->scope = newScope();
    }
    co_await prefetchCoversIn(run);
    if (own && run->scope)
        run->scope->deleteLater();
}

AsyncTask<> MetadataLookupViewModel::prefetchTracksIn(std::shared_ptr<PrefetchRun> run, QList<LookupRelease> candidates)
{
    QPointer<MetadataLookupViewModel> self(this);
    const quint64 searchGeneration = m_searchGeneration;
    QList<AsyncTask<>> children;
    for (const LookupRelease& candidate : candidates) {
        // A cached empty list counts as present, so a release known to have no chapters is not
        // asked for again. The scope is tested for each candidate because starting a request can
        // already change it.
        if (m_cachedTracks.contains(candidate.id) || !run->scope)
            continue;
        const auto provider = providerFor(*run->scope, candidate.source);
        if (!provider)
            continue;
        children.append([](std::shared_ptr<MetadataSearchProvider> provider, QString id,
                           std::shared_ptr<PrefetchRun> run, QPointer<MetadataLookupViewModel> self,
                           quint64 searchGeneration) -> AsyncTask<> {
            LookupChapterList tracks;
            std::exception_ptr failure;
            try {
                tracks = co_await provider->fetchTracks(id);
            } catch (const MetadataProviderError& e) {
                // Only an answer over the size limit is kept, because asking again would bring the
                // same one. Its list stays empty, and the failure goes along to be told on
                // selection.
                if (e.kind() != MetadataProviderError::Kind::answerTooLarge)
                    co_return;
                failure = std::current_exception();
            } catch (...) {
                // Any other failed list is not kept: selecting the row asks
                // again, and says why when it fails once more.
                co_return;
            }
            // The flag covers a prefetch stopped by loadMore(), which keeps the search generation
            // as it is; the generation covers a private run, whose flag nobody sets.
            if (!self || run->cancelled || self->m_searchGeneration != searchGeneration)
                co_return;
            // A list over the size limit counts as none, so the same search
            // does not ask again; why it is missing is kept for the row.
            self->publishCachedTrack(id, tracks);
            // Follows publishCachedTrack(), which removes the failure stored for the id; the other
            // way round the reason would be lost.
            if (failure)
                self->m_cachedTrackFailures.insert(id, failure);
        }(provider, candidate.id, run, self, searchGeneration));
    }
    co_await awaitAll(children);
}

AsyncTask<> MetadataLookupViewModel::prefetchCoversIn(std::shared_ptr<PrefetchRun> run)
{
    QPointer<MetadataLookupViewModel> self(this);
    const quint64 searchGeneration = m_searchGeneration;
    // A copy of the top five, so a reordering or a new page during the waits does not change what
    // this call works on.
    const QList<LookupRelease> kept = m_results.mid(0, 5);
    if (kept.size() < 2)
        co_return;
    QList<AsyncTask<>> children;
    // Starts at the second row: search() and rankResults() select the first, and select() loads
    // its cover itself. Five rows thus mean four requests at most.
    for (qsizetype i = 1; i < kept.size(); ++i) {
        const LookupRelease& release = kept[i];
        if (m_cachedCovers.contains(release.id) || !run->scope)
            continue;
        const auto provider = providerFor(*run->scope, release.source);
        if (!provider)
            continue;
        children.append([](MetadataLookupViewModel* model, std::shared_ptr<MetadataSearchProvider> provider,
                           LookupRelease release, std::shared_ptr<PrefetchRun> run,
                           QPointer<MetadataLookupViewModel> self, quint64 searchGeneration) -> AsyncTask<> {
            if (run->cancelled)
                co_return;
            // Just the bytes are taken. A failure is dropped here without a word, and selecting
            // the row asks again and reports it.
            const std::optional<QByteArray> bytes = (co_await model->fetchCoverData(release, provider, run->scope)).bytes;
            const std::optional<QImage> thumbnail = co_await makeCoverThumbnail(bytes, release);
            if (!self || self->m_searchGeneration != searchGeneration)
                co_return;
            if (bytes)
                self->m_cachedCovers.insert(release.id, *bytes);
            else
                self->m_cachedCovers.remove(release.id);
            if (thumbnail && release.coverThumbnailURL && !self->m_thumbnailCache.contains(*release.coverThumbnailURL))
                self->storeThumbnail(*release.coverThumbnailURL, *thumbnail);
        }(this, provider, release, run, self, searchGeneration));
    }
    co_await awaitAll(children);
}

// ============================================================ more results

AsyncTask<> MetadataLookupViewModel::loadMore()
{
    const QString query = trimHorizontalWhitespace(m_searchQuery);
    // The loading flag keeps a second call from asking for the same offset while a page is on its
    // way, which would append its releases twice.
    if (query.isEmpty() || !m_canLoadMore || m_isLoadingMore)
        co_return;
    QPointer<MetadataLookupViewModel> self(this);
    // The page about to be added changes the list the prefetch is ranking, so the prefetch is
    // stopped before anything is requested.
    cancelPrefetch();
    publishIsLoadingMore(true);

    const quint64 searchGeneration = m_searchGeneration;
    if (m_loadMoreScope)
        m_loadMoreScope->deleteLater();
    m_loadMoreScope = newScope();
    QPointer<LookupRequestScope> scope = m_loadMoreScope;
    auto gather = std::make_shared<PageGather>();
    QList<AsyncTask<>> children;
    for (const auto& provider : providersOf(makeProviders(*scope), m_selectedSource))
        children.append(searchChild(provider, query, m_searchOffset, gather));
    co_await awaitAll(children);
    if (!self)
        co_return;

    // If a new search started meanwhile, the page belongs to the old results and is dropped. The
    // loading flag below is ended in both cases, since search() leaves it alone.
    if (searchGeneration == m_searchGeneration) {
        // Catalogues can repeat a release when their order shifts between pages. Ids already shown
        // are left out, which keeps the ids usable as keys.
        QSet<QString> existing;
        for (const LookupRelease& r : m_results)
            existing.insert(r.id);
        QList<LookupRelease> fresh;
        for (const LookupRelease& r : gather->releases)
            if (!existing.contains(r.id))
                fresh.append(r);
        publishResults(m_results + fresh);
        // Advances by what was received, not by what was new, because the catalogue counts its own
        // entries. With an offset of 25 and a page of 25 holding 3 known ids, the list grows by 22
        // and the offset becomes 50.
        m_searchOffset += int(gather->releases.size());
        // A page that brings nothing new ends the paging, even a full one; the user would
        // otherwise press for more and see no change.
        if (!gather->releases.isEmpty() && !fresh.isEmpty()) {
            publishCanLoadMore(gather->releases.size() > 9);
        } else {
            publishCanLoadMore(false);
            publishNoMoreResults(true);
        }
    }
    publishIsLoadingMore(false);
    if (scope)
        scope->deleteLater();
}

// ============================================================ match and result

ChapterMatchResult MetadataLookupViewModel::matchResult(const QString& releaseID)
{
    // A match is computed once per release and search. updateChapterMatch() writes into the same
    // cache when the release is selected.
    if (const auto cached = m_cachedMatchResults.constFind(releaseID); cached != m_cachedMatchResults.constEnd())
        return *cached;
    if (const auto tracks = m_cachedTracks.constFind(releaseID); tracks != m_cachedTracks.constEnd()) {
        ChapterMatchResult match =
            m_chapterMatcher.match(*tracks, bookmarkPairs(), m_cachedDroppedChapters.value(releaseID));
        match.unreadableChapters = m_cachedUnreadableChapters.value(releaseID);
        m_cachedMatchResults.insert(releaseID, match);
        return match;
    }
    // This answer is not cached: the chapter list may still arrive, and the next call has to match
    // it then.
    return ChapterMatchResult::noTracks();
}

std::optional<int> MetadataLookupViewModel::cachedTrackRuntimeMinutes(const QString& releaseID) const
{
    const auto tracks = m_cachedTracks.constFind(releaseID);
    if (tracks == m_cachedTracks.constEnd() || tracks->isEmpty())
        return std::nullopt;
    // Where the list ends, not what its lengths add up to (nested parts
    // would count twice); a list missing a length adds what it has.
    const std::optional<std::int64_t> end = ChapterMatchingService::timelineEndMs(*tracks);
    std::int64_t sum = end.value_or(0);
    // The fallback sum passes over missing, zero and negative lengths, and over one that would
    // take the sum beyond 64 bits.
    if (!end)
        for (const LookupTrack& t : *tracks)
            if (t.durationMs && *t.durationMs > 0 && sum <= std::numeric_limits<std::int64_t>::max() - *t.durationMs)
                sum += *t.durationMs;
    if (sum < 1)
        return std::nullopt;
    // Whole minutes, rounded down: 3,599,999 ms give 59. A list shorter than a minute gives 0,
    // which rankResults() ignores because it asks for at least 1.
    return int(std::min<std::int64_t>(sum / 60000, std::numeric_limits<int>::max()));
}

void MetadataLookupViewModel::updateChapterMatch()
{
    ChapterMatchResult match = m_chapterMatcher.match(m_tracks, bookmarkPairs(), m_droppedChapters);
    match.unreadableChapters = m_unreadableChapters;
    // The kind decides the switch for chapters at the end. A count mismatch or a missing list
    // turns it off; the user can still turn it on with setApplyChapterNames(), and lookupResult()
    // then judges what can be applied.
    const Kind kind = match.kind;
    publishChapterMatch(match);
    // The published match replaces a cached one for this release, so ranking and the sheet work
    // from the same result.
    if (m_selectedRelease)
        m_cachedMatchResults.insert(m_selectedRelease->id, m_chapterMatch);
    // A list with chapters that could not be read gives the book nothing of its chapters.
    publishApplyChapterNames(m_unreadableChapters == 0
                             && (kind == Kind::exactMatch || kind == Kind::weakMatch || kind == Kind::canSplitFile
                                 || kind == Kind::canRemap || kind == Kind::durationMismatch));
}

QString MetadataLookupViewModel::shownLanguage(const QString& text)
{
    // Cleaning comes first, so that the mapper sees the text without stray characters; its display
    // name is capitalised last. An empty text skips the mapper and stays empty.
    const QString cleaned = shownText(text, MetadataSanitizer::FieldKind::language);
    return capitalizedWords(cleaned.isEmpty() ? cleaned : LanguageCodeMapper::displayName(cleaned));
}

QString MetadataLookupViewModel::capitalizedWords(const QString& text)
{
    // Words run between spaces, hyphens, slashes and brackets; an apostrophe
    // stays inside its word ("N'ko").
    auto inWord = [](QChar c) {
        // Combining marks count as part of a word, so a letter written as base and accent does not
        // split it. The straight and the curly apostrophe are both accepted.
        return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('\'') || c == QChar(0x2019);
    };
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!inWord(text.at(i))) {
            // Separators are copied as they stand, which keeps the spacing and punctuation of the
            // text: "north-german" becomes "North-German".
            out += text.at(i++);
            continue;
        }
        // The character at i is known to belong to a word, so end moves at least one place and the
        // outer loop always advances.
        qsizetype end = i;
        while (end < text.size() && inWord(text.at(end)))
            ++end;
        const QString word = text.mid(i, end - i);
        // A word in one case is capitalised ("english", "ENGLISH"); one that
        // already mixes cases ("Bokmål", "isiZulu") is written as it stands.
        if (word == word.toLower() || word == word.toUpper())
            out += word.left(1).toUpper() + word.mid(1).toLower();
        else
            out += word;
        i = end;
    }
    return out;
}

std::optional<std::int64_t> MetadataLookupViewModel::seriesNumber(const std::optional<QString>& part)
{
    if (!part || part->isEmpty())
        return std::nullopt;
    // A whole number as written, sign included.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    if (whole.match(*part).hasMatch()) {
        const qlonglong value = part->toLongLong(&ok);
        // A whole number too large for 64 bits gives none. It does not fall through to the search
        // for a digit run, which would find the same digits.
        return ok ? std::optional<std::int64_t>(value) : std::nullopt;
    }
    // Otherwise the first run of digits ("Book 3 of 7" is 3); a decimal
    // number ("2.5", "Book 2,5") has no whole series number.
    static const QRegularExpression firstRun(QStringLiteral("[0-9]+([.,][0-9])?"));
    const QRegularExpressionMatch match = firstRun.match(*part);
    // The optional group takes a separator only when a digit follows it. "2.5" fills the group and
    // is turned down; in "Vol. 12, part 1" a space follows the comma, so the group stays empty and
    // 12 is the number.
    if (!match.hasMatch() || match.capturedLength(1) > 0)
        return std::nullopt;
    const qlonglong value = match.captured(0).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

std::optional<QString> MetadataLookupViewModel::yearFromDate(const std::optional<QString>& date)
{
    if (!date)
        return std::nullopt;
    // Finds the first year from 1000 to 2999 that stands free of other digits. "05/03/1998" gives
    // 1998, while "20190501" gives none, because its first four digits run on into more.
    static const QRegularExpression year(QStringLiteral("(?<![0-9])(1[0-9]{3}|2[0-9]{3})(?![0-9])"));
    const QRegularExpressionMatch match = year.match(*date);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QList<LookupFieldDiff> MetadataLookupViewModel::fieldDiffs() const
{
    if (!m_selectedRelease)
        return {};
    const BookMetadata& book = m_bookMetadataSnapshot;
    const LookupRelease& found = *m_selectedRelease;
    using F = LookupMetadataField;
    const QString currentSeries =
        seriesText(book.seriesName, book.seriesIndex ? QString::number(*book.seriesIndex) : QString());
    // The series as Apply writes it: the number only when the book's whole-number
    // field can hold it, so a part of "0.5" or none shows the name alone.
    // The found values as the sheet shows them and the editor will keep them.
    using K = MetadataSanitizer::FieldKind;
    const std::optional<std::int64_t> newNumber = seriesNumber(found.seriesPart);
    const QString newSeries = seriesText(shownSeriesName(found), newNumber ? QString::number(*newNumber) : QString());
    // The order here is the order of the rows in the comparison. A missing value of the book is
    // shown as empty text, so the row appears as an addition.
    const QList<LookupFieldDiff> rows {
        {F::title, book.title, shownText(found.title, K::title)},
        {F::author, book.author.value_or(QString()), shownText(found.artist, K::author)},
        {F::narrator, book.narrator.value_or(QString()), shownText(found.narrator.value_or(QString()), K::narrator)},
        {F::series, currentSeries, newSeries},
        {F::year, book.year.value_or(QString()), yearFromDate(found.date).value_or(QString())},
        {F::language, book.language.value_or(QString()),
         shownLanguage(found.language.value_or(QString()))},
        {F::genre, book.genre.value_or(QString()), shownText(found.genre.value_or(QString()), K::genre)},
        {F::description, book.description.value_or(QString()),
         found.releaseDescription ? descriptionText(*found.releaseDescription) : QString()},
    };
    // A value of spaces alone is no value: it would only erase the book's own.
    QList<LookupFieldDiff> kept;
    for (const LookupFieldDiff& row : rows)
        if (!row.newValue.trimmed().isEmpty())
            kept.append(row);
    return kept;
}

std::optional<BookMetadataPatch> MetadataLookupViewModel::buildPatch() const
{
    if (!m_selectedRelease)
        return std::nullopt;
    const LookupRelease& found = *m_selectedRelease;
    using F = LookupMetadataField;
    BookMetadataPatch patch;
    // The rows of the comparison are what may be written: a field the result
    // has no value for is left as the book has it.
    for (const LookupFieldDiff& row : fieldDiffs()) {
        // A field the user has switched off is skipped before its value is looked at, so the patch
        // leaves it unset.
        if (!m_enabledFields.contains(row.field))
            continue;
        switch (row.field) {
        case F::title: patch.title = row.newValue; break;
        case F::author: patch.author = row.newValue; break;
        case F::narrator: patch.narrator = row.newValue; break;
        case F::series:
            // The name with its whole number, or with none: the editor then
            // clears the book's old number rather than keep it beside the new name.
            patch.seriesName = shownSeriesName(found);
            // Taken from the release again and not from the row, whose text joins name and number
            // for display. The row still decides whether the series is written at all.
            patch.seriesIndex = seriesNumber(found.seriesPart);
            break;
        case F::year: patch.year = row.newValue; break;
        case F::language: patch.language = row.newValue; break;
        case F::genre: patch.genre = row.newValue; break;
        case F::description: patch.description = row.newValue; break;
        }
    }
    // The cover goes in whatever fields are enabled, since it has a switch of its own;
    // lookupResult() takes it out when that switch is off.
    patch.coverImageData = m_coverData;
    return patch;
}

QList<QString> MetadataLookupViewModel::chapterNamesFromTracks() const
{
    QList<QString> names;
    names.reserve(m_tracks.size());
    // One name per track, in track order and with empty ones included. Leaving any out would shift
    // the later names onto the wrong chapters.
    for (const LookupTrack& t : m_tracks)
        names.append(shownText(t.title, MetadataSanitizer::FieldKind::chapterTitle));
    return names;
}

std::optional<ChapterListText> MetadataLookupViewModel::chapterListText() const
{
    // The leading :: is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return ::chapterListText(m_tracks, m_selectedRelease ? std::optional<QString>(m_selectedRelease->title) : std::nullopt);
}

std::optional<MetadataLookupResult> MetadataLookupViewModel::buildLookupResult() const
{
    return lookupResult(true);
}

bool MetadataLookupViewModel::hasLookupResult() const
{
    // Runs the same decisions as Apply but leaves the lists empty, so it is cheap enough to ask at
    // each change, and the button cannot disagree with the result.
    return lookupResult(false).has_value();
}

std::optional<MetadataLookupResult> MetadataLookupViewModel::lookupResult(bool withChapterTimes) const
{
    if (!m_applyCoverArt && !m_applyMetadata && !m_applyChapterNames)
        return std::nullopt;

    std::optional<BookMetadataPatch> patch;
    // Built for either switch, because the cover travels in the patch as well; the parts that were
    // not asked for are removed below.
    if (m_applyMetadata || m_applyCoverArt) {
        patch = buildPatch();
        if (patch && !m_applyCoverArt)
            patch->coverImageData.reset();
        // With the cover alone wanted, a new patch takes just the image, so no text field slips
        // through. Without an image there is nothing to write, and the patch is dropped.
        if (!m_applyMetadata) {
            if (patch && patch->coverImageData) {
                BookMetadataPatch coverOnly;
                coverOnly.coverImageData = patch->coverImageData;
                patch = coverOnly;
            } else {
                patch.reset();
            }
        }
    }

    // At most one of these two is filled, as each kind of match leads to names or to times. Being
    // set is what counts: hasLookupResult() fills them with empty lists.
    std::optional<QList<QString>> chapterNames;
    std::optional<QList<LookupChapterTime>> chapterTimestamps;
    // A list with chapters left out no longer lines up with the book's
    // chapters: neither its names nor its times are applied, so the book
    // keeps its chapters (the sheet says so).
    if (m_applyChapterNames && m_unreadableChapters == 0) {
        switch (m_chapterMatch.kind) {
        // The times are worked out (every title cleaned) only for Apply
        // itself; whether there are any is known without them.
        case Kind::canSplitFile:
            chapterTimestamps = withChapterTimes ? m_chapterMatcher.normalizedChapters(m_chapterMatch.tracks, 0)
                                                 : QList<LookupChapterTime> {};
            break;
        case Kind::canRemap:
            // The same conversion as for a split, but moved by the shift the matcher found between
            // the list and the book.
            chapterTimestamps = withChapterTimes
                                    ? m_chapterMatcher.normalizedChapters(m_chapterMatch.tracks, m_chapterMatch.shiftMs)
                                    : QList<LookupChapterTime> {};
            break;
        // With different counts the names cannot be paired with the book's chapters, so only times
        // can help. They need a start for each track or a length for each; a mixture would leave
        // gaps.
        case Kind::countMismatch:
            // Times whose list contradicts itself are never laid on the book.
            if (m_chapterMatch.timesApplicable() && !m_tracks.isEmpty()
                && (hasEveryStart(m_tracks) || hasEveryDuration(m_tracks)))
                chapterTimestamps = withChapterTimes ? m_chapterMatcher.normalizedChapters(m_tracks, 0)
                                                     : QList<LookupChapterTime> {};
            break;
        case Kind::exactMatch:
        case Kind::weakMatch:
        case Kind::durationMismatch:
        case Kind::noTracks: {
            // Names only for a list as long as the book's: a long list of
            // another edition is never cleaned title by title for nothing,
            // and the names are cleaned only for Apply itself.
            const qsizetype chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks().size() : 0;
            // Without a bookmarks store the count is zero, which a non-empty list cannot equal, so
            // no names are given.
            if (!m_tracks.isEmpty() && m_tracks.size() == chapters)
                chapterNames = withChapterTimes ? chapterNamesFromTracks() : QList<QString> {};
            break;
        }
        }
    }

    // A patch is set whenever metadata is wanted and a release is selected, even if no field was
    // enabled; that alone makes a result.
    if (!patch && !chapterNames && !chapterTimestamps)
        return std::nullopt;
    return MetadataLookupResult {patch.value_or(BookMetadataPatch {}), chapterNames, chapterTimestamps};
}

// ============================================================ enabled fields

QSet<LookupMetadataField> MetadataLookupViewModel::loadEnabledFields(QSettings& settings)
{
    const QList<LookupMetadataField>& all = LookupMetadataFields::allCases();
    const QSet<LookupMetadataField> everyField(all.begin(), all.end());
    const QVariant stored = settings.value(QLatin1String(enabledFieldsKey));
    // With nothing stored, or a value of another type, all fields are enabled, so a first start
    // offers everything.
    if (!stored.isValid() || stored.typeId() != QMetaType::QString)
        return everyField;
    // Exceptions are switched off in the parser; broken text comes back as a discarded value and
    // is treated like no setting.
    const Json decoded = Json::parse(stored.toString().toStdString(), nullptr, false);
    if (decoded.is_discarded() || !decoded.is_array())
        return everyField;
    QSet<LookupMetadataField> fields;
    for (const Json& element : decoded) {
        // One element of a wrong type makes the whole setting unusable. A string that names no
        // known field is only skipped, so the rest of the choice is kept.
        if (!element.is_string())
            return everyField;
        if (const auto field = LookupMetadataFields::fromRawValue(QString::fromStdString(element.get<std::string>())))
            fields.insert(*field);
    }
    // A stored empty array gives an empty set and not the default, so having switched off all
    // fields is remembered.
    return fields;
}

void MetadataLookupViewModel::saveEnabledFields(QSettings& settings, const QSet<LookupMetadataField>& fields)
{
    Json names = Json::array();
    // Goes through the full list and not the set, whose order is not fixed, so equal choices are
    // stored as equal text.
    for (LookupMetadataField field : LookupMetadataFields::allCases())
        if (fields.contains(field))
            names.push_back(LookupMetadataFields::rawValue(field).toStdString());
    settings.setValue(QLatin1String(enabledFieldsKey), QString::fromStdString(names.dump()));
}

void MetadataLookupViewModel::saveEnabledFields()
{
    saveEnabledFields(settings(), m_enabledFields);
}

// ============================================================ error texts

QString MetadataLookupViewModel::errorSourceName(MetadataSource source)
{
    // The names the source picker shows ("Apple Books" for iTunes).
    return MetadataSources::displayName(source);
}

QString MetadataLookupViewModel::httpErrorText(const QString& sourceName, int statusCode,
                                              std::optional<int> retryAfterSeconds)
{
    // The codes with a sentence of their own are tested before the range of server errors, which
    // would otherwise take 503. A 404, for example, matches none of them and gets the sentence
    // that names the code.
    if (statusCode == 403)
        return filled(tr_text("metadata.lookup.error.forbidden", "Access to %@ was denied.", "Forbidden (403)"),
                      {sourceName});
    if (statusCode == 429)
        return rateLimitText(sourceName, retryAfterSeconds);
    if (statusCode == 503 && retryAfterSeconds && *retryAfterSeconds > 0)
        return filled(tr_text("metadata.lookup.error.unavailable.retry",
                              "%@ is temporarily unavailable. Please try again in %@.",
                              "Service unavailable (503) with the wait the catalogue asked for \u2014 source name, "
                              "the wait spelled out (\"2 minutes\")"),
                      {sourceName, DurationFormatter::formatSpelledOut(*retryAfterSeconds)});
    if (statusCode == 503)
        return filled(tr_text("metadata.lookup.error.unavailable",
                              "%@ is temporarily unavailable. Please try again later.", "Service unavailable (503)"),
                      {sourceName});
    if (statusCode >= 500 && statusCode <= 599)
        return filled(
            tr_text("metadata.lookup.error.server", "%@ server error. Please try again later.", "Server error (5xx)"),
            {sourceName});
    return filled(tr_text("metadata.lookup.error.http", "%@ returned error %d.", "HTTP error with code"),
                  {sourceName, QString::number(statusCode)});
}

QString MetadataLookupViewModel::errorText(const std::exception_ptr& error, MetadataSource source)
{
    const QString name = errorSourceName(source);
    try {
        // Throwing the stored exception again lets the handlers pick it by type. The pointer must
        // not be null; callers test for that before they ask for a text.
        std::rethrow_exception(error);
    } catch (const MetadataProviderError& e) {
        using K = MetadataProviderError::Kind;
        switch (e.kind()) {
        case K::httpError: return httpErrorText(name, e.statusCode(), e.retryAfterSeconds());
        case K::rateLimited: return rateLimitText(name, e.retryAfterSeconds());
        // This text already says what to do and is shown as it is, without the catalogue's name in
        // front.
        case K::tmdbNotConfigured: return e.description();
        case K::answerTooLarge:
            // The release id tells the two cases apart: an answer about one book cannot be made
            // smaller by another query, so the advice to search more specifically goes only with a
            // search.
            if (!e.releaseID().isEmpty())
                return filled(tr_text("metadata.lookup.error.too.large.book",
                                      "%@ sent an answer for this book larger than %d MB, which was not read.",
                                      "Catalogue answer about one book over the size limit \u2014 source name, "
                                      "limit in megabytes"),
                              {name, QString::number(LookupNetwork::maxAnswerMegabytes)});
            return filled(tr_text("metadata.lookup.error.too.large",
                                  "%@ sent an answer larger than %d MB, which was not read. Try a more specific search.",
                                  "Catalogue answer over the size limit \u2014 source name, limit in megabytes"),
                          {name, QString::number(LookupNetwork::maxAnswerMegabytes)});
        default: return genericErrorText(name, e.description());
        }
    } catch (const MBError& e) {
        switch (e.kind()) {
        case MBError::Kind::httpError: return httpErrorText(name, e.statusCode());
        case MBError::Kind::rateLimited: return rateLimitText(name, e.retryAfterSeconds());
        default: return genericErrorText(name, e.description());
        }
    } catch (const LookupTransportError& e) {
        using K = LookupTransportError::Kind;
        // An image host that did not answer is named itself.
        const QString who = e.host().isEmpty() ? name : e.host();
        switch (e.kind()) {
        case K::notConnected:
            return tr_text("metadata.lookup.error.no.internet", "No internet connection", "No internet error");
        case K::timedOut:
            return filled(
                tr_text("metadata.lookup.error.timeout", "%@ did not respond. Please try again.", "Timeout error"),
                {who});
        default:
            return filled(tr_text("metadata.lookup.error.connection", "Could not connect to %@. Please try again.",
                                  "Connection error"),
                          {who});
        }
    } catch (const JsonDecodingError&) {
        // The decoder's own message names keys of the answer; show the
        // platform's plain wording instead.
        return genericErrorText(name,
                                QStringLiteral("The data couldn't be read because it isn't in the correct format."));
    } catch (const std::exception& e) {
        // Comes after the specific types, as handlers are tried in order and this one would also
        // take any of them that derives from std::exception.
        return genericErrorText(name, QString::fromUtf8(e.what()));
    } catch (...) {
        return genericErrorText(name, QStringLiteral("The operation couldn't be completed."));
    }
}

QString MetadataLookupViewModel::selectionFailureText(const std::exception_ptr& error, MetadataSource source,
                                                     const QString& releaseID, SelectionPart part)
{
    // The error is thrown twice. This first pass picks out the cases that skip the usual sentence:
    // a cancelled request gives an empty text, and an answer over the limit is rebuilt with the
    // release id, so errorText() uses its sentence about one book.
    try {
        std::rethrow_exception(error);
    } catch (const LookupTransportError& e) {
        if (e.kind() == LookupTransportError::Kind::cancelled)
            return {};
    } catch (const MetadataProviderError& e) {
        // Asking again brings the same answer: the sentence says what it was.
        if (e.kind() == MetadataProviderError::Kind::answerTooLarge)
            return errorText(std::make_exception_ptr(MetadataProviderError::answerTooLarge(releaseID)), source);
    } catch (...) {
    }
    QString reason;
    // The second pass words the reason. Image failures are handled here because they name the
    // image host; the rest goes to errorText(), which names the catalogue.
    try {
        std::rethrow_exception(error);
    } catch (const ImageFetchFailure& e) {
        switch (e.kind()) {
        case ImageFetchFailure::Kind::refused:
            // An address with no host is no web address at all: the
            // sentence says so, and names the host that sent there if one did.
            if (!e.host().isEmpty())
                reason = filled(tr_text("metadata.lookup.error.cover.refused", "Its address on %@ was refused as unsafe.",
                                        "A cover's address (or where it redirected to) is not a safe remote address "
                                        "\u2014 the image host"),
                                {e.host()});
            else if (!e.sentOnBy().isEmpty())
                reason = filled(tr_text("metadata.lookup.error.cover.redirect.not.web",
                                        "%@ sent it on to an address that is not a web address, which was refused.",
                                        "A cover's address redirected to a file, data or script address, which is "
                                        "refused \u2014 the image host that redirected"),
                                {e.sentOnBy()});
            else
                reason = tr_text("metadata.lookup.error.cover.refused.not.web",
                                 "Its address is not a web address and was refused.",
                                 "A cover's address is a file, data or script address, which is refused");
            break;
        case ImageFetchFailure::Kind::status:
            reason = httpErrorText(e.host(), e.status());
            break;
        case ImageFetchFailure::Kind::tooLarge:
            // The limit is given in whole megabytes of 1024 times 1024 bytes, taken from the
            // constant itself, so the sentence follows if the limit changes.
            reason = filled(tr_text("metadata.lookup.error.cover.too.large", "The image from %@ is larger than %d MB.",
                                    "A cover image over the size limit \u2014 the image host, limit in megabytes"),
                            {e.host(), QString::number(maxImageBytes / (1024 * 1024))});
            break;
        case ImageFetchFailure::Kind::notImage:
            reason = filled(tr_text("metadata.lookup.error.cover.not.image",
                                    "What came from %@ is no JPEG, PNG, WebP or GIF image.",
                                    "A cover's address answered, but with no image of these kinds (or nothing) "
                                    "\u2014 the image host"),
                            {e.host()});
            break;
        }
    } catch (...) {
        reason = errorText(error, source);
    }
    // The reason is set into a sentence that names the part which failed, since up to three
    // requests of one selection can each add a line to the same notice.
    switch (part) {
    case SelectionPart::chapters:
        return filled(tr_text("metadata.lookup.notice.chapters.failed",
                              "The chapter list could not be loaded. %@ Select the result again to retry.",
                              "A result's chapter list request failed \u2014 the reason"),
                      {reason});
    case SelectionPart::details:
        return filled(tr_text("metadata.lookup.notice.details.failed",
                              "The book's details could not be loaded. %@ Select the result again to retry.",
                              "A result's detail record request failed \u2014 the reason"),
                      {reason});
    case SelectionPart::cover:
        return filled(tr_text("metadata.lookup.notice.cover.failed",
                              "The cover could not be loaded. %@ Select the result again to retry.",
                              "A result's cover request failed \u2014 the reason"),
                      {reason});
    }
    return reason;
}

QString MetadataLookupViewModel::unreadableChaptersText(int count)
{
    // The plural form is chosen from the count first, and its placeholder is then replaced by the
    // number in the form Localization gives it.
    return Localization::plural("metadata.lookup.notice.chapters.unreadable", count,
                                "%d chapter of the catalogue's list could not be read. Apply leaves the book's "
                                "chapters as they are.",
                                "%d chapters of the catalogue's list could not be read. Apply leaves the book's "
                                "chapters as they are.",
                                "Chapters of a found chapter list that could not be read \u2014 their count")
        .replace(QLatin1String("%d"), Localization::number(count));
}

// ============================================================ shown texts

std::optional<QString> MetadataLookupViewModel::shownSeriesName(const LookupRelease& release)
{
    // A missing series stays missing, while one whose name is cleaned away gives an empty text;
    // seriesText() treats both as no series.
    if (!release.seriesName)
        return std::nullopt;
    return shownText(*release.seriesName, MetadataSanitizer::FieldKind::seriesName);
}

QString MetadataLookupViewModel::descriptionText(const QString& description)
{
    // The sheet asks for the same description at every change it shows: the
    // last one is kept with its text (held, so its characters stay where
    // they are and the same address and length mean the same text).
    thread_local QString lastDescription;
    // One pair for each thread, so no lock is needed and two threads cannot mix a description with
    // another one's text.
    thread_local QString lastText;
    // Compares the address and the length, not the characters, which costs the same for any
    // length. Equal text held in another buffer is merely worked out again.
    if (description.constData() == lastDescription.constData() && description.size() == lastDescription.size())
        return lastText;
    // Markup takes room: the head read is a good many times the longest text kept.
    const qsizetype head = qsizetype(MetadataSanitizer::maximumLength(MetadataSanitizer::FieldKind::description)) * 8;
    // The text is cut before the markup is removed, which limits the work on a very long
    // description; shownText() then cleans the plain text and holds it to the field's own limit.
    lastText = shownText(MetaParsing::strippingHTML(description.size() > head ? description.left(head) : description),
                         MetadataSanitizer::FieldKind::description);
    lastDescription = description;
    return lastText;
}

QString MetadataLookupViewModel::seriesLine(const std::optional<QString>& name, const std::optional<QString>& part)
{
    if (!name || name->isEmpty())
        return {};
    if (!part || part->trimmed().isEmpty())
        return *name;
    // A number gets its "#"; a place in words stands as the catalogue wrote it.
    const QString place = part->trimmed();
    // The first character decides: "3" gives "Saga #3", while "Book 3" gives "Saga, Book 3". The
    // place is not empty here, so front() is valid.
    if (place.front().isDigit())
        return *name + QStringLiteral(" #") + place;
    return *name + QStringLiteral(", ") + place;
}

QString MetadataLookupViewModel::shownText(const QString& text, MetadataSanitizer::FieldKind kind)
{
    // The text is cut to a head suited to the field before it is cleaned, so an overlong value
    // costs no more than a long one. The shown values and the patch both pass through here, so
    // what is compared is what gets written.
    return MetadataSanitizer().clean(LookupJson::textHead(text, kind), kind);
}
