/*
 * Compares the packet times AudioPacketTimeline works out with those ffprobe reports, then checks
 * how they steer a join by stream copy. The first test reads whole files, one with encoder
 * priming, one joined and one MP3. The second reads only the starts of parts, asks
 * PassthroughConcatStrategy whether their packet times need rewriting, and runs the plain join to
 * show that its packets are evenly spaced. Both make their media with ffmpeg in a temporary
 * folder, so each step relies on the files made before it.
 */
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "export/strategies/PassthroughStrategies.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Every audio packet's presentation time as ffprobe lists it.
QList<double> probedPacketTimes(const QString& path)
{
    const QString text = Mp4Test::ffprobe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                           QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                           QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                           QStringLiteral("csv=p=0")},
                                          path);
    QList<double> times;
    // A packet with side data (the priming skip) gets a trailing comma and an empty line.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Keeps only the text before the first comma, so a packet line with side data still yields
        // its time and the blank line after it is dropped rather than read as 0.
        const QString field = line.section(QLatin1Char(','), 0, 0).trimmed();
        if (!field.isEmpty())
            times.append(field.toDouble());
    }
    return times;
}

} // namespace

// MP4 files are timed from their sample table, other files packet by packet;
// both must give every packet ffprobe sees, at its time, and the priming.
TEST(AudioPacketTimelineTest, PacketTimesMatchWhatTheDemuxerDelivers)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath(QStringLiteral("source.mp3"));
    ASSERT_TRUE(TestMedia::makeTone(mp3, 3.0));
    const QString part = dir.filePath(QStringLiteral("part.m4a"));
    const QString second = dir.filePath(QStringLiteral("second.m4a"));
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-i"), mp3, QStringLiteral("-c:a"), QStringLiteral("aac"),
                                      QStringLiteral("-b:a"), QStringLiteral("64k"), QStringLiteral("-f"),
                                      QStringLiteral("ipod"), part}));
    // The list needs two parts, and a byte copy makes them identical, each with its own priming.
    ASSERT_TRUE(QFile::copy(part, second));
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    QFile listFile(list);
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(("file '" + part + "'\nfile '" + second + "'\n").toUtf8());
    // Closing flushes the list to disk; ffmpeg opens it by name in the next step and could
    // otherwise find it empty.
    listFile.close();
    const QString joined = dir.filePath(QStringLiteral("joined.m4b"));
    // The concat demuxer refuses absolute paths unless -safe is 0, and the list holds the full
    // paths of the temporary folder.
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                      QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"),
                                      QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("ipod"), joined}));

    struct Case {
        QString path;
        bool primed;
    };
    // Only the single M4A has its priming compared below; the joined book and the MP3 are checked
    // for packet count and times alone.
    for (const Case& c : {Case{part, true}, Case{joined, false}, Case{mp3, false}}) {
        SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
        const auto timeline = AudioPacketTimeline::read(c.path);
        ASSERT_TRUE(timeline.has_value());
        const QList<double> probed = probedPacketTimes(c.path);
        // Stops a failed probe from passing as an empty list. At 44100 Hz, 3 seconds of
        // 1152-sample MP3 frames would be about 115 packets.
        ASSERT_GT(probed.size(), 100);
        EXPECT_EQ(timeline->packetCount, probed.size());
        // The loop below indexes both lists with one counter, so a difference in length must end
        // the test here.
        ASSERT_EQ(timeline->packetTimes.size(), probed.size());
        // ffprobe prints times with six decimals, so the tolerance of 1e-5 leaves room for that
        // rounding and is still far below the length of one sample at common rates.
        for (qsizetype i = 0; i < probed.size(); ++i)
            ASSERT_NEAR(timeline->packetTimes.at(i), probed.at(i), 1e-5) << "packet " << i;
        // The packets' total length comes from whole frames, count times frame size over rate, so
        // it includes priming and padding.
        EXPECT_NEAR(timeline->packetSeconds, double(timeline->packetCount) * timeline->frameSize / timeline->sampleRate,
                    1e-9);
        if (c.primed) {
            // In a primed file the first packet starts before zero, so its negated time is the
            // stretch a player must skip. With 1024 samples at 44100 Hz the first time is about
            // -0.0232 s.
            EXPECT_NEAR(timeline->leadingSkip, -probed.first(), 1e-5);
        }
    }
    // A file that can't be opened gives no timeline rather than an empty one.
    EXPECT_FALSE(AudioPacketTimeline::read(dir.filePath(QStringLiteral("missing.m4a"))).has_value());
}

