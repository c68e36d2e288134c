/*
 * Decides what an import may take in and how its result is put together, apart from any window or
 * running import. Before loading it works on URLs: file kinds, M4B mixing, chapter files and
 * batches. After loading it works on tracks: codec findings, merging, the chapter source and the
 * folder they share. The functions keep nothing between calls; ProgressThrottle alone carries
 * state. Names and cached facts settle these questions, except that finding left-out files and
 * recognising folders also ask the file system.
 */
#include "ui/import/ImportRules.h"

#include "import/FileImportService.h"
#include "import/SupportedMediaTypes.h"
#include "import/TrackOrdering.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace ImportRules {

namespace {

QString lowerExtension(const QUrl& url)
{
    return QFileInfo(url.path()).suffix().toLower();
}

// Paths are compared as text further down, so "..", doubled slashes and a trailing slash must go
// first. Symbolic links are not resolved.
QString cleanFolderPath(const QString& path)
{
    QString clean = QDir::cleanPath(path);
    return clean;
}

// Whether `inner` is `outer` or lies below it (cleaned absolute paths).
bool isInsideOrSame(const QString& inner, const QString& outer)
{
    if (inner == outer)
        return true;
    // The closing slash keeps "/books/ab" from counting as inside "/books/a". The root already
    // ends in one.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

} // namespace

bool isM4B(const QUrl& url)
{
    return lowerExtension(url) == QLatin1String("m4b");
}

// A mixed selection is refused first, whatever the book holds. After that the import is of one
// kind and is compared with the book: M4B files may join an empty book or one that has M4B, other
// files only a book without any. An empty import is accepted.
M4BVerdict m4bVerdict(const QList<QUrl>& bookTracks, const QList<QUrl>& importURLs)
{
    const bool bookHasM4B = std::any_of(bookTracks.begin(), bookTracks.end(), isM4B);
    const bool importHasM4B = std::any_of(importURLs.begin(), importURLs.end(), isM4B);
    const bool importHasOther = std::any_of(importURLs.begin(), importURLs.end(), [](const QUrl& u) { return !isM4B(u); });
    const bool importAllM4B = !importURLs.isEmpty() && !importHasOther;
    if (importHasM4B && importHasOther)
        return M4BVerdict::mixedSelection;
    if (!importURLs.isEmpty() && !importHasM4B && bookHasM4B)
        return M4BVerdict::cannotMixM4B;
    if (importAllM4B && !bookTracks.isEmpty() && !bookHasM4B)
        return M4BVerdict::cannotAddM4B;
    return M4BVerdict::accept;
}

// Needs the cached codec; a track without one counts as not protected.
bool isProtected(const Track& track)
{
    return track.cachedCodec() && *track.cachedCodec() == QLatin1String("paac");
}

// The codec name settles the clear cases. Only a track with a common AAC name in an MP4-type file
// is passed to the probe, and without a probe the answer is no.
bool isXHEAAC(const Track& track, const std::function<bool(const QUrl&)>& probe)
{
    if (!track.cachedCodec())
        return false;
    const QString& codec = *track.cachedCodec();
    if (codec == QLatin1String("xhe-aac"))
        return true;
    static const QSet<QString> aacFamily{QStringLiteral("aac"), QStringLiteral("aac-lc"), QStringLiteral("he-aac"),
                                         QStringLiteral("he-aacv2")};
    static const QSet<QString> mp4Extensions{QStringLiteral("m4a"), QStringLiteral("m4b"), QStringLiteral("mp4")};
    if (!aacFamily.contains(codec) || !mp4Extensions.contains(lowerExtension(track.url())))
        return false;
    return probe && probe(track.url());
}

QList<Track> protectedTracks(const QList<Track>& tracks)
{
    QList<Track> out;
    for (const Track& t : tracks)
        if (isProtected(t))
            out << t;
    return out;
}

QList<Track> tracksWithNewFacts(const QList<Track>& before, const QList<Track>& now)
{
    QList<Track> fresh;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const Track& t = now.at(i);
        if (!t.cachedCodec())
            continue;
        // Lists are compared by position, so a track that moved or was added counts as new. An
        // empty `before` returns every track that has a codec.
        if (i >= before.size() || before.at(i).id() != t.id() || !before.at(i).hasCachedFactsOf(t))
            fresh << t;
    }
    return fresh;
}

