/*
 * Exercises reading and writing of binary property lists in both directions. Decoding is checked
 * against hex fixtures from another encoder, against each shortened prefix of them and against
 * small malformed files assembled by hand. Encoding is checked by reading the bytes back, by
 * encoding twice and, where python3 is installed, by letting plistlib parse the result. Malformed
 * input has to end in a BinaryPlistError, which the refused() helper turns into a yes or no.
 */
#include "library/BinaryPlist.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Written by a standard encoder (plistlib, binary format, keys as given).
const char* vaultFixture =
    "62706c6973743030d2010203045776657273696f6e57656e74726965731001a2050ad2060708095c6f726967696e616c5061746858626f"
    "6f6b6d61726b5f10122f4d757369632f426f6f6b2f30312e6d703346000102616263d206070b0c6f101b002f004d007500730069006b00"
    "2f004200fc0063006800650072002f00300032002020130020005400650069006c002e006d0034006140080d151d1f2227343d52595e97"
    "0000000000000101000000000000000d00000000000000000000000000000098";
const char* scalarsFixture =
    "62706c6973743030d3010203040c0d516151625163a705060708090a0b090813ffffffffffffffff10ff11010012000111701300000100"
    "000000005f101478787878787878787878787878787878787878784f10147979797979797979797979797979797979797979080f111315"
    "1d1e1f282a2d323b520000000000000101000000000000000e00000000000000000000000000000069";

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// A binary property list from raw object bytes, one-byte references and
// offsets of `offsetSize` bytes, top object 0.
QByteArray build(const std::vector<QByteArray>& objects, int offsetSize = 1)
{
    // Object offsets count from the start of the file, so the first object lies at 8, right after
    // this header.
    QByteArray out("bplist00");
    std::vector<int> offsets;
    for (const auto& o : objects) {
        offsets.push_back(int(out.size()));
        out += o;
    }
    const int table = int(out.size());
    // Writes the offset table with the high byte first: offset 8 becomes 08 with one byte and 00
    // 00 00 08 with four. Higher bits that do not fit are cut off, so a list with an object beyond
    // offset 255 needs a larger offsetSize.
    for (int o : offsets)
        for (int i = offsetSize - 1; i >= 0; --i)
            out.append(char((o >> (8 * i)) & 0xFF));
    // The trailer is always 32 bytes: 6 of padding, the two sizes, then the object count, the top
    // object and the table position at 8 bytes each. The badOffset case below relies on that
    // length.
    out += QByteArray(6, '\0');
    out.append(char(offsetSize));
    out.append(char(1));
    const auto be64 = [&](uint64_t v) {
        for (int i = 7; i >= 0; --i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    be64(objects.size());
    be64(0);
    be64(uint64_t(table));
    return out;
}

// Only a BinaryPlistError counts as a refusal. Another exception passes through and fails the
// test.
bool refused(const QByteArray& bytes)
{
    try {
        BinaryPlist::decode(bytes);
        return false;
    } catch (const BinaryPlistError&) {
        return true;
    }
}

} // namespace

TEST(BinaryPlist, ReadsAStandardEncodersFileWithSharedKeysAndUtf16Text)
{
    const PlistValue root = BinaryPlist::decode(hex(vaultFixture));
    ASSERT_TRUE(root.find(QStringLiteral("version")));
    EXPECT_EQ(*root.find(QStringLiteral("version"))->asInteger(), 1);
    const auto* entries = root.find(QStringLiteral("entries"))->asArray();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ(*(*entries)[0].find(QStringLiteral("originalPath"))->asString(), QStringLiteral("/Music/Book/01.mp3"));
    // The literal is split because a, b and c are hex digits and would be read as part of the \x02
    // escape. The length is explicit because the data begins with a zero byte.
    EXPECT_EQ(*(*entries)[0].find(QStringLiteral("bookmark"))->asData(), QByteArray("\x00\x01\x02" "abc", 6));
    EXPECT_EQ(*(*entries)[1].find(QStringLiteral("originalPath"))->asString(),
              QStringLiteral("/Musik/Bücher/02 – Teil.m4a"));
    // Empty data must come back as an empty value, not as a missing one.
    EXPECT_EQ(*(*entries)[1].find(QStringLiteral("bookmark"))->asData(), QByteArray());
}

TEST(BinaryPlist, ReadsEveryIntegerWidthBooleansAndLongLengths)
{
    const PlistValue root = BinaryPlist::decode(hex(scalarsFixture));
    const auto* a = root.find(QStringLiteral("a"))->asArray();
    ASSERT_TRUE(a);
    // The numbers cross the 1, 2, 4 and 8 byte widths, and 255 must not turn into -1. The cast
    // before the shift is needed, since 1 << 40 does not fit an int.
    const std::vector<PlistValue> expected{true, false, int64_t(-1), int64_t(255), int64_t(256), int64_t(70000),
                                           int64_t(1) << 40};
    EXPECT_EQ(*a, expected);
    // Twenty characters are more than the marker byte can count. From 15 on, the length follows as
    // an integer of its own, which this line and the next one check for text and data.
    EXPECT_EQ(*root.find(QStringLiteral("b"))->asString(), QString(20, u'x'));
    EXPECT_EQ(*root.find(QStringLiteral("c"))->asData(), QByteArray(20, 'y'));
}

TEST(BinaryPlist, EveryTruncationOfAValidFileIsAnError)
{
    for (const char* fixture : {vaultFixture, scalarsFixture}) {
        const QByteArray bytes = hex(fixture);
        // Runs from the empty input to one byte short of the whole file. The trailer is read from
        // the end, so any cut shifts what is taken for it.
        for (qsizetype n = 0; n < bytes.size(); ++n)
            EXPECT_TRUE(refused(bytes.left(n))) << "prefix of " << n << " bytes was accepted";
    }
}

TEST(BinaryPlist, WritesDeterministicBytesThatReadBack)
{
    PlistValue::Dictionary entry{{QStringLiteral("originalPath"), QStringLiteral("/Bücher/Ein – Buch/01.mp3")},
                                 {QStringLiteral("bookmark"), QByteArray(300, '\x7f')}};
    PlistValue::Array many;
    // 300 dictionaries push the object count past 256, so references no longer fit one byte. The
    // values run from 0 to 299000 and so need integers of several widths.
    for (int i = 0; i < 300; ++i)
        many.push_back(PlistValue(PlistValue::Dictionary{{QStringLiteral("n"), int64_t(i) * 1000}}));
    const PlistValue root(PlistValue::Dictionary{{QStringLiteral("version"), int64_t(1)},
                                                 {QStringLiteral("entries"), PlistValue::Array{entry}},
                                                 {QStringLiteral("many"), many},
                                                 {QStringLiteral("negative"), int64_t(-5)},
                                                 {QStringLiteral("flag"), true}});
    const QByteArray bytes = BinaryPlist::encode(root);
    // Two runs over the same value must give identical bytes, so the output may not depend on
    // things like hash order.
    EXPECT_EQ(bytes, BinaryPlist::encode(root));
    EXPECT_EQ(BinaryPlist::decode(bytes), root);
}

TEST(BinaryPlist, AStandardDecoderReadsOurBytes)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const PlistValue root(PlistValue::Dictionary{
        {QStringLiteral("version"), int64_t(1)},
        {QStringLiteral("entries"),
         PlistValue::Array{PlistValue(PlistValue::Dictionary{{QStringLiteral("originalPath"), QStringLiteral("/a/ü.mp3")},
                                                             {QStringLiteral("bookmark"), QByteArray("xyz")}})}}});
    QProcess p;
    p.start(python, {QStringLiteral("-c"),
                     QStringLiteral("import sys,plistlib;d=plistlib.loads(sys.stdin.buffer.read());"
                                    "e=d['entries'][0];print(d['version'],e['originalPath'],e['bookmark'].decode())")});
    p.write(BinaryPlist::encode(root));
    // The script reads until end of input. Without closing the channel it would go on waiting
    // until the timeout below.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("1 /a/ü.mp3 xyz"));
}

