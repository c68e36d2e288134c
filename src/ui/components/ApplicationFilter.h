#pragma once

// The application-wide window watchers: each is installed once on the
// application, and several of them treat the main window (the one with the
// menu bar) apart from the others.

#include <QCoreApplication>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace ApplicationFilter {

// Installs one `Filter` on the application: the filter made now, or nullptr
// when one is installed already (or there is no application yet). A filter
// that is deleted can be installed again.
template <class Filter>
Filter* installOnce()
{
    static QPointer<Filter> installed;
    if (installed || !qApp)
        return nullptr;
    installed = new Filter(qApp);
    qApp->installEventFilter(installed);
    return installed;
}

// Whether `window` has a menu bar, whose shortcuts take plain keys and Alt
// with a letter.
inline bool hasMenuBar(const QWidget* window)
{
    for (const QObject* child : window->children())
        if (qobject_cast<const QMenuBar*>(child))
            return true;
    return false;
}

} // namespace ApplicationFilter
