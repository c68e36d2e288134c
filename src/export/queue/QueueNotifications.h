#pragma once

// The texts of the build queue's three desktop notifications: builds that the
// last quit interrupted, a queue that halted, and a run that finished.

#include "export/queue/QueueService.h"

#include <QString>

namespace QueueNotifications {

QString interruptedTitle();
// "%d build(s) didn't finish last time. …" with `count`.
QString interruptedBody(int count);
QString haltedTitle();
QString runSummaryTitle();
// "Built 3 of 5 · 1 failed · 2 skipped": cancelled jobs count only in the total.
QString runSummaryBody(const QueueRunSummary& summary);

} // namespace QueueNotifications
