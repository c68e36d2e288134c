/*
 * Checks how FastStartRelocator moves and tightens the boxes of an MP4 file, mostly on small files
 * built byte by byte. Each of those tests assembles boxes whose chunk offsets are computed from
 * the sizes of the boxes before them, writes the bytes to a fresh file, runs relocate or
 * compactBehindMedia, and reads the file back. The box order comes from walking the headers and
 * the offsets from the tables inside the moov, so a moved box with a stale table shows. One test
 * runs on encoded audio and also decodes the result.
 */
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

// Wraps one chunk offset table in the trak/mdia/minf/stbl nesting where a track keeps it. The
// track has no other tables, which is enough to test offsets but not to play.
QByteArray sampleTables(const QByteArray& offsets)
{
    return box("trak", {box("mdia", {box("minf", {box("stbl", {offsets})})})});
}

// Returns the chunk offsets of the moov, from stco and co64 tables alike, or an empty list when
// there is no moov.
QList<quint64> offsetsIn(const QByteArray& file)
{
    QList<quint64> out;
    const auto moov = MP4BoxIO::findChild(file, QStringLiteral("moov"), 0, file.size());
    if (!moov)
        return out;
    MP4BoxIO::visitChunkOffsetTables(file, moov->contentOffset, moov->offset + moov->size,
                                     [&](qint64 pos, qint64, bool wide) {
                                         // The entry count follows 8 bytes of header and 4 of
                                         // version and flags, so entries start at 16: 4 bytes each
                                         // in stco, 8 in co64.
                                         const quint32 n = MP4BoxIO::readUInt32(file, pos + 12);
                                         for (quint32 i = 0; i < n; ++i)
                                             out << (wide ? MP4BoxIO::readUInt64(file, pos + 16 + 8 * i)
                                                          : MP4BoxIO::readUInt32(file, pos + 16 + 4 * i));
                                     });
    // Sorted by value, so expected lists are written in ascending order, whichever table an entry
    // came from.
    std::sort(out.begin(), out.end());
    return out;
}

// Steps from header to header by box size and stops at the first one that cannot be read, so a
// damaged tail shows as missing types.
QStringList topTypes(const QByteArray& file)
{
    QStringList types;
    qint64 pos = 0;
    while (const auto h = MP4BoxIO::readBoxHeader(file, pos, file.size())) {
        types << QString::fromLatin1(file.mid(pos + 4, 4));
        pos += h->size;
    }
    return types;
}

class Mp4FastStartTest : public FileFixture {
protected:
    // Hidden files are listed too, so a leftover temporary file with a dot name would also be
    // counted.
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(Mp4FastStartTest, MovesMoovInFrontAndShiftsEveryOffset)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0) + "isom");
    const QByteArray mdat = box("mdat", QByteArray(64, 'a'));
    const QByteArray free = box("free", QByteArray(8, 'f'));
    const QByteArray tail = box("uuid", QByteArray(16, 'u'));
    const quint32 media = quint32(ftyp.size() + 8);
    // stco in a track and in udta, co64 in a track; an stco-like box in meta stays.
    const QByteArray metaStco = stco({media});
    QByteArray moov = box("moov", {box("mvhd", QByteArray(100, '\0')), sampleTables(stco({media, media + 32})),
                                   sampleTables(co64({media + 16})), box("udta", {stco({media + 8})}),
                                   fullBox("meta", metaStco)});
    const QByteArray before = ftyp + mdat + free + moov + tail;
    const QString path = write(before);

    FastStartRelocator::relocate(path);
    const QByteArray after = readFile(path);
    // The moov only changes places with the boxes it passes, so the file neither grows nor
    // shrinks.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(topTypes(after), (QStringList{"ftyp", "moov", "mdat", "free", "uuid"}));
    // All four entries point into the mdat, which now starts one whole moov later, so each grows
    // by the moov's full size, header included.
    const quint64 d = quint64(moov.size());
    EXPECT_EQ(offsetsIn(after), (QList<quint64>{media + d, media + 8 + d, media + 16 + d, media + 32 + d}));
    EXPECT_TRUE(after.contains(metaStco)) << "a table outside the sample-table boxes moved";
    EXPECT_EQ(after.mid(ftyp.size() + moov.size(), mdat.size()), mdat);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("book1.m4b")}) << "temporary file left behind";
}

TEST_F(Mp4FastStartTest, LeavesFilesThatNeedNothingOrCannotBeRelocated)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0));
    const QByteArray mdat = box("mdat", QByteArray(32, 'a'));
    const QByteArray moov = box("moov", {box("mvhd", QByteArray(100, '\0')), sampleTables(stco({40}))});
    // A malformed header here means a box size of 3, less than the 8 bytes the header itself
    // takes.
    const QByteArray cases[] = {
        ftyp + moov + mdat,                 // already fast start
        QByteArray(16, '\0'),               // 16 bytes
        ftyp + mdat,                        // no moov
        ftyp + moov,                        // no mdat
        u32(3) + "ftyp" + QByteArray(40, 'x'), // first header malformed
    };
    for (const QByteArray& bytes : cases) {
        const QString path = write(bytes);
        EXPECT_NO_THROW(FastStartRelocator::relocate(path));
        EXPECT_EQ(readFile(path), bytes);
    }
    // One file for each case and nothing more: a skipped file leaves no temporary copy either.
    EXPECT_EQ(folderEntries().size(), int(std::size(cases)));
}

