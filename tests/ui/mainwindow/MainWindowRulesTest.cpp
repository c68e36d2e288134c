// The main window's pure drop rules and its toolbar, as tables.

#include "ui/mainwindow/MainToolbar.h"
#include "ui/mainwindow/MainWindowDrops.h"

#include <QAction>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace main_window_rules_test {

// fromLocalFile builds the URL from the text alone, so the files need not exist.
QUrl fileURL(const QString& name) { return QUrl::fromLocalFile(QStringLiteral("/books/") + name); }

// Keeps the order of the list and drops the folder, so results can be compared with plain names.
QStringList names(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out << u.fileName();
    return out;
}

} // namespace main_window_rules_test

using main_window_rules_test::fileURL;
using main_window_rules_test::names;

TEST(MainWindowDropRules, SplitsChapterFilesFromEverythingElseInOrder)
{
    struct Case {
        QStringList dropped;
        QStringList chapterFiles;
        QStringList importURLs;
    };
    // Extensions count in any case, as CHAPTERS.CUE shows. A .txt file is a chapter file unless
    // its name is one of the usual companions such as README or LICENSE, again in any case: c.txt
    // is kept while changelog.TXT goes to the import. Files without an extension and folders go to
    // the import too.
    const QList<Case> cases = {
        {{"chapters.txt"}, {"chapters.txt"}, {}},
        {{"README.TXT"}, {}, {"README.TXT"}},
        {{"notes.txt", "Info.txt", "LICENSE.txt", "changelog.TXT"}, {}, {"notes.txt", "Info.txt", "LICENSE.txt", "changelog.TXT"}},
        {{"CHAPTERS.CUE", "part1.mp3"}, {"CHAPTERS.CUE"}, {"part1.mp3"}},
        {{"b.ffmetadata", "a.xml", "c.txt"}, {"b.ffmetadata", "a.xml", "c.txt"}, {}},
        {{"no-extension", "cover.jpg", "Folder"}, {}, {"no-extension", "cover.jpg", "Folder"}},
    };
    for (const Case& c : cases) {
        QList<QUrl> urls;
        for (const QString& n : c.dropped)
            urls << fileURL(n);
        const SplitDroppedURLs split = splitDroppedURLs(urls);
        // Lists are compared with their order, so a split that sorted or regrouped the URLs would
        // fail.
        EXPECT_EQ(names(split.chapterFiles), c.chapterFiles) << c.dropped.join(',').toStdString();
        EXPECT_EQ(names(split.importURLs), c.importURLs) << c.dropped.join(',').toStdString();
    }
}

TEST(MainWindowDropRules, ImageOnlyDragsAreToldByExtension)
{
    // Returns an owner for the data. In the checks below that temporary lives until the end of the
    // full expression, so the pointer from get() stays valid during the call.
    auto mime = [](const QStringList& files) {
        auto* m = new QMimeData;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << fileURL(f);
        m->setUrls(urls);
        return std::unique_ptr<QMimeData>(m);
    };
    EXPECT_TRUE(isImageOnlyDrop(mime({"a.jpg", "b.PNG"}).get()));
    // One file that is not an image is enough to refuse the whole drag.
    EXPECT_FALSE(isImageOnlyDrop(mime({"a.jpg", "c.mp3"}).get()));
    EXPECT_FALSE(isImageOnlyDrop(mime({"noextension"}).get()));
    // An empty list must not pass as "all of its files are images".
    EXPECT_FALSE(isImageOnlyDrop(mime({}).get()));
    // Image data without any URL, as when a picture itself is dragged, counts as an image although
    // there is no extension to read.
    QMimeData data;
    data.setImageData(QImage(4, 4, QImage::Format_RGB32));
    EXPECT_TRUE(isImageOnlyDrop(&data));
}

