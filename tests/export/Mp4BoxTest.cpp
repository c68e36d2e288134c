#include "Mp4TestSupport.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/MP4MoovReader.h"
#include "mp4/Mp4FileHandle.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

struct HeaderCase {
    const char* name;
    QByteArray bytes;
    qint64 offset;
    qint64 limit;
    std::optional<std::pair<qint64, qint64>> expected; // (size, header)
};

} // namespace

TEST(Mp4BoxIO, ReadsBoxHeadersByTheirSizeForms)
{
    const QByteArray plain = box("free", QByteArray(4, 'x'));
    const QByteArray wide = wideBox("mdat", QByteArray(8, 'x'));
    const QByteArray hugeWide = u32(1) + "mdat" + u64(0x8000000000000000ull);
    const HeaderCase cases[] = {
        {"plain", plain, 0, plain.size(), std::pair<qint64, qint64>{12, 8}},
        {"size 0 runs to the limit", u32(0) + "mdat" + QByteArray(12, 'x'), 0, 20, std::pair<qint64, qint64>{20, 8}},
        {"64-bit size", wide, 0, wide.size(), std::pair<qint64, qint64>{24, 16}},
        {"64-bit size beyond signed range", hugeWide, 0, hugeWide.size(), std::nullopt},
        {"size 1 without room for 64 bits", u32(1) + "mdat" + u32(0), 0, 12, std::nullopt},
        {"64-bit size smaller than its own header", u32(1) + "mdat" + u64(8) + QByteArray(8, 'x'), 0, 24, std::nullopt},
        {"size 7 is malformed", u32(7) + "free", 0, 8, std::nullopt},
        {"box longer than the limit", plain, 0, plain.size() - 1, std::nullopt},
        {"fewer than 8 bytes", QByteArray("\0\0\0", 3), 0, 3, std::nullopt},
    };
    for (const HeaderCase& c : cases) {
        const auto h = MP4BoxIO::readBoxHeader(c.bytes, c.offset, c.limit);
        ASSERT_EQ(h.has_value(), c.expected.has_value()) << c.name;
        if (h) {
            EXPECT_EQ(h->size, c.expected->first) << c.name;
            EXPECT_EQ(h->headerLength, c.expected->second) << c.name;
        }
    }
}

// A box nobody changed is written back byte for byte: a last child whose
// size says "to the end", a 64-bit size that would fit 32 bits, QuickTime's
// zero terminator after the last child.
TEST(Mp4BoxTree, UnchangedBoxesKeepTheirBytes)
{
    const QByteArray toEnd = u32(0) + "udta" + box("name", QByteArray("x"));
    const QByteArray wideChild = wideBox("free", QByteArray(3, 'y'));
    const QByteArray moov
        = box("moov", box("mvhd", QByteArray(100, '\0')) + box("trak", wideChild + toEnd) + box("udta", box("cprt", "c"))
                          + QByteArray(4, '\0'));
    const auto tree = Mp4Box::parse(moov);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->serialize(), moov);
    // An edit changes only what it must: the open-ended box that is no
    // longer last gets its real size.
    Mp4Box edited = *tree;
    edited.child("trak")->children.push_back(Mp4Box::leaf("free", "z"));
    const auto again = Mp4Box::parse(edited.serialize());
    ASSERT_TRUE(again);
    ASSERT_EQ(again->child("trak")->children.size(), 3u);
    EXPECT_EQ(again->child("trak")->children[1].type, QByteArray("udta"));
    EXPECT_EQ(again->child("trak")->children[2].payload, QByteArray("z"));
    // The box written on its own always says its size.
    const auto alone = Mp4Box::parse(u32(0) + "moov" + box("mvhd", QByteArray(100, '\0')));
    ASSERT_TRUE(alone);
    EXPECT_NE(MP4BoxIO::readUInt32(alone->serialize(), 0), 0u);
}

TEST(Mp4BoxIO, ReadsIntegersAndZeroPastTheEnd)
{
    const QByteArray b = QByteArray::fromHex("0102030405060708");
    EXPECT_EQ(MP4BoxIO::readUInt32(b, 0), 0x01020304u);
    EXPECT_EQ(MP4BoxIO::readUInt64(b, 0), 0x0102030405060708ull);
    EXPECT_EQ(MP4BoxIO::readUInt32(b, 5), 0u); // last 3 bytes
    EXPECT_EQ(MP4BoxIO::readUInt64(b, 1), 0u);
    EXPECT_EQ(MP4BoxIO::readUInt32(b, -1), 0u);
}

