/*
 * Checks how the editor's fields draw their outlines and placeholders. The first test asks the
 * style values for a stroke with nothing but a palette, so it needs no widget. The other two apply
 * styles to real fields in a shown form and read the result back through EditorFieldDecorations.
 * They apply a style to the same field more than once, because a later call has to update the
 * decoration already there and not add to it.
 */
#include "ui/components/EditorFieldStyles.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(EditorFieldStyles, OutlineStrokesFollowFocus)
{
    const QPalette palette;
    const QColor text = palette.color(QPalette::WindowText);

    InactiveOutlineStyle inactive{false, 6, 1, 0.28};
    const std::optional<OutlineStroke> grey = inactive.stroke(palette);
    // The lines below dereference the optional, so an empty one has to end the test here.
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->width, 1);
    EXPECT_EQ(grey->cornerRadius, 6);
    // rgb() leaves the alpha out, so the base colour can be compared exactly while the alpha gets
    // a bound of its own: for opaque text, below 0.28 * 1 + 0.01 = 0.29.
    EXPECT_EQ(grey->color.rgb(), text.rgb());
    EXPECT_LT(grey->color.alphaF(), 0.28 * text.alphaF() + 0.01);
    EXPECT_FALSE((InactiveOutlineStyle{true, 6, 1, 0.28}.stroke(palette)));

    // Of these values, 2 comes back as the width without focus and 6 as the width with it.
    OutlinedFieldStyle outlined{false, 10, 6, 2, 0.28};
    EXPECT_EQ(outlined.stroke(palette).width, 2);
    EXPECT_EQ(outlined.stroke(palette).color, grey->color);
    outlined.isFocused = true;
    EXPECT_EQ(outlined.stroke(palette).width, 6);
    EXPECT_EQ(outlined.stroke(palette).color, palette.color(QPalette::Highlight));
}

TEST(EditorFieldStyles, FieldsShowTheirOutlines)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* line = new QLineEdit;
    auto* editor = new QTextEdit;
    layout->addWidget(line);
    layout->addWidget(editor);
    form.show();

    EditorTextFieldStyle{false}.apply(line);
    ASSERT_TRUE(EditorFieldDecorations::shownOutline(line));
    EXPECT_EQ(EditorFieldDecorations::shownOutline(line)->cornerRadius, 6);
    EXPECT_FALSE(EditorFieldDecorations::outlineClipped(line));
    EditorTextFieldStyle{true}.apply(line);
    EXPECT_FALSE(EditorFieldDecorations::shownOutline(line)); // focused: no outline of its own

    // Read before a style is applied, so that the sums below start from the editor's untouched
    // margin.
    const qreal ownMargin = editor->document()->documentMargin();
    EditorTextEditorStyle{false}.apply(editor);
    ASSERT_TRUE(EditorFieldDecorations::shownOutline(editor));
    EXPECT_EQ(EditorFieldDecorations::shownOutline(editor)->width, 2);
    EXPECT_TRUE(EditorFieldDecorations::outlineClipped(editor));
    EditorTextEditorStyle{true}.apply(editor);
    EXPECT_EQ(EditorFieldDecorations::shownOutline(editor)->width, 6);
    EXPECT_EQ(EditorFieldDecorations::shownOutline(editor)->color, editor->palette().color(QPalette::Highlight));
    // 6 more above and below the text, nothing more beside it; applying again adds nothing.
    const QTextFrameFormat format = editor->document()->rootFrame()->frameFormat();
    // With Qt's usual document margin of 4 this is 4 + 6 = 10 after two calls of apply; a margin
    // added per call would give 16.
    EXPECT_EQ(format.topMargin(), ownMargin + 6);
    EXPECT_EQ(format.bottomMargin(), ownMargin + 6);
    EXPECT_EQ(format.leftMargin(), ownMargin);
    EXPECT_EQ(editor->frameShape(), QFrame::NoFrame);
}

TEST(EditorFieldStyles, PlaceholderShowsOverTheFieldAndPassesClicks)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* other = new QLineEdit;
    auto* line = new QLineEdit;
    layout->addWidget(other);
    layout->addWidget(line);
    form.resize(300, 100);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Focus starts on the other field, so that the click below is what has to move it.
    other->setFocus();

    PlaceholderStyle style{QStringLiteral("Title"), true, Qt::AlignLeft | Qt::AlignVCenter, QMargins(6, 0, 6, 0),
                           QFont()};
    style.apply(line);
    QLabel* placeholder = EditorFieldDecorations::placeholder(line);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), QStringLiteral("Title"));
    EXPECT_TRUE(placeholder->font().italic());
    EXPECT_EQ(placeholder->contentsMargins(), QMargins(6, 0, 6, 0));
    EXPECT_EQ(placeholder->geometry(), line->rect());

    QTest::mouseClick(line, Qt::LeftButton, {}, placeholder->geometry().center());
    EXPECT_TRUE(line->hasFocus()); // the click reached the field beneath

    // Clearing the text leaves the label visible; it is the show flag that hides it.
    style.text.clear();
    style.apply(line);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_TRUE(placeholder->testAttribute(Qt::WA_TransparentForMouseEvents));
    style.show = false;
    style.apply(line);
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_EQ(EditorFieldDecorations::placeholder(line), placeholder); // one decoration per field
}
