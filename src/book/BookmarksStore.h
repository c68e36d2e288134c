#pragma once
// The chapter list of the book open for editing: the chapters with the track
// copies each spans, the chapters open in the outline, the layout captured
// when the book was loaded and a summary of the source files.
//
// Every write of the list announces the new list (bookmarksWillChange, while
// bookmarks() still gives the old one), stores it, then signals
// bookmarksChanged.

#include "book/ChapterSnapshot.h"
#include "import/sidecar/SidecarModels.h"
#include "model/Bookmark.h"
#include "model/CrossFileSegmentStore.h"
#include "model/Track.h"
#include "model/ZedudizokSourceInfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

class BookmarksStore : public QObject {
    Q_OBJECT
public:
    explicit BookmarksStore(QObject* parent = nullptr);

    const QList<Bookmark>& bookmarks() const { return m_bookmarks; }
    void setBookmarks(const QList<Bookmark>& list);
    // As setBookmarks, with the list's source summary made beforehand
    // (`ZedudizokSourceInfo::make` of `list`, on a worker).
    void setBookmarks(const QList<Bookmark>& list, const std::optional<ZedudizokSourceInfo>& sourceInfo);
    // As setBookmarks, for the same chapters whose files' format facts were
    // refreshed (as refreshTracks makes them): every chapter keeps its first
    // file, start and duration, so whether the layout changed since it was
    // captured is known without a walk over every chapter.
    void setBookmarksWithRefreshedFacts(const QList<Bookmark>& list);
    void setBookmarksWithRefreshedFacts(const QList<Bookmark>& list,
                                        const std::optional<ZedudizokSourceInfo>& sourceInfo);

    bool suppressSourceInfoUpdate() const { return m_suppressSourceInfoUpdate; }
    void setSuppressSourceInfoUpdate(bool suppress) { m_suppressSourceInfoUpdate = suppress; }

    const QSet<QUuid>& expanded() const { return m_expanded; }
    void setExpanded(const QSet<QUuid>& ids);

    const std::optional<QList<ChapterSnapshot>>& originalChapterSnapshot() const { return m_originalChapterSnapshot; }
    const std::optional<ZedudizokSourceInfo>& cachedSourceInfo() const { return m_cachedSourceInfo; }
    // Goes up whenever the chapters, the source summary or the captured
    // layout change: what was worked out from them holds while it stays.
    quint64 revision() const { return m_revision; }

    // Puts a whole new list in place, building the source summary once.
    void replaceBookmarks(const QList<Bookmark>& list);
    void captureChapterSnapshot();
    // A whole new list with its source summary and captured layout, made
    // off the window's thread for a book of thousands of files.
    struct PreparedBookmarks {
        QList<Bookmark> bookmarks;
        std::optional<ZedudizokSourceInfo> sourceInfo;
        QList<ChapterSnapshot> snapshot;
    };
    static PreparedBookmarks prepare(const QList<Bookmark>& list);
    // As replaceBookmarks and then captureChapterSnapshot, with what
    // `prepare` made; those told of the change see the new summary.
    void replaceBookmarks(const PreparedBookmarks& prepared);
    // True when count, first file, start or duration (beyond 0.1 s) of any
    // chapter differ from the captured layout, or nothing was captured.
    bool chaptersChangedSinceSnapshot() const;

    // Laying chapter lists from outside over the book's files.
    struct ApplyResult {
        QList<Bookmark> before;
        QList<Bookmark> after;
        // False when the list fitted none of the book's audio; the chapters
        // were then left as they were.
        bool matched = true;
    };
    ApplyResult applyChapters(const QList<NormalizedChapter>& chapters, std::optional<std::int64_t> totalDurationMs);
    int applyEmbeddedChapters(const QList<NormalizedChapter>& chapters, const QUrl& fileURL,
                              std::int64_t totalDurationMs);
    bool precedesInBookmarkOrder(const QUrl& a, const QUrl& b) const;

    // Adds the files the book does not hold yet as chapters.
    void addTracks(const QList<Track>& tracks);
    // Whether new chapters join their group's run ("autoSortImportedFiles");
    // the default reads the shared settings service.
    void setAutoSortProvider(std::function<bool()> provider) { m_autoSort = std::move(provider); }
    // The book's own file list (the open book's flat track list). A chapter
    // laid across several files before each file got a track of its own
    // names only its first file in its track, so the files after it are known
    // from this list; a segment list may name a file of this list or of a
    // chapter's track, and nothing else.
    void setSourceTracksProvider(std::function<QList<Track>()> provider) { m_sourceTracks = std::move(provider); }
    CrossFileSegmentStore::SourceFiles segmentSources() const;
    // The provider's list as it is now (empty without one): with the chapters,
    // what segmentSources() is made of, for making it off the main thread.
    QList<Track> bookFiles() const;

