/*
 * Draws a flat dropdown button, fills its menu and speaks its value, all from two questions put to
 * the subclass: what the face reads and which rows the menu holds. No copy of the selection is
 * kept here. Each opening of the menu asks for the rows again; a chosen row writes its value, then
 * refresh() updates the button text, the screen reader and the size, and then the signal goes out.
 * A selection changed from outside shows reliably only after a call to refresh().
 */
#include "ui/components/MinimalistDropdowns.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

// Speaks the face text as the control's value, and after its name: the
// desktop's screen readers read a menu button by its name alone.
class DropdownAccessible : public QAccessibleWidget {
public:
    explicit DropdownAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::ButtonMenu) {}

    // The name carries the value too, so both must be announced when the selection changes;
    // refresh() does that.
    QString text(QAccessible::Text t) const override
    {
        auto* dropdown = static_cast<MinimalistDropdownBase*>(widget());
        switch (t) {
        case QAccessible::Name:
            return AccessibleTree::nameWithValue(dropdown->spokenLabel(), dropdown->faceText());
        case QAccessible::Description:
            return dropdown->spokenHint();
        case QAccessible::Value:
            return dropdown->faceText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // A screen reader presses it (or shows its menu) as Space does.
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // The two menu actions come first, and a disabled dropdown does not offer them; doAction()
        // checks the state again, as it can change in between.
        if (widget()->isEnabled())
            names = QStringList{pressAction(), showMenuAction()} + names;
        return names;
    }

    void doAction(const QString& action) override
    {
        if ((action == pressAction() || action == showMenuAction()) && widget()->isEnabled())
            static_cast<MinimalistDropdownBase*>(widget())->showMenu();
        else
            QAccessibleWidget::doAction(action);
    }
};

// The dropdown templates declare no Q_OBJECT, so their meta-object gives the base's class name and
// this one comparison covers them. Returning null leaves other classes to Qt's remaining
// factories.
QAccessibleInterface* dropdownAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("MinimalistDropdownBase") && object && object->isWidgetType())
        return new DropdownAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

// Doubles each "&", so "R&D" becomes "R&&D" and is shown as "R&D".
QString dropdownVerbatim(QString text)
{
    // Menu texts treat "&" as a mnemonic marker; options show as they stand.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

MinimalistDropdownBase::MinimalistDropdownBase(std::optional<QString> accessibilityLabel,
                                               std::optional<QString> accessibilityHint, QWidget* parent)
    : QToolButton(parent), m_accessibilityLabel(std::move(accessibilityLabel)),
      m_accessibilityHint(std::move(accessibilityHint)), m_appearance(&AppearancePrefs::shared())
{
    // A static initialiser runs once per process, so the factory is registered once however many
    // dropdowns are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(dropdownAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setObjectName(QStringLiteral("components.dropdown"));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("components.dropdown.menu"));
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &MinimalistDropdownBase::rebuildMenu);
    connect(&Localization::shared(), &Localization::languageChanged, this, &MinimalistDropdownBase::retranslate);
    connect(m_appearance, &AppearancePrefs::increasedContrastChanged, this, qOverload<>(&QWidget::update));
    // Only the accessible texts can be set here. The face text is a pure virtual that the subclass
    // cannot answer during the base's construction, so each subclass calls refresh() at the end of
    // its own constructor.
    retranslate();
}

// The object is not owned and is held by a plain pointer, so it must outlive the dropdown or be
// replaced first. Null is allowed and counts as normal contrast.
void MinimalistDropdownBase::setAppearance(AppearancePrefs* appearance)
{
    // Drops the old object's connections to this dropdown, or its contrast changes would go on
    // repainting it.
    if (m_appearance)
        disconnect(m_appearance, nullptr, this, nullptr);
    m_appearance = appearance;
    if (m_appearance)
        connect(m_appearance, &AppearancePrefs::increasedContrastChanged, this, qOverload<>(&QWidget::update));
    update();
}

