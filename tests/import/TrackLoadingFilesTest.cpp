#include "export/tags/ChapterArtworkTrackWriter.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4ToolCommands.h"
#include "mp4/Mp4TrackSamples.h"
#include "mp4/MP4BoxIO.h"
#include "import/AudioMetadataService.h"
#include "import/FileImportService.h"
#include "import/SupportedMediaTypes.h"
#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/ChapterPictureReader.h"
#include "import/tags/LanguageCodeMapper.h"
#include "import/tags/TagItemReader.h"
#include "ImportTestPrinters.h"
#include "media/FakeTools.h"
#include "media/MediaAsset.h"
#include "media/MediaFixtures.h"
#include "media/Mp3GaplessInfo.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Loading real files made with ffmpeg's lavfi sources.
namespace {

const QString kChapterMetadata = QStringLiteral(
    ";FFMETADATA1\ntitle=Book Title\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Closing\n");

class LoadingFilesFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir();
        const QString d = dir->path();
        QFile meta(d + "/chapters.txt");
        ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
        meta.write(kChapterMetadata.toUtf8());
        meta.close();
        ASSERT_TRUE(TestMedia::makeTone(d + "/tagged.mp3", 1.0, 44100, 2,
                                        {"-c:a", "libmp3lame", "-b:a", "64k", "-id3v2_version", "3", "-metadata",
                                         "title=Tagged Title", "-metadata", "track=3/10", "-metadata",
                                         "comment=__CHAPTER_META__:12.5 from the file", "-metadata",
                                         "composer=Reader Name"}));
        // 128 kb/s: at 64 kb/s stereo the inspection's bit-rate rule calls AAC-LC "he-aac".
        ASSERT_TRUE(TestMedia::makeTone(d + "/01 Intro.m4a", 1.0, 44100, 2, {"-c:a", "aac", "-b:a", "128k"}));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=4", "-i", d + "/chapters.txt",
                                          "-map_metadata", "1", "-map_chapters", "1", "-c:a", "aac", "-b:a", "64k",
                                          d + "/book.m4b"}));
        ASSERT_TRUE(TestMedia::makeTone(d + "/plain.wav", 1.0));
        ASSERT_TRUE(TestMedia::makeTone(d + "/plain.flac", 1.0));
        ASSERT_TRUE(TestMedia::makeVideo(d + "/film.mp4", 1.0));
        QFile(d + "/empty.mp3").open(QIODevice::WriteOnly);
        QFile whole(d + "/01 Intro.m4a");
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(d + "/truncated.m4a");
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(600));  // the header only, no index, no audio
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static QUrl file(const QString& name) { return QUrl::fromLocalFile(dir->path() + "/" + name); }

    static QTemporaryDir* dir;
};

QTemporaryDir* LoadingFilesFixture::dir = nullptr;

} // namespace

TEST_F(LoadingFilesFixture, LoadsEveryKindAndRefusesBrokenFilesWithReasons)
{
    using Reason = TrackLoadOutcome::FailureReason;
    const QList<QUrl> urls = {file("tagged.mp3"), file("empty.mp3"), file("01 Intro.m4a"), file("book.m4b"),
                              file("plain.wav"),  file("plain.flac"), file("film.mp4"),   file("truncated.m4a")};
    const TrackLoadOutcome out = AudioMetadataService().loadBatch(urls, false);
    ASSERT_EQ(out.tracks.size(), 6);
    QStringList names;
    for (const Track& t : out.tracks) {
        names << t.url().fileName();
        EXPECT_GT(t.duration(), 0.5) << t.url().fileName().toStdString();
        EXPECT_FALSE(t.cachedCodec().has_value());
        EXPECT_FALSE(t.fromVideo());
    }
    EXPECT_EQ(names, (QStringList{"tagged.mp3", "01 Intro.m4a", "book.m4b", "plain.wav", "plain.flac", "film.mp4"}));

    const Track& mp3 = out.tracks[0];
    EXPECT_EQ(mp3.title(), "Tagged Title");
    EXPECT_EQ(mp3.trackNumber(), 3);
    EXPECT_EQ(mp3.narrator(), "Reader Name");
    ASSERT_TRUE(mp3.comment().has_value());
    EXPECT_FALSE(mp3.comment()->contains("__CHAPTER_META__")) << mp3.comment()->toStdString();
    EXPECT_FALSE(mp3.chapterMetaStart().has_value());  // a file's text never acts as the program's own note

    EXPECT_EQ(out.tracks[1].title(), "01 Intro");  // no title tag: the file name
    const Track& m4b = out.tracks[2];
    EXPECT_EQ(m4b.title(), "Book Title");
    ASSERT_EQ(m4b.chapters().size(), 2);
    EXPECT_EQ(m4b.chapters()[1].title(), "Closing");
    EXPECT_NEAR(m4b.chapters()[1].time(), 2.0, 0.05);
    EXPECT_NEAR(m4b.duration(), 4.0, 0.1);

    ASSERT_EQ(out.unreadableFiles.size(), 2);
    EXPECT_EQ(out.unreadableFiles[0].url, file("empty.mp3"));
    EXPECT_EQ(out.unreadableFiles[0].reason, Reason::zeroDuration);
    EXPECT_EQ(out.unreadableFiles[1].url, file("truncated.m4a"));
    EXPECT_EQ(out.unreadableFiles[1].reason, Reason::zeroDuration);
}

