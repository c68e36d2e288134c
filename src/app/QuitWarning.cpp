/*
 * Decides whether quitting now would interrupt work, and words the warning. One mode is picked by
 * a fixed precedence; that mode then chooses the title, the keep button and the consequence, while
 * the book being built and the waiting count go on a line above the consequence. Nothing is stored
 * between calls, so SoftwareUpdater can use the same check for the mode alone.
 */
#include "app/QuitWarning.h"

#include "platform/Localization.h"

std::optional<QuitWarning> QuitWarning::evaluate(int inPlaceWrites, const std::optional<QueueActivity>& queue,
                                                 const std::optional<RunningExport>& runningExport,
                                                 const std::optional<QString>& activeBookTitle)
{
    // Waiting books only add to the text: a queue with 3 pending but nothing running still gives
    // no warning.
    const int pending = queue ? queue->pendingCount : 0;
    QuitWarning w;
    std::optional<QString> building;
    if (inPlaceWrites > 0) {
        w.mode = Mode::inPlaceUpdate;
    } else if (queue && queue->isProcessing) {
        w.mode = Mode::queueRun;
        building = queue->runningTitle;
    } else if ((queue && queue->singleExportActive) || runningExport) {
        w.mode = Mode::singleExport;
        // The export's own title comes first. An export known only by the queue's flag, or one
        // without a title, takes the open book's, which may be missing too.
        building = runningExport && runningExport->title ? runningExport->title : activeBookTitle;
    } else {
        return std::nullopt;
    }

    switch (w.mode) {
    case Mode::inPlaceUpdate:
        w.title = Localization::text("library.queue.quit.inplace.title", "Metadata is being written to your original files");
        w.keepButton = Localization::text("library.queue.quit.inplace.cancel", "Keep Updating");
        break;
    case Mode::queueRun:
        w.title = Localization::text("library.queue.quit.title", "The build queue is still working");
        w.keepButton = Localization::text("library.queue.quit.cancel", "Keep Building");
        break;
    case Mode::singleExport:
        w.title = Localization::text("library.queue.quit.single.title", "An export is still running");
        w.keepButton = Localization::text("library.queue.quit.cancel", "Keep Building");
        break;
    }
    w.quitButton = Localization::text("library.queue.quit.confirm", "Quit Anyway");

    QStringList head;
    if (building && w.mode != Mode::inPlaceUpdate)
        head << Localization::text("library.queue.quit.building.format", "Building “%@” now").replace(QStringLiteral("%@"), *building);
    if (pending > 0)
        head << Localization::plural("library.queue.quit.pending.format", pending, "%d more queued", "%d more queued")
                    .replace(QStringLiteral("%d"), Localization::number(pending));
    QString consequence;
    switch (w.mode) {
    case Mode::inPlaceUpdate:
        consequence = Localization::text("library.queue.quit.inplace.consequence",
                                         "If you quit now, a file may be left corrupted. Let the update finish first.");
        break;
    case Mode::queueRun:
        consequence = Localization::text("library.queue.quit.consequence",
                                         "If you quit, the current build stops. Unfinished books stay queued and can be resumed at next launch.");
        break;
    case Mode::singleExport:
        consequence = Localization::text("library.queue.quit.single.consequence",
                                         "If you quit, the export stops and its progress is lost. Queued books stay queued for later.");
        break;
    }
    // A queue run on “Emma” with 2 waiting gives “Building “Emma” now · 2 more queued”, then the
    // consequence on the next line. With neither part the consequence stands alone, without an
    // empty line above it.
    const QString joined = head.join(QStringLiteral(" · "));
    w.informativeText = joined.isEmpty() ? consequence : joined + QLatin1Char('\n') + consequence;
    return w;
}
