// What Batch Rename costs the window over a whole book of chapters. Books of
// growing size are imported into the running application; then every chapter
// is selected and Batch Rename opened over them as the toolbar opens it, one
// clean-up box ticked (numeric prefixes) and Apply clicked, which renames the
// chapters in one undo step. For each step: the step's own call, the longest
// span the window's event loop gave no answer from its start to a second
// later, and with QT_QPA_PLATFORM=xcb on an X server with a window manager
// the longest unanswered ping of the real windows (the main window and Batch
// Rename's), and the processor time the window's thread used in that second
// (beside busy processes its stalls grow with it). Between the ticks and Apply the window is switched to Regex,
// "C" and then "h" typed into Find key by key, and switched back to Basic,
// each a step of its own. Opening and ticking run three times each (the box ticked,
// cleared and ticked again) and report the median run, so that one late
// answer of a busy machine does not stand for the step. Then the ratio of
// each step's stall between the two sizes given first (5,000 / 2,000 by
// default); a stall under 10 ms (two of the probe's ticks, below what it
// resolves) counts as 10 ms there. The process's resident memory and its
// peak are given once the book is imported, with Batch Rename open, after
// Apply, and once the window is closed again. A report, not a timed test.
//   build/bench/batch_rename [sizes, comma separated]
//   DISPLAY=:15 QT_QPA_PLATFORM=xcb build/bench/batch_rename 2000,5000,10000
// With --library N each book is imported with the library on, into a
// library of N books (one file each, not there), as a library book.
#include "BenchApplication.h"
#include "BenchLibraryBook.h"
#include "BenchTools.h"
#include "EventLoopProbe.h"
#include "ProcessMemory.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "library/LibraryPersistence.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/rename/BatchRenameTabsControl.h"
#include "ui/rename/BatchRenameView.h"
#include "ui/rename/BatchRenameWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// The processor time the calling thread has used, in seconds.
double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Step {
    double call = 0;    // the step's own call
    double gui = 0;     // the window's thread's processor time from the step's start to a second later
    double longest = 0; // the event loop's longest unanswered span, from its start to a second later
    double window = -1; // the real windows' longest unanswered ping (on an X server)
    double stall() const { return std::max(longest, window); }
};

std::vector<std::unique_ptr<windowping::Pinger>> pingers;

double pingedLongest()
{
    double longest = -1;
    for (const auto& p : pingers)
        longest = std::max(longest, realWindowLongest(p.get()));
    return longest;
}

// The run whose stall is the median of three.
Step median(std::vector<Step> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Step& a, const Step& b) { return a.stall() < b.stall(); });
    return runs[runs.size() / 2];
}

// The step, then a second more; with `until`, the second runs from the
// moment it holds (a commit waits for the rows of the settings it commits).
Step measure(StallProbe& probe, const std::function<void()>& step, const std::function<bool()>& until = {})
{
    settle(100);
    probe.reset();
    pingedLongest();
    QElapsedTimer t;
    const double cpu = threadSeconds();
    t.start();
    step();
    Step s;
    s.call = double(t.nsecsElapsed()) / 1e9;
    probe.tick();
    const double callGap = probe.longestSeconds();
    QElapsedTimer waited;
    waited.start();
    while (until && !until() && waited.elapsed() < 120000)
        serveEvents(5);
    settle(1000);
    s.gui = threadSeconds() - cpu;
    s.longest = std::max(callGap, probe.longestSeconds());
    s.window = pingedLongest();
    return s;
}

struct Result {
    bool ok = false;
    qsizetype renamed = 0;
    Step open, tick, regex, findFirst, findSecond, basic, apply, undo;
    double longest = 0; // over every run of opening, ticking and Apply
    // Once the book is in, with the window open (after the ticks), after
    // Apply, and with the window closed and the rename undone.
    ProcessMemory imported, opened, applied, closed;
};

