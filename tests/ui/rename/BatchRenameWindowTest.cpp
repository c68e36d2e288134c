/*
 * Opens the batch rename window and its parts, works them as a person would, and checks the
 * titles, buttons, preview rows, keyboard order and commits that result. Most tests put an
 * OpenWindow on the stack, change its state or click a control, turn the event loop with
 * settleRename(), and then read the shown rows and the recorded commits. The window is reached
 * through static functions and the language through a shared Localization object, so a test has to
 * close the one and return the other to English for those that follow. Results computed on another
 * thread are awaited with QTest::qWaitFor, bounded by workBoundMs.
 */
#include "ui/rename/BatchRenameWindow.h"
#include "KeyboardWalk.h"
#include "ProcessBounds.h"
#include "RenameTestSupport.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterListCommands.h"
#include "book/ChaptersService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/LanguageFit.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/BatchRenameView.h"
#include "ui/rename/PreviewList.h"
#include "ui/rename/PreviewRowView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace RenameWindowTest {

// An unset variable and one set to nothing both read as an empty string, so either way the
// pictures go to a folder under the system's temporary path.
QString renameOutputFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-batch-rename");
    // Creates missing parent folders too, and succeeds when the folder is already there, so it can
    // run again for every picture.
    QDir().mkpath(folder);
    return folder;
}

// Saves a picture of the widget for a person to look at; nothing is compared with an earlier
// picture. A name used twice overwrites the first picture.
void grabRename(QWidget* w, const QString& name)
{
    const QString path = QDir(renameOutputFolder()).filePath(name + QStringLiteral(".png"));
    // A failed save is reported with its path, but the test runs on, since the checks after it
    // don't depend on the picture.
    EXPECT_TRUE(w->grab().save(path, "PNG")) << path.toStdString();
}

// Handling one event often posts another, so a single pass can leave layout or focus half done.
// Three passes are a fixed bound and wait for nothing: a result still being computed on another
// thread needs QTest::qWaitFor instead.
void settleRename()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Counts from 1, so numbered(2) gives "Chapter 1" and "Chapter 2", and numbered(0) gives an empty
// list.
QStringList numbered(int count)
{
    QStringList titles;
    for (int i = 1; i <= count; ++i)
        titles << QStringLiteral("Chapter %1").arg(i);
    return titles;
}

// The window opened over `titles`, with every commit recorded.
struct OpenWindow {
    // One entry per commit, in order, each mapping a chapter's id to its new title. An empty list
    // is how the tests prove that nothing was applied.
    QList<QHash<QUuid, QString>> commits;
    // The same chapters the window was given, kept so that a test can look up a commit by id. It
    // has to be filled before show() is called, hence the initialiser list.
    QList<Bookmark> chapters;

    explicit OpenWindow(const QStringList& titles)
        : chapters(RenameTest::chapters(titles))
    {
        BookMetadata metadata;
        metadata.title = QStringLiteral("The Book");
        // The callback holds the address of this object, so an OpenWindow must stay where it was
        // made while its window is open, and the window must go before `commits` does.
        BatchRenameWindow::show(chapters, metadata, [this](const QHash<QUuid, QString>& map) { commits << map; });
        settleRename();
    }
    ~OpenWindow()
    {
        // This also runs after tests that have already closed the window themselves, so it may
        // find none open.
        BatchRenameWindow::close();
        settleRename();
        // The window and the pieces a language switch replaced go together:
        // processEvents() alone lets the window (and its state) go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Asked anew at each call, never stored: after a second show() these accessors give the new
    // window and its view, not the ones first opened.
    QMainWindow* window() const { return BatchRenameWindow::currentWindow(); }
    BatchRenameView* view() const { return BatchRenameWindow::currentView(); }
    // Needs an open window, as it goes through view() without a null check. Tests that close the
    // window read only `commits` and the static functions afterwards.
    BatchRenameState& state() const { return view()->state(); }
    QList<RenameTest::ShownRow> rows() const { return RenameTest::shownRows(view()->previewList()); }
};

// "name=text" of every holder of a letter a person uses in `window`: the
// tabs, the footer's buttons, the sections' options and the labels that
// name fields, in the order they stand.
QStringList letterHolders(QWidget* window)
{
    // Widgets just made show a turn later: only those hidden on purpose are passed over.
    const auto hidden = [window](const QWidget* w) {
        // Looks at the widget and each parent below the window, since a child of a section hidden
        // on purpose can't be used either. The window itself is not looked at.
        for (; w && w != window; w = w->parentWidget())
            if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                return true;
        return false;
    };
    QStringList holders;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // findChildren() also goes down into separate windows owned by this one; their letters
        // work in those windows and can't clash with the ones here.
        if (w->window() != window || hidden(w))
            continue;
        const QString name = w->objectName();
        // A label only counts when it has a buddy: its letter then moves the focus to that field.
        // Other labels have no use for a letter.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            holders << name + QLatin1Char('=') + label->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w);
                 b && (qobject_cast<QCheckBox*>(b) || name.startsWith(QLatin1String("batchrename.tab."))
                       || name.startsWith(QLatin1String("batchrename.button."))) && !b->text().isEmpty())
            holders << name + QLatin1Char('=') + b->text();
    }
    return holders;
}

// Holders without a letter (or with one no plain key of the language's
// layout types) and keys held twice: on a Russian keyboard D and в are one.
QStringList letterFaults(const QStringList& holders)
{
    QStringList faults;
    // Maps each key to the first holder that claimed it. The entry is not overwritten, so with
    // three holders of one key the second and the third are both reported against the first.
    QHash<QChar, QString> taken;
    for (const QString& holder : holders) {
        // Everything after the first equals sign is the text, so "batchrename.tab.basic=&Basic"
        // gives "&Basic", and a text with an equals sign of its own stays whole.
        const QChar key = Mnemonics::keyOf(Mnemonics::markedLetter(holder.section(QLatin1Char('='), 1)));
        if (key.isNull())
            faults << QStringLiteral("no letter: ") + holder;
        else if (taken.contains(key))
            faults << QStringLiteral("the key %1: %2 and %3").arg(key, taken.value(key), holder);
        else
            taken.insert(key, holder);
    }
    return faults;
}

} // namespace RenameWindowTest

using namespace RenameWindowTest;

