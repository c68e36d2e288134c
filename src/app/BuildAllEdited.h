#pragma once

#include <QString>

#include <optional>

// Texts of the File menu's "Build All Edited" item (library mode): its title
// with the number of books it would queue, and the summary shown after
// queuing when something was skipped, failed or cut short.
namespace BuildAllEdited {

struct EnqueueTally {
    int queued = 0;
    int alreadyInFlight = 0; // the same book was being queued already
    int failedToLoad = 0;    // the book's record could not be read
    bool cancelled = false;  // the destination folder panel was dismissed
};

QString menuTitle(int count);
QString summaryTitle();

// None when every selected book was queued without a problem.
std::optional<QString> summaryText(const EnqueueTally& tally, int selectedCount, int skippedForAttention,
                                   int skippedUnreachable);

} // namespace BuildAllEdited
