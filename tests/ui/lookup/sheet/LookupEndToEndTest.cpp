// The whole road of a lookup, offscreen, against the fixture HTTP server:
// Fetch Metadata in the book-info editor opens the sheet, the catalogue's
// answer is shown, Apply changes the drafts and the chapter names, and one
// Undo of the editor window puts both back.

#include "LookupSheetTestSupport.h"
#include "book/BookmarksUndoManager.h"
#include "lookup/CatalogueFixtures.h"
#include "lookup/LookupEndpoints.h"
#include "lookup/LookupNetwork.h"
#include "EventLoopProbe.h"
#include "ui/editor/BookMetadataEditorView.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "ui/editor/EditorTestSupport.h"
#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/detail/LookupDetailRows.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "ui/lookup/sheet/LookupApplyBar.h"
#include "ui/lookup/sheet/ReleaseRow.h"
#include "ui/lookup/sheet/SourcePicker.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUndoStack>
#include <gtest/gtest.h>

using namespace LookupSheetTest;

namespace {

const QString catalogueHost = QStringLiteral("api.audible.com");
const QString audnexusHost = QStringLiteral("api.audnex.us");
const QString imageHost = QStringLiteral("m.media-amazon.com");

// The editor's services, every lookup request of them going to `server`.
BookMetadataEditorWindow::Services editorServices(FixtureHttpServer& server, const QTemporaryDir& dir,
                                                  std::shared_ptr<BookmarksStore> bookmarks,
                                                  std::optional<QString> tmdbKey = std::nullopt)
{
    BookMetadataEditorWindow::Services services;
    services.session = std::make_shared<EditorTest::MemorySession>();
    services.service = std::make_shared<EditorTest::RecordingService>();
    services.bookmarks = std::move(bookmarks);
    services.undoManager = std::make_shared<BookmarksUndoManager>();
    auto environment = std::make_shared<MetadataLookupEnvironment>();
    environment->catalogueManager = [&server](QObject* parent) { return new FixtureNetworkManager(&server, parent); };
    environment->imageManager = [&server](QObject* parent) { return new FixtureNetworkManager(&server, parent); };
    environment->settings = std::make_shared<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
    environment->tmdbAccessKey = [tmdbKey] { return tmdbKey; };
    environment->extractedAudioFolder = dir.filePath("extracted");
    services.lookup.environment = environment;
    return services;
}

QStringList chapterTitles(const BookmarksStore& store)
{
    QStringList titles;
    for (const Bookmark& b : store.bookmarks())
        titles << b.title;
    return titles;
}

} // namespace

TEST(LookupEndToEnd, FetchApplyAndOneUndoAgainstTheFixtureServer)
{
    FixtureHttpServer server;
    server.routeJson(catalogueHost, "/1.0/catalog/products", R"({"products": [
      {"asin": "B0E2E00001", "title": "The Found Walk", "authors": [{"name": "Ann Writer"}],
       "narrators": [{"name": "Nia Reader"}], "language": "english", "runtime_length_min": 60,
       "release_date": "2019-05-01", "product_images": {"500": "https://m.media-amazon.com/c.jpg"}},
      {"asin": "B0E2E00002", "title": "A Found Walk, Abridged", "authors": [{"name": "Ann Writer"}],
       "runtime_length_min": 31}]})");
    server.routeJson(audnexusHost, "/books/B0E2E00001/chapters", R"({"asin": "B0E2E00001", "chapters": [
        {"title": "Dawn", "lengthMs": 1200000, "startOffsetMs": 0, "startOffsetSec": 0},
        {"title": "Noon", "lengthMs": 1200000, "startOffsetMs": 1200000, "startOffsetSec": 1200},
        {"title": "Dusk", "lengthMs": 1200000, "startOffsetMs": 2400000, "startOffsetSec": 2400}]})");
    server.routeJson(audnexusHost, "/books/B0E2E00002/chapters", R"({"asin": "B0E2E00002", "chapters": [
        {"title": "Only", "lengthMs": 1860000, "startOffsetMs": 0, "startOffsetSec": 0}]})");
    FixtureRoute cover;
    cover.body = pngBytes(Qt::darkCyan);
    cover.headers = {{"Content-Type", "image/png"}};
    server.route(imageHost, "/c.jpg", cover);

    QTemporaryDir dir;
    auto store = std::make_shared<BookMetadataStore>();
    store->update([](BookMetadataFields& f) {
        f.title = QStringLiteral("Long Walk");
        f.author = QStringLiteral("Old Author");
    });
    auto bookmarks = std::make_shared<BookmarksStore>();
    bookmarks->replaceBookmarks({chapter("One", {track("/b/1.mp3", 1200)}, 0, 1200),
                                 chapter("Two", {track("/b/2.mp3", 1200)}, 0, 1200),
                                 chapter("Three", {track("/b/3.mp3", 1200)}, 0, 1200)});
    BookMetadataEditorWindow::Services services = editorServices(server, dir, bookmarks);
    QList<bool> alertActive;
    services.lookup.setAlertActive = [&](bool on) { alertActive << on; };

    BookMetadataEditorWindow::show(store, services);
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
    BookMetadataEditorView* view = BookMetadataEditorWindow::currentView();
    auto* fetch = editor->findChild<QPushButton*>(QStringLiteral("editor.fetch"));
    ASSERT_TRUE(fetch && fetch->isEnabled());

    // Fetch Metadata: the sheet over the editor, searching the book's title.
    QTest::mouseClick(fetch, Qt::LeftButton);
    MetadataLookupView* sheet = view->lookupSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parentWidget(), editor);
    EXPECT_TRUE(sheet->isVisible());
    WAIT_TRUE(sheet->middleState() == MetadataLookupView::MiddleState::results
              && sheet->detailState() == MetadataLookupView::DetailState::details
              && sheet->viewModel()->chapterMatch().kind == ChapterMatchResult::Kind::exactMatch
              && sheet->cachedCoverImage());
    const FixtureRequest& search = server.requests().first();
    EXPECT_EQ(search.host, catalogueHost);
    EXPECT_TRUE(search.query().contains("keywords=Long%20Walk"));
    EXPECT_EQ(sheet->viewModel()->selectedRelease()->id, "B0E2E00001");
    EXPECT_EQ(sheet->rowAt(0)->titleText(), "The Found Walk");
    // The notification while the sheet is open leaves it alone.
    BookMetadataEditorWindow::postShowFetchMetadata();
    QApplication::processEvents();
    EXPECT_EQ(view->lookupSheet(), sheet);
    const QString png = ComponentTest::grabToPng(sheet, QStringLiteral("lookup-sheet-end-to-end"));
    EXPECT_FALSE(png.isEmpty());

    // Apply: the drafts and the chapter names change, the sheet goes.
    QPointer<MetadataLookupView> watch(sheet);
    QTest::mouseClick(sheet->applyBar()->applyButton(), Qt::LeftButton);
    WAIT_TRUE(watch.isNull());
    EXPECT_EQ(view->lookupSheet(), nullptr);
    EXPECT_EQ(view->drafts().title, "The Found Walk");
    EXPECT_EQ(view->drafts().author, "Ann Writer");
    EXPECT_EQ(view->drafts().year, "2019");
    EXPECT_EQ(editor->findChild<QLineEdit*>(QStringLiteral("editor.title"))->text(), "The Found Walk");
    EXPECT_EQ(chapterTitles(*bookmarks), (QStringList{"Dawn", "Noon", "Dusk"}));
    EXPECT_TRUE(view->isDirty());
    ASSERT_NE(BookMetadataEditorWindow::currentUndoStack(), nullptr);
    EXPECT_EQ(BookMetadataEditorWindow::currentUndoStack()->count(), 1);

    // One Undo (Ctrl+Z in the window, the field having nothing of its own) restores both.
    QApplication::setActiveWindow(editor);
    auto* title = editor->findChild<QLineEdit*>(QStringLiteral("editor.title"));
    title->setFocus();
    ASSERT_FALSE(title->isUndoAvailable());
    QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
    WAIT_TRUE(view->drafts().title == "Long Walk");
    EXPECT_EQ(view->drafts().author, "Old Author");
    EXPECT_EQ(title->text(), "Long Walk");
    EXPECT_EQ(chapterTitles(*bookmarks), (QStringList{"One", "Two", "Three"}));
    EXPECT_FALSE(BookMetadataEditorWindow::currentUndoStack()->canUndo());

    // Fetch Metadata again: a fresh lookup.
    QTest::mouseClick(fetch, Qt::LeftButton);
    ASSERT_NE(view->lookupSheet(), nullptr);
    EXPECT_TRUE(view->lookupSheet()->viewModel()->results().isEmpty()); // a new view model, not yet answered
    view->lookupSheet()->cancelLookup();
    WAIT_TRUE(view->lookupSheet() == nullptr);
    BookMetadataEditorWindow::close();
    QApplication::processEvents();
}

