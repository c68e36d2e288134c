#pragma once

// The popovers of the lookup's detail pane: a frame of its own (Qt::Popup)
// placed at an anchor, closed by a click outside, by Escape or by a second
// click on the control that opened it (which then does not open it again).

#include <QFrame>
#include <QPointer>

class LookupPopover : public QFrame {
    Q_OBJECT
public:
    enum class Edge { below, trailing };

    explicit LookupPopover(QWidget* owner);

    QWidget* owner() const { return m_owner; }
    // Sizes the popover to its content and places it at `anchor`'s `edge`,
    // kept on the anchor's screen.
    void showAt(QWidget* anchor, Edge edge);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> m_owner;
};
