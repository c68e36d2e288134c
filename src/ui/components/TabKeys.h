#pragma once
// The tabs of a window that switches its pages with a row of checkable
// buttons (a segmented switch, a toolbar of tabs), and the keys of tabbed
// windows: Ctrl+Tab and Ctrl+PageDown select the next tab, Ctrl+Shift+Tab and
// Ctrl+PageUp the previous one, wrapping around as Qt's tab widgets do,
// wherever the focus is in the window (a field of the page included).
// The mnemonic pass (Mnemonics) gives tabs their letters before any other
// control of their window, so each tab keeps one letter whichever page shows.

#include <QList>
#include <QObject>
#include <QStringList>

class QAbstractButton;
class QKeyEvent;
class QWidget;

namespace TabKeys {

// Marks `tabs`, the buttons of one row of tabs, as the tabs of their window.
void markTabs(const QList<QAbstractButton*>& tabs);
bool isTab(const QObject* object);

// The visible tabs of `window`, left to right.
QList<QAbstractButton*> tabsOf(QWidget* window);

// The tab texts `labels` with one letter each, unique among them and taken
// from their own texts alone (so the page's controls never move them); a
// text without case takes the letter of its English text (`english`, index
// for index) where it can: "基本情報(&E)".
QStringList lettered(const QStringList& labels, const QStringList& english);

// The step a key asks for: 1 (next tab), -1 (previous tab), or 0 for a key
// that is none of the tab keys.
int stepOf(const QKeyEvent& key);

// Selects the tab `step` places from the checked one (wrapping, past disabled
// tabs) as a click on it does. The focus follows: a focused tab hands it to
// the new tab; a control of the page that hides with it hands it to the new
// page's first control. False when `window` has no tabs.
bool step(QWidget* window, int step);

// Installed once on the application: the tab keys of every tabbed window.
class Watcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace TabKeys
