/*
 * Checks the FFmpeg command lines, list files and chapter plans that the audio encoder builds, by
 * comparing them with written-out expectations; no test here starts an encode. Small builders make
 * the inputs (source format, export settings, chapter, encoder with a fixed worker count), the
 * encoder function under test turns them into a QStringList, and the test compares that with the
 * expected list. List equality covers order as well as content, so moving an argument breaks a
 * test even where FFmpeg would accept both orders. The planning tests go further: they write
 * concat list files into a temporary folder and read one back. The last test covers path rules,
 * stderr classification and progress clamping.
 */
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/FFmpegMetadataBuilder.h"
#include "import/tags/MetadataSortKeys.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

namespace encoder_args_test {

// Turns a readable command line into an argument list. Runs of spaces collapse and an empty text
// gives an empty list, which is how a row can expect no arguments at all. An argument that itself
// holds a space would be split here, so expectations with such values have to be spliced in as a
// separate QStringList.
QStringList words(const char* text) { return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }
QStringList words(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Builds a source description with a fixed duration of 10 seconds. The bit rate is in bits per
// second (64000), whereas settings() below takes kbit/s (128); mixing the two up would shift an
// expectation by a factor of 1000. A nullopt bit rate stands for a source whose rate is not known.
AudioSourceFormat format(const char* codec, std::optional<std::int64_t> bitrate, int sampleRate = 44100,
                         int channels = 2)
{
    AudioSourceFormat f;
    f.codec = QString::fromUtf8(codec);
    f.bitrate = bitrate;
    f.sampleRate = sampleRate;
    f.channels = channels;
    f.duration = 10;
    return f;
}

// A nullopt bit rate means that none was requested, which leaves the choice to the encoder. The
// defaulted sample rate and codec keep rows short, so a row that names them is one that tests
// them.
ExportSettings settings(ChannelSetting channels, std::optional<std::int64_t> kbps,
                        SampleRateOption rate = SampleRateOption::automatic, AudioCodec codec = AudioCodec::aacLC)
{
    ExportSettings s;
    s.channels = channels;
    s.cbrBitrateKbps = kbps;
    s.sampleRate = rate;
    s.codec = codec;
    return s;
}

// Replaces the worker count with a fixed cap, so that the planning results don't depend on the
// machine's cores. For example, a cap of 3 gives 3 for nine jobs and 2 for two jobs. The first two
// constructor arguments are null, so tests that use this encoder must stay on paths that do
// without them.
std::shared_ptr<FFmpegAudioEncoder> encoderWithWorkers(int workers)
{
    return std::make_shared<FFmpegAudioEncoder>(nullptr, nullptr, [workers](int jobs) { return std::min(workers, jobs); });
}

// Builds a chapter that plays each file from 0 to its full length. The file, range and flag lists
// run in parallel by index: entry i of each describes /src/i.mp3. A test that changes one list
// must keep the three the same length.
ChapterInput wholeFiles(const QList<double>& durations)
{
    ChapterInput c;
    c.title = QStringLiteral("Long");
    QList<MediaTimeRange> ranges;
    QList<bool> flags;
    for (int i = 0; i < durations.size(); ++i) {
        c.files.append(QUrl::fromLocalFile(QStringLiteral("/src/%1.mp3").arg(i)));
        ranges.append(MediaTimeRange::fromSeconds(0, durations[i]));
        flags.append(true);
    }
    c.segmentRanges = ranges;
    c.segmentFullTrack = flags;
    return c;
}

} // namespace encoder_args_test

using encoder_args_test::format;
using encoder_args_test::settings;
using encoder_args_test::words;

// Runs the functions that pick codec, bit rate, channel and sample rate arguments over one table.
// They share rules but not argument order: segmentCodecArguments puts the codec first and the
// channels after it, while transcodeArguments puts channels and rate before the codec.
TEST(SegmentCodecArguments, GoldenTable)
{
    using E = FFmpegAudioEncoder;
    using S = FFmpegEncodingStrategy;
    // The result is computed while the table is being built, not in the loop, so rows can call
    // different functions with different signatures and still share one comparison.
    struct Case {
        const char* name;
        QStringList actual;
        const char* expected;
    };
    const auto stereoAuto = settings(ChannelSetting::stereo, std::nullopt);
    // Some rows hide arithmetic. With no rate requested, a 64000 bit/s source holds the result to
    // 64k. A request of 88 lies 8 away from both 80 and 96, and the lower one is expected. Stereo
    // at 100000 bit/s folded to mono halves to 50 kbit/s, and 56k is expected, not something below
    // 50. A 64000 source that is already mono stays at 64k. Rates above 48000 are halved: 96000 to
    // 48000, 88200 to 44100. In FFmpeg, -rematrix_maxval 1 scales a downmix so that it can't clip,
    // while 1000 leaves the mix gains unscaled.
    const Case cases[] = {
        {"capped AAC copies (segment)", E::segmentCodecArguments(format("aac", 64000), settings(ChannelSetting::stereo, 128), S::qualityCapped), "-c:a copy"},
        {"capped AAC copies (capped block)", E::qualityCappedArguments(format("aac", 64000), settings(ChannelSetting::stereo, 128)), "-c:a copy"},
        {"copy strategy", E::segmentCodecArguments(format("mp3", 64000), stereoAuto, S::copy), "-c:a copy"},
        {"64k mp3, bit-rate block", E::aacLCBitrateArguments(format("mp3", 64000), stereoAuto), "-c:a aac -b:a 64k"},
        {"64k mp3, segment", E::segmentCodecArguments(format("mp3", 64000), settings(ChannelSetting::stereo, std::nullopt), S::transcode), "-c:a aac -b:a 64k -ac 2 -rematrix_maxval 1000"},
        {"xhe source is never a cap", E::aacLCBitrateArguments(format("xhe-aac", 24000), settings(ChannelSetting::stereo, 128)), "-c:a aac -b:a 128k"},
        {"unknown bit rate counts 128, halved for mono", E::aacLCBitrateArguments(format("mp3", std::nullopt), settings(ChannelSetting::mono, 128)), "-c:a aac -b:a 64k"},
        {"96 kHz source gets 48000", E::transcodeArguments(format("mp3", 320000, 96000), stereoAuto), "-ac 2 -rematrix_maxval 1000 -ar 48000 -c:a aac -b:a 128k"},
        {"88.2 kHz source gets 44100", E::sampleRateArguments(format("mp3", 320000, 88200), stereoAuto), "-ar 44100"},
        {"44.1 kHz source gets nothing", E::sampleRateArguments(format("mp3", 320000, 44100), stereoAuto), ""},
        {"capped non-AAC: bit rate, channels, rate", E::qualityCappedArguments(format("mp3", 100000, 96000), settings(ChannelSetting::mono, 200, SampleRateOption::hz22050)), "-c:a aac -b:a 56k -ac 1 -rematrix_maxval 1 -ar 22050"},
        {"segment snaps to nearest", E::segmentCodecArguments(format("mp3", 320000), settings(ChannelSetting::stereo, 88), S::transcode), "-c:a aac -b:a 80k -ac 2 -rematrix_maxval 1000"},
        {"HE-AAC request is built as AAC-LC", E::segmentCodecArguments(format("mp3", 320000), settings(ChannelSetting::automatic, std::nullopt, SampleRateOption::hz44100, AudioCodec::heAAC), S::transcode), "-c:a aac -b:a 128k -ar 44100"},
        {"HE-AAC mono from 64k source", E::aacLCBitrateArguments(format("aac", 64000, 44100, 1), settings(ChannelSetting::mono, std::nullopt, SampleRateOption::automatic, AudioCodec::heAAC)), "-c:a aac -b:a 64k"},
    };
    // The row name is printed on failure because the two lists alone don't tell which rule broke.
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, words(c.expected)) << c.name;
}

