/*
 * Builds tiny MP4 files in memory and checks how language tags, custom text items and the ftyp
 * brand are written into them. makeFile turns a Movie into bytes; the file-based language and item
 * tests store them, run a writer, read the file back and check items, mdhd language, chunk offsets
 * or log lines. The position of moov decides the path writeLanguage and writeCustomAtoms take: a
 * last moov gets the fast path, a moov before the media the full-file path, where growth also
 * shifts the media. A LogCapture must exist before the call whose lines it checks.
 */
#include "Mp4TestSupport.h"
#include "mp4/FtypPatcher.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4ItemList.h"
#include "export/tags/DefaultMetadataWritingService.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

QByteArray mdhd(int version)
{
    // version 0: 4 times/scale/duration fields of 32 bits; version 1: 64-bit times and duration.
    const QByteArray body = version == 0 ? QByteArray(16, '\0') : QByteArray(28, '\0');
    // The language packs three letters into 5 bits each, counted from a = 1. 0x55C4 is 'und': (21
    // << 10) | (14 << 5) | 4. A test that still reads this value afterwards knows that no other
    // language was set.
    return fullBox("mdhd", body + u16(0x55C4) + u16(0), quint8(version));
}

// Describes the parts of the moov that differ between tests; everything else in makeFile is fixed.
struct Movie {
    // Complete item boxes, already joined in list order; they become the ilst payload unchanged.
    QByteArray ilstChildren;
    // False leaves out udta and with it meta and ilst, so there is no item list to write into.
    bool withUdta = true;
    // Either 0 or 1. Readers of the result must pass the same version to mdhdLanguage, because the
    // language lies at another offset in each.
    int mdhdVersion = 0;
};

// ftyp, then moov and mdat in either order; the stco points at the media.
QByteArray makeFile(const Movie& m, bool moovFirst)
{
    const QByteArray ftyp = box("ftyp", QByteArray("M4A ") + u32(0) + "M4A " + "isom");
    // One run of a single letter, so a test can find the media by content and compare it with the
    // bytes the chunk offset points at.
    const QByteArray media = QByteArray(48, 'm');
    // Builds the whole moov for a given media offset. The offset fills a fixed-width table entry,
    // so its value never changes the size of the moov.
    auto moovWith = [&](quint32 mediaOffset) {
        const QByteArray trak = box("trak", {box("mdia", {mdhd(m.mdhdVersion), fullBox("hdlr", u32(0) + "soun" + QByteArray(13, '\0')),
                                                          box("minf", {box("stbl", {stco({mediaOffset})})})})});
        QByteArray moov = box("mvhd", QByteArray(100, '\0')) + trak;
        if (m.withUdta)
            moov += box("udta", fullBox("meta", fullBox("hdlr", u32(0) + "mdirappl" + QByteArray(9, '\0'))
                                                    + box("ilst", m.ilstChildren)));
        return box("moov", moov);
    };
    if (moovFirst) {
        // The offset depends on the moov's own size, so a first build with offset 0 only measures
        // it. The second build has the same size and carries the real offset: ftyp, moov, then 8
        // bytes of mdat header.
        const qint64 moovSize = moovWith(0).size();
        return ftyp + moovWith(quint32(ftyp.size() + moovSize + 8)) + box("mdat", media);
    }
    // With the moov last, the media starts right after ftyp and the 8-byte mdat header, whatever
    // the moov holds.
    return ftyp + box("mdat", media) + moovWith(quint32(ftyp.size() + 8));
}

QByteArray freeform(const QByteArray& mean, const QByteArray& name, const QByteArray& value)
{
    // A freeform item is identified by its mean and name children. The data child starts with type
    // 1, which marks UTF-8 text, and a zero locale, followed by the bare value.
    return box("----", {fullBox("mean", mean), fullBox("name", name), box("data", u32(1) + u32(0) + value)});
}

// Parses the file's top-level moov into a tree. It returns a value, so it can only use EXPECT, as
// gtest's ASSERT macros need a void function; on failure the test is marked failed and an empty
// box comes back.
Mp4Box moovOf(const QByteArray& file)
{
    const auto ref = MP4BoxIO::findChild(file, QStringLiteral("moov"), 0, file.size());
    EXPECT_TRUE(ref);
    const auto tree = ref ? Mp4Box::parse(file.mid(ref->offset, ref->size)) : std::nullopt;
    EXPECT_TRUE(tree) << "moov sizes are inconsistent";
    return tree ? *tree : Mp4Box();
}