TEST(LookupEndToEnd, AnEmptyCatalogueTextNeverErasesTheBooksDescription)
{
    // A TMDB series whose overview is "" in the search answer (as many TV
    // results are), its details refused for the rate limit or not yet back
    // when Apply is pressed.
    const QString tmdbHost = QStringLiteral("api.themoviedb.org");
    FixtureRoute limited;
    limited.status = 429;
    limited.body = R"({"success": false, "status_code": 25,
      "status_message": "Your request count (41) is over the allowed limit of 40."})";
    limited.headers = {{"Content-Type", "application/json"}};
    FixtureRoute pending;
    pending.body = R"({"id": 1399, "name": "Walk Show", "overview": "The text that comes too late."})";
    pending.headers = {{"Content-Type", "application/json"}};
    pending.delayMs = 30000;
    const QList<std::pair<const char*, FixtureRoute>> cases {{"details answered 429", limited},
                                                             {"details still pending", pending}};
    for (const auto& [name, details] : cases) {
        SCOPED_TRACE(name);
        FixtureHttpServer server;
        server.routeJson(catalogueHost, "/1.0/catalog/products", R"({"products": []})");
        server.routeJson(tmdbHost, "/3/search/multi", R"({"page": 1, "results": [
          {"adult": false, "backdrop_path": null, "id": 1399, "name": "Walk Show", "original_language": "en",
           "original_name": "Walk Show", "overview": "", "poster_path": null, "media_type": "tv", "genre_ids": [],
           "popularity": 369.594, "first_air_date": "2011-04-17", "vote_average": 8.4, "vote_count": 21857,
           "origin_country": ["US"]}], "total_pages": 1, "total_results": 1})");
        server.route(tmdbHost, "/3/tv/1399", details);

        QTemporaryDir dir;
        auto store = std::make_shared<BookMetadataStore>();
        store->update([](BookMetadataFields& f) {
            f.title = QStringLiteral("Long Walk");
            f.description = QStringLiteral("Our own description.");
        });
        BookMetadataEditorWindow::Services services = editorServices(
            server, dir, std::make_shared<BookmarksStore>(), QStringLiteral("0123456789abcdef0123456789abcdef"));

        BookMetadataEditorWindow::show(store, services);
        QWidget* editor = BookMetadataEditorWindow::currentWindow();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        BookMetadataEditorView* view = BookMetadataEditorWindow::currentView();
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")), Qt::LeftButton);
        MetadataLookupView* sheet = view->lookupSheet();
        ASSERT_NE(sheet, nullptr);

        // The source picker's TMDB item, as the user picks it.
        std::unique_ptr<QMenu> menu(sheet->sourcePicker()->buildMenu(nullptr));
        QAction* tmdb = nullptr;
        for (QAction* a : menu->actions())
            if (a->data().toString() == MetadataSources::rawValue(MetadataSource::tmdb))
                tmdb = a;
        ASSERT_NE(tmdb, nullptr);
        tmdb->trigger();
        WAIT_TRUE(sheet->viewModel()->selectedRelease() && sheet->viewModel()->selectedRelease()->id == "tv/1399");
        WAIT_TRUE(std::any_of(server.requests().begin(), server.requests().end(),
                              [](const FixtureRequest& r) { return r.path() == "/3/tv/1399"; }));
        if (details.status == 429)
            WAIT_TRUE(!sheet->viewModel()->isLoadingDetails());
        else
            EXPECT_TRUE(sheet->viewModel()->isLoadingDetails());

        // Title, year and language: what the fields button counts is what Apply writes.
        LookupApplyBar* bar = sheet->applyBar();
        EXPECT_TRUE(bar->fieldsButton()->text().remove(u'&').startsWith(QStringLiteral("3 of 3")))
            << bar->fieldsButton()->text().toStdString();
        EXPECT_FALSE(ComponentTest::grabToPng(sheet, QStringLiteral("lookup-empty-overview-%1").arg(details.status))
                         .isEmpty());
        QPointer<MetadataLookupView> watch(sheet);
        QTest::mouseClick(bar->applyButton(), Qt::LeftButton);
        WAIT_TRUE(watch.isNull());
        EXPECT_EQ(view->drafts().title, "Walk Show");
        EXPECT_EQ(view->drafts().year, "2011");
        EXPECT_EQ(view->drafts().language, "English");
        EXPECT_EQ(view->drafts().description, "Our own description.");
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