QList<Track> xheAACTracks(const QList<Track>& tracks, const std::function<bool(const QUrl&)>& probe)
{
    QList<Track> out;
    for (const Track& t : tracks)
        if (isXHEAAC(t, probe))
            out << t;
    return out;
}

// The first track with a URL wins, so a track of the book, with its own data, is kept over a
// freshly loaded one. Without auto-sort the book's order stays and only the new tracks are sorted:
// b, a plus d, a, c becomes b, a, c, d when sorted by name.
QList<Track> mergeImportedTracks(const QList<Track>& existing, const QList<Track>& loaded, bool autoSort,
                                 TrackSortMode mode)
{
    QSet<QUrl> seen;
    QList<Track> keptOld;
    QList<Track> keptNew;
    for (const Track& t : existing)
        if (!seen.contains(t.url())) {
            seen.insert(t.url());
            keptOld << t;
        }
    for (const Track& t : loaded)
        if (!seen.contains(t.url())) {
            seen.insert(t.url());
            keptNew << t;
        }
    if (autoSort)
        return TrackOrdering::sorted(keptOld + keptNew, mode);
    return keptOld + TrackOrdering::sorted(keptNew, mode);
}

QList<QList<QUrl>> loadBatches(const QList<QUrl>& urls, int size)
{
    QList<QList<QUrl>> out;
    // A step of zero would never end the loop. With size 20, 45 files become batches of 20, 20 and
    // 5.
    const int step = std::max(1, size);
    for (qsizetype i = 0; i < urls.size(); i += step)
        out << urls.mid(i, step);
    return out;
}

// A type found on both lists counts as audio and so skips the extraction.
bool isVideoInput(const QUrl& url)
{
    return SupportedVideoTypes::isSupported(url) && !SupportedAudioTypes::isSupported(url);
}

QList<QUrl> chapterFilesAmong(const QList<QUrl>& collected)
{
    static const QSet<QString> extensions{QStringLiteral("txt"), QStringLiteral("cue"), QStringLiteral("xml"),
                                          QStringLiteral("ffmetadata")};
    static const QSet<QString> ignoredNames{QStringLiteral("readme.txt"),    QStringLiteral("info.txt"),
                                            QStringLiteral("notes.txt"),     QStringLiteral("license.txt"),
                                            QStringLiteral("changelog.txt"), QStringLiteral("credits.txt"),
                                            QStringLiteral("about.txt"),     QStringLiteral("description.txt")};
    QList<QUrl> out;
    for (const QUrl& url : collected) {
        if (!extensions.contains(lowerExtension(url)) || SupportedAudioTypes::isSupported(url))
            continue;
        // Whole names are compared: "ReadMe.txt" is passed over, "readme2.txt" is kept.
        if (ignoredNames.contains(url.fileName().toLower()))
            continue;
        out << url;
    }
    return out;
}

// Finds the audio under the dropped folders that the collection did not take, for the report of
// skipped files. `seen` keeps a file from being named twice when the folders overlap, and since
// unreachable files are entered first, their specific reason stands.
QList<TrackLoadOutcome::UnreadableFile> audioFilesLeftOut(const QList<QUrl>& inputFolders, const QList<QUrl>& collected)
{
    const QSet<QUrl> taken(collected.begin(), collected.end());
    QSet<QUrl> seen;
    QList<TrackLoadOutcome::UnreadableFile> out;
    for (const QUrl& folder : inputFolders) {
        if (!folder.isLocalFile())
            continue;
        // What no walk by name can reach is named, with its own reason.
        for (const TrackLoadOutcome::UnreadableFile& file : FileImportService::unreachableFiles(folder))
            if (!seen.contains(file.url)) {
                seen.insert(file.url);
                out << file;
            }
        QDirIterator it(folder.toLocalFile(), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink())
                continue;
            const QUrl url = QUrl::fromLocalFile(info.filePath());
            if (taken.contains(url) || seen.contains(url) || !SupportedAudioTypes::isSupported(url))
                continue;
            seen.insert(url);
            // An empty file can be explained by its size alone; the others get the general reason.
            out << TrackLoadOutcome::UnreadableFile{url, info.size() == 0 ? TrackLoadOutcome::FailureReason::zeroDuration
                                                                        : TrackLoadOutcome::FailureReason::other};
        }
    }
    return out;
}

