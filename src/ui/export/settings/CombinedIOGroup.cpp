/*
 * Draws the source and output rows and fits their values to the width at hand. setTexts() joins
 * the detail texts and hands them to two value columns, and each column measures its own text in
 * choose() to take one line or two. That choice is made again on new values, a resize or a font
 * change. The panel sets the colour of the values and renews it when the palette changes.
 */
#include "ui/export/settings/CombinedIOGroup.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QEvent>

#include <algorithm>
#include <cmath>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool paletteIsDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor systemTeal(bool dark) { return dark ? QColor(64, 200, 224) : QColor(48, 176, 199); }
QColor systemCyan(bool dark) { return dark ? QColor(100, 210, 255) : QColor(50, 173, 230); }

// The result is rounded to half points and held at 8 or more: 13 pt gives 11.05, which becomes 11.
QFont footnoteFont(QFont font)
{
    // The footnote size: a little under the body text.
    font.setPointSizeF(std::max(8.0, std::round(font.pointSizeF() * 0.85 * 2) / 2));
    return font;
}

} // namespace

// ------------------------------------------------------------ icon box

IconBox::IconBox(const QString& systemName, Palette palette, QWidget* parent)
    : QWidget(parent), m_systemName(systemName), m_palette(std::move(palette))
{
    // The same fixed width in each row makes both titles start at the same x.
    setFixedWidth(20);
    setMinimumHeight(18);
}

void IconBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a palette both colours fall back to the widget's tertiary colour, which is read anew
    // at each paint.
    const QColor first = m_palette ? m_palette->first : Symbols::tertiary(palette());
    const QColor second = m_palette ? m_palette->second : Symbols::tertiary(palette());
    const QPointF c = rect().center();
    // Only "book" has a drawing of its own; another name gets the stacked layers below.
    if (m_systemName == QLatin1String("book")) {
        // An open book: two pages and a spine.
        QPainterPath left;
        // The points are offsets from the centre. Each page reaches 8 px sideways, so the book is
        // 16 px wide inside the 20 px box, and the spine appears where both closed outlines share
        // the centre x.
        left.moveTo(c.x(), c.y() - 4);
        left.cubicTo(c.x() - 3, c.y() - 6, c.x() - 6, c.y() - 6, c.x() - 8, c.y() - 5);
        left.lineTo(c.x() - 8, c.y() + 6);
        left.cubicTo(c.x() - 6, c.y() + 5, c.x() - 3, c.y() + 5, c.x(), c.y() + 7);
        left.closeSubpath();
        QPainterPath right;
        right.moveTo(c.x(), c.y() - 4);
        right.cubicTo(c.x() + 3, c.y() - 6, c.x() + 6, c.y() - 6, c.x() + 8, c.y() - 5);
        right.lineTo(c.x() + 8, c.y() + 6);
        right.cubicTo(c.x() + 6, c.y() + 5, c.x() + 3, c.y() + 5, c.x(), c.y() + 7);
        right.closeSubpath();
        painter.fillPath(left, Symbols::withOpacity(second, 0.45));
        painter.fillPath(right, Symbols::withOpacity(second, 0.45));
        painter.setPen(QPen(first, 1.4));
        painter.drawPath(left);
        painter.drawPath(right);
        return;
    }
    // Three stacked layers, the top one in the first colour.
    auto layer = [&c](double dy) {
        QPainterPath p;
        p.moveTo(c.x(), c.y() - 4 + dy);
        p.lineTo(c.x() + 8, c.y() + dy);
        p.lineTo(c.x(), c.y() + 4 + dy);
        p.lineTo(c.x() - 8, c.y() + dy);
        p.closeSubpath();
        return p;
    };
    // The lowest layer is painted first so that the upper ones cover it.
    painter.fillPath(layer(4), Symbols::withOpacity(second, 0.6));
    painter.fillPath(layer(1.5), Symbols::withOpacity(second, 0.85));
    painter.fillPath(layer(-1.5), first);
}

// ------------------------------------------------------------ value column

IOValueColumn::IOValueColumn(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Expanding lets the column take the width the title leaves, and that is the width choose()
    // measures against.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFont(footnoteFont(font()));
}

QString IOValueColumn::oneLineText() const
{
    return m_format + CombinedIOGroup::separator() + m_details;
}

void IOValueColumn::setValues(const QString& format, const QString& details)
{
    m_format = format;
    m_details = details;
    choose();
}

