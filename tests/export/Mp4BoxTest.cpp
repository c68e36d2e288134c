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

// Sizes are worked out by the tree: an edit keeps each box's size form (a
// 64-bit size stays 64-bit with its new value, a size that ran to the end of
// the file still does when the box ends it) and every box on the way up
// gets its new size.
TEST(Mp4BoxTree, EditsKeepEachSizeForm)
{
    const QByteArray inner = wideBox("udta", box("cprt", "c"));
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, '\0')) + inner);
    auto tree = Mp4Box::parse(moov);
    ASSERT_TRUE(tree);
    tree->child("udta")->children.push_back(Mp4Box::leaf("free", "12345678"));
    const QByteArray grown = tree->serialize();
    EXPECT_EQ(MP4BoxIO::readUInt32(grown, 0), quint32(moov.size() + 16));
    const qint64 udtaAt = 8 + 108;
    EXPECT_EQ(MP4BoxIO::readUInt32(grown, udtaAt), 1u);
    EXPECT_EQ(MP4BoxIO::readUInt64(grown, udtaAt + 8), quint64(inner.size() + 16));

    // A moov whose size runs to the end keeps that form only where it ends the file.
    QByteArray openEnded = u32(0) + moov.mid(4);
    const qint64 delta = Mp4BoxTree::editMoov(openEnded, false, [](Mp4Box* m) {
        ASSERT_TRUE(m);
        m->children.push_back(Mp4Box::leaf("free", {}));
    });
    EXPECT_EQ(delta, 8);
    EXPECT_EQ(MP4BoxIO::readUInt32(openEnded, 0), 0u);
    EXPECT_EQ(openEnded.size(), moov.size() + 8);
}

// The chunk-offset shift of a moov that grew in front of media: only entries
// at or after the old end move, only in sample tables (never inside a cover
// or a sample description), and an entry that would not fit its table stays.
TEST(Mp4BoxTree, ShiftsChunkOffsetsOnlyInSampleTables)
{
    const QByteArray fakeInCover = stco({5000});
    const QByteArray ilst = box("ilst", {box("covr", box("data", u32(13) + u32(0) + fakeInCover))});
    const QByteArray stsd = fullBox("stsd", u32(1) + box("mp4a", QByteArray(28, '\0') + stco({6000})));
    const QByteArray trak = box("trak", {box("mdia", {box("minf", {box("stbl", {stsd, stco({100, 0xFFFFFFF0u}),
                                                                                 co64({1000, 0x7FFFFFFFFFFFFFF0ull})})})})});
    const QByteArray moov = box("moov", {trak, box("udta", {stco({200}), fullBox("meta", ilst)})});

    auto entries = [](const QByteArray& bytes) {
        QList<quint64> seen;
        MP4BoxIO::visitChunkOffsetTables(bytes, 8, bytes.size(), [&](qint64 pos, qint64, bool wide) {
            const quint32 n = MP4BoxIO::readUInt32(bytes, pos + 12);
            for (quint32 i = 0; i < n; ++i)
                seen << (wide ? MP4BoxIO::readUInt64(bytes, pos + 16 + 8 * i)
                              : MP4BoxIO::readUInt32(bytes, pos + 16 + 4 * i));
        });
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    auto shifted = [&](qint64 from, qint64 delta) {
        auto tree = Mp4Box::parse(moov);
        EXPECT_TRUE(tree);
        Mp4BoxTree::shiftChunkOffsets(*tree, from, delta);
        return tree->serialize();
    };

    // 0xFFFFFFF0 + 0x20 does not fit 32 bits and the co64 sum passes 2^63 - 1: both stay.
    const QByteArray up = shifted(0, 0x20);
    EXPECT_EQ(entries(up), (QList<quint64>{100 + 0x20, 200 + 0x20, 1000 + 0x20, 0xFFFFFFF0u, 0x7FFFFFFFFFFFFFF0ull}));
    EXPECT_TRUE(up.contains(fakeInCover)) << "cover bytes were rewritten";
    EXPECT_TRUE(up.contains(stco({6000}))) << "sample description was rewritten";

    EXPECT_TRUE(shifted(0, -100).contains(stco({100, 0xFFFFFFF0u - 100}))) << "an entry that would reach 0 stays";
    EXPECT_EQ(entries(shifted(1000, 8)), (QList<quint64>{100, 200, 1008, 0xFFFFFFF0u + 8, 0x7FFFFFFFFFFFFFF8ull}))
        << "only entries at or after the old end move";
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
    Mp4BoxTree::editMoov(edit.data, false, [](Mp4Box* m) { m->children.push_back(Mp4Box::leaf("free", {})); });
    EXPECT_EQ(edit.data, box("moov", box("mvhd", QByteArray(100, '\0')) + box("free", QByteArray())));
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
