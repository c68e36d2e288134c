// The library window with its three panes (sources, books, editor) in German
// and Japanese at its minimum size: no text is cut off. The columns are the
// real ones over a small library; the editor pane is a stand-in.

#include "LibraryWindowTestSupport.h"
#include "TextFit.h"
#include "platform/Localization.h"
#include "ui/library/columns/ColumnsFixture.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryQueueFeed.h"
#include "ui/library/columns/LibrarySourcesColumn.h"
#include "ui/library/columns/ThumbLoader.h"
#include "ui/library/window/LibraryThreePaneContainer.h"
#include "ui/library/window/LibraryWindowAttachment.h"

#include <QAbstractItemDelegate>
#include <QDialog>
#include <QLabel>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Rows of `tree` (Qt's own item painting, which elides) whose text and icon
// need more room than their cell: "title: needs N, has M".
QStringList cutRows(QTreeWidget* tree)
{
    // Walks the visible rows breadth first and compares the width the delegate asks for with the
    // width of the cell it would paint into. The result is empty when everything fits, so the
    // caller can print the entries as the failure text.
    QStringList out;
    QStyleOptionViewItem option;
    // initFrom() takes palette, direction and font metrics from the viewport but leaves the view
    // item's own font and decoration size alone. Both are set by hand below, because the
    // delegate's size hint is measured from them.
    option.initFrom(tree->viewport());
    option.font = tree->font();
    option.decorationSize = tree->iconSize();
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        items << tree->topLevelItem(i);
    while (!items.isEmpty()) {
        QTreeWidgetItem* item = items.takeFirst();
        // Children of a collapsed item are left out: they have no place on screen, so their visual
        // rectangle would be empty and each would be reported as cut.
        if (item->isExpanded())
            for (int i = 0; i < item->childCount(); ++i)
                items << item->child(i);
        for (int column = 0; column < tree->columnCount(); ++column) {
            const QModelIndex index = tree->indexFromItem(item, column);
            const int need = tree->itemDelegateForIndex(index)->sizeHint(option, index).width();
            const int have = tree->visualRect(index).width();
            // One pixel of difference is allowed: a need of 101 in a cell of 100 passes, 102 is
            // reported. Cells without text are skipped, whatever width their hint asks for.
            if (!item->text(column).isEmpty() && need > have + 1)
                out << QStringLiteral("%1: needs %2, has %3").arg(item->text(column)).arg(need).arg(have);
        }
    }
    return out;
}

// A whole library window over three books. The member order matters: the columns hold pointers to
// the store, queue, thumbs and settings, so the window stands last and is destroyed first, and the
// folder stands first so that it outlives the settings file inside it.
struct ThreePaneLibraryWindow {
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    columns_test::Library library;
    LibraryQueueFeed queue;
    ThumbLoader thumbs;
    LibrarySidebarActions actions;
    LibraryBooksColumnHooks hooks;
    QMainWindow window;

    ThreePaneLibraryWindow()
    {
        using columns_test::summary;
        // The three books differ in state: one with an author, one whose revision 3 is ahead of
        // its built revision 1, and one that needs attention.
        library.store->setSummaries(
            {summary({.title = "Night Harbor", .author = QStringLiteral("Ada Lindqvist"), .formats = QStringList{"mp3"}}),
             summary({.title = "The Long Road", .formats = QStringList{"m4b"}, .revision = 3, .builtRevision = 1,
                      .built = true}),
             summary({.title = "Absent", .needsAttention = true})});
        actions.activate = [](QUuid) -> AsyncTask<bool> { co_return true; };
        actions.remove = [](LibraryBookSummary) -> AsyncTask<> { co_return; };
        actions.addFilesToBook = [](LibraryBookSummary, QList<QUrl>) -> AsyncTask<> { co_return; };
        actions.addBooks = []() -> AsyncTask<> { co_return; };
        hooks.isImporting = [] { return false; };
        hooks.hasExclusiveOperation = [] { return false; };
        hooks.addBooksIdle = [] { return true; };
        hooks.rowDropInFlight = [] { return false; };
        hooks.reduceMotion = [] { return true; };
        hooks.beep = [] {};

        // Written before the panes are attached at the end of the constructor; the test later
        // expects the columns to be visible from the start.
        settings.setValue(QStringLiteral("library.enabled"), true);
        settings.setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
        LibraryPaneFactories panes;
        panes.sources = [this](QWidget* parent) {
            return new LibrarySourcesColumn(library.store.get(), &settings, parent);
        };
        panes.books = [this](QWidget* parent) {
            // This column takes no parent in its constructor, so it is given one here. The
            // factories capture this object and hand out pointers to its members, which ties the
            // window's life to it.
            auto* column = new LibraryBooksColumn(
                LibraryBooksColumn::Services{library.store.get(), &queue, &thumbs, &settings}, actions, hooks);
            column->setParent(parent);
            return column;
        };
        LibraryThreePaneEnvironment env;
        env.settings = &settings;
        env.reduceMotion = [] { return true; };
        // A fixed screen area keeps the layout independent of the screen of the machine that runs
        // the test.
        env.screenArea = [](const QWidget*) { return std::optional<QRect>(QRect(0, 0, 1920, 1080)); };
        env.beep = [] {};
        env.hasActiveBook = [] { return false; };
        auto* editor = new QLabel(QStringLiteral("Editor"));
        editor->setObjectName(QStringLiteral("editor.standIn"));
        window.setMinimumWidth(495);
        window.setCentralWidget(LibraryWindowAttachment::apply(editor, settings, std::move(panes), 1, std::move(env),
                                                               LibraryWindowSheets{}, &window));
    }
};

} // namespace

