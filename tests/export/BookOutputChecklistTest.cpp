/*
 * Checks finished output end to end: tones are generated, tagged by the metadata services, read
 * back through BookChecks and compared with the input. The first test joins five sources into one
 * book of twelve chapters; the second writes an MP3 and an M4A for each of three chapters. The
 * chapter starts that makeSources derives from the source lengths serve both as input to the
 * writer and as the expected values. Both tests end by looking for leftover work files.
 */
#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/FtypPatcher.h"
#include "mp4/Mp4ItemList.h"
#include "export/tags/MP3MetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "import/tags/MetadataSortKeys.h"
#include "media/BinaryResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>

namespace {

// The sources of the small book: (file, seconds, chapters cut from it).
struct ChecklistSource {
    QString name;
    double seconds;
    // Seconds from the beginning of this source, not of the book; makeSources adds the lengths of
    // the sources before it.
    QList<double> chapterOffsets;
};

// Mixes both input formats and gives 2 + 3 + 2 + 2 + 3 = 12 chapters over 12.2 seconds. The first
// test asserts the 12 and gives chapter 5 its own picture, so a change here has to be carried over
// there.
const QList<ChecklistSource> checklistSources{
    {QStringLiteral("01 Intro.mp3"), 2.4, {0.0, 1.2}},
    {QStringLiteral("02 Part.m4a"), 3.0, {0.0, 1.0, 2.0}},
    {QStringLiteral("03 Part.mp3"), 2.0, {0.0, 1.0}},
    {QStringLiteral("04 Part.m4a"), 2.6, {0.0, 1.3}},
    {QStringLiteral("05 End.mp3"), 2.2, {0.0, 0.8, 1.6}},
};

} // namespace

// Adds the two build steps to the fixture. The same source list has to go from makeSources to
// joinToBook in unchanged order, since the computed starts hold only if the audio is joined in
// that order.
class BookOutputChecklistTest : public MetadataWritingFixture {
protected:
    // The sources made with ffmpeg; `starts` gets each chapter's start in
    // the joined book, `total` the book's length.
    QStringList makeSources(QList<double>* starts, double* total)
    {
        QStringList files;
        double offset = 0;
        for (qsizetype i = 0; i < checklistSources.size(); ++i) {
            const ChecklistSource& s = checklistSources[i];
            const QString path = work.filePath(s.name);
            EXPECT_TRUE(TestMedia::makeTone(path, s.seconds, 44100, 2));
            files << path;
            // lavfi tones are exactly this long, and the decoders drop
            // the encoders' padding, so this is where the audio lies.
            const double length = s.seconds;
            // The third source begins at 2.4 + 3.0 = 5.4, so its chapters at 0.0 and 1.0 start at
            // 5.4 and 6.4 in the book. Starts are appended, so the caller passes an empty list.
            for (double c : s.chapterOffsets)
                starts->append(offset + c);
            offset += length;
        }
        *total = offset;
        return files;
    }

    // What a transcoding build does with them: decode, join, encode to AAC.
    QString joinToBook(const QStringList& sources)
    {
        QStringList args;
        QString filter;
        for (qsizetype i = 0; i < sources.size(); ++i) {
            args << QStringLiteral("-i") << sources[i];
            filter += QStringLiteral("[%1:a]").arg(i);
        }
        // For five sources the filter reads [0:a][1:a][2:a][3:a][4:a]concat=n=5:v=0:a=1[a], which
        // joins audio only, in input order.
        filter += QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(sources.size());
        const QString out = work.filePath(QStringLiteral("Sm\u00F6rg\u00E5sbord.m4b"));
        // Dropping the sources' metadata with -map_metadata -1 means that tags found later come
        // from the service under test and not from the inputs.
        args << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map") << QStringLiteral("[a]")
             << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k")
             << QStringLiteral("-map_metadata") << QStringLiteral("-1") << QStringLiteral("-f")
             << QStringLiteral("ipod") << out;
        QString error;
        EXPECT_TRUE(TestMedia::runFFmpeg(args, &error)) << error.toStdString();
        FtypPatcher::patchMajorBrandToM4B(out);
        return out;
    }
};

