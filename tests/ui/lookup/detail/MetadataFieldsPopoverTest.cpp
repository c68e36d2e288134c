// The fields popover: rows per offered field, their before and after lines,
// Select All / Deselect All and Reset, each a change of the enabled fields.

#include "LookupDetailTestSupport.h"

#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/MetadataFieldsPopover.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using F = LookupMetadataField;

namespace {

QSet<F> allFields()
{
    const QList<F>& all = LookupMetadataFields::allCases();
    return {all.begin(), all.end()};
}

// A popover opened below a visible owner window, together with the choice object it edits. Tests
// click in the popover and then read the result back from choice.
struct PopoverFixture {
    QWidget owner;
    LookupFieldChoiceValues choice;
    MetadataFieldsPopover* popover = nullptr;

    explicit PopoverFixture(QList<LookupFieldDiff> diffs, QSet<F> enabled = allFields())
    {
        // The diffs and the enabled set go in before the popover is built, so its rows and button
        // labels can be checked straight after construction.
        choice.setFieldDiffs(diffs);
        choice.setEnabledFields(enabled);
        owner.resize(300, 200);
        owner.show();
        popover = new MetadataFieldsPopover(&choice, &owner);
        popover->showAt(&owner, LookupPopover::Edge::below);
    }
    // Read this before an action and compare the growth afterwards; the setup above may already
    // have added to the count.
    int assignmentsSoFar() const { return choice.assignmentCount(); }
};

} // namespace

TEST(MetadataFieldsPopoverTest, NothingOfferedShowsTheMessage)
{
    // Title is enabled but no diff offers it, so the list is empty although the enabled set is
    // not.
    PopoverFixture f({}, {F::title});
    auto* none = f.popover->findChild<QLabel*>("lookup.fields.none");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isVisible());
    EXPECT_EQ(none->text(), "This release has no additional metadata.");
    EXPECT_EQ(f.popover->toggleAllButton()->text(), "Select All");
    EXPECT_FALSE(f.popover->toggleAllButton()->isEnabled());
    EXPECT_TRUE(f.popover->resetButton()->isEnabled());
    const int before = f.assignmentsSoFar();
    QTest::mouseClick(f.popover->resetButton(), Qt::LeftButton);
    EXPECT_EQ(f.choice.enabledFields(), allFields());
    // Reset replaces the whole set in one assignment, while Select All makes one for each listed
    // field.
    EXPECT_EQ(f.assignmentsSoFar(), before + 1);
    EXPECT_GE(f.popover->width(), MetadataFieldsPopover::minWidth);
    EXPECT_LE(f.popover->width(), MetadataFieldsPopover::maxWidth);
}

TEST(MetadataFieldsPopoverTest, SelectAllTouchesOnlyListedFields)
{
    // Author is enabled without having a diff, so it gets no row. It shows whether the toggle
    // button leaves unlisted fields alone.
    PopoverFixture f({{F::title, "Old", "New title"}, {F::year, "", "2019"}}, {F::author});
    ASSERT_EQ(f.popover->rows().size(), 2);
    EXPECT_EQ(f.popover->rows()[0]->objectName(), "lookup.fields.row.title");
    // Both listed fields start off; the enabled but unlisted author does not count towards the
    // label.
    EXPECT_EQ(f.popover->toggleAllButton()->text(), "Select All");

    int before = f.assignmentsSoFar();
    QTest::mouseClick(f.popover->toggleAllButton(), Qt::LeftButton);
    EXPECT_EQ(f.choice.enabledFields(), (QSet<F>{F::author, F::title, F::year}));
    EXPECT_EQ(f.assignmentsSoFar(), before + 2); // one change per listed field
    EXPECT_EQ(f.popover->toggleAllButton()->text(), "Deselect All");
    EXPECT_TRUE(f.popover->checkBox(F::title)->isChecked());

    // Deselect All leaves the unlisted narrator off and author on.
    before = f.assignmentsSoFar();
    QTest::mouseClick(f.popover->toggleAllButton(), Qt::LeftButton);
    EXPECT_EQ(f.choice.enabledFields(), QSet<F>{F::author});
    EXPECT_EQ(f.assignmentsSoFar(), before + 2);
    EXPECT_FALSE(f.popover->checkBox(F::year)->isChecked());

    QTest::mouseClick(f.popover->resetButton(), Qt::LeftButton);
    // Unlike the toggle button, Reset also turns on the fields that have no row.
    EXPECT_EQ(f.choice.enabledFields(), allFields());
    EXPECT_EQ(f.popover->toggleAllButton()->text(), "Deselect All");
}

