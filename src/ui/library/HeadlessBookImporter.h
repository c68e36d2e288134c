#pragma once

#include "book/ImportFinalizer.h"
#include "import/AudioMetadataService.h"
#include "import/TrackLoadOutcome.h"
#include "import/sidecar/SidecarDiscoveryService.h"
#include "model/BookStateDTO.h"
#include "model/Bookmark.h"
#include "model/SettingsKey.h"
#include "model/Track.h"

#include "platform/Async.h"
#include "platform/CancellationToken.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThreadPool;

// Turns a list of audio files into the stored state of a new library book
// without the editor: loads the files, orders them, builds the chapters
// (with chapter files found beside the audio), fills the metadata from the
// tags and returns the state with the book's sources and the files that could
// not be read. Writes nothing and publishes nothing; the editor's stores are
// never touched (the import works on private stores no window sees).
//
// The import runs on the GUI thread and waits there, without blocking it,
// for the loading, ordering and tag work it hands to worker threads.
namespace HeadlessBookImporter {

struct MadeBook {
    BookStateDTO state;
    QList<QUrl> sourceURLs;                             // the tracks' files, in the book's order
    QList<TrackLoadOutcome::UnreadableFile> unreadable; // in load order
};

enum class ImportError {
    noReadableAudio, // no file gave a track (also for an empty list)
    cancelled,
};

struct SortOptions {
    bool autoSort = true; // carried along; the order follows `mode` alone
    TrackSortMode mode = TrackSortMode::automatic;
};

// Completed and total steps: total is twice the file count (loading, then the
// format pass). Called on the GUI thread or on a worker thread.
using Progress = std::function<void(int completed, int total)>;

struct Request {
    QList<QUrl> urls;
    QUuid bookID;
    std::optional<QString> fallbackTitle;      // when the tags give no title
    std::optional<QString> fallbackSeriesName; // when the tags give no series
    std::optional<std::int64_t> fallbackSeriesIndex;
    QSet<QUrl> videoSourceURLs; // soundtracks taken from videos
    SortOptions sortOptions;
    std::shared_ptr<const AudioMetadataService> metadataService; // null: a new one
    std::shared_ptr<const ImportFinalizing> finalizer;           // null: the default finaliser
    QDateTime createdAt;
    Progress progress;
    // The caller's cancellation; checked between the steps and passed to the loading.
    std::shared_ptr<const CancellationToken> cancellation;
};

struct Outcome {
    std::optional<MadeBook> book;
    std::optional<ImportError> error;
    bool ok() const { return book.has_value(); }
};

// `context` is a QObject of the GUI thread; the import resumes there.
AsyncTask<Outcome> makeBook(Request request, QObject* context);

// The folder that holds the book: the one folder of all tracks, or their
// common folder when every track lies in it or one level below it and it is
// at least two levels below the root; none otherwise.
std::optional<QUrl> commonFolder(const QList<Track>& tracks);
// The cleaned path ("." and ".." removed) of each URL.
QStringList standardizedPaths(const QSet<QUrl>& urls);
// Chapter files beside the audio laid over the chapters, unless a track
// carries chapter marks of its own; one that proves no code page of its own
// is read in `albumCodePage`, the one the tracks' tags proved.
AsyncTask<QList<Bookmark>> applySidecarChapters(QList<Bookmark> bookmarks, QList<Track> tracks, QObject* context,
                                                SidecarFileReader::AlbumCodePage albumCodePage = std::nullopt);

// The default finaliser used when a request names none; `finalizer` null
// puts back the built-in one.
void setDefaultFinalizer(std::shared_ptr<const ImportFinalizing> finalizer);
// Files loaded per batch.
inline constexpr int batchSize = 20;

} // namespace HeadlessBookImporter
