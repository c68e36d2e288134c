/*
 * Drives the batch rename window through mouse, key and drag events and checks both the preview
 * rows and the map handed over on apply. Each test builds one BasicWindow, which opens the window
 * over its chapters and closes it again at the end. The helpers look up the current view at each
 * call, so they work only while that window is open. After an input a test calls settle before it
 * reads state, rows or commits, because part of the work runs from the event queue.
 */
#include "book/BookmarksStore.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/BatchRenameView.h"
#include "ui/rename/BatchRenameWindow.h"
#include "ui/rename/PreviewRowView.h"
#include "ui/rename/RenameTestSupport.h"
#include "ui/rename/basic/CleanupOptionsView.h"
#include "ui/rename/basic/FormatSectionView.h"
#include "ui/rename/basic/FormatTokenAttachment.h"
#include "ui/rename/basic/NumberingConfigView.h"
#include "ui/rename/basic/RenameModesTestSupport.h"
#include "ui/rename/basic/TemplateBuilderWrapper.h"
#include "ui/rename/basic/VariablesPaletteView.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace basic_mode_window_test {

// Gives work that one pass queues for later the chance to run in the next. Deferred deletes are
// not relied on here: the BasicWindow destructor flushes them explicitly.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// The batch rename window over twelve numbered chapters.
struct BasicWindow {
    // Kept so that a test can find a chapter's new title in a commit by its id.
    QList<Bookmark> chapters;
    // One entry per call of the commit callback, so the size also tells how often apply fired.
    QList<QHash<QUuid, QString>> commits;

