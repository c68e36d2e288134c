/*
 * Checks how chapters become encoder input: tracks and the notes in their comments turn into files
 * and time ranges, which the export plan then gathers into units, source files and reasons against
 * a plain copy. The later tests cover the choice between copying and encoding, error texts, and
 * the base strategy's progress, finishing and cancelling. Most of the paths name no real file,
 * because the decisions rest on track fields and on checks handed in as lambdas. Progress is
 * posted to the event loop, so those tests must process events before they look at what arrived.
 */
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "export/encoding/BaseExportStrategy.h"
#include "export/encoding/ChapterInput.h"
#include "export/encoding/ExportPlanBuilder.h"
#include "export/encoding/FFmpegEncoderError.h"
#include "export/replace/SafeFileReplace.h"
#include "export/tags/MetadataWritingService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace encode_inputs_test {

// The comment is the part that matters to most tests: chapter marks and segment lists travel
// inside it as text. Each call makes a new id, so two tracks of the same file stay distinct.
Track makeTrack(const QString& path, double duration, std::optional<QString> comment = std::nullopt,
                const QString& title = QStringLiteral("t"))
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = title;
    f.duration = duration;
    f.comment = std::move(comment);
    return Track(f);
}

// A start and duration both left at 0 mean the whole track, not an empty stretch.
Bookmark makeBookmark(QList<Track> tracks, double startOffset = 0, double duration = 0)
{
    Bookmark b;
    b.title = QStringLiteral("Chapter");
    b.tracks = std::move(tracks);
    b.startOffset = startOffset;
    b.duration = duration;
    return b;
}

QList<double> starts(const QList<MediaTimeRange>& ranges)
{
    QList<double> out;
    for (const auto& r : ranges)
        out.append(r.startSeconds());
    return out;
}

// Three files of 100 s, one chapter each, then the list "p" at 0 and "q" at
// 150 s laid over them with `files` as the book's own file list.
bool layFromHalfway(BookmarksStore& store, const QList<Track>& files)
{
    // Set before the chapters are applied, because the new list is laid over these files. The
    // lambda keeps its own copy of the list, so the store may outlive the caller's.
    store.setSourceTracksProvider([files] { return files; });
    QList<Bookmark> chapters;
    for (const Track& t : files)
        chapters.append(makeBookmark({t}, 0, t.duration()));
    store.setBookmarks(chapters);
    NormalizedChapter p, q;
    p.title = QStringLiteral("p");
    q.title = QStringLiteral("q");
    // 150 000 ms is 150 s into the book, which is 50 s into the second file.
    q.startMs = 150000;
    // False when the list didn't match or gave another number of chapters, so callers assert on it
    // before they index the two bookmarks.
    return store.applyChapters({p, q}, std::nullopt).matched && store.bookmarks().size() == 2;
}

} // namespace encode_inputs_test

using encode_inputs_test::makeBookmark;
using encode_inputs_test::makeTrack;

TEST(ChapterInputMake, NoTracksAndSingleTrackUseTheChapterRange)
{
    // A chapter without tracks still carries its range; an empty file list is what tells the
    // caller there is nothing to read.
    const ChapterInput empty = ChapterInput::make(makeBookmark({}, 5, 30));
    EXPECT_TRUE(empty.files.isEmpty());
    ASSERT_TRUE(empty.timeRange);
    EXPECT_DOUBLE_EQ(empty.timeRange->startSeconds(), 5);

    // A start before the file is pulled up to 0 and the duration is left as it was: -2 with 30 s
    // becomes 0 to 30, not 0 to 28.
    const ChapterInput negative = ChapterInput::make(makeBookmark({makeTrack("/b/a.mp3", 100)}, -2, 30));
    ASSERT_EQ(negative.files.size(), 1);
    ASSERT_TRUE(negative.timeRange);
    EXPECT_DOUBLE_EQ(negative.timeRange->startSeconds(), 0);
    EXPECT_DOUBLE_EQ(negative.timeRange->durationSeconds(), 30);

    // No range at all, rather than one from 0 to 100, is how an uncut file is told apart from a
    // cut one.
    const ChapterInput whole = ChapterInput::make(makeBookmark({makeTrack("/b/a.mp3", 100)}, 0, 0));
    EXPECT_FALSE(whole.timeRange);
    EXPECT_FALSE(whole.segmentRanges);
}

