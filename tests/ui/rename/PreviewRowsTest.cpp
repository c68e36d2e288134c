#include "ui/rename/PreviewRows.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Titles of every kind a row meets: unchanged, changed in the middle, a
// character of several code points, one only composed otherwise, emptied,
// and long ones past the diff's limit (changed and not).
struct PreviewRowTitles {
    QStringList before;
    QStringList after;
};

PreviewRowTitles mixedPreviewTitles()
{
    const QString longTitle = QString(PreviewDiff::maximumDiffLength + 5, QLatin1Char('a'));
    PreviewRowTitles t;
    const std::pair<QString, QString> pairs[] = {
        {QStringLiteral("Chapter 1"), QStringLiteral("Chapter 1")},
        {QStringLiteral("01 - Chapter 2"), QStringLiteral("Chapter 2")},
        {QStringLiteral("a\U0001F44D\U0001F3FDb"), QStringLiteral("ab")},
        {QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00e9")},
        {QStringLiteral("Пролог"), QStringLiteral("ПРОЛОГ")},
        {QStringLiteral("x"), QString()},
        {longTitle, longTitle + QLatin1Char('b')},
        {longTitle, longTitle},
        {QStringLiteral("第一章"), QStringLiteral("第1章")},
    };
    for (const auto& [before, after] : pairs) {
        t.before.append(before);
        t.after.append(after);
    }
    return t;
}

} // namespace

// The rows kept as edits give back, row by row, the titles and diffs a
// whole copy would have held, whether a pass hands them over whole or in
// pieces; only the rows whose title changes keep a title of their own, and
// the titles before are the pass's own list, not a copy of it.
TEST(PreviewRows, EditsGiveBackEveryRowAndDiffAsAWholeCopyWould)
{
    const PreviewRowTitles t = mixedPreviewTitles();
    for (const bool regex : {false, true}) {
        SCOPED_TRACE(regex ? "regex" : "basic");
        const PreviewRows whole = PreviewRows::paired(t.before, t.after, true, regex);
        PreviewRows pieces(t.before, true, regex);
        for (qsizetype first = 0; first < t.after.size(); first += 2)
            pieces.append(first, t.after.mid(first, 2));
        for (const PreviewRows* rows : std::array<const PreviewRows*, 2>{&whole, &pieces}) {
            ASSERT_EQ(rows->size(), t.before.size());
            EXPECT_TRUE(rows->originals().isSharedWith(t.before));
            EXPECT_EQ(rows->editedRows(), 7) << "the unchanged rows keep no title of their own";
            EXPECT_TRUE(rows->anyChanged());
            EXPECT_EQ(rows->transformedTitles(), t.after);
            for (qsizetype row = 0; row < t.before.size(); ++row) {
                SCOPED_TRACE(row);
                EXPECT_EQ(rows->original(row), t.before[row]);
                EXPECT_EQ(rows->transformed(row), t.after[row]);
                EXPECT_EQ(rows->diff(row), PreviewDiff::computeDiff(t.before[row], t.after[row], regex));
                EXPECT_EQ(rows->rows()[row], (BatchRenamePreviewRow{t.before[row], t.after[row]}));
            }
            EXPECT_EQ(rows->diffs().size(), t.before.size());
        }
    }
}

// Without diffs no row has one; a row given twice keeps its first title;
// titles past the rows and rows never given keep their titles; titles that
// differ only in composition count as no change.
TEST(PreviewRows, RowsGivenOnceInOrderAndNothingPastTheList)
{
    const QStringList before{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("cafe\u0301")};
    PreviewRows rows(before);
    rows.append(1, {QStringLiteral("Zwei"), QStringLiteral("caf\u00e9"), QStringLiteral("past the end")});
    rows.append(1, {QStringLiteral("Again")});
    EXPECT_EQ(rows.transformedTitles(),
              (QStringList{QStringLiteral("One"), QStringLiteral("Zwei"), QStringLiteral("caf\u00e9")}));
    EXPECT_EQ(rows.diff(1), std::nullopt);
    EXPECT_FALSE(rows.carriesDiffs());
    EXPECT_TRUE(rows.anyChanged());

    PreviewRows composed(QStringList{QStringLiteral("cafe\u0301")});
    composed.append(0, {QStringLiteral("caf\u00e9")});
    EXPECT_EQ(composed.editedRows(), 1);
    EXPECT_FALSE(composed.anyChanged());

    const PreviewRows shorter = PreviewRows::paired(before, {QStringLiteral("Eins")}, true, false);
    EXPECT_EQ(shorter.size(), 1);
    EXPECT_EQ(shorter.transformed(0), QStringLiteral("Eins"));
    EXPECT_TRUE(PreviewRows().isEmpty());
}
