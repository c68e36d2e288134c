/*
 * Draws a small button that shows whether a sort value is automatic or overridden, and edits the
 * override in a popup built on first use. open() seeds the popup's field; Return, loss of focus
 * and closing each send its text through commit(), which passes an override or nullopt to the
 * callback. The control does not store that result itself: after construction its override changes
 * only through setOverride(). The popup asks the control whether its text counts as custom, so its
 * state line and Reset follow both typing and a new automatic value.
 */
#include "ui/editor/SortAsControl.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/LinkButtonKeys.h"
#include "ui/components/PopupPlacement.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/editor/EditorDrafts.h"
#include "model/TextHelpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QString headerText(SortAsControl::Kind kind)
{
    return kind == SortAsControl::Kind::title
        ? Localization::text("metadata.sortas.header.title", "Sort Title As", "Header of the sort-title popover")
        : Localization::text("metadata.sortas.header.author", "Sort Author As", "Header of the sort-author popover");
}

QString captionText(SortAsControl::Kind kind)
{
    return kind == SortAsControl::Kind::title
        ? Localization::text("metadata.sortas.caption.title",
                             "This only changes how the zedudizok player you use sorts the book in its library: "
                             "\u201cThe Hobbit\u201d sorted as \u201cHobbit\u201d appears under H, not T. The "
                             "title itself stays exactly as you typed it.",
                             "Explanation inside the sort-title popover")
        : Localization::text("metadata.sortas.caption.author",
                             "This only changes how the zedudizok player you use sorts the book by author: "
                             "\u201cTalbridge, M.E.\u201d appears under T, not M. The author's name stays "
                             "exactly as you typed it.",
                             "Explanation inside the sort-author popover");
}

// Names both the button and the popup's text field, so a screen reader announces the same subject
// in either place.
QString accessibleLabel(SortAsControl::Kind kind)
{
    return kind == SortAsControl::Kind::title
        ? Localization::text("metadata.sortas.a11y.title", "Title sort order",
                             "Accessibility label of the sort-order button next to the title field")
        : Localization::text("metadata.sortas.a11y.author", "Author sort order",
                             "Accessibility label of the sort-order button next to the author field");
}

QString stateText(bool custom)
{
    return custom
        ? Localization::text("metadata.sortas.status.custom", "Custom", "Sort-as state: manual override active")
        : Localization::text("metadata.sortas.status.automatic", "Automatic", "Sort-as state: derived automatically");
}

// The popup appends its own suffixes to this name, giving for example "editor.title.sortas.reset".
QString identifier(SortAsControl::Kind kind)
{
    return kind == SortAsControl::Kind::title ? QStringLiteral("editor.title.sortas")
                                              : QStringLiteral("editor.author.sortas");
}

// An up arrow beside a down arrow.
void paintUpDownArrows(QPainter& p, const QRectF& box, const QColor& color)
{
    // All measures scale with the box height. At a height of 11 the shafts stand 3.3 either side
    // of the centre and each head reaches 2.42 sideways, which leaves the two arrows just apart.
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double h = box.height();
    const double top = box.top();
    const double bottom = box.bottom();
    const double left = box.center().x() - h * 0.3;
    const double right = box.center().x() + h * 0.3;
    const double head = h * 0.22;
    p.drawLine(QPointF(left, bottom), QPointF(left, top));
    p.drawLine(QPointF(left - head, top + head), QPointF(left, top));
    p.drawLine(QPointF(left + head, top + head), QPointF(left, top));
    p.drawLine(QPointF(right, top), QPointF(right, bottom));
    p.drawLine(QPointF(right - head, bottom - head), QPointF(right, bottom));
    p.drawLine(QPointF(right + head, bottom - head), QPointF(right, bottom));
}

} // namespace

SortAsControl::SortAsControl(Kind kind, QString autoValue, std::optional<QString> override,
                             std::function<void(const std::optional<QString>&)> onCommit, QWidget* parent)
    : QWidget(parent),
      m_kind(kind),
      m_autoValue(std::move(autoValue)),
      m_override(std::move(override)),
      m_onCommit(std::move(onCommit))
{
    setObjectName(identifier(kind));
    setFixedSize(26, 22);
    // Over a text field the pointer stays an arrow, and a press opens the popup.
    setCursor(Qt::ArrowCursor);
    // Focus comes by Tab only, so a mouse press on the button does not take it by itself.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // A button (Space and Return open its editor), read with its state.
    AccessibleTree::setRole(this, QAccessible::Button);
    connect(&Localization::shared(), &Localization::languageChanged, this, &SortAsControl::retranslate);
    retranslate();
    refresh();
}

// The popup is a window without a parent, so Qt does not delete it along with the control. It also
// keeps a pointer back to the control and must not outlive it.
SortAsControl::~SortAsControl()
{
    if (m_popover)
        delete m_popover.data();
}