TEST(MainWindowDropRules, RoutesDropsByKindTracksAndGuard)
{
    struct Case {
        bool guard;
        int chapterFiles, importURLs, tracks;
        DropRoute route;
    };
    // The guard is looked at first and stops any drop. After it, chapterFile needs three things at
    // once: a chapter file, no import URL and at least one track. With 1, 0 and 3 it is chosen;
    // with 1, 1 and 3 the drop is expanded and imported. Even an empty drop takes that last route.
    const QList<Case> cases = {
        {true, 1, 0, 3, DropRoute::stop},
        {true, 0, 2, 0, DropRoute::stop},
        {false, 1, 0, 3, DropRoute::chapterFile},
        {false, 2, 0, 3, DropRoute::chapterFile},
        {false, 1, 0, 0, DropRoute::expandAndImport}, // no tracks: the file waits for an import
        {false, 1, 1, 3, DropRoute::expandAndImport},
        {false, 0, 1, 3, DropRoute::expandAndImport},
        {false, 0, 0, 0, DropRoute::expandAndImport},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeDrop(c.guard, c.chapterFiles, c.importURLs, c.tracks), c.route)
            << c.guard << c.chapterFiles << c.importURLs << c.tracks;

    // The second decision, made once dropped folders have been expanded. expanded is the number of
    // files that came out.
    struct After {
        DropTarget target;
        int chapterFiles, tracks, expanded;
        ExpandedRoute route;
    };
    // The target decides what an empty expansion means. On the outline, files found start an
    // import; with none, a chapter file is used if there are tracks, and otherwise the drop stops.
    // On the drop zone an import starts in all three rows, even with nothing found.
    const QList<After> after = {
        {DropTarget::outline, 0, 3, 2, ExpandedRoute::startImport},
        {DropTarget::outline, 1, 3, 0, ExpandedRoute::chapterFile},  // README-like import URL dropped, chapter file kept
        {DropTarget::outline, 1, 0, 0, ExpandedRoute::stop},
        {DropTarget::outline, 0, 3, 0, ExpandedRoute::stop},
        {DropTarget::dropZone, 0, 0, 0, ExpandedRoute::startImport}, // empty expansion still imports
        {DropTarget::dropZone, 1, 3, 0, ExpandedRoute::startImport},
        {DropTarget::dropZone, 0, 0, 3, ExpandedRoute::startImport},
    };
    for (const After& c : after)
        EXPECT_EQ(afterExpansion(c.target, c.chapterFiles, c.tracks, c.expanded), c.route)
            << int(c.target) << c.chapterFiles << c.tracks << c.expanded;
}

