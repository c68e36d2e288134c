/*
 * Checks how a title preview marks changed characters. computeDiff returns an optional holding two
 * sets of character indices: removed counts along the original, inserted along the transformed
 * text. Its last argument picks the mode: false gives a shortest edit script, true marks
 * everything between the common start and end. Fixed pairs pin exact indices, while a separately
 * computed subsequence length checks the minimal mode. The title comparison is tested apart from
 * the diff.
 */
#include "ui/rename/PreviewDiff.h"

#include <gtest/gtest.h>

TEST(PreviewDiff, TableOfPairsInBothModes)
{
    const QString skinTone = QStringLiteral("\U0001F44D\U0001F3FD"); // thumbs up, medium skin tone
    // Two code units but one character, so "caf" plus this has its last character at index 3, not
    // 3 and 4.
    const QString decomposed = QStringLiteral("e\u0301");
    struct Case {
        QString original;
        QString transformed;
        bool regex;
        CharacterDiff expected;
    };
    // Ties are pinned too: the common start is matched first, so "aXa" to "a" keeps the first a
    // and removes 1 and 2, never 0 and 1.
    const Case cases[] = {
        {"abc", "abXbc", true, {{}, {2, 3}}},
        {"aXa", "a", true, {{1, 2}, {}}},
        {"", "x", true, {{}, {0}}},
        {"", "x", false, {{}, {0}}},
        {"abc", "abXbc", false, {{}, {2, 3}}},
        {"aXa", "a", false, {{1, 2}, {}}},
        // The same pair tints differently: minimal edits against everything between the common ends.
        {"a1b2c", "aXbYc", false, {{1, 3}, {1, 3}}},
        {"a1b2c", "aXbYc", true, {{1, 2, 3}, {1, 2, 3}}},
        {"abc", "abc", true, {{}, {}}},
        // One character each, however many code points.
        {"a" + skinTone + "b", "ab", false, {{1}, {}}},
        {"a" + skinTone + "b", "ab", true, {{1}, {}}},
        {"caf" + decomposed, "cafe", false, {{3}, {3}}},
        {"caf" + decomposed + "!", "caf" + decomposed, true, {{4}, {}}},
        // Composed and decomposed forms are the same character to the minimal diff.
        {"caf" + decomposed, QStringLiteral("caf\u00e9"), false, {{}, {}}},
    };
    for (const Case& c : cases) {
        const auto diff = PreviewDiff::computeDiff(c.original, c.transformed, c.regex);
        // The result is dereferenced below, so an empty one must end the test here.
        ASSERT_TRUE(diff) << c.original.toStdString();
        EXPECT_EQ(diff->removed, c.expected.removed) << c.original.toStdString() << " regex " << c.regex;
        EXPECT_EQ(diff->inserted, c.expected.inserted) << c.original.toStdString() << " regex " << c.regex;
    }
    EXPECT_EQ(PreviewDiff::graphemes("a" + skinTone + decomposed).size(), 3);
}

TEST(PreviewDiff, ThreeHundredCharactersIsTheLimit)
{
    const QString at300(300, QLatin1Char('a'));
    const QString at301(301, QLatin1Char('a'));
    for (bool regex : {false, true}) {
        const auto diff = PreviewDiff::computeDiff(at300, at300.left(299) + QLatin1Char('b'), regex);
        ASSERT_TRUE(diff);
        EXPECT_EQ(diff->removed, QSet<int>{299});
        EXPECT_EQ(diff->inserted, QSet<int>{299});
        // The limit holds for either side and counts whole titles: these two share 300 leading
        // characters, yet there is no diff.
        EXPECT_FALSE(PreviewDiff::computeDiff(at300, at301, regex));
        EXPECT_FALSE(PreviewDiff::computeDiff(at301, QStringLiteral("x"), regex));
    }
    // Counted in characters, not code units: 300 emoji are still diffed.
    QString emoji;
    for (int i = 0; i < 300; ++i)
        emoji += QStringLiteral("\U0001F600");
    EXPECT_TRUE(PreviewDiff::computeDiff(emoji, QString(), false));
}

TEST(PreviewDiff, MinimalDiffIsAShortestEditScript)
{
    // Random-looking pairs: the number of edits equals n + m - 2 * LCS.
    const QStringList words{"kitten", "sitting", "Chapter 01 - Intro", "01 Intro", "abcabba", "cbabac", "", "xyz"};
    for (const QString& a : words)
        for (const QString& b : words) {
            // Only this mode promises the fewest edits; the other would mark unchanged characters
            // in the middle.
            const auto diff = PreviewDiff::computeDiff(a, b, false);
            ASSERT_TRUE(diff);
            // Longest common subsequence by table.
            QList<QList<int>> t(a.size() + 1, QList<int>(b.size() + 1, 0));
            // Filled from the ends backwards, as each cell needs its right and lower neighbours;
            // the spare row and column stay zero. For "kitten" and "sitting" t[0][0] is 4, so 6 +
            // 7 - 8 = 5 edits.
            for (qsizetype i = a.size() - 1; i >= 0; --i)
                for (qsizetype j = b.size() - 1; j >= 0; --j)
                    t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
            EXPECT_EQ(diff->removed.size() + diff->inserted.size(), a.size() + b.size() - 2 * t[0][0])
                << a.toStdString() << " -> " << b.toStdString();
            // What stays of each side, read in order, is the same text.
            QString keptA, keptB;
            // Indexing by code unit matches the diff's character indices only because every word
            // is plain ASCII.
            for (qsizetype i = 0; i < a.size(); ++i)
                if (!diff->removed.contains(int(i)))
                    keptA += a[i];
            for (qsizetype j = 0; j < b.size(); ++j)
                if (!diff->inserted.contains(int(j)))
                    keptB += b[j];
            EXPECT_EQ(keptA, keptB);
        }
}

TEST(PreviewDiff, TitlesDifferAfterCompositionAndTrimming)
{
    EXPECT_FALSE(PreviewDiff::titlesDiffer(QStringLiteral("Cafe\u0301"), QStringLiteral(" Caf\u00e9\n")));
    EXPECT_FALSE(PreviewDiff::titlesDiffer(QStringLiteral("One "), QStringLiteral("One")));
    EXPECT_TRUE(PreviewDiff::titlesDiffer(QStringLiteral("One"), QStringLiteral("one")));
    EXPECT_TRUE(PreviewDiff::titlesDiffer(QStringLiteral("One"), QString()));
}
