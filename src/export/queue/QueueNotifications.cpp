/*
 * Supplies the user-visible notification texts by looking up localized strings. Titles are
 * returned as found; texts that carry a number first get a format, in a plural form where a count
 * decides the wording, and then have the placeholder swapped for the localized number. Nothing is
 * kept between calls, so they can run in any order.
 */
#include "export/queue/QueueNotifications.h"

#include "platform/Localization.h"

namespace {

// `format` is taken by value because replace() edits it in place. Each occurrence of the
// placeholder is replaced, and a format without it comes back unchanged.
QString withNumber(QString format, const QString& placeholder, int value)
{
    return format.replace(placeholder, Localization::number(value));
}

} // namespace

QString QueueNotifications::interruptedTitle()
{
    return Localization::text("queue.notification.interrupted.title", "Builds were interrupted",
                              "Notification title after relaunch with interrupted queue jobs");
}

QString QueueNotifications::interruptedBody(int count)
{
    // The count is needed twice: plural() chooses the wording by it, and withNumber() then puts it
    // into the chosen wording.
    return withNumber(Localization::plural("queue.notification.interrupted.body.format", count,
                                           "%d build didn't finish last time. Open the Build Queue window to resume.",
                                           "%d builds didn't finish last time. Open the Build Queue window to resume.",
                                           "Notification body; %d is the interrupted job count"),
                      QStringLiteral("%d"), count);
}

QString QueueNotifications::haltedTitle()
{
    return Localization::text("queue.notification.halted.title", "Build queue paused",
                              "Notification title when the queue halts");
}

QString QueueNotifications::runSummaryTitle()
{
    return Localization::text("library.queue.notification.title", "Building Complete",
                              "System notification title when the build queue finishes");
}

QString QueueNotifications::runSummaryBody(const QueueRunSummary& summary)
{
    // Cancelled jobs get no suffix below, so the shown parts can add up to less than the total: 3
    // built, 1 failed and 1 cancelled reads "Built 3 of 5 · 1 failed".
    const int total = summary.built + summary.failed + summary.skipped + summary.cancelled;
    QString built = Localization::text("library.queue.notification.built.format", "Built %1$d of %2$d",
                                       "Queue summary notification; built count of total");
    // The placeholders are numbered so that a translation may name the total before the built
    // count.
    built = withNumber(withNumber(built, QStringLiteral("%1$d"), summary.built), QStringLiteral("%2$d"), total);
    const QString separator = QStringLiteral(" \u00B7 ");
    if (summary.failed >= 1)
        built += separator
            + withNumber(Localization::plural("library.queue.notification.failed.format", summary.failed, "%d failed",
                                              "%d failed", "Queue summary notification failed-count suffix"),
                         QStringLiteral("%d"), summary.failed);
    if (summary.skipped >= 1)
        built += separator
            + withNumber(Localization::plural("library.queue.notification.skipped.format", summary.skipped,
                                              "%d skipped", "%d skipped",
                                              "Queue summary notification skipped-count suffix"),
                         QStringLiteral("%d"), summary.skipped);
    return built;
}