    // Building chapters from tracks (no store state).
    struct ChapterTracks {
        QList<Track> tracks;
        double firstStart = 0;
        double total = 0;
    };
    static QList<Bookmark> makeBookmarks(const QList<Track>& tracks);
    static std::optional<ChapterTracks> makeChapterTracks(const Track& track);
    static QList<Bookmark> refreshTracks(const QList<Bookmark>& bookmarks, const QList<Track>& current);
    static QString groupName(const Track& track);
    static QList<Bookmark> makeSingleFileBookmarks(const QList<NormalizedChapter>& chapters, const Track& track,
                                                   std::int64_t totalMs);
    // Lays the chapters over the files played one after another; a chapter
    // gets one track per file it touches, each holding its piece of that file.
    static QList<Bookmark> makeCrossFileBookmarks(const QList<NormalizedChapter>& chapters,
                                                  const QList<Track>& sourceFiles,
                                                  std::optional<std::int64_t> totalMs);
    // A book saved while a chapter laid across files held one track, naming
    // the files after its first only in its segment list, with each such
    // chapter given one track per file as the chapters are laid now. Only
    // files of `bookFiles` (the book's own stored file list) are taken; a
    // span naming any other path is left out. None when no chapter is of that
    // shape: every other chapter stays exactly as given.
    static std::optional<QList<Bookmark>> withCrossFilePieces(const QList<Bookmark>& bookmarks,
                                                              const QList<QUrl>& bookFiles);
    // Natural order of tracks (folder, series, disc, track, file name; stable).
    static QList<Track> naturalOrder(QList<Track> tracks);

    // A chapter and its position in a list.
    struct Placed {
        Bookmark bookmark;
        qsizetype index;
    };
    // `list` with the chapters put in, in one pass, where inserting them one
    // after another in the given order would put them: `placed` ascends by
    // position, no two alike; a position past the end appends.
    static QList<Bookmark> withPlaced(const QList<Bookmark>& list, const QList<Placed>& placed);
    // The position of every chapter of `list` by its id.
    static QHash<QUuid, qsizetype> positions(const QList<Bookmark>& list);

    // Edit operations.
    void renameBookmark(const QUuid& id, const QString& title);
    // Gives each chapter named in `titles` its new title, the list written
    // once however many there are; ids not in the list are passed over, and
    // of an id named twice the later title holds. Titles given in the list's
    // own order are matched in one pass, with no table of them made.
    void renameBookmarks(const QList<std::pair<QUuid, QString>>& titles);
    void moveTracks(const QList<QUuid>& trackIDs, const QUuid& targetBookmarkID, qsizetype targetIndex);
    void setChapterArtwork(const std::optional<QByteArray>& data, const std::optional<QUrl>& sourceURL,
                           const QUuid& id);
    QList<QUuid> splitBookmark(const QUuid& id);
    bool replaceTrack(const QUrl& fileURL, const Track& track);
    std::optional<Bookmark> bookmarkWithID(const QUuid& id) const;

    // Joins the chapters with the given ids into the first of them.
    std::optional<QUuid> joinBookmarks(const QList<QUuid>& ids);

signals:
    void bookmarksWillChange(const QList<Bookmark>& newList);
    void bookmarksChanged(const QList<Bookmark>& list);
    void expandedChanged();

private:
    qsizetype indexOf(const QUuid& id) const;
    QList<Track> sourceFileList() const;
    // Stores `list` and tells; the source summary given, or made here when none is.
    void write(const QList<Bookmark>& list, const std::optional<ZedudizokSourceInfo>* sourceInfo,
               bool sameLayout = false);

    QList<Bookmark> m_bookmarks;
    bool m_suppressSourceInfoUpdate = false;
    QSet<QUuid> m_expanded;
    std::optional<QList<ChapterSnapshot>> m_originalChapterSnapshot;
    std::optional<ZedudizokSourceInfo> m_cachedSourceInfo;
    quint64 m_revision = 0;
    // chaptersChangedSinceSnapshot's last answer and the revision it holds for.
    mutable std::optional<std::pair<quint64, bool>> m_changedSinceSnapshot;
    std::function<bool()> m_autoSort;
    std::function<QList<Track>()> m_sourceTracks;
};