// Lists the item types in file order, duplicates included, so that comparing the result checks
// order and count as well as presence. Without an item list the result is empty.
QList<QByteArray> itemCodes(const QByteArray& file)
{
    QList<QByteArray> codes;
    // The tree needs a name here because ilst points into it and is used after this statement.
    const Mp4Box moov = moovOf(file);
    if (const Mp4Box* ilst = Mp4BoxTree::itemList(moov))
        for (const Mp4Box& item : ilst->children)
            codes << item.type;
    return codes;
}

quint16 mdhdLanguage(const QByteArray& file, int version)
{
    const auto path = MP4BoxIO::findPath(file, {"moov", "trak", "mdia", "mdhd"});
    // Counted from the start of the box: 8 bytes of header, 4 of version and flags, then 16 bytes
    // of times, scale and duration in version 0 (28) or 28 bytes in version 1 (40). A missing mdhd
    // gives 0, which none of the tests expects.
    return path ? MP4BoxIO::readUInt16(file, path->last().offset + (version ? 40 : 28)) : 0;
}

using Mp4ItemAtomsTest = FileFixture;

} // namespace

// With a last moov, old language items are removed and the new ones appended, so untouched items
// keep their order in front. The code is given in upper case to show that the freeform item keeps
// it as given while mdhd gets the lower-case form.
TEST_F(Mp4ItemAtomsTest, LanguageFastPathReplacesItemsAndMdhd)
{
    const QByteArray lan = code("©lan");
    Movie m;
    // Two language items and a LANGUAGE freeform under a foreign mean must all go; the freeform
    // named in lower case must stay.
    m.ilstChildren = textItem(lan, "German") + textItem(code("©nam"), "T") + textItem(lan, "Old")
                     + freeform("org.example", "LANGUAGE", "deu") + freeform("com.apple.iTunes", "language", "x");
    const QByteArray before = makeFile(m, false);
    const QString path = write(before);
    LogCapture log;
    MP4LanguageAtomWriter::writeLanguage(QStringLiteral("English"), QStringLiteral("ENG"), path);

    const QByteArray after = readFile(path);
    EXPECT_EQ(itemCodes(after), (QList<QByteArray>{code("©nam"), "----", lan, "----"}));
    const Mp4Box moov = moovOf(after);
    const Mp4Box* ilst = Mp4BoxTree::itemList(moov);
    ASSERT_TRUE(ilst);
    EXPECT_EQ(Mp4ItemList::text(*ilst, lan), QStringLiteral("English"));
    const auto forms = Mp4ItemList::freeforms(*ilst);
    ASSERT_EQ(forms.size(), 2);
    EXPECT_EQ(forms[0].name, QStringLiteral("language")) << "a lower-case name is another item";
    EXPECT_EQ(forms[1].mean, QStringLiteral("com.apple.iTunes"));
    EXPECT_EQ(forms[1].value, QByteArray("ENG"));
    // 'eng' packed: (5 << 10) | (14 << 5) | 7 = 0x15C7.
    EXPECT_EQ(mdhdLanguage(after, 0), 0x15C7);
    // The size field stands 4 bytes before the type. As the moov is last, file size minus moov
    // size is where it starts, so this compares ftyp and mdat.
    EXPECT_EQ(after.left(before.size() - MP4BoxIO::readUInt32(before, before.indexOf("moov") - 4)),
              before.left(before.size() - MP4BoxIO::readUInt32(before, before.indexOf("moov") - 4)))
        << "bytes before the moov changed";
    EXPECT_TRUE(log.contains(QStringLiteral("[MP4LanguageAtomWriter] \u00A9lan+iTunes:LANGUAGE+mdhd written via fast path in ")));
    EXPECT_TRUE(log.contains(QStringLiteral("mdhd language set to 'eng' (0x15C7)")));
}