// A file without a language tag takes the language of its first audio track
// as the interface names it; "und" (undetermined) and no language leave it
// absent.
TEST(TrackLanguage, TheAudioTracksLanguageIsNamedUnlessUndetermined)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList tag;
        std::optional<QString> language;
    };
    const Case cases[] = {
        {"eng.m4a", {"-metadata:s:a:0", "language=eng"}, QStringLiteral("English")},
        {"und.m4a", {"-metadata:s:a:0", "language=und"}, std::nullopt},
        {"none.m4a", {}, std::nullopt},
    };
    Localization::shared().setLanguage("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(TestMedia::makeTone(path, 1.0, 44100, 1, QStringList{"-c:a", "aac", "-b:a", "64k"} + c.tag));
        const QList<Track> loaded = AudioMetadataService().loadTracks({QUrl::fromLocalFile(path)});
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded[0].language(), c.language);
    }
}

// The load reads a file once for its streams, chapters and decode check: the
// chapters it takes from that reading are those a reading of their own finds.
TEST_F(LoadingFilesFixture, ChaptersFromTheLoadsOwnReadingMatchAReadingOfTheirOwn)
{
    for (const QString name : {"book.m4b", "01 Intro.m4a", "film.mp4", "tagged.mp3"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = file(name).toLocalFile();
        const auto asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
        const QList<ChapterMarker> shared =
            BookMetadataExtractor::extractChapters(path, *asset, BookMetadataExtractor::loadItemSets(path));
        const QList<ChapterMarker> own = BookMetadataExtractor::extractChapters(path);
        EXPECT_EQ(shared.size(), name == "book.m4b" ? 2 : 0);
        ASSERT_EQ(shared.size(), own.size());
        for (qsizetype i = 0; i < own.size(); ++i) {
            EXPECT_EQ(shared[i].title(), own[i].title());
            EXPECT_EQ(shared[i].time(), own[i].time());
            EXPECT_EQ(shared[i].artworkData(), own[i].artworkData());
        }
    }
}

// The load reads an MP4-family file from its index and its decode of the
// first second, without the library's stream probe: what it keeps (length,
// tags, chapters, the audio stream's figures) is what a full reading finds.
TEST_F(LoadingFilesFixture, TheLoadsReadingGivesTheFactsOfAFullReading)
{
    const QString twoTracks = dir->path() + "/two tracks.m4b";
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-f", "lavfi", "-i",
                                      "sine=frequency=500:duration=2", "-map", "0", "-map", "1", "-c:a", "aac",
                                      "-ac", "2", "-metadata:s:a:0", "language=ger", "-metadata:s:a:1",
                                      "language=fra", twoTracks}));
    for (const QString name : {"book.m4b", "01 Intro.m4a", "film.mp4", "tagged.mp3", "two tracks.m4b"}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir->path() + "/" + name;
        const auto full = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
        const auto load = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10), nullptr, 1.0);
        EXPECT_EQ(load->decodeErrors(), std::optional<int>(0));
        EXPECT_EQ(load->containerNames(), full->containerNames());
        EXPECT_EQ(load->duration(), full->duration());
        EXPECT_EQ(load->containerDurationMicroseconds(), full->containerDurationMicroseconds());
        ASSERT_EQ(load->chapters().size(), full->chapters().size());
        for (qsizetype i = 0; i < full->chapters().size(); ++i) {
            EXPECT_EQ(load->chapters()[i].title, full->chapters()[i].title);
            EXPECT_EQ(load->chapters()[i].start, full->chapters()[i].start);
            EXPECT_EQ(load->chapters()[i].end, full->chapters()[i].end);
        }
        ASSERT_EQ(load->metadata().size(), full->metadata().size());
        for (qsizetype i = 0; i < full->metadata().size(); ++i) {
            EXPECT_EQ(load->metadata()[i].key, full->metadata()[i].key);
            EXPECT_EQ(load->metadata()[i].stringValue, full->metadata()[i].stringValue);
            EXPECT_EQ(load->metadata()[i].dataValue, full->metadata()[i].dataValue);
        }
        const QList<MediaAsset::Track> fullAudio = full->tracks(MediaAsset::TrackKind::audio);
        const QList<MediaAsset::Track> loadAudio = load->tracks(MediaAsset::TrackKind::audio);
        ASSERT_EQ(loadAudio.size(), fullAudio.size());
        ASSERT_FALSE(fullAudio.isEmpty());
        for (qsizetype i = 0; i < fullAudio.size(); ++i) {
            EXPECT_EQ(loadAudio[i].codecName, fullAudio[i].codecName);
            EXPECT_EQ(loadAudio[i].extradata, fullAudio[i].extradata);
            EXPECT_EQ(loadAudio[i].sampleRate, fullAudio[i].sampleRate);
            EXPECT_EQ(loadAudio[i].channels, fullAudio[i].channels);
            EXPECT_EQ(loadAudio[i].language, fullAudio[i].language);
            EXPECT_EQ(loadAudio[i].duration, fullAudio[i].duration);
        }
        // The decoded stream's decoder figures are the decoder's own.
        EXPECT_EQ(loadAudio[0].profile, fullAudio[0].profile);
        EXPECT_EQ(loadAudio[0].profileName, fullAudio[0].profileName);
        EXPECT_EQ(loadAudio[0].channelLayout, fullAudio[0].channelLayout);
        EXPECT_EQ(loadAudio[0].bitRate, fullAudio[0].bitRate);
    }
    const TrackLoadOutcome out = AudioMetadataService().loadBatch({QUrl::fromLocalFile(twoTracks)}, false);
    ASSERT_EQ(out.tracks.size(), 1);
    EXPECT_NEAR(out.tracks[0].duration(), 3.0, 0.05);
    EXPECT_EQ(out.tracks[0].language(), LanguageCodeMapper::localizedName("ger"));
}

