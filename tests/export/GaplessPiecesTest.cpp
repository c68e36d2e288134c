// How a book's chapters become the pieces of the gapless encode: whole files
// are pieces of their own, spans of one file that tile it share that file's
// piece and start where their spans do, and anything else (a trimmed chapter,
// a gap or an overlap between spans, a span that stops short of the file's
// end or runs past it) is refused with a reason.

#include "export/encoding/GaplessPieces.h"

#include <gtest/gtest.h>

namespace gapless_pieces_test {

// One rate for every fake scan and every expected mark, so seconds turn into samples the same way
// on both sides.
constexpr int rate = 44100;

// The URL is the key that joins a chapter to its scan, so chapters, scans and expectations must
// all build it here; another spelling of the path would look like a file that was not counted.
QUrl file(const char* name) { return QUrl::fromLocalFile(QStringLiteral("/book/") + QLatin1String(name)); }

// Neither a time range nor segment ranges are set, which is how a chapter says that it takes its
// file from start to end.
ChapterInput whole(const char* name)
{
    ChapterInput chapter;
    chapter.files = {file(name)};
    return chapter;
}

// A chapter as a single-file import makes it: one file, one span of it.
ChapterInput span(const char* name, double start, double duration)
{
    ChapterInput chapter = whole(name);
    chapter.timeRange = MediaTimeRange::fromSeconds(start, duration);
    return chapter;
}

// A chapter made of several spans (of one file, or one span per file).
ChapterInput spans(const QList<const char*>& names, const QList<std::pair<double, double>>& ranges,
                   std::optional<QList<bool>> wholeFlags = std::nullopt)
{
    // Names and ranges are stored as given, without a check that their counts agree: one name may
    // carry several ranges, and the refusal test passes three names with two ranges on purpose.
    ChapterInput chapter;
    for (const char* name : names)
        chapter.files.append(file(name));
    QList<MediaTimeRange> list;
    for (const auto& [start, duration] : ranges)
        list.append(MediaTimeRange::fromSeconds(start, duration));
    chapter.segmentRanges = list;
    // Stays unset unless a case passes flags, so a chapter with ranges but no flags is covered as
    // well.
    chapter.segmentFullTrack = wholeFlags;
    return chapter;
}

// The sample counts the layout measures spans against. x.mp3 is left out, because one refusal case
// needs a file without a count.
QHash<QUrl, SourceSampleScan> scans()
{
    QHash<QUrl, SourceSampleScan> out;
    // a: 4 s, b: 2 s, c: 3 s, d: 2.5 s
    for (const auto& [name, samples] : QList<std::pair<const char*, std::int64_t>>{
             {"a.mp3", 4 * rate}, {"b.mp3", 2 * rate}, {"c.mp3", 3 * rate}, {"d.mp3", 5 * rate / 2}}) {
        SourceSampleScan scan;
        scan.codec = QStringLiteral("mp3");
        scan.sampleRate = rate;
        scan.channels = 2;
        scan.samples = samples;
        out.insert(file(name), scan);
    }
    return out;
}

// Rounds to the nearest sample, since a product such as 3.2 * 44100 may land just under 141120 in
// binary and cutting it off would expect a mark one sample early.
std::int64_t at(double seconds) { return std::llround(seconds * rate); }

} // namespace gapless_pieces_test