// Covers the arguments for chapters written as separate files, as AAC or MP3. The two formats
// differ in order: the MP3 line puts its ID3 options straight after the bit rate and the sample
// rate before the channels.
TEST(PerChapterCodecArguments, GoldenTable)
{
    // sourceRate is the only source property that varies; the loop fixes the codec and bit rate at
    // MP3 and 128000.
    struct Case {
        bool mp3;
        ExportSettings settings;
        int sourceRate;
        const char* expected;
    };
    // AAC requests that are too low for the layout are raised: 24 for mono becomes 32k, and 48
    // with automatic channels becomes 64k. MP3 keeps a requested 64 as it is. With an automatic
    // rate, 96000 and 88200 are halved to 48000 and 44100, while 22050 passes without any -ar. An
    // explicit 32000 is written even though the source runs at 22050.
    const Case cases[] = {
        // No rate set: the normalised one (96 kbit/s for mono AAC-LC), as everywhere.
        {false, settings(ChannelSetting::mono, std::nullopt), 44100, "-c:a aac -b:a 96k -ac 1 -rematrix_maxval 1"},
        {false, settings(ChannelSetting::mono, 24), 44100, "-c:a aac -b:a 32k -ac 1 -rematrix_maxval 1"},
        {false, settings(ChannelSetting::automatic, 48, SampleRateOption::automatic, AudioCodec::heAAC), 44100, "-c:a aac -b:a 64k"},
        {true, settings(ChannelSetting::automatic, std::nullopt), 96000, "-c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 1 -ar 48000"},
        {true, settings(ChannelSetting::stereo, 64), 88200, "-c:a libmp3lame -b:a 64k -id3v2_version 3 -write_id3v1 1 -ar 44100 -ac 2 -rematrix_maxval 1000"},
        {true, settings(ChannelSetting::automatic, std::nullopt), 22050, "-c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 1"},
        {true, settings(ChannelSetting::automatic, 96, SampleRateOption::hz32000), 22050, "-c:a libmp3lame -b:a 96k -id3v2_version 3 -write_id3v1 1 -ar 32000"},
    };
    for (const Case& c : cases) {
        // The list starts with a marker entry because the function appends to the caller's list.
        // If it cleared or replaced the list, the marker would be gone and the comparison would
        // fail.
        QStringList args{QStringLiteral("start")};
        FFmpegAudioEncoder::perChapterCodecArguments(c.mp3, c.settings, format("mp3", 128000, c.sourceRate), args);
        EXPECT_EQ(args, QStringList{QStringLiteral("start")} + words(c.expected)) << c.expected;
    }
}

TEST(PerChapterCodecArguments, SourceKindFromCachedCodecThenExtension)
{
    // Each track gets a random id, so a match with the tested source can't rest on the id; the url
    // is the same as the source's in each use.
    auto track = [](const char* path, std::optional<QString> codec) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(QString::fromUtf8(path));
        f.cachedCodec = codec;
        return Track(f);
    };
    const QUrl m4a = QUrl::fromLocalFile("/b/a.m4a");
    const QUrl mp3 = QUrl::fromLocalFile("/b/a.mp3");
    EXPECT_TRUE(FFmpegAudioEncoder::isMP3Source(m4a, QList<Track>{track("/b/a.m4a", QStringLiteral("MPEG Audio"))}));
    EXPECT_FALSE(FFmpegAudioEncoder::isMP3Source(mp3, QList<Track>{track("/b/a.mp3", QStringLiteral("aac"))}));
    EXPECT_TRUE(FFmpegAudioEncoder::isMP3Source(QUrl::fromLocalFile("/b/X.MP3"), std::nullopt));
    EXPECT_TRUE(FFmpegAudioEncoder::isMP3Source(mp3, QList<Track>{track("/b/a.mp3", std::nullopt)}));
    EXPECT_TRUE(FFmpegAudioEncoder::isAACSource(QUrl::fromLocalFile("/b/x.m4b"), QList<Track>{}));
    EXPECT_TRUE(FFmpegAudioEncoder::isAACSource(mp3, QList<Track>{track("/b/a.mp3", QStringLiteral("mp4a.40.2"))}));
    EXPECT_FALSE(FFmpegAudioEncoder::isAACSource(mp3, std::nullopt));
}

