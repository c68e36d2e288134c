/*
 * Folds a burst of layout requests on one widget into a single call of a callback: an event filter
 * sets a pending flag, and a zero timer makes the call once control is back in the event loop.
 */
#include "ui/components/LayoutRequests.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace LayoutRequests {

namespace {

class Follower : public QObject {
public:
    Follower(QWidget* content, QObject* context, std::function<void()> fit)
        : QObject(context), m_content(content), m_fit(std::move(fit))
    {
        content->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_content && event->type() == QEvent::LayoutRequest && !m_pending) {
            // Many texts change at once: fit once, after the last.
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the callback runs, so a layout request that the fit itself causes
                // starts a new run instead of being dropped.
                m_pending = false;
                if (m_content)
                    m_fit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Turns null if the content is destroyed between the request and the timer; the fit is then
    // skipped.
    QPointer<QWidget> m_content;
    std::function<void()> m_fit;
    bool m_pending = false;
};

} // namespace

void follow(QWidget* content, QObject* context, std::function<void()> fit)
{
    // The context owns the follower, so deleting it ends the watching and cancels a fit still
    // waiting.
    if (content && context)
        new Follower(content, context, std::move(fit));
}

} // namespace LayoutRequests