QString MinimalistDropdownBase::spokenLabel() const
{
    // The fallback name is not translated.
    return m_accessibilityLabel.value_or(QStringLiteral("Dropdown"));
}

void MinimalistDropdownBase::setAccessibilityLabel(std::optional<QString> label)
{
    m_accessibilityLabel = std::move(label);
    retranslate();
}

QString MinimalistDropdownBase::spokenHint() const
{
    // A caller's hint stays as given through a language switch; only the default is looked up
    // again.
    if (m_accessibilityHint)
        return *m_accessibilityHint;
    return Localization::text("accessibility.dropdown.hint", "Press Space to show options",
                              "VoiceOver hint for dropdown");
}

void MinimalistDropdownBase::retranslate()
{
    setAccessibleName(spokenLabel());
    setAccessibleDescription(spokenHint());
}

void MinimalistDropdownBase::refresh()
{
    const QString face = currentFaceText();
    // setText() would make an Alt shortcut of a single "&", hence the escaping. The painting does
    // not use this text but asks for the face text itself.
    setText(dropdownVerbatim(face));
    // Told to a screen reader, when one listens: the name carries the value.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, face);
        QAccessible::updateAccessibility(&event);
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    // The size hint depends on the width of the face text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void MinimalistDropdownBase::rebuildMenu()
{
    m_menu->setPalette(Symbols::windowPalette(palette()));
    m_menu->clear();
    // clear() removes the actions but not the groups, which are children of the menu in their own
    // right and would pile up with each opening.
    for (QActionGroup* group : m_menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly))
        delete group;

    // Some styles draw a section as a bare separator without its text; there a disabled row stands
    // in for the heading.
    const bool stylesShowSections = m_menu->style()->styleHint(QStyle::SH_Menu_SupportsSections, nullptr, m_menu);
    const QList<RowGroup> groups = menuGroups();
    QAction* current = nullptr;
    for (const RowGroup& group : groups) {
        if (group.dividerBefore)
            m_menu->addSeparator();
        if (group.heading) {
            if (stylesShowSections) {
                m_menu->addSection(dropdownVerbatim(*group.heading));
            } else {
                QAction* title = m_menu->addAction(dropdownVerbatim(*group.heading));
                title->setEnabled(false);
                title->setProperty("dropdownHeading", true);
            }
        }
        // One exclusive group per list, so an option that stands in two
        // sections carries the check in both.
        auto* exclusive = new QActionGroup(m_menu);
        exclusive->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        for (const Row& row : group.rows) {
            QAction* action = m_menu->addAction(dropdownVerbatim(row.title));
            action->setCheckable(true);
            action->setChecked(row.selected);
            action->setEnabled(row.enabled);
            exclusive->addAction(action);
            // The order matters: the value is written first, refresh() then reads it back, and
            // listeners to the signal find the face up to date. Unlike toggled, triggered also
            // fires for the row that is already checked, so choosing the current value writes it
            // again and emits the signal. The lambda holds its own copy of the row's function
            // because the list of groups is gone by then.
            connect(action, &QAction::triggered, this, [this, choose = row.choose] {
                choose();
                refresh();
                emit selectionChosen();
            });
            // The first selected row that is enabled wins; a second copy in a later section keeps
            // its check but is not the starting point.
            if (row.selected && row.enabled && !current)
                current = action;
        }
    }
    // The menu opens on the current value, so Down and Up move from it.
    if (current)
        m_menu->setActiveAction(current);
}

QColor MinimalistDropdownBase::hoverFill() const
{
    const bool contrast = m_appearance && m_appearance->increasedContrast();
    return Symbols::withOpacity(Symbols::primary(palette()), contrast ? 0.2 : 0.08);
}

QColor MinimalistDropdownBase::chevronFill() const
{
    const bool contrast = m_appearance && m_appearance->increasedContrast();
    return Symbols::withOpacity(Symbols::primary(palette()), contrast ? 0.25 : 0.1);
}

