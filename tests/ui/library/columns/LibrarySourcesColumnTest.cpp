/*
 * Exercises the sources column: how many books each filter row counts, which row is highlighted,
 * and which filter is in force. A choice in the column goes out over the shared LibraryBus, and a
 * LibraryBooksColumn listening there must then show as many books as the row counted. Collapsed
 * sections are kept in QSettings, so a second column on the same settings picks them up. The bus
 * and the application palette belong to the whole process, so the spies count only from where they
 * are made and the palette is put back at the end.
 */
#include "ColumnsFixture.h"
#include "DarkPalette.h"
#include "Eventually.h"

#include "library/LibraryBus.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/components/Symbols.h"
#include "ui/library/columns/LibrarySourcesColumn.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTreeWidgetItemIterator>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using SourcesGroup = LibrarySourcesColumnState::Group;
using SourcesKind = LibrarySourcesFilter::Kind;

namespace {

// The settings live in a temporary folder made for each test, so sections start in their default
// state and the user's own preferences stay out of it.
class LibrarySourcesColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    }

    // mp3, m4b, "M4B", [flac, mp3], no formats, empty formats, edited, no cover, offline, missing.
    void loadFixture()
    {
        using columns_test::summary;
        // Artwork is given only where it matters. Books that leave it unset are not counted as
        // lacking a cover; only the explicit false further down is.
        mp3 = summary({.title = "Mp3", .formats = QStringList{"mp3"}, .hasArtwork = true, .builtRevision = 1});
        // The one book with a missing tag. An empty list of missing tags, as on the Empty book,
        // does not count.
        m4b = summary({.title = "M4b", .formats = QStringList{"m4b"}, .missingTags = QStringList{"author"}, .builtRevision = 1});
        // Formats are compared with their case, so "M4B" does not join the m4b row and falls under
        // Other.
        upper = summary({.title = "Upper", .formats = QStringList{"M4B"}, .builtRevision = 1});
        mixed = summary({.title = "Mixed", .formats = QStringList{"flac", "mp3"}, .builtRevision = 1});
        // Formats are left unset here, which is not the same as the empty list on the next book:
        // unset belongs to no format row, empty belongs to Other.
        absent = summary({.title = "Absent", .builtRevision = 1, .needsAttention = true});
        empty = summary({.title = "Empty", .formats = QStringList{}, .missingTags = QStringList{}, .builtRevision = 1});
        // Revision 4 is ahead of the built revision 2, which makes this the only edited book.
        edited = summary({.title = "Edited", .formats = QStringList{"m4a"}, .revision = 4, .builtRevision = 2});
        noCover = summary({.title = "NoCover", .formats = QStringList{"mp3"}, .hasArtwork = false, .builtRevision = 1});
        offline = summary({.title = "Offline", .formats = QStringList{"mp3"}, .builtRevision = 1});
        missing = summary({.title = "Missing", .formats = QStringList{"m4b"}, .builtRevision = 1});
        library.store->setSummaries({mp3, m4b, upper, mixed, absent, empty, edited, noCover, offline, missing});
        // Offline and missing both count as missing sources, which gives 2. Books with no status
        // here are not counted.
        library.setReachability({{offline.id, SourceReachability::Status::offline},
                                 {missing.id, SourceReachability::Status::missing},
                                 {mp3.id, SourceReachability::Status::reachable}});
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    columns_test::Library library;
    LibraryBookSummary mp3, m4b, upper, mixed, absent, empty, edited, noCover, offline, missing;
};