TEST(LookupEndToEnd, TheSeriesAfterApplyIsTheOneTheFieldListShowed)
{
    // Real catalogue answers (tests/lookup/fixtures), each applied to a book
    // of the series "Old Series", part 3, through the editor's road.
    const QString tmdbHost = QString::fromLatin1(LookupEndpoints::tmdbApiHost);
    const QString googleHost = QString::fromLatin1(LookupEndpoints::googleBooksHost);
    struct Case {
        const char* name;
        std::function<void(FixtureHttpServer&)> routes;
        QString bookTitle; // what Fetch Metadata searches for
        MetadataSource source;
        QString seriesName;
        QString seriesPart;
    };
    const QList<Case> cases {
        {"an Audible row with a series and no sequence",
         [](FixtureHttpServer& s) {
             s.routeJson(catalogueHost, "/1.0/catalog/products",
                         catalogueFixture(QStringLiteral("audible_product_series_without_sequence.json")));
         },
         QStringLiteral("Locke Lamora"), MetadataSource::audible, QStringLiteral("Gentleman Bastard Sequence"), QString()},
        {"an Audible row at 0.5 with its Audnexus record",
         [](FixtureHttpServer& s) {
             s.routeJson(catalogueHost, "/1.0/catalog/products",
                         catalogueFixture(QStringLiteral("audible_product_series_half.json")));
             s.routeJson(audnexusHost, "/books/B08C6YJ1LS", catalogueFixture(QStringLiteral("audnexus_book_B08C6YJ1LS.json")));
         },
         QStringLiteral("The Coldest Case"), MetadataSource::audible, QStringLiteral("A Billy Harney Thriller"), QString()},
        // The catalogue's row names only the publication; the book's record
        // names another series with its place: the record's series is
        // written whole, never the row's name with the record's number.
        {"an Audible row named only by its publication, its record in another series at 5",
         [](FixtureHttpServer& s) {
             Json product = catalogueFixtureJson(QStringLiteral("audible_products.json"))["products"][0];
             product.erase("series");
             product["publication_name"] = "Orwell Collection";
             s.routeJson(catalogueHost, "/1.0/catalog/products", dumped(Json {{"products", Json::array({product})}}));
             Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
             record["asin"] = product["asin"];
             record["seriesPrimary"] = Json {{"asin", "B0SERIES05"}, {"name", "Animal Tales"}, {"position", "5"}};
             s.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(product["asin"].get<std::string>()),
                         dumped(record));
         },
         QStringLiteral("Chamber of Secrets"), MetadataSource::audible, QStringLiteral("Animal Tales"), QStringLiteral("5")},
        {"a typed ASIN whose Audnexus place is the number 1",
         [](FixtureHttpServer& s) {
             s.routeJson(audnexusHost, "/books/B017V4IM1G",
                         catalogueFixture(QStringLiteral("audnexus_book_numeric_position.json")));
         },
         QStringLiteral("B017V4IM1G"), MetadataSource::audible, QStringLiteral("Harry Potter"), QStringLiteral("1")},
        {"a TMDB film of a collection",
         [&](FixtureHttpServer& s) {
             s.routeJson(catalogueHost, "/1.0/catalog/products", R"({"products": []})");
             s.routeJson(tmdbHost, "/3/search/multi", catalogueFixture(QStringLiteral("tmdb_multi_collection.json")));
             s.routeJson(tmdbHost, "/3/movie/9799", catalogueFixture(QStringLiteral("tmdb_movie_collection.json")));
         },
         QStringLiteral("Fast Furious"), MetadataSource::tmdb, QStringLiteral("The Fast and the Furious"), QString()},
        // A catalogue without series changes neither the name nor the number.
        {"a Google Books volume",
         [&](FixtureHttpServer& s) {
             s.routeJson(catalogueHost, "/1.0/catalog/products", R"({"products": []})");
             s.routeJson(googleHost, "/books/v1/volumes",
                         catalogueFixture(QStringLiteral("googlebooks_volumes_broken_record.json")));
         },
         QStringLiteral("Project Hail Mary"), MetadataSource::googleBooks, QStringLiteral("Old Series"), QStringLiteral("3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        c.routes(server);
        QTemporaryDir dir;
        auto store = std::make_shared<BookMetadataStore>();
        store->update([&](BookMetadataFields& f) {
            f.title = c.bookTitle;
            f.seriesName = QStringLiteral("Old Series");
            f.seriesIndex = 3;
        });
        BookMetadataEditorWindow::Services services = editorServices(
            server, dir, std::make_shared<BookmarksStore>(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        BookMetadataEditorWindow::show(store, services);
        QWidget* editor = BookMetadataEditorWindow::currentWindow();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        BookMetadataEditorView* view = BookMetadataEditorWindow::currentView();
        EXPECT_EQ(view->drafts().seriesPart, "3");
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")), Qt::LeftButton);
        MetadataLookupView* sheet = view->lookupSheet();
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        if (c.source != MetadataSource::audible) {
            std::unique_ptr<QMenu> menu(sheet->sourcePicker()->buildMenu(nullptr));
            QAction* pick = nullptr;
            for (QAction* a : menu->actions())
                if (a->data().toString() == MetadataSources::rawValue(c.source))
                    pick = a;
            ASSERT_NE(pick, nullptr);
            pick->trigger();
        }
        WAIT_TRUE(vm->selectedRelease() && vm->selectedRelease()->source == c.source && !vm->isSearching()
                  && !vm->isLoadingDetails());

        // What the field list shows for the series, if it lists one.
        std::optional<QString> shown;
        for (const LookupFieldDiff& row : vm->fieldDiffs())
            if (row.field == LookupMetadataField::series)
                shown = row.newValue;

        QPointer<MetadataLookupView> watch(sheet);
        QTest::mouseClick(sheet->applyBar()->applyButton(), Qt::LeftButton);
        WAIT_TRUE(watch.isNull());
        const QString name = view->drafts().seriesName;
        const QString part = view->drafts().seriesPart;
        EXPECT_EQ(name, c.seriesName);
        EXPECT_EQ(part, c.seriesPart);
        if (shown)
            EXPECT_EQ(part.isEmpty() ? name : name + QStringLiteral(" #") + part, *shown);
        else
            EXPECT_EQ(std::make_pair(name, part), std::make_pair(QStringLiteral("Old Series"), QStringLiteral("3")));
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

namespace {

// Waits for an answer of several megabytes to come over the local socket and
// be read: slow builds on a busy machine take many times the usual second.
#define WAIT_LONG(cond) ASSERT_TRUE(QTest::qWaitFor([&] { return bool(cond); }, 120000)) << #cond

// The real Audible page's first product.
Json realProduct()
{
    return catalogueFixtureJson(QStringLiteral("audible_products.json"))["products"][0];
}

QByteArray productsPage(const QList<Json>& products)
{
    Json list = Json::array();
    for (const Json& p : products)
        list.push_back(p);
    return dumped(Json {{"products", list}});
}

// The real nested Audnexus chapter answer, for the book `asin`.
Json realChapters(const std::string& asin)
{
    Json chapters = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    chapters["asin"] = asin;
    return chapters;
}

// The real Audible page's first two products, and their ids.
struct TwoProducts {
    Json first;
    Json second;
    QByteArray firstID;
    QByteArray secondID;
};
TwoProducts twoRealProducts()
{
    const Json page = catalogueFixtureJson(QStringLiteral("audible_products.json"));
    TwoProducts two {page["products"][0], page["products"][1], {}, {}};
    two.firstID = QByteArray::fromStdString(two.first["asin"].get<std::string>());
    two.secondID = QByteArray::fromStdString(two.second["asin"].get<std::string>());
    return two;
}

// Routes what a selection of the real `product` asks for besides its
// chapters: its Audnexus record and its cover image.
void routeRecordAndCover(FixtureHttpServer& server, const Json& product)
{
    const std::string asin = product["asin"].get<std::string>();
    Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    record["asin"] = asin;
    server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin), dumped(record));
    FixtureRoute cover;
    cover.body = pngBytes(Qt::darkCyan);
    cover.headers = {{"Content-Type", "image/png"}};
    const QUrl image(QString::fromStdString(product["product_images"]["500"].get<std::string>()));
    server.route(image.host(), image.path(QUrl::FullyEncoded).toLatin1(), cover);
}

// Opens the editor of a three-chapter book called `title` and presses Fetch
// Metadata; the sheet it opens.
MetadataLookupView* fetchInEditor(FixtureHttpServer& server, const QTemporaryDir& dir, const QString& title)
{
    auto store = std::make_shared<BookMetadataStore>();
    store->update([&](BookMetadataFields& f) { f.title = title; });
    auto bookmarks = std::make_shared<BookmarksStore>();
    bookmarks->replaceBookmarks({chapter("One", {track("/b/1.mp3", 1200)}, 0, 1200),
                                 chapter("Two", {track("/b/2.mp3", 1200)}, 0, 1200),
                                 chapter("Three", {track("/b/3.mp3", 1200)}, 0, 1200)});
    BookMetadataEditorWindow::show(store, editorServices(server, dir, bookmarks));
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    if (!editor || !QTest::qWaitForWindowExposed(editor))
        return nullptr;
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")), Qt::LeftButton);
    return BookMetadataEditorWindow::currentView()->lookupSheet();
}

// Control characters other than the line breaks and tabs a description
// keeps, and direction marks.
bool hasControlOrDirection(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c.category() == QChar::Other_Control && c != u'\n' && c != u'\t')
            || MetadataSanitizer::isBidiControl(c.unicode());
    });
}

} // namespace