    BasicWindow()
    {
        // Pads only the first number: i = 3 gives "03 Part 3" and i = 12 gives "12 Part 12".
        for (int i = 1; i <= 12; ++i) {
            Bookmark b;
            b.title = QStringLiteral("%1 Part %2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
            chapters << b;
        }
        BookMetadata metadata;
        metadata.title = QStringLiteral("The Book");
        // The callback writes into this fixture, so the window must be closed before commits goes
        // away; the destructor does that while the members still exist.
        BatchRenameWindow::show(chapters, metadata, [this](const QHash<QUuid, QString>& map) { commits << map; });
        settle();
    }
    ~BasicWindow()
    {
        BatchRenameWindow::close();
        settle();
        // The window and the pieces a language switch replaced go together.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    BatchRenameView* view() const { return BatchRenameWindow::currentView(); }
    QList<RenameTest::ShownRow> rows() const { return RenameTest::shownRows(view()->previewList()); }
    // Without a name the first child of type T matches. The result is null when nothing matches,
    // so check it before use.
    template <typename T>
    T* find(const QString& name = {}) const
    {
        return view()->findChild<T*>(name);
    }
};

TEST(BasicModeWindow, OpensWithTheChapterNamePillAndCleansUpLive)
{
    BasicWindow w;
    auto* builder = w.find<TemplateBuilderWrapper>();
    ASSERT_NE(builder, nullptr);
    const QList<FormatToken> tokens = readTokens(builder->textView()->document());
    ASSERT_EQ(tokens, QList<FormatToken>{FormatToken::makeVariable(FormatVariable::chapterName())});
    // A pill takes up one character position in the document, here position 0.
    const auto pill = FormatTokenAttachment::at(builder->textView()->document(), 0);
    ASSERT_TRUE(pill.has_value());
    EXPECT_EQ(PillAttachmentCell::fillColor(pill->variable.kind, false), QColor(88, 86, 214)); // indigo
    EXPECT_FALSE(builder->textView()->hasFocus());
    // The chapter name alone reproduces every title, so no row changes and there is nothing to
    // apply.
    EXPECT_FALSE(w.view()->applyButton()->isEnabled());

    QCheckBox* numbers = w.find<QCheckBox>(QStringLiteral("batchrename.toggle.removeNumericPrefix"));
    ASSERT_NE(numbers, nullptr);
    // Clicks near the left edge, on the box itself; the centre could miss if the widget is
    // stretched wider than its label.
    QTest::mouseClick(numbers, Qt::LeftButton, {}, QPoint(6, numbers->height() / 2));
    settle();
    EXPECT_TRUE(w.view()->state().options().removeNumericPrefix);
    EXPECT_TRUE(w.view()->applyButton()->isEnabled());
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 12);
    ASSERT_TRUE(rows[0].changed);
    EXPECT_EQ(rows[0].transformed, QStringLiteral("Part 1"));
    // The removed digits are tinted in the removal colour.
    EXPECT_TRUE(rows[0].originalTinted.contains(0));
    EXPECT_TRUE(rows[0].originalTinted.contains(1));
    // In "01 Part 1" index 4 is the "a" of "Part", which stays.
    EXPECT_FALSE(rows[0].originalTinted.contains(4));
    RenameModesTest::grabToPng(w.view()->window(), QStringLiteral("rename-basic-window"));
}

TEST(BasicModeWindow, APillBuiltTemplateRendersAndCommits)
{
    BasicWindow w;
    auto* section = w.find<FormatSectionView>();
    ASSERT_NE(section, nullptr);
    settle(); // the builder hands its coordinator over
    ASSERT_NE(section->templateCoordinator(), nullptr);
    auto* view = section->templateBuilder()->textView();
    // "Chapter #" clicked in the palette with the caret at the start, then text typed before it.
    QTextCursor start = view->textCursor();
    start.setPosition(0);
    view->setTextCursor(start);
    DraggableVariableButton* number = section->variablesPalette()->row()->buttons()[2];
    // The key press activates the button without a mouse click, and the pill lands at the caret
    // set above.
    QTest::keyClick(number, Qt::Key_Space);
    settle();
    // The insertion adds a space between the new pill and the one that followed the caret.
    EXPECT_EQ(w.view()->state().formatTemplate().tokens,
              (QList<FormatToken>{FormatToken::makeVariable(FormatVariable::chapterNumber()),
                                  FormatToken::makeText(" "),
                                  FormatToken::makeVariable(FormatVariable::chapterName())}));
    // Copy the number pill and paste it at the end: a second number.
    QTextCursor pill = view->textCursor();
    pill.setPosition(0);
    // One position wide, so the selection holds just the number pill.
    pill.setPosition(1, QTextCursor::KeepAnchor);
    view->setTextCursor(pill);
    view->copy();
    QTextCursor end = view->textCursor();
    end.setPosition(view->textLength());
    view->setTextCursor(end);
    view->paste();
    settle();
    ASSERT_EQ(w.rows().size(), 12);
    ASSERT_TRUE(w.rows()[2].changed);
    // Row 2 is "03 Part 3": number 3, a space, the full old title, a space, then the pasted number
    // 3.
    EXPECT_EQ(w.rows()[2].transformed, QStringLiteral("3 03 Part 3 3"));

    // Two-digit padding reaches both numbers at once.
    auto* picker = section->numbering()->paddingPicker();
    picker->rebuildMenu();
    // Index 1 is the two-digit entry "01".
    picker->menu()->actions()[1]->trigger();
    settle();
    // Only the two number pills turn from 3 to 03; the "03" in the middle belongs to the old
    // title.
    EXPECT_EQ(w.rows()[2].transformed, QStringLiteral("03 03 Part 3 03"));
    QTest::mouseClick(w.view()->applyButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(w.commits.size(), 1);
    EXPECT_EQ(w.commits[0].value(w.chapters[2].id), QStringLiteral("03 03 Part 3 03"));
    // Apply returns the template to its start, and the builder shows it.
    EXPECT_EQ(readTokens(view->document()),
              QList<FormatToken>{FormatToken::makeVariable(FormatVariable::chapterName())});
}

TEST(BasicModeWindow, APillDroppedIntoTheBuilderRendersIntoThePreview)
{
    BasicWindow w;
    auto* view = w.find<TemplateBuilderWrapper>()->textView();
    QTextCursor end(view->document());
    // Position 1 lies just behind the single chapter name pill.
    end.setPosition(1);
    const QRect caret = view->cursorRect(end);
    const QPoint at(caret.x() + 40, caret.center().y()); // past the end of the text
    QMimeData data;
    data.setData(QString::fromLatin1(FormatVariable::pasteboardType), FormatVariable::bookTitle().pasteboardData());
    // The events go to the viewport, where a scrolling text widget receives its drags, in the
    // order of a real drag: enter, move, drop. They hold only a pointer to the data, which
    // therefore has to outlive all three.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    settle();
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(w.rows()[4].changed);
    // Row 4 is "05 Part 5"; the drop puts a space before the book title.
    EXPECT_EQ(w.rows()[4].transformed, QStringLiteral("05 Part 5 The Book"));
    EXPECT_TRUE(w.view()->applyButton()->isEnabled());
}

} // namespace basic_mode_window_test
