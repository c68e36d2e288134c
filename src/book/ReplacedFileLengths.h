#pragma once
// Keeps the book's lengths true to its files: when the player loads a file
// that was replaced since the book read it (its date or size differ from the
// ones the track keeps), the file's length is read again off the main thread
// and the track, in the flat list and in its chapters, takes it, with the
// chapter lengths that follow from it. The change is one write of each list,
// made as no edit of the user's: nothing goes on the undo history and the
// player is not stopped. A list written later that still holds what was read
// before (an undo of an earlier edit puts its whole list back) takes the new
// length again.

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <memory>
#include <optional>

class AudioMetadataService;
class BookmarksStore;
class ChapterViewModel;
class PlayerStore;

class ReplacedFileLengths : public QObject {
    Q_OBJECT
public:
    // Follows the files `player` loads (none: only check() looks); `metadata`
    // reads the files again (none: a service of its own).
    ReplacedFileLengths(BookmarksStore* bookmarks, ChapterViewModel* chapters, PlayerStore* player = nullptr,
                        std::shared_ptr<const AudioMetadataService> metadata = {}, QObject* parent = nullptr);

    // Reads `url` again when the book's tracks of it were read from another
    // version of the file; one check per file at a time.
    void check(const QUrl& url);

    // The tracks of `fresh`'s file, where each holds the whole file, with
    // `fresh`'s length and format facts; a chapter whose own length was its
    // tracks' sum gets the new sum. None when no track changes, or when a
    // track holds only a piece of the file (chapter marks inside it, a span
    // across files, a listed start): those lengths stay as they are.
    static std::optional<QList<Bookmark>> withFileLength(const QList<Bookmark>& bookmarks, const Track& fresh);
    // The same for the flat track list: the tracks that change, for
    // ChapterViewModel::updateTracks (a file with chapter marks stays).
    static std::optional<QList<Track>> withFileLength(const QList<Track>& tracks, const Track& fresh);

signals:
    // The file at `url`, found replaced, was read again (`changed`: the
    // lists took what it holds now).
    void checked(const QUrl& url, bool changed);

private:
    void apply(const QUrl& url, const std::optional<Track>& fresh);
    // Writes `fresh` into the lists where they hold another reading of its
    // file; true when a list changed.
    bool write(const Track& fresh);
    // After a write of either list, once: the files read again here keep
    // what was read.
    void scheduleRewrite();

    QPointer<BookmarksStore> m_bookmarks;
    QPointer<ChapterViewModel> m_chapters;
    std::shared_ptr<const AudioMetadataService> m_metadata;
    QSet<QUrl> m_checking;
    // Every file read again here, as it was read.
    QHash<QUrl, Track> m_read;
    bool m_rewriteScheduled = false;
};
