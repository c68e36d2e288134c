/*
 * Offers the reading of a media file as plain blocking calls that answer a failed opening with an
 * empty result. Each loader that takes a path opens the file anew under a deadline, reads one
 * property and drops the asset on return, so several properties cost several openings.
 */
#include "media/BlockingBridge.h"

#include "media/InspectionError.h"

namespace BlockingAssetLoaders {

namespace {

constexpr auto kLoadLimit = std::chrono::seconds(10);

// The limit turns into a fixed deadline when the call is made. Only a MediaError becomes null;
// other exceptions pass through.
std::unique_ptr<MediaAsset> openQuietly(const QString& path, std::chrono::steady_clock::duration limit = kLoadLimit)
{
    try {
        return MediaAsset::open(path, MediaAsset::Clock::now() + limit);
    } catch (const MediaError&) {
        return nullptr;
    }
}

} // namespace

bool isXHEAACFile(const QString& path)
{
    // Two loads of 10 seconds each: the tracks, then the first track's configuration.
    const auto asset = openQuietly(path, 2 * kLoadLimit);
    return asset && isXHEAAC(*asset);
}

bool isXHEAAC(const MediaAsset& asset)
{
    const auto audio = asset.tracks(MediaAsset::TrackKind::audio);
    // The first audio track alone decides, and a file without audio gives false.
    return !audio.isEmpty() && MediaAsset::audioObjectType(audio.first().extradata) == 42;
}

std::optional<QByteArray> loadItemDataBlocking(const MediaAsset::MetadataItem& item)
{
    return item.dataValue;
}

QList<MediaAsset::MetadataItem> loadMetadataBlocking(const QString& path)
{
    const auto asset = openQuietly(path);
    // An empty list can mean a failed opening or a file without metadata.
    return asset ? asset->metadata() : QList<MediaAsset::MetadataItem>{};
}

std::optional<double> loadDurationBlocking(const QString& path)
{
    const auto asset = openQuietly(path);
    // A NaN duration is reported as none; zero is passed on as it is.
    if (!asset || std::isnan(asset->duration()))
        return std::nullopt;
    return asset->duration();
}

bool loadIsReadableBlocking(const QString& path)
{
    return openQuietly(path) != nullptr;
}

QList<MediaAsset::Track> loadTracksBlocking(const QString& path, MediaAsset::TrackKind kind)
{
    const auto asset = openQuietly(path);
    return asset ? asset->tracks(kind) : QList<MediaAsset::Track>{};
}

QList<MediaAsset::Chapter> loadChaptersBlocking(const QString& path)
{
    const auto asset = openQuietly(path);
    return asset ? asset->chapters() : QList<MediaAsset::Chapter>{};
}

} // namespace BlockingAssetLoaders
