// The lookup sheet over a real view model and a scripted catalogue: its
// size and keys, the search triggers, the middle area's states, the rows,
// the detail column and the bottom bar's Apply and Cancel.

#include "LookupSheetTestSupport.h"
#include "ui/LanguageFit.h"
#include "FakePlaybackEngine.h"
#include "book/PlayerStore.h"
#include "ui/lookup/preview/ChapterPreviewPlayback.h"
#include "KeyboardWalk.h"
#include "model/SuppressibleAlert.h"
#include "platform/Localization.h"
#include "ui/lookup/detail/LookupHelpPopovers.h"
#include "ui/lookup/detail/MetadataFieldsPopover.h"
#include "ui/lookup/preview/ChapterPlaybackKeyboardMonitor.h"
#include "ui/lookup/detail/ChapterMatchBanner.h"
#include "ui/lookup/detail/LookupCoverPreview.h"
#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/detail/LookupDetailRows.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/lookup/sheet/ReleaseRow.h"
#include "ui/lookup/sheet/SearchField.h"
#include "ui/lookup/sheet/SourcePicker.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace LookupSheetTest;

namespace {

using Middle = MetadataLookupView::MiddleState;
using Detail = MetadataLookupView::DetailState;

// Strips every ampersand, so "&Cancel" and "Can&cel" both compare as "Cancel" whichever letter
// carries the mnemonic. A doubled "&&", which Qt shows as one literal ampersand, would vanish too,
// so texts that contain a real ampersand can't be compared through this. The argument is taken by
// value; the widget's own text keeps its mnemonic.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

// Opens the sheet over a visible editor window and checks what the user meets first: the modality,
// the size, the focus, the texts and the first search. The sheet is 800 wide whatever is asked
// for, while its height may vary from 520 upwards.
TEST(LookupSheet, OpensExactly800WideWithTheSearchFieldFocusedAndSearchesTheTitle)
{
    Answered s;
    QWidget editor;
    editor.resize(600, 460);
    editor.show();
    s.open(&editor);
    EXPECT_EQ(s.view->objectName(), "metadata.lookup.window");
    EXPECT_EQ(s.view->windowModality(), Qt::WindowModal);
    EXPECT_EQ(s.view->width(), 800);
    EXPECT_EQ(s.view->minimumWidth(), 800);
    EXPECT_EQ(s.view->maximumWidth(), 800);
    EXPECT_GE(s.view->height(), 520);
    // Asks for a size that breaks both limits: 1200 is cut back to the fixed 800, and 300 is
    // raised to the minimum height of at least 520.
    s.view->resize(1200, 300);
    EXPECT_EQ(s.view->width(), 800);
    EXPECT_GE(s.view->height(), 520);
    // Focus arrives only once the window system has made the sheet active, which takes turns of
    // the event loop, so it is waited for and not checked at once.
    WAIT_TRUE(QApplication::focusWidget() == s.view->searchField());
    EXPECT_EQ(s.view->windowTitle(), "Fetch Metadata");
    EXPECT_EQ(s.view->searchField()->text(), "Long Walk");
    EXPECT_EQ(s.view->searchField()->placeholderText(), MetadataSources::searchPlaceholder(MetadataSource::audible));
    EXPECT_EQ(s.view->searchHelpButton()->toolTip(), "Search tips");
    EXPECT_EQ(s.view->searchHelpButton()->accessibleName(), "Search tips");
    // The tips open from the button and close on a second click.
    QTest::mouseClick(s.view->searchHelpButton(), Qt::LeftButton);
    WAIT_TRUE(s.view->searchHelpButton()->isPopoverShown());
    EXPECT_EQ(s.view->searchHelpButton()->popover()->sections().size(), 3);
    s.view->searchHelpButton()->togglePopover();
    WAIT_TRUE(!s.view->searchHelpButton()->isPopoverShown());

    // The view model's own first search; the sheet adds none when shown.
    WAIT_TRUE(s.view->middleState() == Middle::results);
    EXPECT_EQ(s.catalogue->searches.size(), 1);
    EXPECT_EQ(s.catalogue->searches.first().second, "Long Walk");
    ASSERT_EQ(s.view->resultList()->count(), 2);
    EXPECT_EQ(s.view->rowAt(0)->titleText(), "The Long Walk");
}

// Follows the keyboard through the whole sheet: first the Tab order by object name, then the
// mnemonics, then Return and Escape. The object names listed here must stay in step with those set
// on the widgets.
TEST(LookupSheet, KeyboardFocusTabWalkReturnAndEscape)
{
    Answered s;
    s.openAndWait();
    WAIT_TRUE(QApplication::focusWidget() == s.view->searchField());
    const QList<QWidget*> stops = KeyboardWalk::tabStops(s.view);
    QStringList names;
    for (QWidget* w : stops)
        names << w->objectName();
    // Reading order: the header, the results, the details, the bottom bar.
    for (const char* name : {"metadata.lookup.search", "metadata.lookup.searchHelp", "metadata.lookup.results",
                             "lookup.toggle.cover", "lookup.toggle.metadata", "lookup.button.fields",
                             "lookup.toggle.chapters", "lookup.button.cancel", "lookup.button.apply",
                             "metadata.lookup.sourcePicker"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name << " in " << names.join(", ").toStdString();
    // The walk starts in the search field and ends on the picker before it.
    EXPECT_EQ(names.first(), "metadata.lookup.search");
    EXPECT_EQ(names.last(), "metadata.lookup.sourcePicker");
    EXPECT_LT(names.indexOf("metadata.lookup.results"), names.indexOf("lookup.toggle.cover"));
    EXPECT_LT(names.indexOf("lookup.button.cancel"), names.indexOf("lookup.button.apply"));
    // The helper returns its findings as texts, so comparing with an empty list makes a failure
    // print which stops are out of order.
    EXPECT_EQ(KeyboardWalk::readingOrderFaults(stops), QStringList());

    // Mnemonics of the bar's buttons and checkboxes are unique.
    QSet<QChar> letters;
    // Counts the marked buttons next to the set of their letters, lower-cased because mnemonics
    // ignore case. A shared letter makes the set smaller than the count: five buttons of which two
    // use C give four letters against five marked.
    int marked = 0;
    for (QAbstractButton* b : s.view->applyBar()->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().contains(QLatin1Char('&'))) {
            ++marked;
            letters.insert(b->text().at(b->text().indexOf(QLatin1Char('&')) + 1).toLower());
        }
    // Without this lower limit the uniqueness check would also pass with no mnemonics at all, as
    // zero letters equal zero marked buttons.
    EXPECT_GE(marked, 5);
    EXPECT_EQ(letters.size(), marked);

    // Return in the search field searches (and is not the default button's).
    s.view->searchField()->setFocus();
    // The sheet has already searched on opening, so the Return key is judged by the rise from this
    // count and not by a fixed number.
    const qsizetype before = s.catalogue->searches.size();
    QTest::keyClick(s.view->searchField(), Qt::Key_Return);
    EXPECT_EQ(s.catalogue->searches.size(), before + 1);
    EXPECT_TRUE(s.applied.isEmpty());
    EXPECT_TRUE(s.view->isVisible());
    // Lets the repeated search and its chapter list finish first, so that Escape below meets a
    // settled sheet and not one in the middle of loading.
    WAIT_TRUE(s.view->middleState() == Middle::results && !s.vm()->tracks().isEmpty());

    // Return elsewhere is Apply (the default button); Escape is Cancel.
    s.view->resultList()->setFocus();
    // The key goes to the result list and not to the sheet, which shows that Escape still cancels
    // when a child widget has the focus. Cancelling reports one dismissal and hands over no
    // result.
    QTest::keyClick(s.view->resultList(), Qt::Key_Escape);
    WAIT_TRUE(!s.view->isVisible());
    EXPECT_EQ(s.dismissed, 1);
    EXPECT_TRUE(s.applied.isEmpty());
}

// Changes the source and the store in four situations and compares the number of catalogue
// searches each time: a blank query, a store picked under another source, a store picked under
// Audible, and a search still running. The count is read again before a case whenever a search has
// been added since.
TEST(LookupSheet, SourceAndStoreChangesSearchOnlyWithAQueryAndNoSearchRunning)
{
    Answered s;
    s.openAndWait();
    const auto searches = [&] { return s.catalogue->searches.size(); };
    qsizetype n = searches();

    // Spaces and tabs only: changing the catalogue starts nothing; Return still asks the view model.
    QTest::keyClick(s.view->searchField(), Qt::Key_A, Qt::ControlModifier);
    // Typing over the selected text leaves two spaces, and the view model holds them untrimmed.
    // The query is therefore blank without being empty, and a check for an empty string alone
    // would let a source change search for it.
    QTest::keyClicks(s.view->searchField(), QStringLiteral("  "));
    EXPECT_EQ(s.vm()->searchQuery(), QStringLiteral("  "));
    // A Tab key press would move the focus instead of entering a character, so the tab comes in
    // through the view model. The field showing the same text also proves that the query is
    // carried both ways, from field to model and back.
    s.vm()->setSearchQuery(QStringLiteral(" \t "));
    EXPECT_EQ(s.view->searchField()->text(), QStringLiteral(" \t "));
    std::unique_ptr<QMenu> menu(s.view->sourcePicker()->buildMenu(nullptr));
    // Menu entries are addressed by position here and below, and a menu's action list counts
    // separators and headings too. Adding or moving an entry in the picker's menu shifts these
    // numbers.
    menu->actions().at(5)->trigger(); // Google Books
    EXPECT_EQ(s.vm()->selectedSource(), MetadataSource::googleBooks);
    EXPECT_EQ(s.view->searchField()->placeholderText(), MetadataSources::searchPlaceholder(MetadataSource::googleBooks));
    EXPECT_EQ(searches(), n);

    // A store chosen while Google Books is the source, with a query: the source
    // change to Audible searches once (the store change alone does not).
    QTest::keyClick(s.view->searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s.view->searchField(), QStringLiteral("Walk"));
    // Puts the picker on Google Books with the global store, so that the UK entry chosen next
    // changes both values in one step.
    s.view->sourcePicker()->setValues(MetadataSource::googleBooks, AudibleMarketplace::global);
    menu.reset(s.view->sourcePicker()->buildMenu(nullptr));
    menu->actions().at(1)->menu()->actions().at(4)->trigger(); // UK
    EXPECT_EQ(s.vm()->audibleMarketplace(), AudibleMarketplace::uk);
    EXPECT_EQ(s.vm()->selectedSource(), MetadataSource::audible);
    // One pick has changed both the store and the source. A search for each change would give n +
    // 2; exactly n + 1 is expected.
    EXPECT_EQ(searches(), n + 1);
    // A change made during a running search starts nothing, so the next store change can add its
    // search only after this one has ended.
    WAIT_TRUE(!s.vm()->isSearching());
    n = searches();

    // With Audible, a store change searches.
    menu.reset(s.view->sourcePicker()->buildMenu(nullptr));
    menu->actions().at(1)->menu()->actions().at(8)->trigger(); // DE
    EXPECT_EQ(searches(), n + 1);
    EXPECT_EQ(s.view->sourcePicker()->selection(), MetadataSource::audible);

    // While a search runs, changes start nothing and the running one is not restarted.
    WAIT_TRUE(!s.vm()->isSearching());
    // Closing the gate holds the next search open, which keeps the sheet in its searching state
    // for as long as the checks below need it.
    s.catalogue->searchGate->open = false;
    QTest::keyClick(s.view->searchField(), Qt::Key_Return);
    ASSERT_TRUE(s.vm()->isSearching());
    n = searches();
    EXPECT_EQ(s.view->middleState(), Middle::searching);
    EXPECT_EQ(s.view->middleText(), "Searching...");
    menu.reset(s.view->sourcePicker()->buildMenu(nullptr));
    menu->actions().at(2)->trigger(); // MusicBrainz
    // The source entry has been triggered, yet the count is still the one read after Return
    // started the held search.
    EXPECT_EQ(searches(), n);
    s.catalogue->searchGate->release();
    WAIT_TRUE(!s.vm()->isSearching());
    // Checked again after the held search has ended: the source change made meanwhile was not
    // saved up to be searched later.
    EXPECT_EQ(searches(), n);
}

// Walks one sheet through its middle states in turn: the hint, the error, then the list. The same
// search field and catalogue are used throughout, so the list at the end also shows that a
// successful search clears away an earlier failure.
TEST(LookupSheet, MiddleAreaShowsErrorHintOrList)
{
    Sheet s {QString()}; // a book without a title: no first search
    s.open();
    // That no search starts can't be waited for, so the event loop gets a short time in which an
    // unwanted one would show itself.
    QTest::qWait(20);
    EXPECT_EQ(s.view->middleState(), Middle::hint);
    EXPECT_EQ(s.view->middleText(), "Enter a search term to find metadata");
    EXPECT_TRUE(s.catalogue->searches.isEmpty());

    // A failed search with no results shows the view model's message.
    s.catalogue->failSearch = true;
    QTest::keyClicks(s.view->searchField(), QStringLiteral("Walk"));
    QTest::keyClick(s.view->searchField(), Qt::Key_Return);
    WAIT_TRUE(!s.vm()->isSearching());
    // The message is optional and is dereferenced below, so the test has to stop here if it was
    // not set.
    ASSERT_TRUE(s.vm()->errorMessage());
    EXPECT_EQ(s.view->middleState(), Middle::error);
    EXPECT_EQ(s.view->middleText(), *s.vm()->errorMessage());
    ComponentTest::grabToPng(s.view, QStringLiteral("lookup-sheet-error"));

    // Results arrive: the list shows, the detail column waits for a selection.
    s.catalogue->failSearch = false;
    s.catalogue->results[MetadataSource::audible] = {sheetRelease("B0AAAAAAA1", "Walk")};
    // The gate must be closed before the search starts. Otherwise the chapter list could arrive
    // together with the results and the loading state would be gone before it is checked.
    s.catalogue->tracksGate->open = false;
    QTest::keyClick(s.view->searchField(), Qt::Key_Return);
    WAIT_TRUE(s.view->middleState() == Middle::results);
    // While the details load, the column shows its indicator, not a result.
    EXPECT_EQ(s.view->detailState(), Detail::loading);
    s.catalogue->tracksGate->release();
    WAIT_TRUE(s.view->detailState() == Detail::details);
}

// Checks what a result row is given to show, then how a click on a row differs from a selection
// the sheet made itself. The chapter counts come from the view model's cache, the thumbnail from
// the local server.
TEST(LookupSheet, RowsAreGivenCachedCountsAndSelectingOneIsAManualPick)
{
    Answered s;
    // The second result's chapter list is cached empty.
    s.catalogue->tracks["B0AAAAAAA2"] = {};
    // The first result's thumbnail is served.
    FixtureRoute thumbnail;
    thumbnail.body = pngBytes(Qt::darkMagenta);
    thumbnail.headers = {{"Content-Type", "image/png"}};
    s.server.route(QStringLiteral("img.example"), "/1.jpg", thumbnail);
    s.openAndWait();
    // The cache holds an entry even when the list is empty. That makes "known to have no
    // chapters", shown as 0, different from "not looked up yet", where there is no entry.
    WAIT_TRUE(s.vm()->cachedTracks().contains("B0AAAAAAA2"));
    ReleaseRow* first = s.view->rowAt(0);
    ReleaseRow* second = s.view->rowAt(1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->input().chapterCount, 3);
    EXPECT_EQ(second->input().chapterCount, 0);
    // The book and the first result's tracks both come to 60 minutes, and the result has three
    // chapters. The row writes this as "1h · 3 chapters" and marks both the duration and the
    // chapter count as matching.
    EXPECT_EQ(first->input().bookDurationMinutes, 60);
    EXPECT_EQ(first->input().runtimeFromTracks, 60);
    EXPECT_EQ(first->factText(), QString::fromUtf8("1h · 3 chapters"));
    EXPECT_EQ(first->durationMark(), ReleaseRowText::FitMark::match);
    EXPECT_EQ(first->chapterMark(), ReleaseRowText::FitMark::match);
    // The row shows the thumbnail its result names; the other has none to show.
    WAIT_TRUE(first->thumbnail().has_value());
    // One pixel from the middle identifies the picture: it has the colour the server's image was
    // filled with, so no image file has to be compared.
    EXPECT_EQ(first->thumbnail()->pixelColor(first->thumbnail()->rect().center()), QColor(Qt::darkMagenta));
    EXPECT_FALSE(second->thumbnail().has_value());

    // A click on the second row: a manual pick, then the selection.
    EXPECT_FALSE(s.vm()->userManuallySelected());
    QListWidget* list = s.view->resultList();
    // Item rectangles are in the coordinates of the list's viewport, so the click is sent to the
    // viewport and not to the list itself.
    const QRect rect = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    // The flag is already set when the click returns, while the selected result is waited for.
    EXPECT_TRUE(s.vm()->userManuallySelected());
    WAIT_TRUE(s.vm()->selectedRelease() && s.vm()->selectedRelease()->id == "B0AAAAAAA2");
    // Clearing the list's selection leaves the selected result alone.
    list->setCurrentItem(nullptr);
    list->clearSelection();
    QTest::qWait(20);
    ASSERT_TRUE(s.vm()->selectedRelease());
    EXPECT_EQ(s.vm()->selectedRelease()->id, "B0AAAAAAA2");
    // No chapters: the section goes, and the bar follows.
    WAIT_TRUE(s.view->detailState() == Detail::details);
    EXPECT_FALSE(s.view->chaptersSectionShown());
    EXPECT_FALSE(s.view->applyBar()->chaptersCheckbox()->isEnabled());
}

// Ten results fill the list far enough for a Load More row to follow them. Clicking it brings no
// new results, and the row is replaced by a label. Both are widgets in the list's last row, told
// apart by object name.
TEST(LookupSheet, LoadMoreRowAndNoMoreResults)
{
    Answered s;
    QList<LookupRelease> ten;
    for (int i = 0; i < 10; ++i)
        ten << sheetRelease(QStringLiteral("B0AAAAAA%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Walk %1").arg(i));
    // The loop has padded the numbers to two digits, giving the ids B0AAAAAA00 to B0AAAAAA09, ten
    // characters each and all different.
    s.catalogue->results[MetadataSource::audible] = ten;
    s.open();
    WAIT_TRUE(s.view->middleState() == Middle::results);
    WAIT_TRUE(s.view->lastRow() && s.view->lastRow()->objectName() == "metadata.lookup.loadMore");
    auto* more = qobject_cast<QPushButton*>(s.view->lastRow());
    ASSERT_TRUE(more);
    EXPECT_EQ(plain(more->text()), "Load More");
    EXPECT_TRUE(more->isEnabled());
    // The next page brings nothing new.
    QTest::mouseClick(more, Qt::LeftButton);
    WAIT_TRUE(s.view->lastRow() && s.view->lastRow()->objectName() == "metadata.lookup.noMoreResults");
    auto* none = qobject_cast<QLabel*>(s.view->lastRow());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text(), "No more results");
    // Ten results and the closing row make eleven items, so the closing row has index 10. Code
    // that takes the list's count for the number of results would be one too high.
    EXPECT_EQ(s.view->resultList()->count(), 11);
    // The last row is not a result: it cannot be selected.
    EXPECT_FALSE(s.view->resultList()->item(10)->flags() & Qt::ItemIsSelectable);
}

// Ties three things to the chapter section: its two signals, the chapter keys and the preview. All
// must start when the section appears and end when it goes, or keys would still act on chapters no
// longer shown.
TEST(LookupSheet, ChaptersSectionLivesWithTheChapterListAndStopsThePreviewWhenRemoved)
{
    Answered s;
    s.open();
    // The spies are attached after open() and before the event loop is waited on, and they still
    // see the section appear, once.
    QSignalSpy appeared(s.view.data(), &MetadataLookupView::chaptersSectionAppeared);
    QSignalSpy disappeared(s.view.data(), &MetadataLookupView::chaptersSectionDisappeared);
    QSignalSpy stops(s.vm(), &MetadataLookupViewModel::previewStopRequested);
    WAIT_TRUE(s.view->chaptersSectionShown());
    EXPECT_EQ(appeared.count(), 1);
    EXPECT_TRUE(s.view->keyboardMonitor()->isListening()); // the chapter keys are live
    LookupDetailPane* pane = s.view->detailPane();
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->chapterCard()->isVisibleTo(s.view));
    EXPECT_EQ(s.view->chapterList()->tracks().size(), 3);
    EXPECT_EQ(s.view->chapterList()->model()->rowCount(), 3);
    EXPECT_FALSE(pane->descriptionSection()->isVisibleTo(s.view));
    ComponentTest::grabToPng(s.view, QStringLiteral("lookup-sheet-results"));

    // Stop requests may already have been sent while the sheet was loading, so only a rise above
    // this number counts as caused by the section going away.
    const int stopsBefore = int(stops.count());
    // Sets the flag before selecting, in the same order as a click on a row does.
    s.vm()->setUserManuallySelected(true);
    s.vm()->select(s.vm()->results().at(1));
    WAIT_TRUE(!s.view->chaptersSectionShown());
    EXPECT_EQ(disappeared.count(), 1);
    EXPECT_FALSE(s.view->keyboardMonitor()->isListening());
    EXPECT_GT(stops.count(), stopsBefore);
}

// Deletes the sheet outright, as happens to a child when its parent window is destroyed, with
// neither Cancel nor Apply. The preview must stop all the same, but no dismissal is reported.
TEST(LookupSheet, ASheetClosedWithItsEditorStopsThePreview)
{
    Answered s;
    s.openAndWait();
    QSignalSpy stops(s.vm(), &MetadataLookupViewModel::previewStopRequested);
    delete s.view.data();
    // The spy keeps its own record of the signals, so its count can still be read after the sheet
    // has been deleted.
    EXPECT_GE(stops.count(), 1);
    EXPECT_EQ(s.dismissed, 0);
}

// Gives an Audible and an Apple Books result the same description text. Since only the catalogue
// differs, the section's visibility can't depend on whether a description exists.
TEST(LookupSheet, DescriptionSectionOnlyForCataloguesWithoutInlineDescription)
{
    Sheet s;
    LookupRelease book = sheetRelease("111", "Walk", MetadataSource::iTunes);
    book.releaseDescription = QStringLiteral("<p>A long <b>walk</b>.</p>");
    s.catalogue->results[MetadataSource::iTunes] = {book};
    LookupRelease audible = sheetRelease("B0AAAAAAA1", "Walk");
    audible.releaseDescription = book.releaseDescription;
    s.catalogue->results[MetadataSource::audible] = {audible};
    s.open();
    WAIT_TRUE(s.view->detailState() == Detail::details);
    EXPECT_FALSE(s.view->detailPane()->descriptionSection()->isVisibleTo(s.view));
    std::unique_ptr<QMenu> menu(s.view->sourcePicker()->buildMenu(nullptr));
    menu->actions().at(4)->trigger(); // Apple Books
    // The detail column is already in its details state from the Audible result. Waiting for that
    // state alone could end at once, so the source and the new result's id are part of the
    // condition.
    WAIT_TRUE(s.view->detailState() == Detail::details && s.vm()->selectedSource() == MetadataSource::iTunes
              && s.vm()->selectedRelease() && s.vm()->selectedRelease()->id == "111");
    EXPECT_TRUE(s.view->detailPane()->descriptionSection()->isVisibleTo(s.view));
}

// Applies with every choice at its default and follows the outcome: one result handed over, one
// dismissal, the preview stopped and the dialog accepted. These are checked without waiting, so
// all of it happens within the click.
TEST(LookupSheet, ApplyHandsTheResultOverAndCloses)
{
    Answered s;
    s.openAndWait();
    QSignalSpy stops(s.vm(), &MetadataLookupViewModel::previewStopRequested);
    LookupApplyBar* bar = s.view->applyBar();
    EXPECT_TRUE(bar->coverCheckbox()->isEnabled());
    EXPECT_TRUE(bar->chaptersCheckbox()->isChecked());
    EXPECT_EQ(plain(bar->chaptersCheckbox()->text()), "Chapter names");
    // Both places use the same marker, so one number fills them both: five differing fields give
    // "5 of 5". This says that every field is ticked to begin with.
    EXPECT_TRUE(plain(bar->fieldsButton()->text()).startsWith(QStringLiteral("%1 of %1").arg(s.vm()->fieldDiffs().size())));
    ASSERT_TRUE(bar->applyButton()->isEnabled());
    QTest::mouseClick(bar->applyButton(), Qt::LeftButton);
    ASSERT_EQ(s.applied.size(), 1);
    EXPECT_EQ(s.applied.first().patch.title, "The Long Walk");
    EXPECT_EQ(s.applied.first().chapterNames, (QList<QString>{"Dawn", "Noon", "Dusk"}));
    EXPECT_EQ(s.dismissed, 1);
    EXPECT_GE(stops.count(), 1);
    EXPECT_FALSE(s.view->isVisible());
    EXPECT_EQ(s.view->result(), QDialog::Accepted);
}

// Takes the choices away one by one. With the cover missing and metadata off, chapter names still
// leave something to apply; once these are off too, only the cover box is ticked, and a ticked box
// without a cover does not count.
TEST(LookupSheet, ApplyIsOffWhenItWouldApplyNothing)
{
    Answered s;
    s.catalogue->covers.clear();
    s.openAndWait(false);
    LookupApplyBar* bar = s.view->applyBar();
    // No cover: the checkbox is disabled and keeps its value.
    EXPECT_FALSE(bar->coverCheckbox()->isEnabled());
    EXPECT_TRUE(bar->coverCheckbox()->isChecked());
    // Cover as the only choice and no cover: nothing to apply, Apply is off.
    QTest::mouseClick(bar->metadataCheckbox(), Qt::LeftButton);
    EXPECT_FALSE(s.vm()->applyMetadata());
    EXPECT_FALSE(bar->fieldsButton()->isEnabled());
    // Apply is still on because the chapter names remain chosen.
    EXPECT_TRUE(bar->applyButton()->isEnabled());
    QTest::mouseClick(bar->chaptersCheckbox(), Qt::LeftButton);
    EXPECT_FALSE(s.vm()->applyChapterNames());
    EXPECT_FALSE(bar->applyButton()->isEnabled());
    // Return does nothing then.
    s.view->resultList()->setFocus();
    QTest::keyClick(s.view->resultList(), Qt::Key_Return);
    // Gives a wrongly accepted Return time to close the sheet before its absence of effect is
    // checked.
    QTest::qWait(20);
    EXPECT_TRUE(s.view->isVisible());
    EXPECT_TRUE(s.applied.isEmpty());
    // Cancel closes without applying, onDismiss once.
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(s.view->isVisible());
    EXPECT_TRUE(s.applied.isEmpty());
    EXPECT_EQ(s.dismissed, 1);
}

// Uses a chapter list that does not fit the book, so the checkbox starts unticked but can still be
// clicked. The click opens a question instead of ticking the box; only the answer switches the
// chapters on.
TEST(LookupSheet, UncertainChaptersAskBeforeTheyAreSwitchedOn)
{
    Sheet s;
    LookupRelease r = sheetRelease("B0AAAAAAA1", "The Long Walk");
    r.runtimeMinutes = 60;
    s.catalogue->results[MetadataSource::audible] = {r};
    // Seven timed chapters against the book's three, that fit none of its chapter ends.
    s.catalogue->tracks["B0AAAAAAA1"] = threeChapters({"A", "B", "C", "D", "E", "F", "G"});
    for (LookupTrack& t : s.catalogue->tracks["B0AAAAAAA1"]) {
        t.durationMs = 500'000;
        // Positions count from 1, so the first chapter starts at 0 ms, the second at 500,000 and
        // the seventh at 3,000,000. The last ends at 3,500,000 ms, or 58 minutes 20 seconds, close
        // to the result's 60 minutes although the chapters differ.
        t.startOffsetMs = qint64(t.position - 1) * 500'000;
    }
    s.open();
    WAIT_TRUE(s.view->detailState() == Detail::details && !s.vm()->tracks().isEmpty());
    ASSERT_EQ(s.vm()->chapterMatch().kind, ChapterMatchResult::Kind::countMismatch);
    LookupApplyBar* bar = s.view->applyBar();
    EXPECT_FALSE(bar->chaptersCheckbox()->isChecked());
    EXPECT_TRUE(bar->chaptersCheckbox()->isEnabled());
    EXPECT_EQ(plain(bar->chaptersCheckbox()->text()), "Split into chapters");

    QTest::mouseClick(bar->chaptersCheckbox(), Qt::LeftButton);
    // Still unticked directly after the click: the box follows the view model's value, which
    // changes only when the question is confirmed.
    EXPECT_FALSE(bar->chaptersCheckbox()->isChecked());
    WAIT_TRUE(s.view->confirmation()->openAlert());
    QMessageBox* box = s.view->confirmation()->openAlert();
    EXPECT_EQ(box->text(), "Same length, different chapters");
    EXPECT_EQ(s.alertActive, QList<bool>{true});
    ComponentTest::grabToPng(box, QStringLiteral("lookup-sheet-uncertain"));
    // The tick in the alert is stored in the settings when the alert is confirmed, which the check
    // on isSuppressed below reads back.
    box->checkBox()->setChecked(true);
    QTest::mouseClick(box->findChild<QPushButton*>("lookup.warning.understand"), Qt::LeftButton);
    WAIT_TRUE(!s.view->confirmation()->openAlert());
    EXPECT_TRUE(s.vm()->applyChapterNames());
    EXPECT_TRUE(bar->chaptersCheckbox()->isChecked());
    EXPECT_TRUE(SuppressibleAlert(SuppressibleAlert::applyUncertainLookupChapters).isSuppressed(*s.settings));
    // The hook reports the alert opening and then closing, in that order and once each. Whoever
    // listens can rely on the two being paired.
    EXPECT_EQ(s.alertActive, (QList<bool>{true, false}));
}

TEST(LookupSheet, FollowsALanguageChangeAndKeepsLongerTextsWhole)
{
    // The table goes into the one Localization object that the whole process shares, so it
    // outlasts this test. It holds only the keys this test looks at, with both plural forms of the
    // chapter count.
    Localization::shared().registerTable(
        QStringLiteral("de"),
        {{"metadata.lookup.search.header", "Metadaten abrufen"},
         {"metadata.lookup.apply.label", "Übernehmen:"},
         {"metadata.lookup.apply.cover", "Titelbild"},
         {"metadata.lookup.apply.metadata", "Metadaten"},
         {"metadata.lookup.apply.chapters", "Kapitelnamen"},
         {"metadata.lookup.fields.button.count", "%1$d von %2$d"},
         {"metadata.lookup.cancel", "Abbrechen"},
         {"metadata.lookup.apply", "Übernehmen"},
         {"metadata.lookup.row.chapters#one", "%d Kapitel"},
         {"metadata.lookup.row.chapters#other", "%d Kapitel"}});
    Answered s;
    s.openAndWait();
    Localization::shared().setLanguage(QStringLiteral("de"));
    // The switch is made while the sheet is open, and its new texts are looked at only after
    // pending events have been handled.
    QApplication::processEvents();
    EXPECT_EQ(s.view->windowTitle(), "Metadaten abrufen");
    LookupApplyBar* bar = s.view->applyBar();
    EXPECT_EQ(plain(bar->applyButton()->text()), QString::fromUtf8("Übernehmen"));
    EXPECT_TRUE(bar->applyButton()->text().contains(QLatin1Char('&'))); // mnemonics again for the new texts
    EXPECT_EQ(plain(bar->coverCheckbox()->text()), "Titelbild");
    EXPECT_TRUE(plain(bar->fieldsButton()->text()).contains("von"));
    EXPECT_EQ(s.view->rowAt(0)->factText(), QString::fromUtf8("1h · 3 Kapitel"));
    s.view->resize(800, 560);
    QApplication::processEvents();
    for (QAbstractButton* b : bar->findChildren<QAbstractButton*>()) {
        if (b->isVisible()) {
            // A button narrower than its size hint would cut off its text. The hint is taken after
            // the switch, so it belongs to the longer German words.
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
    }
    ComponentTest::grabToPng(s.view, QStringLiteral("lookup-sheet-german"));
    // The language is shared by the process too. Left in German, it would break later tests that
    // compare English texts.
    Localization::shared().setLanguage(QStringLiteral("en"));
    QApplication::processEvents();
    EXPECT_EQ(s.view->windowTitle(), "Fetch Metadata");
}

// Opens the popover from the bar, changes its fields and reads the effect back from the button's
// count. The popover, the view model's enabled fields and the button have to agree after every
// step.
TEST(LookupSheet, FieldsButtonOpensTheFieldsPopoverOnlyWithMetadataOn)
{
    Answered s;
    s.openAndWait();
    LookupApplyBar* bar = s.view->applyBar();
    QTest::mouseClick(bar->fieldsButton(), Qt::LeftButton);
    WAIT_TRUE(s.view->showFieldsPopover());
    ASSERT_TRUE(s.view->fieldsPopover());
    EXPECT_EQ(s.view->fieldsPopover()->rows().size(), s.vm()->fieldDiffs().size());
    // Unticking a field in the popover lowers the button's count; Select All brings it back.
    const int total = int(s.vm()->fieldDiffs().size());
    // With at least two differing fields, one can be unticked while others stay on.
    ASSERT_GE(total, 2);
    const LookupMetadataField first = s.vm()->fieldDiffs().first().field;
    QCheckBox* box = s.view->fieldsPopover()->checkBox(first);
    ASSERT_TRUE(box);
    // A checkbox reacts only on its box and label, and a wide one may be empty in its middle. Four
    // pixels from the left edge, at half height, hits the box itself.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    EXPECT_FALSE(s.vm()->enabledFields().contains(first));
    // With five differing fields, for example, the button now begins with "4 of 5"; Select All
    // below returns it to "5 of 5".
    EXPECT_TRUE(plain(bar->fieldsButton()->text()).startsWith(QStringLiteral("%1 of %2").arg(total - 1).arg(total)))
        << plain(bar->fieldsButton()->text()).toStdString();
    QTest::mouseClick(s.view->fieldsPopover()->toggleAllButton(), Qt::LeftButton);
    EXPECT_TRUE(plain(bar->fieldsButton()->text()).startsWith(QStringLiteral("%1 of %1").arg(total)));
    // A second click closes it.
    s.view->toggleFieldsPopover();
    WAIT_TRUE(!s.view->showFieldsPopover());
    // Metadata off: the button is disabled and the popover cannot be opened.
    QTest::mouseClick(bar->metadataCheckbox(), Qt::LeftButton);
    EXPECT_FALSE(bar->fieldsButton()->isEnabled());
    // Called directly, past the disabled button, so the sheet itself has to refuse to open the
    // popover while metadata is off.
    s.view->toggleFieldsPopover();
    EXPECT_FALSE(s.view->showFieldsPopover());
}

// Runs the same search through each catalogue's real provider, with the answers served locally in
// that catalogue's own JSON form. Each answer has a different title, so a result shown under the
// wrong source is noticed.
TEST(LookupSheet, SourcePickerFindsBooksInEveryCatalogueOfTheFixtureServer)
{
    // The real providers, each host routed to the local server.
    Sheet s;
    s.server.routeJson(QStringLiteral("api.audible.com"), "/1.0/catalog/products",
                       R"({"products": [{"asin": "B0CAT00001", "title": "Walk in Audible",
                          "authors": [{"name": "Ann Writer"}], "runtime_length_min": 60}]})");
    s.server.routeJson(QStringLiteral("itunes.apple.com"), "/search", R"({"resultCount": 1, "results": [
        {"collectionId": 4242, "artistName": "Ann Writer", "collectionName": "Walk in Apple Books"}]})");
    s.server.routeJson(QStringLiteral("www.googleapis.com"), "/books/v1/volumes", R"({"totalItems": 1, "items": [
        {"id": "volWalk001", "volumeInfo": {"title": "Walk in Google Books", "authors": ["Ann Writer"]}}]})");
    s.server.routeJson(QStringLiteral("musicbrainz.org"), "/ws/2/release", R"({"count": 1, "releases": [
        {"id": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "title": "Walk in MusicBrainz",
         "artist-credit": [{"name": "Ann Writer"}]}]})");
    s.server.routeJson(QStringLiteral("api.themoviedb.org"), "/3/search/multi", R"({"page": 1, "results": [
        {"id": 603, "media_type": "movie", "title": "Walk in TMDB", "release_date": "1999-03-30"}]})");

    MetadataLookupEnvironment env = s.environment();
    // Emptying this factory makes the view model use the real providers in place of the scripted
    // catalogue. The environment's other settings still lead their requests to the local server.
    env.makeProviders = {};
    env.tmdbAccessKey = [] { return std::optional<QString>(QStringLiteral("0123456789abcdef0123456789abcdef")); };
    auto* vm = new MetadataLookupViewModel(s.book, s.bookmarks, nullptr, env);
    MetadataLookupView::Hooks hooks;
    hooks.settings = s.settings;
    s.view = new MetadataLookupView(vm, hooks);
    // Keeps the sheet object alive when it is closed, so closing and deleting remain separate
    // steps.
    s.view->setAttribute(Qt::WA_DeleteOnClose, false);
    s.view->show();

    // Gives an empty text while there are no results, so it can be polled during a search without
    // reading from an empty list.
    auto firstTitle = [&] { return vm->results().isEmpty() ? QString() : vm->results().first().title; };
    ASSERT_EQ(vm->selectedSource(), MetadataSource::audible);
    WAIT_TRUE(firstTitle() == "Walk in Audible");

    const std::pair<MetadataSource, QString> others[] = {
        {MetadataSource::iTunes, "Walk in Apple Books"},
        {MetadataSource::googleBooks, "Walk in Google Books"},
        {MetadataSource::musicBrainz, "Walk in MusicBrainz"},
        {MetadataSource::tmdb, "Walk in TMDB"},
    };
    for (const auto& [source, title] : others) {
        SCOPED_TRACE(MetadataSources::rawValue(source).toStdString());
        std::unique_ptr<QMenu> menu(s.view->sourcePicker()->buildMenu(nullptr));
        QAction* item = nullptr;
        // The entry is found by the source value stored with it and not by its position, so this
        // test does not depend on the menu's order.
        for (QAction* a : menu->actions())
            if (a->data().toString() == MetadataSources::rawValue(source))
                item = a;
        ASSERT_NE(item, nullptr);
        item->trigger();
        // The source may change before its results arrive, so the title is part of the condition;
        // the previous catalogue's results can't end the wait.
        WAIT_TRUE(vm->selectedSource() == source && firstTitle() == title);
        WAIT_TRUE(s.view->middleState() == MetadataLookupView::MiddleState::results);
        EXPECT_EQ(s.view->rowAt(0)->titleText(), title);
    }
    QStringList hosts;
    // The server's own record shows that each provider really sent its request there, to the host
    // name it uses in earnest.
    for (const FixtureRequest& r : s.server.requests())
        hosts << r.host;
    for (const char* host : {"api.audible.com", "itunes.apple.com", "www.googleapis.com", "musicbrainz.org",
                             "api.themoviedb.org"})
        EXPECT_TRUE(hosts.contains(QLatin1String(host))) << host;
}

