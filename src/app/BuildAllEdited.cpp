#include "app/BuildAllEdited.h"

#include "platform/Localization.h"

#include <QStringList>

namespace build_all_edited_detail {

QString withCount(const char* key, const char* english, int count)
{
    return Localization::text(key, english).replace(QStringLiteral("%d"), QString::number(count));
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
    if (tally.cancelled)
        return Localization::text("library.buildAll.summary.cancelled.format",
                                  "Queued %1$d of %2$d books. The rest need a destination folder — nothing else was added.")
            .replace(QStringLiteral("%1$d"), QString::number(tally.queued))
            .replace(QStringLiteral("%2$d"), QString::number(selectedCount - tally.alreadyInFlight));
    if (tally.failedToLoad == 0 && skippedForAttention == 0 && skippedUnreachable == 0)
        return std::nullopt;
    QStringList sentences{withCount("library.buildAll.summary.queued.format", "Queued %d.", tally.queued)};
    if (skippedUnreachable > 0)
        sentences << withCount("library.buildAll.summary.unreachable.format",
                               "%d skipped — their audio files are missing or on a disconnected drive.", skippedUnreachable);
    if (skippedForAttention > 0)
        sentences << withCount("library.buildAll.summary.attention.format",
                               "%d skipped — those library records need attention.", skippedForAttention);
    if (tally.failedToLoad > 0)
        sentences << withCount("library.buildAll.summary.failed.format", "%d could not be read.", tally.failedToLoad);
    return sentences.join(QLatin1Char(' '));
}