// Audio that does not decode is refused from the load's one reading of the
// file, as a broken stream, without asking the ffmpeg program; the index
// alone (streams, duration) would have let it in.
TEST_F(LoadingFilesFixture, GarbageAudioBehindAGoodIndexIsABrokenStream)
{
    using Reason = TrackLoadOutcome::FailureReason;
    QTemporaryDir d;
    const QString damagedM4a = d.filePath("damaged.m4a"), damagedM4b = d.filePath("damaged.m4b");
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(damagedM4a, 2));
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(damagedM4b, 3));
    const auto indexOnly = MediaAsset::open(damagedM4a, MediaAsset::Clock::now() + std::chrono::seconds(10));
    EXPECT_NEAR(indexOnly->duration(), 2.0, 0.1);
    EXPECT_FALSE(indexOnly->decodeErrors().has_value());
    const auto decoded = MediaAsset::open(damagedM4a, MediaAsset::Clock::now() + std::chrono::seconds(10), nullptr, 1.0);
    ASSERT_TRUE(decoded->decodeErrors().has_value());
    EXPECT_GE(*decoded->decodeErrors(), 3);

    FakeTools tools;
    const QString marker = tools.folder() + "/ran";
    tools.add("ffmpeg", "touch '" + marker + "'; exit 0");
    tools.add("ffprobe", "touch '" + marker + "'; exit 0");
    const TrackLoadOutcome out = AudioMetadataService().loadBatch(
        {QUrl::fromLocalFile(damagedM4a), file("01 Intro.m4a"), QUrl::fromLocalFile(damagedM4b)}, false);
    ASSERT_EQ(out.tracks.size(), 1);
    EXPECT_EQ(out.tracks[0].url(), file("01 Intro.m4a"));
    ASSERT_EQ(out.unreadableFiles.size(), 2);
    for (const auto& unreadable : out.unreadableFiles)
        EXPECT_EQ(unreadable.reason, Reason::brokenAudioStream) << unreadable.url.fileName().toStdString();
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(LoadingFilesFixture, FormatRefreshFillsFactsOncePerFile)
{
    const QList<Track> loaded = AudioMetadataService().loadTracks({file("01 Intro.m4a"), file("plain.flac"), file("plain.wav")});
    ASSERT_EQ(loaded.size(), 3);
    TrackFields gone = loaded[2].fields();
    gone.url = file("deleted.wav");
    gone.cachedCodec = QStringLiteral("old");
    const QList<Track> input = {loaded[0], loaded[1], loaded[0].duplicated("again", 1.0), Track(gone)};

    QList<std::pair<int, int>> progress;
    AudioMetadataService::Options options;
    options.activeProcessorCount = 4;  // six inspections at once: one chunk here
    const QList<Track> out = AudioMetadataService(options).refreshCachedFormats(
        input, [&](const QList<Track>& so_far, int done, int total) {
            EXPECT_EQ(so_far.size(), input.size());
            progress.append({done, total});
        });
    ASSERT_EQ(out.size(), 4);
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{3, 3}}));
    EXPECT_EQ(out[0].cachedCodec(), "aac-lc");
    EXPECT_EQ(out[0].cachedSampleRate(), 44100);
    EXPECT_EQ(out[0].cachedChannels(), 2);
    EXPECT_TRUE(out[0].cachedFileSize().has_value());
    EXPECT_TRUE(out[0].cachedFileModificationDate().has_value());
    EXPECT_EQ(out[0].id(), input[0].id());
    EXPECT_EQ(out[1].cachedCodec(), "flac");
    EXPECT_EQ(out[2].cachedCodec(), "aac-lc");
    EXPECT_EQ(out[3].cachedCodec(), "old");  // its file is gone: unchanged

    EXPECT_TRUE(AudioMetadataService().refreshCachedFormats({}, [&](const QList<Track>&, int, int) {
        ADD_FAILURE() << "no callback for an empty list";
    }).isEmpty());
}