bool isFolderURL(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QFileInfo info(url.toLocalFile());
        if (info.exists())
            return info.isDir();
    }
    // Reached for URLs that are not local or do not exist, where only the spelling can tell.
    return url.path().endsWith(QLatin1Char('/'));
}

// The order is the priority: embedded chapters beat a dropped file, and a search beside the audio
// happens only when the book had no chapters before.
ChapterSource chapterSourceFor(const QList<Track>& finalTracks, bool hasPendingChapterFiles, qsizetype priorChapterCount)
{
    const bool embedded =
        std::any_of(finalTracks.begin(), finalTracks.end(), [](const Track& t) { return !t.chapters().isEmpty(); });
    if (embedded)
        return ChapterSource::embedded;
    if (hasPendingChapterFiles)
        return ChapterSource::droppedFile;
    if (priorChapterCount == 0)
        return ChapterSource::discovery;
    return ChapterSource::none;
}

std::int64_t totalDurationMs(const QList<Track>& tracks)
{
    double seconds = 0;
    for (const Track& t : tracks)
        seconds += t.duration();
    // Converted once after summing, so fractions are not lost per track: three times 1.0006 s
    // gives 3001 ms, not 3000. A sum that is not finite gives 0.
    const double ms = seconds * 1000.0;
    return std::isfinite(ms) ? std::int64_t(ms) : 0;
}

// Tracks that share one folder return it, whether or not that folder was handed in.
std::optional<QUrl> commonSourceFolder(const QList<Track>& tracks, const QList<QUrl>& inputFolders)
{
    QStringList parents;
    for (const Track& t : tracks) {
        const QString parent = cleanFolderPath(QFileInfo(t.url().toLocalFile()).path());
        if (!parents.contains(parent))
            parents << parent;
    }
    if (parents.isEmpty())
        return std::nullopt;
    if (parents.size() == 1)
        return QUrl::fromLocalFile(parents.first());
    // Tracks in several folders: the nearest folder that holds them all, but
    // only inside a folder the user handed in.
    QStringList common = parents.first().split(QLatin1Char('/'));
    // Compares whole path parts, not characters: "/b/X/CD1" and "/b/X/CD2" share "/b/X", not
    // "/b/X/CD".
    for (const QString& p : parents) {
        const QStringList parts = p.split(QLatin1Char('/'));
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common = common.mid(0, n);
    }
    QString ancestor = common.join(QLatin1Char('/'));
    if (ancestor.isEmpty())
        ancestor = QStringLiteral("/");
    for (const QUrl& folder : inputFolders) {
        const QString root = cleanFolderPath(folder.toLocalFile());
        // Dropping "/b/X" accepts that ancestor. Dropping CD1 and CD2 separately does not, since
        // "/b/X" lies above both, and the result is empty.
        if (!root.isEmpty() && isInsideOrSame(ancestor, root))
            return QUrl::fromLocalFile(ancestor);
    }
    return std::nullopt;
}

// The first call and the final count are published at once. In between, both the time interval and
// a portion of files must have passed: with 20 portions and 50 files, (50 + 19) / 20 makes 3
// files.
bool ProgressThrottle::shouldPublish(int done, int total, double now)
{
    if (done != total && m_published) {
        // A portion: the files rounded up, so no more than `m_portions` fit.
        const qint64 portion = (qint64(std::max(total, 0)) + m_portions - 1) / std::max(m_portions, 1);
        if (now - m_lastUpdateTime < m_interval || qint64(done) - m_lastDone < portion)
            return false;
    }
    // Changed only on publishing, so refused calls do not push the next update back. The count
    // must keep rising: after a restart from 0, the difference would be negative and hold updates
    // back.
    m_lastUpdateTime = now;
    m_lastDone = done;
    m_published = true;
    return true;
}

} // namespace ImportRules
