// How the books column's list follows the library without listing it anew:
// a long list sorted on its own thread and shown in portions, a changed book
// that moves or updates its own row only, and thumbnails that come back
// after their row went.
#include "ColumnsFixture.h"

#include "library/LibraryBus.h"
#include "library/LibrarySearchFilter.h"
#include "library/LibrarySortOrder.h"
#include "model/BookStateDTO.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryBooksModel.h"
#include "ui/library/columns/ThumbLoader.h"

#include <QListView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sys/stat.h>

using columns_test::spinUntil;
using columns_test::summary;

namespace {

// Long enough for the sanitizer builds.
constexpr int longWaitMs = 60000;

class LibraryBooksListUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        actions.activate = [this](QUuid id) -> AsyncTask<bool> {
            library.store->setActiveBookID(id);
            co_return true;
        };
    }

    std::unique_ptr<LibraryBooksColumn> makeColumn()
    {
        auto column = std::make_unique<LibraryBooksColumn>(
            LibraryBooksColumn::Services{library.store.get(), nullptr, &thumbs, settings.get()}, actions,
            LibraryBooksColumnHooks{});
        column->resize(280, 420);
        return column;
    }

    // `count` books "Book 00000"... in a shuffled order, by "Author A" and "Author B" in turn.
    static std::vector<LibraryBookSummary> books(int count)
    {
        std::vector<LibraryBookSummary> made;
        for (int i = 0; i < count; ++i) {
            const int n = (i * 7919) % count; // 7919 is prime: every number once
            made.push_back(summary({.title = QStringLiteral("Book %1").arg(n, 5, 10, QLatin1Char('0')),
                                    .author = n % 2 ? QStringLiteral("Author B") : QStringLiteral("Author A"),
                                    .editedSecs = n}));
        }
        return made;
    }

    static std::vector<QUuid> ids(const std::vector<LibraryBookSummary>& books)
    {
        std::vector<QUuid> out;
        for (const auto& b : books)
            out.push_back(b.id);
        return out;
    }

    static std::vector<QUuid> listedIDs(const LibraryBooksModel& model)
    {
        std::vector<QUuid> out;
        for (int row = 0; row < model.rowCount(); ++row)
            out.push_back(model.inputs(row)->summary.id);
        return out;
    }

    static bool settled(const LibraryBooksColumn& column)
    {
        return !column.isSorting() && !column.model()->isFilling();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    columns_test::Library library;
    ThumbLoader thumbs;
    LibrarySidebarActions actions;
};

TEST_F(LibraryBooksListUpdatesTest, ALongListComesInPortionsAndEndsInTheOrderOfASearchTypedMeanwhile)
{
    const int count = 6000;
    ASSERT_GE(size_t(count), LibraryBooksColumn::backgroundSortBooks);
    std::vector<LibraryBookSummary> all = books(count);
    library.store->setSummaries(all);
    // The remembered book is one of the searched ones, far down the list.
    const auto remembered = std::find_if(all.begin(), all.end(),
                                         [](const auto& b) { return b.title == QStringLiteral("Book 05990"); });
    ASSERT_NE(remembered, all.end());
    library.store->setActiveBookID(remembered->id);
    LibraryBus::shared().postSortChanged(QStringLiteral("title"));

    auto column = makeColumn();
    // Nothing is sorted on the window's thread: the list waits for the sorting thread.
    EXPECT_TRUE(column->isSorting());
    EXPECT_EQ(column->model()->rowCount(), 0);
    EXPECT_EQ(column->listArea(), LibraryBooksColumn::ListArea::list);
    column->show();

    // The rows shown after each step; a search typed while the list fills
    // (after its second step), and the order changed once more while that
    // search is sorted.
    LibraryBooksModel& model = *column->model();
    std::vector<int> shown;
    QObject::connect(&model, &QAbstractItemModel::modelReset, column.get(), [&] { shown.push_back(model.rowCount()); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, column.get(), [&] {
        shown.push_back(model.rowCount());
        if (shown.size() != 2)
            return;
        EXPECT_TRUE(model.isFilling());
        LibraryBus::shared().postSearchChanged(QStringLiteral("author a"));
        LibraryBus::shared().postSortChanged(QStringLiteral("recentlyEdited"));
        LibraryBus::shared().postSortChanged(QStringLiteral("title"));
    });
    ASSERT_TRUE(spinUntil([&] { return shown.size() > 2 && settled(*column); }, longWaitMs));
    // The whole list a portion at a time, as far as it came while the search
    // was sorted; then the searched list anew, portion by portion.
    const int portion = LibraryBooksModel::fillPortion;
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(std::vector<int>(shown.end() - 3, shown.end()), (std::vector<int>{portion, 2 * portion, count / 2}));
    for (size_t i = 0; i + 3 < shown.size(); ++i)
        EXPECT_EQ(shown[i], int(i + 1) * portion);

    std::vector<LibraryBookSummary> expected;
    std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                 [](const auto& b) { return b.author == QStringLiteral("Author A"); });
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return *a.title < *b.title; });
    EXPECT_EQ(listedIDs(*column->model()), ids(expected));
    EXPECT_EQ(column->visibleBooks().size(), expected.size());
    // The remembered book is selected once its row came in.
    const QModelIndex current = column->list()->selectionModel()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.row(), column->model()->rowOf(remembered->id));
    EXPECT_TRUE(column->list()->selectionModel()->isSelected(current));
}