void SortAsControl::retranslate()
{
    setToolTip(Localization::text("metadata.sortas.help", "Sort order in Apple Books and other libraries",
                                  "Tooltip of the sort-order button"));
    setAccessibleName(accessibleLabel(m_kind));
    setAccessibleDescription(Localization::text("metadata.sortas.a11y.hint",
                                                "Opens an editor for the value libraries alphabetize by",
                                                "Accessibility hint of the sort-order button"));
    // The popup exists only after the first open(); one built later takes its texts from the
    // language then in force.
    if (m_popover)
        m_popover->retranslate();
    refresh();
}

// An open popup keeps the text in its field and only judges it anew: with "Hobbit" typed, an
// automatic value that becomes "Hobbit" turns the state from Custom to Automatic and disables
// Reset.
void SortAsControl::setAutoValue(const QString& value)
{
    if (value == m_autoValue)
        return;
    m_autoValue = value;
    refresh();
    if (m_popover)
        m_popover->followText();
}

// The popup's field is left alone, so a commit that returns through here does not disturb the text
// or caret of someone still typing.
void SortAsControl::setOverride(const std::optional<QString>& value)
{
    if (value == m_override)
        return;
    m_override = value;
    refresh();
}

void SortAsControl::setDifferentiateWithoutColor(bool on)
{
    m_differentiateWithoutColor = on;
    update();
}

// Decides whether the button is enabled. An override that is present counts even when it is empty,
// unlike in isCustom().
bool SortAsControl::hasValue() const
{
    return !m_autoValue.isEmpty() || m_override.has_value();
}

// Judges the stored override. One that equals the automatic value counts as automatic, so a button
// can change state when only the automatic value moves.
bool SortAsControl::isCustom() const
{
    return m_override && !m_override->isEmpty() && *m_override != m_autoValue;
}

// Judges text still in the popup by the same test commit() uses, so the state shown there is what
// a commit would store.
bool SortAsControl::isCustomText(const QString& text) const
{
    const QString t = trimHorizontalWhitespace(text);
    return !t.isEmpty() && t != m_autoValue;
}

QColor SortAsControl::contrastColor(const QColor& accent)
{
    const QColor rgb = accent.toRgb();
    if (!rgb.isValid())
        return Qt::white;
    // Weighs the channels by how bright they look. Pure yellow gives 0.2126 + 0.7152 = 0.93, above
    // 0.6, and gets black at 85% opacity (alpha 217); pure blue gives 0.07 and gets white.
    const double l = 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
    return l > 0.6 ? QColor(0, 0, 0, int(std::lround(0.85 * 255))) : QColor(Qt::white);
}

// Has to run after a change to the automatic value, the override or the language, since the
// enabled state and the spoken state are derived from them and not updated elsewhere.
void SortAsControl::refresh()
{
    setEnabled(hasValue());
    setAccessibleName(accessibleLabel(m_kind));
    // The value read out is the stored state.
    AccessibleTree::setValue(this, stateText(isCustom()));
    update();
}

void SortAsControl::open()
{
    if (!hasValue())
        return;
    if (!m_popover)
        m_popover = new SortAsPopover(this);
    // An empty override is treated as none here, so the field starts from the automatic value.
    const QString seed = m_override && !m_override->isEmpty() ? *m_override : m_autoValue;
    m_popover->field()->setText(seed);
    // setText() emits textChanged only when the text differs, so the state line is brought up to
    // date explicitly for a reopening with the same text.
    m_popover->followText();
    m_popover->showBelow(this);
}

// Blank text and text equal to the automatic value both mean no override. With the automatic value
// "Hobbit", typing " Hobbit " yields nullopt and typing "The Hobbit" yields that text. The
// callback runs even when nothing changed, so it has to accept repeated values.
void SortAsControl::commit(const QString& text)
{
    const QString t = trimHorizontalWhitespace(text);
    const std::optional<QString> value = !t.isEmpty() && t != m_autoValue ? std::optional<QString>(t) : std::nullopt;
    if (m_onCommit)
        m_onCommit(value);
}

void SortAsControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.35);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 6, 6);
    // The base colour goes down first because the automatic state's tint is only 10% opaque and
    // would let whatever lies beneath show through.
    p.fillPath(shape, palette().color(QPalette::Base));
    const bool custom = isCustom();
    const QColor accent = palette().color(QPalette::Highlight);
    p.fillPath(shape, custom ? accent : Symbols::withOpacity(Symbols::primary(palette()), 0.10));
    if (hasFocus()) {
        p.setPen(QPen(accent, 1.5));
        p.drawPath(shape);
    }
    const QColor glyph = custom ? contrastColor(accent) : Symbols::withOpacity(Symbols::primary(palette()), 0.85);
    paintUpDownArrows(p, QRectF(box.center().x() - 6, box.center().y() - 5.5, 12, 11), glyph);
    // The dot marks a custom value by shape as well as by the accent fill, for users who cannot
    // rely on colour.
    if (custom && m_differentiateWithoutColor) {
        p.setPen(Qt::NoPen);
        p.setBrush(contrastColor(accent));
        p.drawEllipse(QRectF(box.right() - 2 - 5, box.top() + 2, 5, 5));
    }
}