// Eight files are read in two portions (six at once at the least): after
// the first, every track of its files has its facts, a file's second track
// far down the list as well, and the second portion's files none yet; a
// refresh cancelled after the first portion reads no more and returns
// those facts with the rest unchanged.
TEST_F(LoadingFilesFixture, FormatRefreshInSeveralPortions)
{
    QTemporaryDir folder;
    QList<Track> input;
    for (int i = 1; i <= 8; ++i) {
        const QString path = folder.filePath(QStringLiteral("part%1.wav").arg(i));
        ASSERT_TRUE(TestMedia::makeTone(path, 0.1));
        TrackFields fields;
        fields.id = QUuid::createUuid();
        fields.url = QUrl::fromLocalFile(path);
        fields.duration = 0.1;
        fields.cachedCodec = QStringLiteral("old");
        input << Track(fields);
    }
    input << input[0].duplicated("again", 0.1); // the first portion's file, last in the list
    const auto codecs = [](const QList<Track>& tracks) {
        QStringList out;
        for (const Track& t : tracks)
            out << t.cachedCodec().value_or(QString());
        return out;
    };
    QStringList firstPortion;
    for (int i = 0; i < 9; ++i)
        firstPortion << (i == 6 || i == 7 ? QStringLiteral("old") : QStringLiteral("pcm"));

    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled after the first portion" : "read through");
        ManualCancellationToken token;
        QList<std::pair<int, int>> progress;
        QList<QStringList> seen;
        AudioMetadataService::Options options;
        options.activeProcessorCount = 1; // six at once
        const QList<Track> out = AudioMetadataService(options).refreshCachedFormats(
            input,
            [&](const QList<Track>& soFar, int done, int total) {
                progress.append({done, total});
                seen << codecs(soFar);
                if (cancelled)
                    token.cancel();
            },
            &token);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), firstPortion);
        if (cancelled) {
            EXPECT_EQ(progress, (QList<std::pair<int, int>> {{6, 8}}));
            EXPECT_EQ(codecs(out), firstPortion);
        } else {
            EXPECT_EQ(progress, (QList<std::pair<int, int>> {{6, 8}, {8, 8}}));
            EXPECT_EQ(codecs(out), QStringList(9, QStringLiteral("pcm")));
            EXPECT_EQ(seen.last(), codecs(out));
        }
        ASSERT_EQ(out.size(), input.size());
        for (qsizetype i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i].id(), input[i].id());
    }
}

