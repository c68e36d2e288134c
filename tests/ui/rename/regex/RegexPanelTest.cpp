/*
 * Tests the regex find and replace panel from its symbol data up to rendered images. PanelFixture
 * puts a panel in a real window over a bound config, so a chip click can be followed into the text
 * field and back to the config value. The hint tests emit the sheets' hover signals by hand and
 * read the labels, while the CaretTextField test works on a bare string binding. Tests that depend
 * on focus must show and activate the window first, since focus decides where a symbol is
 * inserted.
 */
#include "platform/Localization.h"
#include "ui/rename/basic/RenameModesTestSupport.h"
#include "ui/rename/regex/CaretTextField.h"
#include "ui/rename/regex/RegexCheatSheet.h"
#include "ui/rename/regex/RegexFindReplaceView.h"
#include "ui/rename/regex/RenameInfoPopover.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace regex_panel_test {

// The member order matters: the window owns the panel as its child and is destroyed before config,
// so the binding outlives the panel that uses it.
struct PanelFixture {
    RenameModesTest::Bound<FindReplaceConfig> config;
    QWidget window;
    RegexFindReplaceView* panel = nullptr;

    // The start value is stored before the panel is built, so the panel is constructed on a
    // binding that already holds it.
    explicit PanelFixture(FindReplaceConfig start = {})
    {
        config.value = start;
        panel = new RegexFindReplaceView(config.binding(), std::nullopt, std::nullopt, &window);
        window.resize(720, 300);
        panel->resize(720, 300);
    }
    bool show() { return RenameModesTest::showActive(&window); }
    // Chips are looked up by label, not by inserted text: "{n}" finds the chip that inserts {2}. A
    // failed ASSERT_NE only leaves this helper, and the calling test goes on.
    void click(const QString& label, bool find = true)
    {
        RegexChip* chip = (find ? panel->findSheet() : panel->replaceSheet())->chip(label);
        ASSERT_NE(chip, nullptr);
        QTest::mouseClick(chip, Qt::LeftButton);
    }
};

TEST(RegexCheatSheetData, TokenListsAndTheirInsertions)
{
    const auto& find = RegexToken::findTokens();
    const auto& replace = RegexToken::replaceTokens();
    ASSERT_EQ(find.size(), 21);
    ASSERT_EQ(replace.size(), 6);
    EXPECT_EQ(find.first().label, QStringLiteral("\\d"));
    EXPECT_EQ(find.first().help(), QStringLiteral("Any digit (0\u20139)"));
    EXPECT_EQ(find.last().label, QStringLiteral("[-._]"));
    // Collects only the tokens whose inserted text differs from their label, in list order, so a
    // new placeholder symbol must be added to the expected list below.
    QStringList differing;
    for (const RegexToken& token : find) {
        EXPECT_EQ(token.target, RegexToken::Target::find);
        if (token.insert != token.label)
            differing << token.label + QStringLiteral("=>") + token.insert;
    }
    EXPECT_EQ(differing, (QStringList{"( )=>()", "[ ]=>[]", "{n}=>{2}", "{n,m}=>{1,3}"}));
    QStringList labels;
    for (const RegexToken& token : replace) {
        EXPECT_EQ(token.insert, token.label);
        EXPECT_EQ(token.target, RegexToken::Target::replace);
        labels << token.label;
    }
    EXPECT_EQ(labels, (QStringList{"$1", "$2", "$3", "$0", QStringLiteral("\u2014"), QStringLiteral("\u2013")}));

    RegexCheatSheet sheet(find);
    RegexChip* repeat = sheet.chip(QStringLiteral("{n}"));
    ASSERT_NE(repeat, nullptr);
    EXPECT_EQ(repeat->accessibleName(), QStringLiteral("Insert {n}"));
    EXPECT_EQ(repeat->accessibleDescription(), QStringLiteral("Repeat exactly this many times"));
    // Two columns need 44 + 4 + 44 = 92 pixels, so 91 still gives one column. Less than that never
    // gives zero.
    EXPECT_EQ(RegexCheatSheet::columnsFor(44), 1);
    EXPECT_EQ(RegexCheatSheet::columnsFor(91), 1);
    EXPECT_EQ(RegexCheatSheet::columnsFor(92), 2);
    // 21 symbols in 2 columns make 11 rows: 11 * 28 for the chips plus 10 gaps of 4 is 348.
    EXPECT_EQ(sheet.heightForWidth(92), 11 * 28 + 10 * 4);
}