TEST(ChapterInputMake, OneFileCutIntoTracksReadsChapterMarks)
{
    const QString file = QStringLiteral("/b/book.m4b");
    // The first mark puts its track at 120.5. The second has none and follows on: 120.5 + 10 =
    // 130.5. The third's mark has text after the JSON, which makes it unreadable, so it follows on
    // as well: 130.5 + 20 = 150.5. The chapter's own offset of 100 plays no part once a mark is
    // found.
    const ChapterInput input = ChapterInput::make(makeBookmark(
        {makeTrack(file, 10, QStringLiteral("intro\n__CHAPTER_META__:{\"chapterStart\":120.5}")),
         makeTrack(file, 20, QStringLiteral("")),
         makeTrack(file, 30, QStringLiteral("__CHAPTER_META__:{\"chapterStart\":1} trailing"))},
        100));
    // Three tracks of one file give one input file with three ranges, so files and ranges do not
    // pair up by index here.
    EXPECT_EQ(input.files, QList<QUrl>{QUrl::fromLocalFile(file)});
    ASSERT_TRUE(input.segmentRanges);
    EXPECT_EQ(encode_inputs_test::starts(*input.segmentRanges), (QList<double>{120.5, 130.5, 150.5}));
    EXPECT_FALSE(input.segmentFullTrack);
    EXPECT_FALSE(input.timeRange);
}

