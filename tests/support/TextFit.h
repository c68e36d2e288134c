#pragma once
// Texts that do not fit their widget: a window shown at its minimum size in a
// longer language must not cut off any visible label, button, check box, tab
// or group title, and the menu bar must not push menus into its overflow.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

class QMenuBar;
class QWidget;

namespace TextFit {

struct Clip {
    QString widget; // object name, or class name when it has none
    QString text;
    QSize need;
    QSize have;
};

// Every visible text widget inside `root` (itself included) whose text needs
// more room than it has, whose text wraps with a word wider than its lines
// (the word would break inside), or whose text its window or a parent cuts
// into (a scroll area's content is not cut: it scrolls). Widgets whose object name is
// in `elidedOnPurpose` (names of ones that elide a long file name or title by
// design) are skipped.
QList<Clip> clipped(QWidget* root, const QStringList& elidedOnPurpose = {});

// One line per clip, for a test's failure message.
QString describe(const QList<Clip>& clips);

// True when the menu bar shows its overflow button (menus that did not fit).
bool menuBarOverflows(QMenuBar* bar);

// Waits until `window` has settled after a change (a language switch, a
// resize): queued relabelling and layout requests delivered, and the
// geometry and texts of the window and everything in it the same on several
// checks running. False when it is still changing after `timeoutMs`.
bool waitForLayout(QWidget* window, int timeoutMs = 20000);

} // namespace TextFit