// Pins the complete tag list for one book in both output formats, including tag order. The same
// metadata takes different keys: the series is SERIES and SERIES-PART in MP3, but grouping, show
// and episode_sort in M4A.
TEST(ChapterMetadataArguments, GoldenListsForBothFormats)
{
    // The values are picked to show conversions. The line feed in the description becomes a space,
    // the quotes in the author's name pass through unescaped since each argument is a list element
    // of its own, "The Book" sorts as "Book", and "English" also yields the code eng. The full
    // date is cut to 2019 for MP3 but kept whole for M4A.
    BookMetadata m;
    m.title = QStringLiteral("The Book");
    m.author = QStringLiteral("Ann \"Q\" Writer");
    m.narrator = QStringLiteral("Ned");
    m.language = QStringLiteral("English");
    m.year = QStringLiteral("2019-05-01");
    m.genre = QStringLiteral("Fiction");
    m.description = QStringLiteral("Line one\nline two");
    m.summary = QStringLiteral("Sum");
    m.seriesName = QStringLiteral("Saga");
    m.seriesIndex = 2;
    m.publisher = QStringLiteral("Pub");
    // The tool tag is read from the same source as the encoder's, so a change of its value doesn't
    // break the lists; only its place at the end is pinned.
    const QString tool = QStringLiteral("encoding_tool=") + EncodingToolTag::value();

    QStringList mp3;
    // An empty chapter title falls back to the chapter number: number 3 of 12 gives "Chapter 3" as
    // both title and sort title, and track=3/12.
    FFmpegAudioEncoder::chapterMetadataArguments(QString(), OutputFormat::mp3, 3, 12, m, mp3);
    const QStringList expectedMp3{
        "-map_metadata", "-1", "-metadata", "title=Chapter 3", "-metadata", "track=3/12", "-metadata", "disc=1/1",
        "-metadata", "album=The Book", "-metadata", "artist=Ann \"Q\" Writer", "-metadata", "album_artist=Ann \"Q\" Writer",
        "-metadata", "composer=Ned", "-metadata", "genre=Fiction", "-metadata", "language=English",
        "-metadata", "publisher=Pub", "-metadata", "TLAN=eng", "-metadata", "date=2019",
        "-metadata", "ALBUMARTIST=Ann \"Q\" Writer", "-metadata", "DESCRIPTION=Line one line two",
        "-metadata", "lyrics=Line one line two", "-metadata", "SUMMARY=Sum", "-metadata", "comment=",
        "-metadata", "SERIES=Saga", "-metadata", "SERIES-PART=2", "-metadata", "title-sort=Chapter 3",
        "-metadata", "artist-sort=" + MetadataSortKeys::sortArtist(m), "-metadata", "album-sort=Book", "-metadata", tool};
    EXPECT_EQ(mp3, expectedMp3);

    QStringList m4a;
    m.comment = QStringLiteral("");
    // A given title is used as it is, without the "Chapter" fallback. The language code goes on
    // the audio stream (-metadata:s:a:0) here, where the MP3 list has a TLAN tag.
    FFmpegAudioEncoder::chapterMetadataArguments(QStringLiteral("One"), OutputFormat::m4a, 1, 2, m, m4a);
    const QStringList expectedM4a{
        "-map_metadata", "-1", "-metadata", "title=One", "-metadata", "track=1/2", "-metadata", "disc=1/1",
        "-metadata", "album=The Book", "-metadata", "artist=Ann \"Q\" Writer", "-metadata", "album_artist=Ann \"Q\" Writer",
        "-metadata", "composer=Ned", "-metadata", "genre=Fiction", "-metadata", "language=English",
        "-metadata", "publisher=Pub", "-metadata:s:a:0", "language=eng", "-metadata", "date=2019-05-01",
        "-metadata", "description=Line one line two", "-metadata", "lyrics=Line one line two",
        "-metadata", "long_description=Sum", "-metadata", "grouping=Saga #2", "-metadata", "show=Saga",
        "-metadata", "episode_sort=2", "-metadata", "media_type=2", "-metadata", "gapless_playback=1",
        "-metadata", "sort_name=One", "-metadata", "sort_artist=" + MetadataSortKeys::sortArtist(m),
        "-metadata", "sort_album_artist=" + MetadataSortKeys::sortArtist(m), "-metadata", "sort_album=Book", "-metadata", tool};
    EXPECT_EQ(m4a, expectedM4a);
}

// Tests the builder beneath chapterMetadataArguments by itself. It yields tags only:
// -map_metadata, the per-stream language and the shortening of the MP3 date to a year are absent
// here, so the layer above has to supply them.
TEST(MetadataBuilder, ContainerPartsAndUnknownLanguage)
{
    BookMetadata m;
    m.title = QStringLiteral("T");
    // A language with no known code. The free-text language tag is still written, but TLAN is left
    // out because there is no code to put in it.
    m.language = QStringLiteral("Klingonese");
    m.year = QStringLiteral("2019-05-01");
    // There is a series name but no index, so parts that need a number must drop out: grouping is
    // "S" with no "#", and episode_sort is missing.
    m.seriesName = QStringLiteral("S");
    const QStringList id3 = FFmpegMetadataBuilder::buildArguments(QStringLiteral("A Title"), 1, 3, m, MetadataContainer::mp3);
    // QStringList::contains compares whole elements, so a search for the start of a tag has to run
    // over the joined text. A plain contains("TLAN=") would be false even with TLAN=eng present,
    // and the check would prove nothing.
    EXPECT_FALSE(id3.join('|').contains(QStringLiteral("TLAN=")));
    EXPECT_TRUE(id3.contains(QStringLiteral("language=Klingonese")));
    EXPECT_TRUE(id3.contains(QStringLiteral("date=2019-05-01")));
    EXPECT_TRUE(id3.contains(QStringLiteral("comment=")));
    EXPECT_TRUE(id3.contains(QStringLiteral("title-sort=Title")));
    EXPECT_FALSE(id3.contains(QStringLiteral("-map_metadata")));

    const QStringList mp4 = FFmpegMetadataBuilder::buildArguments(QStringLiteral("A Title"), 1, 3, m, MetadataContainer::mp4);
    EXPECT_FALSE(mp4.contains(QStringLiteral("-metadata:s:a:0")));
    EXPECT_FALSE(mp4.contains(QStringLiteral("comment=")));
    EXPECT_TRUE(mp4.contains(QStringLiteral("grouping=S")));
    EXPECT_FALSE(mp4.join('|').contains(QStringLiteral("episode_sort")));

    // With no series index set, SERIES stands alone without a part number. The empty comment tag
    // is still written.
    EXPECT_EQ(FFmpegMetadataBuilder::vorbisExtraArguments(m),
              (QStringList{"-metadata", "comment=", "-metadata", "SERIES=S"}));
    // The leading article is dropped, so "The X" sorts as "X", while "T" has none to lose. No
    // artist sort tag appears because the metadata has no author.
    EXPECT_EQ(FFmpegMetadataBuilder::sortTagArguments(QStringLiteral("The X"), m, MetadataContainer::flac),
              (QStringList{"-metadata", "TITLESORT=X", "-metadata", "ALBUMSORT=T"}));
    // Ogg Vorbis takes the Vorbis comments FLAC takes, not the ID3 or MP4 keys.
    const QStringList ogg = FFmpegMetadataBuilder::buildArguments(QStringLiteral("A Title"), 1, 3, m, MetadataContainer::oggVorbis);
    const QString tool = QStringLiteral("encoding_tool=") + EncodingToolTag::value();
    EXPECT_EQ(ogg, (QStringList{"-metadata", "title=A Title", "-metadata", "track=1/3", "-metadata", "disc=1/1",
                                "-metadata", "album=T", "-metadata", "date=2019-05-01", "-metadata", "language=Klingonese",
                                "-metadata", "comment=", "-metadata", "SERIES=S", "-metadata", "TITLESORT=Title",
                                "-metadata", "ALBUMSORT=T", "-metadata", tool}));
    // Compares the two containers directly, so a tag added for just one of them fails even if the
    // written-out list above is updated.
    EXPECT_EQ(ogg, FFmpegMetadataBuilder::buildArguments(QStringLiteral("A Title"), 1, 3, m, MetadataContainer::flac));
}