// Plays found chapters through a real player store whose engine is a fake, so what would be heard
// is read from the file the engine was given. Found chapter index 0 belongs to /b/1.mp3, 1 to
// /b/2.mp3 and 2 to /b/3.mp3.
TEST(LookupSheet, AFoundChapterIsHeardByClickAndByKeyboard)
{
    // The book's own player over a stand-in engine.
    Answered s;
    auto engines = std::make_shared<FakePlaybackEngineFactory>();
    auto player = std::make_shared<PlayerStore>(s.bookmarks.get(), s.settings.get(), engines);
    auto* vm = new MetadataLookupViewModel(s.book, s.bookmarks, player, s.environment());
    MetadataLookupView::Hooks hooks;
    hooks.settings = s.settings;
    s.view = new MetadataLookupView(vm, hooks);
    s.view->setAttribute(Qt::WA_DeleteOnClose, false);
    s.view->show();
    s.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(s.view));
    // The chapter indexes can be compared with the book's files one to one because the found list
    // matches the book's exactly.
    WAIT_TRUE(s.view->chaptersSectionShown() && vm->chapterMatch().kind == ChapterMatchResult::Kind::exactMatch);
    LookupChapterPreviewList* list = s.view->chapterList();
    WAIT_TRUE(list->canPreview() && list->isVisible());
    ChapterPreviewPlayback* preview = s.view->chapterPreview();
    auto playingFile = [&] {
        // Looks at the engine made last, and gives an empty text as long as none has been made.
        FakePlaybackEngine* engine = engines->last();
        return engine ? engine->asset()->url().toLocalFile() : QString();
    };

    // A click on the second found chapter plays the book's second chapter.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
    // Starting playback leaves work in the player's queue; it has to be run before the index and
    // the engine's file are looked at.
    drainPlayerTasks();
    EXPECT_EQ(preview->playingChapterIndex(), 1);
    EXPECT_EQ(list->playingChapterIndex(), 1);
    EXPECT_EQ(playingFile(), "/b/2.mp3");

    // Down, with the result list focused, steps to the next chapter and leaves the list alone.
    s.view->resultList()->setFocus();
    // Down would normally move a focused list to its next row. The row is noted so that the check
    // below can show the key was taken for the chapters before the list could act on it.
    const int resultRow = s.view->resultList()->currentRow();
    QTest::keyClick(s.view->resultList(), Qt::Key_Down);
    drainPlayerTasks();
    EXPECT_EQ(preview->playingChapterIndex(), 2);
    EXPECT_EQ(playingFile(), "/b/3.mp3");
    EXPECT_EQ(s.view->resultList()->currentRow(), resultRow);

    // Space stops; Down with nothing playing starts the first.
    QTest::keyClick(s.view->resultList(), Qt::Key_Space);
    EXPECT_EQ(preview->playingChapterIndex(), std::nullopt);
    QTest::keyClick(s.view->resultList(), Qt::Key_Down);
    drainPlayerTasks();
    EXPECT_EQ(preview->playingChapterIndex(), 0);
    EXPECT_EQ(playingFile(), "/b/1.mp3");

    // Cancel stops the preview.
    s.view->cancelLookup();
    EXPECT_EQ(preview->playingChapterIndex(), std::nullopt);
}

