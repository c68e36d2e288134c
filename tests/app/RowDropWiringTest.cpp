#include "AppTestSupport.h"
#include "TestMedia.h"
#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/ChapterViewModel.h"
#include "export/queue/QueueController.h"
#include "library/LibraryStore.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/flows/LibraryRowDrop.h"
#include "book/BookMetadataStore.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowDrops.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

// Files dropped on a book row and on the open book, through the application's
// own wiring: the books column, its actions, the editor's import and the queue.
class RowDropWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"Chapter 1.mp3", "Chapter 2.mp3", "Chapter 3.mp3"}) {
            const QString path = media.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(TestMedia::makeTone(path, 0.5));
            tones << QUrl::fromLocalFile(path);
        }
        prefs.store->setValue(QStringLiteral("library.enabled"), true);
        controller = startQuietController(prefs.store, [this](AppController& c) {
            c.setLibraryFolder(data.filePath(QStringLiteral("Library")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
        ASSERT_TRUE(controller->activeBook());
    }
    void TearDown() override
    {
        LibraryFlowAlert::setPresenterForTesting({});
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Imports one file into an empty editor: it becomes a new library book.
    QUuid importBook(const QUrl& file)
    {
        Dependencies::shared().startImport({file});
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller->chapters()->tracks().size() == 1; }, 60000));
        EXPECT_TRUE(controller->importCoordinator()->waitForIdle(60000));
        ActiveBookCoordinator* book = controller->activeBook();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return book->currentBookID() && controller->libraryStore()->summary(*book->currentBookID()); },
            20000));
        return book->currentBookID().value_or(QUuid());
    }

    QList<QUrl> trackURLs() const
    {
        QList<QUrl> urls;
        for (const Track& t : controller->chapters()->tracks())
            urls << t.url();
        return urls;
    }

    IsolatedSettings prefs;
    QTemporaryDir data;
    QTemporaryDir media;
    QList<QUrl> tones;
    std::unique_ptr<AppController> controller;
};

// Two files dropped on the row of a book that is not open, one of them
// already its source: the real confirmation (grabbed) asks to add the other,
// the window switches to the book and the import adds that file once.
TEST_F(RowDropWiring, FilesDroppedOnABookRowJoinThatBookOnce)
{
    const QUuid open = importBook(tones[0]);
    ASSERT_FALSE(open.isNull());
    // A second book, added from a folder without being opened.
    const QString folder = media.filePath(QStringLiteral("Second"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QUrl secondSource = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("Chapter 2.mp3")));
    ASSERT_TRUE(QFile::copy(tones[1].toLocalFile(), secondSource.toLocalFile()));
    auto adding = LibraryAddBooksPresenter::shared().prepare({QUrl::fromLocalFile(folder)}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return adding.isDone() && controller->libraryStore()->summaries().size() == 2; },
                                60000));
    std::optional<LibraryBookSummary> second;
    for (const LibraryBookSummary& s : controller->libraryStore()->summaries())
        if (s.id != open)
            second = s;
    ASSERT_TRUE(second);
    ASSERT_EQ(controller->activeBook()->currentBookID(), std::optional<QUuid>(open));

    auto* column = controller->mainWindow()->findChild<LibraryBooksColumn*>();
    ASSERT_TRUE(column);
    QString message;
    QString informative;
    whenShown<QMessageBox>(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    return box;
            return static_cast<QMessageBox*>(nullptr);
        },
        [&](QMessageBox* box) {
            message = box->text();
            informative = box->informativeText();
            QString out = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
            if (out.isEmpty())
                out = QDir::tempPath() + QStringLiteral("/tolvane-library-flows");
            QDir().mkpath(out);
            EXPECT_TRUE(box->grab().save(QDir(out).filePath(QStringLiteral("row-drop-confirmation.png")), "PNG"));
            qobject_cast<QPushButton*>(box->defaultButton())->click();
        });
    QMimeData mime;
    mime.setUrls({secondSource, tones[2]});
    ASSERT_TRUE(column->acceptRowDrop(*second, &mime));

    ASSERT_TRUE(QTest::qWaitFor([&] { return trackURLs().size() == 2; }, 60000));
    EXPECT_TRUE(controller->importCoordinator()->waitForIdle(60000));
    const QString title = second->title.value_or(QStringLiteral("Untitled Book"));
    EXPECT_EQ(message, QStringLiteral("Add \u201CChapter 3.mp3\u201D to \u201C%1\u201D?").arg(title));
    EXPECT_TRUE(informative.contains(QStringLiteral("1 of the dropped files is already in this book and is skipped.")));
    EXPECT_TRUE(informative.contains(QStringLiteral("Tolvane switches to this book to add them.")));
    EXPECT_EQ(controller->activeBook()->currentBookID(), std::optional<QUuid>(second->id));
    // Each file once; their order is the import's own.
    const QList<QUrl> tracks = trackURLs();
    EXPECT_EQ(QSet<QUrl>(tracks.begin(), tracks.end()), (QSet<QUrl>{secondSource, tones[2]}));
    EXPECT_FALSE(LibraryRowDrop::inFlight());
}

// The main window's own drop handler asks the guard about the open book:
// while the queue builds it, the drop is refused with the building alert.
TEST_F(RowDropWiring, TheOpenBookRefusesDroppedFilesWhileItIsBuilt)
{
    const QUuid book = importBook(tones[0]);
    ASSERT_FALSE(book.isNull());
    const std::shared_ptr<QueueController> queue = Dependencies::shared().queueController;
    ASSERT_TRUE(queue);
    QStringList shown;
    LibraryFlowAlert::setPresenterForTesting([&](const std::function<LibraryFlowAlert::Question()>& texts) {
        shown << texts().message;
        return LibraryFlowAlert::Answer{};
    });
    MainWindowDropHandler* drops = controller->mainWindow()->content()->dropHandler();
    EXPECT_FALSE(drops->guardBlocksEdit());

    QueueJob job = QueueJob::make(QueueJobOrigin::book(book), QStringLiteral("Job"),
                                  QUrl::fromLocalFile(media.filePath(QStringLiteral("out.m4b"))), ExportSettings(),
                                  OrganizationContext());
    job.status = QueueJobStatus::running;
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{{job}}});
    EXPECT_TRUE(drops->guardBlocksEdit());
    const QString title = controller->book()->fields().title;
    EXPECT_EQ(shown, QStringList{QStringLiteral("\u201C%1\u201D is being built right now").arg(title)});
    queue->handleEvent(QueueServiceEvent{QueueServiceEvent::StateChanged{{}}});
}

// New Book closes the open library book: it keeps its chapters and title when
// it is opened again, long after the editor was emptied.
TEST_F(RowDropWiring, NewBookKeepsTheBookItClosed)
{
    const QUuid first = importBook(tones[0]);
    ASSERT_FALSE(first.isNull());
    const QString title = controller->book()->fields().title;
    auto* content = controller->mainWindow()->findChild<ContentView*>();
    ASSERT_TRUE(content);
    content->startNewBook();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->activeBook()->currentBookID(); }, 20000));
    ASSERT_TRUE(controller->chapters()->tracks().isEmpty());
    QTest::qWait(2500); // past every autosave delay
    auto reopen = controller->activeBook()->switchTo(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reopen.isDone(); }, 20000));
    EXPECT_EQ(trackURLs(), QList<QUrl>{tones[0]});
    EXPECT_EQ(controller->book()->fields().title, title);
}
