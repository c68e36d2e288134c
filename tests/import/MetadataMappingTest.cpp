/*
 * Builds tracks from real tagged files or from hand-filled specs, feeds them to the mapping
 * service and checks which candidate wins for each field of the resulting patch. Further tests
 * cover the parts around that vote: splitting folder names, picking a cover image, condensing tag
 * records into a quick snapshot, and the stored JSON form of extracted metadata. The end-to-end
 * test needs a working FFmpeg with the MP3 encoder, while the hand-filled tracks point at paths
 * that need not exist.
 */
#include "import/tags/AudioTagSnapshotService.h"
#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/BookMetadataMappingService.h"
#include "import/tags/ExtractedBookMetadata.h"
#include "support/TestMedia.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString u(const char16_t* s) { return QStringView(s).toString(); }

// Filled by position in the tests, so field order matters: in {"/b/a.mp3", "", {}, "Zed Author"}
// the {} skips the album and the name lands in albumArtist. Add new fields at the end, or the
// existing brace lists shift without a compile error.
struct TrackSpec {
    QString path;
    QString title;
    std::optional<QString> album, albumArtist, artist, year, comment, narrator, seriesName;
    std::optional<qint64> seriesIndex;
    std::optional<QString> sortAuthorOverride, sortAlbumOverride, genre;
};

Track makeTrack(const TrackSpec& s)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(s.path);
    f.title = s.title;
    f.album = s.album;
    f.albumArtist = s.albumArtist;
    f.artist = s.artist;
    f.year = s.year;
    f.comment = s.comment;
    f.narrator = s.narrator;
    f.seriesName = s.seriesName;
    f.seriesIndex = s.seriesIndex;
    f.sortAuthorOverride = s.sortAuthorOverride;
    f.sortAlbumOverride = s.sortAlbumOverride;
    f.genre = s.genre;
    return Track(f);
}

// What the track loader makes of a file's tags (the fields the mapping reads back).
Track trackFromFile(const QString& path)
{
    const ExtractedTrackTags t = BookMetadataExtractor::extract(BookMetadataExtractor::loadItemSets(path));
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = t.title;
    f.album = t.album;
    f.albumArtist = t.albumArtist;
    f.artist = t.artist;
    // The composer tag supplies the narrator, which is why the FFmpeg test writes composer=John
    // Roe and expects that name as narrator.
    f.narrator = t.composer;
    f.year = t.year;
    f.genre = t.genre;
    f.language = t.language;
    f.comment = t.comment;
    // The names cross over here: the description tag goes to trackDescription and the summary tag
    // to longDescription.
    f.trackDescription = t.description;
    f.longDescription = t.summary;
    f.copyright = t.copyright;
    f.seriesName = t.seriesName;
    f.seriesIndex = t.seriesIndex;
    f.sortTitleOverride = t.sortTitleOverride;
    f.sortAuthorOverride = t.sortAuthorOverride;
    f.sortAlbumOverride = t.sortAlbumOverride;
    return Track(f);
}

QByteArray png(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "png");
    return out;
}

// Compares the JSON forms, so a patch counts as empty when it serialises just like a
// default-constructed one.
bool isEmpty(const BookMetadataPatch& patch)
{
    return patch.toJson() == BookMetadataPatch{}.toJson();
}

