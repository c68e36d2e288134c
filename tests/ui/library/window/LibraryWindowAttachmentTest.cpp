/*
 * Checks what LibraryWindowAttachment::apply() makes of an editor widget: the same widget when the
 * library is off, or a three-pane container around it when it is on. Attached builds a window on
 * its own preferences file and passes in the callbacks of Panes and Sheets, which count how often
 * they are called. The tests then act from outside, by a notice on the shared LibraryBus, a
 * refresh() or addBooksPendingChanged(), and read the counters and the attachment's state to see
 * which sheets and panes were touched.
 */
#include "LibraryWindowTestSupport.h"
#include "library/LibraryBus.h"
#include "ui/library/window/LibraryWindowAttachment.h"

#include <QDialog>
#include <QLabel>
#include <gtest/gtest.h>

namespace window_attachment_test {

struct Panes {
    int booksRefreshes = 0;
    int sourcesRefreshes = 0;
    int editorRefreshes = 0;

    // The callbacks capture this object's address, so it must stay where it is while the panes can
    // call them. There is no factory for the editor, because its widget is handed to apply()
    // directly.
    LibraryPaneFactories factories()
    {
        LibraryPaneFactories f;
        f.books = [](QWidget* parent) { return new QLabel(QStringLiteral("Books"), parent); };
        f.sources = [](QWidget* parent) { return new QLabel(QStringLiteral("Sources"), parent); };
        f.refreshBooks = [this](QWidget*) { ++booksRefreshes; };
        f.refreshSources = [this](QWidget*) { ++sourcesRefreshes; };
        f.refreshEditor = [this](QWidget*) { ++editorRefreshes; };
        return f;
    }
};

// Plays the library's side of both sheets. The tests change its fields between steps, and the
// hooks read them at the time of the call.
struct Sheets {
    int convertMade = 0;
    // Unset means that no preparation is waiting; an empty list means that one is waiting but has
    // no rows. The two must stay apart, since the second still shows a sheet.
    std::optional<QStringList> pending;
    int addMade = 0;
    int finishedWithoutOutcome = 0;
    bool haveServices = true;
    // The callback that came with the latest convert sheet, kept so that a test can dismiss the
    // sheet as its own buttons would.
    std::function<void()> dismissConvert;

    LibraryWindowSheets hooks()
    {
        LibraryWindowSheets s;
        s.makeConvertSheet = [this](QWidget* parent, std::function<void()> dismiss) -> QDialog* {
            // Returning before the counter goes up keeps convertMade equal to the number of sheets
            // really created.
            if (!haveServices)
                return nullptr;
            ++convertMade;
            dismissConvert = std::move(dismiss);
            auto* sheet = new QDialog(parent);
            sheet->setObjectName(QStringLiteral("library.convertSheet"));
            return sheet;
        };
        s.pendingAddRowIDs = [this] { return pending; };
        s.makeAddBooksSheet = [this](QWidget* parent) {
            ++addMade;
            return new QDialog(parent);
        };
        s.finishAddBooksWithoutOutcome = [this] {
            ++finishedWithoutOutcome;
            // Finishing also ends the preparation, so the next call to pendingAddRowIDs reports
            // nothing waiting and no new sheet is due.
            pending.reset();
        };
        return s;
    }
};

// The order of the members matters: they are destroyed from last to first, so the window goes
// before the settings its environment points to, and the settings go before the folder that holds
// their file.
struct Attached {
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    QMainWindow window;
    QWidget* content = new QLabel(QStringLiteral("Editor"));
    Panes panes;
    Sheets sheets;
    QWidget* central = nullptr;

    explicit Attached(bool enabled)
    {
        // Written before apply() is called, because that call decides from this preference whether
        // to wrap the content.
        settings.setValue(QStringLiteral("library.enabled"), enabled);
        LibraryThreePaneEnvironment env;
        env.settings = &settings;
        env.reduceMotion = [] { return true; };
        // A fixed screen area keeps the layout independent of the machine that runs the test.
        env.screenArea = [](const QWidget*) { return std::optional<QRect>(QRect(0, 0, 1920, 1080)); };
        // The 7 is the language identifier the container starts with; the refresh test relies on
        // it.
        central = LibraryWindowAttachment::apply(content, settings, panes.factories(), 7, env, sheets.hooks(),
                                                 &window);
        // The window takes ownership of whatever apply() returned, be it the bare content or the
        // container around it.
        window.setCentralWidget(central);
    }
    LibraryWindowAttachment* attachment() const { return LibraryWindowAttachment::of(central); }
};

} // namespace window_attachment_test

