#include "Mp4TestSupport.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

QByteArray ftyp()
{
    return box("ftyp", QByteArray("M4A ") + u32(0));
}

QByteArray moovWithTitle(const QByteArray& title)
{
    return box("moov", {box("mvhd", QByteArray(100, '\0')),
                        box("udta", fullBox("meta", box("ilst", textItem(code("©nam"), title))))});
}

QStringList topTypes(const QString& path, qint64* garbage = nullptr)
{
    qint64 g = -1;
    QStringList types;
    for (const Mp4TopBox& b : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &g))
        types << QString::fromLatin1(b.type);
    if (garbage)
        *garbage = g;
    return types;
}

QString title(const QString& path)
{
    const Mp4MovieFile f = Mp4MovieFile::open(path);
    return Mp4ItemList::text(*Mp4BoxTree::itemList(f.moov()), code("©nam")).value_or(QString());
}

void setTitle(const QString& path, const QString& value)
{
    Mp4MovieFile f = Mp4MovieFile::open(path);
    Mp4ItemList::setText(Mp4BoxTree::ensureItemList(f.moov()), code("©nam"), value);
    f.commit();
}

} // namespace

TEST(Mp4MovieFile, AMoovBehindTheMediaEndsTheFileAfterEveryCommit)
{
    // Longer, shorter and equal moovs: each is written behind the old one
    // and then moved into its place, or goes into a free box in front of
    // it; the file ends with its one moov, with no retired one before it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.m4b"));
    const QByteArray media = box("mdat", QByteArray(40, 'm'));
    ASSERT_TRUE(writeFile(path, ftyp() + media + moovWithTitle("one")));
    for (const QString& next : {QStringLiteral("a longer second title"), QStringLiteral("3"), QStringLiteral("4"),
                                QStringLiteral("a title longer than every one before it"), QStringLiteral("5")}) {
        SCOPED_TRACE(next.toStdString());
        setTitle(path, next);
        EXPECT_EQ(title(path), next);
        EXPECT_EQ(topTypes(path), (QStringList {"ftyp", "mdat", "moov"}));
        EXPECT_EQ(QFileInfo(path).size(), ftyp().size() + media.size() + Mp4MovieFile::open(path).moovBox().size);
        EXPECT_EQ(readFile(path).left(ftyp().size() + media.size()), ftyp() + media) << "media data touched";
    }
}

TEST(Mp4MovieFile, RecoversFromWhatAnInterruptedRunLeaves)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.m4b"));
    const QByteArray media = box("mdat", QByteArray(40, 'm'));
    const QByteArray base = ftyp() + media + moovWithTitle("old");

    // Cut short while the new boxes were hidden in a free box being filled.
    ASSERT_TRUE(writeFile(path, base + u32(5000) + "free" + QByteArray(100, 'x')));
    qint64 garbage = -1;
    EXPECT_EQ(topTypes(path, &garbage), (QStringList{"ftyp", "mdat", "moov"}));
    EXPECT_EQ(garbage, base.size());
    EXPECT_EQ(title(path), QStringLiteral("old"));
    setTitle(path, QStringLiteral("new"));
    EXPECT_EQ(title(path), QStringLiteral("new"));
    EXPECT_EQ(topTypes(path, &garbage).count(QStringLiteral("moov")), 1);
    EXPECT_EQ(garbage, -1);

    // Cut short after the new moov became visible but before the old one was
    // retired: the first (old) moov is the one read, and both are retired.
    ASSERT_TRUE(writeFile(path, base + moovWithTitle("half")));
    EXPECT_EQ(title(path), QStringLiteral("old"));
    setTitle(path, QStringLiteral("final"));
    EXPECT_EQ(title(path), QStringLiteral("final"));
    EXPECT_EQ(topTypes(path).count(QStringLiteral("moov")), 1);

    // A last box whose size says "to the end" gets its real size first.
    ASSERT_TRUE(writeFile(path, ftyp() + moovWithTitle("x") + u32(0) + "mdat" + QByteArray(40, 'm')));
    setTitle(path, QStringLiteral("y"));
    EXPECT_EQ(title(path), QStringLiteral("y"));
    EXPECT_EQ(topTypes(path), (QStringList{"ftyp", "free", "mdat", "moov"}));
}

