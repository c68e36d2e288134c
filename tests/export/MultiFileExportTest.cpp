// One file per chapter: planning rules, the copy arguments, and real builds
// of small generated books through the export service.

#include "export/service/DefaultExportService.h"
#include "export/strategies/MultiFileExportStrategy.h"

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "TestMedia.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "media/FFprobeInspector.h"
#include "model/ExportError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

namespace {

namespace mfroads = ExportRoadSupport;

// Codec, bitrate and channel count go in as cached values, so a planning rule can be tried on a
// path such as /book/a.mp3 that need not exist. Bitrates are in bits per second (64000 for 64
// kbps). An omitted bitrate or channel count stays unset, which is not the same as zero.
Track multiFileTrack(const QString& path, double seconds, const QString& codec = "mp3",
                     std::optional<int> bitrate = std::nullopt, std::optional<QString> comment = std::nullopt,
                     std::optional<int> channels = std::nullopt)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.duration = seconds;
    f.cachedCodec = codec;
    f.cachedBitrate = bitrate;
    f.cachedChannels = channels;
    f.comment = comment;
    return Track(f);
}

// Replaces what the file held, since WriteOnly truncates, and the bytes are flushed when the QFile
// goes out of scope. ASSERT_TRUE needs a void function and leaves just this helper: after a failed
// open the calling test records the failure and runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as an empty array, just like a file of zero bytes, so callers
// test for content and not for existence.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// MARK: - planning

TEST(MultiFilePlanning, ChapterFileNames)
{
    struct Row {
        int number;
        QString title;
        OutputFormat format;
        QString expected;
    };
    // The number is padded to at least two digits, so 3 gives "03" while 123 stays as it is. The
    // fallback title uses the unpadded number, as in "07 - Chapter 7". Forbidden characters are
    // replaced one for one and inner spaces stay: "a/b: c?" becomes "a_b_ c_".
    const QList<Row> rows{
        {3, "The Storm", OutputFormat::mp3, "03 - The Storm.mp3"},
        {7, "", OutputFormat::m4a, "07 - Chapter 7.m4a"},
        {123, "Late", OutputFormat::mp3, "123 - Late.mp3"},
        {1, "   ", OutputFormat::mp3, "01 - Chapter 1.mp3"},  // a blank title is no title
        {4, "  Spaced  ", OutputFormat::mp3, "04 - Spaced.mp3"},
        {2, "a/b: c?", OutputFormat::m4a, "02 - a_b_ c_.m4a"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MultiFileExportStrategy::chapterFileName(row.number, row.title, row.format), row.expected)
            << row.title.toStdString();
}

// Two kinds of occupied name are told apart here: one that belongs to a source of the book, which
// must be avoided, and one left by older output, which may be taken again. Real files are needed
// because the numbered alternatives are checked against the disk.
TEST(MultiFilePlanning, NamesNeverHitTheBooksOwnSources)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("01 - Intro.mp3");
    writeBytes(source, "source audio");
    writeBytes(dir.filePath("01 - Intro 2.mp3"), "taken");      // exists: skipped
    writeBytes(dir.filePath("02 - Second.mp3"), "old output"); // not protected: reused
    ExportContext context;
    Bookmark intro;
    intro.title = "Intro";
    intro.tracks = {multiFileTrack(source, 5)};
    Bookmark second;
    second.title = "Second";
    second.tracks = {multiFileTrack(dir.filePath("elsewhere.mp3"), 4)};
    context.bookmarks = {intro, second};
    // Protection goes by the identity of the file, computed by ExportInputs. Only the first
    // chapter's source is listed, so "02 - Second.mp3" counts as ordinary old output although it
    // exists.
    context.protectedSourceIdentities = {ExportInputs::identity(source)};
    const auto inputs = MultiFileExportStrategy::makeChapterInputs(context.bookmarks);
    const auto tasks = MultiFileExportStrategy::planChapterTasks(context, inputs, {}, QUrl::fromLocalFile(dir.path()),
                                                                 OutputFormat::mp3);
    ASSERT_EQ(tasks.size(), 2);
    // The plain name is the protected source and " 2" is already on disk, so the search ends at "
    // 3". An existing file blocks a numbered alternative even when it is not protected.
    EXPECT_EQ(QFileInfo(tasks[0].outputURL.toLocalFile()).fileName(), "01 - Intro 3.mp3");
    EXPECT_EQ(QFileInfo(tasks[1].outputURL.toLocalFile()).fileName(), "02 - Second.mp3");
    // The two counters differ by one: index is the zero-based place in the task list, chapterIndex
    // the one-based number that also appears in the file name.
    EXPECT_EQ(tasks[1].index, 1);
    EXPECT_EQ(tasks[1].chapterIndex, 2);
    EXPECT_EQ(tasks[0].duration, 5);

    // Every alternative taken: a clear refusal that names the file.
    for (int n = 3; n <= 999; ++n)
        writeBytes(dir.filePath(QString("01 - Intro %1.mp3").arg(n)), "x");
    // With the plain name protected and 2 to 999 all on disk, the search has run out. Planning
    // must then throw rather than fall back on a name in use.
    try {
        MultiFileExportStrategy::planChapterTasks(context, inputs, {}, QUrl::fromLocalFile(dir.path()), OutputFormat::mp3);
        // FAIL records the failure and returns from the test. By default it throws nothing, so the
        // handler below does not swallow it.
        FAIL() << "no error";
    } catch (const ExportError& e) {
        ASSERT_TRUE(e.is<ExportError::ValidationFailed>());
        EXPECT_TRUE(e.errorDescription().contains("“01 - Intro.mp3”")) << e.errorDescription().toStdString();
    }
    // A book without chapters plans to an empty list. The folder is still full at this point, so
    // this also shows that no name is looked for when there is no chapter.
    context.bookmarks.clear();
    EXPECT_TRUE(MultiFileExportStrategy::planChapterTasks(context, {}, {}, QUrl::fromLocalFile(dir.path()),
                                                          OutputFormat::mp3)
                    .isEmpty());
}

