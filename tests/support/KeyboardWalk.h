#pragma once
// The keyboard checks every window gets: a Tab walk from the focus a window
// opens with, the stops it visits in reading order, the controls it never
// reaches, whether the focus shows where it is, and the tab keys of tabbed
// windows.

#include "ProcessBounds.h"
#include "ui/components/Mnemonics.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>

namespace KeyboardWalk {

inline QString nameOf(const QWidget* w)
{
    if (!w)
        return QStringLiteral("(none)");
    const QString name = w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + (name.isEmpty() ? QString() : QLatin1Char(' ') + name);
}

// Presses Tab up to `limit` times from the current focus of `window` and
// gives the stops in the order visited, until the walk comes back to the
// first stop.
inline QList<QWidget*> tabStops(QWidget* window, int limit = 80)
{
    QList<QWidget*> stops;
    for (int i = 0; i < limit; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != window)
            break;
        if (!stops.isEmpty() && focus == stops.first())
            break;
        if (!stops.contains(focus))
            stops << focus;
        QTest::keyClick(focus, Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    return stops;
}

// A stop follows another in reading order when it lies in a later row (its
// top below the other's middle) or in the same row further right. A stop
// inside another (a button on a card) follows it, and the stop after it is
// compared with the outer one. The walk is a circle: its one step from the
// last stop back to the first is no fault.
inline QStringList readingOrderFaults(const QList<QWidget*>& stops)
{
    auto rectOf = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    QStringList faults;
    const qsizetype n = stops.size();
    for (qsizetype k = 0; k < n; ++k) {
        QWidget* a = stops[k];
        QWidget* b = stops[(k + 1) % n];
        QRect ra = rectOf(a);
        for (qsizetype m = 0; m < k; ++m)
            if (rectOf(stops[m]).contains(ra) && stops[m] != a) {
                ra = rectOf(stops[m]);
                break;
            }
        const QRect rb = rectOf(b);
        if (ra.contains(rb))
            continue;
        const bool laterRow = rb.top() >= ra.center().y();
        const bool sameRowRight = rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom() && rb.left() >= ra.left();
        if (!laterRow && !sameRowRight)
            faults << nameOf(a) + QStringLiteral(" -> ") + nameOf(b);
    }
    if (faults.size() == 1)
        faults.clear();
    return faults;
}

// Controls a user works with by keyboard, visible and enabled in `window`,
// that the walk did not reach.
inline QStringList unreached(QWidget* window, const QList<QWidget*>& stops)
{
    QStringList missing;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || w->window() != window)
            continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
                             || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)
                             || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractItemView*>(w)
                             || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
        // Toolbar buttons count although a toolbar makes them take no focus.
        const bool onToolbar = qobject_cast<QToolBar*>(w->parentWidget()) != nullptr;
        if (!control || (w->focusPolicy() == Qt::NoFocus && !onToolbar))
            continue;
        // A control that hands its focus to another counts through that one.
        QWidget* target = w->focusProxy() ? w->focusProxy() : w;
        if (!stops.contains(target) && !stops.contains(w))
            missing << nameOf(w);
    }
    return missing;
}

// Whether two drawings of a control differ where a person sees it: in more
// than a few pixels, each by a clear step of colour (a faint dotted line in
// nearly the colour beneath it is no mark).
inline bool differsVisibly(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return true;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    constexpr int step = 40;
    constexpr int enough = 8;
    int changed = 0;
    for (int row = 0; row < x.height() && changed < enough; ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width() && changed < enough; ++col)
            if (std::abs(qRed(p[col]) - qRed(q[col])) >= step || std::abs(qGreen(p[col]) - qGreen(q[col])) >= step
                || std::abs(qBlue(p[col]) - qBlue(q[col])) >= step)
                ++changed;
    }
    return changed >= enough;
}

// Whether `w`, which has the focus, shows it: drawn as it is now, it differs
// visibly from how it is drawn once the focus has left it. The focus comes
// back. A window's default button stays the default button meanwhile: its
// own mark is no focus mark.
inline bool showsFocusMark(QWidget* w)
{
    if (!w || !w->hasFocus())
        return false;
    const QImage focused = w->grab().toImage();
    w->clearFocus();
    const QImage unfocused = w->grab().toImage();
    w->setFocus(Qt::OtherFocusReason);
    return differsVisibly(focused, unfocused);
}