TEST(Mp4MovieFile, AWriteThatFailsBeforeItBeginsLeavesAnOpenEndedLastBoxAsItWas)
{
    // A last box whose size says "to the end" gets its real size before
    // anything is appended behind it; a build that then fails (a tree the
    // edit cannot make) takes that size back: the file keeps every byte.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("open.m4b"));
    for (const QByteArray& bytes :
         {ftyp() + box("mdat", QByteArray(40, 'm')) + u32(0) + "moov" + moovWithTitle("old").mid(8),
          ftyp() + moovWithTitle("old") + u32(0) + "mdat" + QByteArray(40, 'm')}) {
        ASSERT_TRUE(writeFile(path, bytes));
        Mp4MovieFile file = Mp4MovieFile::open(path);
        EXPECT_THROW(file.commit([](qint64) -> Mp4Box { throw Mp4FileError(QStringLiteral("no such tree")); }),
                     Mp4FileError);
        EXPECT_EQ(readFile(path), bytes);
    }
}

TEST(Mp4MovieFile, RefusesFilesThatAreNotMovies)
{
    QTemporaryDir dir;
    const QByteArray cases[] = {
        QByteArray("short"),
        ftyp() + box("mdat", QByteArray(8, 'm')),           // no moov
        ftyp() + u32(4) + "mdat" + QByteArray(8, 'm'),      // size below 8
        ftyp() + u32(999) + "mdat" + QByteArray(8, 'm'),    // runs past the end
        ftyp() + box("moov", QByteArray(20, '\xFF')),        // moov without mvhd
    };
    int i = 0;
    for (const QByteArray& bytes : cases) {
        const QString path = dir.filePath(QStringLiteral("c%1.m4b").arg(i++));
        ASSERT_TRUE(writeFile(path, bytes));
        EXPECT_THROW(Mp4MovieFile::open(path), std::exception) << i;
    }
}

TEST(Mp4Chapters, ParsesChapterLines)
{
    struct Case {
        const char* name;
        QByteArray text;
        std::optional<QList<Mp4Chapter>> expected;
    };
    const Case cases[] = {
        {"sorted stably, empty title, CRLF, BOM",
         "\xEF\xBB\xBF" "00:01:00.000 B\r\n00:00:00.500 A\n00:01:00.000 B2\n00:00:02.000 \n",
         QList<Mp4Chapter>{{500, "A"}, {2000, ""}, {60000, "B"}, {60000, "B2"}}},
        {"hours with three digits", "123:04:05.006 Far\n", QList<Mp4Chapter>{{((123 * 60 + 4) * 60 + 5) * 1000 + 6, "Far"}}},
        {"title keeps its spaces", "0:00:01.000  two  spaces \n", QList<Mp4Chapter>{{1000, " two  spaces "}}},
        {"no title at all", "0:00:01.000\n", QList<Mp4Chapter>{{1000, ""}}},
        {"empty file", "", QList<Mp4Chapter>{}},
        {"minutes out of range", "0:61:00.000 X\n", std::nullopt},
        {"missing milliseconds", "0:01:00 X\n", std::nullopt},
        {"text line", "Chapter 1\n", std::nullopt},
    };
    for (const Case& c : cases) {
        QString error;
        const auto parsed = Mp4Chapters::parseChapterText(c.text, &error);
        EXPECT_EQ(parsed, c.expected) << c.name;
        if (!c.expected) {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
    EXPECT_EQ(Mp4Chapters::chapterFilePath(QStringLiteral("/x/My.Book.m4b")), QStringLiteral("/x/My.Book.chapters.txt"));
}

TEST(Mp4Chapters, NeroListLayoutAndLimits)
{
    const QString longTitle = QString(200, QChar(0x00E9)); // 400 UTF-8 bytes
    const auto payload = Mp4Chapters::chplPayload({{0, QStringLiteral("A")}, {1500, longTitle}});
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->left(9), QByteArray::fromHex("010000000000000002"));
    EXPECT_EQ(MP4BoxIO::readUInt64(*payload, 9 + 9 + 1), quint64(1500) * 10000);
    const int len = uchar(payload->at(9 + 9 + 1 + 8));
    EXPECT_EQ(len, 254) << "cut to 255 bytes at a character boundary";
    QList<Mp4Chapter> many;
    for (int i = 0; i < 256; ++i)
        many.append({i * 1000, QStringLiteral("c")});
    EXPECT_FALSE(Mp4Chapters::chplPayload(many));
    many.removeLast();
    EXPECT_TRUE(Mp4Chapters::chplPayload(many));
}