TEST_F(LibrarySourcesColumnTest, CountsOnTheFixtureAgreeWithTheBooksColumn)
{
    loadFixture();
    LibrarySourcesColumn sources(library.store.get(), settings.get());
    // The books column has to exist before the first choice, because it learns the filter from the
    // bus when that choice is made.
    LibraryBooksColumn books({library.store.get(), nullptr, nullptr, settings.get()}, {}, {});

    struct Case {
        LibrarySourcesFilter filter;
        int count;
    };
    // The format rows add up to 2 + 3 + 1 + 3 = 9 of the 10 books; the one left over has no
    // formats set. The mp3 row holds Mp3, NoCover and Offline, and the m4b row holds M4b and
    // Missing.
    const std::vector<Case> cases{
        {LibrarySourcesFilter::make(SourcesKind::all), 10},
        {LibrarySourcesFilter::make(SourcesKind::edited), 1},
        {LibrarySourcesFilter::make(SourcesKind::noCover), 1},
        {LibrarySourcesFilter::make(SourcesKind::missingTags), 1},
        {LibrarySourcesFilter::make(SourcesKind::missingSources), 2},
        {LibrarySourcesFilter::make(SourcesKind::needsAttention), 1},
        {LibrarySourcesFilter::format("m4b"), 2},
        {LibrarySourcesFilter::format("mp3"), 3},
        {LibrarySourcesFilter::format("m4a"), 1},
        // "M4B", [flac, mp3] and [] fall under Other; absent formats under no format row.
        {LibrarySourcesFilter::make(SourcesKind::otherFormats), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.rawValue().toStdString());
        EXPECT_EQ(sources.shownCount(c.filter), c.count);
        // The filter must reach the books column within this call, as nothing turns the event loop
        // before the checks.
        sources.choose(c.filter);
        EXPECT_EQ(books.sourcesFilter(), c.filter);
        // Ties the two columns together: the number on a row has to equal the number of books
        // shown once it is chosen, so a change to the filter's rule must reach both.
        EXPECT_EQ(int(books.visibleBooks().size()), c.count);
    }
    sources.resize(220, 330);
    columns_test::grab(sources, "sources-fixture");

    // Live: a new summary shows in the counts at once.
    auto more = library.store->summaries();
    more.push_back(columns_test::summary({.title = "Late", .formats = QStringList{"mp3"}}));
    library.store->setSummaries(more);
    EXPECT_EQ(sources.shownCount(LibrarySourcesFilter::make(SourcesKind::all)), 11);
    EXPECT_EQ(sources.shownCount(LibrarySourcesFilter::format("mp3")), 4);
}

// From a few thousand books on, the counts are made beside the window's
// thread: they come once made, and changes that come while a count runs end
// in the counts of the list as it is after the last of them.
TEST_F(LibrarySourcesColumnTest, ThousandsOfBooksAreCountedAsideAndEndAsTheListIs)
{
    // Taken from the column's own threshold, so the test stays on the background path if that
    // number changes.
    const int count = int(LibrarySourcesColumn::backgroundCountBooks) + 10;
    std::vector<LibraryBookSummary> books;
    for (int i = 0; i < count; ++i)
        books.push_back(columns_test::summary({.title = QStringLiteral("Book %1").arg(i),
                                               .formats = QStringList{i % 3 == 0 ? QStringLiteral("m4b") : QStringLiteral("mp3")},
                                               .builtRevision = 1}));
    library.store->setSummaries(books);
    LibrarySourcesColumn sources(library.store.get(), settings.get());
    const LibrarySourcesFilter allBooks = LibrarySourcesFilter::make(SourcesKind::all);
    const LibrarySourcesFilter edited = LibrarySourcesFilter::make(SourcesKind::edited);
    ASSERT_EVENTUALLY(sources.shownCount(allBooks) == count);
    // Every third book from index 0 is m4b, so the number is count / 3 rounded up. With 10 books,
    // indexes 0, 3, 6 and 9 match, and (10 + 2) / 3 is 4.
    EXPECT_EQ(sources.shownCount(LibrarySourcesFilter::format("m4b")), (count + 2) / 3);
    EXPECT_EQ(sources.shownCount(edited), 0);

    // Three edits at once: the first one's count runs while the others come.
    for (size_t i = 0; i < 3; ++i)
        library.store->markEdited(books[i].id);
    // Waits for the final number only. Counts of 1 or 2 may show on the way, but the column must
    // not settle on a count begun before the last edit.
    ASSERT_EVENTUALLY(sources.shownCount(edited) == 3);
    EXPECT_EQ(sources.shownCount(allBooks), count);
}