// A chip's help follows a switch of the interface language, however early
// its symbols were made.
TEST(RegexCheatSheetData, ChipHelpFollowsTheInterfaceLanguage)
{
    // The sheet is built while the language is still English, so the German texts below can only
    // come from a live update.
    RegexCheatSheet sheet(RegexToken::findTokens());
    RegexChip* digit = sheet.chip(QStringLiteral("\\d"));
    ASSERT_NE(digit, nullptr);
    EXPECT_EQ(digit->toolTip(), QString::fromUtf8("Any digit (0\u20139)"));
    Localization::shared().setLanguage(QStringLiteral("de"));
    const QString german = Localization::text("batchrename.regex.tok.digit", "Any digit (0\u20139)");
    // Guards the checks that follow: without a German translation, text() would give the English
    // string and they would pass without any switch having worked.
    EXPECT_NE(german, QString::fromUtf8("Any digit (0\u20139)"));
    EXPECT_EQ(digit->toolTip(), german);
    EXPECT_EQ(digit->accessibleDescription(), german);
    EXPECT_EQ(RegexToken::findTokens().first().help(), german);
    // Switching back checks the return path and also resets the shared language, which would
    // otherwise leak into later tests of this process.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(digit->toolTip(), QString::fromUtf8("Any digit (0\u20139)"));
}

TEST(RegexCheatSheetData, ChipsWrapIntoColumnsOfAtLeast44)
{
    RegexCheatSheet sheet(RegexToken::findTokens());
    // The height comes from the sheet itself, so the rows have the room they ask for at this
    // width.
    sheet.resize(300, sheet.heightForWidth(300));
    sheet.show();
    QCoreApplication::processEvents();
    const int columns = RegexCheatSheet::columnsFor(300);
    // Six columns take 6 * 44 + 5 * 4 = 284 pixels and fit in 300, while seven would need 332.
    EXPECT_EQ(columns, 6);
    for (int i = 0; i < sheet.chips().size(); ++i) {
        EXPECT_GE(sheet.chips()[i]->width(), 44);
        // Integer division gives the row, and each row is 28 high plus a gap of 4. Chip 7 lies in
        // row 7 / 6 = 1, so at y 32.
        EXPECT_EQ(sheet.chips()[i]->y(), (i / columns) * 32);
    }
}

