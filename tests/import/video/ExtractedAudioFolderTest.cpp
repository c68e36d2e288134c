/*
 * Checks which extracted audio files a clean-up deletes and which it spares. A table drives the
 * two entry points, one for launch or quit and one for after an import, over a real temporary
 * folder and a fake library, then compares the returned count and the files left. Further tests
 * cover files protected by age, by a hold or by the shared VideoSourceStore, and the queue that
 * runs jobs one after another. Holds and the shared store outlive a single call, so the test that
 * uses them has to undo both.
 */
#include "import/video/ExtractedAudioFolder.h"

#include "import/video/VideoSourceStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Stands in for the library on disk. An unreadable library still exists, but its sourcePaths()
// gives nullopt, which is different from an empty list: the clean-up must then delete nothing
// instead of treating every file as unreferenced.
class FakeLibrary : public ExtractedAudioLibrary {
public:
    enum class State { absent, valid, unreadable };
    State state = State::absent;
    QStringList paths;
    bool exists() const override { return state != State::absent; }
    std::optional<QStringList> sourcePaths() const override
    {
        if (state == State::unreadable)
            return std::nullopt;
        return paths;
    }
};

// Selects which of the two entry points a table row calls.
enum class Moment { launchOrQuit, afterImport };

struct Case {
    const char* name;
    Moment moment;
    bool libraryEnabled;
    FakeLibrary::State library;
    bool importing;
    bool queueProcessing;
    // Number of files deleted. It is nullopt both when the clean-up was skipped and when the whole
    // folder was wiped, so only together with `left` does it tell what happened.
    std::optional<int> count;
    QStringList left; // entries left; "<gone>" when the folder itself is gone
};

// Listed in the order QDir::Name returns, because rows where nothing is deleted compare the
// directory listing with this list directly.
const QStringList allFiles{".hidden.m4a", "a.m4a", "b.m4a", "c.m4a", "d.m4a", "lib.m4a"};

} // namespace

TEST(ExtractedAudioFolder, LivesInTheApplicationsOwnDataFolder)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // writableLocation() returns an empty string when it finds no location, and QDir would take
    // that for the working directory.
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(ExtractedAudioFolder::location(), QDir(data).filePath(QStringLiteral("ExtractedAudio")));
    EXPECT_NE(QDir(data).canonicalPath(), QDir::homePath() + QStringLiteral("/.local/share"));
}

TEST(ExtractedAudioFolder, CleanUpsAtEveryMoment)
{
    using S = FakeLibrary::State;
    // What remains after pruning against a valid library: a and b are in the keep set, lib.m4a is
    // in the library, and the hidden file is passed over. Only c and d go, hence the count of 2 in
    // those rows.
    const QStringList kept{".hidden.m4a", "a.m4a", "b.m4a", "lib.m4a"};
    // Without a library on disk lib.m4a loses its protection, so pruning deletes c, d and lib.m4a,
    // which makes 3. The sweep after an import takes .hidden.m4a as well, which makes 4. The wipe
    // at launch ignores even the keep set and removes the folder itself.
    const Case cases[] = {
        {"launch, library off and none on disk: wipe", Moment::launchOrQuit, false, S::absent, false, false,
         std::nullopt, {"<gone>"}},
        {"library mode without a library on disk: prune by the keep set", Moment::launchOrQuit, true, S::absent, false,
         false, 3, {".hidden.m4a", "a.m4a", "b.m4a"}},
        {"library off but on disk: prune against it, never wipe", Moment::launchOrQuit, false, S::valid, false, false,
         2, kept},
        {"library on: prune", Moment::launchOrQuit, true, S::valid, false, false, 2, kept},
        {"an import runs: no prune", Moment::launchOrQuit, true, S::valid, true, false, std::nullopt, allFiles},
        {"the queue runs: no prune", Moment::launchOrQuit, true, S::valid, false, true, std::nullopt, allFiles},
        {"an unreadable book record: nothing deleted", Moment::launchOrQuit, true, S::unreadable, false, false,
         std::nullopt, allFiles},
        {"after an import, no library: sweep, hidden files too", Moment::afterImport, false, S::absent, false, false, 4,
         {"a.m4a", "b.m4a"}},
        {"after an import, library on disk: prune", Moment::afterImport, false, S::valid, false, false, 2, kept},
        {"after an import, the queue runs: no prune", Moment::afterImport, true, S::valid, false, true, std::nullopt,
         allFiles},
        {"after an import, unreadable book record: nothing deleted", Moment::afterImport, true, S::unreadable, false,
         false, std::nullopt, allFiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since the rows delete from it.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("ExtractedAudio"));
        QDir().mkpath(folder);
        for (const QString& name : allFiles) {
            QFile f(QDir(folder).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QFile::link(folder, dir.filePath(QStringLiteral("link"))));
        // a by its path, b through "./", c only through a symbolic link (which does not count).
        const QSet<QUrl> keep{QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("a.m4a"))),
                              QUrl::fromLocalFile(folder + QStringLiteral("/./b.m4a")),
                              QUrl::fromLocalFile(dir.filePath(QStringLiteral("link/c.m4a")))};
        FakeLibrary library;
        library.state = c.library;
        // The paths are set in every row, even where the library is absent. There lib.m4a must
        // still be deleted, so exists() has to be asked before the paths count. The second path
        // lies outside the folder and protects nothing in it.
        library.paths = {folder + QStringLiteral("/lib.m4a"), QStringLiteral("/elsewhere/book.mp3")};

        // Only the call for launch or quit takes the importing flag. The empty request time given
        // to the other one sets no age limit, otherwise the files made a moment ago would be
        // spared.
        const std::optional<int> count =
            c.moment == Moment::launchOrQuit
                ? ExtractedAudioFolder::cleanAtLaunchOrQuit(c.libraryEnabled, &library, keep, c.importing,
                                                            c.queueProcessing, folder)
                : ExtractedAudioFolder::cleanAfterImport(c.libraryEnabled, &library, keep, c.queueProcessing, {},
                                                         folder);
        EXPECT_EQ(count, c.count);
        // QDir::Hidden is needed for .hidden.m4a to appear in the listing at all.
        const QStringList left = QDir(folder).exists()
                                     ? QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)
                                     : QStringList{"<gone>"};
        EXPECT_EQ(left, c.left);
    }
}