TEST(Mp4BoxIO, FindsPathsThroughMetaAndRawItemCodes)
{
    const QByteArray ilst = box("ilst", {textItem(code("©nam"), "A"), textItem(code("©lan"), "en"),
                                         textItem(code("©lan"), "de")});
    const QByteArray meta = fullBox("meta", box("hdlr", QByteArray(25, '\0')) + ilst);
    const QByteArray moov = box("moov", {box("mvhd", QByteArray(100, '\0')), box("udta", meta)});

    const auto path = MP4BoxIO::findPath(moov, {"moov", "udta", "meta", "ilst"});
    ASSERT_TRUE(path);
    ASSERT_EQ(path->size(), 4);
    EXPECT_EQ(moov.mid(path->at(3).offset + 4, 4), "ilst");
    EXPECT_EQ(path->at(3).contentOffset, path->at(3).offset + 8);

    EXPECT_FALSE(MP4BoxIO::findPath(moov, {"moov", "trak"}));
    // "©lan" is five UTF-8 bytes: never found as a string, found as raw bytes.
    EXPECT_FALSE(MP4BoxIO::findChild(moov, QStringLiteral("©lan"), path->at(3).contentOffset,
                                     path->at(3).offset + path->at(3).size));
    const auto all = MP4BoxIO::findAll(moov, code("©lan"), path->at(3).contentOffset,
                                       path->at(3).offset + path->at(3).size);
    EXPECT_EQ(all.size(), 2);
}

TEST(Mp4BoxIO, AdjustsOnlyRepresentable32BitSizes)
{
    struct Case {
        quint32 size;
        qint64 delta;
        quint32 expected;
    };
    const Case cases[] = {
        {100, 20, 120}, {100, -92, 8}, {0, 20, 0}, {1, 20, 1}, {100, -100, 100}, {0xFFFFFFF0u, 0x20, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        QByteArray b = u32(c.size) + "free";
        MP4BoxIO::adjustSize32(b, 0, c.delta);
        EXPECT_EQ(MP4BoxIO::readUInt32(b, 0), c.expected) << c.size << " + " << c.delta;
    }
}

TEST(Mp4BoxIO, ShiftsChunkOffsetsOnlyInSampleTables)
{
    // stco under trak/mdia/minf/stbl and under udta move; an stco-looking
    // payload inside a cover item or a sample description must not.
    const QByteArray fakeInCover = stco({5000});
    const QByteArray ilst = box("ilst", {box("covr", box("data", u32(13) + u32(0) + fakeInCover))});
    const QByteArray stsd = fullBox("stsd", u32(1) + box("mp4a", QByteArray(28, '\0') + stco({6000})));
    const QByteArray trak = box("trak", {box("mdia", {box("minf", {box("stbl", {stsd, stco({100, 0xFFFFFFF0u}),
                                                                                 co64({1000, 0x7FFFFFFFFFFFFFF0ull})})})})});
    const QByteArray moov = box("moov", {trak, box("udta", {stco({200}), fullBox("meta", ilst)})});

    QByteArray shifted = moov;
    MP4BoxIO::shiftChunkOffsets(shifted, 8, shifted.size(), 0x20);
    QList<quint64> seen;
    MP4BoxIO::visitChunkOffsetTables(shifted, 8, shifted.size(), [&](qint64 pos, qint64, bool wide) {
        const quint32 n = MP4BoxIO::readUInt32(shifted, pos + 12);
        for (quint32 i = 0; i < n; ++i)
            seen << (wide ? MP4BoxIO::readUInt64(shifted, pos + 16 + 8 * i)
                          : MP4BoxIO::readUInt32(shifted, pos + 16 + 4 * i));
    });
    // 0xFFFFFFF0 + 0x20 does not fit 32 bits and the co64 sum passes 2^63 - 1: both stay.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QList<quint64>{100 + 0x20, 200 + 0x20, 1000 + 0x20, 0xFFFFFFF0u, 0x7FFFFFFFFFFFFFF0ull}));
    EXPECT_TRUE(shifted.contains(fakeInCover)) << "cover bytes were rewritten";
    EXPECT_TRUE(shifted.contains(stco({6000}))) << "sample description was rewritten";

    QByteArray lowered = moov;
    MP4BoxIO::shiftChunkOffsets(lowered, 8, lowered.size(), -100);
    EXPECT_TRUE(lowered.contains(stco({100, 0xFFFFFFF0u - 100}))) << "an entry that would reach 0 stays";
}

TEST(Mp4BoxIO, AtomCodesAndUtf8Decoding)
{
    EXPECT_EQ(MP4BoxIO::atomCode(QStringLiteral("©mvn")), QByteArray::fromHex("A96D766E"));
    EXPECT_EQ(MP4BoxIO::atomCode(QStringLiteral("desc")), QByteArray("desc"));
    EXPECT_TRUE(MP4BoxIO::atomCode(QStringLiteral("abc")).isEmpty());
    EXPECT_EQ(MP4BoxIO::decodeUTF8(QByteArray("a\xFF" "b")), QStringLiteral("a\uFFFDb"));
}

class Mp4MoovReaderTest : public FileFixture {
protected:
    MP4MoovReader::Error::Case errorOf(const QString& path)
    {
        try {
            MP4MoovReader::read(path);
        } catch (const MP4MoovReader::Error& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error";
        return MP4MoovReader::Error::Case::readFailed;
    }
};

TEST_F(Mp4MoovReaderTest, ReadsMoovInEveryHeaderFormAndReportsLayout)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0));
    const QByteArray mdat = box("mdat", QByteArray(32, 'a'));
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, '\0')));

    auto last = MP4MoovReader::read(write(ftyp + mdat + moov));
    EXPECT_TRUE(last.isLastBox);
    EXPECT_EQ(last.fileOffset, quint64(ftyp.size() + mdat.size()));
    EXPECT_EQ(last.data, moov);

    const QByteArray toEnd = u32(0) + moov.mid(4);
    EXPECT_TRUE(MP4MoovReader::read(write(ftyp + mdat + toEnd)).isLastBox);

    const QByteArray wide = wideBox("moov", box("mvhd", QByteArray(100, '\0')));
    const auto w = MP4MoovReader::read(write(ftyp + wide + mdat));
    EXPECT_FALSE(w.isLastBox);
    EXPECT_EQ(w.data, wide) << "the 16-byte header is part of data";

    // moov followed by mdat: writeBack refuses before touching the file.
    const QString front = write(ftyp + moov + mdat);
    auto buffer = MP4MoovReader::read(front);
    buffer.data.append("junk");
    EXPECT_THROW(MP4MoovReader::writeBack(buffer, front), MP4MoovReader::Error);
    EXPECT_EQ(readFile(front), ftyp + moov + mdat);

    // moov last: written back in place, shorter or longer.
    const QString back = write(ftyp + mdat + moov);
    auto edit = MP4MoovReader::read(back);
    edit.data += box("free", QByteArray());
    MP4BoxIO::adjustSize32(edit.data, 0, 8);
    MP4MoovReader::writeBack(edit, back);
    EXPECT_EQ(readFile(back), ftyp + mdat + edit.data);
}

