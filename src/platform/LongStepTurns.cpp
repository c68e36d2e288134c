#include "platform/LongStepTurns.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <QMetaObject>

namespace {

// One per thread: the turns of its event loop, counted by its dispatcher.
struct Turns {
    QPointer<QAbstractEventDispatcher> counted;
    quint64 turn = 0;
    // The turn the last long step ran in, if one did.
    std::optional<quint64> lastStepTurn;
};

Turns& turnsOfThisThread()
{
    thread_local Turns turns;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher && turns.counted != dispatcher) {
        turns.counted = dispatcher;
        // Each turn of the loop either may wait (about to block) or finds
        // work at once (awake): either begins a new turn.
        Turns* counter = &turns;
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [counter] { ++counter->turn; });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher, [counter] { ++counter->turn; });
    }
    return turns;
}

void runNow(const std::function<void()>& step)
{
    Turns& turns = turnsOfThisThread();
    turns.lastStepTurn = turns.turn;
    step();
}

} // namespace

namespace LongStepTurns {

void run(QObject* context, std::function<void()> step)
{
    const Turns& turns = turnsOfThisThread();
    if (!turns.counted || !turns.lastStepTurn || turns.turn > *turns.lastStepTurn + 1) {
        runNow(step);
        return;
    }
    // An event posted now comes in the next pass, before the input of that
    // turn; posted again from there, it comes after it.
    QMetaObject::invokeMethod(
        context,
        [context, step = std::move(step)]() mutable {
            QMetaObject::invokeMethod(context, [step = std::move(step)] { runNow(step); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace LongStepTurns