// Passthrough means the source audio may be copied instead of encoded. The rows change one
// condition at a time, so a failing row name points at the rule that moved.
TEST(MultiFilePlanning, PassthroughRule)
{
    const QUrl mp3 = QUrl::fromLocalFile("/book/a.mp3");
    const QUrl m4a = QUrl::fromLocalFile("/book/a.m4a");
    ChapterInput whole;
    whole.files = {mp3};
    // The ranged and two-file inputs start as copies of the whole-file one and differ in a single
    // field. Their tracks are well under the target, so a refusal can come only from the shape of
    // the input.
    ChapterInput ranged = whole;
    ranged.timeRange = MediaTimeRange::fromSeconds(0, 10);
    ChapterInput twoFiles = whole;
    twoFiles.files.append(QUrl::fromLocalFile("/book/b.mp3"));
    ChapterInput aac;
    aac.files = {m4a};
    struct Row {
        const char* name;
        ChapterInput input;
        OutputFormat format;
        // The target is in kbps while the tracks carry bits per second: a target of 128 is
        // compared with a cached 140000.
        int target;
        QList<Track> tracks;
        bool expected;
        // The default lets rows that are not about channels leave the last value out.
        ChannelSetting channels = ChannelSetting::automatic;
    };
    const auto aacOf = [](int channels) { return multiFileTrack("/book/a.m4a", 1, "aac", 64000, std::nullopt, channels); };
    const auto mp3Of = [](int channels) { return multiFileTrack("/book/a.mp3", 1, "mp3", 64000, std::nullopt, channels); };
    // The first two rows pin the tolerance at 128 kbps: 140000 bit/s is still copied and 141000 is
    // not. At 32 kbps a source of 37000, 5 kbps over, is accepted. An unknown bitrate refuses the
    // copy, because nothing then shows that the source is no richer than the target.
    const QList<Row> rows{
        {"at target plus tolerance", whole, OutputFormat::mp3, 128, {multiFileTrack("/book/a.mp3", 1, "mp3", 140000)}, true},
        {"richer source", whole, OutputFormat::mp3, 128, {multiFileTrack("/book/a.mp3", 1, "mp3", 141000)}, false},
        {"first track decides", whole, OutputFormat::mp3, 128,
         {multiFileTrack("/book/a.mp3", 1, "mp3", 100000), multiFileTrack("/book/a.mp3", 1, "mp3", 300000)}, true},
        {"low target tolerance 5", whole, OutputFormat::mp3, 32, {multiFileTrack("/book/a.mp3", 1, "mp3", 37000)}, true},
        {"no cached bitrate", whole, OutputFormat::mp3, 128, {multiFileTrack("/book/a.mp3", 1, "mp3")}, false},
        {"no track", whole, OutputFormat::mp3, 128, {}, false},
        {"range of a file", ranged, OutputFormat::mp3, 128, {multiFileTrack("/book/a.mp3", 1, "mp3", 64000)}, false},
        {"two files", twoFiles, OutputFormat::mp3, 128, {multiFileTrack("/book/a.mp3", 1, "mp3", 64000)}, false},
        {"mp3 into m4a", whole, OutputFormat::m4a, 128, {multiFileTrack("/book/a.mp3", 1, "mp3", 64000)}, false},
        {"aac into m4a", aac, OutputFormat::m4a, 64, {multiFileTrack("/book/a.m4a", 1, "aac", 64000)}, true},
        // A book is mono or stereo: a source of more channels is mixed down.
        {"stereo aac at auto", aac, OutputFormat::m4a, 64, {aacOf(2)}, true},
        {"5.1 aac at auto", aac, OutputFormat::m4a, 64, {aacOf(6)}, false},
        {"5.1 aac into stereo", aac, OutputFormat::m4a, 64, {aacOf(6)}, false, ChannelSetting::stereo},
        {"stereo mp3 into mono", whole, OutputFormat::mp3, 64, {mp3Of(2)}, false, ChannelSetting::mono},
        {"mono mp3 into stereo", whole, OutputFormat::mp3, 64, {mp3Of(1)}, true, ChannelSetting::stereo},
        {"mono mp3 in a stereo book at auto", whole, OutputFormat::mp3, 64,
         {mp3Of(1), multiFileTrack("/book/b.mp3", 1, "mp3", 64000, std::nullopt, 2)}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MultiFileExportStrategy::canPassthroughChapter(row.input, row.format, row.target, row.tracks,
                                                                 row.channels),
                  row.expected)
            << row.name;
}

TEST(MultiFilePlanning, CutChaptersWorkersClockAndProgress)
{
    const QString file = "/book/one.m4b";
    Bookmark cut;
    cut.startOffset = 100;
    // Three tracks on the same file are consecutive slices of it. Each starts where the one before
    // ends, counted from the bookmark's offset: 100, then 100 + 60 = 160, then 160 + 70 = 230.
    cut.tracks = {multiFileTrack(file, 60, "aac"), multiFileTrack(file, 70, "aac"), multiFileTrack(file, 80, "aac")};
    auto input = MultiFileExportStrategy::makeChapterInputs({cut}).first();
    // The loop below dereferences this optional, so the test has to stop here if it is empty.
    ASSERT_TRUE(input.segmentRanges);
    QList<double> starts;
    for (const auto& r : *input.segmentRanges)
        starts << r.startSeconds();
    EXPECT_EQ(starts, (QList<double>{100, 160, 230}));
    // A chapter of several slices describes them in segmentRanges alone; the single timeRange
    // stays unset.
    EXPECT_FALSE(input.timeRange);
    // A start stored in the track's comment overrides the running sum and becomes its new base.
    // The first slice stays at 100, the second jumps to 500.5, and the third follows it at 500.5 +
    // 70 = 570.5.
    cut.tracks[1] = multiFileTrack(file, 70, "aac", std::nullopt, QString(R"(__CHAPTER_META__:{"chapterStart":500.5})"));
    input = MultiFileExportStrategy::makeChapterInputs({cut}).first();
    starts.clear();
    for (const auto& r : *input.segmentRanges)
        starts << r.startSeconds();
    EXPECT_EQ(starts, (QList<double>{100, 500.5, 570.5}));

    // Many chapters of one file: at most three jobs; a few chapters keep the count.
    EXPECT_EQ(MultiFileExportStrategy::chapterWorkerCount(8, QList<ChapterInput>(12, input)), 3);
    // The requested count comes back unchanged even though it exceeds the number of chapters: 8 is
    // returned for 3.
    EXPECT_EQ(MultiFileExportStrategy::chapterWorkerCount(8, QList<ChapterInput>(3, input)), 8);

    // Fractions are cut off, not rounded, so 59.9 reads "0:59". The hour field appears from 3600
    // seconds on, and minutes get their leading zero only then: "4:07" but "1:02:03".
    const QList<std::pair<double, QString>> clock{{59.9, "0:59"}, {247, "4:07"}, {3599, "59:59"},
                                                  {3600, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}};
    for (const auto& [seconds, text] : clock)
        EXPECT_EQ(MultiFileExportStrategy::formatClock(seconds), text) << seconds;

    // The merge object keeps state between updates, so the order of the calls below matters. The
    // same chapter goes from 0.5 to 0.9, and the finishing phase must begin between the two.
    MultiFileExportStrategy::ChapterTask only;
    only.duration = 10;
    auto merge = MultiFileExportStrategy::ProgressMerge::forTasks({only}, 1);
    EXPECT_NEAR(merge.update(0, 0.5), 0.5, 1e-9);
    EXPECT_FALSE(MultiFileExportStrategy::ProgressMerge::isFinishingPhase(merge.completed));
    // The total stops following the chapter one to one: 0.9 of the sole chapter counts as 0.86,
    // which leaves room for the work after encoding.
    EXPECT_NEAR(merge.update(0, 0.9), 0.86, 1e-9);
    EXPECT_TRUE(MultiFileExportStrategy::ProgressMerge::isFinishingPhase(merge.completed));
    // Chapters without durations weigh alike and still end at 0.95.
    MultiFileExportStrategy::ChapterTask a, b;
    // The index ties a task to the first argument of update(), so two tasks in one merge need
    // different ones.
    b.index = 1;
    auto even = MultiFileExportStrategy::ProgressMerge::forTasks({a, b}, 2);
    even.update(0, 1);
    EXPECT_NEAR(even.update(1, 1), 0.95, 1e-9);
}

// The argument lists are compared as text, without running ffmpeg. Order matters, because ffmpeg
// applies options to the next file named on its command line.
TEST(MultiFilePlanning, CopyArguments)
{
    BookMetadata titleOnly;
    titleOnly.title = "Book";
    const QStringList mp3 = MultiFileExportStrategy::mp3CopyArguments("/s.mp3", "/o.mp3", "Intro", 1, 12, titleOnly,
                                                                      std::nullopt);
    // "-map 0:a:0" takes just the first audio stream, and "-map_metadata -1" drops the source's
    // own tags, so old titles cannot survive beside the book's. The comment tag is passed with an
    // empty value even when the book has none.
    const QStringList head{"-i", "/s.mp3", "-map", "0:a:0", "-c:a", "copy", "-map_metadata", "-1",
                           "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Intro", "-metadata", "track=1/12",
                           "-metadata", "disc=1/1", "-metadata", "album=Book", "-metadata", "comment="};
    EXPECT_EQ(mp3.mid(0, head.size()), head);
    // The output path must come last, after all options meant for it; "-y" lets ffmpeg overwrite
    // without asking.
    EXPECT_EQ(mp3.mid(mp3.size() - 4), (QStringList{"-f", "mp3", "-y", "/o.mp3"}));
    // Fields the book does not set must leave no argument at all, rather than an empty tag.
    EXPECT_FALSE(mp3.join('\n').contains("artist="));
    EXPECT_FALSE(mp3.join('\n').contains("TLAN="));

    BookMetadata full = titleOnly;
    full.seriesName = "Saga";
    full.seriesIndex = 3;
    full.description = "Desc";
    full.language = "German";
    const QStringList withCover = MultiFileExportStrategy::mp3CopyArguments("/s.mp3", "/o.mp3", "Intro", 1, 2, full,
                                                                            QString("/c.jpg"));
    // The cover is a second input and has to be named before the maps, since "1:v" refers to it by
    // position. The two stream tags after it mark the picture as the front cover.
    EXPECT_EQ(withCover.mid(0, 14), (QStringList{"-i", "/s.mp3", "-i", "/c.jpg", "-map", "0:a:0", "-map", "1:v", "-c:v",
                                                 "mjpeg", "-metadata:s:v", "title=Album cover", "-metadata:s:v",
                                                 "comment=Cover (front)"}));
    // Joining with line breaks lets one search check that values are neighbours, each behind its
    // own "-metadata" flag.
    const QString joined = withCover.join('\n');
    EXPECT_TRUE(joined.contains("DESCRIPTION=Desc\n-metadata\nlyrics=Desc"));
    // ISO 639-2 has two codes for German, "deu" and "ger"; either one is accepted.
    EXPECT_TRUE(joined.contains("TLAN=deu") || joined.contains("TLAN=ger")) << joined.toStdString();
    EXPECT_TRUE(joined.contains("SERIES=Saga\n-metadata\nSERIES-PART=3"));

    const QString m4a
        = MultiFileExportStrategy::m4aCopyArguments("/s.m4a", "/o.m4a", "Intro", 2, 3, full).join('\n');
    // Unlike the MP3 list, this one shuts out video streams with "-vn", so a picture embedded in
    // the source is not carried over by the copy.
    EXPECT_TRUE(m4a.startsWith("-i\n/s.m4a\n-map\n0:a:0\n-vn\n-c:a\ncopy\n-map_metadata\n-1\n"));
    EXPECT_TRUE(m4a.contains("grouping=Saga #3\n-metadata\nshow=Saga\n-metadata\nepisode_sort=3"));
    EXPECT_TRUE(m4a.contains("media_type=2"));
    // "ipod" is ffmpeg's name for its M4A muxer.
    EXPECT_TRUE(m4a.endsWith("-f\nipod\n-y\n/o.m4a"));
    for (const char* absent : {"publisher=", "encoded_by=", "sort_name=", "SUMMARY="})
        EXPECT_FALSE(m4a.contains(absent)) << absent;

    // A series number without a series name is treated differently by format: MP3 still writes the
    // part number, while M4A leaves out both the grouping and the episode number.
    BookMetadata indexOnly = titleOnly;
    indexOnly.seriesIndex = 3;
    EXPECT_TRUE(MultiFileExportStrategy::mp3CopyArguments("/s", "/o", "t", 1, 1, indexOnly, std::nullopt)
                    .contains("SERIES-PART=3"));
    const QString noSeries = MultiFileExportStrategy::m4aCopyArguments("/s", "/o", "t", 1, 1, indexOnly).join('\n');
    EXPECT_FALSE(noSeries.contains("grouping=") || noSeries.contains("episode_sort="));
}

TEST(MultiFilePlanning, OtherFormatsAreRefusedBeforeAnythingIsTouched)
{
    QTemporaryDir dir;
    ExportContext context;
    context.outputURL = QUrl::fromLocalFile(dir.filePath("never"));
    context.settings.outputFormat = OutputFormat::m4b;
    // Both collaborators are null, so the refusal has to come before either is used. The missing
    // "never" folder at the end shows that it also comes before the output folder is created.
    MultiFileExportStrategy strategy(nullptr, nullptr);
    try {
        strategy.run(context);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("Unsupported output format: m4b")) << e.what();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never")));
}

// MARK: - real builds

namespace {

// GoogleTest builds a new fixture object for each test, so every test here gets its own temporary
// folder and its own service.
class MultiFileBuildFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("out");
        service = mfroads::makeService(dir.filePath("prefs.ini"));
    }

    // The names hold non-ASCII letters on purpose: "Zoë" and "Åberg" must come back unchanged from
    // the written tags. The generated JPEG feeds both the cover.jpg in the folder and the picture
    // inside each chapter file.
    static BookMetadata bookTags()
    {
        BookMetadata m;
        m.title = "Harbor Book";
        m.author = "Zoë Ashcombe";
        m.narrator = "Nils Åberg";
        m.year = "2024";
        m.genre = "Fiction";
        m.language = "English";
        m.coverImageData = TestMedia::makeJpeg(200, 160);
        return m;
    }

    QString out() const { return dir.filePath("out"); }

    // Declared before the service, so it is destroyed after it: the folder is not removed while
    // the service still exists.
    QTemporaryDir dir;
    std::shared_ptr<DefaultExportService> service;
};

} // namespace

