#include "Mp4TestSupport.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

namespace {

// A top-level layout from (type, size) pairs laid end to end; `dataEnd` gets
// the end of the last box.
QList<Mp4TopBox> layout(std::initializer_list<std::pair<const char*, qint64>> boxes, qint64* dataEnd)
{
    QList<Mp4TopBox> out;
    qint64 at = 0;
    for (const auto& [type, size] : boxes) {
        Mp4TopBox b;
        b.type = type;
        b.offset = at;
        b.size = size;
        out.append(b);
        at += size;
    }
    *dataEnd = at;
    return out;
}

// A size that grows in steps with the offset (as offset tables widen past
// 4 GiB), failing from `failFrom` on (as a writer that cannot point that far).
struct SteppedNeed {
    qint64 base = 0;
    QList<std::pair<qint64, qint64>> steps; // from this offset on, this much more
    qint64 failFrom = -1;
    mutable int calls = 0;

    qint64 operator()(qint64 at) const
    {
        ++calls;
        if (failFrom >= 0 && at >= failFrom)
            throw Mp4FileError(QStringLiteral("offset %1 out of reach").arg(at));
        qint64 n = base;
        for (const auto& [from, more] : steps)
            if (at >= from)
                n += more;
        return n;
    }
};

// The placement as it was first written: the size asked at every free box.
std::optional<Mp4MovieFile::Slot> askEveryBox(const QList<Mp4TopBox>& boxes, qint64 dataEnd, const SteppedNeed& need)
{
    try {
        for (const Mp4TopBox& b : boxes) {
            if (b.type != "free" || b.headerLength != 8 || b.sizeToEnd)
                continue;
            const qint64 n = need(b.offset);
            if (b.size == n || b.size >= n + 8)
                return Mp4MovieFile::Slot{b.offset, b.size, false};
        }
        return Mp4MovieFile::Slot{dataEnd, need(dataEnd), true};
    } catch (const Mp4FileError&) {
        return std::nullopt;
    }
}

std::optional<Mp4MovieFile::Slot> chosen(const QList<Mp4TopBox>& boxes, qint64 dataEnd, const SteppedNeed& need)
{
    try {
        return Mp4MovieFile::chooseSlot(boxes, dataEnd, std::cref(need));
    } catch (const Mp4FileError&) {
        return std::nullopt;
    }
}

std::string describe(const std::optional<Mp4MovieFile::Slot>& s)
{
    if (!s)
        return "failed";
    return (s->append ? "append at " : "free box at ") + std::to_string(s->offset) + " size "
        + std::to_string(s->size);
}

} // namespace

