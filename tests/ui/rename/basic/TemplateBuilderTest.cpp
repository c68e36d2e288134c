/*
 * Exercises a text editor in which variables stand as pills between ordinary letters, and checks
 * that its document and a bound token list stay in step. A pill takes up one character, U+FFFC, so
 * the indices in these tests count it like a letter. The simpler tests call the free functions on
 * a bare view, while the others build a fixture that shows the whole wrapper, act on it with
 * mouse, drag, clipboard or cursor, and then compare the document with the bound list. An edit
 * flows from the document through the coordinator into the binding; the other direction runs only
 * when updateFromBinding() is called. The write counter of the binding shows whether an action
 * wrote once or not at all.
 */
#include "ui/rename/basic/FormatTokenAttachment.h"
#include "ui/rename/basic/TemplateBuilderTextView.h"
#include "ui/rename/basic/TemplateBuilderWrapper.h"
#include "ui/rename/basic/RenameModesTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>

namespace template_builder_test {

FormatToken textToken(const QString& text)
{
    return FormatToken::makeText(text);
}

FormatToken varToken(const FormatVariable& variable)
{
    return FormatToken::makeVariable(variable);
}

const FormatVariable chapterNumberVar = FormatVariable::chapterNumber();
const FormatVariable chapterCountVar = FormatVariable::chapterCount();
const FormatVariable chapterNameVar = FormatVariable::chapterName();
const FormatVariable bookTitleVar = FormatVariable::bookTitle();

// Gives a readable form for failure messages. The quotes around text make leading and trailing
// spaces visible, which is what most spacing checks are about. Only caseName() of a variable goes
// into the string, so tests in which numbering settings matter compare the lists themselves.
QString describe(const QList<FormatToken>& tokens)
{
    QStringList parts;
    for (const FormatToken& token : tokens)
        parts << (token.kind == FormatToken::Kind::text ? QStringLiteral("\"%1\"").arg(token.text)
                                                         : QStringLiteral("<%1>").arg(token.variable.caseName()));
    return parts.join(QLatin1Char(' '));
}

// A shown template builder over a token list.
struct BuilderFixture {
    // Declared before `wrapper` because members are destroyed in reverse order: the binding
    // captures the address of this object, so the wrapper has to go first. For the same reason a
    // fixture must stay where it was built and not be moved.
    RenameModesTest::Bound<QList<FormatToken>> tokens;
    // Null until the wrapper calls back, which takes a turn of the event loop; tests that need it
    // run processEvents() first.
    TemplateBuilderWrapper::Coordinator* published = nullptr;
    bool exposed = false;
    std::unique_ptr<TemplateBuilderWrapper> wrapper;