// Runs the same three-chapter book through both roads, encoding and copying, and expects the same
// names, tags and lengths from each. The road is chosen by the cached bitrate against the 64 kbps
// target.
TEST_F(MultiFileBuildFixture, Mp3AndAacSourcesBecomeTaggedChapterFiles)
{
    struct Road {
        const char* ext;
        QStringList codecArgs;
        const char* codec;
        int cachedBitrate;
        OutputFormat format;
    };
    // MP3 richer than the target: encoded. AAC at the target: copied.
    const QList<Road> roads{{"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3", 128000, OutputFormat::mp3},
                            {"m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac", 64000, OutputFormat::m4a}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.ext);
        const QString folder = dir.filePath(QString("out-%1").arg(road.ext));
        auto book = mfroads::makeToneBook(dir.filePath(QString("src-%1").arg(road.ext)), 3, road.ext, road.codecArgs,
                                          road.codec, road.cachedBitrate);
        ASSERT_EQ(book.size(), 3);
        // The empty title has to be filled in both places, the file name and the title tag; the
        // loop below expects "Chapter 2" in each.
        book[1].title = "";
        // An earlier build's file of the same name is replaced, and nothing of the stash stays.
        QDir().mkpath(folder);
        const QString ext = road.format == OutputFormat::mp3 ? "mp3" : "m4a";
        writeBytes(QDir(folder).filePath("01 - Chapter 1." + ext), "earlier build");
        ExportSettings settings;
        settings.outputFormat = road.format;
        settings.cbrBitrateKbps = 64;
        BookMetadata tags = bookTags();
        // A long description whose limit falls inside an emoji keeps the emoji whole.
        const QString longDescription = QString(4095, QLatin1Char('a')) + QStringView(u"\U0001F3A7").toString();
        // The summary is 4095 letters, one emoji and "tail". The ldes text read back must end with
        // the emoji: "tail" is cut off, and the emoji, which takes two UTF-16 units, is not split
        // in half.
        if (road.format == OutputFormat::m4a)
            tags.summary = longDescription + QStringLiteral("tail");
        const auto outcome = mfroads::build(*service, book, tags, QUrl::fromLocalFile(folder), settings);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        EXPECT_EQ(outcome->url->toLocalFile(), folder);
        const QStringList expected{"01 - Chapter 1." + ext, "02 - Chapter 2." + ext, "03 - Chapter 3." + ext, "cover.jpg"};
        // Comparing the whole listing, not just looking for the chapters, is what catches a
        // leftover stash or temporary file.
        EXPECT_EQ(BookChecks::entries(folder), expected);
        EXPECT_FALSE(readBytes(QDir(folder).filePath("cover.jpg")).isEmpty());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QString file = QDir(folder).filePath(expected.at(i));
            const QJsonObject t = BookChecks::probedFormatTags(file);
            EXPECT_EQ(t.value("title").toString(), QString("Chapter %1").arg(i + 1));
            EXPECT_EQ(t.value("track").toString(), QString("%1/3").arg(i + 1));
            EXPECT_EQ(t.value("album").toString(), "Harbor Book");
            EXPECT_EQ(t.value("artist").toString(), "Zoë Ashcombe");
            EXPECT_EQ(t.value("composer").toString(), "Nils Åberg");
            EXPECT_EQ(t.value("genre").toString(), "Fiction");
            EXPECT_NEAR(BookChecks::probedDuration(file), mfroads::chapterSeconds, 0.05);
            // The cover is stored differently in each container: MP3 shows it as an attached
            // picture stream, while in M4A it is counted from the file's own boxes.
            if (road.format == OutputFormat::mp3) {
                EXPECT_EQ(BookChecks::probedAttachedPictures(file), 1);
            } else {
                const auto box = BookChecks::read(file);
                EXPECT_EQ(box.coverCount, 1);
                // This is a raw byte rather than the digit "2"; it is how the media_type=2
                // argument ends up in the file.
                EXPECT_EQ(box.raw.value("stik"), QByteArray(1, '\x02'));
                EXPECT_EQ(box.texts.value("soal"), "Harbor Book");
                EXPECT_EQ(box.texts.value("ldes"), longDescription);
            }
        }
    }
}