TEST(ChapterInputMake, ChapterMetaMarkerReading)
{
    // A case without a start expects the marker to be passed over quietly: a number written as a
    // string, a marker in lower case and a JSON array all count as no mark. Spaces before the JSON
    // and further lines after it do no harm.
    struct Case {
        const char* comment;
        std::optional<double> start;
    };
    const Case cases[] = {
        {"__CHAPTER_META__:{\"chapterStart\":\"12\"}", std::nullopt},
        {"__CHAPTER_META__:   {\"chapterStart\":12}\nsecond line", 12.0},
        {"__CHAPTER_META__:{\"chapterStart\":7.25,\"other\":\"x\"}", 7.25},
        {"no marker", std::nullopt},
        {"__chapter_meta__:{\"chapterStart\":3}", std::nullopt},
        {"__CHAPTER_META__:[1,2]", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChapterInput::parseChapterStart(QString::fromUtf8(c.comment)), c.start) << c.comment;
    // The two readers share the marker but not the keys: a chapter start alone is no segment,
    // which needs both its start and its duration.
    EXPECT_FALSE(ChapterInput::parseSegmentMeta(QStringLiteral("__CHAPTER_META__:{\"chapterStart\":3}")));
    EXPECT_EQ(ChapterInput::parseSegmentMeta(QStringLiteral("__CHAPTER_META__:{\"segStart\":1,\"segDuration\":2.5}")),
              (std::pair<double, double>{1, 2.5}));
}

TEST(ChapterInputMake, SeveralFilesUseSegmentMetaWithWholeFileTolerance)
{
    auto meta = [](double s, double d) {
        return QStringLiteral("__CHAPTER_META__:{\"segStart\":%1,\"segDuration\":%2}").arg(s).arg(d);
    };
    // The first segment runs from 0.04 to 59.992 of 60 s and passes for the whole file. The second
    // is longer, 59.96 s, but starts at 0.05, and that start alone tips it over to a cut. The
    // third has no note and is taken whole.
    const ChapterInput input = ChapterInput::make(makeBookmark({makeTrack("/b/1.mp3", 60, meta(0.04, 59.952)),
                                                                makeTrack("/b/2.mp3", 60, meta(0.05, 59.96)),
                                                                makeTrack("/b/3.mp3", 40)}));
    ASSERT_TRUE(input.segmentFullTrack);
    EXPECT_EQ(*input.segmentFullTrack, (QList<bool>{true, false, true}));
    ASSERT_TRUE(input.segmentRanges);
    // A whole file still gets a range, here its full 40 s, so that ranges and flags stay in step
    // with the files.
    EXPECT_DOUBLE_EQ((*input.segmentRanges)[2].durationSeconds(), 40);
}

TEST(ChapterInputMake, CrossFileSegmentsJoinTouchingSpans)
{
    const QString a = QStringLiteral("/b/a.mp3");
    const QString b = QStringLiteral("/b/b.mp3");
    // The first piece ends at 15 and the next starts at 15.03. A gap that small counts as
    // touching, so the two become one range on one file.
    CrossFileSegmentStore::Segment s1{QUrl::fromLocalFile(a), 10, 5, false};
    CrossFileSegmentStore::Segment s2{QUrl::fromLocalFile(a), 15.03, 5, false};
    Track t1 = makeTrack(a, 100, CrossFileSegmentStore::encode({s1, s2}));
    Track t2 = makeTrack(b, 100);
    // b is listed as a source through a second chapter, so the store accepts both files.
    const ChapterInput joined = ChapterInput::make(makeBookmark({t1}));
    ASSERT_EQ(joined.files.size(), 1);
    ASSERT_TRUE(joined.timeRange);
    EXPECT_DOUBLE_EQ(joined.timeRange->startSeconds(), 10);
    // The joined length is the sum of the pieces, 5 + 5 = 10. Measuring from the first start to
    // the last end would give 10.03 and fall outside the tolerance.
    EXPECT_NEAR(joined.timeRange->durationSeconds(), 10, 1.0 / 600);

    // Marked as the full track, this segment ends up like a plain uncut file: no ranges of either
    // kind.
    CrossFileSegmentStore::Segment whole{QUrl::fromLocalFile(a), 0, 100, true};
    const ChapterInput wholeFile = ChapterInput::make(makeBookmark({makeTrack(a, 100, CrossFileSegmentStore::encode({whole}))}));
    EXPECT_FALSE(wholeFile.timeRange);
    EXPECT_FALSE(wholeFile.segmentRanges);

    // The last 10 s of one file and the first 20 s of the next can't be joined, because they lie
    // in different files.
    CrossFileSegmentStore::Segment tail{QUrl::fromLocalFile(a), 90, 10, false};
    CrossFileSegmentStore::Segment head{QUrl::fromLocalFile(b), 0, 20, false};
    const ChapterInput crossing = ChapterInput::make(makeBookmark({makeTrack(a, 100, CrossFileSegmentStore::encode({tail, head})), t2}));
    // The second file is listed twice, once for its piece and once whole. Files are kept in
    // playing order and not made unique, since ranges and flags go by position.
    EXPECT_EQ(crossing.files.size(), 3); // both pieces, then the second track whole
    ASSERT_TRUE(crossing.segmentFullTrack);
    EXPECT_EQ(*crossing.segmentFullTrack, (QList<bool>{false, false, true}));
}

TEST(ChapterInputMake, OneFileRuleWinsOverCrossFileSegments)
{
    const QString a = QStringLiteral("/b/a.mp3");
    CrossFileSegmentStore::Segment s{QUrl::fromLocalFile(a), 1, 2, false};
    // Both tracks point at the same file, so the segment from 1 to 3 s in the first comment is not
    // used.
    const ChapterInput input = ChapterInput::make(
        makeBookmark({makeTrack(a, 10, CrossFileSegmentStore::encode({s})), makeTrack(a, 10)}, 0));
    ASSERT_TRUE(input.segmentRanges);
    // One range per track, and no full-track flags, shows that the one-file rule made this input.
    EXPECT_EQ(input.segmentRanges->size(), 2);
    EXPECT_FALSE(input.segmentFullTrack);
}

// A video's soundtrack comes in as one chapter holding a noted copy per
// chapter mark; splitting it gives a chapter per mark, each built from its
// own stretch of the one file, and undo brings back the one chapter.
TEST(ChapterInputMake, SplittingAVideosSoundtrackBuildsEachMarksStretch)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QStringLiteral("/b/film.mp4"));
    f.title = QStringLiteral("film");
    f.duration = 100;
    f.fromVideo = true;
    // The marks lie at 10, 20 and 30 s of a 100 s file. Nothing marks the first 10 s, and none of
    // the split chapters covers them.
    f.chapters = {ChapterMarker(QUuid::createUuid(), QStringLiteral("Arrival"), 10),
                  ChapterMarker(QUuid::createUuid(), QStringLiteral("Storm"), 20),
                  ChapterMarker(QUuid::createUuid(), QStringLiteral("Home"), 30)};
    const Track video(f);
    auto store = std::make_shared<BookmarksStore>();
    store->setBookmarks(BookmarksStore::makeBookmarks({video}));
    ASSERT_EQ(store->bookmarks().size(), 1);
    const Bookmark whole = store->bookmarks().first();
    // Taken before the split, so that undo can be held against the full input and not just the
    // number of chapters.
    const ChapterInput before = ChapterInput::make(whole);

    BookmarksUndoManager history;
    history.execute(std::make_shared<SplitBookmarkCommand>(store, whole.id));
    const QList<Bookmark> split = store->bookmarks();
    ASSERT_EQ(split.size(), 3);
    // Each length runs to the next mark, 20 - 10 and 30 - 20; the last runs to the end of the
    // file, 100 - 30 = 70.
    const QList<double> starts{10, 20, 30}, lengths{10, 10, 70};
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(split[i].tracks.size(), 1) << i;
        EXPECT_DOUBLE_EQ(split[i].startOffset, starts[i]) << i;
        EXPECT_DOUBLE_EQ(split[i].duration, lengths[i]) << i;
        const ChapterInput unit = ChapterInput::make(split[i]);
        EXPECT_EQ(unit.files, QList<QUrl>{video.url()}) << i;
        // With one track per chapter the stretch comes from the chapter's own offset and duration,
        // as a time range and not as segment ranges.
        ASSERT_TRUE(unit.timeRange) << i;
        EXPECT_DOUBLE_EQ(unit.timeRange->startSeconds(), starts[i]) << i;
        EXPECT_DOUBLE_EQ(unit.timeRange->durationSeconds(), lengths[i]) << i;
    }

    history.undo();
    ASSERT_EQ(store->bookmarks().size(), 1);
    // Undo has to bring back the chapter with its old id, or anything that refers to it by id
    // would lose it.
    EXPECT_EQ(store->bookmarks().first().id, whole.id);
    EXPECT_EQ(ChapterInput::make(store->bookmarks().first()), before);
    history.redo();
    EXPECT_EQ(store->bookmarks().size(), 3);
}