TEST_F(LibrarySourcesColumnTest, AnEmptyLibraryShowsEveryRowAtZero)
{
    LibrarySourcesColumn sources(library.store.get(), settings.get());
    // Goes through the column's own list of rows, so a row added later is covered too.
    for (const auto& filter : LibrarySourcesColumnState::rowFilters())
        EXPECT_EQ(sources.shownCount(filter), 0) << filter.rawValue().toStdString();
    EXPECT_EQ(sources.list()->topLevelItemCount(), 4); // All Books, Edited, Health, Formats
}

// The counts and the section titles take their colour from the list's
// palette as it is when they show, not as it was when the column was made:
// a dark style sheet laid on the window, or a dark palette, leaves them
// readable at 4.5:1 or more over what lies behind them.
TEST_F(LibrarySourcesColumnTest, CountsAndSectionTitlesReadUnderADarkStyleSheetAndPalette)
{
    loadFixture();
    QWidget window;
    // The window is the parent and owns the column, so there is no delete here.
    auto* sources = new LibrarySourcesColumn(library.store.get(), settings.get(), &window);
    window.resize(260, 400);
    // Kept so that the application's palette can be restored, and also the base from which the
    // dark one is made.
    const QPalette light = QApplication::palette();
    const QPalette dark = darkDesktopPalette(light);
    struct Case {
        const char* name;
        std::function<void()> apply;
    };
    // The cases build on each other in this order: the second takes off the first one's style
    // sheet, so the third tests the dark palette alone.
    const Case cases[] = {
        {"a dark style sheet",
         [&] { window.setStyleSheet(QStringLiteral("QWidget { color: #e6e6e6; background-color: #1e1e1e; }")); }},
        {"no style sheet", [&] { window.setStyleSheet(QString()); }},
        {"a dark palette", [&] { QApplication::setPalette(dark); }},
    };
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        // Lets the style and palette changes reach the list before its colours are read.
        QCoreApplication::processEvents();
        const QPalette shown = sources->list()->palette();
        // Collects the failures instead of stopping at the first, so one message names each
        // unreadable item with its two colours.
        QStringList unreadable;
        QTreeWidgetItemIterator it(sources->list());
        for (; *it; ++it) {
            QTreeWidgetItem* item = *it;
            // A section's title, or a row's count.
            const int column = item->childCount() > 0 ? 0 : 1;
            const QColor text = item->foreground(column).color();
            // The text is checked against both roles, since either may be the colour painted
            // behind it.
            for (const QPalette::ColorRole behind : {QPalette::Window, QPalette::Base})
                if (Symbols::contrastRatio(text, shown.color(behind)) < 4.5)
                    unreadable << item->text(0) + QStringLiteral(": ") + text.name(QColor::HexArgb) + QStringLiteral(" on ")
                                      + shown.color(behind).name();
        }
        EXPECT_TRUE(unreadable.isEmpty()) << unreadable.join(QStringLiteral("; ")).toStdString();
    }
    // The palette is set on the application, so without this later tests would run with the dark
    // one.
    QApplication::setPalette(light);
}