TEST_F(MultiFileBuildFixture, FailedAndCancelledBuildsLeaveTheFolderAsItWas)
{
    // The sources are 128 kbps against a target of 64, so the chapters are encoded, not copied.
    // The cancel half depends on that, because it waits for progress.
    auto book = mfroads::makeToneBook(dir.filePath("src"), 8, "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3",
                                      128000);
    ASSERT_EQ(book.size(), 8);
    writeBytes(dir.filePath("out/01 - Chapter 1.mp3"), "an earlier build the user keeps");
    writeBytes(dir.filePath("out/cover.jpg"), "an earlier cover");
    writeBytes(dir.filePath("out/notes.txt"), "notes");
    // Taken once the user's three files are in place; both the failed and the cancelled build must
    // bring the folder back to exactly this.
    const QStringList before = mfroads::listing(out());
    ExportSettings settings;
    settings.outputFormat = OutputFormat::mp3;
    settings.cbrBitrateKbps = 64;

    // A source that is not audio fails its chapter and so the build.
    auto broken = book;
    const QString junk = dir.filePath("src/junk.mp3");
    writeBytes(junk, QByteArray(4096, 'x'));
    // Only the address changes. The cached codec and bitrate still describe a normal MP3, so the
    // track looks fine until its bytes are read. Chapter 5 of 8 is the broken one, so others can
    // finish before the failure.
    TrackFields f = broken[4].tracks.first().fields();
    f.url = QUrl::fromLocalFile(junk);
    broken[4].tracks = {Track(f)};
    const auto failed = mfroads::build(*service, broken, bookTags(), QUrl::fromLocalFile(out()), settings);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded());
    // Chapters written before the failure go too: the folder is as it was.
    ASSERT_EQ(mfroads::listing(out()), before);

    // A cancel once encoding has begun takes away all that this build made.
    ExportTask* running = nullptr;
    bool cancelled = false;
    // The first callback stores the task so that the second can cancel it. The flag keeps the
    // cancel to a single call, as progress may be reported again after 0.05.
    const auto outcome = mfroads::build(
        *service, book, bookTags(), QUrl::fromLocalFile(out()), settings, [&](ExportTask& task) { running = &task; },
        [&](const ExportProgress& p) {
            if (p.fraction >= 0.05 && running && !cancelled) {
                cancelled = true;
                running->cancel();
            }
        });
    ASSERT_TRUE(outcome);
    // Has to stop the test: rethrowing below needs a stored exception, and a successful outcome
    // would have none.
    ASSERT_FALSE(outcome->succeeded());
    try {
        std::rethrow_exception(outcome->error);
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.is<ExportError::Cancelled>()) << e.errorDescription().toStdString();
    } catch (...) {
        // Another error would also leave the folder unchanged, so the type is checked: the user's
        // cancel must not be reported as a failed build.
        ADD_FAILURE() << localizedDescription(outcome->error).toStdString();
    }
    EXPECT_EQ(mfroads::listing(out()), before);
}