// Checks the window before anything is changed: it opens in the Basic mode, both applying buttons
// are disabled, and no row differs from its original.
TEST(BatchRenameWindow, OpensTitledWithNothingToApply)
{
    OpenWindow w(numbered(12));
    ASSERT_TRUE(w.window());
    EXPECT_EQ(w.window()->objectName(), QStringLiteral("BatchRenameWindow"));
    EXPECT_EQ(w.window()->windowTitle(), QString::fromUtf8("Batch Rename — 12 items"));
    EXPECT_EQ(BatchRenameWindow::itemCount(), 12);
    EXPECT_EQ(w.window()->minimumSize(), QSize(835, 530));
    EXPECT_EQ(w.window()->maximumSize(), QSize(1075, 805));
    EXPECT_FALSE(w.window()->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w.view()->applyButton()->isEnabled());
    EXPECT_FALSE(w.view()->applyAndCloseButton()->isEnabled());
    EXPECT_EQ(w.view()->applyAndCloseButton()->accessibleDescription(), QStringLiteral("Make changes to enable"));
    // Every row unchanged: no arrows, no new titles.
    const auto rows = w.rows();
    // Stops the test on a wrong count, because rows.first() below needs at least one row.
    ASSERT_EQ(rows.size(), 12);
    for (const RenameTest::ShownRow& row : rows) {
        EXPECT_FALSE(row.changed);
        EXPECT_TRUE(row.transformed.isEmpty());
    }
    EXPECT_EQ(rows.first().accessibleName, QStringLiteral("Chapter 1 unchanged"));
    const auto* title = w.view()->findChild<QLabel*>(QStringLiteral("batchrename.preview.title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("3. Before & After"));
    EXPECT_TRUE(w.view()->findChild<QWidget*>(QStringLiteral("batchrename.basicHost")));
    grabRename(w.window(), QStringLiteral("batch-rename-opened"));

    // Return does nothing while Apply & Close is disabled.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.window(), Qt::Key_Return);
    settleRename();
    EXPECT_TRUE(BatchRenameWindow::currentWindow());
    EXPECT_TRUE(w.commits.isEmpty());
}

// Opened, the window shows at least eight preview rows under the mode's
// sections, where the screen is tall enough for them.
TEST(BatchRenameWindow, OpensWithRoomForEightPreviewRows)
{
    OpenWindow w(numbered(20));
    ASSERT_TRUE(w.window());
    ASSERT_FALSE(w.rows().isEmpty());
    PreviewListView* list = w.view()->previewList();
    const int rowStep = list->visualRect(list->model()->index(0, 0)).height();
    ASSERT_EQ(rowStep, list->rowStep());
    // The last row needs no gap under it, so one gap is added before dividing. With a step of 30
    // and a gap of 4, say, a viewport of 236 holds (236 + 4) / 30 = 8 rows, where 236 / 30 would
    // give 7.
    const int shown = (list->viewport()->height() + PreviewRowDelegate::rowGap) / rowStep;
    // Unless the screen (or the window's largest size) is too low for them.
    const QRect screen = w.window()->screen()->availableGeometry();
    // A window that has reached its largest height, or comes within 40 px of the screen's, has no
    // room left to grow and is excused. On a screen with 700 px available the limit is min(805,
    // 660) = 660: a window 600 high must show eight rows, one 660 high need not.
    if (w.window()->height() < std::min(805, screen.height() - 40)) {
        EXPECT_GE(shown, 8) << w.window()->height() << " px high";
    }
    EXPECT_GE(w.window()->height(), 530);
    EXPECT_LE(w.window()->height(), 805);
}

// The window's minimum on a low screen is what the screen's controls need
// over the preview's row, read as the preview gives way: read a turn of the
// loop late it was the height before (546 points where 519 were needed, in
// Korean at 2x), and the window was held taller than the screen.
TEST(BatchRenameWindow, TheHeightTheScreenNeedsIsReadAsThePreviewGivesWay)
{
    OpenWindow w(numbered(20));
    ASSERT_TRUE(w.window());
    BatchRenameView* view = w.view();
    // The last round repeats the first, so that taking the preview's own minimum back is checked
    // as well as letting it go.
    for (bool giveWay : {false, true, false}) {
        SCOPED_TRACE(giveWay ? "one row" : "no minimum of its own");
        view->letPreviewGiveWay(giveWay);
        // Read straight after the call, with no turn of the event loop between, because that is
        // the moment at which the value has to be right.
        const int read = view->layout()->minimumSize().height();
        // Delivers the layout requests still waiting and drops the cached sizes, so that the
        // second reading is worked out afresh. If the two are equal, the first was not a stale
        // value.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view->layout()->invalidate();
        EXPECT_EQ(read, view->layout()->minimumSize().height());
    }
}

TEST(BatchRenameWindow, ASecondShowReplacesTheWindowWithoutCommitting)
{
    OpenWindow w(numbered(3));
    // A QPointer turns null when its object is destroyed, which lets the test tell a deleted
    // window from one that is merely hidden.
    QPointer<QMainWindow> first = w.window();
    // Gives the first window a change that could be applied; without one, an empty list of commits
    // would prove nothing about the replacement.
    w.state().setFormatTemplate({{FormatToken::makeText("X "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    ASSERT_TRUE(w.view()->applyButton()->isEnabled());
    int secondCommits = 0;
    BatchRenameWindow::show(RenameTest::chapters({"a", "b"}), BookMetadata{},
                            [&](const QHash<QUuid, QString>&) { ++secondCommits; });
    settleRename();
    EXPECT_TRUE(first.isNull()) << "the old window is gone";
    EXPECT_TRUE(w.commits.isEmpty());
    EXPECT_EQ(BatchRenameWindow::itemCount(), 2);
    // The accessor now gives the second window, though `w` was made for the first.
    EXPECT_EQ(w.window()->windowTitle(), QString::fromUtf8("Batch Rename — 2 items"));
    EXPECT_EQ(w.state().formatTemplate(), BatchRenameState::startingTemplate()) << "a fresh screen";
}

// A closed window and the sections a mode switch took out each wait for
// their deferred delete, and either may come first. A language switch in
// that time touches nothing that is gone: the sections taken out go with the
// window at the latest. Closed by Cancel, by the close button or by a new
// show(); the switch coming while the window waits, or after it went.
TEST(BatchRenameWindow, ALanguageSwitchAsAClosedWindowGoesTouchesNothingGone)
{
    // Runs each way of closing against a language switch, with sections of both modes waiting for
    // deletion. What matters is the order of events: sections are taken out, the window closes,
    // the window may be deleted, and then the language changes.
    Mnemonics::DialogWatcher::install();
    LanguageFit::EnglishAtEnd english;
    // Cancels through the view on show at that moment, so it must run while the window to be
    // closed is still the current one.
    const std::function<void(QMainWindow*)> cancel = [](QMainWindow*) { BatchRenameWindow::currentView()->cancel(); };
    const std::function<void(QMainWindow*)> closeButton = [](QMainWindow* window) { window->close(); };
    const std::function<void(QMainWindow*)> newWindow = [](QMainWindow*) {
        BatchRenameWindow::show(RenameTest::chapters({"x"}), BookMetadata{}, {});
    };
    const struct {
        const char* name;
        std::function<void(QMainWindow*)> close;
        // Decides whether the event loop turns, and so deletes the closed window, before the
        // language is switched or only after it.
        bool windowGoneFirst;
    } cases[] = {
        {"Cancel, switch while the window waits", cancel, false},
        {"Cancel, switch once the window went", cancel, true},
        {"close button, switch while the window waits", closeButton, false},
        {"close button, switch once the window went", closeButton, true},
        {"a new window, switch once the old went", newWindow, true},
    };
    // Searches the widgets of the whole application rather than the window's children, so that a
    // section which no longer has a parent is found too. It matches names such as
    // batchrename.basicHost and batchrename.regexHost.
    const auto leftOver = [] {
        QStringList names;
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName().endsWith(QLatin1String("Host")) && w->objectName().startsWith(QLatin1String("batchrename.")))
                names << w->objectName();
        return names;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier tests or the previous case left waiting, so that leftOver() counts
        // only the sections of this case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OpenWindow w(numbered(3));
        w.state().setFormatTemplate({{FormatToken::makeText("A "), FormatToken::makeVariable(FormatVariable::chapterName())}});
        // Both modes' sections and the AI button taken out once, waiting
        // (made here, outside any event, their delete waits for the next
        // loop that asks for it).
        w.state().setModeTabIndex(1);
        // Going to Regex and back again takes out each mode's sections once and leaves the window
        // in Basic, as it was opened.
        w.state().setModeTabIndex(0);
        QPointer<QMainWindow> closed = w.window();
        c.close(closed);
        // Closing must not delete the window at once: the cases differ only in what happens
        // between the close and the deletion, so without that gap they would test nothing.
        ASSERT_TRUE(closed) << "waiting for its deferred delete";
        if (c.windowGoneFirst) {
            QApplication::processEvents();
            ASSERT_TRUE(closed.isNull());
            // After a new show() the current window has a basicHost of its own, which leftOver()
            // would list, so the check only applies when no window is open.
            if (!BatchRenameWindow::currentWindow()) {
                EXPECT_EQ(leftOver().join(QLatin1Char(' ')).toStdString(), "")
                    << "the sections taken out go with their window";
            }
        }
        // The step under test: everything that listens for the language is told now, while the
        // closed window or its sections may be waiting or already gone.
        Localization::shared().setLanguage(QStringLiteral("de"));
        QApplication::processEvents();
        QApplication::processEvents();
        // Deletes whatever is still waiting, so that in every case the closed window must be gone
        // by the next line.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(closed.isNull());
        Localization::shared().setLanguage(QStringLiteral("en"));
        settleRename();
        EXPECT_TRUE(w.commits.isEmpty());
    }
}

// Makes a change first, so that the empty list of commits shows the change was dropped, not that
// there was none to apply.
TEST(BatchRenameWindow, EscapeClosesWithoutCommitting)
{
    OpenWindow w(numbered(2));
    w.state().setFormatTemplate({{FormatToken::makeText("X "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    // Sent to whichever control has the focus, as a real key press would be, so the window has to
    // act on Escape even when one of its controls receives it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settleRename();
    EXPECT_FALSE(BatchRenameWindow::currentWindow());
    EXPECT_EQ(BatchRenameWindow::itemCount(), 0);
    EXPECT_TRUE(w.commits.isEmpty());
}

// Follows the titles through two applies. The "1. " is plain text, not a number, so "Two" becomes
// "1. Two" and, with the second template laid over that, "1. Two !".
TEST(BatchRenameWindow, ApplyLayersAndReturnAppliesAndCloses)
{
    OpenWindow w({"One", "Two"});
    w.state().setFormatTemplate({{FormatToken::makeText("1. "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    settleRename();
    ASSERT_TRUE(w.view()->applyButton()->isEnabled());
    const auto rows = w.rows();
    ASSERT_EQ(rows.size(), 2);
    ASSERT_TRUE(rows[0].changed);
    EXPECT_EQ(rows[0].transformedTinted, (QSet<int>{0, 1, 2})) << "only the inserted \"1. \"";
    EXPECT_TRUE(rows[0].originalTinted.isEmpty());
    EXPECT_EQ(rows[0].accessibleName, QStringLiteral("One becomes 1. One"));
    grabRename(w.window(), QStringLiteral("batch-rename-changed"));

    QTest::mouseClick(w.view()->applyButton(), Qt::LeftButton);
    settleRename();
    ASSERT_EQ(w.commits.size(), 1);
    EXPECT_EQ(w.commits[0].value(w.chapters[0].id), QStringLiteral("1. One"));
    EXPECT_TRUE(BatchRenameWindow::currentWindow()) << "Apply keeps the window open";
    EXPECT_FALSE(w.view()->applyButton()->isEnabled());
    EXPECT_TRUE(w.view()->applyAndCloseButton()->isEnabled()) << "after an Apply";
    // The template has to go back to its start with the Apply. Were it kept, the row would already
    // read "1. 1. One" and count as changed.
    EXPECT_FALSE(w.rows()[0].changed) << "the applied titles are the new starting point";

    w.state().setFormatTemplate({{FormatToken::makeVariable(FormatVariable::chapterName()), FormatToken::makeText(" !")}});
    settleRename();
    // Sent to the Cancel button on purpose: Return means Apply & Close in this window even there,
    // so the second change is committed and not dropped.
    QTest::keyClick(w.view()->cancelButton(), Qt::Key_Return);
    settleRename();
    ASSERT_EQ(w.commits.size(), 2);
    EXPECT_EQ(w.commits[1].value(w.chapters[1].id), QStringLiteral("1. Two !"));
    EXPECT_FALSE(BatchRenameWindow::currentWindow());
}

TEST(BatchRenameWindow, KeyboardFocusTabWalkAndMnemonics)
{
    OpenWindow w(numbered(2));
    // QApplication::focusWidget() is null unless one of the application's windows is active, so
    // the window is activated before the focus is read.
    w.window()->activateWindow();
    settleRename();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->window(), w.window());
    EXPECT_EQ(focus->objectName(), QStringLiteral("batchrename.toggle.removeRepeatedBeginning"))
        << "the first control of the Basic tab";
    // Enable every footer button so that the walk reaches them.
    w.state().setFormatTemplate({{FormatToken::makeText("A "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    settleRename();
    // Taken after the template change, since the walk passes over disabled buttons and the two
    // applying ones start disabled.
    const QList<QWidget*> stops = KeyboardWalk::tabStops(w.window());
    QStringList names;
    for (QWidget* s : stops)
        names << s->objectName();
    // The two tabs are one stop, like any exclusive group: the arrow keys move between them.
    EXPECT_TRUE(names.contains(QStringLiteral("batchrename.tab.basic")));
    EXPECT_FALSE(names.contains(QStringLiteral("batchrename.tab.regex")));
    // The footer comes last in the walk, with Cancel first and Apply & Close at the very end.
    EXPECT_EQ(names.mid(names.size() - 3), (QStringList{"batchrename.button.cancel", "batchrename.button.apply",
                                                        "batchrename.button.done"}));
    EXPECT_TRUE(names.contains(QStringLiteral("batchrename.toggle.changeCase")));
    EXPECT_TRUE(names.contains(QStringLiteral("format.numbering.startField")));
    EXPECT_TRUE(names.contains(QStringLiteral("format.palette.chapterName")));
    // Each section is walked in reading order, the cleanup column before the format column.
    for (const QString& section : QStringList{"batchrename.section.cleanup", "batchrename.section.format"}) {
        QWidget* box = w.view()->findChild<QWidget*>(section);
        ASSERT_TRUE(box);
        // Keeps the stops in the order of the walk, so the check below compares that order with
        // where the controls stand on the screen.
        QList<QWidget*> inside;
        for (QWidget* s : stops)
            if (box->isAncestorOf(s))
                inside << s;
        EXPECT_FALSE(inside.isEmpty());
        EXPECT_TRUE(KeyboardWalk::readingOrderFaults(inside).isEmpty()) << section.toStdString();
    }
    // Space and Ctrl+Backspace where no control takes them do nothing.
    w.view()->previewList()->setFocus();
    QTest::keyClick(w.window(), Qt::Key_Space);
    QTest::keyClick(w.window(), Qt::Key_Backspace, Qt::ControlModifier);
    settleRename();
    EXPECT_TRUE(BatchRenameWindow::currentWindow());
    EXPECT_TRUE(w.commits.isEmpty());

    // The tabs, the options and field labels of either mode and the footer
    // each carry a letter of their own, in every language: as the window
    // opens, after a live switch and after a mode switch, before any later
    // pass could mend them. The window-wide pass that then gives the chips
    // theirs keeps them all.
    LanguageFit::EnglishAtEnd english;
    // English is named by hand and the other languages are found by their files, so a table added
    // later is tested with no change here.
    QStringList languages{QStringLiteral("en")};
    for (const QString& table : QDir(Localization::shippedTableFolder()).entryList({QStringLiteral("*.json")}))
        languages << table.chopped(5);
    // Without this floor, a missing or empty folder would leave only English in the list and the
    // test would still pass.
    ASSERT_GE(languages.size(), 12);
    for (const QString& language : languages) {
        Localization::shared().setLanguage(language);
        // The window opens in Basic, so Regex is clicked first. In the other order the first click
        // would change no mode, and a switch into Basic would go untested at that point.
        for (const int mode : {1, 0}) {
            SCOPED_TRACE((language + QStringLiteral(" mode ") + QString::number(mode)).toStdString());
            QTest::mouseClick(w.view()->tabsControl()->segment(mode), Qt::LeftButton);
            // Read before settleRename(), so that letters put right on a later turn of the loop
            // can't hide a clash.
            const QStringList before = letterHolders(w.window());
            EXPECT_EQ(letterFaults(before).join(QLatin1Char('\n')).toStdString(), "");
            if (language == QLatin1String("de") && mode == 0) {
                Mnemonics::DialogWatcher::install();
                settleRename();
                // Compares texts and order as whole lists, so a letter that moved within a text
                // fails just as a lost one does.
                EXPECT_EQ(letterHolders(w.window()), before);
            }
        }
        SCOPED_TRACE((language + QStringLiteral(" opened")).toStdString());
        // Opens a new window while the language is already set, a different path from the live
        // switch above. `w` reaches this window from here on.
        BatchRenameWindow::show(w.chapters, BookMetadata{}, {});
        EXPECT_EQ(letterFaults(letterHolders(w.window())).join(QLatin1Char('\n')).toStdString(), "");
        settleRename();
    }
}

// Checks that tabs and state agree whichever of them is changed first, and that a language switch
// reaches every text on show, then that English comes back whole.
TEST(BatchRenameWindow, TabsFollowTheModeBothWaysAndTheLanguage)
{
    OpenWindow w(numbered(2));
    BatchRenameTabsControl* tabs = w.view()->tabsControl();
    EXPECT_EQ(tabs->selectedSegment(), 0);
    // From the tab to the state: the click alone must change the mode and swap the sections, with
    // the other mode's host no longer found in the view.
    QTest::mouseClick(tabs->segment(1), Qt::LeftButton);
    settleRename();
    EXPECT_EQ(w.state().renameMode(), BatchRenameMode::regex);
    EXPECT_TRUE(w.view()->findChild<QWidget*>(QStringLiteral("batchrename.regexHost")));
    EXPECT_FALSE(w.view()->findChild<QWidget*>(QStringLiteral("batchrename.basicHost")));
    // From the state to the tab: the mode is set in code and the tabs have to follow.
    w.state().setModeTabIndex(0);
    settleRename();
    EXPECT_EQ(tabs->selectedSegment(), 0);
    EXPECT_FALSE(tabs->segment(1)->isChecked());
    EXPECT_EQ(tabs->segment(1)->toolTip(), QStringLiteral("Find & replace with regular expressions"));

    // A small table with fixed texts, so the expectations below don't depend on the wording of the
    // shipped translation. The two title entries differ by count: with two chapters the "other"
    // form is used.
    Localization::shared().registerTable(QStringLiteral("de"),
                                         {{"batchrename.tab.basic", "Einfach"},
                                          {"batchrename.tab.regex", "Regulär"},
                                          {"batchrename.tab.regex.tooltip", "Suchen & Ersetzen mit regulären Ausdrücken"},
                                          {"batchrename.title.withcount#one", "Stapelumbenennung — %d Eintrag"},
                                          {"batchrename.title.withcount#other", "Stapelumbenennung — %d Einträge"},
                                          {"batchrename.preview.title", "Vorher & Nachher"},
                                          {"batchrename.button.cancel", "Abbrechen"}});
    Localization::shared().setLanguage(QStringLiteral("de"));
    settleRename();
    // The marker for the letter is taken out before comparing, as this check is about the word and
    // not about which letter was chosen.
    EXPECT_EQ(tabs->segment(0)->text().remove(QLatin1Char('&')), QStringLiteral("Einfach"));
    EXPECT_EQ(tabs->segment(1)->toolTip(), QString::fromUtf8("Suchen & Ersetzen mit regulären Ausdrücken"))
        << "tooltips follow the language as the labels do";
    EXPECT_EQ(tabs->segment(0)->accessibleDescription(), QStringLiteral("Einfach"));
    EXPECT_EQ(w.window()->windowTitle(), QString::fromUtf8("Stapelumbenennung — 2 Einträge"));
    // The table holds only "Vorher & Nachher"; the section's number is put in front of the
    // translated text.
    EXPECT_EQ(w.view()->findChild<QLabel*>(QStringLiteral("batchrename.preview.title"))->text(),
              QStringLiteral("3. Vorher & Nachher"));
    EXPECT_EQ(w.view()->cancelButton()->text().remove(QLatin1Char('&')), QStringLiteral("Abbrechen"));
    QSet<QChar> letters;
    for (QAbstractButton* b : w.window()->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        // A button narrower than its size hint would squeeze or cut its text, which a longer
        // translation can cause. This holds for every visible button, the letters only for the
        // tabs and the footer.
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        const bool dialogButton = b->objectName().startsWith(QLatin1String("batchrename.tab."))
                                  || b->objectName() == QLatin1String("batchrename.button.cancel")
                                  || b->objectName() == QLatin1String("batchrename.button.apply")
                                  || b->objectName() == QLatin1String("batchrename.button.done");
        if (!dialogButton)
            continue;
        // Made lower case because the key is the same: a marked "A" and a marked "a" would clash
        // in use.
        const QChar letter = Mnemonics::markedLetter(b->text()).toLower();
        EXPECT_FALSE(letter.isNull() || letters.contains(letter)) << b->text().toStdString();
        letters.insert(letter);
    }
    grabRename(w.window(), QStringLiteral("batch-rename-german"));
    // Going back is a check in itself: no German text may stay behind in the title or the
    // tooltips.
    Localization::shared().setLanguage(QStringLiteral("en"));
    settleRename();
    EXPECT_EQ(w.window()->windowTitle(), QString::fromUtf8("Batch Rename — 2 items"));
    EXPECT_EQ(tabs->segment(1)->toolTip(), QStringLiteral("Find & replace with regular expressions"));
    // The shipped German table again, for the tests that run after this one.
    QHash<QString, QString> shipped;
    // Stops here if the file can't be read, so that an empty table is never registered in place of
    // the German one.
    ASSERT_TRUE(Localization::readTable(QDir(Localization::shippedTableFolder()).filePath(QStringLiteral("de.json")),
                                        shipped));
    Localization::shared().registerTable(QStringLiteral("de"), shipped);
}

// Basic and Regex change with the tab keys from inside either mode, in every
// language; both tabs keep their letters in both modes.
TEST(BatchRenameWindow, TabKeysSwitchTheModesAndTheTabsKeepTheirLetters)
{
    Mnemonics::DialogWatcher::install();
    TabKeys::Watcher::install();
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        // The language is set before the window is made, so these windows are built in it and not
        // switched while open.
        LanguageFit::switchTo(language);
        OpenWindow w(numbered(3));
        w.window()->activateWindow();
        // Key presses for the tabs depend on the window being active, and activation may take a
        // while, so this waits for it instead of assuming it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window()));
        BatchRenameTabsControl* control = w.view()->tabsControl();
        const QList<QAbstractButton*> tabs{control->segment(0), control->segment(1)};
        EXPECT_EQ(KeyboardWalk::tabKeyFaults(w.window(), tabs).join(QLatin1Char('\n')).toStdString(), "");
    }
}

// The anchor's centre is at (600, 500). Across, 600 - 835 / 2 = 182.5, expected as 183; down, 500
// + 50 - 560 / 2 = 270.
TEST(BatchRenameWindow, PlacementIsFiftyBelowTheAnchorsCentre)
{
    EXPECT_EQ(BatchRenameWindow::placement(QRect(100, 100, 1000, 800), QSize(835, 560)), QPoint(183, 270));
}

TEST(BatchRenameWindow, AClickOnEmptySpaceEndsEditing)
{
    OpenWindow w(numbered(2));
    w.window()->activateWindow();
    // Puts the focus on a control first and makes sure of it below; otherwise the later check that
    // it has none would pass for the wrong reason.
    w.view()->cancelButton()->setFocus();
    settleRename();
    ASSERT_TRUE(w.view()->cancelButton()->hasFocus());
    // A plain label that takes no focus itself, so clicking it counts as clicking empty space.
    auto* title = w.view()->findChild<QLabel*>(QStringLiteral("batchrename.preview.title"));
    QTest::mouseClick(title, Qt::LeftButton);
    settleRename();
    EXPECT_FALSE(w.view()->cancelButton()->hasFocus());
    EXPECT_TRUE(BatchRenameWindow::currentWindow());
}

TEST(PreviewRowView, TintsWholeTitlesWithoutADiffAndMarksWithoutColour)
{
    // Declared before the rows, so it outlives them: each row is given its address.
    AppearancePrefs prefs;
    const QString longTitle = QString(120, QLatin1Char('x'));
    // With no diff at hand there is nothing to single out, so every character on both sides is
    // tinted: indexes 0 to 2 for three letters.
    PreviewRowView whole(QStringLiteral("abc"), QStringLiteral("xyz"), false, std::nullopt, nullptr, &prefs);
    EXPECT_EQ(whole.originalText()->tinted(), (QSet<int>{0, 1, 2}));
    EXPECT_EQ(whole.transformedText()->tinted(), (QSet<int>{0, 1, 2}));
    // The titles differ only by trailing spaces. With an empty diff such a row counts as unchanged
    // and gets no arrow, even though the strings are not equal.
    PreviewRowView spaces(QStringLiteral("Same"), QStringLiteral("Same  "), true, CharacterDiff{}, nullptr, &prefs);
    EXPECT_FALSE(spaces.hasChanged());
    EXPECT_FALSE(spaces.arrow());

    // The old title has 121 characters and the new one 120. In the accessible name each is cut to
    // its first 100 followed by three dots, so the final "A" that differs is not read out.
    PreviewRowView cut(longTitle + QStringLiteral("A"), longTitle, true,
                       PreviewRowView::computeDiff(longTitle + QStringLiteral("A"), longTitle, false), nullptr, &prefs);
    EXPECT_EQ(cut.accessibleName(), QString(100, QLatin1Char('x')) + QStringLiteral("... becomes ")
                                        + QString(100, QLatin1Char('x')) + QStringLiteral("..."));
    // The limit itself: a title of exactly 100 characters is read whole, with no dots.
    EXPECT_EQ(PreviewRowView::accessibilityText(QString(100, QLatin1Char('y')), QString(100, QLatin1Char('y'))),
              QString(100, QLatin1Char('y')) + QStringLiteral(" unchanged"));
    // At 300 px the long title can't fit, which forces the shortening. The end must stay visible
    // because that is where the change is.
    cut.resize(300, 24);
    cut.show();
    settleRename();
    const QString shown = cut.originalText()->shownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "shortened in the middle";
    EXPECT_TRUE(shown.endsWith(QLatin1Char('A')));
    // The tooltip gives the full title that the row had to shorten.
    EXPECT_EQ(cut.originalText()->toolTip(), longTitle + QStringLiteral("A"));
    // Changed while the row is already on show; the picture saved next is the only record of the
    // marks, as no check follows.
    prefs.setDifferentiateWithoutColor(true);
    grabRename(&cut, QStringLiteral("batch-rename-row-marks"));
}

// Joins the store, the view model, the undo manager and the window. An Apply sends the renames
// through onBatchRename as one command, and the titles in the store are compared after each step,
// forwards and back.
TEST(BatchRenameWindow, EveryApplyIsOneUndoStepMatchingThePreview)
{
    BookmarksStore store;
    store.setBookmarks(RenameTest::chapters({"One", "Two", "Three"}));
    auto chaptersService = std::make_shared<StoreChaptersServiceAdapter>(&store);
    BookmarksViewModel outline(QList<Section>{}, chaptersService);
    outline.setBookmarksStore(&store);
    BookmarksUndoManager undo;
    outline.onBatchRename = [&](const QList<ChapterRename>& renames) {
        QList<BatchRenameCommand::Rename> list;
        for (const ChapterRename& r : renames)
            list.append({r.id, r.oldTitle, r.newTitle});
        // The command wants a shared pointer, but the store lives on this test's stack. The empty
        // deleter keeps the pointer from deleting it, so the store has to outlive the undo manager
        // that holds the commands, which the order of declaration ensures.
        undo.execute(std::make_shared<BatchRenameCommand>(std::shared_ptr<BookmarksStore>(&store, [](BookmarksStore*) {}),
                                                          list));
    };
    outline.setBatchRenameWindow([](const QList<Bookmark>& chapters, const BookMetadata& metadata,
                                    BookmarksViewModel::BatchRenameResult commit) {
        BatchRenameWindow::show(chapters, metadata, std::move(commit));
    });
    // Selects the first and third chapters only, so "Two" must come through every step untouched
    // and the window must count two items.
    outline.setSelection({store.bookmarks()[0].id, store.bookmarks()[2].id});
    outline.batchRenameSelectedBookmarks(store.bookmarks(), BookMetadata{});
    settleRename();
    BatchRenameView* view = BatchRenameWindow::currentView();
    ASSERT_TRUE(view);
    EXPECT_EQ(BatchRenameWindow::currentWindow()->windowTitle(), QString::fromUtf8("Batch Rename — 2 items"));
    // Reads the store anew at each call, so the comparisons see what was really stored and not
    // what the window shows.
    auto titles = [&] {
        QStringList t;
        for (const Bookmark& b : store.bookmarks())
            t << b.title;
        return t;
    };
    view->state().setFormatTemplate(
        {{FormatToken::makeText("A "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    QTest::mouseClick(view->applyButton(), Qt::LeftButton);
    EXPECT_EQ(titles(), (QStringList{"A One", "Two", "A Three"}));
    view->state().setFormatTemplate(
        {{FormatToken::makeText("B "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    QTest::mouseClick(view->applyAndCloseButton(), Qt::LeftButton);
    settleRename();
    EXPECT_FALSE(BatchRenameWindow::currentWindow());
    // The second template works on the names the first Apply gave, hence "B A One" and not "B
    // One".
    EXPECT_EQ(titles(), (QStringList{"B A One", "Two", "B A Three"}));
    // Two applies make two steps, though each renamed two chapters. Each undo below therefore
    // takes back both names of one Apply together.
    EXPECT_EQ(undo.undoCount(), 2);
    undo.undo();
    EXPECT_EQ(titles(), (QStringList{"A One", "Two", "A Three"}));
    undo.undo();
    EXPECT_EQ(titles(), (QStringList{"One", "Two", "Three"}));
}

// Uses the state without a window, so the passes and the waits here don't depend on any view.
TEST(BatchRenameWindow, TheRealWorkerAndClockRunARegexPass)
{
    BatchRenameState state(RenameTest::chapters({"Alpha", "Beta"}), BookMetadata{}, {}, {});
    state.recomputePreview();
    state.setRenameMode(BatchRenameMode::regex);
    // The pattern takes only a lower-case "a" at the end: "Alpha" becomes "Alph[a]", its capital
    // first letter left alone, and "Beta" becomes "Bet[a]".
    state.setFindReplace({QStringLiteral("(a)$"), QStringLiteral("[$1]"), true, false});
    // value(1) gives an empty default when the list is still short, so the condition can be asked
    // safely before any row has arrived.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return state.cachedPreviewResults().value(1).transformed == "Bet[a]"; }, workBoundMs));
    EXPECT_EQ(state.cachedPreviewResults().value(0).transformed, QStringLiteral("Alph[a]"));
    // Waited for on its own, so the test doesn't rely on the rows and the end of the pass showing
    // at the same moment.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state.regexPassInFlight(); }, workBoundMs));
    // This computer has no language model: the request fails with its reason.
    state.startAIEnhancement();
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.aiEnhanceErrorMessage().has_value(); }, workBoundMs));
    EXPECT_FALSE(state.isEnhancingWithAI());
    EXPECT_FALSE(state.aiEnhanceErrorMessage()->isEmpty());
}

// Both modes in German and in Japanese at the window's smallest size: no text
// is cut off.
TEST(BatchRenameWindow, BothModesFitGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    OpenWindow w(numbered(3));
    BatchRenameTabsControl* tabs = w.view()->tabsControl();
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        for (int mode : {0, 1}) {
            QTest::mouseClick(tabs->segment(mode), Qt::LeftButton);
            LanguageFit::settle();
            const QString name = mode == 0 ? QStringLiteral("batch-rename-basic") : QStringLiteral("batch-rename-regex");
            // Returns the texts that are cut off, so an empty string means that all fit; otherwise
            // the list is printed along with the language.
            const QString clips = LanguageFit::shrinkGrabAndList(w.window(), name, language);
            EXPECT_TRUE(clips.isEmpty()) << (name + QLatin1Char(' ') + language + QLatin1Char('\n') + clips).toStdString();
        }
        // The regular-expression mode's longer lines: a pattern error, the
        // count of matches and the language model's failure (this computer has none).
        auto* find = w.view()->findChild<QLineEdit*>(QStringLiteral("batchrename.field.find"));
        // The loop above ends in Regex mode, where this field exists. It is looked up again for
        // each language, as a switch may replace the sections.
        ASSERT_NE(find, nullptr);
        const struct {
            const char* name;
            const char* pattern;
            const char* shows;
        } states[] = {{"batch-rename-regex-error", "(Chapter", "batchrename.regex.error"},
                      {"batch-rename-regex-matches", "Chapter (\\d)", "batchrename.regex.matchCount"}};
        for (const auto& state : states) {
            // The keys typed next replace the selected text, so each pattern starts from nothing
            // and not from the one before.
            find->selectAll();
            // The open bracket in "(Chapter" makes the pattern invalid and brings up the error
            // line. The second pattern matches the numbered titles and brings up the count.
            QTest::keyClicks(find, QString::fromLatin1(state.pattern));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return w.view()->findChild<QLabel*>(QString::fromLatin1(state.shows)) != nullptr; }, workBoundMs))
                << state.shows;
            const QString clips = LanguageFit::shrinkGrabAndList(w.window(), QString::fromLatin1(state.name), language);
            EXPECT_TRUE(clips.isEmpty()) << (QString::fromLatin1(state.name) + QLatin1Char(' ') + language
                                             + QLatin1Char('\n') + clips)
                                                .toStdString();
        }
        w.state().startAIEnhancement();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().aiEnhanceErrorMessage().has_value(); }, workBoundMs));
        const QString clips = LanguageFit::shrinkGrabAndList(w.window(), QStringLiteral("batch-rename-ai-error"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
        // Leaves the field empty, so the next language starts without this one's pattern.
        find->clear();
        LanguageFit::settle();
    }
}

// The list shows, for each option, the names the rename would give, in the
// rows its model holds and its delegate draws; unchanged rows show no arrow
// and no new title, an empty template an arrow to an empty one.
TEST(BatchRenameWindow, ThePreviewListShowsTheNamesOfEachOption)
{
    // Each title carries a number in front, a part in brackets and an extension, so every option
    // in the table has something to remove.
    const QStringList titles{"01 - intro (draft).mp3", "02 - the road (draft).mp3", "03 - home (draft).mp3"};
    using Setup = std::function<void(BatchRenameState&)>;
    // Makes a setup that changes a copy of the current options and sets it as a whole, so options
    // not named keep their values. `change` is captured by value because the setup runs long after
    // this call returns.
    auto withOptions = [](const std::function<void(BatchRenameOptions&)>& change) -> Setup {
        return [change](BatchRenameState& s) {
            BatchRenameOptions o = s.options();
            change(o);
            s.setOptions(o);
        };
    };
    const FormatToken name = FormatToken::makeVariable(FormatVariable::chapterName());
    const FormatToken number = FormatToken::makeVariable(FormatVariable::chapterNumber());
    const struct {
        const char* option;
        Setup setup;
        QStringList shows;
        // Tells two cases apart that both show empty new titles: with nothing chosen there is no
        // arrow, while an empty template has an arrow to an empty name.
        bool changes = true; // every row shows an arrow
    } cases[] = {
        {"nothing chosen", [](BatchRenameState&) {}, {"", "", ""}, false},
        {"numeric prefix", withOptions([](BatchRenameOptions& o) { o.removeNumericPrefix = true; }),
         {"intro (draft).mp3", "the road (draft).mp3", "home (draft).mp3"}},
        {"file extensions", withOptions([](BatchRenameOptions& o) { o.removeFileExtensions = true; }),
         {"01 - intro (draft)", "02 - the road (draft)", "03 - home (draft)"}},
        {"bracket contents", withOptions([](BatchRenameOptions& o) { o.removeBracketContents = true; }),
         {"01 - intro .mp3", "02 - the road .mp3", "03 - home .mp3"}},
        {"upper case",
         withOptions([](BatchRenameOptions& o) {
             o.changeCaseEnabled = true;
             o.capitalization = BatchRenameOptions::CapitalizationStyle::uppercase;
         }),
         {"01 - INTRO (DRAFT).MP3", "02 - THE ROAD (DRAFT).MP3", "03 - HOME (DRAFT).MP3"}},
        {"numbering and prefix",
         withOptions([](BatchRenameOptions& o) {
             // The old number has to go before the new one is added, or both would be removed. "01
             // - intro (draft).mp3" loses "01 - " and ".mp3", then gains "01. ", which gives "01.
             // intro (draft)".
             o.removeNumericPrefix = true;
             o.removeFileExtensions = true;
             o.addNumbering = true;
         }),
         {"01. intro (draft)", "02. the road (draft)", "03. home (draft)"}},
        {"template", [&](BatchRenameState& s) { s.setFormatTemplate({{number, FormatToken::makeText(": "), name}}); },
         {"1: 01 - intro (draft).mp3", "2: 02 - the road (draft).mp3", "3: 03 - home (draft).mp3"}},
        {"empty template", [](BatchRenameState& s) { s.setFormatTemplate({}); }, {"", "", ""}},
        {"regex",
         [](BatchRenameState& s) {
             s.setRenameMode(BatchRenameMode::regex);
             // The first group takes "01" and the second "intro (draft)", and the extension is
             // matched but not put back. "$2 [$1]" then gives "intro (draft) [01]".
             s.setFindReplace({QStringLiteral("^(\\d+) - (.*)\\.mp3$"), QStringLiteral("$2 [$1]"), true, false});
         },
         {"intro (draft) [01]", "the road (draft) [02]", "home (draft) [03]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // A new window for each case, so that no option carries over into the next.
        OpenWindow w(titles);
        c.setup(w.state());
        if (w.state().renameMode() == BatchRenameMode::regex) {
            // The regex rows come from another thread. A match count shows that the pass is back;
            // settling alone might read the rows too early.
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.state().regexMatchedCount().has_value(); }, workBoundMs));
        }
        settleRename();
        const QList<RenameTest::ShownRow> rows = w.rows();
        ASSERT_EQ(rows.size(), titles.size());
        QStringList shows;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].original, titles[i]);
            EXPECT_EQ(rows[i].changed, c.changes);
            shows << rows[i].transformed;
        }
        EXPECT_EQ(shows, c.shows);
        // Each row is drawn across the list, under the one before it.
        PreviewListView* list = w.view()->previewList();
        const QRect first = list->visualRect(list->model()->index(0, 0));
        const QRect second = list->visualRect(list->model()->index(1, 0));
        EXPECT_EQ(first.width(), list->viewport()->width());
        // bottom() of a QRect is its last row of pixels, not the one after it, so adding 1 means
        // that the second row starts directly under the first.
        EXPECT_EQ(second.top(), first.bottom() + 1);
    }
}

// Over thousands of chapters the rows are computed off the window's thread,
// the changes of one Apply in one pass, and shown in place: the list keeps
// its scroll position and holds no widget per row. Apply never commits rows
// older than the settings, and an Apply clicked while they are computed
// waits for them instead of computing them on the window's thread.
TEST(BatchRenameWindow, ThousandsOfChaptersAreComputedAsideAndShownInPlace)
{
    // Comfortably over the number of chapters from which the rows are computed in the background,
    // whatever that constant is set to.
    const int count = int(BatchRenameState::backgroundPassFrom) + 500;
    OpenWindow w(numbered(count));
    PreviewListView* list = w.view()->previewList();
    // Lets the pass started by opening finish first, so the counters connected further down see
    // only the changes made here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.state().basicPassPending(); }, workBoundMs));
    ASSERT_EQ(list->model()->rowCount(), count);
    EXPECT_TRUE(list->findChildren<PreviewRowView*>().isEmpty()) << "no widget per row";
    // Near the end but not at it: both a jump to the top and a slide to the bottom would change
    // the value compared later.
    list->scrollTo(list->model()->index(count - 100, 0), QAbstractItemView::PositionAtTop);
    settleRename();
    const int scrolled = list->verticalScrollBar()->value();
    // A list still at 0 couldn't show whether its position was kept.
    ASSERT_GT(scrolled, 0);
    int resets = 0;
    int stores = 0;
    // A model reset would throw away the list's position and selection, so the new names have to
    // arrive without one.
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&w.state(), &BatchRenameState::previewChanged, [&] { ++stores; });

    w.state().setFormatTemplate({{FormatToken::makeText("X "), FormatToken::makeVariable(FormatVariable::chapterName())}});
    // Asked right after the change, with no turn of the loop between, so a pass computed on the
    // spot would already be finished here.
    EXPECT_TRUE(w.state().basicPassPending()) << "not computed on the window's thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.state().basicPassPending(); }, workBoundMs));
    settleRename();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
    // The last row is the one furthest from the start, so finding its new name shows that the pass
    // went all the way through.
    EXPECT_EQ(w.rows().last().transformed, QStringLiteral("X Chapter %1").arg(count));
    ASSERT_TRUE(w.view()->applyButton()->isEnabled());

    // A box ticked and Apply clicked before the pass is back: the commit
    // follows the pass and holds the ticked box's names, and the five
    // changes of Apply make one pass.
    BatchRenameOptions options = w.state().options();
    options.changeCaseEnabled = true;
    options.capitalization = BatchRenameOptions::CapitalizationStyle::uppercase;
    w.state().setOptions(options);
    // Makes sure the click below really falls inside a running pass, which is the case under test.
    ASSERT_TRUE(w.state().basicPassPending());
    stores = 0;
    QTest::mouseClick(w.view()->applyButton(), Qt::LeftButton);
    EXPECT_TRUE(w.commits.isEmpty()) << "not computed on the window's thread";
    // The click is remembered as a waiting commit, and the rows of the pass, once they are back,
    // release it.
    EXPECT_TRUE(w.state().commitPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.commits.isEmpty(); }, workBoundMs));
    ASSERT_EQ(w.commits.size(), 1);
    EXPECT_EQ(w.commits[0].size(), count);
    // Both settings show in the name: the template's "X " from the earlier change and the upper
    // case of the box just ticked. Rows from before the tick would still read "X Chapter".
    EXPECT_EQ(w.commits[0].value(w.chapters.last().id), QStringLiteral("X CHAPTER %1").arg(count));
    // Applying starts a pass of its own over the new names, so the test waits again before it
    // counts the stores.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.state().basicPassPending(); }, workBoundMs));
    settleRename();
    EXPECT_EQ(stores, 2) << "the pending rows at Apply, then one pass for all of Apply's changes";
    EXPECT_FALSE(w.rows().last().changed) << "the applied names are the new starting point";
    EXPECT_FALSE(w.view()->applyButton()->isEnabled());
}