// The moov grows in front of the media, so the media moves by the same number of bytes and the
// stco entry has to move with it; otherwise it would point into the wrong data.
TEST_F(Mp4ItemAtomsTest, LanguageFullFilePathShiftsChunkOffsets)
{
    Movie m;
    m.ilstChildren = textItem(code("©lan"), "de");
    const QByteArray before = makeFile(m, true);
    const QString path = write(before);
    LogCapture log;
    MP4LanguageAtomWriter::writeLanguage(QStringLiteral("Nederlands"), QStringLiteral("nld"), path);
    const QByteArray after = readFile(path);
    const qint64 delta = after.size() - before.size();
    EXPECT_GT(delta, 0);
    const auto offsetOf = [](const QByteArray& f) {
        const auto p = MP4BoxIO::findPath(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"});
        // The first stco entry follows 8 bytes of header, 4 of version and flags and 4 of entry
        // count, hence 16.
        return p ? MP4BoxIO::readUInt32(f, p->last().offset + 16) : 0u;
    };
    EXPECT_EQ(offsetOf(after), offsetOf(before) + delta);
    EXPECT_EQ(after.mid(offsetOf(after), 48), QByteArray(48, 'm'));
    EXPECT_TRUE(log.contains(QStringLiteral("moov not at end (faststart), using full-file path")));
    EXPECT_TRUE(log.contains(QStringLiteral("written via full-file path in ")));
}

// The freeform item and mdhd follow different rules: any non-empty code gives a freeform item, but
// only three letters change mdhd. An absent code skips both silently, while an empty one logs that
// mdhd is skipped.
TEST_F(Mp4ItemAtomsTest, LanguageCodeVariantsInABuffer)
{
    struct Case {
        const char* name;
        std::optional<QString> code;
        bool freeformExpected;
        quint16 mdhdExpected;
        const char* logged;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, 0x55C4, nullptr},
        {"empty", QString(), false, 0x55C4, "Invalid ISO 639-2 code '', skipping mdhd"},
        {"two letters", QStringLiteral("en"), true, 0x55C4, "Invalid ISO 639-2 code 'en', skipping mdhd"},
        {"digit", QStringLiteral("e1g"), true, 0x55C4, "Invalid ISO 639-2 code 'e1g', skipping mdhd"},
        {"upper case", QStringLiteral("FRA"), true, quint16(((6) << 10) | ((18) << 5) | 1), nullptr},
    };
    for (const Case& c : cases) {
        Movie m;
        m.ilstChildren = textItem(code("©nam"), "T");
        const QByteArray file = makeFile(m, false);
        const auto ref = MP4BoxIO::findChild(file, QStringLiteral("moov"), 0, file.size());
        QByteArray moov = file.mid(ref->offset, ref->size);
        LogCapture log;
        // The buffer holds only the moov and is edited in place. A rejected code does not make the
        // call fail.
        EXPECT_TRUE(MP4LanguageAtomWriter::writeLanguageInBuffer(QStringLiteral("Lang"), c.code, moov)) << c.name;
        const auto tree = Mp4Box::parse(moov);
        ASSERT_TRUE(tree) << c.name;
        EXPECT_EQ(Mp4ItemList::freeforms(*Mp4BoxTree::itemList(*tree)).size(), c.freeformExpected ? 1 : 0) << c.name;
        EXPECT_EQ(mdhdLanguage(moov, 0), c.mdhdExpected) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.name;
        }
    }
}

TEST_F(Mp4ItemAtomsTest, ALongLanguageIsCutBetweenWholeCharacters)
{
    // 63 letters and an emoji: the emoji's two UTF-16 units stand at 63 and
    // 64, across the freeform item's 64-unit limit; 255 letters and an emoji
    // stand across the language item's 256-unit limit. Half an emoji would be
    // written as U+FFFD.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xA7");
    const QByteArray replacement("\xEF\xBF\xBD");
    const QByteArray freeform =
        MP4LanguageAtomWriter::makeFreeformLanguageAtom(QString(63, QLatin1Char('a')) + emoji + QStringLiteral("tail"));
    EXPECT_FALSE(freeform.contains(replacement));
    // The value is the last thing in the atom, so ending in the 63 letters shows that the emoji
    // was dropped whole and "tail" with it.
    EXPECT_TRUE(freeform.endsWith(QByteArray(63, 'a')));

    Movie m;
    m.ilstChildren = textItem(code("©nam"), "T");
    QByteArray file = makeFile(m, false);
    EXPECT_TRUE(MP4LanguageAtomWriter::writeLanInFile(QString(255, QLatin1Char('b')) + emoji, file));
    EXPECT_FALSE(file.contains(replacement));
    EXPECT_TRUE(file.contains(QByteArray(255, 'b')));
}