// An edit or a save of one book: its row moves to its new place, comes in
// or leaves; the other rows stay, and nothing is listed anew.
class ChangedBookRowTest : public LibraryBooksListUpdatesTest, public ::testing::WithParamInterface<int> { };

TEST_P(ChangedBookRowTest, AChangedBookMovesOrUpdatesOnlyItsRow)
{
    const std::vector<LibraryBookSummary> all = books(GetParam());
    library.store->setSummaries(all);
    auto column = makeColumn();
    column->show();
    ASSERT_TRUE(spinUntil([&] { return settled(*column) && column->model()->rowCount() == GetParam(); }, longWaitMs));
    LibraryBooksModel& model = *column->model();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const auto reset = [&] {
        for (QSignalSpy* spy : {&moves, &inserts, &removals, &changes})
            spy->clear();
    };
    const auto rowOfTitle = [&](const QString& title) {
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.inputs(row)->summary.title == title)
                return row;
        return -1;
    };
    const auto onlyRowChanged = [&](int row) {
        for (const auto& change : changes) {
            EXPECT_EQ(change.at(0).toModelIndex().row(), row);
            EXPECT_EQ(change.at(1).toModelIndex().row(), row);
        }
    };
    const auto listedAsSorted = [&] {
        EXPECT_EQ(listedIDs(model), ids(column->visibleBooks()));
        // The order as the whole list sorted anew gives it.
        EXPECT_EQ(listedIDs(model), ids(LibrarySortOrders::sorted(column->sortOrder(),
                                                                  LibrarySearchFilter::apply(column->searchText(),
                                                                                             library.store->summaries()))));
    };

    // The book opened last is edited: it goes to the top of the recently edited list.
    const int last = model.rowCount() - 1;
    const QUuid opened = model.inputs(last)->summary.id;
    EXPECT_FALSE(column->list()->selectionModel()->hasSelection());
    library.store->setActiveBookID(opened);
    library.store->markEdited(opened);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves.at(0).at(1).toInt(), last);
    EXPECT_EQ(moves.at(0).at(4).toInt(), 0);
    EXPECT_EQ(model.rowOf(opened), 0);
    EXPECT_FALSE(changes.isEmpty());
    onlyRowChanged(0);
    EXPECT_EQ(column->list()->selectionModel()->currentIndex().row(), 0);
    listedAsSorted();

    // A save that changes nothing of the order updates the row in place.
    reset();
    LibraryBookSummary saved = *library.store->summary(opened);
    library.store->setBuiltRevision(opened, saved.revision);
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_FALSE(changes.isEmpty());
    onlyRowChanged(0);
    EXPECT_EQ(model.inputs(0)->summary.builtRevision, saved.revision);

    // Renamed under the title order and a search: it moves, leaves and comes back.
    LibraryBus::shared().postSortChanged(QStringLiteral("title"));
    LibraryBus::shared().postSearchChanged(QStringLiteral("book"));
    ASSERT_TRUE(spinUntil([&] { return settled(*column); }, longWaitMs));
    resets.clear();
    const struct {
        QString title;
        bool listed;
    } renames[] = {
        {QStringLiteral("Book 99999"), true}, // to the end
        {QStringLiteral("Book 00000a"), true}, // after the first
        {QStringLiteral("Unsearched"), false},
        {QStringLiteral("Book 00001b"), true},
    };
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.title.toStdString());
        reset();
        BookStateDTO state;
        state.id = opened;
        state.metadata.title = rename.title;
        state.revision = library.store->summary(opened)->revision;
        state.editedAt = library.store->summary(opened)->editedAt;
        library.store->updateSummary(opened, state);
        EXPECT_EQ(model.rowCount(), rename.listed ? GetParam() : GetParam() - 1);
        EXPECT_EQ(rowOfTitle(rename.title), model.rowOf(opened));
        EXPECT_EQ(model.rowOf(opened) >= 0, rename.listed);
        EXPECT_EQ(moves.size() + inserts.size() + removals.size(), 1);
        if (rename.listed)
            onlyRowChanged(model.rowOf(opened));
        listedAsSorted();
    }

    // Books the library takes in (an import adds one at the end) come in at
    // their sorted place, or not at all when the search leaves them out.
    const struct {
        QStringList titles;
        int rowsMore;
    } added[] = {
        {{QStringLiteral("Book 00002c")}, 1},
        {{QStringLiteral("Unsearched too")}, 0},
        {{QStringLiteral("Book 00000"), QStringLiteral("Book 99999z")}, 2}, // a title a book already has
    };
    for (const auto& add : added) {
        SCOPED_TRACE(add.titles.join(", ").toStdString());
        reset();
        const int before = model.rowCount();
        std::vector<LibraryBookSummary> now = library.store->summaries();
        for (const QString& title : add.titles)
            now.push_back(summary({.title = title}));
        library.store->setSummaries(now);
        EXPECT_EQ(model.rowCount(), before + add.rowsMore);
        EXPECT_EQ(inserts.size(), add.rowsMore);
        EXPECT_TRUE(moves.isEmpty());
        EXPECT_TRUE(removals.isEmpty());
        listedAsSorted();
    }
    EXPECT_EQ(resets.size(), 0);
}