// A copy reports no progress, so a cancel must reach ffmpeg without it.
TEST_F(MultiFileBuildFixture, CancelledChapterCopiesStopAndRaise)
{
    const QString mp3 = dir.filePath("copy.mp3");
    const QString m4a = dir.filePath("copy.m4a");
    ASSERT_TRUE(TestMedia::makeTone(mp3, 3));
    ASSERT_TRUE(TestMedia::makeTone(m4a, 3));
    // The token is already cancelled before the copy begins, so the result does not depend on how
    // fast ffmpeg is.
    auto cancelled = std::make_shared<ManualCancellationToken>();
    cancelled->cancel();
    MultiFileExportStrategy strategy(nullptr, std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                                                   std::make_shared<FFprobeInspector>()));
    BookMetadata tags;
    tags.title = "Book";
    EXPECT_ANY_THROW(strategy.copyMP3Chapter(QUrl::fromLocalFile(mp3), QUrl::fromLocalFile(out() + "/a.mp3"), "A", 1, 2,
                                             tags, std::nullopt, cancelled));
    EXPECT_ANY_THROW(strategy.copyM4AChapter(QUrl::fromLocalFile(m4a), QUrl::fromLocalFile(out() + "/b.m4a"), "B", 2, 2,
                                             tags, "Book", std::nullopt, cancelled));
    // The tones last 3 seconds. A limit of 2.9 tolerates a partial file but not a complete copy.
    for (const char* name : {"/a.mp3", "/b.m4a"})
        EXPECT_LT(mfroads::measuredSeconds(out() + name), 2.9) << name;

    // Not cancelled: the same copies succeed.
    const auto running = std::make_shared<ManualCancellationToken>();
    // Same source and output name as the cancelled call, with a live token. It shows that the
    // exception above came from the cancel and not from the arguments or the setup.
    strategy.copyMP3Chapter(QUrl::fromLocalFile(mp3), QUrl::fromLocalFile(out() + "/a.mp3"), "A", 1, 2, tags,
                            std::nullopt, running);
    EXPECT_NEAR(mfroads::measuredSeconds(out() + "/a.mp3"), 3, 0.1);
}