// Follows one plan through the ways a segment can be cut: from the start, inside a file, close to
// the start, as a stream copy, and over a concat list. The plan is changed in place and each check
// builds on the state left by the one before, so steps can't be reordered or removed on their own.
TEST(SegmentEncodeArguments, SingleFileAndConcatJobs)
{
    // A transcode plan for one file. Its input is the chapter's first file, and the path given to
    // segmentEncodeArguments is what appears after -i.
    ChapterPlan plan;
    plan.chapter.files = {QUrl::fromLocalFile("/src/a.mp3")};
    plan.inputURL = plan.chapter.files.first();
    plan.sourceFormat = format("mp3", 128000);
    plan.strategy = FFmpegEncodingStrategy::transcode;
    plan.outputURL = QUrl::fromLocalFile("/enc/segment_000.m4a");
    const auto s = settings(ChannelSetting::automatic, 64);
    // Every encode holds its input under the encoder's headroom.
    const QString held = FFmpegAudioEncoder::headroomFilter();

    // Read from the file's start and decoded: timed by its samples.
    plan.chapter.timeRange = MediaTimeRange::fromSeconds(0, 95.5);
    // Timestamps are rebuilt from the sample count N, so the 95.5 second limit counts decoded
    // audio and not the times stored in the file. The filter text passes through words(), so these
    // expectations hold only while headroomFilter() contains no space.
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/src/a.mp3", s, 2),
              words("-i /src/a.mp3 -map 0:a:0 -vn -threads 2 -c:a aac -b:a 64k -af asetpts=round(N/SR/TB)," + held
                    + " -t 95.500000 -f ipod -y /enc/segment_000.m4a"));
    // A cut inside the file, decoded: the input seek stops half a second
    // early and the rest is decoded and dropped.
    plan.chapter.timeRange = MediaTimeRange::fromSeconds(12.25, 3);
    // The two seeks add up to the wanted start: 11.75 before -i plus 0.5 after it is 12.25. The -t
    // of 3 seconds counts from there, so the segment ends at 15.25 in the source.
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/src/a.mp3", s, 2),
              words("-ss 11.750000 -i /src/a.mp3 -map 0:a:0 -vn -threads 2 -c:a aac -b:a 64k -af " + held
                    + " -ss 0.500000 -t 3.000000 -f ipod -y /enc/segment_000.m4a"));
    // A start under half a second leaves no room for the early input seek, since 0.2 minus 0.5 is
    // negative. The input -ss is dropped, and the whole 0.2 seconds is decoded and discarded on
    // the output side.
    plan.chapter.timeRange = MediaTimeRange::fromSeconds(0.2, 3);
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/src/a.mp3", s, 2),
              words("-i /src/a.mp3 -map 0:a:0 -vn -threads 2 -c:a aac -b:a 64k -af " + held
                    + " -ss 0.200000 -t 3.000000 -f ipod -y /enc/segment_000.m4a"));
    // For a stream copy nothing is decoded, so there is no lead-in to discard: the input seek goes
    // straight to 12.25, and both the filter and the second -ss are gone.
    plan.chapter.timeRange = MediaTimeRange::fromSeconds(12.25, 3);
    plan.strategy = FFmpegEncodingStrategy::copy;
    plan.sourceFormat.codec = QStringLiteral("XHE-AAC");
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/src/a.mp3", s, 1),
              words("-ss 12.250000 -i /src/a.mp3 -map 0:a:0 -vn -threads 1 -c:a copy -t 3.000000 -f ipod -y /enc/segment_000.m4a"));
    // For a plan with a time range, the expected length is the range's own duration, not its end
    // position of 15.25.
    EXPECT_DOUBLE_EQ(FFmpegAudioEncoder::segmentExpectedDuration(plan), 3);

    // Turns the same plan into a list job. The time range has to be cleared and the codec set back
    // to mp3, or values from the copy check above would leak into the ones below.
    plan.isConcatList = true;
    plan.strategy = FFmpegEncodingStrategy::transcode;
    plan.sourceFormat.codec = QStringLiteral("mp3");
    plan.chapter.timeRange.reset();
    plan.chapter.segmentRanges = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(5, 2), MediaTimeRange::fromSeconds(0, 1.5)};
    // A list job reads through the concat demuxer and has no -ss or -t. Its filter comes before
    // the codec arguments, the reverse of the single-file order, and its timestamps are shifted to
    // start at zero instead of being rebuilt from the sample count.
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/enc/concat_0.txt", s, 4),
              words("-fflags +genpts+igndts -f concat -safe 0 -i /enc/concat_0.txt -map 0:a:0 -vn -map_metadata -1 -threads 4 "
                    "-af asetpts=PTS-STARTPTS," + held + " -c:a aac -b:a 64k -f ipod -y /enc/segment_000.m4a"));
    // Without a time range, the length is the sum of the segment durations: 2 + 1.5 = 3.5. The
    // start offsets 5 and 0 play no part.
    EXPECT_DOUBLE_EQ(FFmpegAudioEncoder::segmentExpectedDuration(plan), 3.5);
    // A copied list keeps its timestamps (a stream copy takes no filter).
    plan.strategy = FFmpegEncodingStrategy::copy;
    EXPECT_EQ(FFmpegAudioEncoder::segmentEncodeArguments(plan, "/enc/concat_0.txt", s, 4),
              words("-fflags +genpts+igndts -f concat -safe 0 -i /enc/concat_0.txt -map 0:a:0 -vn -map_metadata -1 -threads 4 "
                    "-c:a copy -f ipod -y /enc/segment_000.m4a"));
    plan.strategy = FFmpegEncodingStrategy::transcode;

    // Threads are shared out by whole division with a minimum of one: 10 / 4 gives 2, and 10 / 12
    // would give 0. The minimum matters because FFmpeg takes -threads 0 as automatic, which would
    // let each parallel job use many cores.
    EXPECT_EQ(FFmpegAudioEncoder::threadsPerJob(10, 4), 2);
    EXPECT_EQ(FFmpegAudioEncoder::threadsPerJob(10, 12), 1);
    // An input path with a leading dash is refused, since FFmpeg would read it as an option.
    EXPECT_THROW(FFmpegAudioEncoder::segmentEncodeArguments(plan, "-evil", s, 1), FFmpegEncoderError);
}

