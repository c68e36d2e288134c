#pragma once

// Whether a window stands inside its screen's available area as a user sees
// it: by its outer frame (under a window manager the title bar and borders
// count; the frame is waited for, up to a minute on a busy machine), and in the screen's pixels (at a
// fractional scale a point past the last whole pixel spills one). Kept in
// this header: the desktop tier has a main of its own, and the support
// library's objects come in batches.

#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace FrameOnScreen {

// The outer rectangle of the top-level `window` as the window manager frames
// it, read from the platform window: a widget keeps the frame it read at its
// last move, which may have been before the window manager framed it.
inline QRect frame(const QWidget* window)
{
    const QWindow* handle = window->isVisible() ? window->windowHandle() : nullptr;
    return handle ? window->geometry().marginsAdded(handle->frameMargins()) : window->frameGeometry();
}

// Whether the window manager has framed `window` (always so offscreen).
inline bool framed(const QWidget* window)
{
    return QGuiApplication::platformName() != QLatin1String("xcb") || frame(window) != window->geometry();
}

// Waits until the framed `window` stands still over a few turns of the event
// loop: framed, a window fits itself to the screen once it reads its frame
// (a window as tall as the screen moves up by what its guess was off). One
// that keeps moving for ten seconds is left where it is then.
inline void standStill(const QWidget* window)
{
    QRect last;
    int still = 0;
    (void)QTest::qWaitFor(
        [&] {
            QTest::qWait(40);
            const QRect now = frame(window);
            still = now == last ? still + 1 : 0;
            last = now;
            return still >= 3;
        },
        10000);
}

// Empty when `rect` (in points) lies inside `screen`'s available area, in
// the screen's pixels too, else what sticks out. At a fractional scale the
// last point of the area may end inside a pixel past the screen (1000 pixels
// at 1.5 are given as 667 points), and a window there spills a pixel.
inline QString outsideArea(const QRect& rect, const QScreen* screen)
{
    const QRect area = screen->availableGeometry();
    const double ratio = screen->devicePixelRatio();
    const auto pixel = [ratio](int points) { return int(std::lround(points * ratio)); };
    const bool inPixels = pixel(rect.left()) >= int(std::ceil(area.left() * ratio))
        && pixel(rect.top()) >= int(std::ceil(area.top() * ratio))
        && pixel(rect.left() + rect.width()) <= int(std::floor((area.left() + area.width()) * ratio))
        && pixel(rect.top() + rect.height()) <= int(std::floor((area.top() + area.height()) * ratio));
    if (area.contains(rect) && inPixels)
        return QString();
    return QStringLiteral("%1x%2 at %3,%4 is outside %5x%6 at %7,%8")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y())
        .arg(area.width())
        .arg(area.height())
        .arg(area.x())
        .arg(area.y());
}

// Empty when `window`'s frame lies inside, else what sticks out. A window
// still being placed (on a busy machine the window manager's answers and
// the window's own fit come late) is judged once it stood still inside, or
// after ten seconds of standing outside.
inline QString outside(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        return QStringLiteral("no screen");
    if (!QTest::qWaitFor([window] { return framed(window); }, 60000))
        return QStringLiteral("no frame from a window manager");
    QString fault;
    (void)QTest::qWaitFor(
        [&] {
            standStill(window);
            fault = outsideArea(frame(window), screen);
            return fault.isEmpty();
        },
        10000);
    return fault;
}

} // namespace FrameOnScreen
