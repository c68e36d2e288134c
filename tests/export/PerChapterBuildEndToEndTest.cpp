// A small book built end to end through the export service as one MP3 and
// as one M4A file per chapter: every file plays cleanly, lasts as long as
// its chapter, carries the book's tags and a cover, and nothing of the
// build's work is left behind.

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"
#include "mp4/Mp4ItemList.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "import/tags/MetadataSortKeys.h"
#include "model/ExportError.h"
#include "model/Track.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QUuid>

// Makes four tone files, wraps one in a bookmark per chapter, and has a single export service
// build the same book twice, first as MP3, then as M4A. The index i ties source, bookmark and
// output file together, so the order of the source list decides names, track numbers and expected
// lengths. The finished folder is compared as an exact listing before the files are decoded and
// their tags read back. The search for leftovers waits until both builds are done, since it
// expects both book folders.
class PerChapterBuildEndToEndTest : public MetadataWritingFixture {};

TEST_F(PerChapterBuildEndToEndTest, Mp3AndM4aChapterFilesComeOutComplete)
{
    // Four chapters over MP3 and M4A sources; at a 64 kbit/s target the
    // 64 kbit/s sources are copied and the richer ones encoded.
    struct Source {
        const char* ext;
        const char* codec;
        // In kbit/s: 128 becomes "128k" for the tone maker and 128000 for the track's cached
        // bitrate.
        int kbps;
        double seconds;
    };
    // The lengths differ by at least 0.1 s, twice the 0.05 s allowed below, so chapters written in
    // the wrong order fail the duration check.
    const QList<Source> sources{{"mp3", "mp3", 64, 0.8}, {"mp3", "mp3", 128, 1.1}, {"m4a", "aac", 64, 0.9},
                                {"m4a", "aac", 128, 1.0}};
    QList<Bookmark> bookmarks;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const Source& s = sources.at(i);
        // The "source " prefix matters: the leftover check at the end passes over names that begin
        // with it.
        const QString path = work.filePath(QStringLiteral("source %1.%2").arg(i + 1).arg(QString::fromLatin1(s.ext)));
        ASSERT_TRUE(TestMedia::makeTone(path, s.seconds, 44100, 2, {"-b:a", QStringLiteral("%1k").arg(s.kbps)}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = s.seconds;
        // These cached values restate what the tone was made with; change them together with the
        // makeTone arguments.
        f.cachedCodec = QString::fromLatin1(s.codec);
        f.cachedBitrate = s.kbps * 1000;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        Bookmark b;
        // The first title has quotes, a colon and a backslash, so its tag and its file name must
        // differ; the umlauts belong in both.
        b.title = i == 0 ? QStringLiteral("Vorwort \"zitiert\" C:\\Pfad \u00E4\u00F6\u00FC") : QStringLiteral("Kapitel %1").arg(i + 1);
        b.tracks = {Track(f)};
        // 72x54 differs from the book cover's 320x240, so the size alone tells which picture a
        // chapter file received.
        if (i == 2)
            b.artworkData = pngPicture(72, 54, Qt::darkGreen);
        bookmarks.append(b);
    }
    const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));

    for (const OutputFormat format : {OutputFormat::mp3, OutputFormat::m4a}) {
        const bool mp3 = format == OutputFormat::mp3;
        SCOPED_TRACE(mp3 ? "mp3" : "m4a");
        // The M4A book's cover is a PNG: "cover.jpg" holds it as JPEG all the same.
        BookMetadata metadata = sampleBook();
        if (!mp3)
            metadata.coverImageData = pngPicture(320, 240, Qt::darkBlue);
        const QString folder = work.filePath(mp3 ? QStringLiteral("book mp3") : QStringLiteral("book m4a"));
        ExportSettings settings;
        settings.outputFormat = format;
        // Equals the lower source bitrate, which puts both copying and encoding into the run.
        settings.cbrBitrateKbps = 64;
        const auto outcome = ExportRoadSupport::build(*service, bookmarks, metadata, QUrl::fromLocalFile(folder), settings);
        // The outcome must be checked before it is dereferenced in the next assertion.
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();

        QStringList files;
        for (qsizetype i = 0; i < bookmarks.size(); ++i)
            files << QDir(folder).filePath(
                MultiFileExportStrategy::chapterFileName(int(i + 1), bookmarks.at(i).title, format));
        // A literal name pins the naming rule, as the list above comes from chapterFileName
        // itself. Each quote turns into "_", while the adjoining colon and backslash share one:
        // C:\Pfad gives C_Pfad.
        EXPECT_EQ(QFileInfo(files.first()).fileName(),
                  QStringLiteral("01 - Vorwort _zitiert_ C_Pfad \u00E4\u00F6\u00FC.") + (mp3 ? "mp3" : "m4a"));
        BookChecks::keepForInspection(files + QStringList{QDir(folder).filePath(QStringLiteral("cover.jpg"))},
                                      mp3 ? QStringLiteral("per-chapter-mp3-") : QStringLiteral("per-chapter-m4a-"));
        // Full paths are cut to bare names, and the whole listing is compared, so a stray file
        // fails as surely as a missing one.
        QStringList expectedEntries = files;
        for (QString& entry : expectedEntries)
            entry = QFileInfo(entry).fileName();
        expectedEntries << QStringLiteral("cover.jpg");
        expectedEntries.sort();
        EXPECT_EQ(BookChecks::entries(folder), expectedEntries);
        QFile coverFile(QDir(folder).filePath(QStringLiteral("cover.jpg")));
        ASSERT_TRUE(coverFile.open(QIODevice::ReadOnly));
        const QByteArray coverBytes = coverFile.readAll();
        // JPEG data starts with these three bytes; a PNG merely named cover.jpg fails here.
        EXPECT_TRUE(coverBytes.startsWith("\xFF\xD8\xFF")) << "cover.jpg holds no JPEG";
        EXPECT_EQ(QImage::fromData(coverBytes, "JPEG").size(), QSize(320, 240));

        for (qsizetype i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const QString& file = files.at(i);
            EXPECT_EQ(BookChecks::decodeErrors(file), QString());
            const double played = double(ExportRoadSupport::decodeInTurn({file}).size()) / ExportRoadSupport::decodeRate;
            EXPECT_NEAR(played, sources.at(i).seconds, 0.05);
            // A chapter file plays what its source plays: a copied MP3 keeps
            // its encoder's delay and padding hidden, an encoded one hides its own.
            const QString source = bookmarks.at(i).tracks.first().url().toLocalFile();
            const double sourcePlayed
                = double(ExportRoadSupport::decodeInTurn({source}).size()) / ExportRoadSupport::decodeRate;
            // Both sides are decoded the same way, so the limit can be tight. At 44.1 kHz an MP3
            // frame of 1152 samples lasts about 26 ms, so one frame too many or too few shows.
            EXPECT_NEAR(played, sourcePlayed, 0.003);

            const QJsonObject tags = BookChecks::probedFormatTags(file);
            // The title is expected as typed, with the characters the file name had to give up.
            EXPECT_EQ(tags.value("title").toString(), bookmarks.at(i).title);
            // The 4 is the number of sources written out; adding a source means changing it.
            EXPECT_EQ(tags.value("track").toString(), QStringLiteral("%1/4").arg(i + 1));
            EXPECT_EQ(tags.value("album").toString(), metadata.title);
            EXPECT_EQ(tags.value("artist").toString(), *metadata.author);
            EXPECT_EQ(tags.value("album_artist").toString(), *metadata.author);
            EXPECT_EQ(tags.value("composer").toString(), *metadata.narrator);
            EXPECT_EQ(tags.value("genre").toString(), *metadata.genre);
            // The date may carry more than the year, so its beginning is compared.
            EXPECT_TRUE(tags.value("date").toString().startsWith(*metadata.year));
            // MP3 files end their checks in this branch, because what follows reads MP4 boxes.
            if (mp3) {
                EXPECT_EQ(BookChecks::probedAttachedPictures(file), 1);
                EXPECT_EQ(tags.value("publisher").toString(), *metadata.publisher);
                EXPECT_EQ(tags.value("SERIES").toString(), *metadata.seriesName);
                continue;
            }
            const BookChecks::Book box = BookChecks::read(file);
            EXPECT_EQ(box.coverCount, 1);
            // Both the book cover of this round and chapter 3's picture were handed over as PNG,
            // so this proves a conversion.
            EXPECT_EQ(box.coverType, quint32(Mp4ItemList::Jpeg));
            // Chapter 3 carries its own picture; the others the book's cover.
            EXPECT_EQ(QImage::fromData(box.cover).size(), i == 2 ? QSize(72, 54) : QSize(320, 240));
            // One byte of value 2, not the text "2".
            EXPECT_EQ(box.raw.value(QStringLiteral("stik")), QByteArray(1, 2));
            // The expected sort texts come from MetadataSortKeys, so these two lines show
            // agreement with it rather than fix the wording.
            EXPECT_EQ(box.texts.value(QStringLiteral("soal")), MetadataSortKeys::sortAlbum(metadata));
            EXPECT_EQ(box.texts.value(QStringLiteral("soar")), MetadataSortKeys::sortArtist(metadata));
            EXPECT_EQ(box.texts.value(QStringLiteral("\u00A9grp")), QStringLiteral("Harbor Tales #2"));
            // The tag tool writes the long description on one line.
            EXPECT_EQ(box.texts.value(QStringLiteral("ldes")), QString(*metadata.summary).replace('\n', ' '));
            EXPECT_EQ(box.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
            EXPECT_EQ(box.audioLanguage, QByteArray("deu"));
            // With moov ahead of mdat a player has the index before the audio and can start
            // without reading to the end.
            EXPECT_TRUE(BookChecks::moovBeforeMdat(box));
        }
    }

    // Nothing of the builds' work anywhere: beside the sources or in the temporary folder.
    QStringList beside = BookChecks::entries(work.path());
    // Drops what the test itself put there. The two folders remain in sorted order, m4a before
    // mp3, although MP3 was built first.
    beside.removeIf([](const QString& n) { return n.startsWith(QLatin1String("source ")) || n == QLatin1String("prefs.ini"); });
    EXPECT_EQ(beside, (QStringList{QStringLiteral("book m4a"), QStringLiteral("book mp3")}));
    QStringList leftInTemp = BookChecks::entries(temp.path());
    // Names starting with "picture" are passed over; anything else in the temporary folder fails
    // the test.
    leftInTemp.removeIf([](const QString& n) { return n.startsWith(QLatin1String("picture")); });
    EXPECT_EQ(leftInTemp, QStringList());
}