TEST(RegexPanelInsertion, ChipClicksInsertAtTheCaretOfTheirField)
{
    struct Case {
        const char* name;
        QString text;
        int selectionStart; // -1: the field is not being edited
        int selectionLength;
        QString chip;
        QString expected;
        // The caret is expected right behind the inserted text, also for groups: "( )" inserts
        // "()" and leaves the caret at 2, not between the brackets. For "Chapter 12", the selected
        // 2 characters at 8 give way to 3, so the caret ends at 11.
        int caret;
    };
    const QList<Case> cases = {
        {"caret in the middle", "ab", 1, 0, "\\d", "a\\db", 3},
        {"selection replaced", "Chapter 12", 8, 2, "\\d+", "Chapter \\d+", 11},
        {"not being edited: appended", "Chapter", -1, 0, "\\d", "Chapter\\d", 9},
        {"group", "", 0, 0, "( )", "()", 2},
        {"set", "x", 1, 0, "[ ]", "x[]", 3},
        {"repeat", "a", 1, 0, "{n}", "a{2}", 4},
        {"repeat range", "a", 1, 0, "{n,m}", "a{1,3}", 6},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh panel, so no caret or focus carries over. The last two values are
        // regex on and match case off.
        PanelFixture f({c.text, {}, true, false});
        ASSERT_TRUE(f.show());
        QLineEdit* field = f.panel->findField();
        if (c.selectionStart >= 0) {
            field->setFocus();
            // A length of 0 selects nothing and only moves the caret to the start position.
            field->setSelection(c.selectionStart, c.selectionLength);
        } else {
            // With the focus in the other field the find field counts as not being edited, so its
            // caret is ignored and the symbol goes at the end.
            f.panel->replaceField()->setFocus();
        }
        f.click(c.chip);
        // Checks the config and the field apart, as an insertion could reach one without the
        // other. The focus must be in the field afterwards, although the click landed on a chip.
        EXPECT_EQ(f.config.value.find, c.expected) << c.name;
        EXPECT_EQ(field->text(), c.expected) << c.name;
        EXPECT_EQ(field->cursorPosition(), c.caret) << c.name;
        EXPECT_TRUE(field->hasFocus()) << c.name;
    }
}

TEST(RegexPanelInsertion, ReplaceChipsMoveTheFocusAndAppendWithoutAField)
{
    PanelFixture f({"x", "r", true, false});
    ASSERT_TRUE(f.show());
    // Starts in the wrong field on purpose: the first replace chip has to move the focus over, and
    // the later ones then insert behind the one before.
    f.panel->findField()->setFocus();
    QStringList inserted;
    for (const RegexToken& token : RegexToken::replaceTokens()) {
        f.click(token.label, false);
        inserted << token.insert;
    }
    EXPECT_EQ(f.config.value.replace, QStringLiteral("r") + inserted.join(QString()));
    EXPECT_TRUE(f.panel->replaceField()->hasFocus());
    EXPECT_EQ(f.config.value.find, QStringLiteral("x"));

    // No field to insert into: the symbol goes at the end of the bound text.
    f.panel->fields().find = nullptr;
    // Index 17 has to be the "{n}" symbol, the one that inserts {2}, so reordering the find list
    // breaks this line.
    f.panel->insertCheatSheetToken(RegexToken::findTokens()[17]);
    EXPECT_EQ(f.config.value.find, QStringLiteral("x{2}"));
    // findField() still shows the new text, so clearing the entry in fields() only takes the field
    // away from the insertion, not from the binding.
    EXPECT_EQ(f.panel->findField()->text(), QStringLiteral("x{2}"));
}

TEST(RegexPanelInsertion, ChipsAreDimmedAndInertWhileRegexIsOff)
{
    PanelFixture f({"a", {}, false, false});
    ASSERT_TRUE(f.show());
    EXPECT_DOUBLE_EQ(f.panel->findSheet()->opacity(), 0.4);
    EXPECT_FALSE(f.panel->findSheet()->isEnabled());
    EXPECT_FALSE(f.panel->replaceSheet()->isEnabled());
    f.click(QStringLiteral("\\d"));
    EXPECT_EQ(f.config.value.find, QStringLiteral("a"));
    // Emitted by hand, the signal gets past the disabled sheet, so the panel itself has to ignore
    // the hover while regex is off.
    emit f.panel->findSheet()->chipHovered(RegexToken::findTokens()[0]);
    EXPECT_FALSE(f.panel->hoveredFindHelp().has_value());

    // The toggle is clicked rather than the config changed, which covers the write to the binding
    // as well as the sheets waking up.
    f.panel->useRegexToggle()->click();
    EXPECT_TRUE(f.config.value.useRegex);
    EXPECT_DOUBLE_EQ(f.panel->findSheet()->opacity(), 1.0);
    EXPECT_TRUE(f.panel->findSheet()->isEnabled());
    f.panel->matchCaseToggle()->click();
    EXPECT_TRUE(f.config.value.matchCase);
    EXPECT_EQ(f.config.value.find, QStringLiteral("a"));
}

