/*
 * Tests how an export is cancelled and how the files it reads are recognised as sources. A token
 * only observes the task, so it follows a cancel but does not keep the task alive. Sources are
 * compared by identity rather than by path, gathered from the tracks and from the segments stored
 * in their comments. Library sources depend on a setting and on what the library holds.
 */
#include "platform/FileSystemCase.h"
#include "export/service/ExportContext.h"

#include "model/CrossFileSegmentStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace {
Track contextTrack(const QString& path, std::optional<QString> comment = std::nullopt)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.comment = comment;
    return Track(f);
}
Bookmark contextChapter(QList<Track> tracks)
{
    Bookmark b;
    b.tracks = std::move(tracks);
    return b;
}
}

TEST(ExportContextTest, TaskCancelIsOneWayAndRunsTheHandlerEachTime)
{
    auto task = std::make_shared<ExportOperationTask>();
    int calls = 0;
    task->setOnCancel([&] { ++calls; });
    ExportTaskCancellationToken token(task);
    EXPECT_FALSE(token.isCancelled());
    // The second cancel changes no state, yet runs the handler again, so a handler has to bear
    // repeated calls.
    task->cancel();
    task->cancel();
    EXPECT_TRUE(task->isCancelled());
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 2);
    // A task the caller dropped reads as not cancelled.
    task.reset();
    EXPECT_FALSE(token.isCancelled());
}

TEST(ExportContextTest, ProtectedSourcesIncludeSegmentFilesCaseAndLinks)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("Part A.mp3");
    // Creates the file empty; it must exist for the link to resolve to it.
    QFile(a).open(QIODevice::WriteOnly);
    const QString link = dir.filePath("link.mp3");
    ASSERT_TRUE(QFile::link(a, link));
    const QString elsewhere = dir.filePath("not-a-track.mp3");
    // The segment list travels as text in a track's comment, so this path is reachable only by
    // decoding that comment.
    const QString segments = CrossFileSegmentStore::encode({{QUrl::fromLocalFile(elsewhere), 0, 5, false}});

    const QList<Bookmark> book = {contextChapter({contextTrack(a), contextTrack(dir.filePath("PART A.MP3"))}),
                                  contextChapter({contextTrack(link, segments)})};
    const QSet<QString> ids = ExportInputs::protectedSourceIdentities(book);
    EXPECT_TRUE(ids.contains(ExportInputs::identity(a)));
    EXPECT_TRUE(ids.contains(ExportInputs::identity(elsewhere)));
    // The link is the same identity as the file; another letter case is
    // another file where the file system tells case apart (this one, as a rule).
    EXPECT_EQ(ExportInputs::identity(link), ExportInputs::identity(a));
    // File and link make one identity, the segment file a second; the upper-case name adds a third
    // only where case matters.
    EXPECT_EQ(ids.size(), FileSystemCase::ignoresCase(dir.path()) ? 2 : 3);
}

TEST(ExportContextTest, LibrarySourcesOnlyInLibraryMode)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("prefs.ini"), QSettings::IniFormat);
    const QString root = dir.filePath("Library");
    EXPECT_TRUE(ExportInputs::libraryProtectedSourceIdentities(store, root).isEmpty());
    store.setValue("library.enabled", true);
    // An empty library protects nothing either.
    EXPECT_TRUE(ExportInputs::libraryProtectedSourceIdentities(store, root).isEmpty());
}