TEST(MetadataFieldsPopoverTest, RowsFlipOnAnyClickAndShowTheDifference)
{
    const QString long201 = QString(201, QLatin1Char('a'));
    const QString long200 = QString(200, QLatin1Char('b'));
    // Each diff covers one display rule: title differs only in surrounding white space, author has
    // a line break inside, narrator is one character over the 200 limit with nothing before it,
    // and genre is exactly at the limit.
    PopoverFixture f({{F::title, "Same", " Same\n"},
                      {F::author, "Old Author", "New\nAuthor"},
                      {F::narrator, "", long201},
                      {F::genre, "", long200}});
    QWidget* title = f.popover->rows()[0];
    // " Same\n" counts as equal to "Same", so the row carries the unchanged label instead of the
    // before and after lines.
    EXPECT_TRUE(title->findChild<QLabel*>("lookup.fields.unchanged"));
    EXPECT_FALSE(title->findChild<QWidget*>("lookup.fields.before"));
    EXPECT_FALSE(title->findChild<QWidget*>("lookup.fields.after"));

    QWidget* author = f.popover->rows()[1];
    auto* before = author->findChild<QWidget*>("lookup.fields.before");
    auto* after = author->findChild<QWidget*>("lookup.fields.after");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->accessibleName(), "Before: Old Author");
    // The line break in "New\nAuthor" is shown as a space.
    EXPECT_EQ(after->accessibleName(), "After: New Author");

    QWidget* narrator = f.popover->rows()[2];
    // An empty old value gets no before line at all, not an empty one.
    EXPECT_FALSE(narrator->findChild<QWidget*>("lookup.fields.before"));
    // Of 201 characters the first 200 stay and an ellipsis (U+2026) takes the place of the rest.
    EXPECT_EQ(narrator->findChild<QWidget*>("lookup.fields.after")->accessibleName(),
              "After: " + QString(200, QLatin1Char('a')) + QChar(0x2026));
    // Exactly 200 characters are shown whole, without an ellipsis.
    EXPECT_EQ(f.popover->rows()[3]->findChild<QWidget*>("lookup.fields.after")->accessibleName(), "After: " + long200);

    EXPECT_FALSE(LookupDetailTest::grab(f.popover, "fields-popover").isEmpty());
    // A click on the row's value text flips its field like its checkbox.
    const QPoint onValue = after->mapTo(author, QPoint(30, 5));
    // The click is sent to the row widget, so the point inside the after line had to be mapped to
    // the row's coordinates first.
    QTest::mouseClick(author, Qt::LeftButton, {}, onValue);
    EXPECT_FALSE(f.choice.enabledFields().contains(F::author));
    EXPECT_FALSE(f.popover->checkBox(F::author)->isChecked());
    // This second flip goes through the check box itself and turns author on again.
    QTest::mouseClick(f.popover->checkBox(F::author), Qt::LeftButton);
    EXPECT_TRUE(f.choice.enabledFields().contains(F::author));
    EXPECT_EQ(f.popover->checkBox(F::author)->accessibleName(), "Author");

    EXPECT_EQ(MetadataFieldsText::shownValue("a\nb"), "a b");

    // Keyboard: Tab walks the check boxes, then the two buttons; Space flips; Escape closes.
    QCheckBox* first = f.popover->checkBox(F::title);
    first->setFocus();
    QList<QWidget*> walk{first};
    // Five Tabs from the title box reach the three other boxes and the two buttons. Each key goes
    // to the widget that holds the focus at that moment, so the walk follows the real tab order.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walk << QApplication::focusWidget();
    }
    EXPECT_EQ(walk, (QList<QWidget*>{first, f.popover->checkBox(F::author), f.popover->checkBox(F::narrator),
                                    f.popover->checkBox(F::genre), f.popover->toggleAllButton(),
                                    f.popover->resetButton()}));
    // The walk left the focus on the Reset button, so genre takes it before Space is pressed.
    f.popover->checkBox(F::genre)->setFocus();
    QTest::keyClick(f.popover->checkBox(F::genre), Qt::Key_Space);
    EXPECT_FALSE(f.choice.enabledFields().contains(F::genre));
    // The guarded pointer lets the check below accept both a popover that hides on Escape and one
    // that is deleted.
    QPointer<MetadataFieldsPopover> alive(f.popover);
    QTest::keyClick(f.popover, Qt::Key_Escape);
    EXPECT_TRUE(!alive || !alive->isVisible());
    if (alive)
        f.popover = nullptr;
}

TEST(MetadataFieldsPopoverTest, LongListsScrollUnderAFixedHeaderAndFooter)
{
    QList<LookupFieldDiff> diffs;
    // Old and new text differ and stay under the 200 character limit, so every row has two long
    // lines and the list grows tall.
    for (F field : LookupMetadataFields::allCases())
        diffs << LookupFieldDiff{field, QString(150, QLatin1Char('o')), QString(150, QLatin1Char('n'))};
    PopoverFixture f(diffs);
    // One row for each field in allCases(); adding a field there means changing this number.
    EXPECT_EQ(f.popover->rows().size(), 8);
    EXPECT_LE(f.popover->list()->height(), MetadataFieldsPopover::maxListHeight);
    // The content is taller than the cap while the list itself stays within it, so the rows have
    // to scroll.
    EXPECT_GT(f.popover->list()->widget()->sizeHint().height(), MetadataFieldsPopover::maxListHeight);
}