// A chapter list laid over three files of 100 s with a chapter from 150 s
// gives "q" = the second half of 2.mp3 and all of 3.mp3. Read against the
// book's own file list, every chapter's input keeps its audio and the inputs
// add up to the book; a span of a file outside that list is dropped even then.
TEST(ChapterInputMake, AChapterAcrossFilesKeepsTheFilesOnlyItsSegmentsName)
{
    const Track a = makeTrack(QStringLiteral("/b/1.mp3"), 100), b = makeTrack(QStringLiteral("/b/2.mp3"), 100),
                c = makeTrack(QStringLiteral("/b/3.mp3"), 100);
    BookmarksStore store;
    ASSERT_TRUE(encode_inputs_test::layFromHalfway(store, {a, b, c}));

    // Kept in a local because the calls below take its address. It is the list that segment files
    // are checked against.
    const CrossFileSegmentStore::SourceFiles sources = store.segmentSources();
    const ChapterInput first = ChapterInput::make(store.bookmarks()[0], &sources);
    const ChapterInput second = ChapterInput::make(store.bookmarks()[1], &sources);
    // "p" covers 0 to 150 s: all of the first file and half of the second. The second file
    // therefore shows up in both chapters.
    EXPECT_EQ(first.files, (QList<QUrl>{a.url(), b.url()}));
    EXPECT_EQ(second.files, (QList<QUrl>{b.url(), c.url()}));
    double total = 0;
    for (const ChapterInput& unit : {first, second}) {
        ASSERT_TRUE(unit.segmentRanges);
        for (const MediaTimeRange& r : *unit.segmentRanges)
            total += r.durationSeconds();
    }
    // The four ranges are 100 + 50 for "p" and 50 + 100 for "q". A file lost or read twice would
    // move the sum by far more than the tolerance.
    EXPECT_NEAR(total, 300, 0.01);
    ASSERT_TRUE(second.segmentRanges);
    // 150 s into the book less the 100 s of the first file.
    EXPECT_DOUBLE_EQ(second.segmentRanges->at(0).startSeconds(), 50);
    EXPECT_DOUBLE_EQ(second.segmentRanges->at(1).startSeconds(), 0);

    // The segment list of a good chapter is swapped for one that also names a file which isn't in
    // the book.
    Bookmark forged = store.bookmarks()[1];
    forged.tracks[0] = forged.tracks[0].withComment(CrossFileSegmentStore::encode(
        {{b.url(), 50, 50, false}, {QUrl::fromLocalFile(QStringLiteral("/etc/passwd")), 0, 100, true}}));
    const ChapterInput refused = ChapterInput::make(forged, &sources);
    EXPECT_FALSE(refused.files.contains(QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))));
    // The valid span of the second file survives its refused neighbour, and the third file is
    // still there through its own track.
    EXPECT_EQ(refused.files, (QList<QUrl>{b.url(), c.url()}));
}

