/*
 * Checks help text from string to screen: parseBlocks() cuts it into paragraphs and headings with
 * a body, markdownText() turns the pieces into styled text, and the buttons show the blocks as
 * rows of a popover. Expected blocks are built through the same markdownText() call, so the parser
 * table compares structure, while a separate test looks at the rendered text and its weight. The
 * popover tests click a button and measure pixel positions. Tests that switch the language of the
 * shared Localization object set it back to English, because that object outlives them.
 */
#include "ui/components/HelpBlocks.h"
#include "ui/components/HelpButtons.h"

#include "platform/Localization.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

using HelpText::HelpBlock;
using HelpText::markdownText;
using HelpText::parseBlocks;

namespace {

HelpBlock helpHeadingBlock(const char* heading, const char* body)
{
    return HelpBlock::headingWithBody(markdownText(QString::fromUtf8(heading)), markdownText(QString::fromUtf8(body)));
}

HelpBlock helpParagraph(const char* text)
{
    return HelpBlock::paragraph(markdownText(QString::fromUtf8(text)));
}

struct HelpCase {
    const char* name;
    const char* help;
    QList<HelpBlock> blocks;
    QList<double> extra; // extraSpaceBelow for each block
};

// Renders the Markdown in a document and reads the weight of its first character.
// QTextCursor::charFormat() describes the character before the cursor, hence the one step forward.
// Weights above Bold count as bold too.
bool helpFirstCharIsBold(const HelpText::StyledText& text)
{
    QTextDocument document;
    document.setMarkdown(text.source);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().fontWeight() >= QFont::Bold;
}

} // namespace

