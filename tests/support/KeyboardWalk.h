#pragma once
// The keyboard checks every window gets: a Tab walk from the focus a window
// opens with, the stops it visits in reading order, and the controls it never
// reaches.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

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

} // namespace KeyboardWalk