// A failed ASSERT leaves only this helper, not the calling test. The file is closed when f goes
// out of scope, so the bytes are on disk before the caller looks at the folder.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(MetadataMapping, FilesReadEndToEndIntoAPatch)
{
    QTemporaryDir dir;
    // The folder name carries the same author and title as the tags, plus a suffix that must not
    // reach the title.
    const QString folder = dir.filePath(u(u"Jane Doe – The Long Road (Unabridged)"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QString err;
    // Two-digit padding gives 01, 02 and 03, so sorting by name below matches the part order.
    for (int i = 1; i <= 3; ++i) {
        const QString file = QDir(folder).filePath(QStringLiteral("%1 The Long Road.mp3").arg(i, 2, 10, QChar('0')));
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-f", "lavfi", "-i", "sine=duration=0.3", "-c:a", "libmp3lame", "-metadata",
             QStringLiteral("title=Part %1").arg(i), "-metadata", "album=The Long Road", "-metadata",
             "artist=Jane Doe", "-metadata", "composer=John Roe", "-metadata", "language=eng", "-metadata",
             "SERIES=Road Saga", "-metadata", "SERIES-PART=2", "-metadata", "date=2021", "-metadata",
             "genre=Fantasy", file},
            &err))
            << err.toStdString();
    }
    QList<Track> tracks;
    // The sort order matters: the snapshot check further down expects the title of the first file.
    for (const QString& name : QDir(folder).entryList({"*.mp3"}, QDir::Files, QDir::Name))
        tracks.append(trackFromFile(QDir(folder).filePath(name)));
    ASSERT_EQ(tracks.size(), 3);

    const BookMetadataPatch patch = DefaultBookMetadataMappingService().mapTags(tracks, QUrl::fromLocalFile(folder));
    EXPECT_EQ(patch.title, "The Long Road");
    EXPECT_EQ(patch.author, "Jane Doe");
    EXPECT_EQ(patch.narrator, "John Roe");
    EXPECT_EQ(patch.seriesName, "Road Saga");
    // SERIES-PART is text in the file and arrives as a number.
    EXPECT_EQ(patch.seriesIndex, 2);
    EXPECT_EQ(patch.year, "2021");
    EXPECT_EQ(patch.genre, "Fantasy");
    // The tag holds "eng", but the patch carries the language's name rather than its code.
    EXPECT_EQ(patch.language, "English");
    // No publisher tag and no embedded picture were written, so both fields stay unset instead of
    // becoming empty values.
    EXPECT_FALSE(patch.publisher);
    EXPECT_FALSE(patch.coverImageData);

    // The same files through the quick snapshot.
    QList<QUrl> urls;
    for (const Track& t : tracks)
        urls.append(t.url());
    const auto snapshot = AudioTagSnapshotService::fallbackSnapshot(urls, 8);
    ASSERT_TRUE(snapshot);
    // The snapshot prefers the first track title, whereas the mapping above settled on the album,
    // "The Long Road".
    EXPECT_EQ(snapshot->title, "Part 1");
    EXPECT_EQ(snapshot->author, "Jane Doe");
    EXPECT_EQ(snapshot->year, "2021");
    // Passing 0 as the second argument, or a callback that returns true, gives no snapshot at all.
    EXPECT_FALSE(AudioTagSnapshotService::fallbackSnapshot(urls, 0));
    EXPECT_FALSE(AudioTagSnapshotService::fallbackSnapshot(urls, 8, [] { return true; }));
}

TEST(MetadataMapping, VotesAndWeights)
{
    const DefaultBookMetadataMappingService service;
    EXPECT_TRUE(isEmpty(service.mapTags({}, std::nullopt)));

    // Ten albums outweigh the folder title and the common words.
    QList<Track> ten;
    for (int i = 1; i <= 10; ++i)
        ten.append(makeTrack({QStringLiteral("/b/Other Name/%1 Other Words.mp3").arg(i), "x", "The Long Road"}));
    auto patch = service.mapTags(ten, QUrl::fromLocalFile("/b/Other Name"));
    EXPECT_EQ(patch.title, "The Long Road");

    // Generic albums give no title; an artist with a narrator phrase votes a narrator only.
    patch = service.mapTags({makeTrack({"/b/x.mp3", "", "Audible Studios", {}, "Jane Doe narrated by John Roe"})},
                            std::nullopt);
    EXPECT_FALSE(patch.author);
    EXPECT_EQ(patch.narrator, "John Roe");

    // One file: its own title is voted.
    patch = service.mapTags({makeTrack({"/b/01.mp3", "Only Title"})}, std::nullopt);
    EXPECT_EQ(patch.title, "Only Title");

    // A year in the first file name beats the folder; a year tag on every track beats both.
    patch = service.mapTags({makeTrack({"/b/1999 Book 2001/a 1984.mp3", ""})}, QUrl::fromLocalFile("/b/1999 Book 2001"));
    EXPECT_EQ(patch.year, "1984");
    patch = service.mapTags({makeTrack({"/b/a 1984.mp3", "", {}, {}, {}, "2005"})}, std::nullopt);
    EXPECT_EQ(patch.year, "2005");

    // Equal votes: the candidate seen first wins, whatever the hash order.
    for (int round = 0; round < 5; ++round) {
        patch = service.mapTags({makeTrack({"/b/a.mp3", "", {}, "Zed Author"}), makeTrack({"/b/b.mp3", "", {}, "Abe Author"})},
                                std::nullopt);
        // Each name has one vote. Alphabetical order would pick Abe, so Zed shows that track order
        // decides the tie.
        EXPECT_EQ(patch.author, "Zed Author");
    }

    // Sort author overrides: the automatic form is dropped, another is kept.
    patch = service.mapTags({makeTrack({"/b/a.mp3", "", {}, "Jane Doe", {}, {}, {}, {}, {}, {}, "Doe, Jane"})}, std::nullopt);
    // "Doe, Jane" can be derived from "Jane Doe" and so adds nothing; "Janie" below cannot, and
    // survives.
    EXPECT_FALSE(patch.sortAuthor);
    patch = service.mapTags({makeTrack({"/b/a.mp3", "", {}, "Jane Doe", {}, {}, {}, {}, {}, {}, "Janie"})}, std::nullopt);
    EXPECT_EQ(patch.sortAuthor, "Janie");

    // Series mentions in comments vote numbers; no keyword becomes a series name.
    patch = service.mapTags({makeTrack({"/b/a.mp3", "", {}, {}, {}, {}, "Book 3 of the saga, read by Ann Lee"})}, std::nullopt);
    // One comment feeds two fields: "Book 3" gives the index and "read by" the narrator.
    EXPECT_EQ(patch.seriesIndex, 3);
    EXPECT_FALSE(patch.seriesName);
    EXPECT_EQ(patch.narrator, "Ann Lee");

    // Cancellation gives the empty patch.
    EXPECT_TRUE(isEmpty(service.mapTags(ten, std::nullopt, [] { return true; })));
}