// A copy join needs its packet times rewritten only where a part needs it:
// parts with no priming, no start offset and a stated length of exactly
// their frames join back to back by a plain stream copy.
TEST(AudioPacketTimelineTest, OnlyPartsThatJoinUnevenlyTakeThePacketTimeRewrite)
{
    QTemporaryDir dir;
    const QString adts = dir.filePath(QStringLiteral("tone.aac"));
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                      QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                                      QStringLiteral("-f"), QStringLiteral("adts"), adts}));
    const QString primed = dir.filePath(QStringLiteral("primed.m4a"));
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                      QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                                      QStringLiteral("-f"), QStringLiteral("ipod"), primed}));
    // No priming, but a movie length kept in milliseconds: 0.6 ms off its frames.
    const QString rounded = dir.filePath(QStringLiteral("rounded.m4a"));
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-i"), adts, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-f"), QStringLiteral("ipod"), rounded}));
    const QString exact = dir.filePath(QStringLiteral("exact.m4a"));
    // With a movie timescale of 44100 one tick is one sample, so a length of whole 1024-sample
    // frames is stored without rounding. That is the only difference from the rounded part.
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-i"), adts, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-movie_timescale"), QStringLiteral("44100"), QStringLiteral("-f"),
                                      QStringLiteral("ipod"), exact}));
    const QString exact2 = dir.filePath(QStringLiteral("exact2.m4a"));
    ASSERT_TRUE(QFile::copy(exact, exact2));

    struct Case {
        QString path;
        bool even;
    };
    QHash<QString, std::optional<AudioPacketTimeline>> heads;
    for (const Case& c : {Case{primed, false}, Case{rounded, false}, Case{exact, true}, Case{exact2, true}}) {
        // The start of a part is enough to decide how it joins; the full packet list is read only
        // for the finished join.
        heads[c.path] = AudioPacketTimeline::readStart(c.path);
        ASSERT_TRUE(heads[c.path]) << c.path.toStdString();
        EXPECT_EQ(heads[c.path]->joinsEvenly(), c.even) << c.path.toStdString();
    }

    using Heads = QList<std::optional<AudioPacketTimeline>>;
    // No timing means a plain copy will do. One uneven part is enough to call for the rewrite, as
    // the mixed pair shows.
    EXPECT_FALSE(PassthroughConcatStrategy::copyJoinTiming(Heads{heads[exact], heads[exact2]}));
    const auto mixed = PassthroughConcatStrategy::copyJoinTiming(Heads{heads[primed], heads[exact]});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->frameSamples, 1024);
    // The skip is counted in samples and here equals one whole AAC frame.
    EXPECT_EQ(mixed->leadingSkipSamples, 1024);
    // A part whose start could not be read counts as uneven, so the join takes the rewrite instead
    // of assuming that the part fits.
    EXPECT_TRUE(PassthroughConcatStrategy::copyJoinTiming(Heads{heads[exact], std::nullopt}));

    // The plain join of the even parts: every packet one frame after the last.
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    FFmpegAudioEncoder::writeTextFile(list, FFmpegAudioEncoder::concatListText({exact, exact2}, {}, 0, false));
    const QString joined = dir.filePath(QStringLiteral("joined.m4b"));
    QStringList args = FFmpegAudioEncoder::copyJoinArguments(2, list, false, joined, std::nullopt);
    // Without timing the arguments must carry no audio bitstream filter; otherwise the spacing
    // checked below would not be that of a plain copy.
    ASSERT_FALSE(args.contains(QStringLiteral("-bsf:a")));
    ASSERT_TRUE(TestMedia::runFFmpeg(args));
    const auto timeline = AudioPacketTimeline::read(joined);
    ASSERT_TRUE(timeline);
    // Both parts are the same file, so a copy that loses or adds no packet has exactly twice the
    // packets indexed in one.
    ASSERT_EQ(timeline->packetCount, 2 * heads[exact]->indexedPackets);
    // Starts at 1 because each packet is compared with the one before. The step is 1024 / 44100,
    // about 0.02322 s, and must also hold across the seam between the parts.
    for (qsizetype i = 1; i < timeline->packetTimes.size(); ++i)
        ASSERT_NEAR(timeline->packetTimes[i] - timeline->packetTimes[i - 1], 1024.0 / 44100, 1e-6) << i;
}
