/*
 * Builds whole audiobooks from generated tones and checks the finished M4B with several
 * independent readers. Each chapter has a tone of its own, so the decoded audio shows where
 * chapters really begin and end, and those places are compared with the chapter marks. The first
 * test hands tracks straight to the export service; the other two go through folder collection,
 * tag reading and ordering first. The last also reads the built book back and updates its metadata
 * in place. Later checks rely on a successful export, so each test stops if there is no outcome or
 * it reports an error.
 */
#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "MetadataWritingFixture.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"
#include "ToneChecks.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/service/DefaultExportService.h"
#include "export/validation/ExportValidationService.h"
#include "import/AudioMetadataService.h"
#include "import/FileImportService.h"
#include "import/TrackOrdering.h"
#include "import/tags/TagEncodingRepair.h"
#include "platform/CancellationToken.h"
#include "mp4/Mp4ItemList.h"
#include "import/tags/MetadataSortKeys.h"
#include "model/ExportError.h"
#include "model/Track.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QThread>
#include <QUuid>


// Adds no members; it gives these tests a suite name of their own on top of the shared fixture.
class BookBuildEndToEndTest : public MetadataWritingFixture {};

namespace book_e2e {

// The highest tone used here is 1950 Hz, far below half this rate, so decoding at 22050 Hz keeps
// the tones apart while halving the samples to scan.
constexpr int decodeRate = 22050;
// Takes a zero-based index: the first chapter is 300 Hz and the twelfth 1950 Hz. Neighbours differ
// by 150 Hz, which is what lets a tone change be found.
double toneFrequency(int chapter) { return 300.0 + 150.0 * chapter; }

// One chapter for each imported track, titled as the track.
QList<Bookmark> chapterPerTrack(const QList<Track>& tracks)
{
    QList<Bookmark> bookmarks;
    // Keeps the order of the tracks, so they must already be sorted; the tests index chapters,
    // tracks and source lengths with the same counter.
    for (const Track& track : tracks) {
        Bookmark b;
        b.title = track.title();
        b.tracks = {track};
        bookmarks << b;
    }
    return bookmarks;
}

QStringList titlesOf(const QList<Bookmark>& bookmarks)
{
    QStringList titles;
    for (const Bookmark& b : bookmarks)
        titles << b.title;
    return titles;
}

}

