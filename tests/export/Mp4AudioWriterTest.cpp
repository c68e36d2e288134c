// The join writes its M4A itself: the sample tables, the edit list and the
// sample description must be those the system's MP4 muxer writes for the
// same packets, with the moov at the end or in a room at the front.

#include "TestMedia.h"

#include "export/encoding/GaplessJoin.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MoovReserve.h"
#include "mp4/Mp4AudioWriter.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4MovieFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace mp4_audio_writer {

QByteArray wholeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file's moov as a tree.
std::optional<Mp4Box> moovOf(const QString& path)
{
    const QByteArray bytes = wholeFile(path);
    qint64 garbage = -1;
    for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, bytes.size(), &garbage))
        if (box.type == "moov")
            return Mp4Box::parse(bytes.mid(box.offset, box.size));
    return std::nullopt;
}

// The packets the file's sample table lists.
std::int64_t packetCount(const QString& path)
{
    const auto moov = moovOf(path);
    const Mp4Box* stsz = moov ? moov->path({"trak", "mdia", "minf", "stbl", "stsz"}) : nullptr;
    return stsz ? MP4BoxIO::readUInt32(stsz->payload, 8) : 0;
}

QByteArrayList topTypes(const QString& path)
{
    qint64 garbage = -1;
    QByteArrayList types;
    for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
        types << box.type;
    return types;
}

// The boxes of one audio track that the muxer and the writer both make, by path.
const QList<QList<const char*>> comparedBoxes = {
    {"mvhd"},
    {"trak", "tkhd"},
    {"trak", "edts", "elst"},
    {"trak", "mdia", "mdhd"},
    {"trak", "mdia", "hdlr"},
    {"trak", "mdia", "minf", "smhd"},
    {"trak", "mdia", "minf", "dinf"},
    {"trak", "mdia", "minf", "stbl", "stsd"},
    {"trak", "mdia", "minf", "stbl", "stts"},
    {"trak", "mdia", "minf", "stbl", "stsc"},
    {"trak", "mdia", "minf", "stbl", "stsz"},
    {"trak", "mdia", "minf", "stbl", "stco"},
    {"trak", "mdia", "minf", "stbl", "sgpd"},
    {"trak", "mdia", "minf", "stbl", "sbgp"},
};

const Mp4Box* follow(const Mp4Box& moov, const QList<const char*>& path)
{
    const Mp4Box* box = &moov;
    for (const char* step : path) {
        box = box->child(QByteArray(step));
        if (!box)
            return nullptr;
    }
    return box;
}

} // namespace mp4_audio_writer

// Packets of an ADTS stream remuxed by ffmpeg (no priming, or a priming
// given by a start offset) against the same packets joined here: every box
// of the track is the same, byte for byte, and the media sits where the
// muxer puts it.
TEST(Mp4AudioWriter, TrackBoxesEqualTheMuxersForTheSamePackets)
{
    using namespace mp4_audio_writer;
    struct Case {
        const char* name;
        int rate;
        int channels;
        const char* seconds;
        const char* bitrate;
        int priming; // samples; made by starting the stream that much before zero (a whole number of microseconds)
    };
    const Case cases[] = {
        {"44.1 kHz stereo, no priming", 44100, 2, "2.5", "64k", 0},
        {"32 kHz mono, primed", 32000, 1, "3.3333", "32k", 1024},
        {"48 kHz stereo, primed, long enough for two chunks", 48000, 2, "40", "256k", 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString adts = dir.filePath("tone.aac");
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                          QStringLiteral("sine=frequency=440:duration=%1:sample_rate=%2")
                                              .arg(QString::fromLatin1(c.seconds))
                                              .arg(c.rate),
                                          "-ac", QString::number(c.channels), "-c:a", "aac", "-b:a",
                                          QString::fromLatin1(c.bitrate), "-f", "adts", "-y", adts}));
        const QString reference = dir.filePath("reference.m4a");
        QStringList remux;
        if (c.priming > 0)
            remux << "-itsoffset" << QString::number(-double(c.priming) / c.rate, 'f', 9);
        const QString first = dir.filePath("first.m4a");
        remux << "-i" << adts << "-c" << "copy" << "-f" << "ipod" << "-y" << first;
        ASSERT_TRUE(TestMedia::runFFmpeg(remux));
        // Copied once more from an MP4, so that the muxer is told the stream's
        // bit rate as the join reads it; its movie counts in samples, as the join's does.
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", first, "-c", "copy", "-movie_timescale", QString::number(c.rate), "-f",
                                          "ipod", "-y", reference}));

        const QString joined = dir.filePath("joined.m4a");
        GaplessJoin::Options options;
        options.frameSamples = 1024;
        options.primingSamples = c.priming;
        ASSERT_EQ(GaplessJoin::join({{reference, 0, packetCount(reference), 0}}, joined, {}, nullptr, 0, nullptr, options), QString());

        EXPECT_EQ(topTypes(joined), topTypes(reference));
        const auto want = moovOf(reference);
        const auto got = moovOf(joined);
        ASSERT_TRUE(want && got);
        for (const QList<const char*>& path : comparedBoxes) {
            SCOPED_TRACE(path.last());
            const Mp4Box* a = follow(*want, path);
            const Mp4Box* b = follow(*got, path);
            ASSERT_TRUE(a && b);
            EXPECT_EQ(b->serialize().toHex().toStdString(), a->serialize().toHex().toStdString());
        }
        // The media bytes are the same and stand at the same place.
        const QByteArray wantBytes = wholeFile(reference);
        const QByteArray gotBytes = wholeFile(joined);
        const auto wantMdat = MP4BoxIO::findChild(wantBytes, QStringLiteral("mdat"), 0, wantBytes.size());
        const auto gotMdat = MP4BoxIO::findChild(gotBytes, QStringLiteral("mdat"), 0, gotBytes.size());
        ASSERT_TRUE(wantMdat && gotMdat);
        EXPECT_EQ(gotMdat->offset, wantMdat->offset);
        EXPECT_TRUE(gotBytes.mid(gotMdat->offset, gotMdat->size) == wantBytes.mid(wantMdat->offset, wantMdat->size));
    }
}