TEST_F(LibrarySourcesColumnTest, CollapsingHealthKeepsItsFilterAndOpeningItHighlightsItAgain)
{
    loadFixture();
    LibrarySourcesColumn sources(library.store.get(), settings.get());
    LibraryBooksColumn books({library.store.get(), nullptr, nullptr, settings.get()}, {}, {});
    // Made after both columns, so whatever they post while being built is not counted.
    QSignalSpy filters(&LibraryBus::shared(), &LibraryBus::sourcesFilterChanged);
    QSignalSpy content(&LibraryBus::shared(), &LibraryBus::columnContentChanged);

    const auto noCoverFilter = LibrarySourcesFilter::make(SourcesKind::noCover);
    sources.choose(noCoverFilter);
    ASSERT_EQ(filters.count(), 1);
    // Taking the entry out empties the spy, so the next count starts from zero.
    EXPECT_EQ(filters.takeFirst().at(0).toString(), "noCover");

    // Collapsing hides the chosen row, so the highlight goes while the filter stays in force. It
    // is announced as a change of content and not of filter, and the books shown stay the same.
    sources.setSectionExpanded(SourcesGroup::health, false);
    EXPECT_EQ(content.count(), 1);
    EXPECT_EQ(filters.count(), 0);
    EXPECT_FALSE(sources.state().selection());
    EXPECT_EQ(sources.state().activeFilter(), noCoverFilter);
    EXPECT_EQ(books.sourcesFilter(), noCoverFilter);
    EXPECT_EQ(books.visibleBooks().size(), 1u);
    EXPECT_FALSE(settings->value(LibrarySourcesColumnState::healthExpandedKey).toBool());

    sources.setSectionExpanded(SourcesGroup::health, true);
    EXPECT_EQ(content.count(), 2);
    // Opening the section brings the highlight back, and the same filter is posted once more
    // although it never stopped applying.
    ASSERT_EQ(filters.count(), 1);
    EXPECT_EQ(filters.takeFirst().at(0).toString(), "noCover");
    EXPECT_EQ(sources.state().selection(), std::optional(noCoverFilter));
    EXPECT_TRUE(settings->value(LibrarySourcesColumnState::healthExpandedKey).toBool());

    // The flags survive a new column.
    sources.setSectionExpanded(SourcesGroup::formats, false);
    // Reads the same settings while the first column is still alive, so the flags must be written
    // when a section changes and not when its column is destroyed.
    LibrarySourcesColumn again(library.store.get(), settings.get());
    EXPECT_TRUE(again.state().isExpanded(SourcesGroup::health));
    EXPECT_FALSE(again.state().isExpanded(SourcesGroup::formats));
}

TEST_F(LibrarySourcesColumnTest, AnEmptiedSelectionAndResetsFallBackToAllBooks)
{
    // Uses the state without a column, so an emptied selection can be passed in directly, as a
    // list would report it.
    LibrarySourcesColumnState state(settings.get());
    QSignalSpy filters(&LibraryBus::shared(), &LibraryBus::sourcesFilterChanged);

    // Emptied while the section is open: All Books, posted.
    state.selectionChanged(LibrarySourcesFilter::format("mp3"));
    // With the section open, an empty selection means the user has cleared the row, and it turns
    // into the All Books filter.
    state.selectionChanged(std::nullopt);
    EXPECT_EQ(state.selection(), std::optional(LibrarySourcesFilter()));
    EXPECT_EQ(filters.last().at(0).toString(), "all");

    // A reset while All Books is highlighted posts nothing.
    filters.clear();
    state.reset();
    EXPECT_EQ(filters.count(), 0);

    // A reset while a collapsed section's filter is in force posts "all".
    state.selectionChanged(LibrarySourcesFilter::make(SourcesKind::missingTags));
    state.setExpanded(SourcesGroup::health, false);
    // The same empty selection means something else once the section is collapsed: the row is only
    // hidden, so the selection stays empty and the missing-tags filter stays active.
    state.selectionChanged(std::nullopt);
    EXPECT_FALSE(state.selection());
    filters.clear();
    // Nothing is highlighted, but the active filter is not All Books, so this reset has a change
    // to announce.
    state.reset();
    ASSERT_EQ(filters.count(), 1);
    EXPECT_EQ(filters.first().at(0).toString(), "all");
    EXPECT_EQ(state.activeFilter(), LibrarySourcesFilter());

    // Choosing the same row again still posts.
    filters.clear();
    state.selectionChanged(LibrarySourcesFilter::make(SourcesKind::edited));
    state.selectionChanged(LibrarySourcesFilter::make(SourcesKind::edited));
    // The state does not drop repeats: two equal choices give two posts.
    EXPECT_EQ(filters.count(), 2);
}

TEST_F(LibrarySourcesColumnTest, TheBusResetSelectsAllBooksInTheList)
{
    loadFixture();
    LibrarySourcesColumn sources(library.store.get(), settings.get());
    // Starts from a row other than All Books, so the reset has something to change.
    sources.choose(LibrarySourcesFilter::format("m4b"));
    LibraryBus::shared().postResetViewFilters();
    EXPECT_EQ(sources.state().activeFilter(), LibrarySourcesFilter());
    // Looks at the list itself, since the state could be reset while the old row stayed
    // highlighted.
    const auto selected = sources.list()->selectedItems();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first()->text(0), "All Books");
}

} // namespace
