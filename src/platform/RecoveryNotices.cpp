/*
 * Passes recovery notices from the code that finds damage to one handler, letting each id through
 * once per run. The set of ids told and the handler share one lock, so two threads posting the
 * same id cannot both pass. post decides and logs inside the callback it gives to tell.
 */
#include "platform/RecoveryNotices.h"

#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/WaitingHandler.h"

#include <QSet>

#include <utility>

namespace {

struct State {
    WaitingHandler<RecoveryNotices::Notice> handler;
    QSet<QString> told; // under the handler's lock
};

State& state()
{
    // Allocated once and never deleted, so a thread that posts while the process exits still finds
    // it.
    static State* s = new State();
    return *s;
}

} // namespace

namespace RecoveryNotices {

void post(const Notice& notice)
{
    State& s = state();
    s.handler.tell(notice, [&] {
        // A repeated id leaves before the log line, so it is logged once too.
        if (s.told.contains(notice.id))
            return false;
        s.told.insert(notice.id);
        Log::line(QStringLiteral("Recovery"), QStringLiteral("to tell: ") + notice.id
                                                  + (notice.keptAs.isEmpty() ? QString()
                                                                             : QStringLiteral(", kept as ") + notice.keptAs));
        return true;
    });
}

void setHandler(std::function<void(const Notice&)> handler) { state().handler.setHandler(std::move(handler)); }

QString keptAsLine(const QString& path)
{
    // The path is put in last and not scanned again, so a "%@" within it stays as it is.
    return Localization::text("recovery.keptAs", "The damaged copy is kept as \u201C%@\u201D.",
                              "Line after a damaged file of the app's own: where the damaged copy was kept; %@ is "
                              "its full path")
        .replace(QStringLiteral("%@"), path);
}

} // namespace RecoveryNotices
