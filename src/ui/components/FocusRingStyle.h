#pragma once
// The application's style with one change: a push button that has the
// keyboard's focus wears the focus ring (FocusRing) inside its frame. The
// desktop style marks a focused push button with the same outline it gives
// the window's default button, so the two could not be told apart, and Space
// pressed a button the user took for merely the default one.

#include <QProxyStyle>

class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Wraps the application's style (once; the style it had is kept inside).
    static void install();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