TEST(ExtractedAudioFolder, NewerHeldAndVariantFilesAreSpared)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ExtractedAudio"));
    EXPECT_EQ(ExtractedAudioFolder::clean({folder}), 0); // no folder: 0
    QDir().mkpath(folder);
    const auto make = [&](const QString& name) {
        QFile f(QDir(folder).filePath(name));
        f.open(QIODevice::WriteOnly);
        return QUrl::fromLocalFile(f.fileName());
    };
    const QUrl old = make(QStringLiteral("old.m4a"));
    const QUrl held = make(QStringLiteral("held.m4a"));
    const QUrl variant = make(QStringLiteral("variant.m4a"));
    // Moves three files a minute into the past so that they count as older than the request below.
    // setFileTime() works only on an open file.
    for (const QUrl& url : {old, held, variant}) {
        QFile f(url.toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    // One second back lies between the two groups: after the files dated 60 seconds ago and before
    // fresh.m4a, with some room for coarse file times.
    const QDateTime requestedAt = QDateTime::currentDateTime().addSecs(-1);
    // Made after the clean-up was asked for: an extraction of a newer import.
    const QUrl fresh = make(QStringLiteral("fresh.m4a"));

    ExtractedAudioFolder::hold(held);
    VideoSourceInfo info;
    info.id = QUuid::createUuid();
    // variant.m4a is known to the store only as a variant. The track registered with it is a
    // different path, so the protection must come from the list of variants.
    info.variants.insert(1, variant);
    VideoSourceStore::shared().registerSource(info, QUrl::fromLocalFile(QStringLiteral("/nowhere/x.m4a")));

    // Only old.m4a goes. The other three are spared for three different reasons: fresh by its
    // time, held by the hold, variant by the store.
    EXPECT_EQ(ExtractedAudioFolder::cleanAfterImport(false, nullptr, {}, false, requestedAt, folder), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{"fresh.m4a", "held.m4a", "variant.m4a"}));

    // With the hold released, the store cleared and no request time, none of the three reasons is
    // left, so the same call deletes all 3. Clearing also keeps the shared store from affecting
    // other tests.
    ExtractedAudioFolder::release(held);
    VideoSourceStore::shared().clear();
    EXPECT_EQ(ExtractedAudioFolder::cleanAfterImport(false, nullptr, {}, false, {}, folder), 3);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST(ExtractedAudioFolder, TheQueueRunsOneJobAtATime)
{
    // `running` counts the jobs inside their body and `most` keeps the highest value seen. The 20
    // ms sleep keeps a job in there long enough for an overlapping one to raise it to 2.
    std::atomic<int> running = 0, most = 0;
    QList<QFuture<void>> jobs;
    for (int i = 0; i < 4; ++i)
        jobs << ExtractedAudioFolder::enqueue([&] {
            most = std::max(most.load(), ++running);
            QThread::msleep(20);
            --running;
        });
    // The jobs capture the local counters by reference, so they must be finished before this
    // function returns.
    for (auto& job : jobs)
        job.waitForFinished();
    EXPECT_EQ(most, 1);
}