TEST_F(BookOutputChecklistTest, BuiltBookCarriesEverything)
{
    QList<double> starts;
    double total = 0;
    const QStringList sources = makeSources(&starts, &total);
    ASSERT_EQ(starts.size(), 12);
    const QString book = joinToBook(sources);

    const BookMetadata metadata = sampleBook();
    QList<ChapterInfo> chapters;
    // The first title carries quotes and backslashes to show that they survive the writing and
    // reading. Only index 4, chapter 5, has its own picture, which the image sample count below
    // depends on.
    for (qsizetype i = 0; i < starts.size(); ++i)
        chapters.append({i == 0 ? QStringLiteral("Vorwort \"zitiert\" C:\\Pfad") : QStringLiteral("Kapitel %1").arg(i + 1),
                         starts[i], i == 4 ? std::optional<QByteArray>(pngPicture(80, 60, Qt::magenta)) : std::nullopt});

    DefaultMetadataWritingService service;
    service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}), chapters, book,
                                     true, nullptr);
    // Has to come before the checks, so that box order and chunk offsets are those of the finished
    // file.
    FastStartRelocator::relocate(book); // the build's last step
    BookChecks::keepForInspection({book});

    // Decodes cleanly; brand, layout.
    EXPECT_EQ(BookChecks::decodeErrors(book), QString());
    // Leaves its numbered picture files in the work folder, which is why the last check of this
    // test filters them out.
    EXPECT_EQ(BookChecks::chapterPictureProblems(book, work.path()), QStringList());
    const BookChecks::Book out = BookChecks::read(book);
    EXPECT_EQ(out.majorBrand, QByteArray("M4B "));
    EXPECT_TRUE(BookChecks::moovBeforeMdat(out)) << QByteArrayList(out.topLevel).join(' ').toStdString();
    EXPECT_EQ(out.layoutProblems, QStringList());

    // Duration and chapters, in the QuickTime track and in chpl.
    EXPECT_NEAR(BookChecks::probedDuration(book), total, 0.05);
    // The same checks run on both chapter lists. The tolerance of 0.03 is a little more than one
    // AAC frame, 1024 / 44100 = 0.023 seconds; the size assertion keeps at(i) within range.
    for (const auto* list : {&out.quickTime, &out.chpl}) {
        ASSERT_EQ(list->size(), chapters.size());
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(list->at(i).title, chapters[i].title) << i;
            EXPECT_NEAR(list->at(i).start, starts[i], 0.03) << i;
        }
    }
    const QList<BookChecks::Chapter> probed = BookChecks::probedChapters(book);
    ASSERT_EQ(probed.size(), chapters.size());
    EXPECT_EQ(probed[0].title, chapters[0].title);

    // Tags.
    const QString title = metadata.title;
    // The optional fields are dereferenced here, so sampleBook() must set each of them. The
    // literal values, such as the year and the series name with its number, are tied to that
    // sample too and change with it.
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("\u00A9nam"), title},
        {QStringLiteral("\u00A9alb"), title},
        {QStringLiteral("\u00A9ART"), *metadata.author},
        {QStringLiteral("aART"), *metadata.author},
        {QStringLiteral("\u00A9wrt"), *metadata.narrator},
        {QStringLiteral("\u00A9day"), QStringLiteral("2024")},
        {QStringLiteral("\u00A9gen"), QStringLiteral("Fiction")},
        {QStringLiteral("desc"), *metadata.description},
        {QStringLiteral("\u00A9des"), *metadata.description},
        {QStringLiteral("ldes"), *metadata.summary},
        {QStringLiteral("cprt"), QStringLiteral("(C) 2024 House")},
        {QStringLiteral("\u00A9enc"), *metadata.encodedBy},
        {QStringLiteral("\u00A9pub"), *metadata.publisher},
        {QStringLiteral("sonm"), MetadataSortKeys::sortTitle(metadata)},
        {QStringLiteral("soar"), QStringLiteral("Ashcombe, Zo\u00EB")},
        {QStringLiteral("soal"), MetadataSortKeys::sortAlbum(metadata)},
        {QStringLiteral("soaa"), QStringLiteral("Ashcombe, Zo\u00EB")},
        {QStringLiteral("\u00A9grp"), QStringLiteral("Harbor Tales #2")},
        {QStringLiteral("\u00A9mvn"), QStringLiteral("Harbor Tales")},
        {QStringLiteral("\u00A9mvi"), QStringLiteral("2")},
        {QStringLiteral("\u00A9lan"), QStringLiteral("German")},
    };
    // value() gives an empty string for a missing key, so an absent item fails its comparison with
    // the key named in the message.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(out.texts.value(key), value) << key.toStdString();
    EXPECT_TRUE(out.texts.value(QStringLiteral("\u00A9too")).contains(QString::fromLatin1(EncodingToolTag::webPage)));
    // One byte with the value 2, not two bytes: the first argument is the length.
    EXPECT_EQ(out.raw.value(QStringLiteral("stik")), QByteArray(1, 2));
    // Read as big-endian 16-bit numbers this is 0, 1, 1, 0: track 1 of 1, since the whole book is
    // a single file.
    EXPECT_EQ(out.raw.value(QStringLiteral("trkn")), QByteArray::fromHex("0000000100010000"));
    EXPECT_EQ(out.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
    EXPECT_EQ(out.audioLanguage, QByteArray("deu"));
    EXPECT_EQ(out.coverCount, 1);
    EXPECT_EQ(out.coverType, quint32(Mp4ItemList::Jpeg));
    // The cover is decoded and not just counted; bytes that do not decode give an image of size 0
    // x 0 and fail here.
    EXPECT_EQ(QImage::fromData(out.cover).size(), QSize(320, 240));
    // Twelve chapters need just three samples, because neighbours showing the same picture share
    // one: chapters 1 to 4, chapter 5, and chapters 6 to 12.
    EXPECT_EQ(out.imageTracks, 1);
    EXPECT_EQ(out.imageSamples, 3); // the cover, chapter 5's own picture, the cover again

    const QJsonObject tags = BookChecks::probedFormatTags(book);
    EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), title);
    EXPECT_EQ(tags.value(QStringLiteral("artist")).toString(), *metadata.author);

    // No work files beside the book or in the temporary folder.
    EXPECT_EQ(BookChecks::entries(temp.path()), QStringList());
    QStringList beside = BookChecks::entries(work.path());
    beside.removeOne(QFileInfo(book).fileName());
    for (const QString& source : sources)
        beside.removeOne(QFileInfo(source).fileName());
    // What is left after the book and its sources are the cut-out pictures of
    // chapterPictureProblems, which are the test's own files.
    beside.removeIf([](const QString& n) { return n.startsWith(QLatin1String("picture")); });
    EXPECT_EQ(beside, QStringList());
}

