/*
 * Paints a small pop-up button by hand and turns a menu choice into two values, source and store.
 * Opening goes through openMenu, which has buildMenu make a new menu from the current values. Each
 * choosable item carries a raw value string, which the slots of SourcePickerDelegate turn back
 * into an enum before calling writeSelection or writeMarketplace, and these store the value and
 * emit a signal. setValues is the way in from the owner and emits nothing. The delegate sits in
 * one slot for the whole process, so building another menu cuts off the items of the one before.
 */
#include "ui/lookup/sheet/SourcePicker.h"
#include "ui/components/AccessibleTree.h"

#include "platform/Localization.h"
#include "ui/components/PopupPlacement.h"
#include "ui/components/Symbols.h"

#include <QAction>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <algorithm>

namespace {

// Returned by reference so that install can overwrite it. The QPointer turns null by itself when
// the delegate is deleted, so current never hands out a dangling pointer.
QPointer<SourcePickerDelegate>& delegateSlot()
{
    static QPointer<SourcePickerDelegate> slot;
    return slot;
}

// The fixed names with the menu's mnemonics; the names are never localised.
QString menuName(MetadataSource source)
{
    // The marked letters must stay different, since all these items sit in one menu: Apple Books
    // marks its B because Audible has the A. With no default branch, a compiler can warn about a
    // source added without a name.
    switch (source) {
    case MetadataSource::audible: return QStringLiteral("&Audible");
    case MetadataSource::iTunes: return QStringLiteral("Apple &Books");
    case MetadataSource::musicBrainz: return QStringLiteral("&MusicBrainz");
    case MetadataSource::googleBooks: return QStringLiteral("&Google Books");
    case MetadataSource::tmdb: return QStringLiteral("&TMDB");
    }
    return {};
}

// Each store's language is written in that language, so these strings do not go through
// Localization. The global store has none, and buildMenu gives it a title of its own.
QString languageName(AudibleMarketplace m)
{
    switch (m) {
    case AudibleMarketplace::global: return {};
    case AudibleMarketplace::us: return QStringLiteral("English (US)");
    case AudibleMarketplace::uk: return QStringLiteral("English (UK)");
    case AudibleMarketplace::ca: return QStringLiteral("English (Canada)");
    case AudibleMarketplace::au: return QStringLiteral("English (Australia)");
    case AudibleMarketplace::in: return QStringLiteral("English (India)");
    case AudibleMarketplace::de: return QStringLiteral("Deutsch");
    case AudibleMarketplace::fr: return QStringLiteral("Français");
    case AudibleMarketplace::it: return QStringLiteral("Italiano");
    case AudibleMarketplace::es: return QStringLiteral("Español");
    case AudibleMarketplace::jp: return QStringLiteral("日本語");
    case AudibleMarketplace::br: return QStringLiteral("Português (Brasil)");
    }
    return {};
}

// The submenu's mnemonics: one letter of each short code, all different.
int mnemonicIndex(AudibleMarketplace m)
{
    return m == AudibleMarketplace::uk || m == AudibleMarketplace::it ? 1 : 0;
}

// sizeHint and paintEvent both lay out with these four values, so the hint keeps matching what is
// painted. Across: inset, text, gap, badge, inset, which makes the text width plus 40.
constexpr int badgeSize = 16;
constexpr int gap = 8;
constexpr int insetX = 8;
constexpr int insetY = 4;

// A menu sizes itself by its items; a section's text is drawn across the
// same width, so a longer section text widens the menu to stay whole.
void fitSectionTexts(QMenu* menu)
{
    const QFontMetrics metrics(menu->font());
    // Room on both sides of the text plus a fixed 24. With a horizontal margin of 4 and a panel
    // width of 1 this is 2 * 5 + 24 = 34, so a text 150 wide asks for a menu of 184.
    const int margins = 2 * (menu->style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu)
                             + menu->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu))
        + 24;
    int widest = 0;
    // addSection adds a separator that has a text; plain separators and ordinary items are
    // skipped.
    for (QAction* action : menu->actions())
        if (action->isSeparator() && !action->text().isEmpty())
            widest = std::max(widest, metrics.horizontalAdvance(action->text()) + margins);
    if (widest > 0)
        menu->setMinimumWidth(std::max(menu->minimumWidth(), widest));
}

} // namespace

