#pragma once

#include "ui/components/LinkOpener.h"

#include <QApplication>
#include <QList>
#include <QUrl>
#include <QWidget>

// Records the links a window opens instead of starting a browser.
class RecordedLinks {
public:
    RecordedLinks()
    {
        LinkOpener::setHandler([this](const QUrl& url) {
            opened << url;
            return true;
        });
    }
    ~RecordedLinks() { LinkOpener::resetHandler(); }
    RecordedLinks(const RecordedLinks&) = delete;
    RecordedLinks& operator=(const RecordedLinks&) = delete;

    QList<QUrl> opened;
};

// The object names of the widgets that take the keyboard focus, in order,
// as Tab walks from the focused widget round to where it started.
inline QStringList tabWalk(QWidget* window, int maxSteps = 20)
{
    QStringList names;
    QWidget* start = QApplication::focusWidget();
    if (!start)
        return names;
    names << start->objectName();
    for (int i = 0; i < maxSteps; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused ? focused : window, &press);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == start)
            break;
        names << now->objectName();
    }
    return names;
}