QColor MinimalistDropdownBase::chevronColor() const
{
    const bool contrast = m_appearance && m_appearance->increasedContrast();
    return contrast ? Symbols::primary(palette()) : Symbols::secondary(palette());
}

// A face text 60 pixels wide in a font 17 high gives a width of 8 + 62 + 8 + 16 + 8 = 102 and a
// height of 17 + 12 = 29. In a font lower than 16 the chevron's square sets the height.
QSize MinimalistDropdownBase::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(currentFaceText()) + 2; // rounding slack, so it never elides
    const int height = qMax(metrics.height(), chevronSquare) + 2 * verticalInset;
    return QSize(horizontalInset + textWidth + spacing + chevronSquare + horizontalInset, height);
}

// Leaves room for two wide letters and an ellipsis, so a layout may squeeze the button and the
// face text is then elided.
QSize MinimalistDropdownBase::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = qMax(metrics.height(), chevronSquare) + 2 * verticalInset;
    return QSize(horizontalInset + metrics.horizontalAdvance(QStringLiteral("M…M")) + spacing + chevronSquare
                     + horizontalInset,
                 height);
}

// Paints the whole button without the base class, from back to front: hover fill, chevron square
// and glyph, text, focus ring.
void MinimalistDropdownBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = rect();
    if (m_hovered) {
        QPainterPath hover;
        hover.addRoundedRect(face, 5, 5);
        painter.fillPath(hover, hoverFill());
    }

    // On a face of 102 by 29 the square starts at x = 102 - 8 - 16 = 78 and y = 14.5 - 8 = 6.5.
    // The text below then gets 78 - 8 - 8 = 62 pixels, just what sizeHint() counted for it.
    const QRectF chevron(face.right() - horizontalInset - chevronSquare, face.center().y() - chevronSquare / 2.0,
                         chevronSquare, chevronSquare);
    QPainterPath square;
    square.addRoundedRect(chevron, 4, 4);
    painter.fillPath(square, chevronFill());
    const QRectF glyph(chevron.center().x() - 5, chevron.center().y() - 5, 10, 10);
    Symbols::paint(painter, Symbols::Symbol::ChevronUpDown, glyph, chevronColor());

    const QRectF textRect(face.left() + horizontalInset, face.top() + verticalInset,
                          chevron.left() - spacing - face.left() - horizontalInset, face.height() - 2 * verticalInset);
    const QFontMetrics metrics(font());
    // A button narrower than its insets would give a negative width, which is raised to 0.
    const QString shown = metrics.elidedText(currentFaceText(), Qt::ElideMiddle, qMax(0, int(textRect.width())));
    painter.setPen(isEnabled() ? Symbols::primary(palette())
                               : palette().color(QPalette::Disabled, QPalette::WindowText));
    // Without Qt::TextShowMnemonic an "&" is drawn as it stands, so the text is not escaped here.
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);

    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight), 1.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width of 1.5, so the stroke is not cut off at the widget's
        // edge.
        painter.drawRoundedRect(face.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
    }
}

void MinimalistDropdownBase::keyPressEvent(QKeyEvent* event)
{
    // A plain button moves the focus on arrow keys, whatever the modifiers:
    // Alt+Down or Alt+Up would leave the dropdown instead of opening it.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // F4 counts only without modifiers, which leaves Alt+F4 to the base class. The keypad modifier
    // is masked out, so the arrows on the number pad open the list too.
    const bool opens = ((event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) && mods == Qt::AltModifier)
                       || (event->key() == Qt::Key_F4 && mods == Qt::NoModifier);
    if (!opens) {
        QToolButton::keyPressEvent(event);
        return;
    }
    // Accepted first, because showMenu() returns only after the menu has closed.
    event->accept();
    if (isEnabled())
        showMenu();
}

void MinimalistDropdownBase::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void MinimalistDropdownBase::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void MinimalistDropdownBase::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // Colours and font are read afresh at each painting, so a repaint is enough and nothing stored
    // needs renewing.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        update();
}
