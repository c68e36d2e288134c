/*
 * Lays out a build before any encoding: it turns chapters into encode units, gathers the distinct
 * source files and decides whether their audio could be copied as it is. build makes the units
 * first, because the list of files comes from them, and then judges each file by its track's
 * cached facts or, failing that, by the supplied checks. One unsuitable file or an HE-AAC target
 * rules out copying, and the reasons are collected along the way. A small helper for deleting
 * output paths is here as well.
 */
#include "export/encoding/ExportPlanBuilder.h"

#include "export/encoding/ChapterPlan.h"
#include "media/MediaAsset.h"
#include "model/TrackLookup.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <memory>

namespace export_plan_detail {

// A failed open, a timeout that throws and a file without audio all give none, which the checks
// report as not AAC and so rule out copying.
std::optional<MediaAsset::Track> firstAudioTrack(const QUrl& url)
{
    try {
        auto asset = MediaAsset::open(url.toLocalFile(), MediaAsset::Clock::now() + std::chrono::seconds(10));
        const auto tracks = asset->tracks(MediaAsset::TrackKind::audio);
        if (tracks.isEmpty())
            return std::nullopt;
        return tracks.first();
    } catch (...) {
        return std::nullopt;
    }
}

// What the plan needs to know of one source.
struct SourceFacts {
    bool isAAC = false;
    bool readable = false;
};

// The facts from `track` (the first track of its file) when its cache holds
// codec, sample rate and channel count; none otherwise.
std::optional<SourceFacts> cachedFacts(const Track* track)
{
    // All three values are required, since a partial cache could not answer both questions; the
    // caller then asks the checks.
    if (!track || !track->cachedCodec() || !track->cachedSampleRate() || !track->cachedChannels())
        return std::nullopt;
    static const QSet<QString> aac = {"aac", "mp4a", "aac-lc", "he-aac", "he-aacv2"};
    // The codec name is compared in lower case. A cached rate or channel count of 0 makes the file
    // unreadable rather than unknown.
    return SourceFacts{aac.contains(track->cachedCodec()->toLower()),
                       *track->cachedSampleRate() > 0 && *track->cachedChannels() > 0};
}

} // namespace export_plan_detail

ExportPlanBuilder::SourceChecks ExportPlanBuilder::SourceChecks::standard()
{
    // Both checks answer from one open of the file.
    using Opened = QHash<QUrl, std::optional<MediaAsset::Track>>;
    // Shared by both functions below and kept alive by them after this one returns.
    const auto opened = std::make_shared<Opened>();
    const auto track = [opened](const QUrl& url) {
        auto it = opened->find(url);
        // A failed open is stored as well, so a bad file costs its waiting time once.
        if (it == opened->end())
            it = opened->insert(url, export_plan_detail::firstAudioTrack(url));
        return *it;
    };
    SourceChecks checks;
    checks.isAACSource = [track](const QUrl& url) {
        const auto audio = track(url);
        return audio && audio->codecName == QLatin1String("aac");
    };
    checks.formatReadable = [track](const QUrl& url) {
        const auto audio = track(url);
        return audio && audio->sampleRate > 0 && audio->channels > 0;
    };
    return checks;
}

ExportPlanBuilder::Plan ExportPlanBuilder::build(const QList<Bookmark>& bookmarks, const ExportSettings& settings,
                                                 const SourceChecks& checks)
{
    // Copying is allowed until something speaks against it, so later steps only ever clear the
    // flag.
    Plan plan;
    // Built from the whole book, so a chapter's segment list may name a file that belongs to
    // another chapter.
    const CrossFileSegmentStore::SourceFiles sources(bookmarks);
    for (qsizetype index = 0; index < bookmarks.size(); ++index) {
        const Bookmark& bookmark = bookmarks[index];
        // A chapter is split into one unit per track only if it has two or more tracks and they
        // all store a start.
        bool everyTrackHasStart = bookmark.tracks.size() >= 2;
        for (const Track& track : bookmark.tracks)
            everyTrackHasStart = everyTrackHasStart && track.chapterMetaStart().has_value();
        if (everyTrackHasStart) {
            for (const Track& track : bookmark.tracks) {
                ChapterInput unit;
                unit.title = track.title();
                unit.files = {track.url()};
                // Negative starts and durations are raised to 0.
                unit.timeRange = MediaTimeRange::fromSeconds(std::max(*track.chapterMetaStart(), 0.0),
                                                             std::max(track.duration(), 0.0));
                plan.chapters.append(unit);
                // Grows in step with plan.chapters: if the chapter at index 4 splits into three
                // units, the map gains 4, 4, 4.
                plan.chapterToBookmarkMap.append(int(index));
            }
        } else {
            plan.chapters.append(ChapterInput::make(bookmark, &sources));
            plan.chapterToBookmarkMap.append(int(index));
        }
    }

    // The set only filters repeats; uniqueURLs keeps the order of first use, which is also the
    // order of the reasons.
    QSet<QUrl> seen;
    for (const ChapterInput& unit : plan.chapters)
        for (const QUrl& url : unit.files)
            if (!seen.contains(url)) {
                seen.insert(url);
                plan.uniqueURLs.append(url);
            }

    // The tracks' cached facts first: a book of many files is planned without
    // opening them on the caller's thread.
    // Each file's first track, found once for the whole book.
    const TrackLookup firstTrack(bookmarks);
    for (const QUrl& url : plan.uniqueURLs) {
        const auto cached = export_plan_detail::cachedFacts(firstTrack.find(url));
        // A check that was not supplied counts as a no, so an unknown file is never taken for
        // copyable.
        const bool isAAC = cached ? cached->isAAC : checks.isAACSource && checks.isAACSource(url);
        const bool readable = cached ? cached->readable : checks.formatReadable && checks.formatReadable(url);
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // A file gets at most one reason, and the codec is judged before readability.
        if (!isAAC) {
            plan.reasons.append(QStringLiteral("Not AAC format: ") + name);
            plan.canPassthrough = false;
        } else if (!readable) {
            plan.reasons.append(QStringLiteral("Incompatible for passthrough: ") + name);
            plan.canPassthrough = false;
        }
    }
    // Applies even when the sources are AAC already, as the chosen codec has to be produced by
    // encoding.
    if (settings.codec == AudioCodec::heAAC) {
        plan.reasons.append(QStringLiteral("HE-AAC codec selected: re-encoding required"));
        plan.canPassthrough = false;
    }
    return plan;
}

void ExportFileSystem::removeIfExists(const QUrl& url) const
{
    const QString path = url.toLocalFile();
    // exists() follows links and is false for a dangling one, hence the separate link test.
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        TemporaryItems::removeTemporaryItem(path);
}