// A short list and one long enough to be sorted on its own thread.
INSTANTIATE_TEST_SUITE_P(ShortAndLong, ChangedBookRowTest, ::testing::Values(40, 2400));

TEST_F(LibraryBooksListUpdatesTest, AThumbnailComingBackAfterItsRowWentIsDropped)
{
    // The cover comes through a pipe the test fills only after the row went.
    QImage cover(300, 200, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    const QString picture = dir.filePath("cover.png");
    ASSERT_TRUE(cover.save(picture, "PNG"));
    const QString pipe = dir.filePath("thumb.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    bool filled = false;
    const auto release = qScopeGuard([&] {
        if (!filled)
            columns_test::fillPipe(pipe, picture);
    });
    actions.thumbURL = [&](const QUuid&) { return std::optional<QUrl>(QUrl::fromLocalFile(pipe)); };
    auto covered = summary({.title = "Covered"});
    covered.hasThumb = true;
    const auto other = summary({.title = "Other"});
    library.store->setSummaries({covered, other});
    auto column = makeColumn();
    column->show();
    // The row asks for its picture once it is drawn.
    ASSERT_TRUE(spinUntil([&] { return thumbs.isInFlight(covered.id, covered.revision); }, longWaitMs));
    // The row shows the placeholder while the picture is on its way.
    EXPECT_FALSE(column->model()->index(column->model()->rowOf(covered.id)).data(LibraryBooksModel::ThumbnailRole).isValid());

    library.store->setSummaries({other});
    ASSERT_EQ(column->model()->rowOf(covered.id), -1);
    filled = columns_test::fillPipe(pipe, picture);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(spinUntil([&] { return !thumbs.isInFlight(covered.id, covered.revision); }, longWaitMs));
    QCoreApplication::processEvents();
    ASSERT_EQ(column->model()->rowCount(), 1);
    EXPECT_EQ(column->model()->rowOf(other.id), 0);
    EXPECT_FALSE(column->model()->index(0).data(LibraryBooksModel::ThumbnailRole).isValid());
    column->grab(); // the list draws without the image

    // The book back in the list gets the image read then, scaled, without a second read.
    library.store->setSummaries({covered, other});
    ASSERT_TRUE(spinUntil(
        [&] {
            return column->model()->index(column->model()->rowOf(covered.id)).data(LibraryBooksModel::ThumbnailRole).isValid();
        },
        longWaitMs));
    const QImage shown =
        column->model()->index(column->model()->rowOf(covered.id)).data(LibraryBooksModel::ThumbnailRole).value<QImage>();
    EXPECT_EQ(shown.height(), ThumbLoader::imageSide);
    EXPECT_EQ(thumbs.readCount(), 1);
}

// A library of many covers reads the pictures of the rows on screen only and
// keeps a bounded number of them; a row scrolled back to shows its own again.
TEST_F(LibraryBooksListUpdatesTest, OnlyDrawnRowsReadTheirCoverAndARowScrolledBackToShowsItsOwn)
{
    const int count = 3 * LibraryBooksModel::keptThumbnails;
    std::vector<LibraryBookSummary> all = books(count);
    QHash<QUuid, QColor> colours;
    for (int i = 0; i < count; ++i) {
        all[size_t(i)].hasThumb = true;
        const QColor colour(i % 256, i / 256 * 60, 200);
        QImage cover(8, 8, QImage::Format_RGB32);
        cover.fill(colour);
        ASSERT_TRUE(cover.save(dir.filePath(QString("cover-%1.png").arg(i)), "PNG"));
        colours.insert(all[size_t(i)].id, colour);
    }
    QHash<QUuid, int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.insert(all[size_t(i)].id, i);
    actions.thumbURL = [&](const QUuid& id) {
        return std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QString("cover-%1.png").arg(numbers.value(id)))));
    };
    library.store->setSummaries(all);
    auto column = makeColumn();
    column->show();
    LibraryBooksModel& model = *column->model();
    ASSERT_TRUE(spinUntil([&] { return settled(*column) && model.rowCount() == count; }, longWaitMs));
    const auto imageAt = [&](int row) { return model.index(row).data(LibraryBooksModel::ThumbnailRole).value<QImage>(); };
    const auto shownColour = [&](int row) {
        const QImage image = imageAt(row);
        return image.isNull() ? QColor() : image.pixelColor(0, 0);
    };
    const QUuid first = model.inputs(0)->summary.id;
    ASSERT_TRUE(spinUntil([&] { return !imageAt(0).isNull(); }, longWaitMs));
    EXPECT_EQ(shownColour(0), colours.value(first));
    const int onScreen = column->list()->viewport()->height() / std::max(1, column->list()->sizeHintForRow(0)) + 2;
    EXPECT_LE(thumbs.readCount(), onScreen);

    // Every row drawn in turn, as a scroll through the list draws them.
    for (int row = 0; row < count; ++row) {
        column->list()->scrollTo(model.index(row));
        imageAt(row);
        if (row % 50 == 0)
            QCoreApplication::processEvents();
    }
    const QUuid last = model.inputs(count - 1)->summary.id;
    ASSERT_TRUE(spinUntil([&] { return shownColour(count - 1) == colours.value(last); }, longWaitMs));
    EXPECT_LE(model.heldThumbnails(), 2 * LibraryBooksModel::keptThumbnails);

    // Back at the top: the first row's picture was let go and is read again.
    column->list()->scrollToTop();
    ASSERT_TRUE(spinUntil([&] { return shownColour(0) == colours.value(first); }, longWaitMs));
    const QUuid second = model.inputs(1)->summary.id;
    ASSERT_TRUE(spinUntil([&] { return shownColour(1) == colours.value(second); }, longWaitMs));
    EXPECT_GT(thumbs.readCount(), count);
}

} // namespace
