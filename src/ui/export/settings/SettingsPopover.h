#pragma once

// A small pop-up panel of the settings side (a preset badge's details, the
// Update Metadata warning): a frameless popup window that closes on a click
// outside it or on Escape and says so with `closed`.

#include <QFrame>
#include <QPointer>

class QVBoxLayout;

class SettingsPopover : public QFrame {
    Q_OBJECT
public:
    // `margin` on every side; `width` fixed when above 0.
    SettingsPopover(QWidget* owner, int margin, int width = 0);

    QVBoxLayout* content() const { return m_content; }
    // Shows the popover under (or, without room, above) `anchor`.
    void showBy(QWidget* anchor);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    QVBoxLayout* m_content;
};
