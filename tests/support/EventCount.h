#pragma once
// Counts the events of one type that reach the objects it is installed on,
// and lets every one of them go on.

#include <QEvent>
#include <QObject>

struct EventCount : QObject {
    explicit EventCount(QEvent::Type counted) : type(counted) {}

    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == type ? 1 : 0;
        return false;
    }

    QEvent::Type type;
    int count = 0;
};