// The two parts of a language write are independent: without an item list the text items are
// skipped, but mdhd is still changed, in place and without a change of size.
TEST_F(Mp4ItemAtomsTest, LanguageWithoutItemListStillSetsMdhdVersion1)
{
    Movie m;
    m.withUdta = false;
    m.mdhdVersion = 1;
    const QByteArray before = makeFile(m, false);
    const QString path = write(before);
    LogCapture log;
    MP4LanguageAtomWriter::writeLanguage(QStringLiteral("English"), QStringLiteral("eng"), path);
    const QByteArray after = readFile(path);
    EXPECT_EQ(after.size(), before.size()) << "no item list is created";
    EXPECT_EQ(mdhdLanguage(after, 1), 0x15C7);
    const auto mdhdAt = MP4BoxIO::findPath(after, {"moov", "trak", "mdia", "mdhd"})->last().offset;
    // Byte 28 holds the language in version 0 but the start of the timescale in version 1, so
    // using the version-0 offset here would damage the timescale.
    EXPECT_EQ(after.mid(mdhdAt + 28, 2), before.mid(mdhdAt + 28, 2)) << "byte 28 of a version-1 mdhd changed";
    EXPECT_TRUE(log.contains(QStringLiteral("ilst box not found in moov buffer, skipping \u00A9lan")));
}

