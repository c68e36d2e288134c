/*
 * Makes the texts around queuing all edited books from plain counts and keeps no state. Each text
 * is looked up by key with an English default. The summary is one sentence for a cancelled run,
 * otherwise a row of sentences joined by spaces.
 */
#include "app/BuildAllEdited.h"

#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"

#include <QStringList>

namespace build_all_edited_detail {

// Every "%d" in the text found gets the same count, so this fits texts with one number; two
// different numbers need "%1$d" and "%2$d", which a translation can also put in another order.
QString withCount(const char* key, const char* english, int count)
{
    return Localization::text(key, english).replace(QStringLiteral("%d"), Localization::number(count));
}


} // namespace build_all_edited_detail

QString BuildAllEdited::menuTitle(int count)
{
    return build_all_edited_detail::withCount("library.command.buildAllEdited", "Build All Edited (%d)", count);
}

QString BuildAllEdited::summaryTitle()
{
    return Localization::text("library.buildAll.summary.title", "Build All Edited");
}

std::optional<QString> BuildAllEdited::summaryText(const EnqueueTally& tally, int selectedCount,
                                                   int skippedForAttention, int skippedUnreachable)
{
    using build_all_edited_detail::withCount;
    // Cancelling is checked first, so skips and failures stay out of its text. Books already in
    // flight do not count as selected: 5 selected, 1 in flight and 2 queued reads "Queued 2 of 4",
    // with the plural form chosen by the 4.
    if (tally.cancelled) {
        const int selected = selectedCount - tally.alreadyInFlight;
        return Localization::plural(
                   "library.buildAll.summary.cancelled.format", selected,
                   "Queued %1$d of %2$d book. The rest need a destination folder — nothing else was added.",
                   "Queued %1$d of %2$d books. The rest need a destination folder — nothing else was added.")
            .replace(QStringLiteral("%1$d"), Localization::number(tally.queued))
            .replace(QStringLiteral("%2$d"), Localization::number(selected));
    }
    // Books already in flight are no reason for a summary.
    if (tally.failedToLoad == 0 && skippedForAttention == 0 && skippedUnreachable == 0)
        return std::nullopt;
    // This sentence leads even at zero; 3 queued and 2 unreadable give "Queued 3. 2 could not be
    // read."
    QStringList sentences{withCount("library.buildAll.summary.queued.format", "Queued %d.", tally.queued)};
    if (skippedUnreachable > 0)
        sentences << ImportTexts::fillPlural("library.buildAll.summary.unreachable.format", skippedUnreachable,
                                "%d skipped — its audio files are missing or on a disconnected drive.",
                                "%d skipped — their audio files are missing or on a disconnected drive.");
    if (skippedForAttention > 0)
        sentences << ImportTexts::fillPlural("library.buildAll.summary.attention.format", skippedForAttention,
                                "%d skipped — that library record needs attention.",
                                "%d skipped — those library records need attention.");
    if (tally.failedToLoad > 0)
        sentences << ImportTexts::fillPlural("library.buildAll.summary.failed.format", tally.failedToLoad, "%d could not be read.",
                                "%d could not be read.");
    return sentences.join(QLatin1Char(' '));
}