// Builds 22 windows, one pair for each of the eleven languages, shrinks each to its smallest size
// and looks for cut texts in the widgets and in the rows of the sources tree.
TEST(LibraryWindowTextFit, TheThreePanesKeepTheirTextsWholeInGermanAndJapanese)
{
    for (const QString& language :
         {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja"), QStringLiteral("uk"), QStringLiteral("fr"),
          QStringLiteral("pt"), QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("zh-Hans"),
          QStringLiteral("ko"), QStringLiteral("tr")}) {
        for (const bool liveSwitch : {false, true}) {
            // The columns take their texts as they are made, as after a restart
            // in that language; or are made in English and switched live.
            Localization::shared().setLanguage(liveSwitch ? QStringLiteral("en") : language);
            ThreePaneLibraryWindow library;
            library.window.show();
            if (liveSwitch) {
                // The English layout has to be finished before the switch, otherwise the texts
                // would be made in the new language and nothing would be replaced live.
                ASSERT_TRUE(TextFit::waitForLayout(&library.window));
                Localization::shared().setLanguage(language);
            }
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&library.window));
            ASSERT_TRUE(TextFit::waitForLayout(&library.window));
            auto* container = qobject_cast<LibraryThreePaneContainer*>(library.window.centralWidget());
            ASSERT_TRUE(container);
            EXPECT_TRUE(container->controller()->columnsVisible());
            // The larger value is taken for width and height separately: a minimum width of 495
            // with a hint of 600 gives 600.
            library.window.resize(library.window.minimumSize().expandedTo(library.window.minimumSizeHint()));
            ASSERT_TRUE(TextFit::waitForLayout(&library.window));
            const QString shot =
                QStringLiteral("library-three-panes-%1%2-min").arg(language, liveSwitch ? "-switched" : "");
            LibraryWindowTest::grabToPng(&library.window, shot);
            const QList<TextFit::Clip> clips = TextFit::clipped(&library.window);
            EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
            auto* sources = library.window.findChild<QTreeWidget*>(QStringLiteral("library.sourcesList"));
            ASSERT_TRUE(sources);
            // The tree's rows are painted by its delegate and are not widgets, so they get a check
            // of their own.
            const QStringList rows = cutRows(sources);
            EXPECT_TRUE(rows.isEmpty()) << shot.toStdString() << ":\n" << rows.join('\n').toStdString();
            // Nothing keeps the old language.
            QStringList shown;
            for (int i = 0; i < sources->topLevelItemCount(); ++i)
                shown << sources->topLevelItem(i)->text(0);
            // The expected texts are looked up now, in the language just set, so a column that
            // kept its English rows would lack them. Other rows and their order do not matter.
            for (const QString& wanted : {Localization::text("library.sources.allBooks", "All Books"),
                                          Localization::text("library.sources.edited", "Edited"),
                                          Localization::text("library.sources.health", "Health"),
                                          Localization::text("library.sources.formats", "Formats")})
                EXPECT_TRUE(shown.contains(wanted)) << shot.toStdString() << ": " << shown.join('|').toStdString();
        }
    }
    // The localization object is shared by the whole process, so tests that run afterwards would
    // otherwise start in the last language of the list.
    Localization::shared().setLanguage(QStringLiteral("en"));
}