// In a long book the chapter numbers pass through values that look like years: with 4000 files,
// one of them is "Chapter 1984.mp3". Such a number must not be voted as the year, while a real one
// in the names or the folder must still get through.
TEST(MetadataMapping, NumbersThatCountThroughTheFilesAreNoYear)
{
    const DefaultBookMetadataMappingService service;
    const auto numbered = [](int count, const QString& folder, bool trackTags) {
        QList<Track> tracks;
        for (int i = 1; i <= count; ++i) {
            TrackFields f;
            f.id = QUuid::createUuid();
            f.url = QUrl::fromLocalFile(QStringLiteral("%1/Chapter %2.mp3").arg(folder).arg(i));
            f.title = QStringLiteral("Chapter %1").arg(i);
            f.artist = QStringLiteral("Some Author");
            f.album = QStringLiteral("Some Book");
            // With track tags, the number in each name equals the file's own track number. Without
            // them, only the run of numbers across the names can show that they count.
            if (trackTags)
                f.trackNumber = i;
            tracks.append(Track(f));
        }
        return tracks;
    };
    struct Case {
        const char* what;
        QList<Track> tracks;
        std::optional<QString> folder;
        std::optional<QString> year;
    };
    // In "2019 Talk 01" and "2019 Talk 02" the 2019 stays the same while the last number moves, so
    // it is kept as a year. In the 1200-file cases the four-digit numbers 1000 to 1200 each occur
    // in a single name.
    const QList<Case> cases = {
        {"4000 files tagged with title, artist, album and track number", numbered(4000, "/b/Some Book", true),
         QStringLiteral("/b/Some Book"), std::nullopt},
        {"the same without track tags: the numbers count through the names", numbered(1200, "/b/Some Book", false),
         std::nullopt, std::nullopt},
        {"counting names leave the folder's year", numbered(1200, "/b/Some Book (1998)", true),
         QStringLiteral("/b/Some Book (1998)"), QStringLiteral("1998")},
        {"one file named after its track number", {[] {
             // A single file has no run to compare with; 1001 is ruled out because it matches the
             // track number.
             TrackFields f;
             f.id = QUuid::createUuid();
             f.url = QUrl::fromLocalFile(QStringLiteral("/b/1001.mp3"));
             f.trackNumber = 1001;
             return Track(f);
         }()},
         std::nullopt, std::nullopt},
        {"a year every name holds", {makeTrack({"/b/2019 Talk 01.mp3", ""}), makeTrack({"/b/2019 Talk 02.mp3", ""})},
         std::nullopt, QStringLiteral("2019")},
        {"one file with a year in its name", {makeTrack({"/b/a 1984.mp3", ""})}, std::nullopt, QStringLiteral("1984")},
    };
    for (const Case& c : cases) {
        const auto folder = c.folder ? std::optional<QUrl>(QUrl::fromLocalFile(*c.folder)) : std::nullopt;
        EXPECT_EQ(service.mapTags(c.tracks, folder).year, c.year) << c.what;
    }
}