// Writes each chapter in both formats from the same metadata and checks the two right away, so a
// failure belongs to the current chapter. Numbers are padded to two digits in the names, as in 01
// - Kapitel.mp3, while the tags hold them unpadded.
TEST_F(BookOutputChecklistTest, OneMp3AndOneM4aFilePerChapter)
{
    const BookMetadata metadata = sampleBook();
    const QList<double> seconds{1.2, 1.5, 1.0};
    QStringList built;
    const MP3MetadataWritingService mp3;
    DefaultMetadataWritingService mp4;
    for (qsizetype i = 0; i < seconds.size(); ++i) {
        const QString title = QStringLiteral("Kapitel %1 \u00FCber \"Dinge\"").arg(i + 1);
        const QString mp3File = work.filePath(QStringLiteral("%1 - Kapitel.mp3").arg(i + 1, 2, 10, QLatin1Char('0')));
        const QString m4aFile = work.filePath(QStringLiteral("%1 - Kapitel.m4a").arg(i + 1, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(TestMedia::makeTone(mp3File, seconds[i]));
        ASSERT_TRUE(TestMedia::makeTone(m4aFile, seconds[i]));
        mp3.writeMetadata(metadata, title, int(i + 1), int(seconds.size()), mp3File, MP3MetadataWritingService::mp3);

        BookMetadata chapterBook = metadata;
        // The MP3 writer takes the chapter title as an argument, so its album tag keeps the book's
        // title. The MP4 items are built from the metadata alone, so the title is replaced in a
        // copy and the book's stays intact for the next round.
        chapterBook.title = title;
        QList<MetadataItem> items = MP4MetadataItemBuilder::makeItems(chapterBook, ExportSettings{});
        // makeItems is not told about the chapter number, so the track item is overwritten
        // afterwards; the second file gets 2 of 3.
        for (MetadataItem& item : items)
            if (item.keyText() == QStringLiteral("trkn"))
                item.dataValue = MP4MetadataItemBuilder::numberPair(quint16(i + 1), quint16(seconds.size()));
        // One chapter starting at 0 and without a picture, which the chpl size check below expects
        // to find again.
        mp4.writeMetadataAndChapters(items, {{title, 0, {}}}, m4aFile, false, nullptr);
        built << mp3File << m4aFile;

        const QJsonObject tags = BookChecks::probedFormatTags(mp3File);
        EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), title);
        EXPECT_EQ(tags.value(QStringLiteral("track")).toString(), QStringLiteral("%1/3").arg(i + 1));
        EXPECT_EQ(tags.value(QStringLiteral("artist")).toString(), *metadata.author);
        EXPECT_EQ(tags.value(QStringLiteral("album")).toString(), metadata.title);
        EXPECT_EQ(tags.value(QStringLiteral("artist-sort")).toString(), QStringLiteral("Ashcombe, Zo\u00EB"));
        EXPECT_EQ(BookChecks::probedAttachedPictures(mp3File), 1);
        EXPECT_EQ(BookChecks::decodeErrors(mp3File), QString());

        const BookChecks::Book m4a = BookChecks::read(m4aFile);
        EXPECT_EQ(m4a.majorBrand, QByteArray("M4A "));
        EXPECT_EQ(m4a.texts.value(QStringLiteral("\u00A9nam")), title);
        EXPECT_EQ(m4a.raw.value(QStringLiteral("trkn")),
                  MP4MetadataItemBuilder::numberPair(quint16(i + 1), quint16(seconds.size())));
        EXPECT_EQ(m4a.texts.value(QStringLiteral("soar")), QStringLiteral("Ashcombe, Zo\u00EB"));
        EXPECT_EQ(m4a.coverCount, 1);
        EXPECT_EQ(m4a.chpl.size(), 1);
        EXPECT_EQ(BookChecks::decodeErrors(m4aFile), QString());
    }
    BookChecks::keepForInspection(built);
    EXPECT_EQ(BookChecks::entries(temp.path()), QStringList());
}
