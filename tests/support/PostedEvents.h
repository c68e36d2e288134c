#pragma once
// Serves the events posted to the GUI thread, round after round, until a
// round delivers none: what waited on a future finished here (a coroutine, a
// continuation) resumes through the event loop and goes on as far as it can
// without a timer or another thread.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

inline void deliverPostedEvents()
{
    struct Delivered : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent*) override
        {
            ++count;
            return false;
        }
    } delivered;
    QCoreApplication::instance()->installEventFilter(&delivered);
    do {
        delivered.count = 0;
        QCoreApplication::sendPostedEvents();
    } while (delivered.count > 0);
    QCoreApplication::instance()->removeEventFilter(&delivered);
}
