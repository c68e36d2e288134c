// The tags of a per-chapter MP3 book as other programs read them (mutagen
// and ffprobe) and as the application reads them back, after the build and
// after Update Metadata rewrote them.

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "MetadataWritingFixture.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "import/tags/BookMetadataExtractor.h"
#include "model/ExportError.h"
#include "model/Track.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

namespace {

// Every ID3v2 frame as mutagen names it ("COMM::eng", "TXXX:SUMMARY", "TPE2")
// with its text, and the raw 128-byte ID3v1 tag (hex; empty when none).
struct Id3Frames {
    QJsonObject frames;
    QByteArray id3v1;
};

Id3Frames mutagenFrames(const QString& path)
{
    static const char* script = R"(
import json, sys
from mutagen.id3 import ID3
tags = ID3(sys.argv[1], load_v1=False)
frames = {}
for key, frame in tags.items():
    if hasattr(frame, 'text'):
        frames[key] = [str(t) for t in frame.text]
data = open(sys.argv[1], 'rb').read()
v1 = data[-128:].hex() if data[-128:-125] == b'TAG' else ''
print(json.dumps({'frames': frames, 'v1': v1}))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    p.waitForFinished(-1);
    const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return {o.value("frames").toObject(), QByteArray::fromHex(o.value("v1").toString().toLatin1())};
}

QString frameText(const Id3Frames& tags, const char* key)
{
    const QJsonArray texts = tags.frames.value(QString::fromUtf8(key)).toArray();
    return texts.isEmpty() ? QString() : texts.first().toString();
}

QStringList keysWith(const Id3Frames& tags, const QString& part)
{
    QStringList keys;
    for (const QString& key : tags.frames.keys())
        if (key.contains(part, Qt::CaseInsensitive))
            keys << key;
    return keys;
}

// The comment in the one comment frame (no "TXXX:comment" beside it), and
// the album artist only in TPE2.
void expectCommentAndOneAlbumArtist(const Id3Frames& tags, const QString& comment, const QString& albumArtist)
{
    EXPECT_EQ(frameText(tags, "COMM::eng"), comment);
    EXPECT_EQ(keysWith(tags, QStringLiteral("comm")), QStringList{QStringLiteral("COMM::eng")});
    EXPECT_EQ(keysWith(tags, QStringLiteral("ALBUMARTIST")), QStringList());
    EXPECT_EQ(frameText(tags, "TPE2"), albumArtist);
}

// The 30-byte ID3v1 field at `offset` (3: title, 33: artist, 63: album), up to its first NUL.
QByteArray id3v1Field(const QByteArray& tag, int offset)
{
    QByteArray field = tag.mid(offset, 30);
    const qsizetype end = field.indexOf('\0');
    return end >= 0 ? field.left(end) : field;
}

} // namespace

class ChapterMp3TagsTest : public MetadataWritingFixture {};

TEST_F(ChapterMp3TagsTest, CommentAlbumArtistAndId3v1StayWholeThroughBuildAndUpdate)
{
    // One chapter copied (its source already at the target rate), one encoded.
    const QStringList titles{QStringLiteral("Kapitel 1 \u00E9t\u00E9"),
                             QStringLiteral("Chapter 2 \U0001F3A7\U0001F4DA family \U0001F469\u200D\U0001F469\u200D\U0001F467 end")};
    const int rates[] = {64, 128};
    QList<Bookmark> bookmarks;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString path = work.filePath(QStringLiteral("source %1.mp3").arg(i + 1));
        ASSERT_TRUE(TestMedia::makeTone(path, 0.8, 44100, 2, {"-b:a", QStringLiteral("%1k").arg(rates[i])}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = 0.8;
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedBitrate = rates[i] * 1000;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        Bookmark b;
        b.title = titles.at(i);
        b.tracks = {Track(f)};
        bookmarks.append(b);
    }
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset();
    const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));
    const QString folder = work.filePath(QStringLiteral("book"));
    ExportSettings settings;
    settings.outputFormat = OutputFormat::mp3;
    settings.cbrBitrateKbps = 64;
    const auto outcome = ExportRoadSupport::build(*service, bookmarks, metadata, QUrl::fromLocalFile(folder), settings);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();

    QStringList files;
    for (qsizetype i = 0; i < titles.size(); ++i)
        files << QDir(folder).filePath(
            MultiFileExportStrategy::chapterFileName(int(i + 1), titles.at(i), OutputFormat::mp3));

    for (qsizetype i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const QString& file = files.at(i);

        // As built: the comment in COMM, one album artist, an ID3v1 tag in Windows-1252.
        const Id3Frames built = mutagenFrames(file);
        expectCommentAndOneAlbumArtist(built, *metadata.comment, *metadata.author);
        EXPECT_EQ(frameText(built, "TXXX:DESCRIPTION"), *metadata.description);
        // The encoded chapter has an ID3v1 tag: Windows-1252 holds the author, and
        // the title without the emoji it cannot hold.
        if (i == 1) {
            ASSERT_EQ(built.id3v1.size(), 128);
            EXPECT_EQ(id3v1Field(built.id3v1, 3), QByteArray("Chapter 2 family end"));
            EXPECT_EQ(id3v1Field(built.id3v1, 33), metadata.author->toLatin1());
        }

        // The application reads its own file back as it wrote it.
        const ExtractedTrackTags read = BookMetadataExtractor::extract(BookMetadataExtractor::loadItemSets(file));
        EXPECT_EQ(read.comment, metadata.comment);
        EXPECT_EQ(read.description, metadata.description);
        EXPECT_EQ(read.albumArtist, metadata.author);
    }

    // Update Metadata of the whole set, with a new author and no description.
    BookMetadata changed = metadata;
    changed.author = QStringLiteral("New Author \u00D1");
    changed.description.reset();
    {
        replace_test::ScopedAppFolders folders;
        QList<InPlaceUpdateMode::FileUpdate> updates;
        for (const QString& file : files)
            updates.append({QUrl::fromLocalFile(file), titles.at(updates.size()), std::nullopt});
        DefaultInPlaceUpdateService service;
        ManualCancellationToken token;
        const QString session = service.updateMetadata(InPlaceUpdateMode::multipleFiles(updates), changed, {}, token, {});
        DefaultInPlaceUpdateService::removeBackup(session);
    }

    for (qsizetype i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const QString& file = files.at(i);
        const Id3Frames updated = mutagenFrames(file);
        expectCommentAndOneAlbumArtist(updated, *metadata.comment, *changed.author);
        EXPECT_EQ(keysWith(updated, QStringLiteral("DESCRIPTION")), QStringList());
        EXPECT_EQ(keysWith(updated, QStringLiteral("USLT")), QStringList());
        const QJsonObject probed = BookChecks::probedFormatTags(file);
        EXPECT_EQ(probed.value("album_artist").toString(), *changed.author);
        EXPECT_EQ(probed.value("comment").toString(), *metadata.comment);
        QStringList albumArtists;
        for (const QString& key : probed.keys())
            if (QString(key).remove(u'_').compare(QLatin1String("albumartist"), Qt::CaseInsensitive) == 0)
                albumArtists << key;
        EXPECT_EQ(albumArtists.size(), 1) << albumArtists.join(u' ').toStdString();
        const ExtractedTrackTags reread = BookMetadataExtractor::extract(BookMetadataExtractor::loadItemSets(file));
        EXPECT_EQ(reread.comment, metadata.comment);
        EXPECT_EQ(reread.description, std::nullopt);
    }
}
