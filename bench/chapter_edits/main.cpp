// What whole-book chapter edits cost. Books of growing size are imported into
// the running application (offscreen) the way the user starts it; then every
// chapter is selected and deleted, the deletion undone and redone, all
// chapters are joined into one and that undone, every chapter renamed in one
// step (as a batch rename or a lookup's chapter names apply) and that undone,
// all as the window's own edit callbacks and the Edit menu run them. For each step: the time of the step
// itself and the longest span the window's event loop gave no answer in the
// second after it began (a probe ticks every 5 ms); with QT_QPA_PLATFORM=xcb
// on an X server with a window manager, also the longest unanswered ping of
// the real main window. A report, not a timed test.
//   build/bench/chapter_edits [sizes, comma separated]
#include "BenchApplication.h"
#include "BenchTools.h"
#include "EventLoopProbe.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterViewModel.h"
#include "model/AppSettingsService.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ContentView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

struct Step {
    double call = 0;    // the step's own call
    double longest = 0; // the longest unanswered span from its start to a second later
    double window = -1; // the same for the real window's pings (on an X server)
};

// The real main window's pinger, when the benchmark runs on an X server.
windowping::Pinger* realWindow = nullptr;

Step measure(StallProbe& probe, const std::function<void()>& step)
{
    settle(50);
    probe.reset();
    realWindowLongest(realWindow);
    QElapsedTimer t;
    t.start();
    step();
    Step s;
    s.call = double(t.nsecsElapsed()) / 1e9;
    probe.tick();
    const double callGap = probe.longestSeconds();
    settle(1000);
    s.longest = std::max(callGap, probe.longestSeconds());
    s.window = realWindowLongest(realWindow);
    return s;
}

struct Result {
    bool ok = false;
    Step del, undo, redo, join, joinUndo, rename, renameUndo;
};

Result run(const QList<QUrl>& urls, const QString& prefsFolder)
{
    Result r;
    {
        auto controller = startQuietApplication(prefsFolder);
        if (!importAsOneBook(*controller, urls))
            return r;
        ContentView* content = controller->mainWindow() ? controller->mainWindow()->findChild<ContentView*>() : nullptr;
        if (!content)
            return r;
        const std::unique_ptr<windowping::Pinger> ping = pingRealWindow(controller->mainWindow());
        realWindow = ping.get();
        BookmarksViewModel* vm = content->bookmarksViewModel();
        BookmarksUndoManager* undo = controller->undoManager().get();
        const auto allIDs = [&] {
            QList<QUuid> ids;
            for (const Bookmark& b : controller->bookmarks()->bookmarks())
                ids.append(b.id);
            return ids;
        };
        StallProbe probe;
        const QList<QUuid> ids = allIDs();
        const QSet<QUuid> idSet(ids.begin(), ids.end());
        vm->setSelection(idSet);
        settle(100);
        r.del = measure(probe, [&] { vm->onDelete(idSet); });
        const bool deleted = controller->bookmarks()->bookmarks().isEmpty();
        r.undo = measure(probe, [&] { undo->undo(); });
        const bool restored = allIDs() == ids;
        r.redo = measure(probe, [&] { undo->redo(); });
        const bool deletedAgain = controller->bookmarks()->bookmarks().isEmpty();
        undo->undo();
        settle(200);
        r.join = measure(probe, [&] { vm->onJoin(ids); });
        const bool joined = controller->bookmarks()->bookmarks().size() == 1;
        r.joinUndo = measure(probe, [&] { undo->undo(); });
        const bool split = allIDs() == ids;
        QList<ChapterRename> renames;
        for (const Bookmark& b : controller->bookmarks()->bookmarks())
            renames.append({b.id, b.title, b.title + QStringLiteral(" (renamed)")});
        r.rename = measure(probe, [&] { content->batchRenameChapters(renames); });
        const bool renamed = controller->bookmarks()->bookmarks().last().title.endsWith(QStringLiteral(" (renamed)"));
        r.renameUndo = measure(probe, [&] { undo->undo(); });
        const bool named = controller->bookmarks()->bookmarks().last().title == renames.last().oldTitle;
        r.ok = deleted && restored && deletedAgain && joined && split && renamed && named;
        if (!r.ok)
            std::fprintf(stderr, "an edit did not give the expected chapters (%d %d %d %d %d %d %d)\n", deleted,
                         restored, deletedAgain, joined, split, renamed, named);
        undo->clear();
        realWindow = nullptr;
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    prepareBenchProcess();
    QApplication app(argc, argv);
    useBuiltTools();
    const QList<int> sizes = sizesFrom(argc, argv, {500, 2000, 5000});
    const QString ffmpeg = ffmpegOnPath();
    if (ffmpeg.isEmpty())
        return 1;
    QTemporaryDir dir;
    const QString base = dir.path() + "/base.mp3";
    if (!makeToneFile(ffmpeg, base, "libmp3lame", 1, "32k")) {
        std::fprintf(stderr, "could not make the base file\n");
        return 1;
    }
    std::fprintf(stdout, "chapters  step        call s   longest stall s  real window s\n");
    for (int n : sizes) {
        const QList<QUrl> urls = linkedFiles(base, QString("%1/book%2").arg(dir.path()).arg(n), n,
                                             [](int i) { return QString("Chapter %1.mp3").arg(i, 5, 10, QChar('0')); });
        if (urls.isEmpty())
            return 1;
        const Result r = run(urls, dir.path() + "/prefs");
        if (!r.ok)
            return 1;
        const auto line = [n](const char* name, const Step& s) {
            if (s.window >= 0)
                std::fprintf(stdout, "%8d  %-10s  %6.3f   %6.3f           %6.3f\n", n, name, s.call, s.longest, s.window);
            else
                std::fprintf(stdout, "%8d  %-10s  %6.3f   %6.3f\n", n, name, s.call, s.longest);
        };
        line("delete all", r.del);
        line("undo", r.undo);
        line("redo", r.redo);
        line("join all", r.join);
        line("undo join", r.joinUndo);
        line("rename all", r.rename);
        line("undo rename", r.renameUndo);
        std::fflush(stdout);
    }
    return 0;
}
