#include "ui/lookup/detail/ClampedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ClampedText::ClampedText(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines)
{
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void ClampedText::setTextColor(const QColor& color)
{
    m_color = color;
    update();
}

QStringList ClampedText::linesAt(int width) const
{
    QStringList lines;
    const int w = std::max(1, width);
    // Line breaks in the text start new paragraphs.
    for (const QString& paragraph : m_text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(w);
            lines << paragraph.mid(line.textStart(), line.textLength());
            any = true;
        }
        layout.endLayout();
        if (!any)
            lines << QString();
    }
    return lines;
}

int ClampedText::lineCountAt(int width) const
{
    return m_text.isEmpty() ? 1 : int(linesAt(width).size());
}

bool ClampedText::isClamped() const
{
    return m_maxLines > 0 && lineCountAt(width()) > m_maxLines;
}

QStringList ClampedText::shownLines() const
{
    QStringList lines = linesAt(width());
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        const QString rest = QStringList(lines.mid(m_maxLines - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, m_maxLines - 1);
        lines << fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, std::max(1, width()));
    }
    return lines;
}

int ClampedText::heightForWidth(int width) const
{
    int count = lineCountAt(width);
    if (m_maxLines > 0)
        count = std::min(count, m_maxLines);
    return std::max(1, count) * fontMetrics().lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    int natural = 0;
    for (const QString& paragraph : m_text.split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(paragraph));
    const int w = std::min(natural + 1, 400);
    return {w, heightForWidth(w)};
}

QSize ClampedText::minimumSizeHint() const
{
    return {20, fontMetrics().lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QFontMetrics fm = fontMetrics();
    int y = 0;
    const QStringList lines = shownLines();
    for (const QString& line : lines) {
        QString shown = line;
        // A shown line wider than the widget (an unbreakable word) is elided.
        if (fm.horizontalAdvance(shown) > width())
            shown = fm.elidedText(shown, Qt::ElideRight, width());
        p.drawText(QRect(0, y, width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += fm.lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
