#pragma once

// The small ellipsis button beside every cover of the covers popover (the
// book-cover card and each chapter row). The host says whether the image
// exists and which actions it offers: "Change…", "Save…" and "Remove" for
// an existing image, "Add…" for a missing one; a callback that is not given
// takes its item away. The button is invisible (keeping its place) unless
// the pointer is over the host or the button has keyboard focus.

#include "ui/editor/covers/CoverGlyphs.h"

#include <QToolButton>

#include <functional>

class QMenu;

class CoversActionMenu : public QToolButton {
    Q_OBJECT
public:
    struct Options {
        bool hasArtwork = false;
        CoverGlyphs::Glyph changeGlyph = CoverGlyphs::Glyph::Photo;
        int labelPointSize = 13;
        std::function<void()> onAdd;
        std::function<void()> onChange;
        std::function<void()> onSave;
        std::function<void()> onRemove;
    };

    CoversActionMenu(Options options, QWidget* parent);

    void setOptions(Options options);
    const Options& options() const { return m_options; }
    // The pointer is over the host.
    void setHovering(bool hovering);
    bool isHovering() const { return m_hovering; }
    // 1 while the host is hovered or the button has keyboard focus, else 0.
    double visibleOpacity() const;

    // The items for the current options (rebuilt each time the menu opens).
    QMenu* itemMenu() const { return m_menu; }
    void rebuildItems();

    QSize sizeHint() const override { return {24, 24}; }
    QSize minimumSizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // Opened from the keyboard, the menu shows with its first item current,
    // so the first Return chooses it (a menu with no current item would
    // take that Return to make one current).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Options m_options;
    QMenu* m_menu;
    bool m_hovering = false;
    bool m_openedByMouse = false;
};