TEST(GaplessPieces, ChaptersThatTileTheirFilesShareOnePiecePerFile)
{
    using namespace gapless_pieces_test;
    struct Case {
        const char* name;
        QList<ChapterInput> chapters;
        QStringList pieces;
        // One entry per chapter, not per piece: a chapter over two files has a single mark, in the
        // piece where it begins. Pieces count from 0.
        QList<std::pair<int, std::int64_t>> marks; // piece, samples into it
    };
    // In the tolerance case the first span starts at 0.03 s yet its mark is 0, the spans meet at
    // 1.50 and 1.53 s, and the last ends at 3.97 s of 4. The second mark is the span's own start,
    // 1.53 s, not the end of the span before. Naming a whole file twice gives two pieces, as it is
    // read from its start again.
    const QList<Case> cases{
        {"whole files", {whole("a.mp3"), whole("b.mp3")}, {"a.mp3", "b.mp3"}, {{0, 0}, {1, 0}}},
        {"a whole-file chapter whose span is the file", {span("a.mp3", 0, 4), span("b.mp3", 0, 1.98)},
         {"a.mp3", "b.mp3"}, {{0, 0}, {1, 0}}},
        {"one file cut into chapters",
         {span("a.mp3", 0, 1.5), span("a.mp3", 1.5, 1.7), span("a.mp3", 3.2, 0.8)},
         {"a.mp3"},
         {{0, 0}, {0, at(1.5)}, {0, at(3.2)}}},
        {"spans that meet and end within the tolerance",
         {span("a.mp3", 0.03, 1.47), span("a.mp3", 1.53, 2.44)},
         {"a.mp3"},
         {{0, 0}, {0, at(1.53)}}},
        {"whole files around a cut file",
         {whole("b.mp3"), span("a.mp3", 0, 2), span("a.mp3", 2, 2), whole("c.mp3")},
         {"b.mp3", "a.mp3", "c.mp3"},
         {{0, 0}, {1, 0}, {1, at(2)}, {2, 0}}},
        {"two cut files in a row",
         {span("a.mp3", 0, 1), span("a.mp3", 1, 3), span("d.mp3", 0, 0.5), span("d.mp3", 0.5, 2)},
         {"a.mp3", "d.mp3"},
         {{0, 0}, {0, at(1)}, {1, 0}, {1, at(0.5)}}},
        {"a chapter across two files",
         {span("a.mp3", 0, 2.5), spans({"a.mp3", "d.mp3"}, {{2.5, 1.5}, {0, 1}}, QList<bool>{false, false}),
          span("d.mp3", 1, 1.5)},
         {"a.mp3", "d.mp3"},
         {{0, 0}, {0, at(2.5)}, {1, at(1)}}},
        {"one file in several ranges, then the rest of it",
         {spans({"a.mp3"}, {{0, 1}, {1, 0.5}}), span("a.mp3", 1.5, 2.5)},
         {"a.mp3"},
         {{0, 0}, {0, at(1.5)}}},
        {"ranges flagged as whole files", {spans({"b.mp3", "c.mp3"}, {{0, 2}, {0, 3}}, QList<bool>{true, true})},
         {"b.mp3", "c.mp3"}, {{0, 0}}},
        {"one file twice over", {whole("b.mp3"), whole("b.mp3")}, {"b.mp3", "b.mp3"}, {{0, 0}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty for each case, and printed only when the layout is refused.
        QString why;
        const auto layout = GaplessPieces::lay(c.chapters, scans(), &why);
        // The layout is dereferenced below, so a refusal has to end the test here, which also
        // leaves the later cases unrun.
        ASSERT_TRUE(layout) << why.toStdString();
        QStringList names;
        for (const QUrl& url : layout->pieces)
            names.append(url.fileName());
        EXPECT_EQ(names, c.pieces);
        // Guards the indexing in the next loop, which runs over the pieces returned and not those
        // expected, because a mismatch in names does not stop the test.
        ASSERT_EQ(layout->pieceSamples.size(), layout->pieces.size());
        // A piece has the length of its whole file and not the sum of its spans: spans that end at
        // 3.97 s still give a.mp3 its full 176400 samples.
        for (qsizetype i = 0; i < layout->pieces.size(); ++i)
            EXPECT_EQ(layout->pieceSamples[i], scans().value(layout->pieces[i]).samples);
        // Guards the indexing of the marks below. That loop is bounded by the case's own list, so
        // a new case must give exactly one mark per chapter: a missing one would go unchecked, an
        // extra one would read past the end.
        ASSERT_EQ(layout->chapterMarks.size(), c.chapters.size());
        for (qsizetype i = 0; i < c.marks.size(); ++i) {
            EXPECT_EQ(layout->chapterMarks[i].piece, c.marks[i].first) << "chapter " << i + 1;
            EXPECT_EQ(layout->chapterMarks[i].offset, c.marks[i].second) << "chapter " << i + 1;
        }
    }
}

TEST(GaplessPieces, SpansThatDoNotTileAreRefusedWithAReason)
{
    using namespace gapless_pieces_test;
    struct Case {
        const char* name;
        QList<ChapterInput> chapters;
        // Matched as a substring, so the wording around it may change, but the chapter numbers
        // (from 1) and the times with three decimals are fixed.
        const char* reason; // a part of the reason given
    };
    // Each case should break one rule only. The gap (1.6 + 2.4) and the overlap (1.4 + 2.6) both
    // still end at 4 s, the length of a.mp3, so just the 0.1 s step at the join can be refused.
    // The span that stops at 3 s before b.mp3 shows that a file's end is also checked when the
    // next file begins, not only after the last chapter.
    const QList<Case> cases{
        {"a gap between spans", {span("a.mp3", 0, 1.5), span("a.mp3", 1.6, 2.4)}, "chapter 2 begins at 1.600 s"},
        {"an overlap between spans", {span("a.mp3", 0, 1.5), span("a.mp3", 1.4, 2.6)}, "chapter 2 begins at 1.400 s"},
        {"a trimmed first chapter", {span("a.mp3", 0.3, 3.7)}, "chapter 1 begins 0.300 s into a.mp3"},
        {"a span of a file already read whole", {whole("a.mp3"), span("a.mp3", 0.3, 0.5)}, "chapter 2 begins 0.300 s"},
        {"the last span ends before the file", {span("a.mp3", 0, 1.5), span("a.mp3", 1.5, 2)}, "ends at 3.500 s"},
        {"the last span runs past the file", {span("a.mp3", 0, 1.5), span("a.mp3", 1.5, 2.6)}, "ends at 4.100 s"},
        {"a span that stops before the next file",
         {span("a.mp3", 0, 3), whole("b.mp3")},
         "a span of a.mp3 ends at 3.000 s, the file at 4.000 s"},
        {"a file that was not counted", {whole("a.mp3"), whole("x.mp3")}, "x.mp3 was not counted"},
        {"ranges that do not match the files",
         {spans({"a.mp3", "b.mp3", "c.mp3"}, {{0, 4}, {0, 2}})},
         "chapter 1 lists 3 files for 2 ranges"},
        {"a chapter without sources", {whole("a.mp3"), ChapterInput{}}, "chapter 2 has no source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh text for each case, so a reason left by an earlier one cannot satisfy the check.
        QString why;
        // Does not stop the test, so a case that is wrongly accepted or refused for another reason
        // still lets the rest run.
        EXPECT_FALSE(GaplessPieces::lay(c.chapters, scans(), &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}