// Checks how each piece of a chapter that spans several files is decoded to an intermediate FLAC,
// with the channel count and rate already converted so that the pieces match when joined.
TEST(PieceExtractionArguments, CrossFileChapterFilters)
{
    ChapterInput c;
    c.files = {QUrl::fromLocalFile("/s/A.mp3"), QUrl::fromLocalFile("/s/B.mp3"), QUrl::fromLocalFile("/s/C.mp3")};
    // A range is given as start and duration, whereas atrim takes start and end: 3600 for 3600
    // seconds becomes end=7200.
    const QList<MediaTimeRange> ranges{MediaTimeRange::fromSeconds(3600, 3600), MediaTimeRange::fromSeconds(0, 1800),
                                       MediaTimeRange::fromSeconds(0, 600)};
    c.segmentRanges = ranges;
    // The flag, not the range, decides about trimming. The middle file is marked as whole and gets
    // no atrim, though its range runs from 0 to 1800; the last one also starts at 0 but is not
    // whole, so it is cut at 600.
    c.segmentFullTrack = QList<bool>{false, true, false};
    const auto mono = settings(ChannelSetting::mono, std::nullopt, SampleRateOption::hz44100);
    const QString tail = QStringLiteral(" -ac 1 -rematrix_maxval 1 -ar 44100 -c:a flac -sample_fmt s16 -compression_level 0 -y /x/seg%1.flac");
    // The pieces join as the sources play on: cut, never faded.
    EXPECT_EQ(FFmpegAudioEncoder::pieceExtractionArguments(c, 0, ranges, mono, "/x/seg0.flac").join(' '),
              "-i /s/A.mp3 -map 0:a:0 -vn -af atrim=start=3600.000000:end=7200.000000,asetpts=PTS-STARTPTS"
                  + tail.arg(0));
    EXPECT_EQ(FFmpegAudioEncoder::pieceExtractionArguments(c, 1, ranges, mono, "/x/seg1.flac").join(' '),
              "-i /s/B.mp3 -map 0:a:0 -vn" + tail.arg(1));
    EXPECT_EQ(FFmpegAudioEncoder::pieceExtractionArguments(c, 2, ranges, mono, "/x/seg2.flac").join(' '),
              "-i /s/C.mp3 -map 0:a:0 -vn -af atrim=start=0.000000:end=600.000000,asetpts=PTS-STARTPTS" + tail.arg(2));
    // A piece of a 5.1 file is mixed from its own layout, with the limiter;
    // one of the book's own layout is not.
    const QString surround = FFmpegAudioEncoder::pieceExtractionArguments(c, 2, ranges, mono, "/x/seg2.flac", 6).join(' ');
    // The arguments of channelMixFilter are the output count and then the source count, here 1
    // from 6. It follows the trim in the same filter chain, so only the kept part is mixed.
    EXPECT_TRUE(surround.contains("asetpts=PTS-STARTPTS," + FFmpegAudioEncoder::channelMixFilter(1, 6) + " -ac 1"))
        << surround.toStdString();
    // The last argument is the source's channel count. A mono source for a mono book adds no
    // channels together, so no limiter is needed.
    EXPECT_FALSE(FFmpegAudioEncoder::pieceExtractionArguments(c, 2, ranges, mono, "/x/seg2.flac", 1).join(' ').contains("alimiter"));

    // A whole file with default settings needs neither a trim nor a mix, so -af must be missing
    // altogether and not present with an empty value.
    ChapterInput single;
    single.files = {QUrl::fromLocalFile("/s/A.mp3")};
    single.segmentFullTrack = QList<bool>{true};
    const QList<MediaTimeRange> one{MediaTimeRange::fromSeconds(0, 10)};
    EXPECT_FALSE(FFmpegAudioEncoder::pieceExtractionArguments(single, 0, one, ExportSettings{}, "/x/s.flac").contains("-af"));

    // A piece of 3 milliseconds is still cut to its exact end: 1 + 0.003 is written as 1.003000.
    // The chapter has no full-track flags, and the piece is trimmed, so missing flags count as
    // partial.
    const QList<MediaTimeRange> tiny{MediaTimeRange::fromSeconds(1, 0.003), MediaTimeRange::fromSeconds(0, 1)};
    ChapterInput two;
    two.files = {QUrl::fromLocalFile("/s/A.mp3"), QUrl::fromLocalFile("/s/B.mp3")};
    EXPECT_EQ(FFmpegAudioEncoder::pieceExtractionArguments(two, 0, tiny, ExportSettings{}, "/x/s.flac").join(' '),
              "-i /s/A.mp3 -map 0:a:0 -vn -af atrim=start=1.000000:end=1.003000,asetpts=PTS-STARTPTS -c:a flac "
              "-sample_fmt s16 -compression_level 0 -y /x/s.flac");
}