// Takes the widest of the format and the detail pieces, so that wrapping between pieces is enough
// and none has to be broken inside. Each piece is measured with a trailing no-break space and
// bullet, because the wrap leaves the bullet at the end of the line.
QSize IOValueColumn::minimumSizeHint() const
{
    // As narrow as the longer of the format and the first detail piece.
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(m_format);
    for (const QString& piece : m_details.split(CombinedIOGroup::separator()))
        width = std::max(width, metrics.horizontalAdvance(piece + QStringLiteral("\u00A0\u2022")));
    return QSize(width, QLabel::minimumSizeHint().height());
}

// Compares the one-line text with the present width. A text exactly as wide as the column still
// counts as fitting, since only a greater width moves the details to a second line.
void IOValueColumn::choose()
{
    const QFontMetrics metrics(font());
    const bool two = metrics.horizontalAdvance(oneLineText()) > width();
    m_twoLines = two;
    const QString text = two ? m_format + QLatin1Char('\n') + m_details : oneLineText();
    // Setting a text can start a new layout pass and so another resizeEvent(); skipping an
    // unchanged text keeps the two from driving each other.
    if (text != this->text())
        setText(text);
}

void IOValueColumn::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    choose();
}

void IOValueColumn::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font changes the width of the text without any resize, so the choice is made again
    // here.
    if (event->type() == QEvent::FontChange)
        choose();
}

// ------------------------------------------------------------ panel

QWidget* CombinedIOGroup::rowLabel(const QString& systemName, IconBox::Palette palette, const QString& title,
                                   QWidget* parent)
{
    auto* label = new QWidget(parent);
    auto* layout = new QHBoxLayout(label);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new IconBox(systemName, std::move(palette), label));
    auto* text = new QLabel(title, label);
    text->setObjectName(QStringLiteral("export.io.title"));
    layout->addWidget(text);
    return label;
}

QWidget* CombinedIOGroup::valueTexts(const QString& first, const QString& second, QWidget* parent)
{
    auto* stack = new QWidget(parent);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(first, stack), 0, Qt::AlignRight);
    layout->addWidget(new QLabel(second, stack), 0, Qt::AlignRight);
    return stack;
}

CombinedIOGroup::CombinedIOGroup(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("export.io.group"));
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(6);
    const bool dark = paletteIsDark(palette());

    auto addRow = [this, column](const QString& symbol, IconBox::Palette colours, const QString& title,
                                 const char* name) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // The label has no stretch and the values have 1, so the spare width of the row goes to
        // the values.
        row->addWidget(rowLabel(symbol, std::move(colours), title, this));
        auto* values = new IOValueColumn(this);
        values->setObjectName(QString::fromLatin1(name));
        row->addWidget(values, 1);
        column->addLayout(row);
        return values;
    };
    m_sourceValues = addRow(QStringLiteral("square.3.layers.3d"), std::pair(systemTeal(dark), systemCyan(dark)),
                            tr_text("export.custom.io.source", "Source", "Source audio label"), "export.io.source");
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    m_outputValues = addRow(QStringLiteral("book"), std::pair(Symbols::systemGreen(dark), Symbols::systemYellow(dark)),
                            tr_text("export.custom.io.output", "Output", "Output audio label"), "export.io.output");
    applyValueStyle();
}

// The parts are joined as they come, so an empty text would leave two separators side by side.
// Each column then picks its line count at once, for its own row only.
void CombinedIOGroup::setTexts(const Texts& texts)
{
    m_texts = texts;
    m_sourceValues->setValues(texts.inputFormat, joinDetails({texts.inputBitrate, texts.inputSampleRate,
                                                              texts.inputChannels, texts.inputSize}));
    m_outputValues->setValues(texts.outputFormat, joinDetails({texts.outputBitrate, texts.outputSampleRate,
                                                               texts.outputChannels, texts.outputSize}));
}

void CombinedIOGroup::applyValueStyle()
{
    const QColor primary = Symbols::primary(palette());
    const QColor value = paletteIsDark(palette()) ? Symbols::withOpacity(primary, 0.85) : primary;
    for (IOValueColumn* column : {m_sourceValues, m_outputValues}) {
        // Starting from the column's own palette changes the text colour and leaves its other
        // roles as they were.
        QPalette p = column->palette();
        p.setColor(QPalette::WindowText, value);
        column->setPalette(p);
    }
}

// Setting the palettes of the columns sends the change event to them and not to this panel, so
// restyling here does not call itself again.
void CombinedIOGroup::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyValueStyle();
}