// The export service, the build queue and a book reopened from the library
// know the chapters alone, not the open book's file list: 3.mp3, lying wholly
// inside "q", is a track of "q" of its own, so the plan keeps it.
TEST(ExportPlan, APlanFromTheChaptersAloneKeepsAFileOnlyASegmentListNames)
{
    const Track a = makeTrack(QStringLiteral("/b/1.mp3"), 100), b = makeTrack(QStringLiteral("/b/2.mp3"), 100),
                c = makeTrack(QStringLiteral("/b/3.mp3"), 100);
    BookmarksStore store;
    ASSERT_TRUE(encode_inputs_test::layFromHalfway(store, {a, b, c}));
    // The checks answer for the sources, so no file has to exist on disk.
    ExportPlanBuilder::SourceChecks checks;
    checks.isAACSource = [](const QUrl&) { return false; };
    checks.formatReadable = [](const QUrl&) { return true; };
    const auto plan = ExportPlanBuilder::build(store.bookmarks(), ExportSettings{}, checks);
    // The second file is used by both chapters and listed once, in the order of first use.
    EXPECT_EQ(plan.uniqueURLs, (QList<QUrl>{a.url(), b.url(), c.url()}));
    ASSERT_EQ(plan.chapters.size(), 2);
    EXPECT_EQ(plan.chapters[1].files, (QList<QUrl>{b.url(), c.url()}));
}

TEST(FFmpegEncoderErrorText, MessagesAndOutOfSpace)
{
    EXPECT_EQ(FFmpegEncoderError::noInputFiles(0).errorDescription(), QStringLiteral("Chapter 0 has no input files"));
    EXPECT_EQ(FFmpegEncoderError::incompleteEncoding(12, 11).errorDescription(),
              QStringLiteral("Not all chapters were encoded successfully (expected 12, got 11)"));
    EXPECT_EQ(FFmpegEncoderError::invalidPath(QStringLiteral("x")).errorDescription(), QStringLiteral("Invalid file path: x"));
    EXPECT_EQ(FFmpegEncoderError::cancelled().errorDescription(), QStringLiteral("Encoding cancelled by user"));
    // The sign of a full disk sits on the second line, behind an exit code. It has to be found
    // there and told in plain words instead of the tool's own output.
    const QString full = FFmpegEncoderError::executionFailed(QStringLiteral("exit 1\nav_write: No space left on device")).errorDescription();
    EXPECT_TRUE(full.startsWith(QStringLiteral("The disk ran out of space")));
    // Other details go through word for word. The -2 here must not be taken for the start of -28.
    EXPECT_EQ(FFmpegEncoderError::segmentExtractionFailed(QStringLiteral("code: -2")).errorDescription(),
              QStringLiteral("code: -2"));
    // 28 is the system's number for no space left (ENOSPC) on Linux, and ffmpeg reports such
    // errors as negative numbers.
    EXPECT_TRUE(FFmpegEncoderError::outOfSpaceMessage(QStringLiteral("Error code: -28")).has_value());
}