// Covers the cutting and joining of intermediate files: the filter graph, the WAV cuts and the
// text of concat lists, including how awkward file names are quoted, refused or linked.
TEST(ChapterFileArguments, CutsGraphAndConcatText)
{
    EXPECT_EQ(FFmpegAudioEncoder::concatFilterGraph(3), QStringLiteral("[0:a:0][1:a:0][2:a:0]concat=n=3:v=0:a=1[aout]"));
    // The third argument is a duration, so a start of 1.5 with 2 seconds ends at 3.5.
    EXPECT_EQ(FFmpegAudioEncoder::rangeCutArguments("/s/a.mp3", 1.5, 2, "/t/o.wav"),
              words("-i /s/a.mp3 -map 0:a:0 -vn -af atrim=start=1.500000:end=3.500000,asetpts=PTS-STARTPTS -c:a pcm_s16le -y /t/o.wav"));
    const auto stereo = settings(ChannelSetting::stereo, std::nullopt, SampleRateOption::hz48000);
    const ExportSettings automatic;
    // No piece is faded, whatever its length or place; a piece of more
    // channels than the file is mixed down with the limiter, and a rate
    // given for pieces of other rates applies where no rate is set.
    struct Case {
        double duration;
        ExportSettings settings;
        std::int64_t sourceChannels;
        int rate;
        QStringList tail;
    };
    const QStringList stereoTail{"-ac", "2", "-rematrix_maxval", "1000", "-ar", "48000"};
    // Rows vary one thing at a time. A source channel count of 0 leads to no mix filter. The third
    // and last rows both offer a rate of 44100: the first of these keeps its own 48000, and the
    // other, with no rate set, takes 44100. Six channels with automatic settings stay unmixed, as
    // no target layout is asked for.
    const Case cases[] = {
        {0.3, stereo, 2, 0, stereoTail},
        {2, stereo, 0, 0, stereoTail},
        {2, stereo, 2, 44100, stereoTail},
        {2, stereo, 6, 0, stereoTail},
        {2, automatic, 6, 0, {}},
        {2, automatic, 2, 44100, {"-ar", "44100"}},
    };
    for (const Case& c : cases) {
        // The start is 0 in every row, so the end equals the duration. The filter chain is built
        // per row because the mix filter belongs only to rows that reduce six channels to stereo.
        QString filters = QStringLiteral("atrim=start=0.000000:end=%1,asetpts=PTS-STARTPTS").arg(c.duration, 0, 'f', 6);
        if (c.sourceChannels > 2 && c.settings.channels == ChannelSetting::stereo)
            filters += "," + FFmpegAudioEncoder::channelMixFilter(2, 6);
        EXPECT_EQ(FFmpegAudioEncoder::crossFilePieceArguments("/s/a.mp3", 0, c.duration, c.settings, "/t/x.wav",
                                                              c.sourceChannels, c.rate),
                  (QStringList{"-i", "/s/a.mp3", "-map", "0:a:0", "-vn", "-af", filters} + c.tail
                   + QStringList{"-c:a", "pcm_s16le", "-y", "/t/x.wav"}))
            << filters.toStdString();
    }
    // Files joined whole go through their own mix where one is given.
    EXPECT_EQ(FFmpegAudioEncoder::concatFilterGraph(3, {QString(), "aresample=x"}),
              QStringLiteral("[1:a:0]aresample=x[in1];[0:a:0][in1][2:a:0]concat=n=3:v=0:a=1[aout]"));

    // Inside single quotes the concat format has no escape, so a quote in a name is written by
    // closing the quoted text, adding \' and opening it again. The final true puts a line feed
    // after the last entry; the list test further down passes false and gets none.
    EXPECT_EQ(FFmpegAudioEncoder::concatListText({"/tmp/Bob's book/01.m4a", "/b"}, {}, 0, true),
              QStringLiteral("file '/tmp/Bob'\\''s book/01.m4a'\nfile '/b'\n"));
    // A carriage return ends a list line as a line feed does: a name holding
    // one must never reach the list, or it could add a file to the join.
    for (const char* name : {"/tmp/a\nb.m4a", "/tmp/a\rfile '/etc/passwd'.m4a", "/tmp/tab\there.m4a"})
        EXPECT_THROW(FFmpegAudioEncoder::concatListText({name}, {}, 0, true), FFmpegEncoderError) << name;
    // With a link folder such a name is listed through a link to it.
    QTemporaryDir links;
    // Receives the paths of the links that were created, which lets the caller know what was added
    // to the folder.
    QStringList made;
    const QString text = FFmpegAudioEncoder::concatListText({"/b", "/tmp/a\rb.m4a"}, {}, 0, true, links.path(), &made);
    // Two names go in, but only the one with the carriage return needs a link; "/b" is listed
    // directly. This is an ASSERT because first() below must not be called on an empty list.
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(QFileInfo(made.first()).symLinkTarget(), QStringLiteral("/tmp/a\rb.m4a"));
    // The link keeps the target's extension, although the rest of the name can't be reused.
    EXPECT_TRUE(made.first().endsWith(".m4a"));
    EXPECT_EQ(text, QStringLiteral("file '/b'\nfile '") + made.first() + QStringLiteral("'\n"));
}