// Goes from the first result to the second and back again. The return trip matters because it
// would show a verdict, title or cover left over from the result before.
TEST(LookupSheet, DetailPaneShowsTheVerdictRowsAndCoverOfEachSelectedResult)
{
    Answered s;
    s.catalogue->tracks["B0AAAAAAA2"] = threeChapters({"Start", "End"});
    s.catalogue->covers["B0AAAAAAA2"] = pngBytes(Qt::darkRed);
    s.openAndWait();
    LookupDetailPane* pane = s.view->detailPane();
    auto titleRow = [&] { return pane->detailRows()->rows().isEmpty() ? QString() : pane->detailRows()->rows().first().value; };
    // Reads the cover's middle pixel. With no cover it gives an invalid colour, which equals none
    // of the expected ones, so it can be polled while a cover loads.
    auto coverColour = [&] {
        const std::optional<QImage>& image = pane->coverPreview()->cachedCoverImage();
        return image ? image->pixelColor(image->width() / 2, image->height() / 2) : QColor();
    };

    // The first result: its title, the exact-match card and its cover.
    EXPECT_EQ(titleRow(), "The Long Walk");
    EXPECT_TRUE(pane->banner()->verdict().showsCard());
    EXPECT_TRUE(pane->banner()->isVisibleTo(s.view));
    // A copy, so the first result's verdict can still be compared after the banner has changed to
    // another.
    const ChapterMatchVerdict exact = pane->banner()->verdict();
    EXPECT_EQ(coverColour(), QColor(Qt::darkCyan));

    // A click on the second row: the pane follows with that result's own verdict, rows and cover.
    QListWidget* list = s.view->resultList();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    // The selection, the chapter list and the cover are each waited for, since the selection alone
    // does not show that the other two have arrived.
    WAIT_TRUE(s.vm()->selectedRelease() && s.vm()->selectedRelease()->id == "B0AAAAAAA2"
              && s.vm()->tracks().size() == 2 && coverColour() == QColor(Qt::darkRed));
    EXPECT_EQ(titleRow(), "The Long Walk (Abridged)");
    // Two found chapters against the book's three are a count mismatch, so the card stays but its
    // title changes.
    EXPECT_EQ(s.vm()->chapterMatch().kind, ChapterMatchResult::Kind::countMismatch);
    EXPECT_TRUE(pane->banner()->verdict().showsCard());
    EXPECT_NE(pane->banner()->verdict().title, exact.title);
    // The card is as tall as its wrapped lines need, however short the column.
    QApplication::processEvents();
    ChapterMatchBanner* banner = pane->banner();
    // The banner's text wraps, so the height it needs depends on its width; less than this would
    // cut off lines.
    EXPECT_GE(banner->height(), banner->heightForWidth(banner->width()));
    ComponentTest::grabToPng(s.view, QStringLiteral("lookup-sheet-second-result"));

    // And back: the first result's again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    WAIT_TRUE(s.vm()->selectedRelease()->id == "B0AAAAAAA1" && coverColour() == QColor(Qt::darkCyan));
    EXPECT_EQ(titleRow(), "The Long Walk");
    EXPECT_EQ(pane->banner()->verdict().title, exact.title);
}

