#pragma once
// Long steps on a thread with an event loop (the window's, above all), with
// a turn of that loop between any two of them.
//
// Qt sends, in one pass, every event posted before the pass began, and the
// window's own input (the display server's events) comes after the posted
// events of the turn in which it is seen. A long step posted while another
// runs therefore runs before the input that came meanwhile, and steps that
// workers post one after another (the facts of a book's files coming in, the
// library recording an import) hold the window for as long as all of them
// together. A long step asked for in the turn of another, or in the turn
// after it, is put off by two turns instead: the input waiting is taken
// first. Steps put off run one to a turn, in the order they were asked for,
// so that many asked for at once still let the input in between them.

#include <QObject>

#include <functional>

namespace LongStepTurns {

// Runs `step` now, or two turns of the calling thread's event loop later if
// a long step ran in this turn or in the turn before (or later still, behind
// the steps put off before it). A step put off is dropped when `context`
// goes first. The calling thread must run an event loop.
void run(QObject* context, std::function<void()> step);

} // namespace LongStepTurns
