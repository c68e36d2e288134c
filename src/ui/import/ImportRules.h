#pragma once

// The decisions of the import road that need no window, store or thread:
// the M4B mixing rules, protected and xHE-AAC detection, merging old and new
// tracks, chapter files that came along, which chapter source wins, the
// folder a book's cover is looked for in, and the progress throttle of the
// format-caching pass. Pure functions, safe on any thread.

#include "import/TrackLoadOutcome.h"
#include "model/SettingsKey.h"
#include "model/Track.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <optional>

namespace ImportRules {

// Number of files handed to one load of the metadata service.
inline constexpr int loadBatchSize = 20;
// Least time between two published updates of the format-caching pass.
inline constexpr double cachingUpdateInterval = 0.35;
// Most updates a format-caching pass publishes before its last one. Each
// update costs the main thread work in proportion to the whole book, so a
// pass of many files publishes in portions of files, not only of time: the
// pass's share of the main thread grows with its files, not with their square.
inline constexpr int cachingUpdatePortions = 20;

// ---- M4B mixing rules

bool isM4B(const QUrl& url);

enum class M4BVerdict {
    accept,
    mixedSelection, // the import holds M4B and other files
    cannotMixM4B,   // the book holds M4B files; the import other audio
    cannotAddM4B,   // the book holds other audio; the import M4B files only
};
// `bookTracks` are the URLs of the book's tracks; `importURLs` the import's
// final list (before files already in the book are dropped).
M4BVerdict m4bVerdict(const QList<QUrl>& bookTracks, const QList<QUrl>& importURLs);

// ---- Protected and xHE-AAC tracks

// Codec "paac" exactly.
bool isProtected(const Track& track);
// "xhe-aac", or an AAC-family codec in an MP4 file whose audio the probe
// recognises as xHE-AAC (the probe is asked only then).
bool isXHEAAC(const Track& track, const std::function<bool(const QUrl&)>& probe);
QList<Track> protectedTracks(const QList<Track>& tracks);
// The tracks of `now` that hold format facts `before` (the same list at an
// earlier point of a format pass) did not hold at the same place.
QList<Track> tracksWithNewFacts(const QList<Track>& before, const QList<Track>& now);
QList<Track> xheAACTracks(const QList<Track>& tracks, const std::function<bool(const QUrl&)>& probe);

// ---- Order

// The tracks already in the book followed by the new ones, each file once
// (the copy already in the book wins). Auto-sort orders the whole list by
// `mode`; without it the old tracks keep their order and only the new ones
// are sorted and appended.
QList<Track> mergeImportedTracks(const QList<Track>& existing, const QList<Track>& loaded, bool autoSort,
                                 TrackSortMode mode);

// The URLs split into loads of at most `size`, in order.
QList<QList<QUrl>> loadBatches(const QList<QUrl>& urls, int size = loadBatchSize);

// ---- Inputs

// A file that is a video and not a supported audio type.
bool isVideoInput(const QUrl& url);
// Chapter files among the collected files: extension "txt", "cue", "xml" or
// "ffmetadata", not a supported audio file, and not one of the names that
// are never chapter files ("readme.txt" and the like).
QList<QUrl> chapterFilesAmong(const QList<QUrl>& collected);
// Files under the dropped or chosen folders that carry an audio extension
// but that the folder walk did not take (empty, or not what their extension
// says), so the report can name them instead of losing them silently.
QList<TrackLoadOutcome::UnreadableFile> audioFilesLeftOut(const QList<QUrl>& inputFolders, const QList<QUrl>& collected);
// Whether a URL stands for a folder: the file system says so, or (when it
// cannot tell) the path ends with a separator.
bool isFolderURL(const QUrl& url);

// ---- Chapter sources

enum class ChapterSource {
    embedded,     // a file carries chapter marks: nothing else is applied
    droppedFile,  // the first chapter file that came with the audio
    discovery,    // chapter files found beside the audio (new book only)
    none,         // files added to a book that has chapters
};
ChapterSource chapterSourceFor(const QList<Track>& finalTracks, bool hasPendingChapterFiles, qsizetype priorChapterCount);

// Sum of the durations in whole milliseconds (fraction dropped).
std::int64_t totalDurationMs(const QList<Track>& tracks);

// ---- Cover folder

// The nearest folder that holds every track (their common ancestor), never
// above the folders the user dropped or chose: with `inputFolders` given the
// result must lie inside one of them (or be one), else there is none. With
// no input folders only a folder that directly holds every track counts.
std::optional<QUrl> commonSourceFolder(const QList<Track>& tracks, const QList<QUrl>& inputFolders = {});

// ---- Caching progress

// Lets through one update per interval, each at least a portion of the files
// (1 / `portions` of them) after the one before, so a pass publishes about
// `portions` updates at most; the first and the last one (done == total) always.
class ProgressThrottle {
public:
    explicit ProgressThrottle(double interval = cachingUpdateInterval, int portions = cachingUpdatePortions)
        : m_interval(interval), m_portions(portions)
    {
    }
    // `now` in seconds on a steady clock.
    bool shouldPublish(int done, int total, double now);

private:
    double m_interval;
    int m_portions;
    double m_lastUpdateTime = 0;
    int m_lastDone = 0;
    bool m_published = false;
};

} // namespace ImportRules