TEST_F(BookBuildEndToEndTest, MixedSourcesBecomeOneCompleteBook)
{
    // A dozen chapters, one source file each, MP3 and M4A taking turns, each
    // a tone of its own frequency so the decoded book shows where every
    // chapter's audio begins and ends.
    QList<Bookmark> bookmarks;
    QList<double> lengths;
    double total = 0;
    for (int i = 0; i < 12; ++i) {
        // Lengths run 0.8, 0.9, 1.0, 1.1 and repeat, so a wrong order or a shared offset shows up
        // in the marks. Twelve chapters add up to 11.4 s.
        const double seconds = 0.8 + 0.1 * (i % 4);
        // Even indexes are MP3 and odd ones AAC, so every neighbouring pair differs in codec.
        const bool aac = i % 2;
        const QString path = work.filePath(QStringLiteral("%1 Teil.%2").arg(i + 1, 2, 10, QLatin1Char('0'))
                                               .arg(aac ? QStringLiteral("m4a") : QStringLiteral("mp3")));
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(book_e2e::toneFrequency(i)).arg(seconds),
             "-ac", "2", "-c:a", aac ? "aac" : "libmp3lame", "-b:a", "64k", path}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        // These tracks skip the import, so their length and codec are filled in by hand and must
        // match what ffmpeg was asked to make.
        f.duration = seconds;
        f.cachedCodec = aac ? QStringLiteral("aac") : QStringLiteral("mp3");
        Bookmark b;
        // The first title carries quotes, a backslash and umlauts, characters that a step passing
        // titles through a text format would have to escape or encode properly.
        b.title = i == 0 ? QStringLiteral("Vorwort \"zitiert\" C:\\Pfad \u00E4\u00F6\u00FC") : QStringLiteral("Kapitel %1").arg(i + 1);
        b.tracks = {Track(f)};
        // Only the seventh chapter has a picture, which leaves chapters without one on both sides
        // of it.
        if (i == 6)
            b.artworkData = pngPicture(72, 54, Qt::darkGreen);
        bookmarks.append(b);
        lengths.append(seconds);
        total += seconds;
    }
    const BookMetadata metadata = sampleBook();
    const QString output = work.filePath(QStringLiteral("Sm\u00F6rg\u00E5sbord.m4b"));

    DefaultExportService::Parts parts;
    // Answers the request for a sleep lock with an error and -1, so the test takes no real lock on
    // the machine.
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    const QString prefs = work.filePath(QStringLiteral("prefs.ini"));
    // Settings live in an INI file in the work folder, so the test neither reads nor changes the
    // user's own. The path is captured by value and each call opens a new QSettings object.
    parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
    const auto service = DefaultExportService::create(parts);
    std::optional<ExportOutcome> outcome;
    // The callback writes into the local outcome by reference, so the wait below must finish
    // before this function can go on.
    service->exportBook(bookmarks, metadata, QUrl::fromLocalFile(output), ExportSettings{}, {}, {},
                        [&](const ExportOutcome& o) { outcome = o; });
    QElapsedTimer timer;
    timer.start();
    // Events have to be processed here, or results queued to this thread would never arrive. The
    // wait ends after 240000 ms, four minutes, and the check after it then fails instead of
    // hanging.
    while (!outcome && timer.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_TRUE(outcome);
    // The error is turned into text only on failure, so the log shows the reason and not just a
    // false value.
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    BookChecks::keepForInspection({output}, QStringLiteral("end-to-end-"));

    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    EXPECT_EQ(BookChecks::chapterPictureProblems(output, temp.path()), QStringList());
    const BookChecks::Book out = BookChecks::read(output);
    EXPECT_EQ(out.majorBrand, QByteArray("M4B "));
    EXPECT_TRUE(BookChecks::moovBeforeMdat(out)) << QByteArrayList(out.topLevel).join(' ').toStdString();
    EXPECT_EQ(out.layoutProblems, QStringList());
    const QList<BookChecks::Chapter> probed = BookChecks::probedChapters(output);
    // The same chapters are stored as a QuickTime track and as a chpl list, and ffprobe reads them
    // too. All three must agree on titles, and on starts within 2 ms of the QuickTime ones.
    for (const auto* list : {&out.quickTime, &out.chpl, &probed}) {
        // The sizes must match before the loops below index the lists by chapter.
        ASSERT_EQ(list->size(), bookmarks.size());
        for (qsizetype i = 0; i < bookmarks.size(); ++i) {
            EXPECT_EQ(list->at(i).title, bookmarks[i].title) << i;
            EXPECT_NEAR(list->at(i).start, out.quickTime.at(i).start, 0.002) << i;
        }
    }

    // Where each chapter's audio really is. The sources differ in codec, so
    // each chapter is decoded on its own and the decoded chapters are encoded
    // as one book: every chapter plays its whole source length, the next
    // begins where it gives way, and the book is as long as its sources
    // within a frame (no encoder priming or padding between chapters).
    const double frame = 1024.0 / 44100;
    const QVector<float> samples = ToneChecks::decode(output, book_e2e::decodeRate);
    double lastEnd = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const double mark = out.quickTime.at(i).start;
        // The first chapter follows no other tone, so it is taken to begin at 0. For the others
        // the change from the previous tone is looked for from the mark and half a chapter on.
        const double begins = i == 0 ? 0.0
                                     : ToneChecks::onset(samples, book_e2e::decodeRate, book_e2e::toneFrequency(int(i)),
                                                         book_e2e::toneFrequency(int(i - 1)), mark, mark + lengths[i] / 2);
        // A negative result means that no change was found; going on would measure the chapter
        // from a meaningless start.
        ASSERT_GE(begins, 0) << "no tone change near chapter " << i + 1;
        EXPECT_NEAR(mark, begins, 0.030) << "chapter " << i + 1;
        // The middle of the chapter, where its own tone should be playing alone. The second
        // chapter, 0.9 s long and starting near 0.8, gives about 1.25.
        const double steady = begins + lengths[i] / 2;
        // A chapter ends where the next tone takes over. The last has no successor, so the end of
        // its own tone is looked for instead.
        const double ends = i + 1 < bookmarks.size()
            ? ToneChecks::giveWay(samples, book_e2e::decodeRate, book_e2e::toneFrequency(int(i)),
                                  book_e2e::toneFrequency(int(i + 1)), out.quickTime.at(i + 1).start, steady)
            : ToneChecks::end(samples, book_e2e::decodeRate, book_e2e::toneFrequency(int(i)), begins + 0.1, steady);
        ASSERT_GE(ends, 0) << "chapter " << i + 1 << " does not give way to the next";
        // Only shortness is tested: a chapter may lose less than 6 ms. Surplus length shows up in
        // the next chapter's mark and in the total.
        EXPECT_GT(ends - begins, lengths[i] - 0.006) << "chapter " << i + 1;
        // The first chapter has nothing before it, and lastEnd still holds its starting value
        // then.
        if (i > 0) {
            EXPECT_NEAR(mark, lastEnd, 0.006) << "chapter " << i + 1 << " does not begin where the one before ends";
        }
        // Set after the comparison, so the next pass sees the end of this chapter; after the loop
        // it is the end of the last one.
        lastEnd = ends;
    }
    const double duration = BookChecks::probedDuration(output);
    // The file ends with the last chapter's audio.
    EXPECT_NEAR(duration, lastEnd, 0.05);
    // One frame is about 23 ms. If each of the twelve chapters kept one extra frame, the book
    // would be some 279 ms too long and fail here.
    EXPECT_NEAR(duration, total, frame);
    // Sample count over rate is the length that really decodes, so a header that states a wrong
    // duration is caught.
    EXPECT_NEAR(double(samples.size()) / book_e2e::decodeRate, duration, 0.05);
    EXPECT_LT(out.quickTime.last().start, duration);
    // The optional fields are dereferenced without a check, so sampleBook has to set each one used
    // here. The title fills two tags and so does the author, while the group tag joins series name
    // and number.
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("\u00A9nam"), metadata.title},
        {QStringLiteral("\u00A9alb"), metadata.title},
        {QStringLiteral("\u00A9ART"), *metadata.author},
        {QStringLiteral("aART"), *metadata.author},
        {QStringLiteral("\u00A9wrt"), *metadata.narrator},
        {QStringLiteral("\u00A9day"), *metadata.year},
        {QStringLiteral("\u00A9gen"), *metadata.genre},
        {QStringLiteral("desc"), *metadata.description},
        {QStringLiteral("ldes"), *metadata.summary},
        {QStringLiteral("cprt"), QStringLiteral("(C) 2024 House")},
        {QStringLiteral("\u00A9pub"), *metadata.publisher},
        {QStringLiteral("sonm"), MetadataSortKeys::sortTitle(metadata)},
        {QStringLiteral("soar"), MetadataSortKeys::sortArtist(metadata)},
        {QStringLiteral("soal"), MetadataSortKeys::sortAlbum(metadata)},
        {QStringLiteral("soaa"), MetadataSortKeys::sortAlbumArtist(metadata)},
        {QStringLiteral("\u00A9grp"), QStringLiteral("Harbor Tales #2")},
        {QStringLiteral("\u00A9mvn"), *metadata.seriesName},
        {QStringLiteral("\u00A9mvi"), QStringLiteral("2")},
        {QStringLiteral("\u00A9lan"), *metadata.language},
    };
    // A missing tag reads as an empty string and so fails against its expected text, with the key
    // in the message.
    for (const auto& [key, value] : expected)
        EXPECT_EQ(out.texts.value(key), value) << key.toStdString();
    EXPECT_TRUE(out.texts.value(QStringLiteral("\u00A9too")).contains(QString::fromLatin1(EncodingToolTag::webPage)));
    // This is a single byte with value 2: the first argument of QByteArray is the length and the
    // second the fill.
    EXPECT_EQ(out.raw.value(QStringLiteral("stik")), QByteArray(1, 2));
    // The language must arrive in three places: the language tag checked above, this freeform item
    // and the audio track itself.
    EXPECT_EQ(out.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
    EXPECT_EQ(out.audioLanguage, QByteArray("deu"));
    EXPECT_EQ(out.coverCount, 1);
    EXPECT_EQ(out.coverType, quint32(Mp4ItemList::Jpeg));
    // Decoding the stored cover shows that its data is a readable picture and not merely labelled
    // as JPEG.
    EXPECT_EQ(QImage::fromData(out.cover).size(), QSize(320, 240));
    EXPECT_EQ(out.imageTracks, 1);

    // The samples cover chapters 1 to 6, chapter 7 and chapters 8 to 12.
    EXPECT_EQ(out.imageSamples, 3); // before, at and after the one chapter picture

    // The post-build validation finds nothing wrong with the book.
    const QList<FileValidationReport> reports = ExportValidationService().validateAll(
        QUrl::fromLocalFile(output), ExportSettings{}, metadata, bookmarks);
    const QString report = ExportValidationService::makeReportText(reports, ExportSettings{});
    EXPECT_TRUE(report.contains(QStringLiteral("[PASS] ALL CHECKS PASSED"))) << report.toStdString();
    // The line announcing success is not enough on its own; a single warning in the report also
    // fails the test.
    EXPECT_FALSE(report.contains(QStringLiteral("[FAIL]")) || report.contains(QStringLiteral("[WARN]")))
        << report.toStdString();

    // Nothing left beside the book or in the temporary folder.
    QStringList beside = BookChecks::entries(work.path());
    // Leaves out what the test itself put in the folder, the sources and the settings file, so
    // only the book may remain.
    beside.removeIf([](const QString& n) {
        return n.endsWith(QLatin1String(".mp3")) || n.endsWith(QLatin1String(".m4a")) || n == QLatin1String("prefs.ini");
    });
    EXPECT_EQ(beside, QStringList{QFileInfo(output).fileName()});
    QStringList leftInTemp = BookChecks::entries(temp.path());
    // Entries whose names begin with picture are set aside; chapterPictureProblems was given this
    // same folder earlier.
    leftInTemp.removeIf([](const QString& n) { return n.startsWith(QLatin1String("picture")); });
    EXPECT_EQ(leftInTemp, QStringList());
}

