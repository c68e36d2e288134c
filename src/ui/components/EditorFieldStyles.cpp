/*
 * Styles text fields and editors by attaching helper widgets: a stroke around the field, a rounded
 * fill behind it and a placeholder label over it. The apply() methods compute strokes and fills
 * and hand them to a FieldDecoration, which a dynamic property of the field keeps for the next
 * call. Event filters then hold the helpers to the field's geometry. Stroke and placeholder
 * colours are fixed in apply(), so a change of focus or palette needs another call, while the fill
 * reads the palette as it paints.
 */
#include "ui/components/EditorFieldStyles.h"

#include "ui/components/Symbols.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>

#include <cmath>

namespace {

constexpr const char* fieldOutlineProperty = "tolvaneFieldOutline";
constexpr const char* fieldBackgroundProperty = "tolvaneFieldBackground";
constexpr const char* fieldPlaceholderName = "components.field.placeholder";

// A drawing tied to a field: the outline (over it) or the rounded background
// (under it). Inside the field it is clipped by the field; outside, it sits
// over the field's parent so that the outer half of a stroke shows too.
class FieldDecoration : public QWidget {
public:
    // A field without a parent has nothing to sit over, so its decoration goes inside whatever was
    // asked; ensureFieldDecoration() repeats this test when comparing modes.
    FieldDecoration(QWidget* field, bool inside, bool background)
        : QWidget(inside || !field->parentWidget() ? field : field->parentWidget()), m_field(field),
          m_inside(inside || !field->parentWidget()), m_background(background)
    {
        setObjectName(background ? QStringLiteral("components.field.background")
                                 : QStringLiteral("components.field.outline"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        field->installEventFilter(this);
        follow();
    }

    void setStroke(std::optional<OutlineStroke> stroke, bool clip)
    {
        m_stroke = std::move(stroke);
        m_clip = clip;
        follow();
        update();
    }
    void setFill(QPalette::ColorRole role, double radius)
    {
        m_fillRole = role;
        m_fillRadius = radius;
        update();
    }
    const std::optional<OutlineStroke>& stroke() const { return m_stroke; }
    bool clipped() const { return m_clip; }
    bool inside() const { return m_inside; }

    void follow()
    {
        if (!m_field)
            return;
        if (m_inside) {
            setGeometry(m_field->rect());
            setVisible(true);
        } else {
            // Half the stroke lies beyond the field's edge, and one pixel is spare: a width of 3
            // gives ceil(1.5) + 1 = 3 on each side.
            const int margin = m_stroke ? int(std::ceil(m_stroke->width / 2)) + 1 : 1;
            setGeometry(m_field->geometry().adjusted(-margin, -margin, margin, margin));
            // Asks whether the field would show once its parent does, so an outline set up before
            // the window opens is not left hidden.
            setVisible(m_field->isVisibleTo(parentWidget()));
        }
        if (m_background)
            lower();
        else
            raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                follow();
                break;
            case QEvent::PaletteChange:
                update();
                break;
            default:
                break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_field)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Outside, pos() and the field's geometry are both in the parent's coordinates; their
        // difference is the field's rectangle within this widget.
        const QRectF fieldRect = m_inside ? QRectF(rect()) : QRectF(m_field->geometry().translated(-pos()));
        if (m_background) {
            QPainterPath shape;
            shape.addRoundedRect(fieldRect, m_fillRadius, m_fillRadius);
            painter.fillPath(shape, m_field->palette().color(m_fillRole));
            return;
        }
        if (!m_stroke)
            return;
        QPainterPath outline;
        outline.addRoundedRect(fieldRect, m_stroke->cornerRadius, m_stroke->cornerRadius);
        // The stroke is centred on the path, so this clip leaves its inner half: 1 pixel of a
        // width of 2.
        if (m_clip)
            painter.setClipPath(outline);
        QPen pen(m_stroke->color, m_stroke->width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }

private:
    // Turns null when the field dies; an outside decoration lives on until its deleteLater() runs,
    // hence the checks before use.
    QPointer<QWidget> m_field;
    bool m_inside;
    bool m_background;
    std::optional<OutlineStroke> m_stroke;
    bool m_clip = false;
    QPalette::ColorRole m_fillRole = QPalette::Base;
    double m_fillRadius = 0;
};

FieldDecoration* fieldDecoration(const QWidget* field, const char* property)
{
    return dynamic_cast<FieldDecoration*>(field->property(property).value<QObject*>());
}

FieldDecoration* ensureFieldDecoration(QWidget* field, const char* property, bool inside, bool background)
{
    QObject* existing = field->property(property).value<QObject*>();
    auto* decoration = dynamic_cast<FieldDecoration*>(existing);
    // A field moved to another parent, or switched between clipped and unclipped, gets a new
    // decoration. That one starts with no stroke and a default fill, so callers set theirs right
    // after.
    if (decoration && decoration->inside() == (inside || !field->parentWidget())
        && decoration->parentWidget() == (decoration->inside() ? field : field->parentWidget()))
        return decoration;
    delete decoration;
    decoration = new FieldDecoration(field, inside, background);
    field->setProperty(property, QVariant::fromValue<QObject*>(decoration));
    // An outside decoration is a child of the field's parent, so destroying the field would not
    // delete it.
    QObject::connect(field, &QObject::destroyed, decoration, &QObject::deleteLater);
    return decoration;
}

// `clip` also picks the placement: a clipped outline is the field's child, an unclipped one its
// sibling if the field has a parent. An empty stroke keeps the decoration but draws nothing.
void applyFieldStroke(QWidget* field, std::optional<OutlineStroke> stroke, bool clip)
{
    FieldDecoration* decoration = ensureFieldDecoration(field, fieldOutlineProperty, clip, false);
    decoration->setStroke(std::move(stroke), clip);
}

} // namespace

// The first call creates the label; later ones find it by name and restyle it. The field's text is
// not looked at: `show` alone decides, so the caller must apply again when it changes.
void PlaceholderStyle::apply(QWidget* field) const
{
    auto* label = field->findChild<QLabel*>(QLatin1String(fieldPlaceholderName), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(field);
        label->setObjectName(QLatin1String(fieldPlaceholderName));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setFocusPolicy(Qt::NoFocus);
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(field->rect());
        // Follows the field's size.
        struct Follow : QObject {
            QPointer<QLabel> label;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (label && event->type() == QEvent::Resize)
                    label->setGeometry(static_cast<QWidget*>(watched)->rect());
                return false;
            }
        };
        auto* follow = new Follow;
        // Owned by the label, so it goes with it; Qt then drops it from the field's filters.
        follow->setParent(label);
        follow->label = label;
        field->installEventFilter(follow);
    }
    QFont italic = font;
    italic.setItalic(true);
    label->setFont(italic);
    label->setText(show ? text : QString());
    label->setAlignment(alignment);
    label->setContentsMargins(insets);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Symbols::tertiary(field->palette()));
    label->setPalette(palette);
    label->setVisible(show);
    label->raise();
}

