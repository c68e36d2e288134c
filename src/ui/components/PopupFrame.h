#pragma once

// A popover's own window (Qt::Popup) over its owner: the owner's window
// colours with a hairline edge, deleted when closed, closed by Escape or by a
// click outside it. A click on the owner (the control that opened it) only
// closes it and does not reach the owner, so it does not open it again.
// Subclasses add their content and place themselves.

#include <QFrame>
#include <QPointer>

class PopupFrame : public QFrame {
    Q_OBJECT
public:
    explicit PopupFrame(QWidget* owner);

    QWidget* owner() const { return m_owner; }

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