    explicit BuilderFixture(QList<FormatToken> initial = {})
    {
        // Set directly and not through the binding, so `writes` is still 0 when the test begins
        // and exact counts can be expected. It has to happen before the wrapper is built over the
        // binding.
        tokens.value = std::move(initial);
        wrapper = std::make_unique<TemplateBuilderWrapper>(
            tokens.binding(), [this](TemplateBuilderWrapper::Coordinator* c) { published = c; });
        // The points that the tests click and drop on come from cursor rectangles, so the view
        // gets a fixed size and is waited for on screen before a test asks for one.
        wrapper->resize(420, 28);
        wrapper->show();
        exposed = QTest::qWaitForWindowExposed(wrapper.get());
    }
    TemplateBuilderTextView* view() const { return wrapper->textView(); }
    // Reads the document and not the bound list, so comparing it with `tokens.value` proves that
    // both sides agree.
    QList<FormatToken> text() const { return readTokens(view()->document()); }
    // A point inside the character at `index` (a pill or a letter), in viewport coordinates.
    QPoint pointInside(int index) const
    {
        // Takes the caret rectangles on both sides of the character and returns the middle: edges
        // at x 40 and 100 give 70. Index + 1 must be a valid position on the same line, so the end
        // of the text cannot be passed here.
        QTextCursor at(view()->document());
        at.setPosition(index);
        const QRect left = view()->cursorRect(at);
        at.setPosition(index + 1);
        const QRect right = view()->cursorRect(at);
        return QPoint((left.x() + right.x()) / 2, left.center().y());
    }
    // Returns the caret position itself, so a drop there falls on the boundary before the
    // character. Unlike pointInside() it also takes the end of the text, such as 7 for "Chapter".
    QPoint pointAtIndex(int index) const
    {
        QTextCursor at(view()->document());
        at.setPosition(index);
        const QRect caret = view()->cursorRect(at);
        return QPoint(caret.x(), caret.center().y());
    }
    // Plays a whole drag from entering to dropping and returns whether the drop was accepted. The
    // payload stays with the caller. Events go to the viewport, since that is the widget of a
    // scroll area which receives drags, and pointInside() and pointAtIndex() use its coordinates.
    bool drop(QMimeData* data, const QPoint& at)
    {
        // A drop is delivered only after the drag entered and moved over the view.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view()->viewport(), &move);
        QDropEvent event(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        // sendEvent() delivers at once, so the accepted flag can be read on the next line; a
        // posted event would have to live on the heap and would arrive later.
        QApplication::sendEvent(view()->viewport(), &event);
        return event.isAccepted();
    }
};

// The rule behind the table: a space is added in front unless the pill starts the text or already
// follows a space, and one is added behind unless a space already follows. The end of the text
// counts as needing one, so a pill in empty text gets a trailing space but no leading one.
TEST(TemplateBuilderSpacing, PillInsertionAddsOnlyTheSpacesItNeeds)
{
    struct Case {
        const char* name;
        QList<FormatToken> before;
        int index;
        QList<FormatToken> after;
    };
    // In "a  b" index 2 lies between the two spaces, so neither side needs one and the run is
    // simply split into "a " and " b". For "x " the index 99 is clamped to 2, where a space
    // already stands in front and only the trailing one is added.
    const QList<Case> cases = {
        {"empty text", {}, 0, {varToken(chapterNumberVar), textToken(" ")}},
        {"right after a word", {textToken("Chapter")}, 7,
         {textToken("Chapter "), varToken(chapterNumberVar), textToken(" ")}},
        {"between two spaces", {textToken("a  b")}, 2, {textToken("a "), varToken(chapterNumberVar), textToken(" b")}},
        {"directly after a pill", {varToken(chapterNameVar)}, 1,
         {varToken(chapterNameVar), textToken(" "), varToken(chapterNumberVar), textToken(" ")}},
        {"directly before a pill", {varToken(chapterNameVar)}, 0,
         {varToken(chapterNumberVar), textToken(" "), varToken(chapterNameVar)}},
        {"beyond the end is clamped", {textToken("x ")}, 99, {textToken("x "), varToken(chapterNumberVar), textToken(" ")}},
    };
    for (const Case& c : cases) {
        TemplateBuilderTextView view;
        applyTokens(&view, c.before);
        insertTokenWithSpacing(view.document(), c.index, chapterNumberVar);
        EXPECT_EQ(describe(readTokens(view.document())), describe(c.after)) << c.name;
    }
}

// The text holds `a` at 0, a no-break space at 1 and `b` at 2. Asking before index 2 and after
// index 1 both look at the no-break space, and both still want a plain one. At index 0 there is
// nothing in front to separate from.
TEST(TemplateBuilderSpacing, OnlyThePlainSpaceCountsAsASpace)
{
    TemplateBuilderTextView view;
    applyTokens(&view, {textToken(QStringLiteral("a\u00A0b"))});
    EXPECT_TRUE(needsSpaceBeforeToken(2, view.document()));
    EXPECT_TRUE(needsSpaceAfterToken(1, view.document()));
    EXPECT_FALSE(needsSpaceBeforeToken(0, view.document()));
    EXPECT_FALSE(needsSpaceBeforeToken(4, view.document())); // beyond the end
    // With both flags set, the inserted string is three characters long: space, pill character,
    // space.
    EXPECT_EQ(makeTokenAttachmentString(bookTitleVar, true, true).plainText(), QStringLiteral(" \uFFFC "));
}

// Applying a list must not add or merge anything, so the cases include an empty list, pills that
// touch, and text that begins or ends with a space. The last case puts two chapter numbers with
// different numbering side by side, which shows that each pill keeps its own settings.
TEST(TemplateBuilderTokens, ReadingBackGivesTheAppliedTokens)
{
    const QList<QList<FormatToken>> templates = {
        {},
        {varToken(chapterNameVar)},
        {varToken(chapterNumberVar), varToken(chapterNumberVar), varToken(chapterNameVar)},
        {textToken("Chapter "), varToken(chapterNumberVar), textToken(" of "), varToken(chapterCountVar),
         textToken(": ")},
        {varToken(bookTitleVar), textToken(" \u2014 "), varToken(chapterNameVar)},
        {varToken(FormatVariable::chapterNumber({NumberingConfig::Style::letter, NumberingConfig::Padding::three, 7})),
         varToken(chapterNumberVar)},
    };
    for (const auto& tokens : templates) {
        TemplateBuilderTextView view;
        applyTokens(&view, tokens);
        // List equality also covers numbering settings, which describe() leaves out; the second
        // check is there for its readable difference.
        EXPECT_EQ(readTokens(view.document()), tokens) << describe(tokens).toStdString();
        EXPECT_EQ(describe(readTokens(view.document())), describe(tokens));
    }
}

// Different formats split "Ch" and "apter " into separate fragments of the document, yet reading
// joins them into one text token. The pill character is the same for each variable, so it is the
// character format that tells which one it stands for.
TEST(TemplateBuilderTokens, AdjacentTextRunsMergeAndPillsCarryTheirVariable)
{
    TemplateBuilderTextView view;
    QTextCursor cursor(view.document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Ch"), bold);
    cursor.insertText(QStringLiteral("apter "), QTextCharFormat());
    cursor.insertText(QString(FormatTokenAttachment::character), FormatTokenAttachment(chapterCountVar).charFormat());
    const QList<FormatToken> tokens = readTokens(view.document());
    // Stops the test here on a wrong size, because the next lines index into the list.
    ASSERT_EQ(tokens.size(), 2);
    EXPECT_EQ(tokens[0], textToken("Chapter "));
    EXPECT_EQ(tokens[1], varToken(chapterCountVar));
}

// The width is measured with the label font of the pill itself, so the check holds whatever font
// the machine has. The small tolerance only absorbs rounding of fractional widths.
TEST(TemplateBuilderPills, PillIsSixteenWiderThanItsLabelAndTwentyHigh)
{
    const QSizeF size = PillAttachmentCell::cellSize(chapterNameVar);
    EXPECT_DOUBLE_EQ(size.height(), 20);
    EXPECT_NEAR(size.width(), QFontMetricsF(PillAttachmentCell::labelFont()).horizontalAdvance("Chapter Name") + 16, 0.01);
    // Letter and decimal numbering look alike: same label, same colour.
    const FormatVariable letter = FormatVariable::chapterNumber({NumberingConfig::Style::letter, {}, 1});
    EXPECT_EQ(PillAttachmentCell::label(letter), PillAttachmentCell::label(chapterNumberVar));
    EXPECT_EQ(PillAttachmentCell::cellSize(letter), PillAttachmentCell::cellSize(chapterNumberVar));
    EXPECT_NE(PillAttachmentCell::fillColor(FormatVariable::Kind::chapterName, false),
              PillAttachmentCell::fillColor(FormatVariable::Kind::bookTitle, false));
}

// The characters are "Part " at 0 to 4, the first pill at 5, " of " at 6 to 9 and the second pill
// at 10. Moving the last pill away also takes the space at 9, which leaves " of" at the end. At
// index 0 it needs no space in front but one behind, so the next text run becomes " Part ".
TEST(TemplateBuilderDrag, PillDraggedToTheStartTakesItsSpaceAlong)
{
    // "Part", space, A, space, "of", space, B; B dragged to the very start.
    BuilderFixture f({textToken("Part "), varToken(chapterNumberVar), textToken(" of "), varToken(chapterCountVar)});
    // Only a press: it is enough to select the pill and record it as the source of a move, which
    // the later drop then consumes.
    QTest::mousePress(f.view()->viewport(), Qt::LeftButton, {}, f.pointInside(10));
    ASSERT_TRUE(f.view()->draggedRange().has_value());
    EXPECT_EQ(*f.view()->draggedRange(), (CharacterRange{10, 1}));
    EXPECT_EQ(f.view()->textCursor().selectedText(), QString(FormatTokenAttachment::character));

    EXPECT_TRUE(f.drop(TemplateBuilderTextView::mimeDataFor(chapterCountVar), f.pointAtIndex(0)));
    EXPECT_EQ(describe(f.text()), describe({varToken(chapterCountVar), textToken(" Part "), varToken(chapterNumberVar),
                                             textToken(" of")}));
    EXPECT_FALSE(f.view()->draggedRange().has_value());
    EXPECT_EQ(f.tokens.value, f.text());
    // Ends the press from the start of the test, so the simulated button is not left down.
    QTest::mouseRelease(f.view()->viewport(), Qt::LeftButton, {}, f.pointAtIndex(0));
}

// The pill sits at index 2 and the drop lands at 3, directly behind it, within the stretch that a
// move takes out. The drop is still accepted, and the text ends up as it began, with no space lost
// or doubled.
TEST(TemplateBuilderDrag, DropInsideItsOwnRemovalRangePutsThePillBack)
{
    BuilderFixture f({textToken("x "), varToken(chapterNameVar), textToken(" y")});
    const QList<FormatToken> before = f.text();
    QTest::mousePress(f.view()->viewport(), Qt::LeftButton, {}, f.pointInside(2));
    // Comparing an optional with a value is false when it is empty, so this also covers the case
    // of no recorded drag.
    ASSERT_EQ(f.view()->draggedRange(), (CharacterRange{2, 1}));
    EXPECT_TRUE(f.drop(TemplateBuilderTextView::mimeDataFor(chapterNameVar), f.pointAtIndex(3)));
    EXPECT_EQ(describe(f.text()), describe(before));
}

// No press comes first, so there is no dragged range and nothing is removed. Index 7 follows the
// "r" of "Chapter", so a space goes in on both sides of the pill.
TEST(TemplateBuilderDrag, DropFromOutsideInsertsACopyAtTheDropPoint)
{
    BuilderFixture f({textToken("Chapter")});
    EXPECT_TRUE(f.drop(TemplateBuilderTextView::mimeDataFor(chapterNumberVar), f.pointAtIndex(7)));
    EXPECT_EQ(describe(f.text()), describe({textToken("Chapter "), varToken(chapterNumberVar), textToken(" ")}));
    EXPECT_EQ(f.tokens.value, f.text());
    // The pill and its two spaces reach the binding as a single write, not one for each piece.
    EXPECT_EQ(f.tokens.writes, 1);
}

// Three payloads fail at different stages: the cut-off JSON has the right type but cannot be read,
// while plain text and a file address are turned away when the drag enters. None of them may
// change the text or write to the binding.
TEST(TemplateBuilderDrag, OtherPayloadsAreRefused)
{
    BuilderFixture f({textToken("Chapter")});
    auto malformed = new QMimeData;
    malformed->setData(QString::fromLatin1(FormatVariable::pasteboardType), "{\"chapterNumber\": ");
    auto plain = new QMimeData;
    plain->setText(QStringLiteral("hello"));
    auto file = new QMimeData;
    file->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.m4b"))});
    for (QMimeData* data : {malformed, plain, file}) {
        QDragEnterEvent enter(f.pointAtIndex(3), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view()->viewport(), &enter);
        if (data != malformed) { // the type is offered, so the drag is let in; its drop then fails
            EXPECT_FALSE(enter.isAccepted());
        }
        EXPECT_FALSE(f.drop(data, f.pointAtIndex(3)));
        // Drag events only point to the payload, so it can be deleted once they have been
        // delivered.
        delete data;
    }
    EXPECT_EQ(f.text(), QList<FormatToken>{textToken("Chapter")});
    EXPECT_EQ(f.tokens.writes, 0);
}

// The press treats the pill at 2 as a possible drag: it is selected from 2 to 3 and remembered as
// clicked. A release without a drag drops the selection, puts the caret at 3 and clears both the
// clicked index and the dragged range, so that a later drop is not taken for a move.
TEST(TemplateBuilderClick, ClickOnAPillLeavesTheCaretAfterIt)
{
    BuilderFixture f({textToken("a "), varToken(chapterNameVar), textToken(" b")});
    QTest::mousePress(f.view()->viewport(), Qt::LeftButton, {}, f.pointInside(2));
    EXPECT_EQ(f.view()->clickedPillIndex(), 2);
    EXPECT_EQ(f.view()->textCursor().selectionStart(), 2);
    EXPECT_EQ(f.view()->textCursor().selectionEnd(), 3);
    QTest::mouseRelease(f.view()->viewport(), Qt::LeftButton, {}, f.pointInside(2));
    EXPECT_FALSE(f.view()->textCursor().hasSelection());
    EXPECT_EQ(f.view()->textCursor().position(), 3);
    EXPECT_FALSE(f.view()->clickedPillIndex().has_value());
    EXPECT_FALSE(f.view()->draggedRange().has_value());
}

// Pasting a pill follows the same spacing rule as inserting one: behind an existing pill it gets a
// space in front, and at the end of the text one behind.
TEST(TemplateBuilderClipboard, CopyAndPasteOfAPillGivesTwoPills)
{
    BuilderFixture f({varToken(chapterNameVar)});
    QTextCursor select = f.view()->textCursor();
    select.setPosition(0);
    // A pill is a single character, so moving from 0 to 1 with the anchor kept selects exactly
    // that pill.
    select.setPosition(1, QTextCursor::KeepAnchor);
    f.view()->setTextCursor(select);
    f.view()->copy();
    EXPECT_FALSE(f.view()->draggedRange().has_value()); // Copy records no move source
    QTextCursor end = f.view()->textCursor();
    // Without KeepAnchor the selection collapses, so the paste goes behind the copied pill and not
    // over it.
    end.setPosition(1);
    f.view()->setTextCursor(end);
    f.view()->paste();
    EXPECT_EQ(describe(f.text()), describe({varToken(chapterNameVar), textToken(" "), varToken(chapterNameVar),
                                             textToken(" ")}));
    EXPECT_EQ(f.tokens.value, f.text());
}

// A selection that contains a pill is copied as that variable alone, even if it spans text and
// further pills. Only a selection with no pill in it goes to the clipboard as text.
TEST(TemplateBuilderClipboard, CopyCarriesOnlyTheFirstPillAndNoText)
{
    BuilderFixture f({textToken("Chapter "), varToken(chapterNumberVar), textToken(" of "), varToken(chapterCountVar)});
    f.view()->selectAll();
    f.view()->copy();
    // The pointer belongs to the clipboard and may become invalid when its contents change, so it
    // is not used after the second copy below.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QString::fromLatin1(FormatVariable::pasteboardType)});
    EXPECT_EQ(TemplateBuilderTextView::variableFrom(data), chapterNumberVar);
    EXPECT_FALSE(data->hasText());

    // Plain text copies as text.
    QTextCursor word = f.view()->textCursor();
    word.setPosition(0);
    // Positions 0 to 7 cover "Chapter" and leave out the space at 7 and the pill at 8.
    word.setPosition(7, QTextCursor::KeepAnchor);
    f.view()->setTextCursor(word);
    f.view()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Chapter"));
}

// The line break turns into a space, so "X\nY" pasted between "a" and "b" gives "aX Yb" on one
// line. Unreadable variable data and a file address are then pasted in turn, and neither leaves
// anything in the text.
TEST(TemplateBuilderClipboard, PasteOfTextIsOrdinaryAndABrokenVariableIsNotAPill)
{
    BuilderFixture f({textToken("ab")});
    QTextCursor mid = f.view()->textCursor();
    mid.setPosition(1);
    f.view()->setTextCursor(mid);
    auto* text = new QMimeData;
    text->setText(QStringLiteral("X\nY"));
    // The clipboard takes ownership of the data, so unlike the drag payloads it must not be
    // deleted here.
    QApplication::clipboard()->setMimeData(text);
    f.view()->paste();
    EXPECT_EQ(f.text(), QList<FormatToken>{textToken("aX Yb")});

    auto* broken = new QMimeData;
    broken->setData(QString::fromLatin1(FormatVariable::pasteboardType), "not json");
    QApplication::clipboard()->setMimeData(broken);
    f.view()->paste();
    auto* file = new QMimeData;
    file->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.m4b"))});
    QApplication::clipboard()->setMimeData(file);
    f.view()->paste();
    EXPECT_EQ(f.text(), QList<FormatToken>{textToken("aX Yb")});
}

// Return and the keypad's Enter have separate key codes, so both are tried. A zero write count
// shows that the keys do not even cause a write of the same list.
TEST(TemplateBuilderKeys, ReturnAndEnterChangeNothing)
{
    BuilderFixture f({textToken("Chapter "), varToken(chapterNumberVar)});
    const QList<FormatToken> before = f.text();
    QTest::keyClick(f.view(), Qt::Key_Return);
    QTest::keyClick(f.view(), Qt::Key_Enter);
    EXPECT_EQ(f.text(), before);
    EXPECT_EQ(f.tokens.writes, 0);
}

// The line edit gives the focus somewhere to return to. The first request for the builder is
// undone within a turn of the event loop and marks the view as having appeared; from then on a
// request is kept at once.
TEST(TemplateBuilderFocus, TheFirstFocusRequestIsRefused)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    RenameModesTest::Bound<QList<FormatToken>> tokens;
    auto* wrapper = new TemplateBuilderWrapper(tokens.binding(), {}, &window);
    wrapper->move(0, 40);
    window.resize(420, 80);
    // hasFocus() is true only in the active window, so the checks below would mean nothing without
    // this.
    ASSERT_TRUE(RenameModesTest::showActive(&window));
    other->setFocus();
    EXPECT_FALSE(wrapper->textView()->hasFocus()); // nothing lands in the builder at opening
    EXPECT_EQ(wrapper->textView()->focusPolicy(), Qt::ClickFocus);
    wrapper->textView()->setFocus(Qt::MouseFocusReason);
    // Lets the focus go back before it is checked; the second request further down needs no such
    // turn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(wrapper->textView()->hasFocus());
    EXPECT_TRUE(other->hasFocus()) << "the focus goes back where it was";
    EXPECT_TRUE(wrapper->textView()->hasAppeared());
    wrapper->textView()->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(wrapper->textView()->hasFocus());
}

// Follows one edit through the loop: the document changes, the binding is written, and the owner
// then calls updateFromBinding() with the value that just came from the view. The coordinator's
// flag is up during that echo and falls on the next turn of the event loop, so the caret is not
// lost to a rebuild.
TEST(TemplateBuilderSync, AnEditWritesTheBindingOnceAndTheFollowingUpdateKeepsTheCaret)
{
    BuilderFixture f({varToken(chapterNameVar)});
    QTextCursor end = f.view()->textCursor();
    end.setPosition(1);
    f.view()->setTextCursor(end);
    // textCursor() returns a copy, but it edits the same document, and the caret of the view moves
    // along with text inserted at its place: from 1 to 3.
    f.view()->textCursor().insertText(QStringLiteral(" x"));
    EXPECT_EQ(f.tokens.writes, 1);
    EXPECT_EQ(f.tokens.value, (QList<FormatToken>{varToken(chapterNameVar), textToken(" x")}));
    EXPECT_TRUE(f.wrapper->coordinator()->isUpdatingFromTextView());
    f.wrapper->updateFromBinding();
    EXPECT_EQ(f.view()->textCursor().position(), 3);
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.wrapper->coordinator()->isUpdatingFromTextView());

