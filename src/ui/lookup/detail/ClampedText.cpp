/*
 * Breaks a text into lines with QTextLayout, keeps the result, and answers both size questions and
 * painting from it. linesAt does the breaking; lineCountAt, and through it heightForWidth and
 * isClamped, asks for one line more than the limit, which is enough to tell that text is cut,
 * while shownLines also builds the elided last line for paintEvent. The kept lines are checked
 * against width and count alone, so a change of text or font has to call forgetLayout, but a
 * change of colour or limit does not.
 */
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
    forgetLayout();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines)
{
    // A negative limit counts as 0, no limit. The kept lines stay, since linesAt itself checks
    // whether they hold enough for the new limit.
    m_maxLines = std::max(0, lines);
    updateGeometry();
    update();
}

void ClampedText::setTextColor(const QColor& color)
{
    m_color = color;
    update();
}

void ClampedText::forgetLayout()
{
    m_lines.clear();
    m_linesWidth = -1;
    m_linesCount = 0;
    m_linesMore = false;
}

// The reference points at the kept lines, so a later call with another width or a larger count can
// rewrite what it shows. The list may hold more than `count` lines when an earlier, larger request
// serves this one, so callers cap it themselves.
const QStringList& ClampedText::linesAt(int width, int count, bool* more) const
{
    const int w = std::max(1, width);
    // The kept lines serve when laid out at this width and either complete
    // or at least as many as asked for.
    const bool kept = m_linesWidth == w
        && (!m_linesMore || (count > 0 && m_linesCount > 0 && count <= m_linesCount));
    if (!kept) {
        m_lines.clear();
        m_linesMore = false;
        // Line breaks in the text start new paragraphs.
        qsizetype from = 0;
        // The comparison includes the text's end, so a text ending in a line break yields a last
        // empty line: "a\n" gives "a" and "".
        while (from <= m_text.size()) {
            if (count > 0 && m_lines.size() >= count) {
                m_linesMore = true;
                break;
            }
            qsizetype end = m_text.indexOf(QLatin1Char('\n'), from);
            if (end < 0)
                end = m_text.size();
            const QString paragraph = m_text.mid(from, end - from);
            QTextLayout layout(paragraph, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            bool any = false;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // One line past the count was just created, which proves that text remains; it is
                // dropped without being measured.
                if (count > 0 && m_lines.size() >= count) {
                    m_linesMore = true;
                    break;
                }
                line.setLineWidth(w);
                m_lines << paragraph.mid(line.textStart(), line.textLength());
                any = true;
            }
            layout.endLayout();
            // A paragraph that gave no line still takes one, so blank lines keep their height.
            if (!any && !m_linesMore)
                m_lines << QString();
            if (m_linesMore)
                break;
            from = end + 1;
        }
        m_linesWidth = w;
        m_linesCount = count;
    }
    if (more)
        *more = m_linesMore && (count == 0 || m_lines.size() >= count);
    return m_lines;
}

int ClampedText::lineCountAt(int width) const
{
    if (m_text.isEmpty())
        return 1;
    const QStringList& lines = linesAt(width, linesNeeded());
    return int(std::min<qsizetype>(lines.size(), linesNeeded() > 0 ? linesNeeded() : lines.size()));
}

int ClampedText::fullLineCountAt(int width) const
{
    return m_text.isEmpty() ? 0 : int(linesAt(width, 0).size());
}

// With a limit of 3, a text of 40 lines is laid out to 4 and counted as 4, which already exceeds
// the limit.
bool ClampedText::isClamped() const
{
    return m_maxLines > 0 && lineCountAt(width()) > m_maxLines;
}

QStringList ClampedText::shownLines() const
{
    bool more = false;
    QStringList lines = linesAt(width(), linesNeeded(), &more);
    if (m_maxLines > 0 && lines.size() > m_maxLines) {
        // The last line shown takes what follows it, cut with "…".
        const QString rest = QStringList(lines.mid(m_maxLines - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, m_maxLines - 1);
        lines << fontMetrics().elidedText(rest.simplified() + (more ? QStringLiteral(" \u2026") : QString()),
                                          Qt::ElideRight, std::max(1, width()));
    }
    return lines;
}

int ClampedText::heightForWidth(int width) const
{
    int count = lineCountAt(width);
    if (m_maxLines > 0)
        count = std::min(count, m_maxLines);
    // An empty text still asks for the height of one line.
    return std::max(1, count) * fontMetrics().lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    // The natural width is wanted up to 400 px: a paragraph of more
    // characters than that is as wide as the limit without measuring it.
    constexpr int widest = 400;
    const QFontMetrics fm = fontMetrics();
    int natural = 0;
    qsizetype from = 0;
    while (from <= m_text.size() && natural < widest) {
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), from);
        if (end < 0)
            end = m_text.size();
        natural = end - from > widest ? widest : std::max(natural, fm.horizontalAdvance(m_text.mid(from, end - from)));
        from = end + 1;
    }
    // The extra pixel leaves room for the rounding of the measured advance, so the longest
    // paragraph does not wrap at its own natural width.
    const int w = std::min(natural + 1, widest);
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
    // The kept lines were broken with the old font, and linesAt has no way to notice that by
    // itself.
    if (event->type() == QEvent::FontChange) {
        forgetLayout();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