TEST(HelpBlocks, DividesHelpTextsIntoBlocks)
{
    // A heading is a block's first line that starts and ends with ** once the white space around
    // it is gone, with at least one more line before the next blank one. So "**Title**\n\nText"
    // gives two paragraphs, while "**First**\n**Second**\nbody" gives one heading whose body is
    // "**Second**\nbody". In the warning sign case the paragraph stands before a heading block and
    // gets 32 extra.
    const QList<HelpCase> cases = {
        {"heading with body", "**Bitrate**\nHigher is better.", {helpHeadingBlock("**Bitrate**", "Higher is better.")}, {0}},
        {"heading at the end", "**Only a title**", {helpParagraph("**Only a title**")}, {0}},
        {"heading over a blank line", "**Title**\n\nText", {helpParagraph("**Title**"), helpParagraph("Text")}, {0, 0}},
        {"heading line under a paragraph line", "Plain line\n**Not a heading**\nmore",
         {helpParagraph("Plain line\n**Not a heading**\nmore")}, {0}},
        {"heading under a heading", "**First**\n**Second**\nbody", {helpHeadingBlock("**First**", "**Second**\nbody")}, {0}},
        {"white space around a heading", "  **Title**\t \n  indented body",
         {helpHeadingBlock("**Title**", "  indented body")}, {0}},
        {"markers inside a heading", "**Bold** plain **bold**\nbody",
         {helpHeadingBlock("**Bold** plain **bold**", "body")}, {0}},
        {"two asterisks alone", "**", {helpParagraph("**")}, {0}},
        {"three asterisks with a body", "***\nbody", {helpHeadingBlock("***", "body")}, {0}},
        {"warning sign block", "⚠️ Careful with this.\n\n**Why**\nBecause.",
         {helpParagraph("⚠️ Careful with this."), helpHeadingBlock("**Why**", "Because.")}, {32, 0}},
        {"trailing line feeds", "Text\n\n\n", {helpParagraph("Text")}, {0}},
        {"empty text", "", {}, {}},
        {"blank lines only", " \n\t\n", {}, {}},
        {"mixed", "Intro\n\n**A**\na\n\n**B**\nb\n\nOutro",
         {helpParagraph("Intro"), helpHeadingBlock("**A**", "a"), helpHeadingBlock("**B**", "b"), helpParagraph("Outro")}, {32, 32, 0, 0}},
        {"paragraph lines keep their white space", "one\n  two", {helpParagraph("one\n  two")}, {0}},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<HelpBlock> blocks = parseBlocks(QString::fromUtf8(c.help));
        EXPECT_EQ(blocks, c.blocks);
        // Stops before the loop when the counts differ, since extra.at(i) must not run past the
        // end of its list.
        ASSERT_EQ(blocks.size(), c.extra.size());
        for (qsizetype i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(HelpText::extraSpaceBelow(blocks, i), c.extra.at(i)) << "block " << i;
    }
}

TEST(HelpBlocks, MarkdownShowsStylesAndKeepsLoneMarkers)
{
    EXPECT_EQ(markdownText(QStringLiteral("**Title**")).plainText(), QStringLiteral("Title"));
    EXPECT_TRUE(helpFirstCharIsBold(markdownText(QStringLiteral("**Title**"))));
    // Lone asterisks are not emphasis: they show as they stand.
    EXPECT_EQ(markdownText(QStringLiteral("**")).plainText(), QStringLiteral("**"));
    EXPECT_FALSE(helpFirstCharIsBold(markdownText(QStringLiteral("plain **bold**"))));
    EXPECT_EQ(markdownText(QStringLiteral("⚠️ Careful")).plainText(), QStringLiteral("⚠️ Careful"));
    // Lines of one block flow together (a soft break).
    EXPECT_FALSE(markdownText(QStringLiteral("one\ntwo")).plainText().contains(QLatin1Char('\n')));
    // Index 0 is already past the end of an empty list; the answer is 0 rather than a failed
    // lookup.
    EXPECT_EQ(HelpText::extraSpaceBelow({}, 0), 0);
}

TEST(HelpPopover, LaysOutBlocksWithTheirGaps)
{
    // Declared before the button so that it is destroyed after it. The button then leaves its
    // parent first, and the parent does not try to delete an object on the stack.
    QWidget owner;
    InfoHelpButton button(QStringLiteral("Intro text\n\n**First**\nBody one\n\n**Second**\nBody two\n\nOutro"), &owner);
    owner.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.isPopoverShown());
    HelpPopover* popover = button.popover();
    const QList<QWidget*> rows = popover->rows();
    ASSERT_EQ(rows.size(), 4);

    // Leaves out the row's bottom margin, so space that a row holds inside its own height still
    // counts as part of the gap to the next row.
    auto textBottom = [](QWidget* row) { return row->y() + row->height() - row->contentsMargins().bottom(); };

    // The usual 16 between rows plus the 32 that extraSpaceBelow() gives a paragraph before a
    // heading block: 16 + 32 = 48.
    EXPECT_EQ(rows[1]->y() - textBottom(rows[0]), 48); // paragraph -> heading block
    EXPECT_EQ(rows[2]->y() - textBottom(rows[1]), 16); // heading block -> heading block
    EXPECT_EQ(rows[3]->y() - textBottom(rows[2]), 16); // heading block -> paragraph
    auto* heading = rows[1]->findChild<QLabel*>(QStringLiteral("help.heading"));
    auto* body = rows[1]->findChild<QLabel*>(QStringLiteral("help.body"));
    ASSERT_TRUE(heading && body);
    EXPECT_EQ(body->y() - (heading->y() + heading->height()), 3);

    EXPECT_EQ(popover->width(), 284);
    EXPECT_EQ(rows.first()->y(), 16);
    EXPECT_EQ(popover->height(), textBottom(rows.last()) + 16);
    for (QWidget* row : rows) {
        // Rows stay between x = 16 and x = 284 - 16 = 268, which leaves them at most 252 wide.
        EXPECT_GE(row->x(), 16);
        EXPECT_LE(row->x() + row->width(), 284 - 16);
    }

    // A second click on the button closes it.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.isPopoverShown());
}

