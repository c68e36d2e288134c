#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;

// The info popover of the rename window's info buttons: a title, a body and
// an optional note under a divider, 284 px wide with 16 px insets, as tall as
// its text. It closes on a click outside it or on Escape.
class RenameInfoPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 284;
    static constexpr int inset = 16;

    explicit RenameInfoPopover(QWidget* owner);

    void setContent(const QString& title, const QString& body, const QString& note = {});
    QLabel* titleLabel() const { return m_title; }
    QLabel* bodyLabel() const { return m_body; }
    QLabel* noteLabel() const { return m_note; }

    // Shows the popover under `anchor`, kept on the anchor's screen.
    void showUnder(QWidget* anchor);

signals:
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fitHeight();

    QLabel* m_title = nullptr;
    QLabel* m_body = nullptr;
    QFrame* m_divider = nullptr;
    QLabel* m_note = nullptr;
};