// The sheet with its results, in German and in Japanese at its smallest size:
// no text is cut off.
TEST(LookupSheet, ResultsFitGermanAndJapaneseAtTheSmallestSize)
{
    // Declared before the sheet and therefore destroyed after it, also when a failed check leaves
    // the test early.
    LanguageFit::EnglishAtEnd english;
    Answered s;
    s.openAndWait();
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        // Returns a text listing what is cut off. An empty one is the pass, and otherwise it is
        // printed behind the language it belongs to.
        const QString clips = LanguageFit::shrinkGrabAndList(s.view, QStringLiteral("lookup-sheet"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
    }
}

// The sheet's middle area with its hint and with a failed search, opened in
// German and in Japanese, at its smallest size: no text is cut off.
TEST(LookupSheet, HintAndErrorFitGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : LanguageFit::languages()) {
        // The language is set before the sheet exists, so its texts are built in that language
        // from the start, unlike the test above, which switches an open sheet.
        LanguageFit::switchTo(language);
        // A new sheet for each language: the round before ended in the error state, and the hint
        // has to be seen first again.
        Sheet s {QString()}; // a book without a title: no first search
        s.open();
        WAIT_TRUE(s.view->middleState() == Middle::hint);
        QString clips = LanguageFit::shrinkGrabAndList(s.view, QStringLiteral("lookup-sheet-hint"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();

        s.catalogue->failSearch = true;
        QTest::keyClicks(s.view->searchField(), QStringLiteral("Walk"));
        QTest::keyClick(s.view->searchField(), Qt::Key_Return);
        WAIT_TRUE(!s.vm()->isSearching() && s.view->middleState() == Middle::error);
        clips = LanguageFit::shrinkGrabAndList(s.view, QStringLiteral("lookup-sheet-error"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
    }
}
