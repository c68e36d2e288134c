/*
 * Checks the settings layout pieces by value, with no settings window or preference store. The
 * first two tests build widgets, so a QApplication has to exist before they run, and compare the
 * text and height those widgets report. The other two hand plain numbers and strings to
 * SettingsLayout functions and compare the results.
 */
#include "ui/settings/SettingsLayout.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

TEST(SettingsBlockWithToggle, ReadsTitleAloneOrTitleAndSubtitleAsOneElement)
{
    SettingsBlockWithToggle plain(QStringLiteral("Language"), {}, LineLimitedLabel::Truncation::tail, new QLabel);
    EXPECT_EQ(plain.textColumn()->accessibleName(), QStringLiteral("Language"));
    EXPECT_EQ(plain.subtitleLabel(), nullptr);
    SettingsBlockWithToggle both(QStringLiteral("Sort by"), QStringLiteral("How tracks are arranged"),
                                 LineLimitedLabel::Truncation::tail, new QLabel);
    EXPECT_EQ(both.textColumn()->accessibleName(), QStringLiteral("Sort by, How tracks are arranged"));
    ASSERT_NE(both.subtitleLabel(), nullptr);
}

TEST(LineLimitedLabel, CutsTextBeyondFourLinesAtTheChosenEnd)
{
    const QString words = QStringLiteral("one two three four five six seven eight nine ten ").repeated(12).trimmed();
    const int width = 120;
    LineLimitedLabel tail(words, 4, LineLimitedLabel::Truncation::tail);
    const QString cut = tail.fittedText(width);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
    // chopped(1) takes off the ellipsis; comparing just 20 characters keeps the check independent
    // of where the font's metrics place the cut.
    EXPECT_TRUE(words.startsWith(cut.chopped(1).trimmed().left(20)));
    const int lineHeight = tail.fontMetrics().lineSpacing();
    EXPECT_LE(tail.heightForWidth(width), 4 * lineHeight + 2);
    EXPECT_GE(tail.heightForWidth(width), 4 * lineHeight - 2);

    LineLimitedLabel head(words, 4, LineLimitedLabel::Truncation::head);
    EXPECT_TRUE(head.fittedText(width).startsWith(QStringLiteral("…")));

    // A text that fits stays whole.
    EXPECT_EQ(tail.fittedText(100000), words);
    LineLimitedLabel shortText(QStringLiteral("Short"), 4, LineLimitedLabel::Truncation::tail);
    EXPECT_EQ(shortText.fittedText(width), QStringLiteral("Short"));
}

TEST(SettingsLayout, InsetsOfRowsInAGroupBox)
{
    // The arguments are row index and row count. An outer edge gets 10 and an edge facing another
    // row gets 5, so neighbours stand 5 + 5 = 10 apart.
    EXPECT_EQ(SettingsLayout::rowInsets(0, 1), QMargins(8, 10, 8, 10));
    EXPECT_EQ(SettingsLayout::rowInsets(0, 3), QMargins(8, 10, 8, 5));
    EXPECT_EQ(SettingsLayout::rowInsets(1, 3), QMargins(8, 5, 8, 5));
    EXPECT_EQ(SettingsLayout::rowInsets(2, 3), QMargins(8, 5, 8, 10));
}

TEST(SettingsLayout, ANewButtonTextKeepsTheMnemonicLetter)
{
    // New text, previous text, expected result. "C&hoose…" marks h, so "Change…" becomes
    // "C&hange…"; "Ändern …" has no w, so it stays unmarked.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Change…", "&Choose…", "&Change…"},
        {"Ändern …", "&Wählen …", "Ändern …"},
        {"Choose…", "Choose…", "Choose…"},
        {"Change…", "C&hoose…", "C&hange…"},
    };
    for (const auto& [text, previous, expected] : cases)
        EXPECT_EQ(SettingsLayout::keepingMnemonic(QString::fromUtf8(text), QString::fromUtf8(previous)),
                  QString::fromUtf8(expected))
            << text;
}
