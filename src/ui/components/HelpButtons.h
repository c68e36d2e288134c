#pragma once

#include "ui/components/HelpBlocks.h"
#include "ui/components/PopupFrame.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

class QVBoxLayout;

// The popover of a help button: the blocks of a help text, 284 px wide
// (16 px insets included), exactly as tall as its blocks; closes on a click
// outside it or on Escape.
class HelpPopover : public PopupFrame {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 284;
    static constexpr int inset = 16;
    static constexpr int rowMaxWidth = 260;

    HelpPopover(const QString& help, double paragraphSpacing, double headingInnerSpacing, QWidget* owner);

    // One widget per block, in order ("help.block.<index>"); a heading block
    // holds its heading ("help.heading") and body ("help.body") labels.
    QList<QWidget*> rows() const { return m_rows; }
    // Places the popover under `anchor`, kept on the anchor's screen.
    void placeUnder(QWidget* anchor);

private:
    QList<QWidget*> m_rows;
};

// A small symbol beside the label of a setting; a click opens a popover with
// its help text, a second click (or a click outside, or Escape) closes it.
class HelpButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { Info, Warning };

    HelpButton(Kind kind, const QString& help, QWidget* parent = nullptr, double paragraphSpacing = 16,
               double headingInnerSpacing = 3);

    Kind kind() const { return m_kind; }
    QString help() const { return m_help; }
    void setHelp(const QString& help);
    // The spoken name in the caller's words, for what the button helps with
    // ("Bitrate information"), in place of the general one; kept through the
    // button's own language switch (the caller sets it again in the new
    // language). Empty gives the general name back.
    void setAccessibilityLabel(const QString& label);
    double paragraphSpacing() const { return m_paragraphSpacing; }
    double headingInnerSpacing() const { return m_headingInnerSpacing; }

    // Whether the popover is open.
    bool isPopoverShown() const { return m_popover && m_popover->isVisible(); }
    HelpPopover* popover() const { return m_popover; }

    // Space before the symbol, inside the button, and the symbol's size.
    int leadingSpace() const;
    int symbolSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void togglePopover();
    void retranslate();
    QIcon symbolIcon() const;

    Kind m_kind;
    QString m_help;
    QString m_accessibilityLabel;
    double m_paragraphSpacing;
    double m_headingInnerSpacing;
    QPointer<HelpPopover> m_popover;
};

// The information button ("info.circle", secondary colour).
class InfoHelpButton : public HelpButton {
    Q_OBJECT
public:
    explicit InfoHelpButton(const QString& help, QWidget* parent = nullptr, double paragraphSpacing = 16,
                            double headingInnerSpacing = 3)
        : HelpButton(Kind::Info, help, parent, paragraphSpacing, headingInnerSpacing)
    {
    }
};

// The warning twin (yellow warning triangle, its own tooltip and spoken texts).
class WarningHelpButton : public HelpButton {
    Q_OBJECT
public:
    explicit WarningHelpButton(const QString& help, QWidget* parent = nullptr, double paragraphSpacing = 16,
                               double headingInnerSpacing = 3)
        : HelpButton(Kind::Warning, help, parent, paragraphSpacing, headingInnerSpacing)
    {
    }
};
