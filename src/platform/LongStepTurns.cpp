#include "platform/LongStepTurns.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <optional>

namespace {

struct PutOff {
    QPointer<QObject> context;
    std::function<void()> step;
};

// One per thread: the turns of its event loop, counted by its dispatcher,
// and the steps put off, in the order they were asked for.
struct Turns {
    QPointer<QAbstractEventDispatcher> counted;
    quint64 turn = 0;
    // The turn the last long step ran in, if one did.
    std::optional<quint64> lastStepTurn;
    std::deque<PutOff> waiting;
    bool turnAsked = false;
};

Turns& turnsOfThisThread()
{
    thread_local Turns turns;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (dispatcher && turns.counted != dispatcher) {
        turns.counted = dispatcher;
        turns.waiting.clear();
        turns.turnAsked = false;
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

void runFirstWaiting();

// An event posted now comes in the next pass, before the input of that turn;
// posted again from there, it comes after it.
void askForATurn(Turns& turns)
{
    if (std::exchange(turns.turnAsked, true))
        return;
    QAbstractEventDispatcher* dispatcher = turns.counted;
    QMetaObject::invokeMethod(
        dispatcher,
        [dispatcher] { QMetaObject::invokeMethod(dispatcher, [] { runFirstWaiting(); }, Qt::QueuedConnection); },
        Qt::QueuedConnection);
}

// One put-off step per turn given: each has the input that came before it
// taken first, however many were put off together.
void runFirstWaiting()
{
    Turns& turns = turnsOfThisThread();
    turns.turnAsked = false;
    while (!turns.waiting.empty() && !turns.waiting.front().context)
        turns.waiting.pop_front();
    if (turns.waiting.empty())
        return;
    const std::function<void()> step = std::move(turns.waiting.front().step);
    turns.waiting.pop_front();
    if (!turns.waiting.empty())
        askForATurn(turns);
    runNow(step);
}

} // namespace

namespace LongStepTurns {

void run(QObject* context, std::function<void()> step)
{
    Turns& turns = turnsOfThisThread();
    if (!turns.counted) {
        runNow(step);
        return;
    }
    const bool quiet = !turns.lastStepTurn || turns.turn > *turns.lastStepTurn + 1;
    if (quiet && turns.waiting.empty()) {
        runNow(step);
        return;
    }
    // Behind those put off already: steps run in the order they were asked for.
    turns.waiting.push_back({context, std::move(step)});
    askForATurn(turns);
}

} // namespace LongStepTurns