// Covers the joining stage: concat lists with start offsets, joins by stream copy, a join by
// re-encoding, and the smaller runs that merge parts before the final file.
TEST(MuxArguments, ListsAndCommandLines)
{
    // With default settings this is 1024 samples at 44100 Hz, or 0.02322 seconds, which is the
    // inpoint value expected below.
    const double frame = FFmpegAudioEncoder::aacFrameDuration(ExportSettings{});
    // The flags run in parallel with the paths. The first is false, so /a is read from its
    // beginning, while /b and /c each start one AAC frame in.
    EXPECT_EQ(FFmpegAudioEncoder::concatListText({"/a", "/b", "/c"}, {false, true, true}, frame, false),
              QStringLiteral("file '/a'\nfile '/b'\ninpoint 0.023220\nfile '/c'\ninpoint 0.023220"));
    // HE-AAC is written as AAC-LC here, so a frame is 1024 samples.
    EXPECT_EQ(QString::asprintf("%.6f", FFmpegAudioEncoder::aacFrameDuration(
                                            settings(ChannelSetting::automatic, {}, SampleRateOption::hz48000, AudioCodec::heAAC))),
              QStringLiteral("0.021333"));

    // With a single input there is nothing to concatenate, so the demuxer options and -fflags are
    // left out, whatever the third argument is.
    EXPECT_EQ(FFmpegAudioEncoder::copyJoinArguments(1, "/a.m4a", true, "/o.m4b"),
              words("-i /a.m4a -c copy -map_metadata -1 -map 0:a:0 -f ipod -y /o.m4b"));
    EXPECT_EQ(FFmpegAudioEncoder::copyJoinArguments(3, "/l.txt", true, "/o.m4b"),
              words("-fflags +genpts -f concat -safe 0 -i /l.txt -c copy -map_metadata -1 -map 0:a:0 -f ipod -y /o.m4b"));
    // Passing false adds igndts, which makes FFmpeg ignore the stored decoding times and work with
    // generated ones; passing true keeps genpts alone.
    EXPECT_EQ(FFmpegAudioEncoder::copyJoinArguments(3, "/l.txt", false, "/o.m4b").mid(0, 2), words("-fflags +genpts+igndts"));
    // Joined parts get evenly timed packets, the first part's priming hidden.
    EXPECT_EQ(FFmpegAudioEncoder::copyJoinArguments(3, "/l.txt", false, "/o.m4b", FFmpegAudioEncoder::JoinTiming{1024, 2112}),
              words("-fflags +genpts+igndts -f concat -safe 0 -i /l.txt -c copy -bsf:a")
                  + QStringList{"setts=ts=(N*1024-2112)/(SR*TB):duration=1024/(SR*TB)"}
                  + words("-map_metadata -1 -map 0:a:0 -f ipod -y /o.m4b"));
    // Timing is meant for joined parts, so with one input it has no effect and no bitstream filter
    // appears.
    EXPECT_EQ(FFmpegAudioEncoder::copyJoinArguments(1, "/a.m4a", false, "/o.m4b", FFmpegAudioEncoder::JoinTiming{}),
              words("-i /a.m4a -c copy -map_metadata -1 -map 0:a:0 -f ipod -y /o.m4b"));
    // A default JoinTiming means 1024 samples per packet and no priming, so packet N starts at
    // sample N*1024. In the join above with 2112 priming samples, packet 0 starts at -2112 and
    // packet 3 at 960.
    EXPECT_EQ(FFmpegAudioEncoder::cascadeRunArguments("/g.txt", "+genpts+igndts", "/g.m4a", FFmpegAudioEncoder::JoinTiming{}),
              words("-fflags +genpts+igndts -f concat -safe 0 -i /g.txt -c copy -bsf:a")
                  + QStringList{"setts=ts=(N*1024-0)/(SR*TB):duration=1024/(SR*TB)"}
                  + words("-map_metadata -1 -map 0:a:0 -f ipod -y /g.m4a"));
    const QString tool = QStringLiteral("encoding_tool=") + EncodingToolTag::value();
    // The tool tag is spliced in as its own list because words() would split a value with spaces.
    // The movie timescale equals the output rate, so container times can fall on exact samples.
    // The request of 24 is raised to 32k, as in the per-chapter table.
    EXPECT_EQ(FFmpegAudioEncoder::reencodeJoinArguments(2, "/l.txt", settings(ChannelSetting::mono, 24, SampleRateOption::hz22050), "/o.m4b"),
              words("-fflags +genpts+igndts -f concat -safe 0 -i /l.txt -map 0:a:0 -vn -c:a aac -b:a 32k -ac 1 -rematrix_maxval 1 -ar 22050 -map_metadata -1 -metadata")
                  + QStringList{tool} + words("-movie_timescale 22050 -f ipod -y /o.m4b"));
    // A single input drops the concat options here too, but unlike the copy join it keeps -fflags.
    // The 11 compared entries run from -fflags up to the bit rate value.
    EXPECT_EQ(FFmpegAudioEncoder::reencodeJoinArguments(1, "/a.m4a", ExportSettings{}, "/o.m4b").mid(0, 11),
              words("-fflags +genpts+igndts -i /a.m4a -map 0:a:0 -vn -c:a aac -b:a 128k"));
    // When no timing is passed, the packets keep their times and -bsf:a is absent.
    EXPECT_EQ(FFmpegAudioEncoder::cascadeRunArguments("/g.txt", "+genpts", "/g.m4a"),
              words("-fflags +genpts -f concat -safe 0 -i /g.txt -c copy -map_metadata -1 -map 0:a:0 -f ipod -y /g.m4a"));
    // This merge writes plain mp4 and has no -map_metadata -1, so FFmpeg's default copying of
    // global metadata applies, unlike in the joins above.
    EXPECT_EQ(FFmpegAudioEncoder::groupMergeArguments("/m.txt", "/c.m4a"),
              words("-fflags +genpts -f concat -safe 0 -i /m.txt -c copy -map 0:a:0 -f mp4 -y /c.m4a"));
}

// Checks how one long chapter is split into groups that can be encoded in parallel. A split is
// made only in some cases; otherwise the result is nullopt and the chapter stays in one piece.
TEST(BatchPlanning, ParallelGroupsOfWholeFiles)
{
    using encoder_args_test::encoderWithWorkers;
    using encoder_args_test::wholeFiles;
    // Reduces a result to its group sizes. No split gives an empty list, so a missing split shows
    // up as a failed comparison and not as access to an empty optional.
    auto sizes = [](const std::optional<QList<ChapterInput>>& groups) {
        QList<qsizetype> out;
        if (groups)
            for (const auto& g : *groups)
                out.append(g.files.size());
        return out;
    };
    EXPECT_EQ(sizes(encoderWithWorkers(3)->splitIntoParallelGroups(wholeFiles(QList<double>(9, 10)))),
              (QList<qsizetype>{3, 3, 3}));
    // Nine files over five workers is fewer than two files per group, and no split is expected.
    EXPECT_FALSE(encoderWithWorkers(5)->splitIntoParallelGroups(wholeFiles(QList<double>(9, 10))));
    // Groups are balanced by playing time, not by file count. The total is 55 seconds, so half is
    // 27.5; the first file alone is past that and forms a group, and the five short ones make up
    // the other.
    EXPECT_EQ(sizes(encoderWithWorkers(2)->splitIntoParallelGroups(wholeFiles({50, 1, 1, 1, 1, 1}))),
              (QList<qsizetype>{1, 5}));
    // One file that isn't played in full is enough to rule out a split, even though nine files
    // over three workers would otherwise divide evenly.
    ChapterInput partial = wholeFiles(QList<double>(9, 10));
    (*partial.segmentFullTrack)[4] = false;
    EXPECT_FALSE(encoderWithWorkers(3)->splitIntoParallelGroups(partial));
    // The groups keep the source order and don't overlap: with three files each, the second group
    // begins with file 3. It has no time range because it consists of whole files.
    const auto groups = encoderWithWorkers(3)->splitIntoParallelGroups(wholeFiles(QList<double>(9, 10)));
    EXPECT_FALSE(groups->at(1).timeRange);
    EXPECT_EQ(groups->at(1).files.first(), QUrl::fromLocalFile("/src/3.mp3"));
}