TEST(LookupEndToEnd, HugeTextsOfAnAnswerNeverHoldTheWindow)
{
    // A real product whose title is 2 MB without a space, framed by
    // direction and control characters, and its real Audnexus record grown
    // to 7.3 MB with a genre of 300,000 characters: both under the size cap.
    Json product = realProduct();
    const std::string asin = product["asin"].get<std::string>();
    QString title = QStringLiteral("HarryPotterAndTheChamberOfSecrets").repeated(2'000'000 / 33);
    title = QChar(0x202E) + title + QChar(0x0007);
    product["title"] = title.toStdString();
    Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
    record["asin"] = asin;
    record["genres"] = Json::array({Json {{"asin", "18580606011"},
                                          {"name", QStringLiteral("Science Fiction ").repeated(300'000 / 16).toStdString()},
                                          {"type", "genre"}}});
    const std::string summary = record["summary"].get<std::string>();
    std::string grown;
    while (grown.size() < 6'900'000)
        grown += summary;
    record["summary"] = grown;
    const QByteArray recordBody = dumped(record);
    ASSERT_GT(recordBody.size(), 7'000'000);
    ASSERT_LT(recordBody.size(), LookupNetwork::maxAnswerBytes);

    FixtureHttpServer server;
    server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
    server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin), recordBody);
    server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin) + "/chapters", dumped(realChapters(asin)));
    QTemporaryDir dir;

    // The window goes on answering while the answers are read and shown:
    // the probe's pings come back, turn after turn of the event loop, while
    // the 7 MB record is read. (What the longest turn costs
    // is bench/lookup_answers' figure, not a test's: it depends on how busy
    // the machine is.)
    EventLoopProbe probe;
    MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
    ASSERT_NE(sheet, nullptr);
    MetadataLookupViewModel* vm = sheet->viewModel();
    // The pings seen when the record's reading was first and last seen.
    int firstWhileReading = -1;
    int lastWhileReading = -1;
    WAIT_LONG(([&] {
        if (vm->isLoadingDetails()) {
            lastWhileReading = probe.pings();
            if (firstWhileReading < 0)
                firstWhileReading = lastWhileReading;
        }
        return vm->selectedRelease() && vm->selectedRelease()->genre && !vm->isLoadingDetails()
            && !vm->tracks().isEmpty() && sheet->detailState() == MetadataLookupView::DetailState::details;
    }()));
    EXPECT_GE(firstWhileReading, 0) << "the record was read within one turn of the event loop";
    EXPECT_GT(lastWhileReading, firstWhileReading) << "the window did not answer while the record was read";
    // Everything drawn once more, the long texts included.
    EXPECT_FALSE(sheet->grab().isNull());
    QApplication::processEvents();
    ::testing::Test::RecordProperty("longestBusyMs", int(probe.longestBusyMs()));

    // Shown as Apply writes them: no control or direction characters, no
    // more of a value than its field keeps.
    const QString rowTitle = sheet->rowAt(0)->titleText();
    EXPECT_TRUE(rowTitle.startsWith(QStringLiteral("HarryPotterAndTheChamber")));
    EXPECT_LE(rowTitle.size(), MetadataSanitizer::maximumLength(MetadataSanitizer::FieldKind::title));
    for (const LookupDetailRow& row : sheet->detailPane()->detailRows()->rows()) {
        EXPECT_FALSE(hasControlOrDirection(row.value)) << row.label.toStdString();
        EXPECT_LE(row.value.size(), 256) << row.label.toStdString();
    }
    for (const LookupFieldDiff& diff : vm->fieldDiffs())
        EXPECT_FALSE(hasControlOrDirection(diff.newValue));

    BookMetadataEditorView* view = BookMetadataEditorWindow::currentView();
    QPointer<MetadataLookupView> watch(sheet);
    probe.restart();
    QTest::mouseClick(sheet->applyBar()->applyButton(), Qt::LeftButton);
    WAIT_TRUE(watch.isNull());
    QApplication::processEvents();
    ::testing::Test::RecordProperty("longestBusyMs", int(probe.longestBusyMs()));
    const QString applied = BookMetadataEditorWindow::currentWindow()->findChild<QLineEdit*>(QStringLiteral("editor.title"))->text();
    EXPECT_EQ(applied, rowTitle);
    EXPECT_FALSE(hasControlOrDirection(applied));
    EXPECT_TRUE(view->drafts().genre.startsWith(QStringLiteral("Science Fiction")));
    EXPECT_LE(view->drafts().genre.size(), MetadataSanitizer::maximumLength(MetadataSanitizer::FieldKind::genre));
    BookMetadataEditorWindow::close();
    QApplication::processEvents();
}