TEST(RegexPanelHints, ErrorBeatsHoverBeatsSummaryBeatsDefault)
{
    using Kind = RegexFindReplaceView::FindHintKind;
    struct Case {
        std::optional<QString> error, hover, summary;
        Kind kind;
        QString text;
    };
    const QString error = QStringLiteral("Invalid pattern: missing )");
    const QString help = QStringLiteral("Any digit (0\u20139)");
    const QString summary = QStringLiteral("Matches in 3 of 10 chapters");
    // Each row drops the strongest source of the row before, so the next one in rank has to win.
    // "No matches" still ranks as a summary, not as an error.
    const QList<Case> cases = {
        {error, help, summary, Kind::error, error},
        {std::nullopt, help, summary, Kind::symbolHelp, help},
        {std::nullopt, std::nullopt, summary, Kind::matchSummary, summary},
        {std::nullopt, std::nullopt, QStringLiteral("No matches"), Kind::matchSummary, "No matches"},
        {std::nullopt, std::nullopt, std::nullopt, Kind::defaultHint, "Point at a symbol to see what it does."},
    };
    for (const Case& c : cases) {
        // The choice is a static function of its three inputs, so the ranking is tested without a
        // panel or a window.
        const auto hint = RegexFindReplaceView::chooseFindHint(c.error, c.hover, c.summary);
        EXPECT_EQ(hint.kind, c.kind);
        EXPECT_EQ(hint.text, c.text);
    }
    EXPECT_EQ(RegexFindReplaceView::replaceHintText(std::nullopt),
              QStringLiteral("Use $1, $2\u2026 to reuse groups captured by ( ) in Find."));
}

TEST(RegexPanelHints, HoverFollowsThePointerAndLeavesWithIt)
{
    // Relies on the default config having regex on, because hover help is ignored while it is off.
    PanelFixture f;
    ASSERT_TRUE(f.show());
    f.panel->setMatchSummary(QStringLiteral("Matches in 3 of 10 chapters"));
    EXPECT_EQ(f.panel->findHintLabel()->text(), QStringLiteral("Matches in 3 of 10 chapters"));
    emit f.panel->findSheet()->chipHovered(RegexToken::findTokens()[0]);
    EXPECT_EQ(f.panel->findHintLabel()->text(), QStringLiteral("Any digit (0\u20139)"));
    // The signal names the sheet that was left, and with the help gone the summary set earlier
    // comes back without being set again.
    emit f.panel->findSheet()->sheetLeft(RegexToken::Target::find);
    EXPECT_EQ(f.panel->findHintLabel()->text(), QStringLiteral("Matches in 3 of 10 chapters"));

    // An error stays in front of the help; once it clears, the help shows.
    f.panel->setErrorMessage(QStringLiteral("Invalid pattern: x"));
    // The help is remembered while the error hides it. That is why clearing the error below shows
    // this symbol's text and not the summary.
    emit f.panel->findSheet()->chipHovered(RegexToken::findTokens()[1]);
    EXPECT_EQ(f.panel->findHintLabel()->text(), QStringLiteral("Invalid pattern: x"));
    EXPECT_FALSE(f.panel->findHintIcon()->isHidden());
    // The replace row has its own hint: an error in the find pattern does not hold back its help.
    emit f.panel->replaceSheet()->chipHovered(RegexToken::replaceTokens()[3]);
    EXPECT_EQ(f.panel->replaceHintLabel()->text(), QStringLiteral("The whole match"));
    f.panel->setErrorMessage(std::nullopt);
    EXPECT_EQ(f.panel->findHintLabel()->text(), QStringLiteral("Any letter, digit or underscore"));
    EXPECT_TRUE(f.panel->findHintIcon()->isHidden());
    // The hint row keeps a minimum height, so a change of text or icon cannot squeeze it below 16.
    EXPECT_GE(f.panel->findHintLabel()->parentWidget()->minimumHeight(), 16);
}