TEST(FormatRefreshRules, LowComplexityStreamsStayLowComplexityAtEveryBitRate)
{
    // The stream's own configuration says LC (at a low rate, that it has no
    // SBR): no bit-rate or sample-rate rule may call it HE-AAC or double its rate.
    QTemporaryDir dir;
    struct Case {
        const char* kbps;
        int channels;
        int rate = 44100;
    };
    for (const Case& c : {Case{"32k", 2}, Case{"64k", 2}, Case{"128k", 2}, Case{"32k", 1}, Case{"64k", 1},
                          Case{"24k", 1, 22050}, Case{"32k", 2, 22050}, Case{"16k", 1, 16000}, Case{"24k", 1, 24000}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2 ch %3 Hz").arg(c.kbps).arg(c.channels).arg(c.rate).toStdString());
        const QString path = dir.filePath(QStringLiteral("lc-%1-%2-%3.m4a").arg(c.kbps).arg(c.channels).arg(c.rate));
        ASSERT_TRUE(TestMedia::makeTone(path, 2, c.rate, c.channels, {"-c:a", "aac", "-b:a", c.kbps}));
        const std::optional<AudioSourceFormat> format = AudioMetadataService().inspectFormat(QUrl::fromLocalFile(path));
        ASSERT_TRUE(format);
        EXPECT_EQ(format->codec, "aac-lc");
        EXPECT_EQ(format->sampleRate, c.rate);
        EXPECT_TRUE(format->profileDeclared);
    }
}

// Audio in a Matroska file (".mka", Opus inside) is taken like any other
// audio file: by the walk, by the load, as long as it decodes.
TEST(FormatRefreshRules, MatroskaAudioIsImportedLikeTheOthers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Kapitel 1.mka");
    ASSERT_TRUE(TestMedia::makeTone(path, 2, 48000, 2, {"-c:a", "libopus", "-b:a", "64k"}));
    const QUrl url = QUrl::fromLocalFile(path);
    EXPECT_TRUE(SupportedAudioTypes::isImportable(url));
    EXPECT_EQ(FileImportService().collectAudioFiles({QUrl::fromLocalFile(dir.path())}), QList<QUrl>{url});
    const TrackLoadOutcome out = AudioMetadataService().loadBatch({url}, false);
    ASSERT_EQ(out.tracks.size(), 1);
    EXPECT_TRUE(out.unreadableFiles.isEmpty());
    EXPECT_NEAR(out.tracks.first().duration(), 2.0, 0.001);
    const std::optional<AudioSourceFormat> format = AudioMetadataService().inspectFormat(url);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codec, "opus");
    EXPECT_EQ(format->sampleRate, 48000);

    // Speech encoded from 16 kHz: the file lists its codec delay at that
    // rate, a third of the pre-skip the decoder drops; it is shown at what
    // plays, to the millisecond its times are kept in.
    const QString speech = dir.filePath("Kapitel 2.webm");
    ASSERT_TRUE(TestMedia::makeTone(speech, 2, 16000, 1, {"-c:a", "libopus", "-b:a", "24k"}));
    const TrackLoadOutcome spoken = AudioMetadataService().loadBatch({QUrl::fromLocalFile(speech)}, false);
    ASSERT_EQ(spoken.tracks.size(), 1);
    EXPECT_NEAR(spoken.tracks.first().duration(), 2.0, 0.002);
}

TEST(FormatRefreshRules, PlainAacInMp4RefinedWithFfmpeg)
{
    struct Case {
        std::int64_t sampleRate;
        std::optional<std::int64_t> ffBitrate;
        const char* ffCodec;
        const char* expected;
    };
    const Case cases[] = {
        {44100, 64000, "aac-lc", "he-aac"},     // 32000 per channel
        {44100, 128000, "aac-lc", "aac-lc"},
        {44100, 256000, "he-aacv2", "he-aacv2"},
        {22050, 64000, "aac-lc", "aac-lc"},
        {44100, std::nullopt, "aac-lc", "aac-lc"},  // no bit rate anywhere
    };
    for (const Case& c : cases) {
        AudioSourceFormat av;
        av.codec = "aac-lc";
        av.codecLongName = "AAC";
        av.sampleRate = c.sampleRate;
        av.channels = 2;
        av.duration = 12;
        AudioSourceFormat ff = av;
        ff.codec = QString::fromLatin1(c.ffCodec);
        ff.codecLongName = "from ffmpeg";
        ff.bitrate = c.ffBitrate;
        ff.sampleRate = 1;
        const AudioSourceFormat out = AudioMetadataService::combineFormats(av, ff);
        EXPECT_EQ(out.codec, QString::fromLatin1(c.expected)) << c.expected << " at " << c.sampleRate;
        EXPECT_EQ(out.sampleRate, c.sampleRate);
        EXPECT_EQ(out.bitrate, c.ffBitrate);
    }
}

