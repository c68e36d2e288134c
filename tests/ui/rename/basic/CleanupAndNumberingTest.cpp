/*
 * Tests the cleanup options and the numbering settings on their own, without the rename window. A
 * Bound value plays the host: the view reads and writes it through its binding, and the tests look
 * straight at the value. A change from the host's side is made by assigning the value and then
 * calling refresh. The start field tests also need an active window with real focus, because
 * leaving the field decides what text stays in it.
 */
#include "ui/rename/basic/CleanupOptionsView.h"
#include "ui/rename/basic/NumberingConfigView.h"
#include "ui/rename/basic/RenameModesTestSupport.h"

#include "platform/Localization.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace cleanup_numbering_test {

using Style = BatchRenameOptions::CapitalizationStyle;

TEST(CleanupOptionsSection, EachToggleWritesOnlyItsOwnField)
{
    // Pairs each toggle's object name with a pointer to its field, so one loop can build the
    // expected options. The order counts too, since the first loop compares it with the order of
    // the view's toggles.
    const QList<std::pair<QString, bool BatchRenameOptions::*>> rows = {
        {"batchrename.toggle.removeRepeatedBeginning", &BatchRenameOptions::removeRepeatedBeginning},
        {"batchrename.toggle.removeRepeatedEnd", &BatchRenameOptions::removeRepeatedEnd},
        {"batchrename.toggle.removeNumericPrefix", &BatchRenameOptions::removeNumericPrefix},
        {"batchrename.toggle.removeTrailingNumbers", &BatchRenameOptions::removeTrailingNumbers},
        {"batchrename.toggle.removeBracketContents", &BatchRenameOptions::removeBracketContents},
        {"batchrename.toggle.removeAllBrackets", &BatchRenameOptions::removeAllBrackets},
        {"batchrename.toggle.normalizeWhitespace", &BatchRenameOptions::normalizeWhitespace},
        {"batchrename.toggle.changeCase", &BatchRenameOptions::changeCaseEnabled},
    };
    RenameModesTest::Bound<BatchRenameOptions> options;
    // Neither of these two fields belongs to a toggle in the table. They are preset so that a
    // write which starts from fresh options instead of the current ones fails the comparison.
    options.value.findText = QStringLiteral("keep");
    options.value.removeCommonPrefixes = true;
    CleanupOptionsView view(options.binding());
    ASSERT_EQ(view.toggles().size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(view.toggles()[i]->objectName(), rows[i].first);
        EXPECT_FALSE(view.toggles()[i]->isChecked());
    }
    for (const auto& [identifier, field] : rows) {
        // Toggles are not switched back, so the options build up from row to row and each
        // comparison also shows that the earlier fields stayed on.
        const BatchRenameOptions before = options.value;
        QCheckBox* toggle = view.toggle(identifier);
        ASSERT_NE(toggle, nullptr) << identifier.toStdString();
        toggle->click();
        BatchRenameOptions expected = before;
        expected.*field = true;
        EXPECT_EQ(options.value, expected) << identifier.toStdString();
    }
    // Both bracket options can be on together.
    EXPECT_TRUE(options.value.removeBracketContents && options.value.removeAllBrackets);
    EXPECT_EQ(view.examples().size(), 6);
    EXPECT_EQ(view.examples()[2]->text(), QStringLiteral("01, 1., 001 \u2026"));
    EXPECT_EQ(view.title(), QStringLiteral("1. Chapter Name Cleanup"));
}

TEST(CleanupOptionsSection, CasePickerOffersFourStylesAndFollowsTheToggle)
{
    RenameModesTest::Bound<BatchRenameOptions> options;
    CleanupOptionsView view(options.binding());
    auto* picker = view.capitalizationPicker();
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_EQ(picker->faceText(), QStringLiteral("Title Case"));
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Capitalization style"));

    picker->rebuildMenu();
    QStringList titles;
    QStringList checked;
    for (QAction* action : picker->menu()->actions()) {
        titles << action->text();
        if (action->isChecked())
            checked << action->text();
    }
    EXPECT_EQ(titles, (QStringList{"Title Case", "Sentence case", "lowercase", "UPPERCASE"}));
    EXPECT_EQ(checked, QStringList{"Title Case"});

    // Switching the case change on only enables the picker; the stored style is still title case
    // until an entry is chosen.
    view.toggle("batchrename.toggle.changeCase")->click();
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(options.value.capitalization, Style::titleCase);
    picker->rebuildMenu();
    picker->menu()->actions()[3]->trigger();
    EXPECT_EQ(options.value.capitalization, Style::uppercase);
    EXPECT_EQ(picker->faceText(), QStringLiteral("UPPERCASE"));
    view.toggle("batchrename.toggle.changeCase")->click();
    EXPECT_FALSE(picker->isEnabled());
    // Switching it off disables the picker but keeps the chosen style.
    EXPECT_EQ(options.value.capitalization, Style::uppercase);

    // A style the section does not offer: named on the face, no check in the menu.
    options.value.capitalization = Style::unchanged;
    // The value was assigned directly, past the view, so the face has to be brought up to date by
    // hand.
    view.refresh();
    EXPECT_EQ(picker->faceText(), QStringLiteral("Unchanged"));
    picker->rebuildMenu();
    for (QAction* action : picker->menu()->actions())
        EXPECT_FALSE(action->isChecked());
}