TEST(RegexPanelInfo, InfoButtonOpensThePopoverAndTheFindFieldTakesTheFocus)
{
    PanelFixture f;
    ASSERT_TRUE(f.show());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.panel->findField()->hasFocus());
    // The font may ask for a fixed pitch, or only resolve to a fixed pitch family. QFontInfo
    // reports the font really used, so either one passes.
    EXPECT_EQ(f.panel->findField()->font().fixedPitch() || QFontInfo(f.panel->findField()->font()).fixedPitch(), true);
    QTest::mouseClick(f.panel->infoButton(), Qt::LeftButton);
    ASSERT_TRUE(f.panel->showInfo());
    EXPECT_EQ(f.panel->infoPopover()->titleLabel()->text(), QStringLiteral("Regular expressions"));
    EXPECT_EQ(f.panel->infoPopover()->width(), 284);
    EXPECT_FALSE(RenameModesTest::grabToPng(f.panel->infoPopover(), QStringLiteral("rename-regex-info")).isEmpty());
    // The key goes to the popover itself, and the panel's showInfo() state has to follow when it
    // closes.
    QTest::keyClick(f.panel->infoPopover(), Qt::Key_Escape);
    EXPECT_FALSE(f.panel->showInfo());
}

TEST(CaretField, MirrorsItsBindingBothWays)
{
    RenameModesTest::Bound<QString> text;
    text.value = QStringLiteral("abc");
    QLineEdit* made = nullptr;
    int makes = 0;
    // The callback hands out the line edit during construction, exactly once. An owner can keep
    // that pointer to reach the caret later.
    CaretTextField field(text.binding(), QStringLiteral("Pattern"), false, [&](QLineEdit* f) {
        made = f;
        ++makes;
    });
    EXPECT_EQ(made, &field);
    EXPECT_EQ(makes, 1);
    EXPECT_EQ(field.text(), QStringLiteral("abc"));
    field.setCursorPosition(1);
    // Selects the "b". A setText() with the same string would drop this selection, and the "Z"
    // typed below would no longer replace that letter.
    field.setSelection(1, 1);
    field.updateFromBinding();
    EXPECT_EQ(field.selectionStart(), 1); // equal text: selection untouched
    QTest::keyClicks(&field, QStringLiteral("Z"));
    EXPECT_EQ(text.value, QStringLiteral("aZc"));
    EXPECT_EQ(text.writes, 1);
    // Set from outside and not through the binding, so the write count stays at 1 unless the field
    // itself writes back.
    text.value = QStringLiteral("new");
    field.updateFromBinding(QStringLiteral("Other"));
    EXPECT_EQ(field.text(), QStringLiteral("new"));
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Other"));
    EXPECT_EQ(text.writes, 1); // the echo of the binding is not written back
}

} // namespace regex_panel_test

namespace regex_panel_test {

TEST(RegexPanelGrab, PanelWithAnErrorAndTheDimmedState)
{
    // The unclosed bracket only sets the scene: the error text is passed in by hand here, as it is
    // in the hint tests.
    PanelFixture f({"(", "$1", true, false});
    ASSERT_TRUE(f.show());
    f.panel->setErrorMessage(QStringLiteral("Invalid pattern: missing closing parenthesis"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(RenameModesTest::grabToPng(f.panel, QStringLiteral("rename-regex-panel-error")).isEmpty());
    f.panel->useRegexToggle()->click();
    // The error outranks the summary, so it has to be cleared before "No matches" can show in the
    // second image.
    f.panel->setErrorMessage(std::nullopt);
    f.panel->setMatchSummary(QStringLiteral("No matches"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(RenameModesTest::grabToPng(f.panel, QStringLiteral("rename-regex-panel-literal")).isEmpty());
}

} // namespace regex_panel_test
