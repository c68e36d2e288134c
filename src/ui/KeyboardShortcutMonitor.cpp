/*
 * Turns application-wide key events into playback speed changes. After startMonitoring(),
 * eventFilter() classifies each key event, lets it pass when it is no speed key or a text widget
 * has the focus, and otherwise consumes it; a key press also queues a step. The step reads the
 * current rate from the player store, picks the neighbour in speedSteps, hands it to the player
 * service through a second queued call and saves it in the settings.
 */
#include "ui/KeyboardShortcutMonitor.h"

#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "model/AppSettingsService.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTextEdit>

KeyboardShortcutMonitor::KeyboardShortcutMonitor(std::shared_ptr<PlayerService> playerService,
                                                 std::function<PlayerStore*()> playerStore, QSettings* settings,
                                                 QObject* parent)
    : QObject(parent), m_playerService(std::move(playerService)), m_playerStore(std::move(playerStore)),
      m_settings(settings)
{
}

KeyboardShortcutMonitor::~KeyboardShortcutMonitor()
{
    // The filter is removed only if it was installed, and qApp is null when the application object
    // is already gone.
    if (m_monitoring && qApp)
        qApp->removeEventFilter(this);
}

void KeyboardShortcutMonitor::startMonitoring()
{
    qApp->installEventFilter(this);
    m_monitoring = true;
}

float KeyboardShortcutMonitor::speedUpFrom(float rate)
{
    // The strict comparison moves on from a rate that is itself a step: 1.25 gives 1.5, and 1.3,
    // between two steps, gives 1.5 as well.
    for (float s : speedSteps)
        if (s > rate)
            return s;
    return speedSteps.back();
}

float KeyboardShortcutMonitor::speedDownFrom(float rate)
{
    // Searched from the fastest step down, so the first hit is the nearest one below: 1.3 gives
    // 1.25, and 1.0 finds none.
    for (auto it = speedSteps.rbegin(); it != speedSteps.rend(); ++it)
        if (*it < rate)
            return *it;
    return speedSteps.front();
}

KeyboardShortcutMonitor::SpeedKey KeyboardShortcutMonitor::speedKeyOf(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (!(mods & Qt::ShiftModifier) || (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return SpeedKey::none;
    // With Shift held a US layout reports "<" and ">"; other layouts may keep
    // the unshifted key.
    switch (event.key()) {
    case Qt::Key_Less:
    case Qt::Key_Comma:
        return SpeedKey::down;
    case Qt::Key_Greater:
    case Qt::Key_Period:
        return SpeedKey::up;
    default:
        return SpeedKey::none;
    }
}

bool KeyboardShortcutMonitor::focusIsTextInput()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
           qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
}

bool KeyboardShortcutMonitor::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const SpeedKey which = speedKeyOf(*key);
    if (which == SpeedKey::none || focusIsTextInput())
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key so no menu shortcut takes it; the press follows.
        event->accept();
        return true;
    }
    // The step runs from the event loop, after the filter has returned and this key event has been
    // dealt with.
    const QPointer<KeyboardShortcutMonitor> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, which] {
            if (!self)
                return;
            if (which == SpeedKey::up)
                self->speedUp();
            else
                self->speedDown();
        },
        Qt::QueuedConnection);
    return true;
}

void KeyboardShortcutMonitor::step(float (*next)(float))
{
    // Without a player store there is no current rate to step from, so nothing is saved either.
    PlayerStore* store = m_playerStore ? m_playerStore() : nullptr;
    if (!store)
        return;
    const float rate = next(store->playbackRate());
    if (m_playerService) {
        // The lambda holds its own shared pointer, so the service still exists when the queued
        // call runs.
        QMetaObject::invokeMethod(
            this, [service = m_playerService, rate] { service->setPlaybackRate(rate); }, Qt::QueuedConnection);
    }
    QSettings& settings = m_settings ? *m_settings : AppSettingsService::shared().defaults();
    settings.setValue(QStringLiteral("PlaybackRate"), static_cast<double>(rate));
}

void KeyboardShortcutMonitor::speedUp()
{
    step(&KeyboardShortcutMonitor::speedUpFrom);
}

void KeyboardShortcutMonitor::speedDown()
{
    step(&KeyboardShortcutMonitor::speedDownFrom);
}