// ------------------------------------------------------------ delegate

SourcePickerDelegate::SourcePickerDelegate(std::function<void(MetadataSource)> setSelection,
                                           std::function<void(AudibleMarketplace)> setMarketplace)
    : m_setSelection(std::move(setSelection)), m_setMarketplace(std::move(setMarketplace))
{
}

SourcePickerDelegate* SourcePickerDelegate::current()
{
    return delegateSlot();
}

// Takes ownership: the delegate must come from new, as the next install deletes it. Deleting it
// also drops its signal connections, so items of an older menu no longer reach anything.
// Installing the same delegate again keeps it, and null empties the slot.
void SourcePickerDelegate::install(SourcePickerDelegate* delegate)
{
    QPointer<SourcePickerDelegate>& slot = delegateSlot();
    if (slot && slot != delegate)
        delete slot.data();
    slot = delegate;
}

void SourcePickerDelegate::sourceSelected()
{
    // sender() is set only while a signal is being delivered, so a direct call ends here, as does
    // an item whose data is not a string.
    const auto* action = qobject_cast<QAction*>(sender());
    if (!action || action->data().typeId() != QMetaType::QString)
        return;
    if (const auto source = MetadataSources::fromRawValue(action->data().toString()); source && m_setSelection)
        m_setSelection(*source);
}

void SourcePickerDelegate::marketplaceSelected()
{
    const auto* action = qobject_cast<QAction*>(sender());
    if (!action || action->data().typeId() != QMetaType::QString)
        return;
    const auto market = AudibleMarketplaces::fromRawValue(action->data().toString());
    if (!market)
        return;
    // The store goes first, so whoever reacts to the Audible selection already finds the new store
    // in the picker. An unknown raw value has returned above and changes neither.
    if (m_setMarketplace)
        m_setMarketplace(*market);
    if (m_setSelection)
        m_setSelection(MetadataSource::audible);
}

// ------------------------------------------------------------ picker