TEST_F(Mp4MoovReaderTest, RefusesBrokenFilesWithTheirCase)
{
    using Case = MP4MoovReader::Error::Case;
    EXPECT_EQ(errorOf(write("1234567")), Case::invalidBoxStructure);
    EXPECT_EQ(errorOf(write(box("ftyp", QByteArray(8, 'x')) + box("mdat", QByteArray(8, 'x')))), Case::moovNotFound);
    EXPECT_EQ(errorOf(write(u32(3) + "ftyp" + QByteArray(8, 'x'))), Case::invalidBoxStructure);
    EXPECT_EQ(errorOf(write(box("ftyp", QByteArray(8, 'x')) + u32(4000) + "moov")), Case::invalidBoxStructure);
}

TEST_F(Mp4MoovReaderTest, MoovSizeLimitIsFiftyMebibytes)
{
    const qint64 limit = 52'428'800;
    const QByteArray ftyp = box("ftyp", QByteArray(8, 'x'));
    // Sparse files: the moov body is a hole of zero bytes.
    auto sparse = [&](qint64 moovSize) {
        const QString path = write(ftyp + u32(quint32(moovSize)) + "moov");
        QFile f(path);
        f.resize(ftyp.size() + moovSize);
        return path;
    };
    EXPECT_NO_THROW(MP4MoovReader::read(sparse(limit)));
    try {
        MP4MoovReader::read(sparse(limit + 1));
        ADD_FAILURE() << "no error";
    } catch (const MP4MoovReader::Error& e) {
        EXPECT_EQ(e.kind(), MP4MoovReader::Error::Case::moovTooLarge);
        EXPECT_EQ(e.description(), QStringLiteral("moov box exceeds safety limit: 52428801 bytes"));
    }
}