TEST(MetadataMapping, FolderNamesAndFileWords)
{
    using S = DefaultBookMetadataMappingService;
    struct Case {
        QString name;
        std::optional<QString> author, title;
    };
    // Bracketed suffixes are cut from the title, one or several in a row. In the second row the
    // part before the dash is dropped rather than taken as the author, and in the last row the
    // quoted word goes together with its quotes and the doubled space.
    const std::vector<Case> cases = {
        {u(u"Jane Doe – The Long Road (Unabridged)"), "Jane Doe", "The Long Road"},
        {u(u"the long road – part two"), std::nullopt, "part two"},
        // Two en dashes make three parts; the hyphen then splits it in two.
        {u(u"A – B – Jane Doe - Title [Book 1]"), u(u"A – B – Jane Doe"), "Title"},
        {u(u"Jane Doe — The Long Road (Book 1) [Unabridged]"), "Jane Doe", "The Long Road"},
        {"Plain \"quoted\"  name", std::nullopt, "Plain name"},
    };
    for (const auto& c : cases) {
        const auto parts = S::authorAndTitle(c.name);
        EXPECT_EQ(parts.author, c.author) << c.name.toStdString();
        EXPECT_EQ(parts.title, c.title) << c.name.toStdString();
    }
    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.append(QStringLiteral("%1 The Long Road.mp3").arg(i, 2, 10, QChar('0')));
    // The leading number differs from name to name and falls away, as does the extension; the
    // words shared by all twelve remain.
    EXPECT_EQ(S::commonTitleWords(twelve), "The Long Road");
    // With one name there is nothing to compare, so the result is no value rather than "Only".
    EXPECT_EQ(S::commonTitleWords({"01 Only.mp3"}), std::nullopt);
    // Narrator phrases are recognised in Russian too; the name after the phrase is returned
    // without the words before it.
    EXPECT_EQ(S::narratorPhrase(u(u"Книга, читает Иван Петров")), u(u"Иван Петров"));
}

// The steps build on each other in one folder: each adds a file that should outrank the previous
// winner, so their order cannot be changed.
TEST(MetadataMapping, FolderCoverChoice)
{
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    EXPECT_FALSE(DefaultBookMetadataMappingService::findFolderCover(folder));

    writeFile(dir.filePath("folder.jpg"), TestMedia::makeJpeg(900, 900));
    writeFile(dir.filePath("cover.png"), png(60, 60));
    auto cover = DefaultBookMetadataMappingService::findFolderCover(folder);
    ASSERT_TRUE(cover);
    // A 60 by 60 cover.png beats a 900 by 900 folder.jpg, so the file name counts for more than
    // the picture size.
    EXPECT_EQ(cover->url.fileName(), "cover.png");

    writeFile(dir.filePath("cover.jpg"), TestMedia::makeJpeg(100, 100));
    EXPECT_EQ(DefaultBookMetadataMappingService::findFolderCover(folder)->url.fileName(), "cover.jpg");
    writeFile(dir.filePath("frontcover.jpg"), TestMedia::makeJpeg(120, 120));
    EXPECT_EQ(DefaultBookMetadataMappingService::findFolderCover(folder)->url.fileName(), "frontcover.jpg");

    // The best-ranked file is not an image: nothing, even though others are.
    writeFile(dir.filePath("frontcover.png"), "not an image");
    writeFile(dir.filePath("frontcover.jpg"), "");
    // After these removals the folder holds the valid folder.jpg and a frontcover.png that is
    // plain text. The search settles on the best name and does not move down to the next file when
    // that one fails to load.
    QFile::remove(dir.filePath("cover.jpg"));
    QFile::remove(dir.filePath("cover.png"));
    QFile::remove(dir.filePath("frontcover.jpg"));
    EXPECT_FALSE(DefaultBookMetadataMappingService::findFolderCover(folder));
}