    // An equal list changes nothing; a different one rebuilds the text with no added spaces.
    f.wrapper->updateFromBinding();
    EXPECT_EQ(f.view()->textCursor().position(), 3);
    // Assigning the value bypasses the binding's setter and tells the wrapper nothing, so
    // updateFromBinding() has to be called by hand.
    f.tokens.value = {varToken(chapterNumberVar), varToken(chapterCountVar)};
    f.wrapper->updateFromBinding();
    EXPECT_EQ(f.view()->toPlainText(), QStringLiteral("\uFFFC\uFFFC"));
    EXPECT_EQ(f.text(), f.tokens.value);

    // A numbering change inside a variable counts as a different list.
    f.tokens.value = {varToken(FormatVariable::chapterNumber({{}, NumberingConfig::Padding::two, 1})),
                      varToken(chapterCountVar)};
    f.wrapper->updateFromBinding();
    EXPECT_EQ(f.text(), f.tokens.value);

    // Deleting everything gives an empty list.
    f.view()->selectAll();
    f.view()->textCursor().removeSelectedText();
    // An empty document yields no tokens at all, not a single token with empty text.
    EXPECT_TRUE(f.tokens.value.isEmpty());
}

// Covers how an outside caller gets at the coordinator, and then what it does for that caller. The
// callback runs one turn after construction, so code must not count on the pointer straight away.
TEST(TemplateBuilderSync, InsertTokenPutsThePillAtTheCaretWithSpaces)
{
    {
        RenameModesTest::Bound<QList<FormatToken>> tokens;
        TemplateBuilderWrapper::Coordinator* handed = nullptr;
        TemplateBuilderWrapper wrapper(tokens.binding(), [&](TemplateBuilderWrapper::Coordinator* c) { handed = c; });
        EXPECT_EQ(handed, nullptr); // handed over one turn later
        QCoreApplication::processEvents();
        EXPECT_EQ(handed, wrapper.coordinator());
    }
    BuilderFixture f({textToken("xy")});
    QCoreApplication::processEvents();
    // Must hold before going on, since `published` is dereferenced below.
    ASSERT_EQ(f.published, f.wrapper->coordinator());
    QTextCursor mid = f.view()->textCursor();
    mid.setPosition(1);
    f.view()->setTextCursor(mid);
    f.published->insertToken(varToken(chapterNumberVar));
    EXPECT_EQ(describe(f.tokens.value), describe({textToken("x "), varToken(chapterNumberVar), textToken(" y")}));
    // The text is now x, space, pill, space, y; the caret at 4 is behind the trailing space, ready
    // for typing before the "y".
    EXPECT_EQ(f.view()->textCursor().position(), 4);
    // Text tokens are not inserted into a live view.
    f.published->insertToken(textToken("zz"));
    EXPECT_EQ(f.text().size(), 3);
}

// With a null view there is no caret and no document, so the token goes straight to the end of the
// bound list. No space is put between "a" and the pill, unlike an insertion into a view.
TEST(TemplateBuilderSync, WithoutATextViewTheTokenIsAppended)
{
    RenameModesTest::Bound<QList<FormatToken>> tokens;
    tokens.value = {textToken("a")};
    TemplateBuilderWrapper::Coordinator coordinator(tokens.binding(), nullptr);
    coordinator.insertToken(varToken(bookTitleVar));
    EXPECT_EQ(tokens.value, (QList<FormatToken>{textToken("a"), varToken(bookTitleVar)}));
}

} // namespace template_builder_test
