/*
 * Reads a few descriptive fields from several files at once and boils them down to one book
 * snapshot. The files are read on pool threads, their records are collected in file order, and a
 * vote per field picks the values, while the picture goes by size. No state is shared between the
 * reads except the caller's cancellation check, which is also called on the pool threads and so
 * must tolerate concurrent calls. A cancellation seen at any checkpoint gives up the whole result.
 */
#include "import/tags/AudioTagSnapshotService.h"

#include "import/tags/TagItemReader.h"
#include "model/TextHelpers.h"

#include <QHash>
#include <QtConcurrent>

namespace {

using Items = QList<MetadataItem>;

// The first item with this key and key space decides: if it has no text, the answer is absent even
// when a later duplicate has some.
std::optional<QString> lookup(const Items& items, const QString& key, const QString& keySpace)
{
    for (const auto& item : items)
        if (item.keySpace == keySpace && item.keyText() == key)
            return item.stringValue;
    return std::nullopt;
}

// The most frequent value; among equal counts the one seen first.
std::optional<QString> mostCommon(const QList<QString>& values)
{
    // QHash iterates in no fixed order, so the first-seen order is kept apart to settle ties. For
    // B, A, A, B both counts are 2, and B wins because A's 2 is not greater than 2.
    QList<QString> order;
    QHash<QString, int> counts;
    for (const QString& v : values) {
        if (!counts.contains(v))
            order.append(v);
        ++counts[v];
    }
    std::optional<QString> best;
    int bestCount = 0;
    for (const QString& v : order) {
        if (counts.value(v) > bestCount) {
            best = v;
            bestCount = counts.value(v);
        }
    }
    return best;
}

bool cancelled(const AudioTagSnapshotService::CancellationCheck& check)
{
    // An empty std::function, the default argument, must not be called; it means the work cannot
    // be cancelled.
    return check && check();
}

} // namespace

std::optional<AudioTagSnapshotService::FileMetadata>
AudioTagSnapshotService::readFileMetadata(const QUrl& url, const CancellationCheck& isCancelled)
{
    if (cancelled(isCancelled))
        return std::nullopt;
    const MetadataItemSets sets = TagItemReader::read(url.toLocalFile());
    const Items items = sets.common + sets.id3 + sets.iTunes;
    const QString& common = MetadataKeySpace::common;
    const QString& id3 = MetadataKeySpace::id3;

    // The order of the pairs is the priority. A text that is present but empty counts as found and
    // ends the search.
    auto first = [&items](std::initializer_list<std::pair<QString, QString>> lookups) -> std::optional<QString> {
        for (const auto& [key, space] : lookups)
            if (auto v = lookup(items, key, space))
                return v;
        return std::nullopt;
    };
    FileMetadata m;
    m.title = first({{MetadataCommonKey::title, common}, {"TIT2", id3}});
    m.album = first({{MetadataCommonKey::albumName, common}, {"TALB", id3}});
    m.artist = first({{MetadataCommonKey::artist, common}, {"TPE1", id3}});
    // The album-artist tags come first: the common artist key would otherwise always win.
    m.albumArtist = first({{"TPE2", id3}, {"aART", MetadataKeySpace::iTunes}, {MetadataCommonKey::artist, common}});
    m.composer = first({{"TCOM", id3}});
    // The text is kept as found, so "2019" and "2019-05-01" are two different values in the later
    // vote.
    m.year = first({{"TYER", id3}, {MetadataCommonKey::creationDate, common}});
    if (cancelled(isCancelled))
        return std::nullopt;

    for (const auto& item : items) {
        const bool artwork = item.commonKey == MetadataCommonKey::artwork
            || (item.keySpace == id3 && item.keyText() == QStringLiteral("APIC"))
            || item.identifier == MetadataIdentifier::iTunesCoverArt;
        if (!artwork)
            continue;
        if (cancelled(isCancelled))
            return std::nullopt;
        // The largest picture wins, and the strict comparison keeps the earlier of two equal
        // sizes.
        if (item.dataValue && !item.dataValue->isEmpty()
            && (!m.artworkData || item.dataValue->size() > m.artworkData->size()))
            m.artworkData = item.dataValue;
    }
    return m;
}

std::optional<BookSnapshot> AudioTagSnapshotService::condense(const QList<FileMetadata>& records)
{
    QList<QString> titles, albums, artists, albumArtists, composers, years;
    std::optional<QByteArray> artwork;
    for (const FileMetadata& r : records) {
        if (r.title)
            titles.append(*r.title);
        if (r.album)
            albums.append(*r.album);
        if (r.artist)
            artists.append(*r.artist);
        if (r.albumArtist)
            albumArtists.append(*r.albumArtist);
        if (r.composer)
            composers.append(*r.composer);
        if (r.year)
            years.append(*r.year);
        if (r.artworkData && (!artwork || r.artworkData->size() > artwork->size()))
            artwork = r.artworkData;
    }
    BookSnapshot s;
    s.title = mostCommon(titles);
    // Albums are a fallback for the whole set: one record with a title is enough to leave them
    // out.
    if (!s.title)
        s.title = mostCommon(albums);
    // The lists are not mixed: a single album artist outranks any number of artists, and composers
    // count only when both other lists are empty.
    for (const auto* list : {&albumArtists, &artists, &composers}) {
        if (const auto found = mostCommon(*list)) {
            s.author = trimmedOrNil(*found);
            break;
        }
    }
    s.year = mostCommon(years);
    s.artworkData = artwork;
    if (!s.title && !s.author && !s.year && !s.artworkData)
        return std::nullopt;
    return s;
}

std::optional<BookSnapshot> AudioTagSnapshotService::fallbackSnapshot(const QList<QUrl>& urls, int limit,
                                                                      const CancellationCheck& isCancelled)
{
    // A negative limit becomes 0, because mid() takes a length of -1 as "everything to the end".
    const QList<QUrl> chosen = urls.mid(0, qMax(0, limit));
    if (chosen.isEmpty())
        return std::nullopt;
    // One read per file, all at once; results are taken in file order.
    const QList<std::optional<FileMetadata>> read = QtConcurrent::blockingMapped(
        chosen, [isCancelled](const QUrl& url) { return readFileMetadata(url, isCancelled); });
    // Reads cut short by a cancellation come back absent, so without this check a partial set of
    // records could pass for a full result.
    if (cancelled(isCancelled))
        return std::nullopt;
    QList<FileMetadata> records;
    for (const auto& r : read)
        if (r)
            records.append(*r);
    auto snapshot = condense(records);
    if (cancelled(isCancelled))
        return std::nullopt;
    return snapshot;
}