// The records are filled by position: track title, album, artist, album artist. Artwork is set by
// name.
TEST(MetadataSnapshot, CondensesRecords)
{
    using FM = AudioTagSnapshotService::FileMetadata;
    EXPECT_FALSE(AudioTagSnapshotService::condense({}));
    auto s = AudioTagSnapshotService::condense({FM{{}, "Book"}, FM{{}, "Book"}, FM{{}, "Other"}});
    // No record has a track title, so an album stands in for it.
    EXPECT_EQ(s->title, "Book");
    s = AudioTagSnapshotService::condense({FM{"Ch 1", "Book"}, FM{"Ch 2", "Book"}});
    // A track title wins over the album even though both records share the album and their titles
    // differ; the first one is taken.
    EXPECT_EQ(s->title, "Ch 1");
    s = AudioTagSnapshotService::condense({FM{{}, {}, "Artist A"}, FM{{}, {}, "Artist A"}, FM{{}, {}, {}, "Album Artist"}});
    // A single album artist outweighs an artist found in two records.
    EXPECT_EQ(s->author, "Album Artist");
    s = AudioTagSnapshotService::condense({FM{{}, {}, "Artist", "   "}});
    // The blank album artist leaves the author unset; there is no fallback to "Artist".
    EXPECT_FALSE(s->author);
    FM withArt;
    withArt.artworkData = QByteArray(10, 'a');
    FM bigger;
    bigger.artworkData = QByteArray(20, 'b');
    FM equal;
    equal.artworkData = QByteArray(20, 'c');
    s = AudioTagSnapshotService::condense({withArt, bigger, equal});
    ASSERT_TRUE(s);
    // The most bytes win, and on a tie the earlier record stays: of 10, 20 and 20 bytes, the first
    // 20 is kept.
    EXPECT_EQ(s->artworkData, QByteArray(20, 'b'));
    // Artwork alone is enough for a snapshot; the text fields just stay unset.
    EXPECT_FALSE(s->title);
}

TEST(MetadataExtractedRecord, TrackListFallbackAndStoredForm)
{
    auto track = [](const QString& path) { return makeTrack({path, ""}); };
    EXPECT_FALSE(ExtractedBookMetadata::fromTrackList({}).title);
    // Only the last folder name is compared, so /x/Book and /y/Book agree on "Book".
    EXPECT_EQ(ExtractedBookMetadata::fromTrackList({track("/x/Book/01 a.mp3"), track("/y/Book/02 b.mp3")}).title, "Book");
    struct Case {
        QString path, title;
    };
    // A leading track number goes together with the separators after it, but the four digits of
    // "2001 A Space" are kept as part of the title. Other spaces are left in place, and a name
    // made of just a number gives an empty string.
    const std::vector<Case> cases = {
        {"/a/One/12 - Intro.mp3", "Intro"}, {"/a/One/1_Word.mp3", "Word"}, {"/a/One/2001 A Space.mp3", "2001 A Space"},
        {"/a/One/ Spaced .mp3", " Spaced "}, {"/a/One/07 .mp3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractedBookMetadata::titleFromFileName(track(c.path)), c.title) << c.path.toStdString();
    // The folders One and Two disagree, so the title comes from the first file name, with "01_"
    // stripped.
    EXPECT_EQ(ExtractedBookMetadata::fromTrackList({track("/a/One/01_x.mp3"), track("/a/Two/02 y.mp3")}).title, "x");

    const Json empty = ExtractedBookMetadata{}.toJson();
    // Unset optional fields are left out, while the two lists are written even when empty. Reading
    // relies on this, as a record without one of them is rejected below.
    EXPECT_EQ(empty.dump(), R"({"authors":[],"narrators":[]})");
    ExtractedBookMetadata full;
    full.title = "T";
    full.indexInSeries = 3;
    full.authors = {"A", "B"};
    const Json j = full.toJson();
    const ExtractedBookMetadata back = ExtractedBookMetadata::fromJson(j);
    EXPECT_EQ(back.title, "T");
    EXPECT_EQ(back.indexInSeries, 3);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(back.authors, (QStringList{"A", "B"}));
    EXPECT_THROW(ExtractedBookMetadata::fromJson(Json::parse(R"({"authors":[]})")), JsonDecodingError);
    // A number stored as text is an error and is not converted.
    EXPECT_THROW(ExtractedBookMetadata::fromJson(Json::parse(R"({"authors":[],"narrators":[],"indexInSeries":"3"})")),
                 JsonDecodingError);
    // A null counts as unset, and unknown keys are ignored, so records with extra fields still
    // load.
    EXPECT_NO_THROW(ExtractedBookMetadata::fromJson(Json::parse(R"({"authors":[],"narrators":[],"title":null,"x":1})")));
}