TEST(HelpPopover, EmptyHelpShowsOnlyItsInsetsAndEscapeCloses)
{
    QWidget owner;
    WarningHelpButton button(QStringLiteral("\n \n"), &owner);
    owner.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.isPopoverShown());
    // The text is nothing but white space, so there are no blocks and no rows: the height is the
    // top and bottom insets alone, 16 + 16 = 32.
    EXPECT_EQ(button.popover()->size(), QSize(284, 32));
    QTest::keyClick(button.popover(), Qt::Key_Escape);
    EXPECT_FALSE(button.isPopoverShown());
}

TEST(HelpButtons, TwinsDifferInSymbolSpacingAndTexts)
{
    InfoHelpButton info(QStringLiteral("help"));
    WarningHelpButton warning(QStringLiteral("warn"));
    EXPECT_EQ(info.leadingSpace(), 8);
    EXPECT_EQ(warning.leadingSpace(), 4);
    EXPECT_EQ(info.toolTip(), QStringLiteral("Show help information"));
    EXPECT_EQ(info.accessibleName(), QStringLiteral("Help information"));
    EXPECT_EQ(info.accessibleDescription(), QStringLiteral("Shows a popover with additional information"));
    EXPECT_EQ(warning.toolTip(), QStringLiteral("Show warning information"));
    EXPECT_EQ(warning.accessibleName(), QStringLiteral("Warning information"));
    EXPECT_EQ(warning.accessibleDescription(), QStringLiteral("Shows a popover with warning details"));
    EXPECT_EQ(info.paragraphSpacing(), 16);
    EXPECT_EQ(info.headingInnerSpacing(), 3);
    EXPECT_FALSE(info.isPopoverShown());

    // Texts follow the interface language.
    Localization::shared().registerTable(QStringLiteral("xx-help"),
                                         {{QStringLiteral("export.help.button.tooltip"), QStringLiteral("Hilfe zeigen")}});
    // The info button was built before the switch and gets no setter call, so the language change
    // alone has to reach its tooltip.
    Localization::shared().setLanguage(QStringLiteral("xx-help"));
    EXPECT_EQ(info.toolTip(), QStringLiteral("Hilfe zeigen"));
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(info.toolTip(), QStringLiteral("Show help information"));
}

// A caller names the button for what it helps with; the name stays through
// the button's own language switch (the caller gives it again in the new
// language) and an empty one gives the general name back.
TEST(HelpButtons, ACallersLabelNamesTheButton)
{
    Localization::shared().registerTable(
        QStringLiteral("xx-help-label"),
        {{QStringLiteral("export.help.button.a11y.label"), QStringLiteral("Hilfe")},
         {QStringLiteral("export.warning.button.a11y.label"), QStringLiteral("Warnung")}});
    InfoHelpButton info(QStringLiteral("help"));
    WarningHelpButton warning(QStringLiteral("warn"));
    // The element type is spelled out because &info and &warning have different pointer types,
    // from which no common list type can be deduced.
    for (HelpButton* button : std::initializer_list<HelpButton*> {&info, &warning}) {
        SCOPED_TRACE(button->kind() == HelpButton::Kind::Info ? "info" : "warning");
        button->setAccessibilityLabel(QStringLiteral("Bitrate information"));
        // Fetched once and asked again after each change, so the same interface has to report the
        // current name.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Bitrate information"));
        Localization::shared().setLanguage(QStringLiteral("xx-help-label"));
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Bitrate information"));
        // Cleared while the test language is still set, so the general name must come back
        // translated, from the key of the button's own kind.
        button->setAccessibilityLabel(QString());
        EXPECT_EQ(face->text(QAccessible::Name),
                  button->kind() == HelpButton::Kind::Info ? QStringLiteral("Hilfe") : QStringLiteral("Warnung"));
        Localization::shared().setLanguage(QStringLiteral("en"));
    }
}
