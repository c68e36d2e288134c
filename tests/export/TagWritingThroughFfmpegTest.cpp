/*
 * Writes tags and covers into real audio files and reads them back with probing helpers: MP3,
 * FLAC, Ogg Vorbis and AIFF through one service, MP3 and M4A through the in-place adapter. The
 * tones are made in the fixture's work folder. The fixture can also replace the ffmpeg tool with a
 * script or take it away, which is how two of the failures are brought about. Where the temp
 * folder is checked, it must be empty at the end, after failures too.
 */
#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/tags/MP3MetadataWritingService.h"
#include "media/BinaryResolver.h"

#include <QFile>
#include <QJsonObject>

namespace {

// Returns empty bytes when the file cannot be opened, so a first reading for comparison has to be
// taken while the file is known to exist.
QByteArray ffTagBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TagWritingThroughFfmpegTest : public MetadataWritingFixture {};

TEST_F(TagWritingThroughFfmpegTest, EveryContainerGetsTagsAndCover)
{
    struct Case {
        const char* extension;
        int kind;
    };
    const Case cases[] = {
        {"mp3", MP3MetadataWritingService::mp3},
        {"flac", MP3MetadataWritingService::flac},
        {"ogg", MP3MetadataWritingService::oggVorbis},
        {"aiff", MP3MetadataWritingService::aiff},
    };
    const MP3MetadataWritingService service;
    BookMetadata book = sampleBook();
    book.coverImageData = pngPicture(90, 60, Qt::yellow);
    for (const Case& c : cases) {
        const QString file = work.filePath(QStringLiteral("chapter.") + QString::fromLatin1(c.extension));
        ASSERT_TRUE(TestMedia::makeTone(file, 1.0)) << c.extension;
        service.writeMetadata(book, QStringLiteral("Eins \u00FCber"), 1, 4, file, c.kind);
        // Ogg Vorbis carries its tags on the audio stream, the others on the container, so they
        // are looked up in different places.
        const QJsonObject tags = c.kind == MP3MetadataWritingService::oggVorbis
            ? BookChecks::probedStreamTags(file, 0)
            : BookChecks::probedFormatTags(file);
        // Containers differ in the case of their keys, so TITLE and title must both be found. A
        // missing key gives an empty string, which fails the title and track checks.
        auto tag = [&](const char* key) {
            for (auto it = tags.begin(); it != tags.end(); ++it)
                if (it.key().compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
                    return it.value().toString();
            return QString();
        };
        EXPECT_EQ(tag("title"), QStringLiteral("Eins \u00FCber")) << c.extension;
        EXPECT_EQ(tag("artist"), *book.author) << c.extension;
        // The total may follow the number, as in 1/4, so only the beginning is compared.
        EXPECT_TRUE(tag("track").startsWith(QLatin1String("1"))) << c.extension;
        EXPECT_EQ(BookChecks::probedAttachedPictures(file), 1) << c.extension;
        EXPECT_EQ(BookChecks::decodeErrors(file), QString()) << c.extension;
    }
    EXPECT_EQ(BookChecks::entries(temp.path()), QStringList());
}

// Bytes that are no picture do not fail the write: the title changes to Two while one picture, put
// there by the first write, remains.
TEST_F(TagWritingThroughFfmpegTest, RefusedCoverKeepsTheOldPicture)
{
    const QString file = work.filePath(QStringLiteral("chapter.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(file, 1.0));
    const MP3MetadataWritingService service;
    BookMetadata book = sampleBook();
    service.writeMetadata(book, QStringLiteral("One"), 1, 1, file, MP3MetadataWritingService::mp3);
    ASSERT_EQ(BookChecks::probedAttachedPictures(file), 1);
    book.coverImageData = QByteArrayLiteral("this is no picture");
    service.writeMetadata(book, QStringLiteral("Two"), 1, 1, file, MP3MetadataWritingService::mp3);
    EXPECT_EQ(BookChecks::probedAttachedPictures(file), 1);
    EXPECT_EQ(BookChecks::probedFormatTags(file).value(QStringLiteral("title")).toString(), QStringLiteral("Two"));
}

// The causes are told apart by the error: a missing file, an ffmpeg that fails and an ffmpeg that
// cannot be found. In the last two the audio file exists and must keep its bytes.
TEST_F(TagWritingThroughFfmpegTest, FailuresLeaveTheFile)
{
    const MP3MetadataWritingService service;
    try {
        service.writeMetadata(sampleBook(), QStringLiteral("x"), 1, 1, work.filePath(QStringLiteral("gone.mp3")),
                              MP3MetadataWritingService::mp3);
        ADD_FAILURE() << "no error";
    } catch (const MP3MetadataError& e) {
        // The message gives the file's name without its folder.
        EXPECT_EQ(e.description(), QStringLiteral("File not found: gone.mp3"));
    }

    const QString file = work.filePath(QStringLiteral("chapter.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(file, 1.0));
    const QByteArray original = ffTagBytes(file);
    // What the script prints to stderr becomes the end of the message, with the newline that echo
    // adds.
    scriptTool(QStringLiteral("ffmpeg"), QStringLiteral("echo 'muxer said no' >&2; exit 1"));
    try {
        service.writeMetadata(sampleBook(), QStringLiteral("x"), 1, 1, file, MP3MetadataWritingService::mp3);
        ADD_FAILURE() << "no error";
    } catch (const MP3MetadataError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("FFmpeg failed: muxer said no\n"));
    }
    removeTool(QStringLiteral("ffmpeg"));
    try {
        service.writeMetadata(sampleBook(), QStringLiteral("x"), 1, 1, file, MP3MetadataWritingService::mp3);
        ADD_FAILURE() << "no error";
    } catch (const MP3MetadataError& e) {
        EXPECT_EQ(e.kind(), MP3MetadataError::Kind::ffmpegNotFound);
    }
    // Compared once after both failures, so neither may have touched the file, and no working copy
    // may remain in temp.
    EXPECT_EQ(ffTagBytes(file), original);
    EXPECT_EQ(BookChecks::entries(temp.path()), QStringList());
}

// One adapter serves both routes: writeTags() for the MP3, and for the M4A a writer that takes
// prepared items and a chapter list.
TEST_F(TagWritingThroughFfmpegTest, InPlaceWritersReachBothWriters)
{
    MetadataWritingInPlaceAdapter writing;
    const QString mp3 = work.filePath(QStringLiteral("one.mp3"));
    const QString m4a = work.filePath(QStringLiteral("one.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(mp3, 1.0));
    ASSERT_TRUE(TestMedia::makeTone(m4a, 1.0));
    BookMetadata book = sampleBook();
    writing.writeTags(book, QStringLiteral("Eins"), 1, 2, mp3, MP3MetadataWritingService::mp3);
    EXPECT_EQ(BookChecks::probedFormatTags(mp3).value(QStringLiteral("title")).toString(), QStringLiteral("Eins"));
    // Changed before makeItems(), because the items take their title from the book; a stale Eins
    // would show up in the M4A.
    book.title = QStringLiteral("Zwei");
    writing.writeMetadataAndChaptersFromBackup(writing.makeItems(book), {{QStringLiteral("Zwei"), 0, {}}}, m4a, false,
                                               nullptr, std::nullopt);
    const BookChecks::Book out = BookChecks::read(m4a);
    // ©nam is the title item of an MP4 file.
    EXPECT_EQ(out.texts.value(QStringLiteral("\u00A9nam")), QStringLiteral("Zwei"));
    EXPECT_EQ(out.coverCount, 1);
    EXPECT_EQ(writing.sortAlbum(book), QStringLiteral("Zwei"));
}