SourcePicker::SourcePicker(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("metadata.lookup.sourcePicker"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    // A menu button (Space and Return open its menu), read with the source chosen.
    AccessibleTree::setRole(this, QAccessible::ButtonMenu);
    retranslate();
}

// The label can change length, from "Audible" to "Audible (UK)" for instance, so the layout is
// told to ask for the size again as well as the widget to repaint.
void SourcePicker::setValues(MetadataSource selection, AudibleMarketplace marketplace)
{
    if (selection == m_selection && marketplace == m_marketplace)
        return;
    m_selection = selection;
    m_marketplace = marketplace;
    AccessibleTree::setValue(this, label(m_selection, m_marketplace));
    updateGeometry();
    update();
}

QString SourcePicker::label(MetadataSource selection, AudibleMarketplace marketplace)
{
    // The store is named only while Audible is chosen and the store is a local one. Under another
    // source the picker still holds the store but does not show it.
    if (selection == MetadataSource::audible && marketplace != AudibleMarketplace::global)
        return QStringLiteral("Audible (") + AudibleMarketplaces::shortCode(marketplace) + QLatin1Char(')');
    return MetadataSources::displayName(selection);
}

QString SourcePicker::marketplaceTitle(AudibleMarketplace marketplace)
{
    // The short code has to come first, because mnemonicIndex counts from the start of this title.
    return AudibleMarketplaces::shortCode(marketplace) + QStringLiteral(" — ") + languageName(marketplace);
}

// The items are collected in two lists and connected at the end, once the delegate exists. Calling
// this replaces the delegate of any menu built earlier, even one that belongs to another picker.
QMenu* SourcePicker::buildMenu(QWidget* menuParent)
{
    auto* menu = new QMenu(menuParent);
    menu->setObjectName(QStringLiteral("metadata.lookup.sourceMenu"));
    QList<QAction*> sourceItems;
    QList<QAction*> marketItems;
    auto sourceItem = [&](QMenu* into, MetadataSource source) {
        QAction* a = into->addAction(menuName(source));
        // The raw value is what sourceSelected reads back, so it has to be a string that
        // fromRawValue knows.
        a->setData(MetadataSources::rawValue(source));
        a->setCheckable(true);
        a->setChecked(m_selection == source);
        sourceItems << a;
    };

    menu->addSection(Localization::text("metadata.lookup.source.section.full", "Metadata + Chapters",
                                        "Source picker section header"));
    // The Audible item carries the store submenu and no action of its own.
    auto* stores = new QMenu(menu);
    stores->setObjectName(QStringLiteral("metadata.lookup.marketplaceMenu"));
    // The title names the store in use, such as "&Audible (UK)", so it can be read without opening
    // the submenu.
    QString audible = label(MetadataSource::audible, m_marketplace);
    audible.insert(0, QLatin1Char('&'));
    stores->setTitle(audible);
    QAction* audibleItem = menu->addMenu(stores);
    // The check mark is set by hand here, as this item has no data and is not in sourceItems.
    // Audible is chosen by picking one of its stores.
    audibleItem->setCheckable(true);
    audibleItem->setChecked(m_selection == MetadataSource::audible);
    stores->addSection(Localization::text("metadata.lookup.marketplace.all", "All Languages",
                                          "Audible marketplace submenu section header"));
    auto marketItem = [&](AudibleMarketplace m, QString title) {
        QAction* a = stores->addAction(title);
        a->setData(AudibleMarketplaces::rawValue(m));
        a->setCheckable(true);
        // The current store is checked even while another source is selected.
        a->setChecked(m_marketplace == m);
        marketItems << a;
    };
    // The mark goes before the translated word, so the mnemonic is the first letter of whatever
    // the translation gives.
    marketItem(AudibleMarketplace::global,
               QLatin1Char('&') + Localization::text("metadata.lookup.marketplace.global", "Global",
                                                     "Audible marketplace: all languages option"));
    stores->addSection(Localization::text("metadata.lookup.marketplace.local", "Local Markets",
                                          "Audible marketplace submenu section header"));
    for (AudibleMarketplace m : AudibleMarketplaces::localMarkets()) {
        QString title = marketplaceTitle(m);
        title.insert(mnemonicIndex(m), QLatin1Char('&'));
        marketItem(m, title);
    }
    sourceItem(menu, MetadataSource::musicBrainz);
    menu->addSection(Localization::text("metadata.lookup.source.section.metadata", "Metadata Only",
                                        "Source picker section header"));
    sourceItem(menu, MetadataSource::iTunes);
    sourceItem(menu, MetadataSource::googleBooks);
    // A section's text is drawn as it stands: an "&" in it is no mnemonic mark.
    menu->addSection(Localization::text("metadata.lookup.source.section.movies", "Movies & TV",
                                        "Source picker section header for video metadata providers"));

    sourceItem(menu, MetadataSource::tmdb);

    // The delegate lives in the process-wide slot and can outlast this picker. The guarded pointer
    // turns a late call into nothing.
    QPointer<SourcePicker> self(this);
    auto* delegate = new SourcePickerDelegate([self](MetadataSource s) { if (self) self->writeSelection(s); },
                                              [self](AudibleMarketplace m) { if (self) self->writeMarketplace(m); });
    SourcePickerDelegate::install(delegate);
    for (QAction* a : sourceItems)
        connect(a, &QAction::triggered, delegate, &SourcePickerDelegate::sourceSelected);
    for (QAction* a : marketItems)
        connect(a, &QAction::triggered, delegate, &SourcePickerDelegate::marketplaceSelected);
    // Has to run after the last item is added, since it measures the sections present at that
    // moment.
    fitSectionTexts(menu);
    fitSectionTexts(stores);
    return menu;
}

void SourcePicker::openMenu()
{
    // The old menu is closed before buildMenu deletes the delegate its items are connected to.
    if (m_menu)
        m_menu->close();
    QMenu* menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A guarded pointer, so openedMenu gives null once the closed menu has deleted itself.
    m_menu = menu;
    // Below the picker (above it near the screen's bottom), opened on the
    // current source so Down and Up move from it.
    QAction* current = nullptr;
    // Audible is recognised by its submenu, the other sources by their data. If nothing is
    // checked, current stays null.
    for (QAction* a : menu->actions())
        if (a->isCheckable() && a->isChecked() && (a->menu() || a->data().isValid())) {
            current = a;
            break;
        }
    PopupPlacement::popupMenu(menu, this, current);
}

// The value is stored before the signal goes out, so a slot that reads selection() gets the new
// one. Choosing the source already selected emits as well.
void SourcePicker::writeSelection(MetadataSource source)
{
    m_selection = source;
    updateGeometry();
    update();
    emit selectionWritten(source);
}

void SourcePicker::writeMarketplace(AudibleMarketplace marketplace)
{
    m_marketplace = marketplace;
    updateGeometry();
    update();
    emit marketplaceWritten(marketplace);
}

QSize SourcePicker::sizeHint() const
{
    const QFontMetrics fm(font());
    const int text = fm.horizontalAdvance(label(m_selection, m_marketplace));
    // With a text 50 wide and 14 high the hint is 90 by 24: the badge is taller than the text, so
    // it sets the height.
    return {insetX + text + gap + badgeSize + insetX, insetY + std::max(fm.height(), badgeSize) + insetY};
}

void SourcePicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor primary = Symbols::primary(palette());
    // Hover fill; the keyboard focus shows the same fill, so a Tab stop is visible.
    if (m_hovered || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(bounds, 5, 5);
        p.fillPath(shape, Symbols::withOpacity(primary, 0.08));
    }
    const QFontMetrics fm(font());
    const QString text = label(m_selection, m_marketplace);
    const int textWidth = fm.horizontalAdvance(text);
    p.setPen(primary);
    p.drawText(QRect(insetX, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    // The badge follows the text and not the right edge, so in a wider widget both stay on the
    // left. At a height of 24 it starts at y = 4.
    const QRectF badge(insetX + textWidth + gap, (height() - badgeSize) / 2.0, badgeSize, badgeSize);
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, 4, 4);
    p.fillPath(badgeShape, Symbols::withOpacity(primary, 0.1));
    // The insets leave the chevrons 10 by 12 inside the badge of 16.
    Symbols::paint(p, Symbols::Symbol::ChevronUpDown, badge.adjusted(3, 2, -3, -2), Symbols::secondary(palette()));
}

void SourcePicker::mouseReleaseEvent(QMouseEvent* event)
{
    // Opens on release inside the widget, so a press can be called off by dragging out before
    // letting go.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton) {
        event->accept();
        openMenu();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SourcePicker::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // Accepting keeps Return from travelling on to a parent dialog, which would press its
        // default button.
        event->accept();
        openMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SourcePicker::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SourcePicker::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SourcePicker::focusInEvent(QFocusEvent* event)
{
    // hasFocus() decides the fill in paintEvent, so gaining or losing focus needs a repaint.
    update();
    QWidget::focusInEvent(event);
}

void SourcePicker::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void SourcePicker::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// The constructor calls this too, which gives the accessible value its first content before
// setValues has ever run.
void SourcePicker::retranslate()
{
    AccessibleTree::setValue(this, label(m_selection, m_marketplace));
    setAccessibleName(Localization::text("metadata.lookup.source.picker.a11y", "Metadata source",
                                         "Accessibility label of the metadata source picker"));
    setAccessibleDescription(Localization::text("metadata.lookup.source.picker.hint",
                                                "Click or press Space to change the metadata source",
                                                "Accessibility hint of the metadata source picker"));
}