TEST(FFmpegEncodingStrategyChoice, Table)
{
    // The common source. The cases change its bitrate and codec alone, so its two channels and
    // 44100 Hz stay fixed points for the settings to match or miss.
    AudioSourceFormat aac;
    aac.codec = QStringLiteral("AAC");
    aac.bitrate = 128000;
    aac.channels = 2;
    aac.sampleRate = 44100;
    struct Case {
        ChannelSetting channels;
        std::optional<std::int64_t> kbps;
        PassthroughPolicy policy;
        std::optional<std::int64_t> sourceBitrate;
        const char* codec;
        FFmpegEncodingStrategy expected;
    };
    // Against a 128 kbps source, asking for 140 is close enough to copy, while 160 gives the
    // capped encode. Going from stereo to mono needs an encode at any bitrate, as do a source that
    // isn't AAC and a policy that forbids copying. An unknown source bitrate doesn't stop a copy,
    // and the codec name is read in either case.
    const Case cases[] = {
        {ChannelSetting::stereo, 128, PassthroughPolicy::automatic, 128000, "AAC", FFmpegEncodingStrategy::copy},
        {ChannelSetting::stereo, 160, PassthroughPolicy::automatic, 128000, "AAC", FFmpegEncodingStrategy::qualityCapped},
        {ChannelSetting::stereo, 140, PassthroughPolicy::automatic, 128000, "AAC", FFmpegEncodingStrategy::copy},
        {ChannelSetting::mono, 128, PassthroughPolicy::automatic, 128000, "AAC", FFmpegEncodingStrategy::transcode},
        {ChannelSetting::mono, 320, PassthroughPolicy::automatic, 128000, "AAC", FFmpegEncodingStrategy::transcode},
        {ChannelSetting::stereo, 320, PassthroughPolicy::automatic, std::nullopt, "aac", FFmpegEncodingStrategy::copy},
        {ChannelSetting::stereo, 128, PassthroughPolicy::disabled, 128000, "aac", FFmpegEncodingStrategy::transcode},
        {ChannelSetting::stereo, 128, PassthroughPolicy::automatic, 128000, "mp3", FFmpegEncodingStrategy::transcode},
    };
    for (const Case& c : cases) {
        ExportSettings settings;
        settings.channels = c.channels;
        // The same rate as the source, so resampling never decides a case.
        settings.sampleRate = SampleRateOption::hz44100;
        settings.cbrBitrateKbps = c.kbps;
        settings.passthroughPolicy = c.policy;
        AudioSourceFormat source = aac;
        source.bitrate = c.sourceBitrate;
        source.codec = QString::fromLatin1(c.codec);
        EXPECT_EQ(FFmpegEncodingStrategies::choose(source, settings), c.expected)
            << c.codec << " " << c.kbps.value_or(0);
    }
}

TEST(ExportPlan, UnitsSourcesAndPassthroughReasons)
{
    const QString book = QStringLiteral("/b/book.m4b");
    // A track with both a title and a chapter mark of its own, which lets a single bookmark break
    // up into several chapters.
    auto marked = [&](double start, const QString& title) {
        return makeTrack(book, 10, QStringLiteral("__CHAPTER_META__:{\"chapterStart\":%1}").arg(start), title);
    };
    // The first bookmark has a mark on every track and gives three chapters. The second has one
    // track without a mark and stays whole, like the two single-track ones: 3 + 1 + 1 + 1 = 6.
    QList<Bookmark> bookmarks{
        makeBookmark({marked(0, "a"), marked(10, "b"), marked(20, "c")}),
        makeBookmark({marked(30, "d"), makeTrack(book, 10)}),
        makeBookmark({marked(40, "e")}),
        makeBookmark({makeTrack("/b/x.mp3", 5)}),
    };
    ExportPlanBuilder::SourceChecks checks;
    checks.isAACSource = [](const QUrl& url) { return url.toLocalFile().endsWith(".m4b"); };
    checks.formatReadable = [](const QUrl&) { return true; };
    ExportSettings settings;
    auto plan = ExportPlanBuilder::build(bookmarks, settings, checks);
    ASSERT_EQ(plan.chapters.size(), 6);
    // Leads from each planned chapter back to its bookmark, so the three pieces of the first all
    // point to 0.
    EXPECT_EQ(plan.chapterToBookmarkMap, (QList<int>{0, 0, 0, 1, 2, 3}));
    // The title is the track's; the bookmark's own would be "Chapter".
    EXPECT_EQ(plan.chapters[1].title, QStringLiteral("b"));
    EXPECT_DOUBLE_EQ(plan.chapters[1].timeRange->startSeconds(), 10);
    EXPECT_EQ(plan.uniqueURLs.size(), 2);
    EXPECT_FALSE(plan.canPassthrough);
    // One unfit source is enough to rule out a plain copy for the whole book. The AAC file adds no
    // reason.
    EXPECT_EQ(plan.reasons, QStringList{QStringLiteral("Not AAC format: x.mp3")});

    checks.formatReadable = [](const QUrl&) { return false; };
    settings.codec = AudioCodec::heAAC;
    plan = ExportPlanBuilder::build({bookmarks[0]}, settings, checks);
    // Three chapters read the same file, yet it is named once, as reasons go by file. The codec
    // reason comes from the settings and follows those of the files.
    EXPECT_EQ(plan.reasons, (QStringList{QStringLiteral("Incompatible for passthrough: book.m4b"),
                                         QStringLiteral("HE-AAC codec selected: re-encoding required")}));

    // The check for readable formats still answers no, but with no chapters there is no file to
    // ask about, so nothing stands against a copy.
    plan = ExportPlanBuilder::build({}, ExportSettings{}, checks);
    EXPECT_TRUE(plan.canPassthrough);
    EXPECT_TRUE(plan.reasons.isEmpty());
}