// With a room asked for, the moov stands at the front with the room's rest
// as free space, and the room is measured as such; a room too small is told
// and leaves no file.
TEST(Mp4AudioWriter, MoovGoesIntoItsRoomOrTheRoomIsToldTooSmall)
{
    using namespace mp4_audio_writer;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString part = dir.filePath("part.m4a");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", "-b:a", "64k", "-f",
                                      "ipod", "-y", part}));
    const std::int64_t packets = packetCount(part);
    ASSERT_GT(packets, 100);
    const QString plain = dir.filePath("plain.m4a");
    ASSERT_EQ(GaplessJoin::join({{part, 0, packets, 0}}, plain), QString());
    const auto moov = moovOf(plain);
    ASSERT_TRUE(moov);

    for (const qint64 spare : {qint64(0), qint64(8), qint64(5000)}) {
        SCOPED_TRACE(spare);
        const QString roomy = dir.filePath(QStringLiteral("room%1.m4a").arg(spare));
        const qint64 room = moov->serializedSize() + spare;
        bool tooSmall = true;
        ASSERT_EQ(GaplessJoin::join({{part, 0, packets, 0}}, roomy, {}, nullptr, room, &tooSmall), QString());
        EXPECT_FALSE(tooSmall);
        // The room runs to the mdat: the free box before the mdat's header is in it.
        EXPECT_EQ(MoovReserve::room(roomy), std::optional<qint64>(room + 8));
        EXPECT_TRUE(MoovReserve::moovLeadsMedia(roomy));
        const auto inRoom = moovOf(roomy);
        ASSERT_TRUE(inRoom);
        // Only the chunk offsets differ: the media moved back by the room.
        Mp4Box shifted = *moov;
        Mp4BoxTree::shiftChunkOffsets(shifted, 0, room);
        EXPECT_TRUE(inRoom->serialize() == shifted.serialize());
        const QByteArray bytes = wholeFile(roomy);
        EXPECT_TRUE(bytes.mid(28 + moov->serializedSize(), spare) == [&] {
            QByteArray filler;
            if (spare >= 8) {
                MP4BoxIO::appendUInt32(filler, quint32(spare));
                filler.append("free");
                filler.append(QByteArray(spare - 8, '\0'));
            }
            return filler;
        }());
    }

    for (const qint64 shortBy : {qint64(1), qint64(7), qint64(400)}) {
        SCOPED_TRACE(shortBy);
        const QString cramped = dir.filePath("cramped.m4a");
        bool tooSmall = false;
        const qint64 room = moov->serializedSize() + 8 - shortBy;
        EXPECT_FALSE(GaplessJoin::join({{part, 0, packets, 0}}, cramped, {}, nullptr, room, &tooSmall).isEmpty());
        EXPECT_TRUE(tooSmall);
        EXPECT_FALSE(QFileInfo::exists(cramped));
    }
}