// Each chapter file decoded in turn and the pieces laid end to end: every
// chapter's tone begins where the book says the chapter starts, to the
// fortieth chapter (a file longer or shorter than its chapter shifts all
// that follow).
TEST_F(MultiFileBuildFixture, FortyChapterFilesJoinedBackKeepEveryBoundary)
{
    struct Road {
        const char* ext;
        QStringList codecArgs;
        const char* codec;
        OutputFormat format;
    };
    const QList<Road> roads{{"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3", OutputFormat::mp3},
                            {"m4a", {"-c:a", "aac", "-b:a", "128k"}, "aac", OutputFormat::m4a}};
    constexpr int chapters = 40;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.ext);
        const auto book = mfroads::makeToneBook(dir.filePath(QString("src-%1").arg(road.ext)), chapters, road.ext,
                                                road.codecArgs, road.codec, 128000);
        ASSERT_EQ(book.size(), chapters);
        const QString folder = dir.filePath(QString("joined-%1").arg(road.ext));
        ExportSettings settings;
        settings.outputFormat = road.format;
        settings.cbrBitrateKbps = 64; // richer sources: every chapter is encoded
        BookMetadata tags;
        tags.title = "Joined";
        // The clock serves just the timings printed under ROADS_DEBUG; no check depends on it.
        // restart() returns the time so far and begins again, so the second figure covers decoding
        // alone.
        QElapsedTimer clock;
        clock.start();
        const auto outcome = mfroads::build(*service, book, tags, QUrl::fromLocalFile(folder), settings);
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        if (qEnvironmentVariableIsSet("ROADS_DEBUG"))
            printf("build %lld ms\n", (long long)clock.restart());

        QStringList files;
        // The paths are built from the chapter numbers, not read from the folder, which fixes the
        // joining order and makes a missing or misnamed file show up.
        for (int i = 0; i < chapters; ++i)
            files << QDir(folder).filePath(MultiFileExportStrategy::chapterFileName(i + 1, book.at(i).title, road.format));
        const QVector<float> joined = mfroads::decodeInTurn(files);
        if (qEnvironmentVariableIsSet("ROADS_DEBUG"))
            printf("decode %lld ms\n", (long long)clock.restart());
        // Every tone is 0.7 s long: chapter k begins at k × 0.7 s of the joined audio.
        ASSERT_NEAR(double(joined.size()) / mfroads::decodeRate, chapters * mfroads::chapterSeconds, 0.030);
        double worst = 0;
        // Starts at 1, since the first chapter has no tone before it to change from.
        for (int k = 1; k < chapters; ++k) {
            const double start = k * mfroads::chapterSeconds;
            // A negative result means no change was found near the expected time, so it must be
            // ruled out before the offset is measured.
            const double change = mfroads::toneChange(joined, k, start);
            ASSERT_GE(change, 0) << "no tone change near chapter " << k + 1;
            // The tolerance does not grow with k, so small errors add up until they show. If each
            // file ran 1 ms long, the last boundary, at 39 × 0.7 = 27.3 s, would be 39 ms late and
            // fail the 30 ms limit.
            EXPECT_NEAR(start, change, 0.030) << "chapter " << k + 1;
            worst = std::max(worst, std::abs(change - start));
        }
        // Stores the largest offset in the test report, in whole milliseconds. The extension in
        // the key keeps the second format from overwriting the first.
        RecordProperty(std::string("worstOffsetMs_") + road.ext, int(worst * 1000));
    }
}