TEST(ChapterPictures, PicturesOfTheChapterImageTrackReachTheMarks)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QFile meta(d + "/chapters.txt");
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(kChapterMetadata.toUtf8());
    meta.close();
    // Audio, a two-frame picture track (one frame every two seconds) and chapters.
    const QString path = d + "/pictures.m4b";
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=4", "-f", "lavfi", "-i",
                                      "testsrc=size=64x64:rate=0.5:duration=4", "-i", d + "/chapters.txt", "-map", "0:a",
                                      "-map", "1:v", "-map_metadata", "2", "-map_chapters", "2", "-c:a", "aac", "-c:v",
                                      "mjpeg", "-pix_fmt", "yuvj420p", "-f", "mp4", path}));
    // Reference the picture track from the chapter reference, as chaptered books do.
    {
        Mp4MovieFile movie = Mp4MovieFile::open(path);
        quint32 videoId = 0;
        for (const Mp4Box& trak : movie.moov().children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide")
                videoId = Mp4TrackSamples::trackId(trak);
        ASSERT_NE(videoId, 0u);
        bool linked = false;
        for (Mp4Box& trak : movie.moov().children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun") {
                Mp4Box& tref = trak.ensureChild("tref");
                Mp4Box* chap = tref.child("chap");
                if (!chap) {
                    tref.children.push_back(Mp4Box::leaf("chap", {}));
                    chap = &tref.children.back();
                }
                MP4BoxIO::appendUInt32(chap->payload, videoId);
                linked = true;
            }
        ASSERT_TRUE(linked);
        movie.commit();
    }
    const QList<ChapterPictureReader::Picture> pictures = ChapterPictureReader::read(path);
    ASSERT_EQ(pictures.size(), 2);
    EXPECT_NEAR(pictures[1].start, 2.0, 0.01);

    const TrackLoadOutcome out = AudioMetadataService().loadBatch({QUrl::fromLocalFile(path)}, false);
    ASSERT_EQ(out.tracks.size(), 1);
    const QList<ChapterMarker> marks = out.tracks[0].chapters();
    ASSERT_EQ(marks.size(), 2);
    ASSERT_TRUE(marks[0].artworkData().has_value());
    ASSERT_TRUE(marks[1].artworkData().has_value());
    EXPECT_NE(*marks[0].artworkData(), *marks[1].artworkData());
    EXPECT_FALSE(QImage::fromData(*marks[1].artworkData()).isNull());

    // Files without such a track, and files that are not movies, give no pictures.
    EXPECT_TRUE(ChapterPictureReader::read(d + "/chapters.txt").isEmpty());
    QFile::copy(d + "/chapters.txt", d + "/fake.m4b");
    EXPECT_TRUE(ChapterPictureReader::read(d + "/fake.m4b").isEmpty());
}

// A chapter whose picture is the file's own cover gets none: the cover as the
// file stores it, or as the chapter picture normaliser makes it. Built as a
// real book: audio and chapters by ffmpeg, the cover by mp4art, the chapter
// image track by the export's writer.
TEST(ChapterPictures, APictureThatIsTheFilesCoverGivesItsChapterNone)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QFile meta(d + "/chapters.txt");
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
    meta.close();
    const QString path = d + "/book.m4b";
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-i", d + "/chapters.txt",
                                      "-map", "0:a", "-map_chapters", "1", "-c:a", "aac", "-f", "mp4", path}));

    // A cover larger than a chapter picture may be: its normalised form differs from it.
    const QByteArray cover = TestMedia::makeJpeg(1200, 800);
    QFile coverFile(d + "/cover.jpg");
    ASSERT_TRUE(coverFile.open(QIODevice::WriteOnly));
    coverFile.write(cover);
    coverFile.close();
    QString toolOut, toolErr;
    QTextStream out(&toolOut), err(&toolErr);
    ASSERT_EQ(Mp4ToolCommands::runArt({"--add", coverFile.fileName(), path}, out, err), 0) << toolErr.toStdString();
    const auto normalizedCover = ChapterArtworkNormalizer::normalize(cover);
    ASSERT_TRUE(normalizedCover);
    ASSERT_NE(normalizedCover->jpegData, cover);
    const QByteArray other = TestMedia::makeJpeg(64, 48);

    struct Case {
        const char* picture;
        QByteArray bytes;
        bool kept;
    };
    const QList<Case> cases = {
        {"the cover as the normaliser makes it", normalizedCover->jpegData, false},
        {"the cover as the file stores it", cover, false},
        {"a picture of its own", other, true},
    };
    QList<ChapterArtworkTrackWriter::SampleRun> runs;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const QImage image = QImage::fromData(cases[i].bytes);
        runs.append({double(i), {cases[i].bytes, image.width(), image.height()}});
    }
    ChapterArtworkTrackWriter::insertImageTrack(runs, path);
    ASSERT_EQ(ChapterPictureReader::read(path).size(), cases.size());

    const TrackLoadOutcome loaded = AudioMetadataService().loadBatch({QUrl::fromLocalFile(path)}, false);
    ASSERT_EQ(loaded.tracks.size(), 1);
    const QList<ChapterMarker> marks = loaded.tracks[0].chapters();
    ASSERT_EQ(marks.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].picture);
        EXPECT_EQ(marks[i].artworkData().has_value(), cases[i].kept);
        if (cases[i].kept && marks[i].artworkData()) {
            EXPECT_EQ(*marks[i].artworkData(), ChapterArtworkNormalizer::normalize(other)->jpegData);
        }
    }
}