TEST(Mp4MovieFile, NewBoxesGoIntoTheFirstFreeBoxTheyFit)
{
    struct Case {
        const char* name;
        QList<Mp4TopBox> boxes;
        qint64 dataEnd = 0;
        SteppedNeed need;
        std::optional<qint64> offset; // nothing: the placement fails
        bool append = false;
    };
    qint64 end = 0;
    auto box = [&](std::initializer_list<std::pair<const char*, qint64>> l) { return layout(l, &end); };
    std::vector<Case> cases;
    cases.push_back({"no free box", box({{"ftyp", 20}, {"mdat", 500}, {"moov", 300}}), end, {100}, 820, true});
    cases.push_back({"exact fit", box({{"ftyp", 20}, {"free", 100}, {"mdat", 500}}), end, {100}, 20});
    cases.push_back({"fits with a free box after it", box({{"free", 108}, {"mdat", 50}}), end, {100}, 0});
    cases.push_back({"too little room for the free box after it: the next one",
                     box({{"free", 104}, {"mdat", 50}, {"free", 120}}), end, {100}, 154});
    cases.push_back({"too small everywhere", box({{"free", 8}, {"free", 99}, {"mdat", 50}, {"free", 8}}), end, {100},
                     165, true});
    cases.push_back({"the size grows past a step: a box too small behind it",
                     box({{"mdat", 1000}, {"free", 8}, {"free", 8}, {"free", 100}, {"free", 104}}), end,
                     {100, {{1010, 4}}}, 1116});
    cases.push_back({"a box just too small before the step fits exactly behind it",
                     box({{"mdat", 1000}, {"free", 104}, {"free", 8}, {"free", 104}, {"mdat", 10}}), end,
                     {100, {{1110, 4}}}, 1112});
    cases.push_back({"two steps among many small boxes",
                     box({{"mdat", 100}, {"free", 8}, {"free", 8}, {"free", 105}, {"free", 8}, {"free", 8},
                          {"free", 110}, {"free", 8}, {"free", 111}, {"free", 8}, {"free", 8}}),
                     end, {100, {{120, 5}, {300, 6}}}, 355});
    cases.push_back({"a box that fits before the offsets get out of reach",
                     box({{"mdat", 100}, {"free", 8}, {"free", 100}, {"mdat", 10}}), end, {100, {}, 200}, 108});
    cases.push_back({"no box fits before the offsets get out of reach",
                     box({{"mdat", 100}, {"free", 50}, {"free", 100}, {"mdat", 10}}), end, {100, {}, 120},
                     std::nullopt});
    {
        QList<Mp4TopBox> boxes = box({{"free", 200}, {"free", 200}, {"free", 200}});
        boxes[0].headerLength = 16;
        boxes[1].type = "skip";
        cases.push_back({"only plain free boxes count", boxes, end, {100}, 400});
    }
    for (const Case& c : cases) {
        const auto slot = chosen(c.boxes, c.dataEnd, c.need);
        EXPECT_EQ(describe(slot), describe(askEveryBox(c.boxes, c.dataEnd, c.need))) << c.name;
        ASSERT_EQ(slot.has_value(), c.offset.has_value()) << c.name;
        if (slot) {
            EXPECT_EQ(slot->offset, *c.offset) << c.name;
            EXPECT_EQ(slot->append, c.append) << c.name;
        }
    }
}

TEST(Mp4MovieFile, PlacementMatchesAskingEveryBoxOnRandomLayouts)
{
    std::mt19937 random(52);
    for (int round = 0; round < 3000; ++round) {
        QList<Mp4TopBox> boxes;
        qint64 at = 0;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            Mp4TopBox b;
            b.type = random() % 3 ? "free" : "mdat";
            b.offset = at;
            const int pick = int(random() % 4);
            b.size = pick == 0 ? 8 : pick == 1 ? 100 + qint64(random() % 12) : 8 + qint64(random() % 200);
            at += b.size;
            boxes.append(b);
        }
        SteppedNeed need{100 + qint64(random() % 4)};
        for (int s = int(random() % 4); s > 0; --s)
            need.steps.append({qint64(random() % (at + 1)), 1 + qint64(random() % 8)});
        if (random() % 5 == 0)
            need.failFrom = qint64(random() % (at + 1));
        EXPECT_EQ(describe(chosen(boxes, at, need)), describe(askEveryBox(boxes, at, need))) << "round " << round;
    }
}

TEST(Mp4MovieFile, PlacementAsksForTheSizeAHandfulOfTimes)
{
    // 100,000 eight-byte free boxes, then one that fits once the size has
    // grown twice on the way.
    QList<Mp4TopBox> boxes;
    for (int i = 0; i < 100'000; ++i)
        boxes.append(Mp4TopBox{"free", i * 8, 8});
    boxes.append(Mp4TopBox{"free", 800'000, 112});
    const SteppedNeed need{100, {{400'000, 4}, {600'000, 8}}};
    const Mp4MovieFile::Slot slot = Mp4MovieFile::chooseSlot(boxes, 800'112, std::cref(need));
    EXPECT_EQ(slot.offset, 800'000);
    EXPECT_FALSE(slot.append);
    EXPECT_LE(need.calls, 3 * 20) << "asked for every box";
}