std::optional<OutlineStroke> InactiveOutlineStyle::stroke(const QPalette& palette) const
{
    // No value makes apply() clear an outline left from the unfocused state.
    if (isFocused)
        return std::nullopt;
    return OutlineStroke{Symbols::withOpacity(Symbols::secondary(palette), opacity), width, cornerRadius};
}

void InactiveOutlineStyle::apply(QWidget* field) const
{
    applyFieldStroke(field, stroke(field->palette()), false);
}

OutlineStroke OutlinedFieldStyle::stroke(const QPalette& palette) const
{
    if (isFocused)
        return OutlineStroke{palette.color(QPalette::Highlight), activeWidth, cornerRadius};
    return OutlineStroke{Symbols::withOpacity(Symbols::secondary(palette), inactiveOpacity), inactiveWidth,
                         cornerRadius};
}

void OutlinedFieldStyle::apply(QWidget* field, bool clipToField) const
{
    applyFieldStroke(field, stroke(field->palette()), clipToField);
}

void EditorTextFieldStyle::apply(QLineEdit* field) const
{
    field->setFrame(true);
    outline().apply(field);
}

void EditorTextEditorStyle::apply(QAbstractScrollArea* editor) const
{
    // The body font's size and style, whatever its parent's; its family is
    // left to follow the application's, which changes with the language.
    QFont body = QApplication::font();
    body.setResolveMask(body.resolveMask() & ~(QFont::FamilyResolved | QFont::FamiliesResolved));
    editor->setFont(body);
    editor->setFrameShape(QFrame::NoFrame);
    // A filled viewport would cover the rounded background, which lies beneath it among the
    // editor's children.
    editor->viewport()->setAutoFillBackground(false);
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        QTextDocument* document = text->document();
        QTextFrameFormat format = document->rootFrame()->frameFormat();
        // The flag sits on the document, so a replacement document gets its margins at the next
        // apply(), while a marked one keeps those it has even if verticalPadding changes. With a
        // document margin of 4 and a padding of 8, top and bottom become 12 and the sides stay 4.
        if (!document->property("tolvaneVerticalPadding").toBool()) {
            const qreal own = document->documentMargin();
            format.setLeftMargin(own);
            format.setRightMargin(own);
            format.setTopMargin(own + verticalPadding);
            format.setBottomMargin(own + verticalPadding);
            document->rootFrame()->setFrameFormat(format);
            document->setProperty("tolvaneVerticalPadding", true);
        }
    }
    FieldDecoration* background = ensureFieldDecoration(editor, fieldBackgroundProperty, true, true);
    background->setFill(QPalette::Base, cornerRadius);
    // Clipping makes the outline a child of the editor, raised over the viewport; it takes no
    // mouse events, so clicks still reach the text.
    outline().apply(editor, true);
}

namespace EditorFieldDecorations {

// No value both when no outline was ever applied and when the last one applied was empty.
std::optional<OutlineStroke> shownOutline(const QWidget* field)
{
    if (FieldDecoration* decoration = fieldDecoration(field, fieldOutlineProperty))
        return decoration->stroke();
    return std::nullopt;
}

bool outlineClipped(const QWidget* field)
{
    FieldDecoration* decoration = fieldDecoration(field, fieldOutlineProperty);
    return decoration && decoration->clipped();
}

QLabel* placeholder(const QWidget* field)
{
    return field->findChild<QLabel*>(QLatin1String(fieldPlaceholderName), Qt::FindDirectChildrenOnly);
}

} // namespace EditorFieldDecorations