TEST(MainWindowDropRules, SelectionAfterDeleteFollowsTheFirstDeletedPosition)
{
    // Positions count from 0. deleted holds places in the old list, while selected is a place in
    // the list that remains.
    struct Case {
        QList<qsizetype> deleted;
        qsizetype remaining;
        std::optional<qsizetype> selected;
    };
    // The rows agree with the smaller of the first deleted position and the last remaining one.
    // Deleting 3 and 4 of five leaves three chapters, so 3 is cut to 2. With nothing deleted or
    // nothing left there is no selection.
    const QList<Case> cases = {
        {{1, 3}, 4, 1},   // chapters 2 and 4 of 6: the old chapter 3, now at position 1
        {{3, 4}, 3, 2},   // the last two of 5: the new last chapter
        {{0, 1, 2}, 0, std::nullopt}, // all
        {{}, 5, std::nullopt},
        {{0}, 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selectionIndexAfterDelete(c.deleted, c.remaining), c.selected) << c.remaining;
}

TEST(MainToolbarTest, ButtonsFollowTheFlagsAndTheMode)
{
    // One counter for each callback, in the order of targets: 2 is remove, 5 rename, 6 batch
    // rename and 8 export.
    int calls[9] = {};
    MainToolbarActions actions;
    std::function<void()>* targets[] = {&actions.onNewBook, &actions.onAdd, &actions.onRemove,
                                      &actions.onJoin, &actions.onSplit, &actions.onRename,
                                      &actions.onBatchRename, &actions.onFetchMetadata, &actions.onExport};
    // The callbacks are filled in before the toolbar is built from actions. Each lambda takes i by
    // value, since by reference they would all share a loop variable that is gone when a button is
    // pressed.
    for (int i = 0; i < 9; ++i)
        *targets[i] = [&calls, i] { ++calls[i]; };
    QWidget window;
    MainToolbar toolbar(actions, &window);
    window.show();

    auto keys = [&] {
        QStringList out;
        for (QAction* a : toolbar.shownButtons())
            out << a->objectName();
        return out;
    };
    // Nine callbacks but eight buttons: Rename and Batch Rename share toolbar.rename. The order is
    // checked as well.
    EXPECT_EQ(keys(), (QStringList{"toolbar.newbook", "toolbar.add", "toolbar.remove", "toolbar.join", "toolbar.split",
                                   "toolbar.rename", "toolbar.fetchmetadata", "toolbar.build"}));
    // Nothing enabled but Add.
    for (QAction* a : toolbar.shownButtons())
        EXPECT_EQ(a->isEnabled(), a->objectName() == "toolbar.add") << a->objectName().toStdString();
    EXPECT_EQ(toolbar.button("toolbar.rename")->toolTip(), "Rename selected chapter");
    EXPECT_EQ(toolbar.renameSymbol(), "character.cursor.ibeam");

    // Build is the only button that draws its title.
    auto* build = qobject_cast<QToolButton*>(toolbar.widgetForAction(toolbar.button("toolbar.build")));
    // Ends the test here if the action has no tool button, as the next line dereferences the
    // pointer.
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(qobject_cast<QToolButton*>(toolbar.widgetForAction(toolbar.button("toolbar.join")))->toolButtonStyle(),
              Qt::ToolButtonIconOnly);

    // Ctrl+E does nothing while Build is disabled; once enabled it calls onExport once.
    window.activateWindow();
    // Qt delivers a shortcut only within the active window. Without this wait the first check
    // would pass for the wrong reason, and the second would fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(calls[8], 0);
    MainToolbarState state;
    state.canBuild = true;
    toolbar.apply(state);
    QTest::keyClick(&window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(calls[8], 1);

    // The rename button as Batch Rename: symbol, texts and action switch together.
    struct RenameCase {
        bool batch, rename, available, enabled;
        const char* tooltip;
        const char* symbol;
        // The index in calls that a press must raise, or -1 when the button is disabled and
        // nothing may be called.
        int calledSlot;
    };
    // canBatchRename alone picks the form, so it wins when both flags are set. Availability
    // decides only whether that form is enabled: the last row keeps the batch texts and symbol but
    // calls nothing, and does not fall back to the plain rename.
    const QList<RenameCase> renameCases = {
        {true, false, true, true, "Batch rename selected chapters", "textformat.size", 6},
        {true, true, true, true, "Batch rename selected chapters", "textformat.size", 6},
        {false, true, true, true, "Rename selected chapter", "character.cursor.ibeam", 5},
        {false, false, true, false, "Rename selected chapter", "character.cursor.ibeam", -1},
        // Without the Batch Rename window the form shows, disabled.
        {true, true, false, false, "Batch rename selected chapters", "textformat.size", -1},
    };
    for (const RenameCase& c : renameCases) {
        MainToolbarState s;
        s.canBatchRename = c.batch;
        s.canRename = c.rename;
        s.batchRenameAvailable = c.available;
        toolbar.apply(s);
        QAction* rename = toolbar.button("toolbar.rename");
        EXPECT_EQ(rename->isEnabled(), c.enabled);
        EXPECT_EQ(rename->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(toolbar.renameSymbol(), c.symbol);
        EXPECT_EQ(rename->text(), c.batch ? "Batch Rename" : "Rename");
        // The counters run on through the rows, so each press is judged by its difference.
        const int before5 = calls[5], before6 = calls[6];
        // trigger() on a disabled QAction does nothing, so it can be called in every row.
        rename->trigger();
        EXPECT_EQ(calls[5] - before5, c.calledSlot == 5 ? 1 : 0);
        EXPECT_EQ(calls[6] - before6, c.calledSlot == 6 ? 1 : 0);
    }

    // Library mode: five buttons, and Delete no longer removes.
    MainToolbarState library;
    library.libraryMode = true;
    // Deleting stays allowed, so the silence of the Delete key below is due to the mode and not to
    // a disabled action.
    library.canDelete = true;
    toolbar.apply(library);
    // New Book, Add and Remove are gone, and the others keep their order.
    EXPECT_EQ(keys(), (QStringList{"toolbar.join", "toolbar.split", "toolbar.rename", "toolbar.fetchmetadata",
                                   "toolbar.build"}));
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_EQ(calls[2], 0);
    library.libraryMode = false;
    // The same state with just the mode changed back. Delete now calls onRemove, so hiding the
    // button had suspended its shortcut and not lost it.
    toolbar.apply(library);
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_EQ(calls[2], 1);
    // Add is enabled again without a flag of its own being set here.
    EXPECT_TRUE(toolbar.button("toolbar.add")->isEnabled());
}
