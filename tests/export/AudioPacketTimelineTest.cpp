#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "export/strategies/AudioPacketTimeline.h"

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
    ASSERT_TRUE(QFile::copy(part, second));
    const QString list = dir.filePath(QStringLiteral("list.txt"));
    QFile listFile(list);
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(("file '" + part + "'\nfile '" + second + "'\n").toUtf8());
    listFile.close();
    const QString joined = dir.filePath(QStringLiteral("joined.m4b"));
    ASSERT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                                      QStringLiteral("0"), QStringLiteral("-i"), list, QStringLiteral("-c"),
                                      QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("ipod"), joined}));

    struct Case {
        QString path;
        bool primed;
    };
    for (const Case& c : {Case{part, true}, Case{joined, false}, Case{mp3, false}}) {
        SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
        const auto timeline = AudioPacketTimeline::read(c.path);
        ASSERT_TRUE(timeline.has_value());
        const QList<double> probed = probedPacketTimes(c.path);
        ASSERT_GT(probed.size(), 100);
        EXPECT_EQ(timeline->packetCount, probed.size());
        ASSERT_EQ(timeline->packetTimes.size(), probed.size());
        for (qsizetype i = 0; i < probed.size(); ++i)
            ASSERT_NEAR(timeline->packetTimes.at(i), probed.at(i), 1e-5) << "packet " << i;
        EXPECT_NEAR(timeline->packetSeconds, double(timeline->packetCount) * timeline->frameSize / timeline->sampleRate,
                    1e-9);
        if (c.primed) {
            EXPECT_NEAR(timeline->leadingSkip, -probed.first(), 1e-5);
        }
    }
    EXPECT_FALSE(AudioPacketTimeline::read(dir.filePath(QStringLiteral("missing.m4a"))).has_value());
}