TEST(ChapterPictures, AttachByPositionOrByTime)
{
    const QByteArray jpeg = TestMedia::makeJpeg(32, 32);
    const QList<ChapterMarker> marks = {ChapterMarker(QUuid::createUuid(), "a", 0),
                                        ChapterMarker(QUuid::createUuid(), "b", 5),
                                        ChapterMarker(QUuid::createUuid(), "c", 9, QByteArray("own"))};
    // Fewer pictures than marks: the last picture that starts no later than the mark.
    const QList<ChapterMarker> byTime = ChapterPictureReader::attach(marks, {{4.0, jpeg}});
    EXPECT_FALSE(byTime[0].artworkData().has_value());
    EXPECT_TRUE(byTime[1].artworkData().has_value());
    EXPECT_EQ(byTime[2].artworkData(), QByteArray("own"));  // a mark's own picture stays
    // Unreadable picture bytes attach nothing.
    const QList<ChapterMarker> broken = ChapterPictureReader::attach(marks, {{0, "x"}, {5, "y"}, {9, "z"}});
    EXPECT_FALSE(broken[0].artworkData().has_value());
}

// Matroska and WebM audio carries its tags as Matroska tags: they are read as
// any other container's (title, artist, album, track number, date, and an
// attached cover where the container may hold one).
TEST(FormatRefreshRules, MatroskaAndWebMTagsAreRead)
{
    QTemporaryDir dir;
    const QString cover = dir.filePath("cover.jpg");
    {
        QFile file(cover);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(TestMedia::makeJpeg(64, 48));
    }
    struct Case {
        const char* name;
        QStringList codec;
        bool withCover;
        bool wholeLastBlock; // Vorbis: its decoder gives its last block whole
    };
    const Case cases[] = {
        {"02 - Part 2.mka", {"-c:a", "libopus", "-b:a", "64k"}, true, false},
        {"02 - Part 2.webm", {"-c:a", "libopus", "-b:a", "64k"}, false, false},
        {"02 - Part 2.weba", {"-c:a", "libvorbis", "-q:a", "3", "-f", "webm"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QStringList extra = c.codec;
        extra += {"-metadata", "title=The Second Part", "-metadata", "artist=Ann Walker", "-metadata",
                  "album=Harbor Tales", "-metadata", "track=2/9", "-metadata", "date=2019"};
        if (c.withCover)
            extra += {"-attach", cover, "-metadata:s:t", "mimetype=image/jpeg", "-metadata:s:t", "filename=cover.jpg"};
        ASSERT_TRUE(TestMedia::makeTone(path, 1.5, 48000, 2, extra));
        const QUrl url = QUrl::fromLocalFile(path);
        EXPECT_TRUE(SupportedAudioTypes::isImportable(url));
        const TrackLoadOutcome out = AudioMetadataService().loadBatch({url}, false);
        ASSERT_EQ(out.tracks.size(), 1);
        const Track& track = out.tracks.first();
        EXPECT_EQ(track.title(), QStringLiteral("The Second Part"));
        EXPECT_EQ(track.trackNumber(), 2);
        EXPECT_EQ(track.artist(), QStringLiteral("Ann Walker"));
        EXPECT_EQ(track.album(), QStringLiteral("Harbor Tales"));
        EXPECT_EQ(track.year(), QStringLiteral("2019"));
        if (c.wholeLastBlock) {
            EXPECT_GE(track.duration(), 1.5);
            EXPECT_LE(track.duration(), 1.5 + 1024.0 / 48000);
        } else {
            EXPECT_NEAR(track.duration(), 1.5, 0.005); // timed in milliseconds
        }

        const std::optional<QByteArray> artwork = BookMetadataExtractor::loadFirstArtworkData(path);
        EXPECT_EQ(artwork.has_value(), c.withCover);
        if (artwork && c.withCover) {
            EXPECT_EQ(QImage::fromData(*artwork).size(), QSize(64, 48));
        }
    }
}

// A WebM file of audio alone is audio, whatever its name ends with; one with
// a picture track is a video; a start that ends before the track list does
// not make a file audio.
TEST(FormatRefreshRules, WebMOfAudioAloneIsAudio)
{
    QTemporaryDir dir;
    const QString audio = dir.filePath("01 talk.webm");
    const QString weba = dir.filePath("02 talk.weba");
    const QString video = dir.filePath("03 talk.webm");
    ASSERT_TRUE(TestMedia::makeTone(audio, 1, 48000, 2, {"-c:a", "libopus", "-b:a", "48k"}));
    ASSERT_TRUE(TestMedia::makeTone(weba, 1, 48000, 2, {"-c:a", "libopus", "-b:a", "48k", "-f", "webm"}));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                                      "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libvpx",
                                      "-b:v", "100k", "-c:a", "libopus", "-b:a", "48k", video}));
    EXPECT_TRUE(SupportedAudioTypes::isImportable(QUrl::fromLocalFile(audio)));
    EXPECT_TRUE(SupportedAudioTypes::isImportable(QUrl::fromLocalFile(weba)));
    EXPECT_FALSE(SupportedAudioTypes::isSupported(QUrl::fromLocalFile(video)));
    EXPECT_TRUE(SupportedVideoTypes::isSupported(QUrl::fromLocalFile(video)));
    const QList<QUrl> collected = FileImportService().collectAudioFiles({QUrl::fromLocalFile(dir.path())});
    EXPECT_TRUE(collected.contains(QUrl::fromLocalFile(audio)));
    EXPECT_TRUE(collected.contains(QUrl::fromLocalFile(weba)));

    QFile file(audio);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const MatroskaContent::Tracks whole = MatroskaContent::tracksIn(bytes);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.audio, 1);
    EXPECT_EQ(whole.video, 0);
    const qsizetype tracksAt = bytes.indexOf(QByteArray("\x16\x54\xAE\x6B", 4));
    ASSERT_GT(tracksAt, 0);
    for (const qsizetype cut : {qsizetype(0), qsizetype(3), qsizetype(20), tracksAt + 8})
        EXPECT_FALSE(MatroskaContent::holdsOnlyAudio(bytes.left(cut))) << cut;
}

