/*
 * Checks that the audio object type is read correctly from a movie's sample description. The
 * helpers build a minimal moov from the inside out: descriptors go into an esds, that into an mp4a
 * entry, and that into a track, which is parsed back into a tree. One test runs a table of such
 * hand-made trees, the other reads a file that an encoder really wrote.
 */
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/Mp4AudioConfig.h"
#include "mp4/Mp4MovieFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

// A descriptor: tag, one size byte, content.
QByteArray descriptor(quint8 tag, const QByteArray& content)
{
    // A set top bit in the size byte would mean another size byte follows, so content must stay
    // below 128 bytes.
    return QByteArray(1, char(tag)) + QByteArray(1, char(content.size())) + content;
}

// moov/trak/mdia/{hdlr, minf/stbl/stsd} whose one sample entry is `entry`.
Mp4Box moovWithEntry(const QByteArray& handler, const QByteArray& entry)
{
    const QByteArray hdlr = fullBox("hdlr", u32(0) + handler + QByteArray(12, '\0') + QByteArray(1, '\0'));
    const QByteArray stsd = fullBox("stsd", u32(1) + entry);
    const QByteArray trak = box("trak", {box("mdia", {hdlr, box("minf", {box("stbl", {stsd})})})});
    return *Mp4Box::parse(box("moov", {trak}));
}

// An mp4a entry of `version` whose esds carries `config` as the
// decoder-specific info; `wrapped` puts the esds inside QuickTime's `wave`.
QByteArray mp4aEntry(const QByteArray& config, quint16 version = 0, bool wrapped = false, quint8 esFlags = 0)
{
    QByteArray es = u16(1) + QByteArray(1, char(esFlags));
    // Flag 0x80 announces a two-byte ID ahead of the decoder config, so a reader assuming a fixed
    // offset would miss the config.
    if (esFlags & 0x80)
        es += u16(7);
    es += descriptor(0x04, QByteArray(1, '\x40') + QByteArray(12, '\0') + descriptor(0x05, config));
    const QByteArray esds = fullBox("esds", descriptor(0x03, es));
    // The rate is 16.16 fixed point; 44100 << 16 is 2890137600, which fits only an unsigned 32-bit
    // value.
    QByteArray fields = QByteArray(6, '\0') + u16(1) + u16(version) + QByteArray(6, '\0') + u16(2) + u16(16)
        + QByteArray(4, '\0') + u32(44100u << 16);
    if (version == 1)
        fields += QByteArray(16, '\0');
    return box("mp4a", fields + (wrapped ? box("wave", {esds}) : esds));
}

} // namespace

TEST(Mp4AudioConfig, ObjectTypeFromTheSampleDescription)
{
    struct Case {
        const char* name;
        Mp4Box moov;
        std::optional<int> expected;
    };
    const QByteArray lc("\x12\x10", 2);                  // 2: AAC-LC, 44.1 kHz, stereo
    // The length is passed explicitly because the trailing zero byte would otherwise end the
    // string.
    const QByteArray he("\x2B\x92\x08\x00", 4);          // 5: HE-AAC
    // The bits begin 11111 001010: the escape, then six bits holding 10.
    const QByteArray usac("\xF9\x44\x00", 3);            // 31 escaped to 32 + 10 = 42: xHE-AAC
    const QList<Case> cases{
        {"AAC-LC", moovWithEntry("soun", mp4aEntry(lc)), 2},
        {"HE-AAC", moovWithEntry("soun", mp4aEntry(he)), 5},
        {"xHE-AAC, escaped type", moovWithEntry("soun", mp4aEntry(usac)), 42},
        {"version 1 entry, esds in wave", moovWithEntry("soun", mp4aEntry(usac, 1, true)), 42},
        {"ES descriptor with a depends-on ID", moovWithEntry("soun", mp4aEntry(lc, 0, false, 0x80)), 2},
        {"not MPEG-4 audio", moovWithEntry("soun", box("alac", QByteArray(28, '\0'))), std::nullopt},
        {"no audio track", moovWithEntry("vide", mp4aEntry(lc)), std::nullopt},
        {"config cut short", moovWithEntry("soun", mp4aEntry(QByteArray())), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mp4AudioConfig::objectType(c.moov), c.expected);
    }
}

TEST(Mp4AudioConfig, ReadsWhatTheEncoderWrote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.m4a");
    ASSERT_TRUE(TestMedia::makeTone(path, 1.0));
    EXPECT_EQ(Mp4AudioConfig::objectType(Mp4MovieFile::open(path).moov()), 2);
}