TEST(LookupEndToEnd, TenThousandChaptersAreShownWithoutHoldingTheWindow)
{
    // The real nested chapter answer's shape, 10,000 chapters long (1 MB).
    Json product = realProduct();
    const std::string asin = product["asin"].get<std::string>();
    Json chapters = realChapters(asin);
    Json list = Json::array();
    for (int i = 0; i < 10'000; ++i)
        list.push_back(Json {{"lengthMs", 60'000}, {"startOffsetMs", std::int64_t(i) * 60'000},
                             {"startOffsetSec", i * 60}, {"title", "Chapter " + std::to_string(i + 1)}});
    chapters["chapters"] = list;
    chapters["runtimeLengthMs"] = std::int64_t(10'000) * 60'000;
    const QByteArray body = dumped(chapters);
    ASSERT_GT(body.size(), 900'000);

    FixtureHttpServer server;
    server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
    server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin) + "/chapters", body);
    QTemporaryDir dir;

    // The window goes on answering while the list is read and shown: the
    // probe's pings come back before the list is up. (What the longest turn
    // of the event loop costs is bench/lookup_answers' figure, not a test's:
    // it depends on how busy the machine is.)
    EventLoopProbe probe;
    MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
    ASSERT_NE(sheet, nullptr);
    MetadataLookupViewModel* vm = sheet->viewModel();
    WAIT_LONG(vm->tracks().size() == 10'000 && !vm->isLoadingDetails() && sheet->chaptersSectionShown()
              && sheet->chapterList()->model()->rowCount() == 10'000);
    EXPECT_GT(probe.pings(), 0);
    // The rows are a model's, drawn as they come into view: no widget per chapter.
    EXPECT_LT(sheet->chapterList()->findChildren<QWidget*>().size(), 100);
    EXPECT_FALSE(sheet->grab().isNull());
    sheet->chapterList()->scrollToBottom();
    EXPECT_FALSE(sheet->grab().isNull());
    QApplication::processEvents();
    ::testing::Test::RecordProperty("longestBusyMs", int(probe.longestBusyMs()));
    EXPECT_EQ(vm->tracks().last().title, QStringLiteral("Chapter 10000"));
    BookMetadataEditorWindow::close();
    QApplication::processEvents();
}

TEST(LookupEndToEnd, AFailedChapterListIsToldAndSelectingTheRowAgainAsksAgain)
{
    // Two real products; the second one's chapter list answers 503, 500 or
    // broken JSON, found ahead by the prefetch.
    const auto [first, second, firstID, secondID] = twoRealProducts();
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString reason;
    };
    const QList<Case> cases {
        {"503", 503, "busy",
         MetadataLookupViewModel::httpErrorText(MetadataLookupViewModel::errorSourceName(MetadataSource::audible), 503)},
        {"500", 500, "oops",
         MetadataLookupViewModel::httpErrorText(MetadataLookupViewModel::errorSourceName(MetadataSource::audible), 500)},
        {"broken JSON", 200, R"({"asin": ")" + secondID + R"(", "chapters": [)",
         MetadataLookupViewModel::errorText(std::make_exception_ptr(JsonDecodingError("x")), MetadataSource::audible)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({first, second}));
        server.routeJson(audnexusHost, "/books/" + firstID + "/chapters", dumped(realChapters(firstID.toStdString())));
        server.routeJson(audnexusHost, "/books/" + secondID + "/chapters", c.body, c.status);
        routeRecordAndCover(server, first);
        routeRecordAndCover(server, second);
        QTemporaryDir dir;
        MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        auto asked = [&] {
            return std::count_if(server.requests().begin(), server.requests().end(), [&](const FixtureRequest& r) {
                return r.path() == "/books/" + secondID + "/chapters";
            });
        };
        WAIT_LONG(vm->results().size() == 2 && asked() == 1 && vm->hasPrefetchTask()
                  && vm->prefetchTask().isDone() && !vm->isLoadingDetails());

        // Selected, the row asks again and says why it has no chapters.
        sheet->resultList()->setCurrentRow(1);
        WAIT_LONG(vm->selectedRelease() && vm->selectedRelease()->id == QString::fromLatin1(secondID)
                  && !vm->isLoadingDetails() && asked() == 2);
        ASSERT_TRUE(vm->detailsNotice());
        EXPECT_TRUE(vm->detailsNotice()->contains(c.reason)) << vm->detailsNotice()->toStdString();
        EXPECT_TRUE(vm->detailsNotice()->contains(QStringLiteral("chapter list"))) << vm->detailsNotice()->toStdString();
        auto* notice = sheet->detailPane()->findChild<QLabel*>(QStringLiteral("lookup.details.notice"));
        ASSERT_NE(notice, nullptr);
        WAIT_TRUE(notice->isVisibleTo(sheet));
        EXPECT_EQ(notice->text(), *vm->detailsNotice());
        EXPECT_TRUE(vm->tracks().isEmpty());

        // The catalogue answers now: a click on the selected row asks once
        // more, and the chapters come with no sentence left.
        server.routeJson(audnexusHost, "/books/" + secondID + "/chapters", dumped(realChapters(secondID.toStdString())));
        QListWidget* list = sheet->resultList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        WAIT_LONG(asked() == 3 && !vm->isLoadingDetails() && !vm->tracks().isEmpty());
        EXPECT_EQ(vm->detailsNotice(), std::nullopt);
        WAIT_TRUE(!notice->isVisibleTo(sheet));
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

TEST(LookupEndToEnd, AnOversizedChapterListFoundAheadIsSaidWhenItsRowIsSelected)
{
    // Two real products; the second one's chapter list is over the size cap.
    const auto [first, second, firstID, secondID] = twoRealProducts();
    FixtureHttpServer server;
    server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({first, second}));
    server.routeJson(audnexusHost, "/books/" + firstID + "/chapters", dumped(realChapters(firstID.toStdString())));
    FixtureRoute huge;
    huge.body = R"({"asin": ")" + secondID + R"(", "chapters": [], "pad": ")"
                + QByteArray(LookupNetwork::maxAnswerBytes, 'x') + R"("})";
    server.route(audnexusHost, "/books/" + secondID + "/chapters", huge);
    routeRecordAndCover(server, first);
    routeRecordAndCover(server, second);
    QTemporaryDir dir;

    MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
    ASSERT_NE(sheet, nullptr);
    MetadataLookupViewModel* vm = sheet->viewModel();
    // The search selects the first row; the prefetch asks for both lists.
    WAIT_LONG(vm->results().size() == 2 && vm->cachedTracks().contains(QString::fromLatin1(secondID))
              && !vm->isLoadingDetails());
    auto* notice = sheet->detailPane()->findChild<QLabel*>(QStringLiteral("lookup.details.notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisibleTo(sheet));

    // The user picks the second row: its list is not asked for again, and
    // the sheet says why there are no chapters.
    sheet->resultList()->setCurrentRow(1);
    WAIT_TRUE(vm->selectedRelease() && vm->selectedRelease()->id == QString::fromLatin1(secondID)
              && !vm->isLoadingDetails());
    const QString sentence = MetadataLookupViewModel::errorText(
        std::make_exception_ptr(MetadataProviderError::answerTooLarge(QString::fromLatin1(secondID))), MetadataSource::audible);
    EXPECT_EQ(vm->detailsNotice(), sentence);
    WAIT_TRUE(notice->isVisibleTo(sheet));
    EXPECT_EQ(notice->text(), sentence);
    EXPECT_TRUE(vm->tracks().isEmpty());
    const auto asked = std::count_if(server.requests().begin(), server.requests().end(), [&](const FixtureRequest& r) {
        return r.path() == "/books/" + secondID + "/chapters";
    });
    EXPECT_EQ(asked, 1);
    BookMetadataEditorWindow::close();
    QApplication::processEvents();
}

namespace {

// How many requests asked for `path` of `host`.
qsizetype askedFor(const FixtureHttpServer& server, const QString& host, const QByteArray& path)
{
    return std::count_if(server.requests().begin(), server.requests().end(),
                         [&](const FixtureRequest& r) { return r.host == host && r.path() == path; });
}

// Routes the address `url` names to `answer`.
void routeAddress(FixtureHttpServer& server, const QUrl& url, const FixtureRoute& answer)
{
    server.route(url.host(), url.path(QUrl::FullyEncoded).toLatin1(), answer);
}

// Audnexus's answer for a book it does not know.
QByteArray audnexusNotFound(const QByteArray& asin)
{
    return R"({"statusCode":404,"error":"Not Found","message":"Book )" + asin + R"( not found"})";
}

// The editor with Fetch Metadata pressed, its catalogue manager made by `manager`.
MetadataLookupView* fetchWithManager(FixtureHttpServer& server, const QTemporaryDir& dir,
                                     LookupRequestScope::ManagerFactory manager)
{
    auto store = std::make_shared<BookMetadataStore>();
    store->update([&](BookMetadataFields& f) { f.title = QStringLiteral("Chamber of Secrets"); });
    auto bookmarks = std::make_shared<BookmarksStore>();
    bookmarks->replaceBookmarks({chapter("One", {track("/b/1.mp3", 1200)}, 0, 1200)});
    BookMetadataEditorWindow::Services services = editorServices(server, dir, bookmarks);
    if (manager)
        services.lookup.environment->catalogueManager = std::move(manager);
    BookMetadataEditorWindow::show(store, services);
    QWidget* editor = BookMetadataEditorWindow::currentWindow();
    if (!editor || !QTest::qWaitForWindowExposed(editor))
        return nullptr;
    QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")), Qt::LeftButton);
    return BookMetadataEditorWindow::currentView()->lookupSheet();
}

} // namespace

TEST(LookupEndToEnd, ABookAudnexusDoesNotKnowIsNoFailure)
{
    // The real product; Audnexus answers its record and its chapters with
    // its own 404 for an unknown book.
    const Json product = realProduct();
    const QByteArray asin = QByteArray::fromStdString(product["asin"].get<std::string>());
    FixtureHttpServer server;
    server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
    server.routeJson(audnexusHost, "/books/" + asin, audnexusNotFound(asin), 404);
    server.routeJson(audnexusHost, "/books/" + asin + "/chapters", audnexusNotFound(asin), 404);
    FixtureRoute cover;
    cover.body = pngBytes(Qt::darkCyan);
    routeAddress(server, QUrl(QString::fromStdString(product["product_images"]["500"].get<std::string>())), cover);
    QTemporaryDir dir;

    MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
    ASSERT_NE(sheet, nullptr);
    MetadataLookupViewModel* vm = sheet->viewModel();
    WAIT_LONG(vm->selectedRelease() && !vm->isSearching() && !vm->isLoadingDetails()
              && askedFor(server, audnexusHost, "/books/" + asin) >= 1
              && askedFor(server, audnexusHost, "/books/" + asin + "/chapters") >= 1 && vm->coverData());
    EXPECT_EQ(vm->detailsNotice(), std::nullopt);
    EXPECT_EQ(vm->errorMessage(), std::nullopt);
    auto* notice = sheet->detailPane()->findChild<QLabel*>(QStringLiteral("lookup.details.notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisibleTo(sheet));
    // The pane shows what the search row had.
    EXPECT_EQ(sheet->detailState(), MetadataLookupView::DetailState::details);
    EXPECT_EQ(vm->selectedRelease()->title, QString::fromStdString(product["title"].get<std::string>()));
    EXPECT_TRUE(vm->tracks().isEmpty());
    BookMetadataEditorWindow::close();
    QApplication::processEvents();
}

TEST(LookupEndToEnd, AStalledOrTricklingSearchEndsWithTheStallSentence)
{
    // The catalogue sends its head and then nothing, the connection open, or
    // one byte a second: the idle limit ends the first, the limit on the
    // whole request the second, whose idle limit never fires.
    FixtureRoute stalled;
    stalled.body = productsPage({realProduct()});
    stalled.stallAfterHead = true;
    FixtureRoute trickle;
    trickle.body = productsPage({realProduct()});
    trickle.trickleIntervalMs = 1000;
    // The whole body would take minutes at this rate.
    ASSERT_GT(trickle.body.size() * trickle.trickleIntervalMs, 60'000);
    struct Case {
        const char* name;
        FixtureRoute answer;
        int idleMs;  // stands for the 30 s a request may go without receiving anything
        int wholeMs; // stands for the minute a whole answer may take (0: that minute)
    };
    const QList<Case> cases {
        {"a stall after the head", stalled, 1000, 0},
        {"one byte a second", trickle, 0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        server.route(catalogueHost, "/1.0/catalog/products", c.answer);
        QTemporaryDir dir;
        MetadataLookupView* sheet = fetchWithManager(server, dir, [&server, c](QObject* parent) {
            auto* manager = new FixtureNetworkManager(&server, parent);
            if (c.idleMs > 0)
                manager->setTransferTimeout(c.idleMs);
            LookupNetwork::setTimeLimit(manager, c.wholeMs);
            return manager;
        });
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(vm->isSearching());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->isSearching(); }, 40'000));
        const QString sentence = MetadataLookupViewModel::errorText(
            std::make_exception_ptr(LookupTransportError(LookupTransportError::Kind::timedOut)), MetadataSource::audible);
        EXPECT_EQ(vm->errorMessage(), sentence);
        EXPECT_TRUE(vm->results().isEmpty());
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

TEST(LookupEndToEnd, ACoverAnsweredWithNoImageTriesTheNextAddressAndIsTold)
{
    // The row's image address fails; the Audnexus record (and its image
    // address) is asked next and fails too. The sentence names why the first
    // one did.
    const Json product = realProduct();
    const QByteArray asin = QByteArray::fromStdString(product["asin"].get<std::string>());
    FixtureRoute text;
    text.body = "<html>gone</html>";
    text.headers = {{"Content-Type", "image/jpeg"}};
    FixtureRoute empty;
    empty.headers = {{"Content-Type", "image/jpeg"}};
    FixtureRoute toPlainHttp;
    toPlainHttp.status = 302;
    toPlainHttp.location = "http://m.media-amazon.com/images/I/plain.jpg";
    FixtureRoute missing;
    missing.status = 404;
    missing.body = "missing";
    // A compressed SVG, which the toolkit's image reader would take: no cover.
    FixtureRoute compressedSvg;
    {
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
        ASSERT_TRUE(gzip.waitForStarted(60'000));
        gzip.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="500" height="500"><rect width="500" height="500"/></svg>)");
        gzip.closeWriteChannel();
        ASSERT_TRUE(gzip.waitForFinished(60'000));
        compressedSvg.body = gzip.readAllStandardOutput();
        ASSERT_TRUE(compressedSvg.body.startsWith("\x1f\x8b"));
        ASSERT_FALSE(QImage::fromData(compressedSvg.body).isNull()) << "the reader takes it for an image";
    }
    FixtureRoute gzipSent = compressedSvg;
    gzipSent.headers = {{"Content-Type", "image/jpeg"}, {"Content-Encoding", "gzip"}};
    compressedSvg.headers = {{"Content-Type", "image/svg+xml"}};
    struct Case {
        const char* name;
        FixtureRoute rowImage;
        FixtureRoute recordImage;
        QString reason; // in the sentence
        bool recordFound = true; // else Audnexus answers the record itself with a plain 404
    };
    const QList<Case> cases {
        {"a page of text, twice", text, text, QStringLiteral("no JPEG, PNG, WebP or GIF image")},
        {"an empty body, twice", empty, empty, QStringLiteral("no JPEG, PNG, WebP or GIF image")},
        {"a gzip stream sent compressed, twice", gzipSent, gzipSent, QStringLiteral("no JPEG, PNG, WebP or GIF image")},
        {"a compressed SVG, twice", compressedSvg, compressedSvg, QStringLiteral("no JPEG, PNG, WebP or GIF image")},
        {"an image's 404, twice", missing, missing, QStringLiteral("returned error 404")},
        {"a redirect to a plain address, then an image's 404", toPlainHttp, missing, QStringLiteral("refused as unsafe")},
        {"a redirect to a plain address, then a record's 404", toPlainHttp, missing, QStringLiteral("refused as unsafe"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
        Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
        record["asin"] = asin.toStdString();
        if (c.recordFound)
            server.routeJson(audnexusHost, "/books/" + asin, dumped(record));
        else
            server.route(audnexusHost, "/books/" + asin, missing);
        server.routeJson(audnexusHost, "/books/" + asin + "/chapters", dumped(realChapters(asin.toStdString())));
        const QUrl rowImage(QString::fromStdString(product["product_images"]["500"].get<std::string>()));
        const QUrl recordImage(QString::fromStdString(record["image"].get<std::string>()));
        routeAddress(server, rowImage, c.rowImage);
        routeAddress(server, recordImage, c.recordImage);
        QTemporaryDir dir;

        MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(vm->selectedRelease() && !vm->isSearching() && !vm->isLoadingDetails()
                  && askedFor(server, audnexusHost, "/books/" + asin) >= 1
                  && (!c.recordFound
                      || askedFor(server, recordImage.host(), recordImage.path(QUrl::FullyEncoded).toLatin1()) >= 1));
        EXPECT_GE(askedFor(server, rowImage.host(), rowImage.path(QUrl::FullyEncoded).toLatin1()), 1);
        EXPECT_EQ(vm->coverData(), std::nullopt);
        ASSERT_TRUE(vm->detailsNotice());
        const QString notice = *vm->detailsNotice();
        EXPECT_TRUE(notice.contains(c.reason)) << notice.toStdString();
        // The details' own failure aside, the cover's sentence is the first address's.
        const QStringList lines = notice.split(u'\n');
        const auto cover = std::find_if(lines.begin(), lines.end(),
                                        [](const QString& l) { return l.contains(QStringLiteral("cover")); });
        ASSERT_NE(cover, lines.end()) << notice.toStdString();
        // It names the image host that failed, not the catalogue.
        EXPECT_TRUE(cover->contains(rowImage.host())) << notice.toStdString();
        EXPECT_FALSE(cover->contains(QStringLiteral("Audible"))) << notice.toStdString();
        if (!c.reason.contains(QStringLiteral("404"))) {
            EXPECT_FALSE(cover->contains(QStringLiteral("404"))) << notice.toStdString();
        }
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

TEST(LookupEndToEnd, ACatalogueCoverThatFailsNamesItsImageHost)
{
    // The row names no image, so the cover comes from the Audnexus record's
    // address alone: when that fails, the sentence names its host.
    Json product = realProduct();
    product.erase("product_images");
    const QByteArray asin = QByteArray::fromStdString(product["asin"].get<std::string>());
    FixtureRoute missing;
    missing.status = 404;
    missing.body = "<html>missing</html>";
    FixtureRoute broken;
    broken.status = 500;
    FixtureRoute picture;
    picture.body = pngBytes(Qt::darkCyan);
    picture.headers = {{"Content-Type", "image/png"}};
    const struct {
        const char* name;
        std::optional<FixtureRoute> answer; // none: the host refuses the connection
        QString reason;
    } cases[] = {
        {"404", missing, QStringLiteral("returned error 404")},
        {"500", broken, QStringLiteral("server error")},
        {"a refused connection", std::nullopt, QStringLiteral("Could not connect to")},
        {"an image", picture, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
        Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
        record["asin"] = asin.toStdString();
        const QUrl image(QString::fromStdString(record["image"].get<std::string>()));
        ASSERT_TRUE(image.isValid() && !image.host().isEmpty());
        server.routeJson(audnexusHost, "/books/" + asin, dumped(record));
        server.routeJson(audnexusHost, "/books/" + asin + "/chapters", dumped(realChapters(asin.toStdString())));
        if (c.answer)
            routeAddress(server, image, *c.answer);
        QTemporaryDir dir;

        MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(vm->selectedRelease() && !vm->isSearching() && !vm->isLoadingDetails()
                  && askedFor(server, audnexusHost, "/books/" + asin) >= 1
                  && (vm->coverData() || vm->detailsNotice()));
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(vm->coverData().has_value());
            EXPECT_FALSE(vm->detailsNotice()) << vm->detailsNotice()->toStdString();
        } else {
            EXPECT_EQ(vm->coverData(), std::nullopt);
            ASSERT_TRUE(vm->detailsNotice());
            const QString notice = *vm->detailsNotice();
            EXPECT_TRUE(notice.contains(QStringLiteral("cover"))) << notice.toStdString();
            EXPECT_TRUE(notice.contains(c.reason)) << notice.toStdString();
            EXPECT_TRUE(notice.contains(image.host())) << notice.toStdString();
            EXPECT_FALSE(notice.contains(QStringLiteral("Audible"))) << notice.toStdString();
        }
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

// Every sentence of a cover that gave no image names the host that refused
// or failed, never an empty one, on the row's own address and on the road
// of a typed identifier (the record's image): an address that is no web
// address says so, a redirect to plain http names where it sent, and bytes
// that only begin as an image are no cover.
TEST(LookupEndToEnd, EveryCoverSentenceNamesTheHostThatRefusedOrFailed)
{
    const Json product = realProduct();
    const std::string asin = product["asin"].get<std::string>();
    const FixtureRoute garbage = notQuiteAGif();
    const FixtureRoute toPlainHttp = redirectTo("http://plain.example.net/cover.jpg");
    FixtureRoute missing;
    missing.status = 404;
    missing.body = "missing";
    FixtureRoute page;
    page.body = "<html>gone</html>";
    page.headers = {{"Content-Type", "image/jpeg"}};
    const QString notWeb = QStringLiteral("Its address is not a web address and was refused.");
    const QString garbageFromImages = QStringLiteral("What came from m.media-amazon.com is no JPEG, PNG, WebP or GIF image.");
    struct Case {
        const char* name;
        bool typedIdentifier;      // else the book's title, and the row names its own image
        QString address;           // the row's (or, typed, the record's) image address
        std::optional<FixtureRoute> answer; // at that address
        QString sentence;
    };
    const QString image = QStringLiteral("https://m.media-amazon.com/images/I/garbage.jpg");
    const QList<Case> cases {
        {"a file address", false, QStringLiteral("file:///etc/passwd"), std::nullopt, notWeb},
        {"a data address", false, QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw="), std::nullopt, notWeb},
        {"a script address", false, QStringLiteral("javascript:alert(1)"), std::nullopt, notWeb},
        {"a redirect from https to http", false, image, toPlainHttp,
         QStringLiteral("Its address on plain.example.net was refused as unsafe.")},
        {"34 bytes beginning as a GIF", false, image, garbage, garbageFromImages},
        {"typed: a page of text", true, image, page, garbageFromImages},
        {"typed: 34 bytes beginning as a GIF", true, image, garbage, garbageFromImages},
        {"typed: a data address", true, QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw="), std::nullopt,
         notWeb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        Json row = product;
        Json record = catalogueFixtureJson(QStringLiteral("audnexus_book.json"));
        record["asin"] = asin;
        if (c.typedIdentifier) {
            row.erase("product_images");
            record["image"] = c.address.toStdString();
        } else {
            row["product_images"]["500"] = c.address.toStdString();
            // The record's own image fails too, later: the row's sentence is the one told.
            routeAddress(server, QUrl(QString::fromStdString(record["image"].get<std::string>())), missing);
        }
        if (c.answer)
            routeAddress(server, QUrl(c.address), *c.answer);
        server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({row}));
        server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin), dumped(record));
        server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin) + "/chapters",
                         dumped(realChapters(asin)));
        QTemporaryDir dir;
        MetadataLookupView* sheet = fetchInEditor(server, dir, c.typedIdentifier ? QString::fromStdString(asin)
                                                                                 : QStringLiteral("Chamber of Secrets"));
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(vm->selectedRelease() && !vm->isSearching() && !vm->isLoadingDetails() && vm->detailsNotice());
        EXPECT_EQ(vm->coverData(), std::nullopt);
        const QString notice = *vm->detailsNotice();
        EXPECT_TRUE(notice.contains(c.sentence)) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("Audible"))) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("on  "))) << notice.toStdString();
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

TEST(LookupEndToEnd, ABusyCatalogueSaysHowLongToWaitAndACompressedAnswerReads)
{
    struct Case {
        const char* name;
        FixtureRoute answer;
        QString sentence; // the search's error, none: the product is found
    };
    FixtureRoute busy;
    busy.status = 429;
    busy.body = "{}";
    busy.headers = {{"Retry-After", "120"}};
    // The real page compressed although a plain one was asked for.
    FixtureRoute compressed;
    {
        const QByteArray page = productsPage({realProduct()});
        QTemporaryDir work;
        QFile plain(work.filePath("page.json"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
        plain.write(page);
        plain.close();
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), plain.fileName()});
        ASSERT_TRUE(gzip.waitForFinished(60'000));
        compressed.body = gzip.readAllStandardOutput();
        ASSERT_TRUE(compressed.body.startsWith("\x1f\x8b"));
    }
    compressed.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
    const QList<Case> cases {
        {"429 with Retry-After: 120", busy, QStringLiteral("Too many requests to Audible. Please try again in 2 minutes.")},
        {"a gzip answer", compressed, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureHttpServer server;
        server.route(catalogueHost, "/1.0/catalog/products", c.answer);
        QTemporaryDir dir;
        MetadataLookupView* sheet = fetchInEditor(server, dir, QStringLiteral("Chamber of Secrets"));
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(!server.requests().isEmpty() && !vm->isSearching());
        if (c.sentence.isEmpty()) {
            EXPECT_EQ(vm->errorMessage(), std::nullopt);
            ASSERT_EQ(vm->results().size(), 1);
            EXPECT_EQ(vm->results().first().title, QString::fromStdString(realProduct()["title"].get<std::string>()));
        } else {
            EXPECT_EQ(vm->errorMessage(), c.sentence);
        }
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}

// A book of 115 chapters of varied lengths (a long one before every short
// one) and catalogue lists of 115 that cannot be laid on it as they stand:
// one chapter unreadable, one start going backwards, one negative length,
// every length 10 % long, one chapter of no length; and a list of one
// chapter for the whole book. Each is told in the card before Apply, every
// chapter the answer names is shown, and Apply keeps the book's 115 chapters
// with their times (taking the names one for one where the times alone are
// wrong), asked for the chapters or, where they would re-time the book,
// by default.
TEST(LookupEndToEnd, ACatalogueListThatCannotBeLaidOnTheBookIsToldAndApplyKeepsTheBooksChapters)
{
    const Json product = realProduct();
    const std::string asin = product["asin"].get<std::string>();
    QList<std::int64_t> lengths;
    for (int i = 0; i < 115; ++i)
        lengths.append(i == 39 ? 1'119'409 : i == 40 ? 1'042'734 : i % 5 == 0 ? 600'000 : 40'000);
    struct Case {
        const char* name;
        std::function<void(Json& list)> spoil;
        qsizetype shown;      // chapters the sheet shows
        QString title;        // the card's title
        QString fact;         // in the card's first line
        bool namesApplied;
        bool askForChapters = true; // else Apply as the sheet offers it
    };
    const QList<Case> cases {
        {"one chapter unreadable", [](Json& list) { list[1].erase("title"); }, 114,
         QStringLiteral("Incomplete chapter list"), QStringLiteral("1 chapter of the catalogue's list could not be read"),
         false},
        {"a start going backwards",
         [](Json& list) { list[49]["startOffsetMs"] = list[48]["startOffsetMs"].get<std::int64_t>() - 10'000; }, 115,
         QStringLiteral("Chapter times don't fit together"),
         QStringLiteral("Chapter 50 of the catalogue's list starts before chapter 49"), true},
        {"a negative length", [](Json& list) { list[49]["lengthMs"] = -list[49]["lengthMs"].get<std::int64_t>(); }, 115,
         QStringLiteral("Chapter times don't fit together"),
         QStringLiteral("Chapter 50 of the catalogue's list has a negative length"), true},
        {"every length 10 % long",
         [](Json& list) {
             for (Json& entry : list)
                 entry["lengthMs"] = entry["lengthMs"].get<std::int64_t>() * 11 / 10;
         },
         115, QStringLiteral("Chapter times don't fit together"),
         QStringLiteral("chapters of the catalogue's list run past the start of the next"), true},
        {"one chapter of no length",
         [](Json& list) {
             list[39]["lengthMs"] = list[39]["lengthMs"].get<std::int64_t>() + list[40]["lengthMs"].get<std::int64_t>();
             list[40]["lengthMs"] = 0;
         },
         114, QStringLiteral("Listed chapters without audio"),
         QStringLiteral("Chapter 41 of the catalogue's list has no length"), false, false},
        {"one chapter for the whole book",
         [](Json& list) {
             std::int64_t total = 0;
             for (const Json& entry : list)
                 total += entry["lengthMs"].get<std::int64_t>();
             list = Json::array({{{"lengthMs", total}, {"startOffsetMs", 0}, {"startOffsetSec", 0}, {"title", "Found 1"}}});
         },
         1, QStringLiteral("One chapter for the whole book"),
         QStringLiteral("The catalogue's list has one chapter for the whole book, you have 115"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json chapters = realChapters(asin);
        Json list = Json::array();
        std::int64_t start = 0;
        for (int i = 0; i < 115; ++i) {
            list.push_back({{"lengthMs", lengths.at(i)}, {"startOffsetMs", start}, {"startOffsetSec", start / 1000},
                            {"title", "Found " + std::to_string(i + 1)}});
            start += lengths.at(i);
        }
        c.spoil(list);
        chapters["chapters"] = list;
        chapters["runtimeLengthMs"] = start;
        FixtureHttpServer server;
        server.routeJson(catalogueHost, "/1.0/catalog/products", productsPage({product}));
        server.routeJson(audnexusHost, "/books/" + QByteArray::fromStdString(asin) + "/chapters", dumped(chapters));
        routeRecordAndCover(server, product);
        QTemporaryDir dir;

        auto store = std::make_shared<BookMetadataStore>();
        store->update([&](BookMetadataFields& f) { f.title = QStringLiteral("Chamber of Secrets"); });
        auto bookmarks = std::make_shared<BookmarksStore>();
        QList<Bookmark> own;
        for (int i = 0; i < 115; ++i) {
            const double seconds = double(lengths.at(i)) / 1000.0;
            own.append(chapter(QStringLiteral("Own %1").arg(i + 1).toUtf8().constData(),
                               {track(QStringLiteral("/b/%1.mp3").arg(i + 1), seconds)}, 0, seconds));
        }
        bookmarks->replaceBookmarks(own);
        const QStringList ownTitles = chapterTitles(*bookmarks);
        QList<double> ownLengths;
        for (const Bookmark& b : bookmarks->bookmarks())
            ownLengths.append(b.duration);
        BookMetadataEditorWindow::show(store, editorServices(server, dir, bookmarks));
        QWidget* editor = BookMetadataEditorWindow::currentWindow();
        ASSERT_TRUE(editor && QTest::qWaitForWindowExposed(editor));
        QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("editor.fetch")), Qt::LeftButton);
        MetadataLookupView* sheet = BookMetadataEditorWindow::currentView()->lookupSheet();
        ASSERT_NE(sheet, nullptr);
        MetadataLookupViewModel* vm = sheet->viewModel();
        WAIT_LONG(vm->selectedRelease() && !vm->isSearching() && !vm->isLoadingDetails() && !vm->tracks().isEmpty());
        EXPECT_EQ(vm->tracks().size(), c.shown);

        // Told before Apply, in the card: never "Duration match".
        (void)QTest::qWaitFor([&] { return sheet->detailPane()->chapterMatchBannerTitle() == c.title; }, 30'000);
        EXPECT_EQ(sheet->detailPane()->chapterMatchBannerTitle(), c.title);
        const ChapterMatchVerdict& card = sheet->detailPane()->verdict();
        ASSERT_FALSE(card.lines.isEmpty());
        EXPECT_TRUE(card.lines.first().text.contains(c.fact)) << card.lines.first().text.toStdString();
        if (c.title == QLatin1String("Incomplete chapter list")) {
            ASSERT_TRUE(vm->detailsNotice());
            EXPECT_TRUE(vm->detailsNotice()->contains(QStringLiteral("1 chapter of the catalogue's list could not be read")))
                << vm->detailsNotice()->toStdString();
            auto* notice = sheet->detailPane()->findChild<QLabel*>(QStringLiteral("lookup.details.notice"));
            ASSERT_NE(notice, nullptr);
            WAIT_TRUE(notice->isVisibleTo(sheet));
        }

        // Even with the chapters asked for, Apply keeps the book's 115
        // chapters and their lengths; the names come one for one or not at
        // all. A list that would re-time the book is not applied unasked.
        if (c.askForChapters)
            vm->setApplyChapterNames(true);
        else
            EXPECT_FALSE(sheet->applyBar()->findChild<QCheckBox*>(QStringLiteral("lookup.toggle.chapters"))->isChecked());
        QPointer<MetadataLookupView> watch(sheet);
        QTest::mouseClick(sheet->applyBar()->applyButton(), Qt::LeftButton);
        WAIT_TRUE(watch.isNull());
        ASSERT_EQ(bookmarks->bookmarks().size(), 115);
        QList<double> lengthsAfter;
        for (const Bookmark& b : bookmarks->bookmarks())
            lengthsAfter.append(b.duration);
        EXPECT_EQ(lengthsAfter, ownLengths);
        QStringList found;
        for (int i = 0; i < 115; ++i)
            found.append(QStringLiteral("Found %1").arg(i + 1));
        EXPECT_EQ(chapterTitles(*bookmarks), c.namesApplied ? found : ownTitles);
        BookMetadataEditorWindow::close();
        QApplication::processEvents();
    }
}
