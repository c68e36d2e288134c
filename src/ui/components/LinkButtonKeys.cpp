/*
 * Gives a button an event filter that first claims a plain Return or Enter at the shortcut stage
 * and then turns the key press that follows into a click.
 */
#include "ui/components/LinkButtonKeys.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QVariant>

namespace LinkButtonKeys {

namespace {

bool isReturn(const QKeyEvent* event)
{
    // Enter on the number pad carries the keypad modifier, so that one is masked out; Ctrl+Return
    // or Shift+Return does not count.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class ReturnPresses : public QObject {
public:
    explicit ReturnPresses(QAbstractButton* button) : QObject(button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_button || !m_button->isEnabled())
            return false;
        if (event->type() == QEvent::ShortcutOverride && isReturn(static_cast<QKeyEvent*>(event))) {
            // No shortcut takes Return from the focused link.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && isReturn(static_cast<QKeyEvent*>(event))) {
            // A held key clicks once, but its repeats are still consumed so that they don't reach
            // the dialog.
            if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                m_button->click();
            return true;
        }
        return false;
    }

private:
    QAbstractButton* m_button;
};

} // namespace

void install(QAbstractButton* button)
{
    // The dynamic property marks a button that already has the filter, so installing twice changes
    // nothing.
    if (!button || button->property("linkButtonKeys").toBool())
        return;
    button->setProperty("linkButtonKeys", true);
    button->installEventFilter(new ReturnPresses(button));
}

} // namespace LinkButtonKeys
