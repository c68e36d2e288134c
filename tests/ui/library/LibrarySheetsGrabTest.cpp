#include "FakeLibraryBackend.h"
#include "ProcessBounds.h"
#include "TextFit.h"
#include "addbooks/AddBooksTestSupport.h"

#include "library/LibraryBus.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "platform/DelayClock.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/addbooks/LibraryAddBooksSheet.h"
#include "ui/library/convert/LibraryConvertSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace library_sheets_grab_test {

using namespace add_books_test_support;

// Saves a picture of the widget as a PNG and fails the test if that cannot be done. EXPECT is used
// rather than ASSERT because the function returns a value, which a fatal assertion does not allow.
QString grab(QWidget* w, const QString& name, const QTemporaryDir& dir)
{
    // Pictures normally go into the test's temporary folder and are deleted with it. Setting the
    // variable, even to an empty value, keeps them in a fixed folder instead, where a later run
    // overwrites pictures of the same name.
    const QString folder = qEnvironmentVariableIsSet("TOLVANE_KEEP_TEST_OUTPUT")
                               ? QDir::temp().filePath(QStringLiteral("tolvane-grabs"))
                               : dir.filePath(QStringLiteral("grabs"));
    // The result is not checked here: if the folder cannot be made, the save below fails and
    // reports the path.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    return path;
}

// Collects the text of labels at any depth below the widget, leaving out those hidden within it.
// The order follows the object tree, not the screen, so callers should test for membership rather
// than position.
QStringList labelTexts(QWidget* w)
{
    QStringList out;
    for (QLabel* label : w->findChildren<QLabel*>())
        if (label->isVisibleTo(w))
            out << label->text();
    return out;
}

// Keeps one entry per list item, so an index here equals the row number. An item with no widget
// set gives a null entry.
QList<QWidget*> rowWidgets(QListWidget* list)
{
    QList<QWidget*> rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->itemWidget(list->item(i));
    return rows;
}