// Types `text` one character at a time, also characters no key of the test keyboard has.
void typeInto(QWidget* widget, const QString& text)
{
    // The line edit takes the character from the event's text, so an unknown key code is enough.
    // An empty string sends nothing, and a character made of two QChars would arrive as two
    // separate key presses.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// A shown, active numbering view whose field has the focus.
struct NumberingFixture {
    // Declared before the window so that it is destroyed after it: the view is a child of the
    // window and is bound to this value.
    RenameModesTest::Bound<NumberingConfig> config;
    QWidget window;
    NumberingConfigView* view = nullptr;
    // Gives the focus somewhere to go, so that a test can leave the start field.
    QLineEdit* other = nullptr;

    explicit NumberingFixture(qint64 start = 1)
    {
        // Set before the view is built, so the field opens with this number.
        config.value.startNumber = start;
        view = new NumberingConfigView(config.binding(), &window);
        other = new QLineEdit(&window);
        other->move(0, 80);
        window.resize(300, 120);
    }
    // Returns false when the window can't be made active or the field doesn't take the focus, in
    // which case the typing tests would prove nothing. The text is left selected, so the first key
    // typed replaces it.
    bool focusField()
    {
        if (!RenameModesTest::showActive(&window))
            return false;
        view->startField()->setFocus();
        view->startField()->selectAll();
        return view->startField()->hasFocus();
    }
    QString text() const { return view->startField()->text(); }
};

TEST(NumberingStartField, KeepsOnlyNumbersAndAppliesEveryAcceptedValue)
{
    NumberingFixture f;
    ASSERT_TRUE(f.focusField());
    EXPECT_EQ(f.text(), QStringLiteral("1"));
    // The selected "1" is replaced, the "a" is dropped and the digits around it join up to 123.
    QTest::keyClicks(f.view->startField(), QStringLiteral("12a3"));
    EXPECT_EQ(f.text(), QStringLiteral("123"));
    EXPECT_EQ(f.config.value.startNumber, 123);
    // With signs, dots and spaces refused, a negative or fractional start can't be typed.
    QTest::keyClicks(f.view->startField(), QStringLiteral(" -+."));
    EXPECT_EQ(f.text(), QStringLiteral("123"));
}

TEST(NumberingStartField, AFifthDigitIsShownButNotAppliedAndReturnReverts)
{
    NumberingFixture f;
    ASSERT_TRUE(f.focusField());
    QList<qint64> seen;
    for (const QChar digit : QStringLiteral("12345")) {
        QTest::keyClicks(f.view->startField(), QString(digit));
        // Taken after each digit: the values follow up to 1234, and the fifth digit leaves that
        // one in place.
        seen << f.config.value.startNumber;
    }
    EXPECT_EQ(seen, (QList<qint64>{1, 12, 123, 1234, 1234}));
    EXPECT_EQ(f.text(), QStringLiteral("12345"));
    // Return gives up the focus, and the text that was not applied, 12345, falls back to the
    // stored 1234.
    QTest::keyClick(f.view->startField(), Qt::Key_Return);
    EXPECT_FALSE(f.view->startField()->hasFocus());
    EXPECT_EQ(f.text(), QStringLiteral("1234"));
    EXPECT_EQ(f.config.value.startNumber, 1234);
}

TEST(NumberingStartField, EdgeValues)
{
    struct Case {
        QString typed;
        qint64 applied;
        QString shownAfterLeaving;
    };
    // Leaving the field restores the stored number only where the typed text was not applied. So
    // "007" stays as typed, since it already counts as 7, while the empty text goes back to "5".
    const QList<Case> cases = {
        {"0", 0, "0"},
        {"9999", 9999, "9999"},
        {"007", 7, "007"},
        {"", 5, "5"},                                    // cleared: restored on leaving
        {QStringLiteral("\u0661\u0662"), 5, "5"},        // Arabic-Indic digits survive, never applied
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, starting at 5, a number none of the cases types, so a 5
        // afterwards means nothing was applied.
        NumberingFixture f(5);
        ASSERT_TRUE(f.focusField());
        // Deletes the selected "5", so that the empty case really leaves an empty field.
        QTest::keyClick(f.view->startField(), Qt::Key_Backspace);
        typeInto(f.view->startField(), c.typed);
        EXPECT_EQ(f.text(), c.typed) << c.typed.toStdString();
        f.other->setFocus();
        EXPECT_EQ(f.config.value.startNumber, c.applied) << c.typed.toStdString();
        EXPECT_EQ(f.text(), c.shownAfterLeaving) << c.typed.toStdString();
    }
}

TEST(NumberingStartField, HostChangesShowOnlyWhileTheFieldIsNotFocused)
{
    NumberingFixture f;
    ASSERT_TRUE(f.focusField());
    QTest::keyClicks(f.view->startField(), QStringLiteral("3"));
    f.config.value.startNumber = 42;
    // The stored number is now 42, but a refresh must not overwrite what the user is typing.
    f.view->refresh();
    EXPECT_EQ(f.text(), QStringLiteral("3"));
    f.other->setFocus();
    f.config.value.startNumber = 8;
    f.view->refresh();
    EXPECT_EQ(f.text(), QStringLiteral("8"));
}

TEST(NumberingSettings, PaddingPickerWritesOnlyThePadding)
{
    NumberingFixture f;
    // Set after the view was built and without a refresh, so the style survives only if the picker
    // changes the current value rather than a copy taken earlier.
    f.config.value.style = NumberingConfig::Style::letter;
    auto* picker = f.view->paddingPicker();
    EXPECT_EQ(picker->objectName(), QStringLiteral("format.numbering.paddingPicker"));
    picker->rebuildMenu();
    QStringList titles;
    for (QAction* action : picker->menu()->actions())
        titles << action->text();
    EXPECT_EQ(titles, (QStringList{"1", "01", "001"}));
    picker->menu()->actions()[2]->trigger();
    EXPECT_EQ(f.config.value.padding, NumberingConfig::Padding::three);
    EXPECT_EQ(f.config.value.style, NumberingConfig::Style::letter);
    EXPECT_EQ(f.config.value.startNumber, 1);
    EXPECT_EQ(f.view->startField()->accessibleName(), QStringLiteral("Start numbering from:"));
}

// A screen reader names the digit-count dropdown by the label beside it,
// in the interface language, after a live switch too, and hears the count
// chosen after it.
TEST(NumberingSettings, ThePaddingPickerIsReadByItsLabel)
{
    NumberingFixture f;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        Localization::shared().setLanguage(QString::fromLatin1(language));
        // Asked for again in each language, after the switch, so that name and value are those of
        // the new language.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(f.view->paddingPicker());
        ASSERT_TRUE(face);
        const QString label = Localization::text("format.numbering.padding.label", "Digits in chapter number:");
        // "Digits in chapter number, 1": the label's colon gives way to the comma.
        EXPECT_EQ(face->text(QAccessible::Name), label.chopped(1) + QStringLiteral(", ") + f.view->paddingPicker()->faceText());
        EXPECT_EQ(face->text(QAccessible::Value), f.view->paddingPicker()->faceText());
        EXPECT_EQ(face->role(), QAccessible::ButtonMenu);
    }
    // The language is shared by the whole process; later tests compare English labels.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

TEST(NumberingSettings, FilterAndParseRules)
{
    // The filter goes by number characters, not just 0 to 9: the letter and the space go, the
    // one-half sign and the Arabic-Indic three stay.
    EXPECT_EQ(NumberingConfigView::numericCharacters(QStringLiteral("a1\u00BD2\u0663 ")), QStringLiteral("1\u00BD2\u0663"));
    EXPECT_EQ(NumberingConfigView::parseStart("0042"), 42);
    // Passes the filter but is no whole number, so it can be shown and yet gives no value to
    // apply.
    EXPECT_FALSE(NumberingConfigView::parseStart(QStringLiteral("1\u00BD")).has_value());
    // Twenty nines exceed the largest qint64, which has nineteen digits; the result is no value
    // rather than a wrapped one.
    EXPECT_FALSE(NumberingConfigView::parseStart("99999999999999999999").has_value());
    EXPECT_FALSE(NumberingConfigView::parseStart("").has_value());
}

} // namespace cleanup_numbering_test

namespace cleanup_numbering_test {

TEST(CleanupOptionsSection, Grab)
{
    RenameModesTest::Bound<BatchRenameOptions> options;
    // Two options are on so that the picture shows checked boxes and an enabled case picker.
    options.value.removeNumericPrefix = true;
    options.value.changeCaseEnabled = true;
    CleanupOptionsView view(options.binding());
    // Widens the view to at least 420 pixels and leaves the height at the size hint, since the 0
    // never wins.
    view.resize(view.sizeHint().expandedTo(QSize(420, 0)));
    view.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(RenameModesTest::grabToPng(&view, QStringLiteral("rename-cleanup-section")).isEmpty());
}

} // namespace cleanup_numbering_test