// Above the limit the full-file path must log and return without throwing or touching the file.
// The size is a whole number of MB in the message, so one byte over still reads as 2048 MB.
TEST_F(Mp4ItemAtomsTest, LanguageFullFilePathSkipsBooksAbove2048MiB)
{
    Movie m;
    m.ilstChildren = textItem(code("©lan"), "de");
    QByteArray bytes = makeFile(m, true);
    const QString path = write(bytes);
    {
        // A sparse media box makes the file one byte larger than the limit.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const qint64 mdatAt = bytes.lastIndexOf("mdat") - 4;
        const qint64 total = MP4LanguageAtomWriter::fullFileLimit + 1;
        f.seek(mdatAt);
        // The mdat size has to reach the new end of file, so that the boxes still add up once the
        // file is extended.
        f.write(u32(quint32(total - mdatAt)));
        f.resize(total);
    }
    LogCapture log;
    EXPECT_NO_THROW(MP4LanguageAtomWriter::writeLanguage(QStringLiteral("English"), QStringLiteral("eng"), path));
    EXPECT_TRUE(log.contains(QStringLiteral("is 2048 MB, above the 2048 MB limit for the full-file path")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Reads only the part before the mdat, which holds ftyp and moov, instead of loading more than
    // 2 GB.
    EXPECT_EQ(f.read(bytes.indexOf("mdat") - 4), bytes.left(bytes.indexOf("mdat") - 4));
}

// Covers the item rules in one call: a repeated code keeps its last value and that value's place,
// so ©mvn comes after desc; a three-character code gives no item; an empty value deletes the
// existing item.
TEST_F(Mp4ItemAtomsTest, CustomAtomsReplaceDeleteAndKeepOrder)
{
    Movie m;
    m.ilstChildren = textItem(code("©des"), "old description") + textItem(code("©nam"), "T");
    const QByteArray file = makeFile(m, false);
    const auto ref = MP4BoxIO::findChild(file, QStringLiteral("moov"), 0, file.size());
    QByteArray moov = file.mid(ref->offset, ref->size);
    const auto path = MP4BoxIO::findPath(moov, {"moov", "udta", "meta", "ilst"});
    ASSERT_TRUE(path);
    const QList<DefaultMetadataWritingService::Item> items{
        {QStringLiteral("©mvn"), QStringLiteral("First")}, {QStringLiteral("desc"), QStringLiteral("D")},
        {QStringLiteral("abc"), QStringLiteral("skipped")}, {QStringLiteral("©mvn"), QStringLiteral("Harbor")},
        {QStringLiteral("©des"), QString()}};
    const qint64 before = moov.size();
    const qint64 delta = DefaultMetadataWritingService::insertCustomAtoms(items, moov, *path);
    // The returned delta must match the real growth, and the size field at the start of the moov
    // must agree with the new length.
    EXPECT_EQ(delta, moov.size() - before);
    EXPECT_EQ(MP4BoxIO::readUInt32(moov, 0), quint32(moov.size()));
    const auto tree = Mp4Box::parse(moov);
    ASSERT_TRUE(tree);
    const Mp4Box* ilst = Mp4BoxTree::itemList(*tree);
    QList<QByteArray> codes;
    for (const Mp4Box& item : ilst->children)
        codes << item.type;
    EXPECT_EQ(codes, (QList<QByteArray>{code("©nam"), "desc", code("©mvn")}));
    EXPECT_EQ(Mp4ItemList::text(*ilst, code("©mvn")), QStringLiteral("Harbor"));
    EXPECT_EQ(DefaultMetadataWritingService::makeTextItemAtom(code("©mvi"), QStringLiteral("3")),
              textItem(code("©mvi"), "3"));
}

TEST_F(Mp4ItemAtomsTest, CustomAtomsOnFilesByLayout)
{
    const QList<DefaultMetadataWritingService::Item> items{{QStringLiteral("©mvn"), QStringLiteral("Harbor")},
                                                           {QStringLiteral("©mvi"), QStringLiteral("2")}};
    // moov last: fast path; the same write twice leaves the bytes alone.
    Movie m;
    m.ilstChildren = textItem(code("©nam"), "T");
    const QString last = write(makeFile(m, false));
    DefaultMetadataWritingService::writeCustomAtoms(items, last);
    const QByteArray once = readFile(last);
    EXPECT_EQ(itemCodes(once), (QList<QByteArray>{code("©nam"), code("©mvn"), code("©mvi")}));
    // The items are replaced by equal ones in the same order at the end of the list, so the result
    // is identical.
    DefaultMetadataWritingService::writeCustomAtoms(items, last);
    EXPECT_EQ(readFile(last), once);

    // moov first, same-length replacement: value changes, offsets stay.
    m.ilstChildren = textItem(code("©mvn"), "Xarbor") + textItem(code("©mvi"), "9");
    const QByteArray front = makeFile(m, true);
    const QString first = write(front);
    LogCapture log;
    DefaultMetadataWritingService::writeCustomAtoms(items, first);
    const QByteArray after = readFile(first);
    EXPECT_EQ(after.size(), front.size());
    EXPECT_TRUE(after.contains("Harbor"));
    EXPECT_EQ(chunkOffsets(first), QList<quint64>{quint64(front.indexOf(QByteArray(48, 'm')))});
    EXPECT_TRUE(log.contains(QStringLiteral("Custom atoms (2) written via full-file path, totalDelta=0")));

    // No udta: the fast path writes and logs nothing; the full-file path says so.
    Movie bare;
    bare.withUdta = false;
    const QByteArray bareBytes = makeFile(bare, false);
    const QString plain = write(bareBytes);
    LogCapture quiet;
    DefaultMetadataWritingService::writeCustomAtoms(items, plain);
    EXPECT_EQ(readFile(plain), bareBytes);
    // Has to be checked before the next call, which does log a line.
    EXPECT_TRUE(quiet.lines().isEmpty());
    DefaultMetadataWritingService::writeCustomAtomsInFile(items, plain);
    EXPECT_TRUE(quiet.contains(QStringLiteral("[MetadataWriting] ilst not found, skipping custom atom write")));
}

TEST_F(Mp4ItemAtomsTest, LanguageAndCustomAtomsTogether)
{
    // With neither a language nor items there is nothing to write, so even a missing file is no
    // error.
    EXPECT_NO_THROW(DefaultMetadataWritingService::writeLanguageAndCustomAtoms(
        std::nullopt, {}, dir.filePath(QStringLiteral("does-not-exist.m4b"))));

    Movie m;
    m.ilstChildren = textItem(code("©nam"), "T");
    const QString path = write(makeFile(m, false));
    LogCapture log;
    // QString() is a language that is present but empty, unlike std::nullopt above, so the
    // language items are still written.
    DefaultMetadataWritingService::writeLanguageAndCustomAtoms(QString(), {{QStringLiteral("©des"), QStringLiteral("About")}},
                                                              path);
    const QByteArray after = readFile(path);
    EXPECT_TRUE(log.contains(QStringLiteral("[MetadataWriting] Combined language+FFmpeg atoms written via fast path")));
    const Mp4Box moov = moovOf(after);
    const Mp4Box* ilst = Mp4BoxTree::itemList(moov);
    EXPECT_EQ(Mp4ItemList::text(*ilst, code("©des")), QStringLiteral("About"));
    // value(0) gives a default item when the list is empty, so a missing freeform fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(Mp4ItemList::freeforms(*ilst).value(0).value, QByteArray("und")) << "an empty language is 'und'";
    EXPECT_EQ(mdhdLanguage(after, 0), 0x55C4);

    // A moov in front: the separate full-file writers do the same.
    const QString front = write(makeFile(m, true));
    LogCapture log2;
    DefaultMetadataWritingService::writeLanguageAndCustomAtoms(QStringLiteral("French"),
                                                              {{QStringLiteral("©mvn"), QStringLiteral("S")}}, front);
    EXPECT_TRUE(log2.contains(QStringLiteral("moov not at end (faststart), using separate full-file writes")));
    const QByteArray frontAfter = readFile(front);
    EXPECT_EQ(Mp4ItemList::text(*Mp4BoxTree::itemList(moovOf(frontAfter)), code("©mvn")), QStringLiteral("S"));
    EXPECT_EQ(frontAfter.mid(chunkOffsets(front).value(0), 48), QByteArray(48, 'm'));
    EXPECT_EQ(mdhdLanguage(frontAfter, 0), quint16((6 << 10) | (18 << 5) | 1)) << "French resolves to 'fra'";
    EXPECT_EQ(Mp4ItemList::text(*Mp4BoxTree::itemList(moovOf(frontAfter)), code("©lan")), QStringLiteral("French"));
}

// Each case gives the exact file content expected afterwards, including the cases that end in an
// error.
TEST_F(Mp4ItemAtomsTest, FtypBrandPatch)
{
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
        std::optional<FtypPatcherError::Case> error;
    };
    const QByteArray m4a("M4A "), m4b("M4B ");
    const QByteArray tail = box("mdat", QByteArray(8, 'x'));
    // The size field claims 8000 bytes but the file has 20. The major brand is already patched
    // when the error is raised, while the compatible brand stays M4A.
    const QByteArray big = u32(8000) + "ftyp" + m4a + u32(0) + m4a;
    const Case cases[] = {
        {"brands", box("ftyp", m4a + u32(0) + m4a + "isom" + "mp42") + tail,
         box("ftyp", m4b + u32(0) + m4b + "isom" + "mp42") + tail, std::nullopt},
        {"already M4B", box("ftyp", m4b + u32(0) + m4a) + tail, box("ftyp", m4b + u32(0) + m4a) + tail, std::nullopt},
        {"no compatible brands", box("ftyp", m4a + u32(0)) + tail, box("ftyp", m4b + u32(0)) + tail, std::nullopt},
        {"oversized ftyp", big, u32(8000) + "ftyp" + m4b + u32(0) + m4a, FtypPatcherError::Case::invalidFtypSize},
        {"not ftyp", tail + tail, tail + tail, FtypPatcherError::Case::noFtypAtom},
        {"ten bytes", QByteArray(10, 'x'), QByteArray(10, 'x'), FtypPatcherError::Case::fileTooSmall},
    };
    for (const Case& c : cases) {
        const QString path = write(c.before);
        // Stays empty when nothing is thrown, so one comparison with c.error checks both success
        // and the kind of failure.
        std::optional<FtypPatcherError::Case> thrown;
        try {
            FtypPatcher::patchMajorBrandToM4B(path);
        } catch (const FtypPatcherError& e) {
            thrown = e.kind();
            if (e.kind() == FtypPatcherError::Case::invalidFtypSize) {
                EXPECT_EQ(e.description(), QStringLiteral("Invalid ftyp atom size: 8000"));
            }
        }
        EXPECT_EQ(thrown, c.error) << c.name;
        EXPECT_EQ(readFile(path), c.after) << c.name;
    }
}
