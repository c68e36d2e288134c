/*
 * Simulates the tag writer well enough for tests to see from a file's bytes and from a list of
 * calls what the service asked for. Two of the write methods end in tagFile, which counts the
 * write, runs the test's hook and then swaps in the tagged bytes. The other two only record their
 * call and leave the file alone. The call record, the write counter and the hook are shared by all
 * of them and are not reset between calls, so a test that needs fresh counts needs a fresh object.
 */
#include "InPlaceTestSupport.h"

#include "export/replace/SafeFileReplace.h"
#include "model/ExportError.h"

namespace inplace_test {

// Tags accumulate: "a" tagged with "x" and then "y" ends as "a|x|y", so a repeated or missing
// write shows in the bytes.
QByteArray taggedBytes(const QByteArray& before, const QString& tag) { return before + "|" + tag.toUtf8(); }

QList<MetadataItem> FakeInPlaceWriting::makeItems(const BookMetadata& metadata)
{
    QList<MetadataItem> items;
    MetadataItem name;
    name.keySpace = MetadataKeySpace::iTunes;
    if (!metadata.title.isEmpty()) {
        name.key = QStringLiteral("\u00A9nam");
        name.identifier = MetadataIdentifier::iTunesSongName;
        name.stringValue = metadata.title;
        items.append(name);
    }
    // With an empty title this copy carries only the key space, and the album item is still added
    // with an empty string.
    MetadataItem album = name;
    album.key = QStringLiteral("\u00A9alb");
    album.identifier = MetadataIdentifier::iTunesAlbum;
    album.stringValue = metadata.title;
    items.append(album);
    MetadataItem track;
    track.keySpace = MetadataKeySpace::iTunes;
    track.key = QStringLiteral("trkn");
    track.identifier = MetadataIdentifier::iTunesTrackNumber;
    track.dataValue = QByteArray::fromHex("0000000100000001");
    items.append(track);
    MetadataItem disk = track;
    disk.key = QStringLiteral("disk");
    disk.identifier = MetadataIdentifier::iTunesDiscNumber;
    items.append(disk);
    MetadataItem soal;
    soal.keySpace = MetadataKeySpace::iTunes;
    soal.key = QStringLiteral("soal");
    // A value unlike the one sortAlbum returns, so a test can tell a replaced item from a leftover
    // one.
    soal.stringValue = QStringLiteral("old sort");
    items.append(soal);
    if (metadata.coverImageData) {
        MetadataItem cover;
        cover.keySpace = MetadataKeySpace::iTunes;
        cover.key = QStringLiteral("covr");
        cover.identifier = MetadataIdentifier::iTunesCoverArt;
        cover.dataValue = *metadata.coverImageData;
        items.append(cover);
    }
    return items;
}

void FakeInPlaceWriting::tagFile(const QString& path, const QString& tag)
{
    // Counted before the hook runs, so the first write is number 1 and a write that the hook makes
    // fail still uses up its number. A throw from the hook leaves the file as it was.
    ++writes;
    if (beforeWrite)
        beforeWrite(writes, path);
    const QString work = path + QStringLiteral(".fake-work");
    replace_test::writeAll(work, taggedBytes(replace_test::readAll(path), tag));
    SafeFileReplace::replace(path, work);
}

void FakeInPlaceWriting::writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items,
                                                            const QList<ChapterInfo>& chapters, const QString& path,
                                                            bool, const CancellationToken* token,
                                                            const std::optional<QString>& sessionBackup)
{
    // Recorded before the token is checked, so a cancelled attempt also appears in the list.
    calls.append({QStringLiteral("fromBackup"), path, items, chapters, sessionBackup});
    if (token && token->isCancelled())
        throw ExportError::cancelled();
    // The title item becomes the tag. Without one the tag is empty and the file gains just "|".
    QString title;
    for (const MetadataItem& item : items)
        if (item.keyText() == QStringLiteral("\u00A9nam"))
            title = item.stringValue.value_or(QString());
    tagFile(path, title);
}

void FakeInPlaceWriting::writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                                  const QString& path, bool, const CancellationToken*)
{
    calls.append({QStringLiteral("plain"), path, items, chapters, std::nullopt});
}

void FakeInPlaceWriting::writeChapters(const QList<ChapterInfo>& chapters, const QString& path)
{
    calls.append({QStringLiteral("chapters"), path, {}, chapters, std::nullopt});
    // The number -1 keeps this call out of the write count, so a hook waiting for write 3 does not
    // fire here.
    if (beforeWrite)
        beforeWrite(-1, path);
}

void FakeInPlaceWriting::writeTags(const BookMetadata&, const QString& title, int trackNumber, int trackCount,
                                   const QString& path, int containerKind)
{
    Call call{QStringLiteral("tags"), path};
    call.title = title;
    call.trackNumber = trackNumber;
    call.trackCount = trackCount;
    call.kind = containerKind;
    calls.append(call);
    tagFile(path, title);
}

} // namespace inplace_test