void SortAsControl::mousePressEvent(QMouseEvent* event)
{
    // The press never reaches the text field underneath.
    event->accept();
    if (event->button() == Qt::LeftButton)
        open();
}

void SortAsControl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        open();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that the parent can handle
    // them.
    QWidget::keyPressEvent(event);
}

void SortAsControl::changeEvent(QEvent* event)
{
    // The colours and the dimming are read while painting, so either change needs a repaint.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

// ------------------------------------------------------------------ popover

SortAsPopover::SortAsPopover(SortAsControl* control) : QFrame(nullptr, Qt::Popup), m_control(control)
{
    setObjectName(control->objectName() + QStringLiteral(".popover"));
    setPalette(Symbols::windowPalette(control->palette()));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);

    m_header = new QLabel(this);
    QFont headline = m_header->font();
    headline.setBold(true);
    m_header->setFont(headline);
    m_header->setAccessibleDescription(QStringLiteral("heading"));
    column->addWidget(m_header);

    m_caption = new QLabel(this);
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);

    m_field = new QLineEdit(this);
    m_field->setObjectName(control->objectName() + QStringLiteral(".field"));
    m_field->setClearButtonEnabled(false);
    // The filter lets the popup see the field lose focus, for instance when Tab moves on to Reset.
    m_field->installEventFilter(this);
    column->addWidget(m_field);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_state = new QLabel(this);
    m_state->setObjectName(control->objectName() + QStringLiteral(".state"));
    QPalette secondary = m_state->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(palette()));
    m_state->setPalette(secondary);
    row->addWidget(m_state);
    row->addStretch(1);
    m_reset = new QPushButton(this);
    m_reset->setObjectName(control->objectName() + QStringLiteral(".reset"));
    m_reset->setFlat(true);
    m_reset->setCursor(Qt::PointingHandCursor);
    // A link colour while it can be pressed; disabled, it keeps the style's
    // dimmed text, so a Reset with nothing to reset looks it.
    QPalette link = m_reset->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        link.setColor(group, QPalette::ButtonText, palette().color(group, QPalette::Link));
    m_reset->setPalette(link);
    m_reset->setAutoDefault(false);
    LinkButtonKeys::install(m_reset);
    row->addWidget(m_reset);
    column->addLayout(row);

    connect(m_field, &QLineEdit::textChanged, this, &SortAsPopover::followText);
    // Return commits but does not close the popup, so the same text is committed again when it
    // closes.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_control->commit(m_field->text()); });
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // The field is set before the override is cleared because closing the popup commits the
        // field once more. Were the custom text left there, that commit would bring the override
        // back; with the automatic value in place it yields nullopt again.
        m_field->setText(m_control->autoValue());
        if (m_control->m_onCommit)
            m_control->m_onCommit(std::nullopt);
        followText();
    });
    // Comes last because it ends in followText(), which needs the field, the state label and the
    // Reset button to exist.
    retranslate();
}

void SortAsPopover::retranslate()
{
    m_header->setText(headerText(m_control->kind()));
    m_caption->setText(captionText(m_control->kind()));
    m_field->setAccessibleName(accessibleLabel(m_control->kind()));
    m_reset->setText(
        Localization::text("metadata.sortas.reset", "Reset", "Sort-as popover: reset to the automatic value"));
    followText();
}

// Describes the text being edited, whereas the button's spoken state describes the stored
// override; the two can differ until a commit is taken over.
void SortAsPopover::followText()
{
    const bool custom = m_control->isCustomText(m_field->text());
    m_state->setText(stateText(custom));
    m_reset->setEnabled(custom);
}

void SortAsPopover::showBelow(QWidget* anchor)
{
    // The popup is sized before it is placed because the wrapped caption's height depends on the
    // language and the kind. It is shown last so that it first appears in its final position.
    adjustSize();
    PopupPlacement::moveTo(this, anchor, {PopupPlacement::Side::below, PopupPlacement::Align::centre, 2});
    show();
}

bool SortAsPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::FocusOut)
        m_control->commit(m_field->text());
    // The event is only observed and passed on, so the field still does its own focus handling.
    return QFrame::eventFilter(watched, event);
}

void SortAsPopover::hideEvent(QHideEvent* event)
{
    // Every close commits, whatever closed the popup.
    m_control->commit(m_field->text());
    QFrame::hideEvent(event);
}
