#pragma once

// The model behind the online lookup sheet of the metadata editor: the query,
// the chosen catalogue, the result list, the selected result with its
// chapters, cover and detail record, how those chapters fit the open book,
// which fields and parts are to be applied, and the caches that make
// switching between results instant. It lives on the GUI thread; every
// published field has a change signal, sent after each write.
//
// Every search and every selection carries a generation number: an answer is
// published only while its operation is still the current one (and, for a
// selection, while its release is still the selected one); the requests of an
// operation that a newer one replaces are stopped.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"
#include "lookup/LookupRequestScope.h"
#include "lookup/MetadataLookupResult.h"
#include "import/tags/MetadataSanitizer.h"
#include "model/BookMetadata.h"
#include "platform/Async.h"
#include "ui/lookup/preview/ChapterListExport.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BookMetadataStore;
class BookmarksStore;
class PlayerStore;
class QSettings;

using LookupProviderList = QList<std::shared_ptr<MetadataSearchProvider>>;

// What the view model reaches outside itself; every member has a default.
struct MetadataLookupEnvironment {
    // Builds the five providers of one operation; their requests run in
    // `scope`. None: LookupProviderFactory::makeProviders.
    std::function<LookupProviderList(LookupRequestScope& scope, AudibleMarketplace marketplace)> makeProviders;
    // The managers of each operation's scope (none: plain managers).
    LookupRequestScope::ManagerFactory catalogueManager;
    LookupRequestScope::ManagerFactory imageManager;
    // The preferences store (none: the application's).
    std::shared_ptr<QSettings> settings;
    // The user's TMDB access key (none: the saved key of TmdbKeyStore).
    std::function<std::optional<QString>()> tmdbAccessKey;
    // The folder of soundtracks extracted from videos (empty: the import's).
    QString extractedAudioFolder;
};

class MetadataLookupViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* enabledFieldsKey = "MetadataLookup.EnabledFields";
    // Largest image accepted, for covers and thumbnails alike.
    static constexpr qint64 maxImageBytes = 20'971'520;
    // Byte budget of the decoded row thumbnails.
    static constexpr qint64 thumbnailCacheBytes = 256LL * 1024 * 1024;

    // The requests a selection makes besides the search.
    enum class SelectionPart { chapters, details, cover };

    // Takes a snapshot of the book's metadata (the store is not kept), keeps
    // the chapters and the player, chooses the default query and catalogue,
    // and, when the query is not blank, starts the first search on the next
    // turn of the event loop.
    MetadataLookupViewModel(const BookMetadataStore& metadataStore, std::shared_ptr<BookmarksStore> bookmarksStore,
                            std::shared_ptr<PlayerStore> playerStore, MetadataLookupEnvironment environment = {},
                            QObject* parent = nullptr);
    ~MetadataLookupViewModel() override;

    // ---------------------------------------------------------- published fields
    const QString& searchQuery() const { return m_searchQuery; }
    const QList<LookupRelease>& results() const { return m_results; }
    const std::optional<LookupRelease>& selectedRelease() const { return m_selectedRelease; }
    const QList<LookupTrack>& tracks() const { return m_tracks; }
    // How many chapters of the catalogue's list behind tracks() could not be
    // read; while any are missing, Apply leaves the book's chapters alone.
    int unreadableChapters() const { return m_unreadableChapters; }
    const std::optional<QByteArray>& coverData() const { return m_coverData; }
    bool isSearching() const { return m_isSearching; }
    bool isLoadingDetails() const { return m_isLoadingDetails; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // What the selected result's chapter list, details or cover could not
    // bring, a sentence for each failed request (selecting the result again
    // asks once more); none while nothing went wrong.
    const std::optional<QString>& detailsNotice() const { return m_detailsNotice; }
    const ChapterMatchResult& chapterMatch() const { return m_chapterMatch; }
    MetadataSource selectedSource() const { return m_selectedSource; }
    AudibleMarketplace audibleMarketplace() const { return m_audibleMarketplace; }
    bool applyCoverArt() const { return m_applyCoverArt; }
    bool applyMetadata() const { return m_applyMetadata; }
    bool applyChapterNames() const { return m_applyChapterNames; }
    const QSet<LookupMetadataField>& enabledFields() const { return m_enabledFields; }
    const QHash<QString, QList<LookupTrack>>& cachedTracks() const { return m_cachedTracks; }
    bool canLoadMore() const { return m_canLoadMore; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool noMoreResults() const { return m_noMoreResults; }

    // The fields the sheet writes. The first three signal only a real change
    // (the sheet's change observers start searches); the flags likewise.
    void setSearchQuery(const QString& query);
    void setSelectedSource(MetadataSource source);
    void setAudibleMarketplace(AudibleMarketplace marketplace);
    void setApplyCoverArt(bool on);
    void setApplyMetadata(bool on);
    void setApplyChapterNames(bool on);
    // Every assignment is stored at once (saveEnabledFields) and signalled.
    void setEnabledFields(const QSet<LookupMetadataField>& fields);

    // ---------------------------------------------------------- other state
    const std::shared_ptr<BookmarksStore>& bookmarksStore() const { return m_bookmarksStore; }
    const std::shared_ptr<PlayerStore>& playerStore() const { return m_playerStore; }
    const ChapterMatchingService& chapterMatcher() const { return m_chapterMatcher; }
    const BookMetadata& bookMetadataSnapshot() const { return m_bookMetadataSnapshot; }
    // The user picked a result since the last search: the ranking pass then
    // leaves order and selection alone. The sheet sets it before select().
    bool userManuallySelected() const { return m_userManuallySelected; }
    void setUserManuallySelected(bool on) { m_userManuallySelected = on; }
    int searchOffset() const { return m_searchOffset; }
    const QHash<QString, QByteArray>& cachedCovers() const { return m_cachedCovers; }
    const QHash<QString, LookupRelease>& cachedEnrichedReleases() const { return m_cachedEnrichedReleases; }
    const QHash<QString, ChapterMatchResult>& cachedMatchResults() const { return m_cachedMatchResults; }
    // Decoded row thumbnails by image address.
    const QCache<QUrl, QImage>& thumbnailCache() const { return m_thumbnailCache; }
    // The prefetch-and-rank task of the last search (invalid when none is held).
    AsyncTask<> prefetchTask() const;
    bool hasPrefetchTask() const { return m_prefetch != nullptr; }

    // The book's length in whole minutes, and its chapters as the chapter
    // match takes them; both computed on first use and kept.
    int bookDurationMinutes();
    const QList<ChapterMatchInput>& bookmarkPairs();

    // ---------------------------------------------------------- providers
    // The five providers, built anew on every call, their requests in `scope`.
    LookupProviderList makeProviders(LookupRequestScope& scope) const;

    // ---------------------------------------------------------- operations
    // Searches the chosen catalogue with the query, publishes the answer,
    // selects the first result and leaves the prefetch-and-rank task running.
    AsyncTask<> search();
    // Shows `release` and loads what is missing of its chapters, cover and
    // detail record.
    AsyncTask<> select(LookupRelease release);
    // Fetches the next page for the current query and appends what is new.
    AsyncTask<> loadMore();
    // The prefetches run by the prefetch-and-rank task.
    AsyncTask<> prefetchTracks(QList<LookupRelease> candidates);
    AsyncTask<> prefetchCovers();
    // A result row's thumbnail (none when it cannot be had).
    AsyncTask<std::optional<QImage>> thumbnail(QUrl url);

    // The chapter-match outcome of a result, computed at most once.
    ChapterMatchResult matchResult(const QString& releaseID);
    // A result's running time from its cached chapter list, in minutes.
    std::optional<int> cachedTrackRuntimeMinutes(const QString& releaseID) const;

    // Matches `tracks` against the book and resets applyChapterNames.
    void updateChapterMatch();
    // The field-by-field comparison of the selected result with the book:
    // one row for each field the result has a value for (a missing, empty
    // or blank value has none). The fields button counts these rows, and
    // buildPatch() writes exactly the enabled ones.
    QList<LookupFieldDiff> fieldDiffs() const;
    std::optional<BookMetadataPatch> buildPatch() const;
    QList<QString> chapterNamesFromTracks() const;
    std::optional<ChapterListText> chapterListText() const;
    // What Apply hands the editor; none when it would apply nothing.
    std::optional<MetadataLookupResult> buildLookupResult() const;
    // Whether Apply would apply anything (buildLookupResult() without
    // working out the chapter times or cleaning the chapter names).
    bool hasLookupResult() const;

    // Asks the chapter preview to stop (previewStopRequested).
    void stopChapterPreview();

    // Stores enabledFields (JSON text of the fields' raw names).
    void saveEnabledFields();

    // ---------------------------------------------------------- rules
    // The stored fields: all eight when absent or not a list of texts; else
    // the known names among them (possibly none).
    static QSet<LookupMetadataField> loadEnabledFields(QSettings& settings);
    static void saveEnabledFields(QSettings& settings, const QSet<LookupMetadataField>& fields);
    // The sheet's message for a failed search of `source`. An answer over the
    // size limit about one book (a typed ASIN, a result's details or chapter
    // list) says so, rather than ask for a more specific search.
    static QString errorText(const std::exception_ptr& error, MetadataSource source);
    static QString httpErrorText(const QString& sourceName, int statusCode,
                                 std::optional<int> retryAfterSeconds = std::nullopt);
    // The sentence for a failed chapter-list, details or cover request of the
    // selected result; empty for a request the lookup stopped itself.
    static QString selectionFailureText(const std::exception_ptr& error, MetadataSource source,
                                        const QString& releaseID, SelectionPart part);
    // The catalogue's name in the error texts ("Apple Books" for iTunes).
    static QString errorSourceName(MetadataSource source);
    // The sheet's sentence for a found chapter list `count` of whose chapters
    // could not be read.
    static QString unreadableChaptersText(int count);
    // The list entry with the detail record's values filled in where it has
    // none. A series name and its place come from one record: the entry's
    // series when it gives a place, else the detail record's when that gives
    // one, else whichever names a series.
    static LookupRelease mergedRelease(const LookupRelease& base, const LookupRelease& details);
    // A result as its row shows it: merged with its detail record once that
    // came, so that the row and the detail pane show the same values.
    LookupRelease shownRelease(const LookupRelease& release) const;
    // The series as rows show it: "Foo #3" for a place that starts with a
    // digit ("3", "0.5", "1-2"), "Foo, Book One" for one in words, the name
    // alone without a place; empty without a name.
    static QString seriesLine(const std::optional<QString>& name, const std::optional<QString>& part);
    // A found value as the sheet shows it and Apply writes it: what the tag
    // sanitiser keeps of it for a field of `kind` (control and direction
    // characters gone, at most the field's length), read from the head of a
    // long value only, so that no answer's text is ever worked through whole.
    static QString shownText(const QString& text, MetadataSanitizer::FieldKind kind);
    // The release's series name as shown (none without one).
    static std::optional<QString> shownSeriesName(const LookupRelease& release);
    // A found description as plain text (HTML removed), as shown.
    static QString descriptionText(const QString& description);
    // The series number of a part text: the first run of digits, none for a
    // decimal ("2.5") or a text without digits.
    static std::optional<std::int64_t> seriesNumber(const std::optional<QString>& part);
    // The first four-digit year (1000-2999) in a date text, else none.
    static std::optional<QString> yearFromDate(const std::optional<QString>& date);
    // A language as rows show it and Apply writes it: each word written in
    // one case ("english", "ENGLISH") gets its first letter upper case and
    // the rest lower case; a word that already mixes cases keeps them, so
    // "Serbo-Croatian" and "Norwegisch (Bokmål)" stay as they are. Words
    // begin after spaces, hyphens, slashes and brackets.
    static QString capitalizedWords(const QString& text);
    // A found language as rows show it and Apply writes it: named in the
    // interface language of the moment (a name the answer gave in another
    // interface language, as before a switch, is named again), in
    // capitalizedWords' case.
    static QString shownLanguage(const QString& text);
    // The ranking points of a chapter-match outcome.
    static int matchPoints(const ChapterMatchResult& match);

signals:
    void searchQueryChanged();
    void resultsChanged();
    void selectedReleaseChanged();
    void tracksChanged();
    void coverDataChanged();
    void isSearchingChanged();
    void isLoadingDetailsChanged();
    void errorMessageChanged();
    void detailsNoticeChanged();
    void chapterMatchChanged();
    void selectedSourceChanged();
    void audibleMarketplaceChanged();
    void applyCoverArtChanged();
    void applyMetadataChanged();
    void applyChapterNamesChanged();
    void enabledFieldsChanged();
    void cachedTracksChanged();
    // A detail record was kept for a result (its row may show more now).
    void cachedEnrichedReleasesChanged();
    void canLoadMoreChanged();
    void isLoadingMoreChanged();
    void noMoreResultsChanged();
    // A selection changed or the sheet applies: a running chapter preview stops.
    void previewStopRequested();

private:
    struct PrefetchRun;

    LookupRequestScope* newScope();
    std::shared_ptr<MetadataSearchProvider> providerFor(LookupRequestScope& scope, MetadataSource source) const;
    void cancelPrefetch();
    // Stops a scope's requests and lets it go.
    static void stopScope(QPointer<LookupRequestScope>& scope);
    // Tests made outside the coroutines: whether a selection (and its release)
    // is still the shown one, whether a search is still the current one.
    std::function<bool()> currentSelectionTest(quint64 generation, const QString& releaseID);
    std::function<bool()> currentSearchTest(quint64 generation);
    // Stops the running selection's requests; its answers are no longer shown.
    void supersedeSelection();
    AsyncTask<> prefetchAndRank(std::shared_ptr<PrefetchRun> run);
    AsyncTask<> prefetchTracksIn(std::shared_ptr<PrefetchRun> run, QList<LookupRelease> candidates);
    AsyncTask<> prefetchCoversIn(std::shared_ptr<PrefetchRun> run);
    AsyncTask<> rankResults();
    // A cover, or why none came when a request for it failed (none when the
    // release simply has no cover).
    struct CoverAnswer {
        std::optional<QByteArray> bytes;
        std::exception_ptr failure;
    };
    AsyncTask<CoverAnswer> fetchCoverData(LookupRelease release, std::shared_ptr<MetadataSearchProvider> provider,
                                          QPointer<LookupRequestScope> scope);
    // Without `withChapterTimes` the chapter lists are present but empty.
    std::optional<MetadataLookupResult> lookupResult(bool withChapterTimes) const;
    // Caches a detail record; shows it merged when `current` and its release is the selected one.
    void applyDetails(const LookupRelease& details, const LookupRelease& release, bool current);
    void storeThumbnail(const QUrl& url, const QImage& image);
    QSettings& settings() const;

    // A write that signals always; one that signals only a change.
    template <class T, class U>
    void publish(T& field, U&& value, void (MetadataLookupViewModel::*signal)())
    {
        field = std::forward<U>(value);
        emit(this->*signal)();
    }
    template <class T>
    void assignIfChanged(T& field, const T& value, void (MetadataLookupViewModel::*signal)())
    {
        if (!(field == value))
            publish(field, value, signal);
    }

    // Published writes (each signals).
    void publishResults(QList<LookupRelease> results);
    void publishSelectedRelease(std::optional<LookupRelease> release);
    void publishTracks(LookupChapterList tracks);
    void publishCoverData(std::optional<QByteArray> data);
    void publishIsSearching(bool on);
    void publishIsLoadingDetails(bool on);
    void publishErrorMessage(std::optional<QString> message);
    void publishDetailsNotice(std::optional<QString> notice);
    // Adds to detailsNotice the sentence for a failed request of the selected
    // result (a stopped request says nothing).
    void noteDetailsFailure(const std::exception_ptr& error, MetadataSource source, const QString& releaseID,
                            SelectionPart part);
    // Adds a sentence to detailsNotice (an empty one or one it holds: nothing).
    void noteDetailsSentence(const QString& sentence);
    void publishChapterMatch(ChapterMatchResult match);
    void publishApplyChapterNames(bool on);
    void publishCanLoadMore(bool on);
    void publishIsLoadingMore(bool on);
    void publishNoMoreResults(bool on);
    void publishCachedTrack(const QString& releaseID, LookupChapterList tracks);

    MetadataLookupEnvironment m_environment;

    QString m_searchQuery;
    QList<LookupRelease> m_results;
    std::optional<LookupRelease> m_selectedRelease;
    QList<LookupTrack> m_tracks;
    int m_unreadableChapters = 0;
    // The entries of the catalogue's list its timeline left out.
    QList<ChapterListDrop> m_droppedChapters;
    std::optional<QByteArray> m_coverData;
    bool m_isSearching = false;
    bool m_isLoadingDetails = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_detailsNotice;
    ChapterMatchResult m_chapterMatch;
    MetadataSource m_selectedSource = MetadataSource::audible;
    AudibleMarketplace m_audibleMarketplace = AudibleMarketplace::global;
    bool m_applyCoverArt = true;
    bool m_applyMetadata = true;
    bool m_applyChapterNames = true;
    QSet<LookupMetadataField> m_enabledFields;
    std::shared_ptr<BookmarksStore> m_bookmarksStore;
    std::shared_ptr<PlayerStore> m_playerStore;
    ChapterMatchingService m_chapterMatcher;
    QHash<QString, QList<LookupTrack>> m_cachedTracks;
    // Chapter lists found ahead to be over the size limit: asking again
    // brings the same answer, so the row is selected without asking and
    // says why. (A list that failed otherwise is asked for again.)
    QHash<QString, std::exception_ptr> m_cachedTrackFailures;
    // How many chapters of a cached list could not be read (none: all were).
    QHash<QString, int> m_cachedUnreadableChapters;
    // The entries a cached list's timeline left out (none: it left out none).
    QHash<QString, QList<ChapterListDrop>> m_cachedDroppedChapters;
    std::shared_ptr<PrefetchRun> m_prefetch;
    QCache<QUrl, QImage> m_thumbnailCache;
    QHash<QString, ChapterMatchResult> m_cachedMatchResults;
    QHash<QString, QByteArray> m_cachedCovers;
    QHash<QString, LookupRelease> m_cachedEnrichedReleases;
    bool m_userManuallySelected = false;
    int m_searchOffset = 0;
    bool m_canLoadMore = false;
    bool m_isLoadingMore = false;
    bool m_noMoreResults = false;
    BookMetadata m_bookMetadataSnapshot;
    std::optional<int> m_bookDurationMinutes;
    std::optional<QList<ChapterMatchInput>> m_bookmarkPairs;

    // Generations: a search, a page and a selection publish only while current.
    quint64 m_searchGeneration = 0;
    quint64 m_selectionGeneration = 0;
    // The requests of the current search (and its row thumbnails), page and
    // selection; a newer operation stops the older one's.
    QPointer<LookupRequestScope> m_searchScope;
    QPointer<LookupRequestScope> m_loadMoreScope;
    QPointer<LookupRequestScope> m_selectionScope;
};
