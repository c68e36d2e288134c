/*
 * Sends each non-empty announcement to a replaceable handler or, while none is set, to Qt's
 * accessibility bridge.
 */
#include "platform/Announcer.h"

#include <QAccessible>
#include <QObject>

namespace announcer_detail {

Announcer::Handler& handler()
{
    static Announcer::Handler h;
    return h;
}

void postToAccessibility(QObject* source, const QString& text)
{
    if (!source || !QAccessible::isActive())
        return;
    // The event carries no text of its own, so the description must be in place before it is sent.
    source->setProperty("accessibleDescription", text);
    QAccessibleEvent event(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace announcer_detail

namespace Announcer {

void post(QObject* source, const QString& text)
{
    if (text.isEmpty())
        return;
    if (const Handler& h = announcer_detail::handler())
        h(source, text);
    else
        announcer_detail::postToAccessibility(source, text);
}

void setHandler(Handler handler)
{
    announcer_detail::handler() = std::move(handler);
}

void resetHandler()
{
    // An empty function tests false in post(), which brings the bridge back.
    announcer_detail::handler() = {};
}

} // namespace Announcer