TEST(ExportPlan, RemoveIfExistsIgnoresMissingAndRemovesFolders)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("f");
    QDir().mkpath(folder + "/inner");
    QFile file(folder + "/inner/x");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ExportFileSystem fs;
    // Must return quietly: a path that isn't there already meets the goal, and a throw here would
    // fail the test.
    fs.removeIfExists(QUrl::fromLocalFile(dir.filePath("missing")));
    // The folder holds a subfolder with a file, so removing it takes a recursive delete.
    fs.removeIfExists(QUrl::fromLocalFile(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

namespace encode_inputs_test {
struct CountingContext : ExportStrategyContext {};

// Records what the base strategy hands to the metadata writer.
class RecordingMetadataWriter : public MetadataWritingService {
public:
    // Left out of the count on purpose of the checks below: a strategy that wrote chapters alone
    // would leave the number of writes at 0.
    void writeChapters(const QList<ChapterInfo>&, const QString&) override {}
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken*) override
    {
        ++writes;
        lastItems = items.size();
        lastCount = chapters.size();
        lastPath = path;
        fresh = isFreshExport;
    }
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>&, const QList<ChapterInfo>&, const QString&, bool,
                                            const CancellationToken*, const std::optional<QString>&) override
    {
    }
    int writes = 0;
    // Starts at -1 so that a writer never called differs from one that was handed an empty list.
    qsizetype lastItems = -1;
    qsizetype lastCount = -1;
    QString lastPath;
    bool fresh = false;
};
} // namespace encode_inputs_test

TEST(BaseStrategy, ProgressNeverGoesBackAndArrivesOnTheMainThread)
{
    // Reporting progress needs no metadata writer, so none is given.
    BaseExportStrategy strategy(nullptr);
    encode_inputs_test::CountingContext context;
    QList<double> seen;
    context.progressHandler = [&](double f, const QString&) { seen.append(f); };
    // Besides a step back, the values hold one that isn't a number and one above 1. Every
    // comparison with NaN is false, so a plain maximum or clamp could let it through, depending on
    // the order of its arguments.
    for (double f : {0.2, 0.5, 0.4, 0.6, std::nan(""), 1.7, 0.3})
        strategy.reportProgress(QStringLiteral("p"), context, f);
    EXPECT_TRUE(seen.isEmpty()); // posted, not called in place
    QCoreApplication::processEvents();
    // Seven reports give seven calls; none is dropped. 0.4 arrives as the 0.5 before it, NaN as
    // the last good 0.6, 1.7 is cut to 1.0, and the late 0.3 stays at 1.0.
    EXPECT_EQ(seen, (QList<double>{0.2, 0.5, 0.5, 0.6, 0.6, 1.0, 1.0}));
}