// The letters `tabs` show, in order ("" for a tab without one).
inline QString tabLetters(const QList<QAbstractButton*>& tabs)
{
    QString letters;
    for (const QAbstractButton* tab : tabs) {
        const QChar letter = Mnemonics::markedLetter(tab->text());
        letters += letter.isNull() ? QChar(u'-') : letter;
    }
    return letters;
}

// The tab keys walked round a window whose pages switch with `tabs` (a row
// of checkable buttons): from each tab, with the focus on the page's first
// control, Ctrl+Tab and Ctrl+PageDown select the next tab and Ctrl+Shift+Tab
// and Ctrl+PageUp the previous one, wrapping; the focus lands on a control of
// the new page (below the tabs) and shows there; every tab has a letter,
// the same on every page. Gives what went wrong.
inline QStringList tabKeyFaults(QWidget* window, const QList<QAbstractButton*>& tabs)
{
    QStringList faults;
    const auto checked = [&tabs] {
        for (qsizetype i = 0; i < tabs.size(); ++i)
            if (tabs[i]->isChecked())
                return int(i);
        return -1;
    };
    int tabsBottom = 0;
    for (const QAbstractButton* tab : tabs)
        tabsBottom = std::max(tabsBottom, tab->mapTo(window, QPoint(0, tab->height())).y());
    const auto inPage = [&](QWidget* w) {
        return w && w->window() == window && w->isVisible() && !tabs.contains(w)
               && w->mapTo(window, QPoint(0, 0)).y() >= tabsBottom;
    };
    // The page's first control: the first stop of a Tab walk below the tabs.
    const auto focusPage = [&] {
        for (int i = 0; i < 80 && !inPage(QApplication::focusWidget()); ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            QCoreApplication::processEvents();
        }
        return inPage(QApplication::focusWidget());
    };
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int step;
    };
    const Key keys[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+PageDown", Qt::Key_PageDown, Qt::ControlModifier, 1},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
        {"Ctrl+PageUp", Qt::Key_PageUp, Qt::ControlModifier, -1},
    };
    const int count = int(tabs.size());
    tabs.first()->click();
    QCoreApplication::processEvents();
    const QString letters = tabLetters(tabs);
    if (letters.contains(QLatin1Char('-')))
        faults << QStringLiteral("a tab without a letter: ") + letters;
    for (const Key& key : keys)
        for (int from = 0; from < count; ++from) {
            const QString where = QString::fromLatin1(key.name) + QStringLiteral(" from tab %1").arg(from);
            tabs[from]->click();
            QCoreApplication::processEvents();
            if (!focusPage()) {
                faults << where + QStringLiteral(": no control of the page takes the focus");
                continue;
            }
            const int to = (from + key.step + count) % count;
            QTest::keyClick(QApplication::focusWidget(), key.key, key.mods);
            if (!QTest::qWaitFor([&] { return checked() == to; }, workBoundMs)) {
                faults << where + QStringLiteral(": tab %1 selected, not %2").arg(checked()).arg(to);
                continue;
            }
            if (!QTest::qWaitFor([&] { return inPage(QApplication::focusWidget()); }, workBoundMs))
                faults << where + QStringLiteral(": the focus went to ") + nameOf(QApplication::focusWidget());
            else if (!QTest::qWaitFor([] { return showsFocusMark(QApplication::focusWidget()); }, workBoundMs))
                faults << where + QStringLiteral(": no focus mark on ") + nameOf(QApplication::focusWidget());
            for (int round = 0; round < 4; ++round)
                QCoreApplication::processEvents();
            if (tabLetters(tabs) != letters)
                faults << where + QStringLiteral(": the tabs' letters ") + tabLetters(tabs) + QStringLiteral(" on this page, ")
                              + letters + QStringLiteral(" on the first");
        }
    return faults;
}

// The controls of `window` a user can reach by Tab that a screen reader
// reads no name for (from its text, its accessible name or its label).
inline QStringList unnamedControls(QWidget* window)
{
    QStringList unnamed;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        // A scroll bar's place in the tab order is its view's.
        if (qobject_cast<QAbstractSlider*>(w) && qobject_cast<QAbstractScrollArea*>(w->parentWidget()->parentWidget()))
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << nameOf(w);
    }
    return unnamed;
}

} // namespace KeyboardWalk
