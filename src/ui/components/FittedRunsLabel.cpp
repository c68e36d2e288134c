#include "ui/components/FittedRunsLabel.h"

#include "ui/components/WordFit.h"

#include <QEvent>

#include <algorithm>

FittedRunsLabel::FittedRunsLabel(const QString& text, QWidget* parent) : QLabel(text, parent), m_full(text)
{
    setWordWrap(true);
}

void FittedRunsLabel::setFullText(const QString& text)
{
    m_full = text;
    refit();
}

QSize FittedRunsLabel::minimumSizeHint() const
{
    const QSize plain = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    const int narrow = fontMetrics().averageCharWidth() * 12 + 2 * margin() + m.left() + m.right();
    return {std::min(plain.width(), narrow), plain.height()};
}

void FittedRunsLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void FittedRunsLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

void FittedRunsLabel::refit()
{
    // The room a line has: the label's width less its margin and indent, and
    // a pixel the text cursor of a selection may take.
    const int room = contentsRect().width() - 2 * margin() - std::max(0, indent()) - 1;
    const QString shown = width() > 0 ? WordFit::elidingWiderRuns(m_full, font(), room) : m_full;
    setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}
