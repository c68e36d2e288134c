/*
 * Separates a book's images from its state and joins them again through two maps, one from content
 * name to bytes and one from reference key to content name. Extraction and restoring walk the
 * cover, chapters and chapter marks alike and build the same keys, so a change to the walk or a
 * key must be made in both. Chapter and mark ids must stay the same in between, or the images no
 * longer find their place.
 */
#include "library/LibraryAssetStore.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace LibraryAssetStore {

namespace {

QString canonical(const QUuid& id)
{
    // Qt writes the digits in lower case and map lookups are case-sensitive, so both directions
    // must share this one spelling.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QString coverKey()
{
    return QStringLiteral("cover");
}

QString bookmarkKey(const QUuid& chapterID)
{
    return QStringLiteral("bookmark/") + canonical(chapterID);
}

QString markerKey(const QUuid& chapterID, const QUuid& markID)
{
    return QStringLiteral("marker/") + canonical(chapterID) + u'/' + canonical(markID);
}

QString hexString(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

QString fileExtension(const QByteArray& image)
{
    // The size is checked before the bytes are indexed, and the first byte is cast because a
    // signed char would never equal 0x89. Whatever lacks these four bytes is named jpg.
    if (image.size() >= 4 && static_cast<uchar>(image[0]) == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G')
        return QStringLiteral("png");
    return QStringLiteral("jpg");
}

QString assetFileName(const QByteArray& image)
{
    const QString hex = hexString(QCryptographicHash::hash(image, QCryptographicHash::Sha256));
    return hex.left(16) + u'.' + fileExtension(image);
}

bool isValidAssetName(const QString& name)
{
    // Must stay in step with assetFileName: a longer digest or a new extension there would make
    // restoring drop the image.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}\\.(png|jpg)$"));
    return pattern.match(name).hasMatch();
}

bool storeAsset(const std::optional<QByteArray>& image, const QString& key, AssetFiles& files, AssetRefs& refs)
{
    if (!image || image->isEmpty())
        return false;
    const QString name = assetFileName(*image);
    // Equal bytes give equal names, so an image used by ten chapters is held once in files and
    // named by ten refs.
    files.insert(name, *image);
    refs.insert(key, name);
    return true;
}

Extraction extractAssets(const BookStateDTO& state)
{
    Extraction out{state, {}, {}};
    extractAssets(out.state.bookmarks, out.state.metadata, out.files, out.refs);
    return out;
}

BookStateDTO restoreAssets(const BookStateDTO& stored, const AssetRefs& refs, const Loader& loader)
{
    BookStateDTO state = stored;
    restoreAssets(state.bookmarks, state.metadata, refs, loader);
    return state;
}

void extractAssets(QList<Bookmark>& bookmarks, BookSnapshot& metadata, AssetFiles& files, AssetRefs& refs)
{
    // The image is cleared only after it has been recorded. An empty one is not recorded and stays
    // in the state as it is.
    if (storeAsset(metadata.artworkData, coverKey(), files, refs))
        metadata.artworkData = std::nullopt;
    for (Bookmark& chapter : bookmarks) {
        if (storeAsset(chapter.artworkData, bookmarkKey(chapter.id), files, refs))
            chapter.artworkData = std::nullopt;
        for (Track& track : chapter.tracks) {
            const auto& marks = track.chapters();
            const bool anyArtwork = std::any_of(marks.begin(), marks.end(),
                                                [](const ChapterMarker& m) { return m.artworkData().has_value(); });
            if (!anyArtwork)
                continue;
            QList<ChapterMarker> rebuilt;
            rebuilt.reserve(marks.size());
            for (ChapterMarker mark : marks) {
                if (storeAsset(mark.artworkData(), markerKey(chapter.id, mark.id()), files, refs))
                    mark.setArtworkData(std::nullopt);
                rebuilt.append(mark);
            }
            TrackFields fields = track.fields();
            fields.chapters = rebuilt;
            // The track is replaced only after the loop, as marks may refer to the old track's own
            // list.
            track = Track(std::move(fields));
        }
    }
}

void restoreAssets(QList<Bookmark>& bookmarks, BookSnapshot& metadata, const AssetRefs& refs, const Loader& loader)
{
    if (refs.isEmpty())
        return;
    const auto load = [&](const QString& key) -> std::optional<QByteArray> {
        const QString name = refs.value(key);
        if (!isValidAssetName(name))
            return std::nullopt;
        return loader(name);
    };
    // A key in refs decides the value: if its name is malformed or the loader gives nothing, an
    // image already there is cleared. Without a key the image is left alone.
    if (refs.contains(coverKey()))
        metadata.artworkData = load(coverKey());
    for (Bookmark& chapter : bookmarks) {
        const QString chapterKey = bookmarkKey(chapter.id);
        if (refs.contains(chapterKey))
            chapter.artworkData = load(chapterKey);
        for (Track& track : chapter.tracks) {
            const auto& marks = track.chapters();
            const bool anyKeyed = std::any_of(marks.begin(), marks.end(), [&](const ChapterMarker& m) {
                return refs.contains(markerKey(chapter.id, m.id()));
            });
            if (!anyKeyed)
                continue;
            QList<ChapterMarker> rebuilt;
            rebuilt.reserve(marks.size());
            for (ChapterMarker mark : marks) {
                const QString key = markerKey(chapter.id, mark.id());
                // Marks without a key are copied across unchanged, so the rebuilt list keeps its
                // length and order.
                if (refs.contains(key))
                    mark.setArtworkData(load(key));
                rebuilt.append(mark);
            }
            TrackFields fields = track.fields();
            fields.chapters = rebuilt;
            track = Track(std::move(fields));
        }
    }
}

} // namespace LibraryAssetStore