using window_attachment_test::Attached;

TEST(LibraryWindowAttachment, WithTheLibraryOffTheContentStaysAndNoSheetAppears)
{
    Attached a(false);
    // The very same pointer comes back, so a window without the library has no extra layer around
    // its editor.
    EXPECT_EQ(a.central, a.content);
    EXPECT_EQ(a.attachment(), nullptr);
    LibraryBus::shared().postShowConvert();
    EXPECT_EQ(a.sheets.convertMade, 0);
    a.window.resize(495, 506);
    a.window.show();
    EXPECT_FALSE(LibraryWindowTest::grabToPng(&a.window, QStringLiteral("library-off-plain-editor")).isEmpty());
}

TEST(LibraryWindowAttachment, WithTheLibraryOnTheContentBecomesTheEditorPane)
{
    Attached a(true);
    // The cast gives null if apply() returned the plain content, and the assertion then stops the
    // test before the pointer is used.
    auto* container = qobject_cast<LibraryThreePaneContainer*>(a.central);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->minimumHeight(), 513);
    EXPECT_EQ(container->editorContent(), a.content);
    EXPECT_TRUE(container->editorHost()->isAncestorOf(a.content));
    EXPECT_EQ(container->controller()->editorPane(), container->editorHost());
    EXPECT_EQ(container->controller()->booksPane(), container->booksHost());
    // Only the books column's host carries the identifier.
    EXPECT_EQ(container->booksHost()->objectName(), QStringLiteral("tolvane.library.sidebarHost"));
    EXPECT_NE(container->sourcesHost()->objectName(), QStringLiteral("tolvane.library.sidebarHost"));
    EXPECT_NE(container->editorHost()->objectName(), QStringLiteral("tolvane.library.sidebarHost"));
    // The column counts as inside itself, while a null widget counts as outside, so callers can
    // pass a focus widget that may not exist.
    EXPECT_TRUE(LibraryThreePaneContainer::isInsideBooksColumn(container->booksColumn()));
    EXPECT_FALSE(LibraryThreePaneContainer::isInsideBooksColumn(container->sourcesColumn()));
    EXPECT_FALSE(LibraryThreePaneContainer::isInsideBooksColumn(a.content));
    EXPECT_FALSE(LibraryThreePaneContainer::isInsideBooksColumn(nullptr));
}

TEST(LibraryWindowAttachment, UpdatesRefreshTheColumnsAlwaysAndTheEditorOncePerLanguage)
{
    Attached a(true);
    auto* container = qobject_cast<LibraryThreePaneContainer*>(a.central);
    ASSERT_TRUE(container);
    // The same identifier as at construction, so both columns refresh and the editor does not.
    container->refresh(7);
    EXPECT_EQ(a.panes.booksRefreshes, 1);
    EXPECT_EQ(a.panes.sourcesRefreshes, 1);
    EXPECT_EQ(a.panes.editorRefreshes, 0);
    container->refresh(8);
    EXPECT_EQ(a.panes.editorRefreshes, 1);
    container->refresh(8);
    // The editor was refreshed once, on the step from 7 to 8; the second 8 changes nothing. The
    // columns have no such check, so three calls give three refreshes each.
    EXPECT_EQ(a.panes.editorRefreshes, 1);
    EXPECT_EQ(a.panes.booksRefreshes, 3);
    EXPECT_EQ(a.panes.sourcesRefreshes, 3);
    EXPECT_EQ(container->lastLocalizationID(), 8);
}