// Checks which input each kind of chapter gets: the file itself, a concat list, or pieces that
// must be extracted first. It also checks the three ways planning can fail.
TEST(BatchPlanning, PlansChooseTheirInput)
{
    // A real folder is needed because the planner writes its concat lists there. The source files
    // themselves are never created; their formats come from the hash.
    QTemporaryDir dir;
    auto encoder = encoder_args_test::encoderWithWorkers(2);
    QHash<QUrl, AudioSourceFormat> formats;
    // The apostrophe makes the list check below cover quoting on the way to disk as well.
    const QUrl a = QUrl::fromLocalFile(dir.filePath("Bob's a.mp3"));
    const QUrl b = QUrl::fromLocalFile(dir.filePath("b.mp3"));
    formats.insert(a, format("mp3", 128000));
    formats.insert(b, format("mp3", 128000));

    ChapterInput one;
    one.files = {a};
    ChapterInput two;
    two.files = {a, b};
    // crossing and whole have the same files and ranges and differ only in the first full-track
    // flag, so any difference between their plans comes from that flag.
    ChapterInput crossing = two;
    crossing.segmentRanges = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(5, 1), MediaTimeRange::fromSeconds(0, 1)};
    crossing.segmentFullTrack = QList<bool>{false, true};
    ChapterInput whole = crossing;
    whole.segmentFullTrack = QList<bool>{true, true};

    // Each entry pairs a chapter index with its input. The last two share index 2 on purpose: the
    // fourth plan still writes to segment_003, so output names follow the position in the list and
    // can't collide when an index repeats.
    const auto planned = encoder->buildChapterPlans({{0, one}, {1, two}, {2, crossing}, {2, whole}}, dir.path(), formats,
                                                    ExportSettings{}, [] { return false; });
    // An ASSERT, since the checks below index into the plans.
    ASSERT_EQ(planned.plans.size(), 4);
    EXPECT_EQ(planned.plans[0].inputURL, a);
    EXPECT_FALSE(planned.plans[0].isConcatList);
    EXPECT_EQ(planned.plans[1].inputURL.fileName(), QStringLiteral("concat_1.txt"));
    EXPECT_TRUE(planned.plans[2].needsExtraction);
    EXPECT_EQ(planned.plans[3].outputURL.fileName(), QStringLiteral("segment_003.m4a"));
    EXPECT_EQ(planned.concatLists.keys().size(), 2);
    QFile list(planned.plans[1].inputURL.toLocalFile());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // Rebuilds the quoting by hand instead of calling concatListText, so a mistake there can't
    // cancel itself out.
    QString quoted = a.toLocalFile();
    quoted.replace("'", "'\\''");
    EXPECT_EQ(QString::fromUtf8(list.readAll()),
              QStringLiteral("file '%1'\nfile '%2'\n").arg(quoted, b.toLocalFile()));

    ChapterInput empty;
    // A try block is used instead of EXPECT_THROW because the message is checked too. FAIL() is
    // reached only when nothing was thrown.
    try {
        encoder->buildChapterPlans({{0, one}, {1, empty}}, dir.path(), formats, ExportSettings{}, [] { return false; });
        FAIL();
    } catch (const FFmpegEncoderError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Chapter 1 has no input files"));
    }
    // This file has no entry in the formats hash. Planning throws instead of assuming a format.
    ChapterInput unknown;
    unknown.files = {QUrl::fromLocalFile(dir.filePath("c.mp3"))};
    EXPECT_THROW(encoder->buildChapterPlans({{0, unknown}}, dir.path(), formats, ExportSettings{}, [] { return false; }),
                 FFmpegEncoderError);
    try {
        // The callback reports cancellation from the first call. It surfaces as an exception of
        // its own kind, so callers can tell it from a real failure.
        encoder->buildChapterPlans({{0, two}}, dir.path(), formats, ExportSettings{}, [] { return true; });
        FAIL();
    } catch (const FFmpegEncoderError& e) {
        EXPECT_EQ(e.kind(), FFmpegEncoderError::Kind::cancelled);
    }
}

// Covers three helpers that need no encoder object: which paths are accepted, which FFmpeg
// messages point to a damaged source, and how progress is turned into a fraction.
TEST(EncoderRules, PathValidationCorruptionAndProgress)
{
    struct PathCase {
        const char* path;
        const char* error; // empty: accepted
    };
    // A dash matters only at the start of the whole path, so /tmp/-x.m4a passes. Two dots matter
    // only as a path component of their own, so a..b.m4a passes. Absolute and relative paths with
    // such a component give different messages.
    const PathCase paths[] = {
        {"/tmp/-x.m4a", ""},
        {"-x.m4a", "Invalid file path: Path cannot start with dash: -x.m4a"},
        {"/tmp/../etc/a.m4a", "Invalid file path: Path traversal attempt detected"},
        {"../a.m4a", "Invalid file path: Path traversal detected: ../a.m4a"},
        {"/tmp/a..b.m4a", ""},
    };
    // Both outcomes are checked. If a path is accepted, its row must have an empty error; if it is
    // refused, the text must match, which also fails for a row that expected acceptance.
    for (const PathCase& c : paths) {
        try {
            FFmpegAudioEncoder::validatePath(QString::fromUtf8(c.path));
            EXPECT_STREQ(c.error, "") << c.path;
        } catch (const FFmpegEncoderError& e) {
            EXPECT_EQ(e.errorDescription(), QString::fromUtf8(c.error)) << c.path;
        }
    }
    // The null character is appended as a QChar because a C string, as used in the table, would
    // end at it.
    EXPECT_THROW(FFmpegAudioEncoder::validatePath(QStringLiteral("/tmp/a") + QChar(0)), FFmpegEncoderError);

    // An empty reason marks output that must not be taken for corruption.
    struct CorruptCase {
        const char* stderrText;
        const char* reason;
    };
    // The phrases are found inside longer messages, such as after a file name. The general
    // "Conversion failed!" says nothing about the source and must not blame it. Two different
    // words, corrupt and malformed, lead to the same reason.
    const CorruptCase corrupt[] = {
        {"x.m4a: Invalid data found when processing input", "invalid data in source file"},
        {"[mov] moov atom not found", "moov atom not found"},
        {"Timescale not set", "timescale not set"},
        {"corrupt input packet in stream 0", "corrupt or malformed file structure"},
        {"malformed header", "corrupt or malformed file structure"},
        {"Invalid PTS", "invalid presentation timestamps"},
        {"Conversion failed!", ""},
    };
    for (const CorruptCase& c : corrupt) {
        FFmpegResult result;
        result.stderr_ = QString::fromUtf8(c.stderrText);
        const auto found = FFmpegAudioEncoder::detectCorruptSource(result);
        // Tests the first character of the reason: it is the terminating zero for an empty string,
        // so the row expects isCorrupt to be false.
        EXPECT_EQ(found.isCorrupt, *c.reason != 0) << c.stderrText;
        EXPECT_EQ(found.reason, QString::fromUtf8(c.reason)) << c.stderrText;
    }
    // Each call reports exactly one value, also for odd input: 5 of 10 gives 0.5, 15 of 10 is held
    // at 1.0, a total of 0 gives 0.0 instead of a division by zero, and -1 of 10 is raised to 0.0.
    QList<double> seen;
    auto collect = [&](double f) { seen.append(f); };
    FFmpegAudioEncoder::progressFraction(5, 10, collect);
    FFmpegAudioEncoder::progressFraction(15, 10, collect);
    FFmpegAudioEncoder::progressFraction(5, 0, collect);
    FFmpegAudioEncoder::progressFraction(-1, 10, collect);
    EXPECT_EQ(seen, (QList<double>{0.5, 1.0, 0.0, 0.0}));
}