TEST_F(Mp4FastStartTest, MediaAfterTheOldMoovKeepsItsOffsets)
{
    // Data stored behind the moov does not move, so its offsets stay.
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0));
    const QByteArray mdat = box("mdat", QByteArray(32, 'a'));
    // Built only for its size. The second entry depends on the moov's length, and a 0 takes the
    // same 4 bytes as the real value.
    const QByteArray moovProbe = box("moov", {box("mvhd", QByteArray(100, '\0')), sampleTables(stco({24, 0}))});
    const quint32 behind = quint32(ftyp.size() + mdat.size() + moovProbe.size() + 8);
    const QByteArray moov = box("moov", {box("mvhd", QByteArray(100, '\0')), sampleTables(stco({24, behind}))});
    const QByteArray second = box("mdat", QByteArray(16, 'b'));
    const QString path = write(ftyp + mdat + moov + second);
    FastStartRelocator::relocate(path);
    const QByteArray after = readFile(path);
    EXPECT_EQ(topTypes(after), (QStringList{"ftyp", "moov", "mdat", "mdat"}));
    // With a 16-byte ftyp, a 40-byte mdat and a 172-byte moov, the first entry goes from 24 to
    // 196, while the second stays 236.
    EXPECT_EQ(offsetsIn(after), (QList<quint64>{quint64(24 + moov.size()), behind}));
    EXPECT_EQ(after.mid(behind, 16), QByteArray(16, 'b'));
}

TEST_F(Mp4FastStartTest, HandlesA64BitMoovHeader)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0));
    const QByteArray mdat = box("mdat", QByteArray(32, 'a'));
    // The 64-bit size makes this header 16 bytes instead of 8; the offsets must grow by the box's
    // whole length, longer header included.
    const QByteArray moov = wideBox("moov", box("mvhd", QByteArray(100, '\0')) + sampleTables(stco({24})));
    const QString path = write(ftyp + mdat + moov);
    FastStartRelocator::relocate(path);
    const QByteArray after = readFile(path);
    EXPECT_EQ(topTypes(after), (QStringList{"ftyp", "moov", "mdat"}));
    EXPECT_EQ(offsetsIn(after), (QList<quint64>{quint64(24 + moov.size())}));
}

TEST_F(Mp4FastStartTest, RelocatesARealBookThatStillPlays)
{
    const QString path = dir.filePath(QStringLiteral("real.m4b"));
    ASSERT_TRUE(TestMedia::makeTone(path, 6.0));
    const QByteArray before = readFile(path);
    FastStartRelocator::relocate(path);
    const QByteArray after = readFile(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_LT(after.indexOf("moov"), after.indexOf("mdat"));
    EXPECT_EQ(layoutProblems(path), QStringList());
    EXPECT_EQ(decodeErrors(path), QString());
}

// A file whose moov follows its media loses the free boxes edits left
// between its boxes; the moov stays last and every offset follows its data.
TEST_F(Mp4FastStartTest, CompactBehindMediaDropsFreeBoxesAndKeepsTheMoovLast)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0));
    const QByteArray audio = box("mdat", QByteArray(40, 'a'));
    const QByteArray texts = box("mdat", QByteArray(24, 't'));
    const QByteArray free8 = box("free", QByteArray());
    const QByteArray hole = box("free", QByteArray(100, 'f'));
    // Takes the starts of the two media boxes, not of their data, and adds the 8 header bytes
    // itself. The moov has the same size for any arguments.
    const auto moovFor = [](quint32 audioAt, quint32 textsAt) {
        return box("moov", {box("mvhd", QByteArray(100, '\0')), sampleTables(stco({audioAt + 8, audioAt + 24})),
                            sampleTables(co64({textsAt + 8}))});
    };
    const quint32 a = quint32(ftyp.size());

    // Free room before, between and behind the media.
    const QByteArray spread = ftyp + free8 + audio + hole + texts
        + moovFor(a + 8, quint32(ftyp.size() + free8.size() + audio.size() + hole.size()));
    const QString path = write(spread);
    FastStartRelocator::compactBehindMedia(path);
    // The two tracks shift by different amounts: the audio loses only the 8 bytes before it
    // (entries 32 and 48 become 24 and 40), the texts also the 108-byte hole (188 becomes 72).
    const QByteArray tight = ftyp + audio + texts + moovFor(a, quint32(ftyp.size() + audio.size()));
    EXPECT_EQ(readFile(path), tight);

    // Files it leaves as they are.
    const QByteArray untouched[] = {
        tight,                                                                // already tight
        ftyp + free8 + audio + moovFor(a + 8, 0),                             // only the muxer's 8 bytes free
        ftyp + moovFor(a, 0) + hole + audio,                                  // moov in front
    };
    for (const QByteArray& bytes : untouched) {
        const QString p = write(bytes);
        FastStartRelocator::compactBehindMedia(p);
        EXPECT_EQ(readFile(p), bytes);
    }
    EXPECT_EQ(folderEntries().size(), 1 + int(std::size(untouched))) << "temporary file left behind";
}