// Talks downloaded as WebM (Opus audio alone) among MP3 chapters: the folder
// is read as a user drops it, every file takes its place by name, and the
// built book plays each one whole, its mark on its tone change.
TEST_F(BookBuildEndToEndTest, AudioOnlyWebMFilesTakeTheirPlaceByNameAmongMp3s)
{
    const QString folder = work.filePath(QStringLiteral("Talks"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QList<double> lengths;
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        // The third and fifth files are WebM, so each has MP3 neighbours and sorting by file type
        // instead of name would move it.
        const bool webm = i == 2 || i == 4;
        // Each length occurs once, from 1.0 to 1.5 s, so swapped files are noticed by length as
        // well as by title. Together they last 7.5 s.
        const double seconds = 1.0 + 0.1 * i;
        // No title tag is written, so the expected chapter title is the file name without its
        // suffix, such as 03 - Part 3.
        names << QStringLiteral("%1 - Part %2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(i + 1);
        const QString path = folder + u'/' + names.last() + (webm ? QStringLiteral(".webm") : QStringLiteral(".mp3"));
        // The sources differ in sample rate as well as codec, 48000 Hz for Opus and 44100 Hz for
        // MP3, so the build has to bring them together.
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                 .arg(book_e2e::toneFrequency(i))
                 .arg(webm ? 48000 : 44100)
                 .arg(seconds),
             "-ac", "2", "-c:a", webm ? "libopus" : "libmp3lame", "-b:a", "64k", path}));
        lengths << seconds;
    }
    const QList<QUrl> collected = FileImportService().collectAudioFiles({QUrl::fromLocalFile(folder)});
    ASSERT_EQ(collected.size(), 6);
    const AudioMetadataService importer;
    const TrackLoadOutcome loaded = importer.loadTracksWithOutcome(collected);
    // A file that can't be read is reported here rather than as a failure of the load, so the list
    // has to be checked.
    ASSERT_TRUE(loaded.unreadableFiles.isEmpty());
    // Tracks are put in natural order before the chapters are made, since chapterPerTrack keeps
    // whatever order it is given.
    const QList<Track> tracks = importer.refreshCachedFormats(TrackOrdering::naturalOrder(loaded.tracks));
    const QList<Bookmark> bookmarks = book_e2e::chapterPerTrack(tracks);
    // From here on names, lengths, tracks and chapters share one index, so a wrong order ends the
    // test.
    ASSERT_EQ(book_e2e::titlesOf(bookmarks), names);
    for (qsizetype i = 0; i < tracks.size(); ++i)
        EXPECT_NEAR(tracks[i].duration(), lengths[i], 0.002) << names[i].toStdString(); // WebM times in ms

    const QString output = work.filePath(QStringLiteral("Talks.m4b"));
    const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));
    const std::optional<ExportOutcome> outcome
        = ExportRoadSupport::build(*service, bookmarks, sampleBook(), QUrl::fromLocalFile(output), ExportSettings{});
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    BookChecks::keepForInspection({output}, QStringLiteral("webm-"));

    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    const BookChecks::Book out = BookChecks::read(output);
    ASSERT_EQ(out.quickTime.size(), bookmarks.size());
    const QVector<float> samples = ToneChecks::decode(output, book_e2e::decodeRate);
    double total = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const double mark = out.quickTime.at(i).start;
        EXPECT_EQ(out.quickTime.at(i).title, names[i]);
        // The first chapter has no earlier tone to change from, so only its title is checked.
        if (i > 0) {
            const double begins = ToneChecks::onset(samples, book_e2e::decodeRate, book_e2e::toneFrequency(int(i)),
                                                    book_e2e::toneFrequency(int(i - 1)), mark, mark + lengths[i] / 2);
            ASSERT_GE(begins, 0) << "no tone change near the mark";
            EXPECT_NEAR(mark, begins, 0.030);
            // At this point total is the sum of the earlier sources only: for the third chapter
            // 1.0 + 1.1 = 2.1 s. Adding this chapter's length before the check would shift every
            // expected start.
            EXPECT_NEAR(mark, total, 0.006) << "the chapters before are as long as their sources";
        }
        total += lengths[i];
    }
    // After the loop the sum covers all six sources, 7.5 s, and the book may differ from it by one
    // AAC frame at most.
    EXPECT_NEAR(BookChecks::probedDuration(output), total, 1024.0 / 44100);
}

