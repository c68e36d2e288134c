#include "export/encoding/ExportPlanBuilder.h"

#include "export/encoding/ChapterPlan.h"
#include "media/MediaAsset.h"

#include <QFileInfo>
#include <QSet>

namespace export_plan_detail {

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

} // namespace export_plan_detail

ExportPlanBuilder::SourceChecks ExportPlanBuilder::SourceChecks::standard()
{
    SourceChecks checks;
    checks.isAACSource = [](const QUrl& url) {
        const auto track = export_plan_detail::firstAudioTrack(url);
        return track && track->codecName == QLatin1String("aac");
    };
    checks.formatReadable = [](const QUrl& url) {
        const auto track = export_plan_detail::firstAudioTrack(url);
        return track && track->sampleRate > 0 && track->channels > 0;
    };
    return checks;
}

ExportPlanBuilder::Plan ExportPlanBuilder::build(const QList<Bookmark>& bookmarks, const ExportSettings& settings,
                                                 const SourceChecks& checks)
{
    Plan plan;
    const CrossFileSegmentStore::SourceFiles sources(bookmarks);
    for (qsizetype index = 0; index < bookmarks.size(); ++index) {
        const Bookmark& bookmark = bookmarks[index];
        bool everyTrackHasStart = bookmark.tracks.size() >= 2;
        for (const Track& track : bookmark.tracks)
            everyTrackHasStart = everyTrackHasStart && track.chapterMetaStart().has_value();
        if (everyTrackHasStart) {
            for (const Track& track : bookmark.tracks) {
                ChapterInput unit;
                unit.title = track.title();
                unit.files = {track.url()};
                unit.timeRange = MediaTimeRange::fromSeconds(std::max(*track.chapterMetaStart(), 0.0),
                                                             std::max(track.duration(), 0.0));
                plan.chapters.append(unit);
                plan.chapterToBookmarkMap.append(int(index));
            }
        } else {
            plan.chapters.append(ChapterInput::make(bookmark, &sources));
            plan.chapterToBookmarkMap.append(int(index));
        }
    }

    QSet<QUrl> seen;
    for (const ChapterInput& unit : plan.chapters)
        for (const QUrl& url : unit.files)
            if (!seen.contains(url)) {
                seen.insert(url);
                plan.uniqueURLs.append(url);
            }

    for (const QUrl& url : plan.uniqueURLs) {
        const bool isAAC = checks.isAACSource && checks.isAACSource(url);
        const bool readable = checks.formatReadable && checks.formatReadable(url);
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        if (!isAAC) {
            plan.reasons.append(QStringLiteral("Not AAC format: ") + name);
            plan.canPassthrough = false;
        } else if (!readable) {
            plan.reasons.append(QStringLiteral("Incompatible for passthrough: ") + name);
            plan.canPassthrough = false;
        }
    }
    if (settings.codec == AudioCodec::heAAC) {
        plan.reasons.append(QStringLiteral("HE-AAC codec selected: re-encoding required"));
        plan.canPassthrough = false;
    }
    return plan;
}

void ExportFileSystem::removeIfExists(const QUrl& url) const
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        TemporaryItems::removeTemporaryItem(path);
}
