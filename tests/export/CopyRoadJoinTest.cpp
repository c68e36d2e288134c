// The copy road joins its parts in process. Its audio must be what a stream
// copy through ffmpeg's concat demuxer gives with the same packet timing:
// every packet with the same bytes, times and duration, the same stream
// facts and the same decoded samples, for parts that need their packet times
// rewritten (primed AAC) and for parts that join evenly as they are.

#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"
#include "ReorderedMp4.h"
#include "TestMedia.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/GaplessJoin.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "export/strategies/PassthroughStrategies.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace copy_road_join {

constexpr int parts = 3;

QString probe(const QString& what, const QString& path)
{
    return Mp4Test::ffprobe({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                             QStringLiteral("a:0"), QStringLiteral("-show_data_hash"), QStringLiteral("MD5"),
                             QStringLiteral("-show_entries"), what, QStringLiteral("-of"), QStringLiteral("csv=p=0")},
                            path);
}

// Every audio packet: time, decode time, duration, size, flags and its bytes' hash.
QStringList packets(const QString& path)
{
    return probe(QStringLiteral("packet=pts,dts,duration,size,flags,data_hash"), path)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString streamFacts(const QString& path)
{
    return probe(QStringLiteral("stream=codec_name,profile,sample_rate,channels,time_base,start_pts,duration_ts,"
                                "nb_frames,extradata_hash"),
                 path);
}

// The decoded audio as a player gets it (the edit list applied), as raw samples.
QByteArray decoded(const QString& path, const QString& folder)
{
    const QString raw = QDir(folder).filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pcm"));
    if (!TestMedia::runFFmpeg({QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                               QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-y"), raw}))
        return {};
    QFile file(raw);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each packet's size and bytes' hash, without its times. A packet with
// side data is printed in two pieces ("280," then ",MD5:…").
QStringList payload(const QString& path)
{
    QStringList lines;
    for (const QString& line :
         probe(QStringLiteral("packet=size,data_hash"), path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char(',')) && !lines.isEmpty() && lines.last().endsWith(QLatin1Char(',')))
            lines.last() = lines.last().chopped(1) + line;
        else
            lines << line;
    }
    return lines;
}

// Makes each part a file with no priming whose length is exactly its frames.
bool makeEven(const QList<Bookmark>& book, const QString& folder)
{
    for (const Bookmark& chapter : book) {
        const QString part = chapter.tracks.first().url().toLocalFile();
        const QString adts = QDir(folder).filePath(QFileInfo(part).completeBaseName() + QStringLiteral(".aac"));
        if (!TestMedia::runFFmpeg({QStringLiteral("-i"), part, QStringLiteral("-c"), QStringLiteral("copy"),
                                   QStringLiteral("-f"), QStringLiteral("adts"), QStringLiteral("-y"), adts})
            || !TestMedia::runFFmpeg({QStringLiteral("-i"), adts, QStringLiteral("-c"), QStringLiteral("copy"),
                                      QStringLiteral("-movie_timescale"), QStringLiteral("44100"), QStringLiteral("-f"),
                                      QStringLiteral("ipod"), QStringLiteral("-y"), part}))
            return false;
    }
    return true;
}

} // namespace copy_road_join

TEST(CopyRoadJoin, InProcessJoinEqualsTheStreamCopyWithTheSamePacketTiming)
{
    struct Case {
        const char* name;
        bool even;
    };
    namespace roads = ExportRoadSupport;
    using namespace copy_road_join;
    for (const Case& c : {Case{"primed", false}, Case{"even", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QList<Bookmark> book = roads::makeToneBook(dir.filePath("src"), parts, "m4a",
                                                         {"-c:a", "aac", "-b:a", "64k"}, "aac");
        ASSERT_EQ(book.size(), parts);
        if (c.even) {
            ASSERT_TRUE(makeEven(book, dir.path()));
        }

        // The stream copy through ffmpeg, timed as the road times its packets.
        QStringList paths;
        QList<std::optional<AudioPacketTimeline>> heads;
        for (const Bookmark& chapter : book) {
            paths << chapter.tracks.first().url().toLocalFile();
            heads << AudioPacketTimeline::readStart(paths.last());
            ASSERT_TRUE(heads.last());
            EXPECT_EQ(heads.last()->joinsEvenly(), c.even);
        }
        const auto timing = PassthroughConcatStrategy::copyJoinTiming(heads);
        EXPECT_EQ(timing.has_value(), !c.even);
        const QString list = dir.filePath("list.txt");
        FFmpegAudioEncoder::writeTextFile(list, FFmpegAudioEncoder::concatListText(paths, {}, 0, false));
        const QString reference = dir.filePath("reference.m4b");
        ASSERT_TRUE(TestMedia::runFFmpeg(FFmpegAudioEncoder::copyJoinArguments(parts, list, false, reference, timing)));

        // The road's build, tags and chapters included.
        auto service = roads::makeService(dir.filePath("prefs.ini"));
        BookMetadata metadata;
        metadata.title = QStringLiteral("Joined Here");
        const QString built = dir.filePath("built.m4b");
        ExportDiagnosticLogger::shared().startSilentSession();
        const auto outcome = roads::build(*service, book, metadata, QUrl::fromLocalFile(built), ExportSettings{});
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->succeeded()) << localizedDescription(outcome->error).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Decision: strategy=passthroughConcat")));
        EXPECT_TRUE(log.contains(QStringLiteral("[Mux] joined 3 files")));

        // Every packet as the stream copy has it. The book then ends where the
        // last part's audio ends, where the stream copy plays that part's
        // padding too: the last packet's length and the stream's are shorter
        // by it (to the edit list's millisecond), and nothing else differs.
        const QStringList expected = packets(reference);
        ASSERT_GT(expected.size(), 90); // three parts of 0.7 s
        const QStringList got = packets(built);
        ASSERT_EQ(got.size(), expected.size());
        for (qsizetype i = 0; i + 1 < got.size(); ++i)
            ASSERT_EQ(got.at(i), expected.at(i)) << "packet " << i;
        const auto withoutField = [](const QString& csv, int field) {
            QStringList fields = csv.trimmed().split(QLatin1Char(','));
            if (field < fields.size())
                fields.removeAt(field);
            return fields.join(QLatin1Char(','));
        };
        EXPECT_EQ(withoutField(got.last(), 2), withoutField(expected.last(), 2));
        EXPECT_EQ(withoutField(streamFacts(built), 6), withoutField(streamFacts(reference), 6));
        const QString lastPart = paths.last();
        const qint64 padding = c.even ? 0
                                      : heads.last()->indexedPackets * heads.last()->frameSize
                                            - probe(QStringLiteral("stream=duration_ts"), lastPart).trimmed().toLongLong()
                                            - std::llround(heads.last()->leadingSkip * heads.last()->sampleRate);
        EXPECT_NEAR(double(probe(QStringLiteral("stream=duration_ts"), reference).trimmed().toLongLong()
                           - probe(QStringLiteral("stream=duration_ts"), built).trimmed().toLongLong()),
                    double(padding), 44.1);
        const QByteArray samples = decoded(reference, dir.path());
        ASSERT_FALSE(samples.isEmpty());
        const QByteArray builtSamples = decoded(built, dir.path());
        EXPECT_EQ(builtSamples.size(), samples.size());
        EXPECT_TRUE(builtSamples == samples);
    }
}

// The join tells how far it got and stops when asked; a join that fails
// before it wrote anything leaves a file standing at the output alone.
TEST(CopyRoadJoin, JoinReportsProgressStopsWhenCancelledAndKeepsAFileItNeverWrote)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString part = dir.filePath("part.m4a");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                                      "atrim=end_sample=614400", "-c:a", "aac", "-b:a", "64k", part}));
    const QString output = dir.filePath("joined.m4b");

    QList<std::int64_t> told;
    GaplessJoin::Options options;
    options.primingSamples = 1024;
    options.progress = [&told](std::int64_t written) { told.append(written); };
    bool cancel = false;
    const QString error = GaplessJoin::join({{part, 0, 601, 601}, {part, 0, 601, 601}}, output, [&cancel] { return cancel; },
                                            nullptr, 0, nullptr, options);
    EXPECT_EQ(error, QString());
    ASSERT_FALSE(told.isEmpty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_LE(told.last(), 2 * 601);

    options.progress = [&cancel](std::int64_t) { cancel = true; };
    EXPECT_EQ(GaplessJoin::join({{part, 0, 601, 601}, {part, 0, 601, 601}}, output, [&cancel] { return cancel; },
                                nullptr, 0, nullptr, options),
              QStringLiteral("cancelled"));
    EXPECT_FALSE(QFile::exists(output));

    QFile standing(output);
    ASSERT_TRUE(standing.open(QIODevice::WriteOnly));
    standing.write("kept");
    standing.close();
    EXPECT_FALSE(GaplessJoin::join({{dir.filePath("missing.m4a"), 0, 1, 1}}, output).isEmpty());
    ASSERT_TRUE(standing.open(QIODevice::ReadOnly));
    EXPECT_EQ(standing.readAll(), QByteArray("kept"));
}

// A part's packets come from its sample table when it lists them all, and
// from the demuxer when it cannot (a fragmented file adds packets as it is
// read): on both roads the joined file holds the chosen packets' bytes in
// order.
TEST(CopyRoadJoin, FragmentedAndPlainPartsJoinTheirPacketsInOrder)
{
    using namespace copy_road_join;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath("plain.m4a");
    const QString fragmented = dir.filePath("fragmented.m4a");
    for (const QString& output : {plain, fragmented}) {
        QStringList arguments{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                              "atrim=end_sample=204800", "-c:a", "aac", "-b:a", "64k"};
        if (output == fragmented)
            arguments << "-movflags" << "frag_keyframe+empty_moov" << "-frag_duration" << "200000";
        ASSERT_TRUE(TestMedia::runFFmpeg(arguments << output));
    }
    for (const QString& source : {plain, fragmented}) {
        SCOPED_TRACE(QFileInfo(source).fileName().toStdString());
        const QStringList own = payload(source);
        const std::int64_t n = own.size();
        ASSERT_GT(n, 150);
        const QList<GaplessJoin::Part> parts{{source, 10, 50, n}, {source, 0, n, n}};
        const QString joined = dir.filePath("joined.m4a");
        ASSERT_EQ(GaplessJoin::join(parts, joined), QString());
        const QStringList expected = own.mid(10, 50) + own;
        EXPECT_EQ(payload(joined), expected);
        QFile::remove(joined);

        // A part that holds fewer packets than asked for is refused.
        bool mismatch = false;
        EXPECT_FALSE(GaplessJoin::join({{source, 0, n + 1, 0}}, joined, {}, &mismatch).isEmpty());
        EXPECT_TRUE(mismatch);
        EXPECT_FALSE(QFile::exists(joined));
    }
}

// A part whose packets are stored in another order than they play (each its
// own chunk, the chunks reversed, split into halves or into runs laid out
// last to first) is joined from its sample table with its packets in playing
// order, every byte as stored.
TEST(CopyRoadJoin, PartsStoredOutOfOrderJoinInPlayingOrder)
{
    using namespace copy_road_join;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath("plain.m4a");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                                      "atrim=end_sample=204800", "-c:a", "aac", "-b:a", "64k", plain}));
    const QStringList own = payload(plain);
    const std::int64_t n = own.size();
    ASSERT_GT(n, 150);
    for (const ReorderedMp4::Order order :
         {ReorderedMp4::Order::reversed, ReorderedMp4::Order::halves, ReorderedMp4::Order::blocks}) {
        SCOPED_TRACE(int(order));
        const QString stored = dir.filePath("stored.m4a");
        ASSERT_EQ(ReorderedMp4::write(plain, stored, order), n);
        ASSERT_EQ(payload(stored), own); // a reader of the table plays what the plain file plays
        const QString joined = dir.filePath("joined.m4a");
        ASSERT_EQ(GaplessJoin::join({{stored, 10, 50, n}, {stored, 0, n, n}, {plain, n - 5, 5, n}}, joined), QString());
        EXPECT_EQ(payload(joined), own.mid(10, 50) + own + own.mid(n - 5));
        QFile::remove(joined);
    }
}