namespace book_e2e {

// Chapter files tagged as other programs tag them; imported, built and
// updated, each text must reach every reader as the user wrote it.
struct WrittenWords {
    QString tag;       // the title tag in the chapter file
    QString expected;  // the chapter title in the app and in every reader
};

// The view reads up to the terminating null and toString makes an owning copy, so the result
// doesn't depend on the literal.
QString text(const char16_t* s) { return QStringView(s).toString(); }

} // namespace book_e2e

TEST_F(BookBuildEndToEndTest, TheUsersWordsReachEveryReaderAsWritten)
{
    using book_e2e::text;
    const QString bookTitle = text(u"Ñuñoa");
    const QString author = text(u"CARLOS MUÑOZ");
    // Most entries must come through unchanged even though they contain letters or marks that a
    // repair might touch. Two arrive garbled and must be mended: in the first, the UTF-8 bytes C3
    // A9 of é were read as two Latin letters; in the other, UTF-8 Cyrillic was read as
    // Windows-1251.
    const std::vector<book_e2e::WrittenWords> chapters = {
        {text(u"Voilà"), text(u"Voilà")},
        {text(u"Là-bas"), text(u"Là-bas")},
        {text(u"PEÑA"), text(u"PEÑA")},
        {text(u"-Prologue"), text(u"-Prologue")},
        // Mis-decoded text is still mended.
        {text(u"CafÃ©"), text(u"Café")},
        {text(u"РџСЂРёРІРµС‚"), text(u"Привет")},
        // Joiners and direction marks belong to the words.
        {text(u"Chapter 4 \U0001F3A7\U0001F4DA family \U0001F469\u200D\U0001F469\u200D\U0001F467 end"),
         text(u"Chapter 4 \U0001F3A7\U0001F4DA family \U0001F469\u200D\U0001F469\u200D\U0001F467 end")},
        {text(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"), text(u"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")},
        {text(u"\u0627\u0644\u0641\u0635\u0644 1\u200F: \u0645\u0642\u062F\u0645\u0629"),
         text(u"\u0627\u0644\u0641\u0635\u0644 1\u200F: \u0645\u0642\u062F\u0645\u0629")},
    };
    QStringList expectedTitles;
    const QString folder = work.filePath(QStringLiteral("Words"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (size_t i = 0; i < chapters.size(); ++i) {
        expectedTitles << chapters[i].expected;
        // The tag follows the title= prefix within one argument, so the title that starts with a
        // hyphen is not taken for an option. Two-digit file names keep the import order equal to
        // the table order.
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=%1:duration=0.5").arg(book_e2e::toneFrequency(int(i))),
             "-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=" + chapters[i].tag, "-metadata",
             "album=" + bookTitle, "-metadata", "artist=" + author,
             folder + QStringLiteral("/%1.mp3").arg(i + 1, 2, 10, QLatin1Char('0'))}));
    }

    // Import, as the open book and the library read a dropped folder.
    const AudioMetadataService importer;
    const TrackLoadOutcome loaded
        = importer.loadTracksWithOutcome(FileImportService().collectAudioFiles({QUrl::fromLocalFile(folder)}));
    ASSERT_TRUE(loaded.unreadableFiles.isEmpty());
    // The steps run from the inside out: mis-decoded tags are repaired first, the repaired tracks
    // are ordered, and then their cached formats are refreshed.
    const QList<Track> tracks = importer.refreshCachedFormats(
        TrackOrdering::naturalOrder(TagEncodingRepair::repairTracks(loaded.tracks)));
    for (const Track& track : tracks) {
        // Album and artist hold accented capitals that are already right, so the repair must leave
        // them alone while it mends two of the titles.
        EXPECT_EQ(track.album(), bookTitle);
        EXPECT_EQ(track.artist(), author);
    }
    const QList<Bookmark> bookmarks = book_e2e::chapterPerTrack(tracks);
    EXPECT_EQ(book_e2e::titlesOf(bookmarks), expectedTitles);

    // Build.
    BookMetadata metadata = sampleBook();
    // The sample book's own title, author and narrator are replaced, so the accented words also
    // pass through the book's tags and not just the chapter titles.
    metadata.title = bookTitle;
    metadata.author = author;
    metadata.narrator = text(u"PEÑA");
    const QString output = work.filePath(QStringLiteral("Words.m4b"));
    const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));
    const std::optional<ExportOutcome> outcome
        = ExportRoadSupport::build(*service, bookmarks, metadata, QUrl::fromLocalFile(output), ExportSettings{});
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    BookChecks::keepForInspection({output}, QStringLiteral("words-"));

    // Every reader sees the words as written: the tags, and both chapter
    // lists (QuickTime chapter track and Nero list) as read by the app's own
    // box reader, by ffprobe and by mediainfo.
    auto readersAgree = [&](const char* stage) {
        SCOPED_TRACE(stage);
        // The file is read anew on each call, so the same checks serve for the fresh build and for
        // the updated book.
        const BookChecks::Book out = BookChecks::read(output);
        EXPECT_EQ(out.texts.value(QStringLiteral("\u00A9nam")), bookTitle);
        EXPECT_EQ(out.texts.value(QStringLiteral("\u00A9ART")), author);
        QStringList quickTime, chpl, probed;
        for (const auto& c : out.quickTime)
            quickTime << c.title;
        for (const auto& c : out.chpl)
            chpl << c.title;
        for (const auto& c : BookChecks::probedChapters(output))
            probed << c.title;
        EXPECT_EQ(quickTime, expectedTitles);
        EXPECT_EQ(chpl, expectedTitles);
        EXPECT_EQ(probed, expectedTitles);
        const QJsonObject tags = BookChecks::probedFormatTags(output);
        EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), bookTitle);
        EXPECT_EQ(tags.value(QStringLiteral("artist")).toString(), author);
        // The narrator is stored in the composer tag, which is why the narrator's name is expected
        // here.
        EXPECT_EQ(tags.value(QStringLiteral("composer")).toString(), text(u"PEÑA"));
        const BookChecks::MediaInfo info = BookChecks::mediaInfo(output);
        EXPECT_EQ(info.general.value(QStringLiteral("Title")).toString(), bookTitle);
        EXPECT_EQ(info.general.value(QStringLiteral("Performer")).toString(), author);
        // There is one menu for each of the two chapter lists, so the same titles are expected
        // twice. The outer parentheses keep the comma between the braces from splitting the
        // macro's arguments.
        EXPECT_EQ(info.menus, (QList<QStringList>{expectedTitles, expectedTitles}));
    };
    readersAgree("built");

    // Update Metadata of the built book with what the app reads back from it.
    const TrackLoadOutcome reopened = importer.loadTracksWithOutcome({QUrl::fromLocalFile(output)});
    // The whole book comes back as one track that carries its chapters; front below needs this to
    // hold.
    ASSERT_EQ(reopened.tracks.size(), 1);
    const Track& book = reopened.tracks.front();
    EXPECT_EQ(book.album(), bookTitle);
    EXPECT_EQ(book.artist(), author);
    QList<ChapterInfo> marks;
    QStringList reread;
    for (const ChapterMarker& c : book.chapters()) {
        reread << c.title();
        // Title and time come from the file just read, so an error in reading would be written
        // back and show in the second round of checks. The last field is left empty.
        marks.append({c.title(), c.time(), std::nullopt});
    }
    EXPECT_EQ(reread, expectedTitles);
    // Only title and author are replaced by what was read back; the other fields, the narrator
    // among them, still come from the metadata used for the build.
    BookMetadata again = metadata;
    // A missing album becomes an empty title, which the comparison after the update would then
    // show.
    again.title = book.album().value_or(QString());
    again.author = book.artist();
    {
        // The inner block ends the life of the folders object, the updater and the token before
        // the book is checked again.
        replace_test::ScopedAppFolders folders;
        DefaultInPlaceUpdateService updater;
        ManualCancellationToken token;
        // The update returns what removeBackup needs, so the backup is removed as soon as the
        // update is done. The token is never cancelled here, and the update therefore runs to its
        // end.
        DefaultInPlaceUpdateService::removeBackup(updater.updateMetadata(
            InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(output), InPlaceSourceFormat::m4b), again, marks,
            token, {}));
    }
    // The same expectations apply after the update: rewriting the metadata must neither repair the
    // titles a second time nor lose a joiner or direction mark.
    readersAgree("updated");
}
