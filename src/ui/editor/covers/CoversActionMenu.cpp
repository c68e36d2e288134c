/*
 * Paints a round ellipsis button that shows only while hovered or focused, and fills its menu from
 * an Options value. setOptions replaces that value whole and rebuildItems turns it into actions;
 * the menu's aboutToShow signal runs rebuildItems again, so each opening starts with fresh items
 * and icons. mousePressEvent tells eventFilter through m_openedByMouse how the menu was opened,
 * which decides whether an item is made current.
 */
#include "ui/editor/covers/CoversActionMenu.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

QIcon glyphIcon(CoverGlyphs::Glyph glyph, const QPalette& palette)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // The glyph leaves a margin of 4 pixels on each side (4 + 24 + 4 = 32). Its colour is fixed in
    // the pixmap, so a new palette shows only once the items are rebuilt.
    CoverGlyphs::paint(p, glyph, QRectF(4, 4, 24, 24), Symbols::primary(palette), 2);
    p.end();
    return QIcon(pixmap);
}

} // namespace

CoversActionMenu::CoversActionMenu(Options options, QWidget* parent)
    : QToolButton(parent), m_options(std::move(options)), m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("covers.menu"));
    setFixedSize(24, 24);
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(Localization::text("covers.menu.label", "Cover actions",
                                         "Accessibility label of the universal \u22EF cover menu button"));
    setMenu(m_menu);
    m_menu->installEventFilter(this);
    connect(m_menu, &QMenu::aboutToShow, this, &CoversActionMenu::rebuildItems);
    // Fills the menu now, so itemMenu() has its items before the first opening.
    rebuildItems();
}

void CoversActionMenu::setOptions(Options options)
{
    m_options = std::move(options);
    rebuildItems();
    update();
}

void CoversActionMenu::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    update();
}

double CoversActionMenu::visibleOpacity() const
{
    return m_hovering || hasFocus() ? 1.0 : 0.0;
}

void CoversActionMenu::rebuildItems()
{
    // Clearing deletes the actions the menu owns, so a QAction pointer must not be kept across a
    // rebuild.
    m_menu->clear();
    const auto add = [this](const QString& text, CoverGlyphs::Glyph glyph, const std::function<void()>& call,
                            const char* name) {
        QAction* action = m_menu->addAction(glyphIcon(glyph, palette()), text);
        action->setObjectName(QLatin1String(name));
        // The callback is captured by value: the action keeps its own copy when m_options is
        // replaced.
        connect(action, &QAction::triggered, this, [call] { call(); });
    };
    if (m_options.hasArtwork) {
        if (m_options.onChange)
            add(Localization::text("covers.menu.change", "Change\u2026",
                                   "Universal covers menu: replace the current image with a newly picked one"),
                m_options.changeGlyph, m_options.onChange, "covers.menu.change");
        if (m_options.onSave)
            add(Localization::text("covers.menu.save", "Save\u2026",
                                   "Universal covers menu: save the current image to a file on disk"),
                CoverGlyphs::Glyph::SaveDown, m_options.onSave, "covers.menu.save");
        if (m_options.onRemove) {
            m_menu->addSeparator();
            add(Localization::text("covers.menu.remove", "Remove", "Universal covers menu: remove the current image"),
                CoverGlyphs::Glyph::XmarkCircle, m_options.onRemove, "covers.menu.remove");
        }
    } else if (m_options.onAdd) {
        add(Localization::text("covers.menu.add", "Add\u2026", "Universal covers menu: pick an image file to add"),
            m_options.changeGlyph, m_options.onAdd, "covers.menu.add");
    }
}

void CoversActionMenu::paintEvent(QPaintEvent*)
{
    const double opacity = visibleOpacity();
    // At zero opacity nothing is drawn, not even the standard tool button look, yet the widget
    // keeps its place in the layout.
    if (opacity <= 0.0)
        return;
    QPainter p(this);
    p.setOpacity(opacity);
    // The symbol's size follows the host's label font (13 or 14 points).
    const double side = std::min(18.0, m_options.labelPointSize * 1.25);
    // 13 points give a side of 16.25, 14 give 17.5, and from 15 on the limit of 18 holds. At 18
    // the focus ring just fits the button: 18 + 2 * 2 for the offset + 2 for the pen = 24.
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    CoverGlyphs::paint(p, CoverGlyphs::Glyph::EllipsisCircle, box, Symbols::withOpacity(Symbols::primary(palette()), 0.85),
                       1.3);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawEllipse(box.adjusted(-2, -2, 2, 2));
    }
}

void CoversActionMenu::focusInEvent(QFocusEvent* event)
{
    QToolButton::focusInEvent(event);
    update();
}

void CoversActionMenu::focusOutEvent(QFocusEvent* event)
{
    QToolButton::focusOutEvent(event);
    update();
}

void CoversActionMenu::mousePressEvent(QMouseEvent* event)
{
    // InstantPopup shows the menu inside the base call, so the flag must be set before it and
    // cleared after it for eventFilter to see it.
    m_openedByMouse = true;
    QToolButton::mousePressEvent(event);
    m_openedByMouse = false;
}

bool CoversActionMenu::eventFilter(QObject* watched, QEvent* event)
{
    // By the time of Show, aboutToShow has already rebuilt the items. Separators are skipped
    // because one can come first: with only onRemove given, the list is a separator and then
    // Remove.
    if (watched == m_menu && event->type() == QEvent::Show && !m_openedByMouse) {
        for (QAction* action : m_menu->actions())
            if (!action->isSeparator() && action->isEnabled() && action->isVisible()) {
                m_menu->setActiveAction(action);
                break;
            }
    }
    return QToolButton::eventFilter(watched, event);
}