TEST(BaseStrategy, FinalizeWritesMetadataAndSurvivesRelocationFailure)
{
    auto writer = std::make_shared<encode_inputs_test::RecordingMetadataWriter>();
    BaseExportStrategy strategy(writer);
    // Moving the moov to the front only makes the book start sooner, so an ordinary failure there
    // must not cost a finished build. Nothing may escape from the finishing call below.
    strategy.setFastStart([](const QString&) { throw std::runtime_error("no room"); });
    encode_inputs_test::CountingContext context;
    context.outputURL = QUrl::fromLocalFile("/tmp/none.m4b");
    context.metadataItems.append(MetadataItem{});
    QList<double> seen;
    context.progressHandler = [&](double f, const QString&) { seen.append(f); };
    strategy.finalizeOutput(context, {ChapterInfo{QStringLiteral("one"), 0, std::nullopt}});
    QCoreApplication::processEvents();
    EXPECT_EQ(writer->writes, 1);
    EXPECT_EQ(writer->lastCount, 1);
    EXPECT_EQ(writer->lastItems, 1);
    EXPECT_EQ(writer->lastPath, QStringLiteral("/tmp/none.m4b"));
    EXPECT_TRUE(writer->fresh);
    // Without a progress span the finishing step reports nothing, which leaves the figures to the
    // caller.
    EXPECT_TRUE(seen.isEmpty());
    // The pair gives the progress at the start and at the end of this step. The relocation still
    // throws here, and the end value is reported all the same.
    strategy.finalizeOutput(context, {ChapterInfo{}}, std::pair{0.95, 0.98});
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QList<double>{0.95, 0.98}));

    // This error is the exception to the rule above: the write broke off and the kept copy lies at
    // another path. Swallowed, it would leave the caller with no word of where the book is.
    strategy.setFastStart([](const QString&) {
        throw SafeFileReplace::WriteInterruptedError(QStringLiteral("none.m4b"), QStringLiteral("/tmp/kept.m4b"));
    });
    try {
        strategy.finalizeOutput(context, {});
        FAIL();
    } catch (const SafeFileReplace::WriteInterruptedError& e) {
        EXPECT_EQ(e.recoveryPath(), QStringLiteral("/tmp/kept.m4b"));
    }
}

TEST(BaseStrategy, CancellationAndKnownDurations)
{
    encode_inputs_test::CountingContext context;
    auto token = std::make_shared<ManualCancellationToken>();
    context.cancelToken = token;
    // A token that is present but not cancelled must let the work go on.
    EXPECT_NO_THROW(BaseExportStrategy::throwIfCancelled(context));
    token->cancel();
    try {
        BaseExportStrategy::throwIfCancelled(context);
        FAIL();
    } catch (const ExportDomainError& e) {
        // Callers can tell a cancel from a failure by domain and code, so both are fixed here
        // along with the text.
        EXPECT_EQ(e.domain(), QStringLiteral("Export"));
        EXPECT_EQ(e.code(), -999);
        EXPECT_EQ(e.description(), QStringLiteral("Cancelled by user"));
    }
    const QUrl shared = QUrl::fromLocalFile("/b/shared.mp3");
    const QList<Track> tracks{makeTrack("/b/shared.mp3", 5), makeTrack("/b/shared.mp3", 6), makeTrack("/b/one.mp3", 7),
                              makeTrack("/b/zero.mp3", 0)};
    // Two tracks name this file with 5 and 6 s. They are pieces of it, and neither length can
    // stand for the file, so no duration is known.
    EXPECT_FALSE(BaseExportStrategy::knownTrackDuration(shared, tracks));
    EXPECT_EQ(BaseExportStrategy::knownTrackDuration(QUrl::fromLocalFile("/b/one.mp3"), tracks), 7.0);
    // A duration of 0 counts as unknown, not as an empty file.
    EXPECT_FALSE(BaseExportStrategy::knownTrackDuration(QUrl::fromLocalFile("/b/zero.mp3"), tracks));
    context.allTracks = tracks;
    // The tracks can't settle the length, so the file itself is asked. When that fails too, the
    // answer is 0 and not an exception.
    EXPECT_EQ(BaseExportStrategy::sourceDuration(shared, context), 0.0); // unreadable file
}