// Chunk offsets past 4 GB take the 64-bit table; a packet not marked as a
// key packet gets a table of the key packets.
TEST(Mp4AudioWriter, WideOffsetsAndKeyPacketTables)
{
    Mp4AudioWriter::Format format;
    format.sampleRate = 44100;
    format.audioSpecificConfig = QByteArray::fromHex("1210");
    format.primingSamples = 2112;
    const std::vector<std::uint32_t> sizes(3000, 400); // 1.2 MB: two chunks
    const auto moov = Mp4Box::parse(Mp4AudioWriter::moov(format, sizes, {1, 2}, qint64(5) << 30));
    ASSERT_TRUE(moov);
    const Mp4Box* stbl = moov->path({"trak", "mdia", "minf", "stbl"});
    ASSERT_TRUE(stbl);
    EXPECT_EQ(stbl->child("stco"), nullptr);
    const Mp4Box* co64 = stbl->child("co64");
    ASSERT_TRUE(co64);
    ASSERT_EQ(MP4BoxIO::readUInt32(co64->payload, 4), 2u);
    EXPECT_EQ(MP4BoxIO::readUInt64(co64->payload, 8), quint64(5) << 30);
    // The first chunk takes packets while it stays below a megabyte.
    const quint64 firstChunk = (((1 << 20) - 1) / 400) * 400;
    EXPECT_EQ(MP4BoxIO::readUInt64(co64->payload, 16), (quint64(5) << 30) + firstChunk);
    const Mp4Box* stss = stbl->child("stss");
    ASSERT_TRUE(stss);
    EXPECT_EQ(MP4BoxIO::readUInt32(stss->payload, 4), 2998u);
    EXPECT_EQ(MP4BoxIO::readUInt32(stss->payload, 8), 1u);
    EXPECT_EQ(MP4BoxIO::readUInt32(stss->payload, 12), 4u);
    const Mp4Box* elst = moov->path({"trak", "edts", "elst"});
    ASSERT_TRUE(elst);
    EXPECT_EQ(MP4BoxIO::readUInt32(elst->payload, 12), 2112u);
}

// An AAC file the muxer wrote, its movie counted in samples, for a source of
// a length that is no whole number of frames or milliseconds ends its edit
// list where the audio ends, to the sample: the same packets joined here,
// told that length, get the same movie header, track header and edit list,
// byte for byte. Told more than the packets hold, or nothing, the edit list
// plays every packet's samples.
TEST(Mp4AudioWriter, TheEditListEndsWhereTheMuxersDoes)
{
    using namespace mp4_audio_writer;
    const struct {
        const char* name;
        int rate;
        std::int64_t samples;
    } cases[] = {
        {"4.000 s at 44.1 kHz", 44100, 176400},
        {"a sample past a millisecond", 44100, 176401},
        {"just past half a millisecond", 44100, 176423},
        {"48 kHz, a third of a millisecond over", 48000, 160016},
        {"48 kHz, nearly a millisecond over", 48000, 160047},
    };
    const QList<QList<const char*>> ending = {{"mvhd"}, {"trak", "tkhd"}, {"trak", "edts", "elst"}};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString reference = dir.filePath(QStringLiteral("%1.m4a").arg(c.samples));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                          QStringLiteral("sine=frequency=440:sample_rate=%1,atrim=end_sample=%2")
                                              .arg(c.rate)
                                              .arg(c.samples),
                                          "-c:a", "aac", "-b:a", "64k", "-movie_timescale", QString::number(c.rate),
                                          "-f", "ipod", "-y", reference}));
        const std::int64_t packets = packetCount(reference);
        ASSERT_EQ(packets, (c.samples + 1024 + 1023) / 1024) << "the encoder's priming and whole frames";
        const auto want = moovOf(reference);
        ASSERT_TRUE(want);
        const Mp4Box* wantList = follow(*want, ending.last());
        ASSERT_TRUE(wantList);
        ASSERT_EQ(MP4BoxIO::readUInt32(wantList->payload, 12), 1024u);

        for (const std::int64_t told : {c.samples, std::int64_t(0), packets * 1024 * 2}) {
            SCOPED_TRACE(told);
            const QString joined = dir.filePath(QStringLiteral("joined-%1-%2.m4a").arg(c.samples).arg(told));
            GaplessJoin::Options options;
            options.presentedSamples = told;
            ASSERT_EQ(GaplessJoin::join({{reference, 0, packets, 0}}, joined, {}, nullptr, 0, nullptr, options),
                      QString());
            const auto got = moovOf(joined);
            ASSERT_TRUE(got);
            if (told == c.samples) {
                for (const QList<const char*>& path : ending) {
                    SCOPED_TRACE(path.last());
                    const Mp4Box* a = follow(*want, path);
                    const Mp4Box* b = follow(*got, path);
                    ASSERT_TRUE(a && b);
                    EXPECT_EQ(b->serialize().toHex().toStdString(), a->serialize().toHex().toStdString());
                }
            } else {
                // Every packet's samples after the priming.
                const Mp4Box* list = follow(*got, ending.last());
                ASSERT_TRUE(list);
                EXPECT_EQ(MP4BoxIO::readUInt32(list->payload, 8), quint32(packets * 1024 - 1024));
            }
        }
    }
}
