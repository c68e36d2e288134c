#include "platform/RecoveryNotices.h"

#include "platform/Localization.h"
#include "platform/Log.h"

#include <QList>
#include <QSet>

#include <mutex>

namespace {

struct State {
    std::mutex lock;
    std::function<void(const RecoveryNotices::Notice&)> handler;
    QList<RecoveryNotices::Notice> waiting;
    QSet<QString> told;
};

State& state()
{
    static State* s = new State();
    return *s;
}

} // namespace

namespace RecoveryNotices {

void post(const Notice& notice)
{
    std::function<void(const Notice&)> handler;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        if (s.told.contains(notice.id))
            return;
        s.told.insert(notice.id);
        Log::line(QStringLiteral("Recovery"), QStringLiteral("to tell: ") + notice.id
                                                  + (notice.keptAs.isEmpty() ? QString()
                                                                             : QStringLiteral(", kept as ") + notice.keptAs));
        if (!s.handler) {
            s.waiting.append(notice);
            return;
        }
        handler = s.handler;
    }
    handler(notice);
}

void setHandler(std::function<void(const Notice&)> handler)
{
    QList<Notice> waiting;
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        s.handler = handler;
        if (handler)
            waiting = std::exchange(s.waiting, {});
    }
    for (const Notice& notice : waiting)
        handler(notice);
}

QString keptAsLine(const QString& path)
{
    return Localization::text("recovery.keptAs", "The damaged copy is kept as \u201C%@\u201D.",
                              "Line after a damaged file of the app's own: where the damaged copy was kept; %@ is "
                              "its full path")
        .replace(QStringLiteral("%@"), path);
}

} // namespace RecoveryNotices