TEST(LibraryWindowAttachment, TheConvertNoticeShowsOneSheetUntilItIsDismissed)
{
    Attached a(true);
    a.window.show();
    LibraryBus::shared().postShowConvert();
    LibraryBus::shared().postShowConvert();
    // The second notice arrives while the first sheet is still up and must not create another.
    EXPECT_EQ(a.sheets.convertMade, 1);
    ASSERT_TRUE(a.attachment()->convertSheet());
    EXPECT_TRUE(a.attachment()->convertSheet()->isVisible());
    EXPECT_TRUE(a.attachment()->isConvertShown());
    a.sheets.dismissConvert();
    EXPECT_FALSE(a.attachment()->isConvertShown());
    // Gives the dismissed sheet a turn of the event loop before the next notice asks for a new
    // one.
    QCoreApplication::processEvents();
    LibraryBus::shared().postShowConvert();
    EXPECT_EQ(a.sheets.convertMade, 2);

    // Closed by Esc, it can come again as well.
    QTest::keyClick(a.attachment()->convertSheet(), Qt::Key_Escape);
    // QDialog turns Escape into reject(), so the sheet closes without its dismiss callback; the
    // shown state has to be cleared on this path too.
    EXPECT_FALSE(a.attachment()->isConvertShown());

    // Without the library's services there is nothing to show.
    a.sheets.haveServices = false;
    LibraryBus::shared().postShowConvert();
    // The hook returned null, so the count stays at 2, and the attachment must not regard a sheet
    // as shown.
    EXPECT_EQ(a.sheets.convertMade, 2);
    EXPECT_FALSE(a.attachment()->isConvertShown());
}

TEST(LibraryWindowAttachment, TheAddBooksSheetFollowsThePresentersPendingPreparation)
{
    // The identity is the first row's, or a fixed text when there are no rows. It decides below
    // whether an open sheet is kept or replaced.
    EXPECT_EQ(LibraryWindowAttachment::pendingIdentity({}), QStringLiteral("library.add.pending"));
    EXPECT_EQ(LibraryWindowAttachment::pendingIdentity({QStringLiteral("r1"), QStringLiteral("r2")}),
              QStringLiteral("r1"));

    Attached a(true);
    a.window.show();
    LibraryWindowAttachment* attachment = a.attachment();
    // A plan without rows still shows its sheet.
    a.sheets.pending = QStringList{};
    attachment->addBooksPendingChanged();
    ASSERT_TRUE(attachment->addBooksSheet());
    EXPECT_EQ(attachment->addBooksIdentity(), QStringLiteral("library.add.pending"));

    // The same first row keeps the sheet; another replaces it.
    a.sheets.pending = QStringList{QStringLiteral("r1")};
    attachment->addBooksPendingChanged();
    // The identity went from the fixed text to "r1", so a second sheet was made.
    EXPECT_EQ(a.sheets.addMade, 2);
    a.sheets.pending = QStringList{QStringLiteral("r1"), QStringLiteral("r9")};
    attachment->addBooksPendingChanged();
    // The added "r9" leaves the first row as it was, so the user's open sheet is not disturbed.
    EXPECT_EQ(a.sheets.addMade, 2);
    // Replacing a sheet closes the old one, but that must not count as the user giving up the
    // preparation.
    EXPECT_EQ(a.sheets.finishedWithoutOutcome, 0);

    // The presenter finished through the sheet's own buttons: the sheet goes
    // and nothing more is finished.
    a.sheets.pending.reset();
    attachment->addBooksPendingChanged();
    EXPECT_EQ(attachment->addBooksSheet(), nullptr);
    EXPECT_EQ(a.sheets.finishedWithoutOutcome, 0);

    // Closed from outside while still pending: finished without an outcome, once.
    a.sheets.pending = QStringList{QStringLiteral("r2")};
    attachment->addBooksPendingChanged();
    ASSERT_TRUE(attachment->addBooksSheet());
    // Rejected while pending is still set, which is how the attachment can tell this from the case
    // above, where the presenter had finished first.
    attachment->addBooksSheet()->reject();
    EXPECT_EQ(a.sheets.finishedWithoutOutcome, 1);
    EXPECT_EQ(attachment->addBooksSheet(), nullptr);
    attachment->addBooksPendingChanged();
    // The finish hook cleared pending, so this further change brings no sheet: the three are the
    // one without rows, "r1" and "r2".
    EXPECT_EQ(a.sheets.addMade, 3);
}