// An MP3 cut short after it was written (a download that stopped) keeps a
// gapless header that counts all the frames it had: it is counted by the
// frames it holds, as the decoder gives them, and the import log says so.
TEST(FormatRefreshRules, AVbrMp3CutShortIsCountedByTheFramesItHolds)
{
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.mp3");
    ASSERT_TRUE(TestMedia::makeTone(whole, 6, 44100, 2, {"-c:a", "libmp3lame", "-q:a", "4"}));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString path = dir.filePath("Cut Short.mp3");
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() * 8 / 10));
    }
    const auto info = Mp3GaplessInfo::read(path);
    ASSERT_TRUE(info);
    EXPECT_GT(info->statedFrames, info->frames);
    // What ffmpeg decodes of it, sample by sample.
    QString errors;
    const QString raw = dir.filePath("decoded.raw");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-v", "error", "-i", path, "-f", "s16le", "-ac", "1", raw}, &errors));
    const double decoded = double(QFileInfo(raw).size() / 2) / 44100;
    EXPECT_NEAR(info->seconds(), decoded, 0.5 / 44100);
    EXPECT_NEAR(decoded, 6 * 0.8, 0.1);

    ExportDiagnosticLogger::setLogFolder(dir.path());
    ExportDiagnosticLogger::shared().startSilentSession();
    const TrackLoadOutcome out = AudioMetadataService().loadBatch({QUrl::fromLocalFile(path)}, false);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();
    ExportDiagnosticLogger::setLogFolder({});
    ASSERT_EQ(out.tracks.size(), 1);
    EXPECT_NEAR(out.tracks.first().duration(), decoded, 0.5 / 44100);
    EXPECT_TRUE(log.contains(QStringLiteral("Cut Short.mp3 holds %1 frames, its header counts %2")
                                 .arg(info->frames)
                                 .arg(info->statedFrames)))
        << log.toStdString();
    // The whole file keeps the header's count.
    const auto wholeInfo = Mp3GaplessInfo::read(whole);
    ASSERT_TRUE(wholeInfo);
    EXPECT_EQ(wholeInfo->statedFrames, 0);
}