TEST(LibrarySheetsGrab, AddBooksSheetOverTheMainWindow)
{
    // The three rows hold 12, 9 and 4 files, which is where the 25 files in the expected summary
    // come from.
    QTemporaryDir dir;
    QMainWindow window;
    window.resize(900, 700);
    window.show();

    LibraryAddBooksPresenter presenter;
    LibraryAddBooksPresenter::Hooks hooks;
    LibraryAddBooksService::Preparation preparation;
    LibraryAddPlan::Row a = row(QStringLiteral("/Drop/The Tides 1"), 12);
    a.partCount = 2;
    a.series.name = QStringLiteral("The Tides");
    a.series.index = 1;
    LibraryAddPlan::Row b = row(QStringLiteral("/Drop/The Tides 2"), 9);
    b.series.name = QStringLiteral("The Tides");
    b.series.index = 2;
    LibraryAddPlan::Row c = row(QStringLiteral("/Drop/Night Harbor"), 4);
    preparation.plan = plan({a, b, c}, true);
    // The count in the mode button's title comes from the groups of the candidates, not from the
    // plan's rows, so this 3 has to agree with the three rows above.
    preparation.candidates = {candidate(QStringLiteral("/Drop"), 3)};
    preparation.videoFilesFound = 1;
    hooks.operations = [&] {
        LibraryAddBooksOperations ops;
        ops.prepare = [&](QList<QUrl>, LibraryAddPlan::Mode) { return now(preparation); };
        ops.plan = [&](QList<LibraryAddPlan::Candidate>, LibraryDuplicateCheck::Snapshot, LibraryAddPlan::Mode) {
            return now(preparation.plan);
        };
        // Answers with an empty outcome; this test cancels and never presses the add button.
        ops.run = [](LibraryAddPlan::Plan, LibraryAddBooksService::Progress, std::function<bool()>,
                     std::shared_ptr<const CancellationToken>) { return now(LibraryAddBooksService::Outcome {}); };
        return ops;
    };
    hooks.releaseAccess = [](const QList<QUrl>&) {};
    presenter.setHooks(hooks);
    LibraryAddBooksSheet::attach(&window, presenter);

    // Three books need a review, so this leads to an open sheet and not to a run. The returned
    // task is dropped because the wait below watches for the sheet itself.
    presenter.prepare({QUrl::fromLocalFile(QStringLiteral("/Drop"))}, false);
    (void)QTest::qWaitFor(
        [&] {
            auto* shown = window.findChild<LibraryAddBooksSheet*>();
            return shown && shown->isVisible();
        },
        10000);
    // The sheet is looked up again since the pointer inside the wait was local to it. The wait's
    // own result is ignored: after a timeout these checks tell a missing sheet from a hidden one.
    auto* sheet = window.findChild<LibraryAddBooksSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_GE(sheet->width(), 620);
    TextFit::waitForLayout(sheet);

    const QStringList texts = labelTexts(sheet);
    EXPECT_TRUE(texts.contains(QStringLiteral("12 files · 2 discs"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("The Tides · book 1")));
    EXPECT_TRUE(texts.contains(
        QStringLiteral("Video files were left out (1). Open a video in the editor to extract its audio.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("3 will be added · 25 files")));
    auto* separate = sheet->findChild<QPushButton*>(QStringLiteral("library.add.mode.separate"));
    ASSERT_NE(separate, nullptr);
    EXPECT_EQ(separate->text(), QStringLiteral("Add as 3 books"));
    EXPECT_TRUE(separate->isChecked());
    auto* add = sheet->findChild<QPushButton*>(QStringLiteral("library.add.confirm"));
    EXPECT_EQ(add->text(), QStringLiteral("Add 3"));
    EXPECT_TRUE(add->isEnabled());
    grab(sheet, QStringLiteral("add-books-sheet"), dir);

    // Unticking a row dims it and changes the summary.
    rowWidgets(sheet->list())[1]->findChild<QCheckBox*>()->click();
    (void)QTest::qWaitFor([add] { return add->text() == QStringLiteral("Add 2"); }, 10000);
    EXPECT_EQ(add->text(), QStringLiteral("Add 2"));
    // Dimming is a graphics effect on the row widget. The widgets are fetched anew, so the check
    // holds whether or not the click made the list rebuild its rows.
    EXPECT_NE(rowWidgets(sheet->list())[1]->graphicsEffect(), nullptr);
    grab(sheet, QStringLiteral("add-books-sheet-unticked"), dir);

    // Cancel closes the review and the sheet.
    sheet->findChild<QPushButton*>(QStringLiteral("library.add.cancel"))->click();
    (void)QTest::qWaitFor([&] { return !presenter.pending() && !window.findChild<LibraryAddBooksSheet*>(); }, 10000);
    // The presenter's pending review and the sheet are separate state, so both must be gone.
    EXPECT_FALSE(presenter.pending());
    EXPECT_EQ(window.findChild<LibraryAddBooksSheet*>(), nullptr);
}

// Covers the three fates of a book in one sheet: an MP3 book to build, one that is M4B already,
// and one whose files cannot be reached.
TEST(LibrarySheetsGrab, ConvertSheetOnTheShowConvertNotice)
{
    QTemporaryDir dir;
    // Settings live in an INI file inside the temporary folder, so the user's own preferences are
    // neither read nor changed.
    auto prefs = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    AppSettingsService settings(prefs, dir.filePath(QStringLiteral("support")));
    settings.saveQueueOutputFolder(QUrl::fromLocalFile(dir.path()));
    auto backend = std::make_shared<FakeLibraryBackend>();
    LibraryStore store(backend, 700ms, std::make_shared<ManualDelayClock>());
    store.setMountedTest([](const QString&) { return true; });
    auto summary = [](const QString& title, const QStringList& formats, int order) {
        LibraryBookSummary s;
        s.id = QUuid::createUuid();
        s.title = title;
        s.sourceFormats = formats;
        s.totalDuration = 3600.0 * 9;
        // A larger order number gives an earlier time: 1 is the newest book and 3 the oldest. The
        // row checks below rely on this to know which book is in which row.
        s.createdAt = s.editedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 - order, Qt::UTC);
        return s;
    };
    const LibraryBookSummary harbor = summary(QStringLiteral("Night Harbor"), {"mp3"}, 1);
    const LibraryBookSummary tides = summary(QStringLiteral("The Tides"), {"m4b"}, 2);
    const LibraryBookSummary lost = summary(QStringLiteral("Lost Letters"), {"mp3"}, 3);
    store.setSummaries({harbor, tides, lost});
    // Marks the one source file of this book as not reachable, which makes its row unavailable.
    backend->probes[lost.id] = {SourceReachability::Probe {QUrl::fromLocalFile(QStringLiteral("/gone/1.mp3")), false,
                                                            std::nullopt}};

    QMainWindow window;
    window.resize(1000, 800);
    window.show();
    // Attaching has to come before the notice is posted, so that something is listening for it.
    // The services refer to the local store and settings, which must therefore outlive the sheet.
    LibraryConvertSheet::attach(&window, [&] {
        LibraryConvertSheetModel::Services s;
        s.store = &store;
        s.settings = &settings;
        s.enqueueBook = [](LibraryConvertQueue::EnqueueRequest) {
            return now(LibraryConvertQueue::EnqueueOutcome::queued);
        };
        // A fixed figure in place of the real disk makes the warning text exact: 1,500,000,000
        // bytes are shown as 1.5 GB.
        s.availableCapacity = [](const QUrl&) { return std::optional<std::int64_t>(1'500'000'000); };
        return s;
    });
    LibraryBus::shared().postShowConvert();
    (void)QTest::qWaitFor(
        [&] {
            auto* shown = window.findChild<LibraryConvertSheet*>();
            return shown && shown->isVisible();
        },
        10000);
    auto* sheet = window.findChild<LibraryConvertSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_GE(sheet->width(), 720);
    EXPECT_GE(sheet->height(), 560);
    // The free-space check answers from a worker thread.
    auto* warning = sheet->findChild<QLabel*>(QStringLiteral("library.convert.spaceWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return warning->isVisibleTo(sheet); }, workBoundMs));

    // Read only after the warning has appeared, because hidden labels are left out and its text
    // would be missing.
    const QStringList texts = labelTexts(sheet);
    for (const char* expected : {"MP3 → M4B", "Already M4B", "Files unavailable",
                                 "1 will build · 2 skipped · ~397 MB",
                                 "Only 1.5 GB free on that drive — this will fit, but barely."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << " in " << texts.join(u'|').toStdString();
    const QList<QWidget*> rows = rowWidgets(sheet->list());
    ASSERT_EQ(rows.size(), 3);
    // Newest first, the rows are Night Harbor, The Tides and Lost Letters. Only the first will be
    // built, so it alone is not dimmed.
    EXPECT_EQ(rows[0]->graphicsEffect(), nullptr);
    EXPECT_NE(rows[1]->graphicsEffect(), nullptr) << "skipped rows are dimmed";
    EXPECT_NE(rows[2]->graphicsEffect(), nullptr);
    EXPECT_FALSE(rows[2]->findChild<QCheckBox*>()->isEnabled());
    auto* primary = sheet->findChild<QPushButton*>(QStringLiteral("library.convert.addToQueue"));
    EXPECT_EQ(primary->text(), QStringLiteral("Add 1 to Queue"));
    EXPECT_TRUE(primary->isEnabled());
    grab(sheet, QStringLiteral("convert-library-sheet"), dir);

    primary->click();
    (void)QTest::qWaitFor([&] { return !window.findChild<LibraryConvertSheet*>(); }, 10000);
    EXPECT_EQ(window.findChild<LibraryConvertSheet*>(), nullptr) << "the run's end closes the sheet";
}

} // namespace library_sheets_grab_test