TEST(BinaryPlist, RefusesHostileStructures)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    std::vector<QByteArray> deep;
    // Forty arrays, each holding only the next object, end in the integer at index 40. No
    // reference is bad in itself; only the depth is at fault.
    for (int i = 0; i < 40; ++i)
        deep.push_back(QByteArray("\xA1", 1) + char(i + 1));
    deep.push_back(QByteArray("\x10\x01", 2));
    std::vector<QByteArray> doubling;
    // Each array names the next one twice, so 31 small objects would unfold into 2^30 copies of
    // the last, over a billion values. A limit on depth alone would not be enough here, as this
    // chain is shorter than the one above.
    for (int i = 0; i < 30; ++i)
        doubling.push_back(QByteArray("\xA2", 1) + char(i + 1) + char(i + 1));
    doubling.push_back(QByteArray("\x10\x01", 2));
    // 4,096 references to one 64 KiB blob: a small file, a quarter of a
    // gigabyte once decoded.
    QByteArray manyRefs = QByteArray("\xAF\x11\x10\x00", 4) + QByteArray(4096, '\x01');
    QByteArray blob = QByteArray("\x4F\x12\x00\x01\x00\x00", 6) + QByteArray(65536, 'x');
    QByteArray badOffset = build({QByteArray("\x10\x01", 2)});
    // Overwrites the last byte before the 32-byte trailer, which is the only entry of the offset
    // table. It changes from 8 to 127, while the file is just 43 bytes long.
    badOffset[badOffset.size() - 32 - 1] = char(0x7f);

    // Most rows break one thing in an otherwise well-formed file. For the wrong magic, mid(8)
    // drops the good header and an equally long one replaces it, so the offsets still fit. The
    // oversized input exceeds maximumSize by just its 8 header bytes.
    const std::vector<Case> cases{
        {"array containing itself", build({QByteArray("\xA1\x00", 2)})},
        {"reference past the last object", build({QByteArray("\xA1\x05", 2)})},
        {"nesting deeper than allowed", build(deep)},
        {"shared references expanding exponentially", build(doubling)},
        {"data length past the end", build({QByteArray("\x4F\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)})},
        {"string length past the end", build({QByteArray("\x5E" "abc", 4)})},
        {"dictionary key that is no string", build({QByteArray("\xD1\x01\x01", 3), QByteArray("\x10\x01", 2)})},
        {"non-ASCII byte in an ASCII string", build({QByteArray("\x51\xFC", 2)})},
        {"unknown object kind", build({QByteArray("\x23\x00\x00\x00\x00\x00\x00\x00\x00", 9)})},
        {"offset outside the object area", badOffset},
        {"wrong magic", QByteArray("bplist01") + build({QByteArray("\x09", 1)}).mid(8)},
        {"too large", QByteArray("bplist00") + QByteArray(BinaryPlist::maximumSize, '\0')},
        {"one large value referenced many times", build({manyRefs, blob}, 4)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(refused(c.bytes)) << c.name;
    // Counter-check: the body used in the wrong magic row is accepted with its proper header, so
    // build() makes valid files and the refusal there comes from the magic.
    EXPECT_FALSE(refused(build({QByteArray("\x09", 1)})));
    // The same blob referenced a few times is an ordinary list.
    EXPECT_FALSE(refused(build({QByteArray("\xA4\x01\x01\x01\x01", 5), blob}, 4)));
}