Result run(const QList<QUrl>& urls, const QString& prefsFolder, const QString& library)
{
    Result r;
    {
        auto controller = startQuietApplication(prefsFolder, library);
        if (!importAsOneBook(*controller, urls))
            return r;
        ContentView* content = controller->mainWindow() ? controller->mainWindow()->findChild<ContentView*>() : nullptr;
        const QList<Bookmark> before = controller->bookmarks()->bookmarks();
        if (!content)
            return r;
        pingers.clear();
        if (auto ping = pingRealWindow(controller->mainWindow()))
            pingers.push_back(std::move(ping));
        BookmarksUndoManager* undo = controller->undoManager().get();
        const qsizetype undoSteps = undo->undoCount();
        QSet<QUuid> all;
        for (const Bookmark& b : before)
            all.insert(b.id);
        content->bookmarksViewModel()->setSelection(all);
        settle(2000);
        r.imported = processMemory();
        StallProbe probe;
        std::vector<Step> opens;
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                BatchRenameWindow::close();
                settle(200);
            }
            opens.push_back(measure(probe, [&] { content->openBatchRename(); }));
        }
        r.open = median(opens);
        BatchRenameView* view = BatchRenameWindow::currentView();
        if (!view) {
            std::fprintf(stderr, "Batch Rename did not open\n");
            return r;
        }
        if (auto ping = pingRealWindow(BatchRenameWindow::currentWindow()))
            pingers.push_back(std::move(ping));
        auto* box = view->findChild<QAbstractButton*>(QStringLiteral("batchrename.toggle.removeNumericPrefix"));
        if (!box) {
            std::fprintf(stderr, "no numeric-prefix box\n");
            return r;
        }
        std::vector<Step> ticks;
        for (int i = 0; i < 3; ++i)
            ticks.push_back(measure(probe, [&] { box->click(); }));
        r.tick = median(ticks);
        for (const std::vector<Step>* runs : {&opens, &ticks})
            for (const Step& s : *runs)
                r.longest = std::max(r.longest, s.stall());
        // Regex mode, a pattern typed into Find, and back.
        BatchRenameTabsControl* tabs = view->tabsControl();
        if (!tabs) {
            std::fprintf(stderr, "no mode tabs\n");
            return r;
        }
        r.regex = measure(probe, [&] { tabs->segment(1)->click(); });
        auto* find = view->findChild<QLineEdit*>(QStringLiteral("batchrename.field.find"));
        if (!find) {
            std::fprintf(stderr, "no Find field\n");
            return r;
        }
        find->setFocus(Qt::OtherFocusReason);
        const auto type = [&](Qt::Key key, const QString& text) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(find, &press);
            QCoreApplication::sendEvent(find, &release);
        };
        r.findFirst = measure(probe, [&] { type(Qt::Key_C, QStringLiteral("C")); });
        r.findSecond = measure(probe, [&] { type(Qt::Key_H, QStringLiteral("h")); });
        const bool found = view->state().regexMatchedCount().value_or(0) == before.size();
        r.basic = measure(probe, [&] { tabs->segment(0)->click(); });
        for (const Step* s : {&r.regex, &r.findFirst, &r.findSecond, &r.basic})
            r.longest = std::max(r.longest, s->stall());
        r.opened = processMemory();
        if (!found) {
            std::fprintf(stderr, "the pattern typed into Find did not match every chapter\n");
            return r;
        }
        const bool canApply = view->applyButton()->isEnabled();
        r.apply = measure(probe, [&] { view->applyButton()->click(); },
                          [&] { return !view->state().commitPending(); });
        r.longest = std::max(r.longest, r.apply.stall());
        r.applied = processMemory();
        const QList<Bookmark> after = controller->bookmarks()->bookmarks();
        for (qsizetype i = 0; i < after.size(); ++i)
            r.renamed += after[i].title != before[i].title;
        const bool oneStep = undo->undoCount() == undoSteps + 1;
        BatchRenameWindow::close();
        settle(200);
        pingers.resize(1);
        r.undo = measure(probe, [&] { undo->undo(); });
        settle(2000);
        r.closed = processMemory();
        const bool restored = controller->bookmarks()->bookmarks().last().title == before.last().title;
        r.ok = canApply && r.renamed == after.size() && oneStep && restored;
        if (!r.ok)
            std::fprintf(stderr, "Apply did not rename every chapter in one step (%d %lld %d %d)\n", canApply,
                         qlonglong(r.renamed), oneStep, restored);
        undo->clear();
        pingers.clear();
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
    const QList<int> sizes = sizesFrom(argc, argv, {2000, 5000, 10000});
    const QString ffmpeg = ffmpegOnPath();
    if (ffmpeg.isEmpty())
        return 1;
    QTemporaryDir dir;
    const QStringList arguments = app.arguments();
    int libraryBooks = -1;
    if (const qsizetype at = arguments.indexOf("--library"); at >= 0 && at + 1 < arguments.size())
        libraryBooks = std::clamp(arguments.at(at + 1).toInt(), 0, 100000);
    const QString base = dir.path() + "/base.mp3";
    if (!makeToneFile(ffmpeg, base, "libmp3lame", 1, "32k")) {
        std::fprintf(stderr, "could not make the base file\n");
        return 1;
    }
    std::fprintf(stdout, "chapters  step        call s   window's thread s  longest stall s  real window s\n");
    QList<Result> results;
    for (int n : sizes) {
        const QList<QUrl> urls = linkedFiles(base, QString("%1/book%2").arg(dir.path()).arg(n), n, [](int i) {
            return QString("%1 - Chapter %2.mp3").arg(i, 5, 10, QChar('0')).arg(i);
        });
        if (urls.isEmpty())
            return 1;
        // A library of its own for each size, so the books imported before are not in it.
        QString library;
        if (libraryBooks >= 0) {
            library = QString("%1/library%2").arg(dir.path()).arg(n);
            LibraryPersistence persistence(library, false);
            for (int i = 0; i < libraryBooks; ++i)
                persistence.writeBook(benchLibraryBook(i));
        }
        const Result r = run(urls, dir.path() + "/prefs", library);
        if (!r.ok)
            return 1;
        results.append(r);
        const auto line = [n](const char* name, const Step& s) {
            if (s.window >= 0)
                std::fprintf(stdout, "%8d  %-10s  %6.3f   %6.3f             %6.3f           %6.3f\n", n, name, s.call,
                             s.gui, s.longest, s.window);
            else
                std::fprintf(stdout, "%8d  %-10s  %6.3f   %6.3f             %6.3f\n", n, name, s.call, s.gui, s.longest);
        };
        line("open", r.open);
        line("tick box", r.tick);
        line("regex", r.regex);
        line("find \"C\"", r.findFirst);
        line("find \"Ch\"", r.findSecond);
        line("basic", r.basic);
        line("apply", r.apply);
        line("undo", r.undo);
        std::fprintf(stdout, "%8d  longest stall of every open, tick, regex step and apply: %.3f s\n", n, r.longest);
        std::fprintf(stdout, "%8d  memory: imported %s; open %s; applied %s; closed %s\n", n,
                     qPrintable(describeMemory(r.imported)), qPrintable(describeMemory(r.opened)),
                     qPrintable(describeMemory(r.applied)), qPrintable(describeMemory(r.closed)));
        std::fflush(stdout);
    }
    if (results.size() >= 2) {
        const auto ratio = [&](const char* name, Step Result::*step) {
            constexpr double resolved = 0.010;
            std::fprintf(stdout, "%s: %d / %d chapters = %.2fx\n", name, sizes[1], sizes[0],
                         std::max((results[1].*step).stall(), resolved)
                             / std::max((results[0].*step).stall(), resolved));
        };
        ratio("open", &Result::open);
        ratio("tick box", &Result::tick);
        ratio("apply", &Result::apply);
    }
    return 0;
}
