#pragma once

// The small progress ring of the library rows and the queue slot: a faint
// full circle with an accent arc that grows clockwise from twelve o'clock.
// Hidden from accessibility; the views that show it speak the progress.

#include <QWidget>

class MiniProgressRing : public QWidget {
public:
    static constexpr int side = 11;

    explicit MiniProgressRing(double progress = 0, QWidget* parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);

    // The part of the circle the arc covers: 0.02 … 1; a NaN draws the full circle.
    static double drawnFraction(double progress);
    // Paints a ring into `rect` (used by delegates that draw rows themselves).
    static void paintRing(QPainter& painter, const QRectF& rect, double progress, const QPalette& palette);
    // The same in given colours (a ring on a selected row takes the row's).
    static void paintRing(QPainter& painter, const QRectF& rect, double progress, const QColor& track,
                          const QColor& accent);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress = 0;
};
